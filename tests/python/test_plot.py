"""The matplotlib pictures: the parts are drawn and the axes come back for restyling."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import vorn  # noqa: E402
from conftest import EXAMPLE  # noqa: E402


def test_sounding_picture(tmp_path):
    s = vorn.invert(EXAMPLE)[3]  # day sounding with an Ea layer
    ax = vorn.plot(s)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    for part in ("E trace", "F2 trace", "Ea trace", "true-height profile", "QP chain", "layer peaks"):
        assert any(part in l for l in labels), part
    assert "foF2" in ax.texts[-1].get_text()
    ax.figure.savefig(tmp_path / "s.png")
    fig, own = plt.subplots()
    assert vorn.plot(s, ax=own) is own


def test_day_picture(tmp_path):
    day = vorn.invert(EXAMPLE)
    img, peaks, hm = vorn.plot_day(day)
    assert img.collections and peaks.lines and hm.lines
    assert peaks.get_ylabel() == "foF2 (MHz)" and hm.get_ylabel() == "hmF2 (km)"
    img.figure.savefig(tmp_path / "d.png")
