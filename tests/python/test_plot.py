"""The matplotlib pictures: the parts are drawn and the axes come back for restyling."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import vorn  # noqa: E402
from conftest import EXAMPLE  # noqa: E402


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
