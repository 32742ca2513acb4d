"""Reading SAO files into soundings and writing them back."""
import math
from datetime import datetime, timezone

import numpy as np
import pytest

import vorn
from conftest import DATA, EXAMPLE, INPUTS, SAMPLES, run_cli


@pytest.mark.parametrize("ending", ["as is", "\r\n", "\r"])
@pytest.mark.parametrize("path", INPUTS, ids=lambda p: p.name)
def test_round_trip_is_byte_identical(path, ending, tmp_path):
    raw = path.read_bytes()
    if ending != "as is":  # the reader takes LF, CR LF and CR alone as line ends
        raw = raw.replace(b"\r\n", b"\n").replace(b"\n", ending.encode())
    (tmp_path / "in.sao").write_bytes(raw)
    soundings = vorn.read(tmp_path / "in.sao")
    assert soundings
    vorn.write(tmp_path / "copy.sao", soundings)
    assert (tmp_path / "copy.sao").read_bytes() == raw
    again = vorn.read(tmp_path / "copy.sao")
    assert [s.characteristics["foF2"] for s in again] == [s.characteristics["foF2"] for s in soundings]
    assert [(s.file, s.record) for s in soundings] == [(str(tmp_path / "in.sao"), k + 1)
                                                         for k in range(len(soundings))]


def _values(s):
    """A sounding's place, text and values, comparable with == (NaN as None)."""
    return (s.file, s.record, s.cut, s.text, s.station, s.time,
            {k: None if math.isnan(v) else v for k, v in s.characteristics.items()},
            {k: (list(t.frequency), list(t.virtual_height)) for k, t in s.traces.items()},
            None if s.profile is None else list(s.profile.height))


def test_iter_read_streams_what_read_reads(tmp_path):
    run_cli(EXAMPLE, tmp_path / "out.sao", 1, 0.01, cwd=tmp_path)
    paths = INPUTS + [tmp_path / "out.sao"]
    it = vorn.iter_read(paths)
    assert iter(it) is it  # a generator, not a list
    assert [_values(s) for s in it] == [_values(s) for s in vorn.read(paths)]
    assert [_values(s) for s in vorn.read(paths)] == [_values(s) for p in paths for s in vorn.read(p)]


@pytest.mark.parametrize("source", [42, None, 1.5, {"a.sao": 1}, [EXAMPLE, 3], [None]], ids=repr)
@pytest.mark.parametrize("call", ["read", "iter_read", "invert"])
def test_other_arguments_are_a_type_error(call, source):
    with pytest.raises(TypeError, match="a path, a list of paths, or soundings"):
        getattr(vorn, call)(source)


def test_sample_values_by_name():
    s = vorn.read(SAMPLES[0])[0]   # AS00Q, format version 4
    assert (s.station, s.version, s.record) == ("AS00Q", 4, 1)
    assert s.time == datetime(2003, 3, 22, 13, 15, 5, tzinfo=timezone.utc)
    assert (s.latitude, s.longitude) == pytest.approx((-7.95, 345.6))
    assert s.characteristics["foF2"] == pytest.approx(13.65)
    assert s.units["foF2"] == "MHz" and s.units["hmF2"] == "km" and s.units["TEC"] == "1e16 m-2"
    # 9999 in the record is missing: NaN, never 9999.
    assert math.isnan(s.characteristics["hmF1"])
    assert all(v != 9999 for v in s.characteristics.values())
    assert list(s.status_words[:4]) == [1, 2, 0, 1]
    f2 = s.traces["F2"]
    assert f2.frequency.dtype == np.float32 and len(f2.frequency) == len(f2.virtual_height) == 89
    assert f2.virtual_height[0] == pytest.approx(320.0)
    assert np.all(np.diff(f2.frequency) > 0)
    assert s.profile is None and s.qp is None
    with pytest.raises(ValueError):
        f2.frequency[0] = 1.0  # soundings are read-only


def test_inverted_record_has_profile_and_qp_chain(tmp_path):
    run_cli(EXAMPLE, tmp_path / "out.sao", 1, 0.01, cwd=tmp_path)
    s = vorn.read(tmp_path / "out.sao")[0]
    p = s.profile
    assert s.version == 5 and s.status == 2
    assert len(p.height) > 100 and np.all(np.diff(p.height) > 0)
    np.testing.assert_allclose(p.electron_density, 1.238e10 * p.plasma_frequency.astype(float) ** 2, rtol=1e-6)
    q = s.qp
    assert q.earth_radius == 6370.0 and len(q.A) >= 1
    np.testing.assert_array_equal(q.upper_radius[:-1], q.lower_radius[1:])  # a chain


def test_profile_points_left_out_are_a_warning(tmp_path):
    run_cli(EXAMPLE, tmp_path / "out.sao", 1, 0.01, cwd=tmp_path)
    good = vorn.read(tmp_path / "out.sao")[0]
    data = (tmp_path / "out.sao").read_bytes().replace(b"  91.000  92.000", b"  91.000 9999.00", 1)
    (tmp_path / "bad.sao").write_bytes(data)
    for read in (vorn.read, lambda p: list(vorn.iter_read(p))):
        with pytest.warns(vorn.SaoWarning, match=r"bad.sao: record 1: group 51: height missing"):
            s = read(tmp_path / "bad.sao")[0]
        assert len(s.profile.height) == len(good.profile.height) - 1


@pytest.mark.parametrize("version", [0, 1])
def test_old_format_versions(version, tmp_path):
    # An old-style record: index, group 1, an old-style preface (time; frequency step code 2 =
    # 0.05 MHz at 35, range codes at 54 and 55), group 4 and an F2 trace of integer heights.
    preface = "20172180000".ljust(34) + "2".ljust(19) + "12"
    idfi = [0] * 80
    idfi[0], idfi[2], idfi[3], idfi[6], idfi[79] = 5, len(preface), 15, 4, version
    text = "".join(f"{v:3d}" for v in idfi[:40]) + "\n" + "".join(f"{v:3d}" for v in idfi[40:]) + "\n"
    text += "  1.300 62.000 40.000255.000100.000\n" + preface + "\n"
    text += "   6.000" + "9999.000" * 14 + "\n" + "250260275300\n"
    (tmp_path / "old.sao").write_text(text)
    s = vorn.read(tmp_path / "old.sao")[0]
    assert s.version == version
    assert s.time == datetime(2020, 6, 20, 18, 0, 0, tzinfo=timezone.utc)
    f2 = s.traces["F2"]
    assert list(f2.virtual_height) == [250.0, 260.0, 275.0, 300.0]
    np.testing.assert_allclose(f2.frequency, [5.85, 5.9, 5.95, 6.0], atol=1e-5)


def test_read_errors(tmp_path, sample_text):
    with pytest.raises(FileNotFoundError):
        vorn.read(tmp_path / "missing.sao")
    bad = sample_text.replace("  13.650", "  13.6x0", 1)
    (tmp_path / "bad.sao").write_text(sample_text + bad)
    with pytest.raises(vorn.SaoError) as e:
        vorn.read(tmp_path / "bad.sao")
    assert (e.value.file, e.value.record) == (str(tmp_path / "bad.sao"), 2)
    assert e.value.line > 40 and "group 4" in e.value.reason
    assert len(e.value.soundings) == 1
    (tmp_path / "cut.sao").write_text(sample_text[:2000])
    with pytest.warns(vorn.SaoWarning, match="end of file"):
        assert len(vorn.read(tmp_path / "cut.sao")) == 1
    # iter_read hands out the soundings before a bad record, then raises.
    it = vorn.iter_read(tmp_path / "bad.sao")
    assert next(it).record == 1
    with pytest.raises(vorn.SaoError, match="group 4"):
        next(it)


@pytest.mark.parametrize("order", ["cut last", "reversed", "sorted by record text"])
def test_a_cut_record_never_runs_into_the_next(order, tmp_path, sample_text):
    (tmp_path / "cut.sao").write_text(sample_text + sample_text[:2000])
    with pytest.warns(vorn.SaoWarning, match="record 2.*end of file"):
        full, cut = vorn.read(tmp_path / "cut.sao")
    assert cut.cut and not full.cut
    soundings = {"cut last": [full, cut], "reversed": [cut, full],
                 "sorted by record text": sorted([full, cut], key=lambda s: s.text[-300:])}[order]
    if soundings[-1] is cut:
        vorn.write(tmp_path / "copy.sao", soundings)  # as read: the file ends with it again
        assert (tmp_path / "copy.sao").read_bytes() == "".join(s.text for s in soundings).encode()
        return
    with pytest.warns(vorn.SaoWarning, match="record 2: cut by the end of its file"):
        vorn.write(tmp_path / "copy.sao", soundings)
    # Written whole with the groups read before the cut, and the record after it intact.
    again = vorn.read(tmp_path / "copy.sao")
    assert [s.cut for s in again] == [False, False]
    assert [_values(s)[4:] for s in again] == [_values(s)[4:] for s in soundings]
    assert again[1].text == soundings[1].text


def test_record_bytes_are_kept_whatever_their_encoding(tmp_path):
    # A latin-1 byte in the system text, and a record without the line end of its last line.
    raw = SAMPLES[0].read_bytes().replace(b"SCALED SOUNDING", b"SCALED SONDAGE\xe9", 1).rstrip(b"\r\n")
    (tmp_path / "in.sao").write_bytes(raw)
    soundings = vorn.read(tmp_path / "in.sao")
    vorn.write(tmp_path / "copy.sao", soundings)
    assert (tmp_path / "copy.sao").read_bytes() == raw + b"\n"
    run_cli(tmp_path / "in.sao", tmp_path / "cli.sao", 1, 0.01, cwd=tmp_path)
    vorn.write(tmp_path / "py.sao", vorn.invert(soundings))
    assert (tmp_path / "py.sao").read_bytes() == (tmp_path / "cli.sao").read_bytes()


def test_characteristics_are_the_values_as_written():
    s = vorn.read(DATA / "sao" / "TR169_2020064101500.SAO")[0]
    assert s.characteristics["foF2"] == 4.275 and s.characteristics["foF1"] == 3.453
    assert s.station == "TR169"


def test_chain_of_the_records_profile():
    out = vorn.invert(EXAMPLE)
    assert [s.qp_origin for s in out] == ["profile"] * 4
    assert vorn.read(DATA / "sao" / "TR169_2020064101500.SAO")[0].qp_origin is None
