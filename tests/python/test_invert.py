"""invert() against the command-line program, and its faults."""
import os
import warnings

import pytest

import vorn
from conftest import DATA, EXAMPLE, INPUTS, SAMPLES, run_cli, synth


@pytest.mark.parametrize("args", [(1.0, 0.01), (5, 0.001), (0.5, 0), (0, 0.1)], ids=str)
@pytest.mark.parametrize("path", INPUTS, ids=lambda p: p.name)
def test_same_bytes_as_the_command_line(path, args, tmp_path):
    status, _ = run_cli(path, tmp_path / "cli.sao", *args, cwd=tmp_path)
    assert status == 0
    expected = (tmp_path / "cli.sao").read_bytes()
    from_path = vorn.invert(path, *args)
    vorn.write(tmp_path / "py.sao", from_path)
    assert (tmp_path / "py.sao").read_bytes() == expected
    # The same run from soundings read before.
    vorn.write(tmp_path / "py2.sao", vorn.invert(vorn.read(path), *args))
    assert (tmp_path / "py2.sao").read_bytes() == expected


def test_soundings_of_several_files_are_one_run(tmp_path):
    soundings = [s for p in SAMPLES for s in vorn.read(p)]
    (tmp_path / "all.sao").write_bytes(b"".join(p.read_bytes() for p in SAMPLES))
    run_cli(tmp_path / "all.sao", tmp_path / "cli.sao", 1, 0.01, cwd=tmp_path)
    vorn.write(tmp_path / "py.sao", vorn.invert(soundings))
    assert (tmp_path / "py.sao").read_bytes() == (tmp_path / "cli.sao").read_bytes()


def test_several_paths_are_one_run(tmp_path):
    (tmp_path / "all.sao").write_bytes(b"".join(p.read_bytes() for p in SAMPLES))
    run_cli(tmp_path / "all.sao", tmp_path / "cli.sao", 1, 0.01, cwd=tmp_path)
    out = vorn.invert([str(p) for p in SAMPLES])
    vorn.write(tmp_path / "py.sao", out)
    assert (tmp_path / "py.sao").read_bytes() == (tmp_path / "cli.sao").read_bytes()
    assert [(s.file, s.record) for s in out] == [(str(p), 1) for p in SAMPLES]


@pytest.mark.parametrize("dhstep", [1.0, 0], ids=["table", "no table"])
def test_outcome_counts_the_records_with_a_profile(dhstep):
    day = sorted((DATA / "archive" / "TR169_2020095").glob("*.SAO"))[:24]
    soundings = [s for p in day for s in vorn.read(p)]
    out = vorn.invert(soundings, dhstep)
    with_profile = sum(1 for s in out if s.status == 2 and s.profile is not None)
    why = {}
    for s in out:
        if not (s.status == 2 and s.profile is not None):
            key = f"status {s.status}" + (": no profile table (DHSTEP 0)" if s.status == 2 else
                                          f": {vorn._vorn.status_text(s.status)}")
            why[key] = why.get(key, 0) + 1
    assert out.outcome == {"records": len(out), "with_profile": with_profile,
                           "without_profile": len(out) - with_profile, "why": why}
    assert isinstance(out, list) and len(out) == len(soundings)
    assert (with_profile > 0) == (dhstep > 0)


def test_inverted_values(tmp_path):
    out = vorn.invert(EXAMPLE)
    assert [s.status for s in out] == [2, 2, 2, 2]
    assert all(s.profile is not None and s.qp is not None for s in out)
    assert out[3].ea_profile is not None  # the example's fourth sounding has an Ea layer
    assert all(8.5 > s.characteristics["foF2"] > 3.5 for s in out)


def test_unusable_record_stops_the_run_or_is_passed_through(tmp_path, sample_text):
    _bad_second_record(tmp_path, sample_text)
    with pytest.raises(vorn.SaoError) as e:
        vorn.invert(tmp_path / "in.sao")
    assert (e.value.record, e.value.file) == (2, str(tmp_path / "in.sao"))
    assert "preface of unknown style" in e.value.reason
    assert len(e.value.soundings) == 1 and e.value.soundings[0].status == 2
    with pytest.warns(vorn.SaoWarning, match="record 2.*written unchanged"):
        out = vorn.invert(tmp_path / "in.sao", keep_going=True)
    assert [s.status for s in out][::2] == [2, 2]


def _bad_second_record(tmp_path, sample_text):
    bad = sample_text.replace("\nFE2003", "\nXX2003", 1)
    (tmp_path / "in.sao").write_text(sample_text + bad + sample_text)
    return str(tmp_path / "in.sao"), sample_text.count("\n")


# Soundings taken from the file in other orders or mixed with others: the record that stops the
# run is named by its own file, record and line.
@pytest.mark.parametrize("pick", [
    lambda s, other: s[1:],
    lambda s, other: s[::-1],
    lambda s, other: other + s[1:2],
    lambda s, other: sorted(s + other, key=lambda x: x.text),
], ids=["after the first", "reversed", "after another file", "sorted"])
def test_faults_name_the_soundings_own_file_and_record(pick, tmp_path, sample_text):
    path, lines = _bad_second_record(tmp_path, sample_text)
    soundings = vorn.read(path)
    other = vorn.read(SAMPLES[1])
    with pytest.raises(vorn.SaoError) as e:
        vorn.invert(pick(soundings, other))
    assert (e.value.file, e.value.record) == (path, 2)
    assert lines < e.value.line <= 2 * lines  # a line of record 2 in that file
    assert "preface of unknown style" in e.value.reason
    assert all(s.status == 2 for s in e.value.soundings)
    with pytest.warns(vorn.SaoWarning, match=f"{path}, record 2, line .*written unchanged"):
        vorn.invert(pick(soundings, other), keep_going=True)


@pytest.mark.parametrize("order", ["reversed", "first of three"])
def test_a_cut_record_is_inverted_on_its_own(order, tmp_path, sample_text):
    (tmp_path / "cut.sao").write_text(sample_text + sample_text[:2000])
    run_cli(tmp_path / "cut.sao", tmp_path / "cli.sao", 1, 0.01, cwd=tmp_path)
    with pytest.warns(vorn.SaoWarning):
        full, cut = vorn.read(tmp_path / "cut.sao")
        expected = vorn.read(tmp_path / "cli.sao")
    soundings = [cut, full] if order == "reversed" else [cut, full, full]
    with pytest.warns(vorn.SaoWarning, match="record 2, line .*end of file inside group"):
        out = vorn.invert(soundings)
    assert len(out) == len(soundings) and all(not s.cut for s in out)
    # The cut record as the program inverts it at the end of the file, the others whole.
    assert [s.text for s in out] == [expected[1].text] + [expected[0].text] * (len(out) - 1)
    assert out[0].status == 2
    assert [(s.file, s.record) for s in out] == [(s.file, s.record) for s in soundings]


def test_faults(tmp_path, sample_text):
    with pytest.raises(FileNotFoundError):
        vorn.invert(tmp_path / "missing.sao")
    (tmp_path / "empty.sao").write_text("")
    with pytest.warns(vorn.SaoWarning, match="no complete record"):
        assert vorn.invert(tmp_path / "empty.sao") == []
    (tmp_path / "fmt.sao").write_text(sample_text.replace("  13.650", "  13.6x0", 1))
    with pytest.raises(vorn.SaoError, match="group 4") as e:
        vorn.invert(tmp_path / "fmt.sao", keep_going=True)
    assert e.value.record == 1 and e.value.line > 0
    # Input lost but the run went on: a warning, and the partial record is inverted.
    (tmp_path / "cut.sao").write_text(sample_text + sample_text[:2000])
    with pytest.warns(vorn.SaoWarning, match="record 2.*end of file"):
        assert len(vorn.invert(tmp_path / "cut.sao")) == 2


def test_missing_data_file_is_a_warning_and_stops_the_run(tmp_path, monkeypatch):
    # Only the package's own tables, no sunspot numbers.
    monkeypatch.setenv("VORN_DATA", os.path.dirname(vorn.__file__))
    with pytest.warns(vorn.DataFileWarning, match="SUNSPT"), pytest.raises(vorn.SaoError) as e:
        vorn.invert(EXAMPLE)
    assert e.value.record == 1


def test_settings_are_clamped_as_on_the_command_line(tmp_path):
    run_cli(EXAMPLE, tmp_path / "cli.sao", 100, 1, cwd=tmp_path)
    vorn.write(tmp_path / "py.sao", vorn.invert(EXAMPLE, dhstep=250.0, qptol=7.0))
    assert (tmp_path / "py.sao").read_bytes() == (tmp_path / "cli.sao").read_bytes()


def test_runs_held_side_by_side_give_the_results_of_runs_alone():
    # Two runs fed one sounding at a time in turn (one of them mixing two stations) give what
    # each gives alone; `carried` shows the station whose constants the run holds.
    example = vorn.read(EXAMPLE)
    stations = [s for p in SAMPLES for s in vorn.read(p)]
    alone_a = [s.text for s in vorn.invert(example)]
    alone_b = [s.text for s in vorn.invert(stations)]
    a, b = vorn.Run(), vorn.Run(dhstep=1, qptol=0.01)
    assert b.carried == {} and (a.dhstep, a.keep_going) == (1.0, False)
    assert a.qptol == pytest.approx(0.01)
    got_a, got_b = [], []
    for i in range(max(len(example), len(stations))):
        if i < len(example):
            got_a += [s.text for s in a.invert([example[i]])]
        if i < len(stations):
            got_b += [s.text for s in b.invert([stations[i]])]
            assert b.carried["latitude"] == pytest.approx(stations[i].latitude, abs=0.01)
    assert got_a == alone_a and got_b == alone_b
    with pytest.raises(ValueError, match="dhstep"):
        vorn.Run(dhstep=float("nan"))


def test_threads_give_the_result_of_one_thread(tmp_path):
    # A file of many soundings (the example and the samples, several times over): the same
    # soundings, origins and counts.
    text = b"".join(p.read_bytes() for p in [EXAMPLE, *SAMPLES]) * 6
    (tmp_path / "many.sao").write_bytes(text)
    one = vorn.invert(tmp_path / "many.sao")
    four = vorn.invert(tmp_path / "many.sao", threads=4)
    assert [s.text for s in four] == [s.text for s in one]
    assert [(s.file, s.record) for s in four] == [(s.file, s.record) for s in one]
    assert four.outcome == one.outcome
    # Several files are one run over them, on threads as on one.
    paths = [str(tmp_path / "many.sao"), *map(str, SAMPLES)]
    assert [s.text for s in vorn.invert(paths, threads=3)] == [s.text for s in vorn.invert(paths)]
    with pytest.raises(ValueError, match="threads"):
        vorn.invert(tmp_path / "many.sao", threads=0)
