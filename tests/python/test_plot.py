"""The matplotlib pictures: the parts are drawn and the axes come back for restyling."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import vorn  # noqa: E402
import pytest  # noqa: E402

from conftest import DATA, EXAMPLE  # noqa: E402


def test_sounding_picture(tmp_path):
    s = vorn.invert(EXAMPLE)[3]  # a day sounding with an Ea layer
    ax = vorn.plot(s)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    for part in ("E trace", "F2 trace", "Ea trace", "the profile predicts", "true-height profile",
                 "topside above hmF2", "quasi-parabolic segments", "layer peak"):
        assert any(part in label for label in labels), part
    box = ax.texts[-1].get_text()
    assert f"{s.characteristics['foF2']:.3f} MHz" in box and "profile inverted" in box
    assert f"trace fit {s.trace_fit.km:.1f} km" in " ".join(box.split())
    ax.figure.savefig(tmp_path / "s.png")
    _, own = plt.subplots()
    assert vorn.plot(s, ax=own) is own


def test_day_picture_leaves_gaps_and_marks_soundings_without_profile(tmp_path):
    day = vorn.invert(EXAMPLE)  # 07:00, 18:00, 18:30, 19:00: a gap of eleven hours
    img, fo, hm = vorn.plot_day(day)
    mesh = img.collections[0]
    cols = np.ma.getdata(mesh.get_array()).reshape(-1, 2 * len(day) - 1)
    assert np.isnan(cols[:, 1]).all()               # the gap after 07:00 stays empty
    assert np.isfinite(cols[:, 0]).any()
    assert fo.get_ylabel() == "foF2, MHz" and hm.get_ylabel() == "hmF2, km"
    np.testing.assert_allclose(sorted(np.concatenate([l.get_ydata() for l in fo.lines])),
                               sorted(s.characteristics["foF2"] for s in day))
    img.figure.savefig(tmp_path / "d.png")
    # A sounding without a profile is a grey column.
    img, _, _ = vorn.plot_day(vorn.read(EXAMPLE)[:1] + day[1:])
    assert len(img.patches) == 1


def test_day_over_several_days_carries_dates_and_a_robust_scale():
    tr169 = vorn.read([DATA / "archive", DATA / "sao" / "TR169_2020064101500.SAO"])  # a folder and a file
    assert len(tr169) == 97
    img, fo, hm = vorn.plot_day(tr169)
    assert img.get_title(loc="left").startswith("Station TR169 2020-03-04 to 2020-04-04:")
    assert hm.get_xlabel() == "UT, 2020-03-04 to 2020-04-04"
    img.figure.canvas.draw()
    labels = [t.get_text() for t in hm.get_xticklabels() if t.get_text()]
    assert len(set(labels)) == len(labels) >= 3 and all("-" in x for x in labels), labels
    day = vorn.invert(EXAMPLE)
    img, fo, hm = vorn.plot_day(day)
    assert img.get_title(loc="left").startswith("Soundings 2020-06-20:")
    assert hm.get_xlabel() == "UT, 2020-06-20"
    grid = vorn.to_xarray(day).plasma_frequency.values
    assert img.collections[0].norm.vmax == pytest.approx(np.nanpercentile(grid, 99), rel=1e-6)
    assert img.collections[0].norm.vmax < np.nanmax(grid)
    img, _, _ = vorn.plot_day(day, range=(1.0, 6.0))
    assert img.collections[0].norm.vmin == 1.0 and img.collections[0].norm.vmax == 6.0


def test_day_of_equal_times_draws_the_later_input_and_one_station():
    day = vorn.invert(EXAMPLE)
    with pytest.warns(vorn.SaoWarning, match="the later input"):
        img, fo, _ = vorn.plot_day(vorn.read(EXAMPLE) + day)
    assert len(img.patches) == 0  # the inverted soundings (given later) are drawn, not the raw ones
    assert len(np.concatenate([l.get_ydata() for l in fo.lines])) == len(day)
    sample = vorn.read(DATA / "sao" / "AS00Q_2003081131505.SAO")
    with pytest.raises(ValueError, match="2 stations"):
        vorn.plot_day(day + sample)
    img, _, _ = vorn.plot_day(day + sample, station="AS00Q")
    assert img.get_title(loc="left").startswith("Station AS00Q 2003-03-22:")


def test_sounding_with_a_reference():
    out = vorn.invert(EXAMPLE)
    station_file = vorn.read(EXAMPLE)  # the input: scaled values, no profile
    ax = vorn.plot(out[0], reference=station_file)
    box = ax.texts[-1].get_text()
    assert "ref. foF2" in box and "8.000 MHz (-0.001)" in box, box
    coarse = vorn.invert(EXAMPLE, dhstep=40, qptol=0)
    ax = vorn.plot(out[0], reference=coarse)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "profile of the reference file" in labels
    with pytest.raises(ValueError, match="no sounding of station"):
        vorn.plot(out[0], reference=vorn.read(DATA / "sao" / "AS00Q_2003081131505.SAO"))


def test_peak_label_stays_inside_the_frame():
    s = vorn.invert(EXAMPLE)[0]  # foF2 8.001 MHz on an axis to 8.4 MHz: at the right border
    ax = vorn.plot(s)
    f2 = next(t for t in ax.texts if t.get_text() == "F2 peak")
    ax.figure.canvas.draw()
    frame = ax.get_window_extent()
    box = f2.get_window_extent()
    assert box.x1 <= frame.x1 and box.x0 >= frame.x0, (box, frame)


def test_long_texts_wrap_inside_the_box(monkeypatch):
    s = vorn.invert(EXAMPLE)[0]
    reason = "foF2 beyond the frequency lines or F2 trace unreasonable"  # the text of status 8
    monkeypatch.setattr(vorn._vorn, "status_text", lambda status: reason)
    ax = vorn.plot(s)
    box = ax.texts[-1].get_text()
    assert all(len(line) <= 36 for line in box.splitlines()), box
    assert " ".join(box.split()).endswith(reason)


def test_uncertainty_band_in_both_pictures():
    day = vorn.invert(EXAMPLE, uncertainty=10, height_sigma=10.0)
    s = day[0]
    ax = vorn.plot(s)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "profile 5\u201395 % band\n(10 trials, \u03c3 10 km)" in labels
    band = [c for c in ax.collections if c.get_label().startswith("profile 5")]
    assert len(band) == 1
    # The band spans the quantiles of the topside plasma frequency (where it is wide).
    xs = np.concatenate([p.vertices[:, 0] for p in band[0].get_paths()])
    u = s.uncertainty.plasma_frequency
    ok = np.isfinite(u.q05) & np.isfinite(u.q95)
    np.testing.assert_allclose([xs.min(), xs.max()], [u.q05[ok].min(), u.q95[ok].max()], rtol=1e-6)
    h = s.uncertainty.characteristics["hmF2"]
    assert f"{h.q05:.1f} \u2013 {h.q95:.1f} km" in ax.texts[-1].get_text()
    # Without trials: no band, no row.
    plain = vorn.plot(vorn.invert(EXAMPLE)[0])
    assert not any(c.get_label().startswith("profile 5") for c in plain.collections)
    assert "\u2013" not in plain.texts[-1].get_text()
    # The day: hmF2 with an error bar at each sounding that has trials.
    _, _, hm = vorn.plot_day(day)
    bars = [c for c in hm.collections if "band" in c.get_label()]
    assert bars or any("band" in t.get_text() for t in hm.get_legend().get_texts())
    segs = [seg for c in hm.collections for seg in getattr(c, "get_segments", lambda: [])()]
    with_band = [x for x in day if x.uncertainty is not None and x.uncertainty.trials > x.uncertainty.failed]
    assert len(segs) == len(with_band)
    plt.close("all")
