"""matplotlib pictures of a sounding and of a day of soundings, drawn as vorn-plot draws them."""
import math

import numpy as np
import matplotlib.pyplot as plt
import matplotlib.dates as mdates
from matplotlib.patches import Patch

# The colours of vorn-plot.
COLOURS = {"E": (0.0, 0.60, 0.20), "F1": (0.95, 0.50, 0.0), "F2": (0.10, 0.30, 0.90),
           "Es": (0.0, 0.65, 0.70), "Ea": (0.60, 0.15, 0.75), "profile": (0.85, 0.05, 0.10),
           "topside": (0.95, 0.65, 0.67), "qp": (0.15, 0.15, 0.15), "qp_writer": (0.55, 0.35, 0.10),
           "missing": (0.86, 0.86, 0.86), "reference": (0.90, 0.35, 0.70)}
_LAYERS = ("E", "F1", "F2", "Es", "Ea")


def _fmt(value, pattern, unit=""):
    return "-" if not math.isfinite(value) else f"{value:{pattern}}{unit}"


def _info_rows(s):
    c = s.characteristics
    foe = _fmt(c["foE"], ".3f", " MHz")
    if not math.isfinite(c["foE"]) and math.isfinite(c["foEp"]):
        foe = f"- (predicted {c['foEp']:.3f})"
    rows = [
        ("station", s.station or "-"),
        ("place", f"{s.latitude:.2f}°N, {s.longitude:.2f}°E"),
        ("date", s.time.strftime("%Y-%m-%d") if s.time else "-"),
        ("time", s.time.strftime("%H:%M:%S UT") if s.time else "-"),
        ("foF2", _fmt(c["foF2"], ".3f", " MHz")),
        ("hmF2", _fmt(c["hmF2"], ".1f", " km")),
        *_band_rows(s),
        ("foF1", _fmt(c["foF1"], ".3f", " MHz")),
        ("foE", foe),
        ("TEC", _fmt(c["TEC"], ".2f", " TECU")),
        ("B0, B1", f"{_fmt(c['B0'], '.1f', ' km')}, {_fmt(c['B1'], '.2f')}"),
        ("trace fit", "-" if s.trace_fit is None else
         _fmt(s.trace_fit.km, ".1f", " km") + (" (poor)" if s.trace_fit.poor else "")),
        ("status", str(s.status) if s.status >= 0 else "-"),
    ]
    return rows


# The 5-95 % band of a profile or of hmF2: the profile's colour at this opacity (vorn-plot's).
_BAND_ALPHA = 0.22


def _band_of(s):
    """The sounding's uncertainty when it has trials that gave a profile, else None."""
    u = getattr(s, "uncertainty", None)
    return u if u is not None and u.trials - u.failed > 0 else None


def _band_label(u):
    good = u.trials - u.failed
    n = f"{good} of {u.trials}" if u.failed else f"{u.trials}"
    return (f"profile 5\u201395 % band\n({n} trial{'s' if u.trials != 1 else ''}, "
            f"\u03c3 {u.height_sigma:g} km)")


def _band_rows(s):
    u = _band_of(s)
    if u is None:
        return []
    h = u.characteristics["hmF2"]
    if not (math.isfinite(h.q05) and math.isfinite(h.q95)):
        return []
    return [("  5\u201395 %", f"{h.q05:.1f} \u2013 {h.q95:.1f} km")]


def _reference_rows(s, ref):
    """The rows the box adds for a reference: its file, and its foF2, hmF2 and B0 with the
    difference from the sounding's, as vorn-plot --compare writes them."""
    def diff(name, pattern, unit):
        a, b = ref.characteristics[name], s.characteristics[name]
        text = _fmt(a, pattern, unit)
        if math.isfinite(a) and math.isfinite(b):
            text += f" ({a - b:+{pattern}})"
        return text
    return [("ref. file", (ref.file or "-").rsplit("/", 1)[-1]),
            ("ref. foF2", diff("foF2", ".3f", " MHz")),
            ("ref. hmF2", diff("hmF2", ".1f", " km")),
            ("ref. B0", diff("B0", ".1f", " km"))]


def _same_sounding(reference, s):
    """The sounding of `reference` (a Sounding or soundings) of the station and time of `s`."""
    from . import Sounding
    candidates = [reference] if isinstance(reference, Sounding) else list(reference)
    found = [r for r in candidates if r.time is not None and r.time == s.time and r.station == s.station]
    if not found:
        raise ValueError(f"no sounding of station {s.station or '(none)'} at "
                         f"{s.time:%Y-%m-%dT%H:%M:%SZ} in the reference" if s.time else
                         "a sounding without a time has no reference")
    return found[-1]


def plot(sounding, ax=None, reference=None):
    from . import _vorn

    s = sounding
    ref = None if reference is None else _same_sounding(reference, s)
    c = s.characteristics
    if ax is None:
        fig = plt.figure(figsize=(12, 8), dpi=100)
        ax = fig.add_axes([0.075, 0.1, 0.65, 0.825])
    for layer in _LAYERS:
        t = s.traces.get(layer)
        if t is not None:
            ax.plot(t.frequency, t.virtual_height, ".-", ms=4.5, lw=0.7, color=COLOURS[layer],
                    label=f"{layer} trace (virtual height)")
    # The virtual heights the profile predicts (the trace fit): a thin dark line over each trace.
    fit = s.trace_fit
    if fit is not None:
        for k, (layer, lf) in enumerate(fit.layers.items()):
            ax.plot(s.traces[layer].frequency, lf.predicted, "-", lw=0.9, color="0.1", alpha=0.85,
                    label="virtual height the profile predicts" if k == 0 else None)
    if s.profile is not None:
        h, f = s.profile.height, s.profile.plasma_frequency
        hm = c["hmF2"]
        below = h <= hm if math.isfinite(hm) else np.ones(len(h), bool)
        k = int(np.count_nonzero(below))
        ax.plot(f[:k], h[:k], "-", color=COLOURS["profile"], lw=2.0, label="true-height profile")
        if k < len(h):  # the model topside, paler so that it is not taken for a measured part
            ax.plot(f[max(k - 1, 0):], h[max(k - 1, 0):], "-", color=COLOURS["topside"], lw=2.0,
                    label="topside above hmF2 (model)")
    u = _band_of(s)
    if u is not None and s.profile is not None:
        # The 5-95 % band of the re-inversions behind the profile (invert(..., uncertainty=N)).
        lo, hi = u.plasma_frequency.q05, u.plasma_frequency.q95
        ok = np.isfinite(lo) & np.isfinite(hi)
        if ok.any():
            ax.fill_betweenx(u.height, np.where(ok, lo, 0.0), np.where(ok, hi, 0.0), where=ok, lw=0,
                             color=COLOURS["profile"], alpha=_BAND_ALPHA, zorder=1, label=_band_label(u))
    if s.ea_profile is not None:
        ax.plot(s.ea_profile.plasma_frequency, s.ea_profile.height, "-", color=COLOURS["Ea"], lw=1.6,
                label="Ea-layer profile")
    if ref is not None and ref.profile is not None:
        ax.plot(ref.profile.plasma_frequency, ref.profile.height, "--", color=COLOURS["reference"], lw=1.8,
                label="profile of the reference file", zorder=1.5)
    if s.qp is not None:
        q = s.qp
        # A chain the record's writer made (not its profile) in a colour and name of its own.
        own = s.qp_origin == "profile"
        for i in range(len(q.A)):
            r = np.linspace(q.lower_radius[i], q.upper_radius[i], 24)
            fn2 = q.A[i] / r ** 2 + q.B[i] / r + q.C[i]
            label = ("quasi-parabolic segments" if own else
                     "quasi-parabolic segments of the system that wrote the record")
            ax.plot(np.sqrt(np.clip(fn2, 0.0, None)), r - q.earth_radius, "--",
                    color=COLOURS["qp" if own else "qp_writer"], lw=0.9, label=label if i == 0 else None)
    first = True
    peaks = []
    for layer, fo, hm in (("E", "foE", "hmE"), ("F1", "foF1", "hmF1"), ("F2", "foF2", "hmF2"),
                          ("Ea", "foEa", "hmEa")):
        f, h = c[fo], c[hm]
        if math.isfinite(f) and math.isfinite(h):
            ax.plot([f], [h], "D", ms=8, mfc="white", mec=COLOURS["profile"], mew=1.6,
                    label="layer peak (foX, hmX)" if first else None, zorder=5)
            peaks.append((layer, f, h))
            first = False

    # Heights from below the lowest point to above the highest echo (at least hmF2 + 100 km).
    hs = [t.virtual_height for t in s.traces.values()]
    lo = min([float(np.min(x)) for x in hs if len(x)] +
             ([float(s.profile.height.min())] if s.profile is not None else []), default=60.0)
    top = max([float(np.max(x)) for x in hs if len(x)], default=600.0)
    if math.isfinite(c["hmF2"]):
        top = max(top, c["hmF2"] + 100.0)
    ax.set_ylim(max(0.0, math.floor((lo - 10) / 50) * 50), min(1000.0, math.ceil(top * 1.03 / 100) * 100))
    ax.set_xlim(left=0)
    # Peak labels right of the peak, or left of it near the right border, inside the frame.
    x0, x1 = ax.get_xlim()
    for layer, f, h in peaks:
        right = f < x0 + 0.85 * (x1 - x0)
        ax.annotate(f"{layer} peak", (f, h), textcoords="offset points", xytext=(8 if right else -8, 6),
                    ha="left" if right else "right", fontsize=9, fontweight="bold", annotation_clip=True)
    ax.set_xlabel("frequency, MHz")
    ax.set_ylabel("virtual height (traces), true height (profile), km")
    ax.set_title(f"Sounding  {s.time:%Y-%m-%d %H:%M:%S} UT" if s.time else "Sounding", loc="left",
                 fontweight="bold")
    ax.grid(True, color="0.88", lw=0.8)
    ax.set_axisbelow(True)

    rows = _info_rows(s)
    if ref is not None:
        rows[-1:-1] = _reference_rows(s, ref)
    why = _vorn.status_text(s.status) if s.version >= 5 and s.status >= 0 else ""
    # Long values and the status reason wrap inside the box (its width: about 30 characters).
    import textwrap
    lines = []
    for k, v in rows:
        parts = textwrap.wrap(str(v), 24, break_on_hyphens=False) or [""]
        lines += [f"{k:<9} {parts[0]}"] + [f"{'':<9} {p}" for p in parts[1:]]
    text = "\n".join(lines + textwrap.wrap(why, 34))
    ax.text(1.03, 1.0, text, transform=ax.transAxes, va="top", ha="left", fontsize=10,
            family="monospace", linespacing=1.6,
            bbox=dict(boxstyle="square,pad=0.6", fc="0.97", ec="0.5"))
    # The legend under the box, whose height grows with its lines (16 pt each on a 475 pt axes).
    below = 1.0 - (text.count("\n") + 1) * 16.0 / (ax.get_window_extent().height * 72.0 / ax.figure.dpi) - 0.06
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, min(0.48, below)), title="legend", alignment="left",
              fontsize=9.5, frameon=False)
    return ax


def _cells(t):
    """Edges of each sounding's cell in time: half way to its neighbours, at most 0.75 of the
    median interval on each side (so a gap in the soundings stays empty)."""
    secs = t.astype("datetime64[ns]").astype(np.int64) / 1e9
    dt = float(np.median(np.diff(secs))) if len(secs) > 1 else 3600.0
    dt = dt if dt > 0 else 3600.0
    left = np.empty_like(secs)
    right = np.empty_like(secs)
    for i, x in enumerate(secs):
        left[i] = x - min(0.75 * dt, (x - secs[i - 1]) / 2 if i else 0.75 * dt)
        right[i] = x + min(0.75 * dt, (secs[i + 1] - x) / 2 if i + 1 < len(secs) else 0.75 * dt)
    return left, right, dt


def _one_station(soundings, station):
    """The soundings of one station with a time, by time; of equal times the later input (with a
    warning), as vorn-plot --day draws them."""
    import warnings
    from . import SaoWarning

    timed = [s for s in soundings if s.time is not None and (station is None or s.station == station)]
    if not timed:
        raise ValueError("plot_day needs soundings with a time" +
                         ("" if station is None else f" of station {station}"))
    stations = list(dict.fromkeys(s.station for s in timed))
    if len(stations) > 1:
        raise ValueError(f"the soundings are of {len(stations)} stations ({', '.join(x or '(none)' for x in stations)});"
                         " a day picture shows one: plot_day(..., station=CODE)")
    latest = {}
    for s in timed:  # a later input of the same time replaces the earlier one
        if s.time in latest:
            old = latest[s.time]
            warnings.warn(f"{old.file} record {old.record} ({s.station or 'no station'} {s.time:%Y-%m-%dT%H:%M:%SZ}): "
                          f"left out, {s.file} record {s.record} (the later input) is drawn", SaoWarning,
                          stacklevel=4)
        latest[s.time] = s
    return sorted(latest.values(), key=lambda s: s.time), len(timed) - len(latest)


def _time_axis(ax, t0, t1):
    """Ticks with the date when the soundings span more than one UT day; the title of the axis."""
    if t0.date() == t1.date():
        ax.xaxis.set_major_formatter(mdates.DateFormatter("%H:%M"))
        return f"UT, {t0:%Y-%m-%d}"
    span = (t1 - t0).total_seconds()
    ax.xaxis.set_major_formatter(mdates.DateFormatter("%m-%d" if span > 6 * 86400 else "%m-%d %H:%M"))
    return f"UT, {t0:%Y-%m-%d} to {t1:%Y-%m-%d}"


def _day_title(soundings, inverted):
    stations = " ".join(dict.fromkeys(s.station for s in soundings if s.station))
    t0, t1 = soundings[0].time, soundings[-1].time
    days = f"{t0:%Y-%m-%d}" if t0.date() == t1.date() else f"{t0:%Y-%m-%d} to {t1:%Y-%m-%d}"
    return (f"{'Station ' + stations if stations else 'Soundings'} {days}: {len(soundings)} soundings, "
            f"{inverted} with a profile")


def plot_day(soundings, ax=None, density=False, range=None, station=None):
    from . import to_xarray

    soundings, repeated = _one_station(soundings, station)
    ds = to_xarray(soundings)
    if ax is None:
        fig = plt.figure(figsize=(12, 8), dpi=100)
        gs = fig.add_gridspec(3, 2, height_ratios=[3.9, 1.1, 1.1], width_ratios=[40, 1],
                              left=0.08, right=0.9, top=0.93, bottom=0.09, hspace=0.25, wspace=0.03)
        ax_img = fig.add_subplot(gs[0, 0])
        ax_fo = fig.add_subplot(gs[1, 0], sharex=ax_img)
        ax_hm = fig.add_subplot(gs[2, 0], sharex=ax_img)
        cax = fig.add_subplot(gs[0, 1])
    else:
        ax_img, ax_fo, ax_hm = ax
        fig, cax = ax_img.figure, None

    t = ds.time.values
    h = ds.height.values
    values = (ds.electron_density if density else ds.plasma_frequency).values
    inverted = np.array([s.status == 2 and s.profile is not None for s in soundings])
    left, right, dt = _cells(t)
    # Columns: sounding 0, the gap after it, sounding 1, ... (a gap of no width where the cells
    # meet); NaN is drawn white.
    edges = np.empty(2 * len(t))
    edges[0::2], edges[1::2] = left, right
    cols = np.full((len(h), 2 * len(t) - 1), np.nan, dtype=np.float32)
    if values.size:
        cols[:, 0::2] = values.T
    x = (edges * 1e9).astype("datetime64[ns]")
    if h.size:
        dh = float(h[1] - h[0]) if len(h) > 1 else 1.0
        y = np.concatenate([h - dh / 2, [h[-1] + dh / 2]])
        # The colour scale: `range`, else up to the 99th percentile of the values (one extreme
        # value does not squeeze the rest; values above it take the top colour).
        finite = values[np.isfinite(values)]
        p99 = float(np.percentile(finite, 99)) if finite.size else (1e12 if density else 10.0)
        extend = "neither"
        if density:
            from matplotlib.colors import LogNorm
            lo, hi = range if range is not None else (None, 10 ** (math.ceil(2 * math.log10(max(p99, 1.0))) / 2))
            lo = hi / 1e3 if lo is None else lo
            mesh = ax_img.pcolormesh(x, y, cols, cmap="viridis", norm=LogNorm(lo, hi))
        else:
            lo, hi = range if range is not None else (0.0, p99)
            mesh = ax_img.pcolormesh(x, y, cols, cmap="viridis", vmin=lo, vmax=hi)
        if finite.size and finite.max() > hi:
            extend = "max"
        bar = fig.colorbar(mesh, cax=cax, ax=None if cax is not None else ax_img, extend=extend)
        bar.set_label("electron density, m-3" if density else "plasma frequency, MHz")
    for i in np.where(~inverted)[0]:
        ax_img.axvspan(x[2 * i], x[2 * i + 1], color=COLOURS["missing"], lw=0)
    hm = ds.hmF2.values
    lo = float(np.nanmin(ds.profile_height.values)) if ds.sizes["profile_point"] else 60.0
    top = float(np.nanmax(hm)) + 250.0 if np.isfinite(hm).any() else 600.0
    ax_img.set_ylim(max(0.0, math.floor(lo / 50) * 50), min(1000.0, math.ceil(top / 100) * 100))
    ax_img.set_ylabel("true height, km")
    ax_img.set_title(_day_title(soundings, int(inverted.sum())), loc="left", fontweight="bold")
    if repeated:
        ax_img.text(0.0, 1.005, f"{repeated} sounding{'s' if repeated > 1 else ''} of the same station and time "
                    "as a later input left out (the later input is drawn)", transform=ax_img.transAxes,
                    fontsize=8.5, color="0.35", va="bottom")
    ax_img.legend(handles=[Patch(fc=COLOURS["missing"], label="not inverted"),
                           Patch(fc="white", ec="black", label="no data")],
                  loc="upper left", bbox_to_anchor=(1.005, -0.08), frameon=False, fontsize=9.5)

    for a, name, colour, label in ((ax_fo, "foF2", COLOURS["F2"], "foF2, MHz"),
                                   (ax_hm, "hmF2", COLOURS["profile"], "hmF2, km")):
        v = ds[name].values
        # Lines join soundings no further apart than 1.5 intervals; single points stay dots.
        secs = t.astype("datetime64[ns]").astype(np.int64) / 1e9
        breaks = np.where(np.diff(secs) > 1.5 * dt)[0] + 1
        for seg_t, seg_v in zip(np.split(t, breaks), np.split(v, breaks)):
            a.plot(seg_t, seg_v, ".-", color=colour, ms=4, lw=1.0)
        if name == "hmF2":
            # hmF2 with its 5-95 % band where the soundings carry one (soundings are in the
            # order of ds: one station, by time).
            bands = [_band_of(x) for x in soundings]
            q05 = np.array([b.characteristics["hmF2"].q05 if b else np.nan for b in bands], float)
            q95 = np.array([b.characteristics["hmF2"].q95 if b else np.nan for b in bands], float)
            ok = np.isfinite(q05) & np.isfinite(q95) & np.isfinite(v)
            if ok.any():
                u = next(b for b in bands if b is not None)
                a.errorbar(t[ok], v[ok], yerr=[v[ok] - q05[ok], q95[ok] - v[ok]], fmt="none",
                           ecolor=colour, elinewidth=1.0, capsize=2.5, alpha=0.6,
                           label=f"hmF2 5\u201395 %\nband (\u03c3 {u.height_sigma:g} km)")
                a.set_ylim(min(a.get_ylim()[0], float(np.nanmin(q05[ok])) - 5),
                           max(a.get_ylim()[1], float(np.nanmax(q95[ok])) + 5))
                a.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), frameon=False, fontsize=9)
        a.set_ylabel(label)
        a.grid(True, color="0.88", lw=0.8)
    ax_fo.set_ylim(bottom=0)
    for a in (ax_img, ax_fo):
        a.tick_params(labelbottom=False)
    ax_hm.set_xlabel(_time_axis(ax_hm, soundings[0].time, soundings[-1].time))
    ax_img.set_xlim(x[0], x[-1])
    return ax_img, ax_fo, ax_hm
