"""matplotlib pictures of a sounding and of a day of soundings."""
import math

import numpy as np
import matplotlib.pyplot as plt
import matplotlib.dates as mdates

# One colour per layer, the same in every picture.
LAYER_COLOURS = {"E": "tab:green", "F1": "tab:orange", "F2": "tab:blue", "Ea": "tab:purple",
                 "Es": "tab:olive"}
_LAYER_ORDER = ("E", "F1", "F2", "Ea", "Es")


def _fmt(value, unit, digits=2):
    return "–" if not math.isfinite(value) else f"{value:.{digits}f} {unit}"


def plot(sounding, ax=None):
    s = sounding
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 6), layout="constrained")
    c = s.characteristics

    for layer in _LAYER_ORDER:
        t = s.traces.get(layer)
        if t is not None:
            ax.plot(t.frequency, t.virtual_height, ".", ms=4, color=LAYER_COLOURS[layer],
                    label=f"{layer} trace (virtual height)")
    if s.profile is not None:
        ax.plot(s.profile.plasma_frequency, s.profile.height, "-", color="black", lw=1.6,
                label="true-height profile")
    if s.ea_profile is not None:
        ax.plot(s.ea_profile.plasma_frequency, s.ea_profile.height, "-", color=LAYER_COLOURS["Ea"],
                lw=1.4, label="Ea profile")
    if s.qp is not None:
        q = s.qp
        for i in range(len(q.A)):
            r = np.linspace(q.lower_radius[i], q.upper_radius[i], 24)
            fn2 = q.A[i] / r ** 2 + q.B[i] / r + q.C[i]
            ax.plot(np.sqrt(np.clip(fn2, 0.0, None)), r - q.earth_radius, "--", color="tab:red",
                    lw=1.0, label="QP chain" if i == 0 else None)

    peaks = [("E", "foE", "hmE"), ("F1", "foF1", "hmF1"), ("F2", "foF2", "hmF2")]
    first = True
    for layer, fo, hm in peaks:
        f, h = c[fo], c[hm]
        if math.isfinite(f) and math.isfinite(h):
            ax.plot([f], [h], "D", ms=7, mfc="white", mec=LAYER_COLOURS[layer], mew=1.8,
                    label="layer peaks" if first else None)
            ax.annotate(f"{layer}", (f, h), textcoords="offset points", xytext=(6, 4), fontsize=8,
                        color=LAYER_COLOURS[layer])
            first = False

    lines = [
        f"{s.station or 'station ?'}  {s.latitude:.2f}°N {s.longitude:.2f}°E",
        s.time.strftime("%Y-%m-%d %H:%M:%S UT") if s.time else "no time",
        f"foF2 {_fmt(c['foF2'], 'MHz', 3)}   hmF2 {_fmt(c['hmF2'], 'km', 1)}",
        f"foF1 {_fmt(c['foF1'], 'MHz', 3)}   foE {_fmt(c['foE'], 'MHz', 3)}",
        f"TEC {_fmt(c['TEC'], 'TECU', 2)}   B0 {_fmt(c['B0'], 'km', 1)}   B1 {_fmt(c['B1'], '', 2)}",
    ]
    ax.text(0.02, 0.98, "\n".join(lines), transform=ax.transAxes, va="top", ha="left", fontsize=8.5,
            family="monospace", bbox=dict(boxstyle="round", fc="white", ec="0.6", alpha=0.9))
    ax.set_xlabel("frequency (MHz)")
    ax.set_ylabel("height (km)")
    ax.set_title("sounding: scaled traces and inverted profile")
    ax.grid(True, lw=0.4, alpha=0.5)
    ax.set_xlim(left=0)
    ax.legend(loc="lower right", fontsize=8)
    return ax


def plot_day(soundings, ax=None):
    from . import to_xarray

    soundings = sorted((s for s in soundings if s.time is not None), key=lambda s: s.time)
    if not soundings:
        raise ValueError("plot_day needs soundings with a time")
    ds = to_xarray(soundings)
    if ax is None:
        fig, (ax_img, ax_pk) = plt.subplots(
            2, 1, sharex=True, figsize=(10, 7.5), layout="constrained",
            gridspec_kw={"height_ratios": [3, 1.4]})
    else:
        ax_img, ax_pk = ax
        fig = ax_img.figure
    t = ds.time.values
    f = ds.plasma_frequency.values
    h = ds.height.values
    if f.size and np.isfinite(f).any():
        rows = np.where(np.isfinite(f).any(axis=0))[0]
        sl = slice(rows[0], rows[-1] + 1)
        mesh = ax_img.pcolormesh(t, h[sl], f[:, sl].T, shading="nearest", cmap="viridis")
        bar = fig.colorbar(mesh, ax=ax_img, pad=0.01)
        bar.set_label("plasma frequency (MHz)")
    hm = ds.hmF2.values
    ax_img.plot(t, hm, ".", color="white", ms=2.5, label="hmF2")
    ax_img.set_ylabel("true height (km)")
    # The bottomside and the first few hundred kilometres of the topside: the extension above
    # is a model, and its ragged upper end would take most of the picture.
    if np.isfinite(hm).any() and h.size:
        ax_img.set_ylim(top=min(float(h.max()), float(np.nanmax(hm)) + 300.0))
    ax_img.legend(loc="upper right", fontsize=8, facecolor="0.3", labelcolor="white", framealpha=0.6)
    first = soundings[0]
    where = f"{first.latitude:.1f}°N {first.longitude:.1f}°E"
    if first.station:
        where = f"{first.station} ({where})"
    ax_img.set_title(f"{where}, {first.time:%Y-%m-%d}: plasma frequency of {len(soundings)} inverted "
                     f"soundings")

    l1, = ax_pk.plot(t, ds.foF2.values, "-", color="tab:blue", lw=1.2, label="foF2")
    ax_pk.set_ylabel("foF2 (MHz)", color="tab:blue")
    ax_pk.tick_params(axis="y", colors="tab:blue")
    ax_hm = ax_pk.twinx()
    l2, = ax_hm.plot(t, hm, "-", color="tab:red", lw=1.2, label="hmF2")
    ax_hm.set_ylabel("hmF2 (km)", color="tab:red")
    ax_hm.tick_params(axis="y", colors="tab:red")
    ax_pk.legend(handles=[l1, l2], loc="upper left", fontsize=8)
    ax_pk.grid(True, lw=0.4, alpha=0.5)
    ax_pk.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
    ax_pk.set_xlabel("time (UT)")
    return ax_img, ax_pk, ax_hm
