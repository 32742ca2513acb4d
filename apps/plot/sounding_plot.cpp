// One sounding: virtual height against frequency for each trace, the true-height profile and the
// QP chain over it, the layer peaks, a legend and a text box with the sounding's values.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/plots.h"
#include "readout/trace_fit.h"

namespace vorn::plot {

using soundings::Layer;
using soundings::Sounding;

namespace {

// The switch has no default; a value it does not list leaves it and gets the frame colour.
Rgb layer_colour(Layer l) {
    switch (l) {
        case Layer::E: return colour::E;
        case Layer::F1: return colour::F1;
        case Layer::F2: return colour::F2;
        case Layer::Es: return colour::Es;
        case Layer::Ea: return colour::Ea;
    }
    return colour::frame;
}

// The format must take exactly one floating value, since v reaches snprintf promoted to double. A
// value that is not finite gives "-" without the unit, so missing characteristics need no test by
// the caller. Example: 7.25 with "%.3f" and " MHz" gives "7.250 MHz".
std::string fmt(float v, const char* f, const char* unit) {
    if (!std::isfinite(v)) return "-";
    char b[48];
    std::snprintf(b, sizeof b, f, v);
    return std::string(b) + unit;
}

// fN (MHz) of a QP segment at geocentric radius r (km); NaN where fN^2 < 0.
double qp_fn(const soundings::QpSegment& q, double r) {
    // fN^2 is a quadratic in 1/r. A NaN coefficient also fails the test below, so it too ends as
    // NaN and the caller needs only one isfinite check.
    const double f2 = q.A / (r * r) + q.B / r + q.C;
    return f2 >= 0 ? std::sqrt(f2) : NAN;
}

// Cairo intersects a new clip with the current one and cannot widen it again, so the caller must
// bracket this with cairo_save and cairo_restore.
void clip_to(cairo_t* cr, const PlotRect& r) {
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_clip(cr);
}

// Leaves a closed path as the current path and paints nothing; d is half the diagonal. The caller
// fills or strokes it.
void diamond(cairo_t* cr, double x, double y, double d) {
    cairo_move_to(cr, x, y - d);
    cairo_line_to(cr, x + d, y);
    cairo_line_to(cr, x, y + d);
    cairo_line_to(cr, x - d, y);
    cairo_close_path(cr);
}

// The marker of a layer peak: a white diamond outlined in the profile's colour (k: pixel scale).
void peak_marker(const Canvas& c, cairo_t* cr, double x, double y, double k) {
    diamond(cr, x, y, 7 * k);
    c.set({1, 1, 1});
    // The preserving fill keeps the path, so the stroke below can outline the same diamond; the
    // stroke then clears it.
    cairo_fill_preserve(cr);
    c.set(colour::profile);
    cairo_set_line_width(cr, 2 * k);
    cairo_stroke(cr);
}

}  // namespace

// Returns an index into the list, or -1 when nothing matches. Station and time must both be equal,
// and both times must be valid.
std::ptrdiff_t same_sounding(const std::vector<Sounding>& list, const Sounding& s) {
    std::ptrdiff_t found = -1;
    // Without a valid time there is no key to compare, and two undated soundings must not count as
    // the same one.
    if (!s.time_valid) return found;
    // The loop runs to the end without a break, so among duplicates the last entry wins.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].time_valid && list[i].station == s.station && list[i].unix_seconds == s.unix_seconds)
            found = static_cast<std::ptrdiff_t>(i);
    return found;
}

// Builds the rows that draw_sounding appends to the text box. Each value is the reference's own,
// followed by reference minus sounding when both are finite. Example: foF2 of 7.250 in the
// reference and 7.000 here gives "7.250 MHz (+0.250)".
std::vector<std::pair<std::string, std::string>> reference_rows(const Sounding& s, const Sounding& ref) {
    auto with_difference = [&](const char* name, const char* f, const char* unit) {
        const float a = ref.characteristic(name), b = s.characteristic(name);
        std::string t = fmt(a, f, unit);
        if (std::isfinite(a) && std::isfinite(b)) {
            char d[48];
            // The difference reuses the format of the value, so both show the same number of
            // decimals. The format prints only a minus sign, hence the explicit plus below.
            std::snprintf(d, sizeof d, f, static_cast<double>(a - b));
            t += std::string(" (") + (a - b >= 0 ? "+" : "") + d + ")";
        }
        return t;
    };
    // Keeps what follows the last slash; a source without a slash is used whole.
    const std::string file = ref.source.substr(ref.source.find_last_of('/') == std::string::npos ? 0 : ref.source.find_last_of('/') + 1);
    return {{"ref. file", file},
            {"ref. foF2", with_difference("foF2", "%.3f", " MHz")},
            {"ref. hmF2", with_difference("hmF2", "%.1f", " km")},
            {"ref. B0", with_difference("B0", "%.1f", " km")}};
}

// Works out the rectangles and axis ranges without drawing anything. The height range comes first
// because the frequency range counts only profile points below its top. A reference profile lowers
// the bottom and can extend the frequencies, so that both profiles fit the same axes.
SoundingLayout sounding_layout(const Sounding& s, int width, int height, bool log, const Sounding* ref) {
    const double k = layout_scale(width, height);
    SoundingLayout L;
    // The right margin of 330 units holds the panel: it starts 25 units right of the plot and ends
    // 20 before the picture edge, which leaves it 285 units wide.
    L.plot = {90 * k, 60 * k, width - 330 * k, height - 80 * k};
    // Heights: from below the lowest echo or profile point to above the highest echo.
    double hlo = INFINITY, hvmax = -INFINITY;
    for (const auto& t : s.traces)
        for (float h : t.virtual_height_km) hlo = std::min<double>(hlo, h), hvmax = std::max<double>(hvmax, h);
    for (float h : s.profile_height_km) hlo = std::min<double>(hlo, h);
    for (float h : s.ea_height_km) hlo = std::min<double>(hlo, h);
    if (ref)
        for (float h : ref->profile_height_km) hlo = std::min<double>(hlo, h);
    for (const char* hm : {"hmE", "hmF1", "hmF2", "hmEa"})
        if (std::isfinite(s.characteristic(hm))) hlo = std::min<double>(hlo, s.characteristic(hm));
    const float hmF2 = s.characteristic("hmF2");
    double htop = hvmax;
    // Leaves room for at least 100 km of profile above the F2 peak, even when the echoes end lower
    // or there are none.
    if (std::isfinite(hmF2)) htop = std::max<double>(htop, hmF2 + 100.0);
    if (!std::isfinite(htop)) htop = 600.0;
    if (!std::isfinite(hlo)) hlo = 60.0;
    // Rounds down to a multiple of 50 km with at least 10 km to spare, but not below the ground.
    // Example: a lowest height of 93 gives floor(83 / 50) * 50 = 50.
    L.y.lo = std::max(0.0, std::floor((hlo - 10.0) / 50.0) * 50.0);
    // Adds 3 % and rounds up to a full 100 km, with a cap of 1000. Example: 640 becomes 659.2 and
    // then 700.
    L.y.hi = std::min(1000.0, std::ceil(htop * 1.03 / 100.0) * 100.0);
    // The cap can put the top at or below the bottom: a lowest height of 1060 gives a bottom of
    // 1050 against a top of 1000. The axis mapping needs a positive span.
    if (L.y.hi <= L.y.lo) L.y.hi = L.y.lo + 100.0;
    // Pixel y grows downwards, so the low end of the axis belongs to the bottom edge y1.
    L.y.p0 = L.plot.y1;
    L.y.p1 = L.plot.y0;
    // Frequencies: up to the highest trace or profile frequency in view, and foF2.
    double fmax = 0, fmin = INFINITY;
    for (const auto& t : s.traces)
        for (float f : t.frequency_MHz) fmax = std::max<double>(fmax, f), fmin = std::min<double>(fmin, f);
    // Points above the visible heights are left out, so a part of the profile that is cut off does
    // not stretch the frequency axis.
    for (std::size_t i = 0; i < s.profile_height_km.size(); ++i)
        if (s.profile_height_km[i] <= L.y.hi) fmax = std::max<double>(fmax, s.profile_frequency_MHz[i]);
    if (ref)
        for (std::size_t i = 0; i < ref->profile_height_km.size(); ++i)
            if (ref->profile_height_km[i] <= L.y.hi) fmax = std::max<double>(fmax, ref->profile_frequency_MHz[i]);
    const float foF2 = s.characteristic("foF2");
    if (std::isfinite(foF2)) fmax = std::max<double>(fmax, foF2);
    // Written as a negation so that anything not above zero, such as a sounding with no
    // frequencies, gets a usable range.
    if (!(fmax > 0)) fmax = 10;
    L.x.log = log;
    if (log) {
        if (!s.profile_frequency_MHz.empty()) fmin = std::min<double>(fmin, s.profile_frequency_MHz.front());
        // A log axis cannot hold zero or less, and fmin is still infinite when there is neither a
        // trace nor a profile.
        if (!(fmin > 0) || !std::isfinite(fmin)) fmin = 0.5;
        double lo = 0.1;
        // The list ascends, so the last value that passes is the largest one not above fmin: 1.3
        // MHz starts the axis at 1. The factor 1.0001 lets a frequency a rounding error under a
        // listed value still select it. Below 0.1 the axis stays at 0.1.
        for (double c : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0})
            if (c <= fmin * 1.0001) lo = c;
        L.x.lo = lo;
        L.x.hi = lo;
        // Climbs the 1-2-5 series until the top clears fmax by 3 %. With lo = 1 and fmax = 9 the
        // target is 9.27, and the top goes 1, 2, 5, 10.
        while (L.x.hi < fmax * 1.03) {
            // The 1e-9 keeps a power of ten in its own decade when log10 comes out just below the
            // whole number.
            const double p = std::pow(10.0, std::floor(std::log10(L.x.hi) + 1e-9));
            const double m = L.x.hi / p;
            L.x.hi = (m < 1.5 ? 2 : m < 3.5 ? 5 : 10) * p;
        }
    } else {
        const double step = nice_step(fmax, 8);
        L.x.lo = 0;
        // Ends the axis on a whole step. Example: a step of 2 and fmax = 9.3 give 9.579 / 2,
        // rounded up to 5 steps, so 10.
        L.x.hi = std::ceil(fmax * 1.03 / step) * step;
    }
    L.x.p0 = L.plot.x0;
    L.x.p1 = L.plot.x1;
    L.box_x0 = L.plot.x1 + 25 * k;
    L.box_x1 = width - 20 * k;
    return L;
}

// Paints from back to front inside a clip: band, traces, reference, predicted heights, profile, QP
// chain, peaks. The frame and the right panel follow without the clip. ref and band may be null.
// The legend repeats the colours, widths and dashes used in the plot, so a change to a line style
// has to be made in both places.
void draw_sounding(const Canvas& c, const Sounding& s, bool log, const Sounding* ref, const ProfileBand* band) {
    const SoundingLayout L = sounding_layout(s, c.width(), c.height(), log, ref);
    cairo_t* cr = c.cr();
    const double k = c.s();
    const PlotRect& P = L.plot;

    // Title.
    c.set(colour::text);
    std::string title = "Sounding";
    if (!s.station.empty()) title += " " + s.station;
    // Characters 0 to 9 of iso_time are the date and 11 to 18 the time of day. substr throws when
    // its start lies beyond the end of the string, so a valid time must come with a full iso_time.
    title += s.time_valid ? "  " + s.iso_time.substr(0, 10) + " " + s.iso_time.substr(11, 8) + " UT" : "  (no time)";
    // A title wider than the picture (a long station code) is set smaller to fit.
    const double room = L.box_x1 - P.x0, tw = c.text_width(title, 18, true);
    c.text(title, P.x0, P.y0 - 30 * k, tw > room ? 18 * 0.95 * room / tw : 18, 0.0, true);

    // Axes and grid.
    std::vector<std::string> xl;
    const auto xt = L.x.ticks(10);
    draw_x_ticks(c, P, L.x, xt, xl, true);
    draw_y_ticks(c, P, L.y, L.y.ticks(8), true);
    x_title(c, P, log ? "frequency, MHz (log scale)" : "frequency, MHz");
    y_title(c, P, "virtual height (traces), true height (profile), km");

    // Paired with the cairo_restore after the layer peaks; everything between is cut at the plot
    // border.
    cairo_save(cr);
    clip_to(cr, P);
    // The 5-95 % band of the profile, under everything else: each run of grid heights where both
    // quantiles are known is one shape, up the 95 % side and down the 5 % side.
    bool band_drawn = false;
    if (band) {
        const auto& H = band->height_km;
        // Zero has no place on a log axis. Half the axis minimum lies left of the border, so such
        // points run out of the plot and the clip hides them.
        auto fx = [&](double f) { return L.x(log ? std::max(f, L.x.lo * 0.5) : f); };
        // Tests the index against all three arrays before reading, which lets the run search below
        // ask for j + 1 past the last height.
        auto known = [&](std::size_t j) {
            return j < H.size() && j < band->q05_MHz.size() && j < band->q95_MHz.size() &&
                   std::isfinite(band->q05_MHz[j]) && std::isfinite(band->q95_MHz[j]);
        };
        c.set(colour::profile, colour::band_alpha);
        // There is no increment in the header: i either steps over an unknown height or jumps past
        // the run just handled.
        for (std::size_t i = 0; i < H.size();) {
            if (!known(i)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (known(j + 1)) ++j;
            // A run of a single height encloses no area, so it is not drawn and does not count for
            // the legend.
            if (j > i) {
                for (std::size_t m = i; m <= j; ++m) {
                    if (m == i) cairo_move_to(cr, fx(band->q95_MHz[m]), L.y(H[m]));
                    else cairo_line_to(cr, fx(band->q95_MHz[m]), L.y(H[m]));
                }
                // Visits j down to i. The decrement sits in the test because an unsigned m could
                // not fall below zero to end the loop when i is 0.
                for (std::size_t m = j + 1; m-- > i;) cairo_line_to(cr, fx(band->q05_MHz[m]), L.y(H[m]));
                cairo_close_path(cr);
                cairo_fill(cr);
                band_drawn = true;
            }
            i = j + 1;
        }
    }
    // Traces: a thin line through the points and a dot per point.
    for (const auto& t : s.traces) {
        c.set(layer_colour(t.layer));
        cairo_set_line_width(cr, 1.0 * k);
        // A jump of more than 3 frequency steps (the smallest step of the trace) breaks the line.
        double step = INFINITY;
        for (std::size_t i = 1; i < t.frequency_MHz.size(); ++i) {
            const double d = t.frequency_MHz[i] - t.frequency_MHz[i - 1];
            if (d > 1e-6) step = std::min(step, d);
        }
        for (std::size_t i = 0; i < t.frequency_MHz.size(); ++i) {
            const double x = L.x(t.frequency_MHz[i]), y = L.y(t.virtual_height_km[i]);
            // The 3.01 instead of 3 absorbs rounding. With a smallest step of 0.1 MHz, a gap of
            // 0.3 is still joined and one of 0.4 starts a new line.
            const bool joined = i > 0 && t.frequency_MHz[i] - t.frequency_MHz[i - 1] <= 3.01 * step;
            if (joined) cairo_line_to(cr, x, y);
            else cairo_move_to(cr, x, y);
        }
        cairo_stroke(cr);
        for (std::size_t i = 0; i < t.frequency_MHz.size(); ++i) {
            // The line was stroked first so that the dots lie on top. Each dot is filled before
            // the next arc, because cairo_arc would otherwise connect it to the previous one.
            cairo_arc(cr, L.x(t.frequency_MHz[i]), L.y(t.virtual_height_km[i]), 2.8 * k, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    }
    // The reference profile (the same sounding from another file) under it, dashed.
    if (ref && !ref->profile_height_km.empty()) {
        c.set(colour::reference);
        cairo_set_line_width(cr, 2.2 * k);
        const double dash[2] = {10 * k, 5 * k};
        // The dash pattern is state of the shared cairo context, so it has to be cleared after the
        // stroke or the solid lines that follow would be dashed.
        cairo_set_dash(cr, dash, 2, 0);
        for (std::size_t i = 0; i < ref->profile_height_km.size(); ++i) {
            const double f = ref->profile_frequency_MHz[i];
            const double x = L.x(log ? std::max(f, L.x.lo * 0.5) : f), y = L.y(ref->profile_height_km[i]);
            if (i == 0) cairo_move_to(cr, x, y);
            else cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // The virtual heights the profile predicts at the trace frequencies (the trace fit): a thin
    // dark line over each trace, broken where the profile does not reflect a point.
    const soundings::TraceFit fit = soundings::trace_fit(s);
    c.set(colour::text, 0.85);
    cairo_set_line_width(cr, 1.1 * k);
    for (const auto& lf : fit.layers) {
        // Looks up the trace that belongs to this fitted layer; if several traces carry the same
        // layer, the last one is taken.
        const soundings::Trace* t = nullptr;
        for (const auto& x : s.traces)
            if (x.layer == lf.layer) t = &x;
        // Predictions and trace points are paired by index, so a layer whose counts differ cannot
        // be placed and is skipped.
        if (!t || t->frequency_MHz.size() != lf.predicted_km.size()) continue;
        bool open = false;
        for (std::size_t i = 0; i < lf.predicted_km.size(); ++i) {
            const float h = lf.predicted_km[i];
            if (!std::isfinite(h)) {
                open = false;
                continue;
            }
            // Predicted heights can be far above the plot. Capping them 50 km over the top still
            // lets the line leave through the upper border, where the clip cuts it, without
            // extreme coordinates.
            const double x = L.x(t->frequency_MHz[i]), y = L.y(std::min<double>(h, L.y.hi + 50.0));
            if (open) cairo_line_to(cr, x, y);
            else cairo_move_to(cr, x, y);
            open = true;
        }
        cairo_stroke(cr);
    }
    // True-height profiles (main table and Ea table). Above the F2 peak the table is the model
    // topside, drawn paler so that it is not taken for a measured part.
    const float hm2 = s.characteristic("hmF2");
    cairo_set_line_width(cr, 2.6 * k);
    // Pass 0 draws the main table and pass 1 the Ea table; only the main one has a topside to set
    // apart.
    for (int pass = 0; pass < 2; ++pass) {
        const auto& H = pass == 0 ? s.profile_height_km : s.ea_height_km;
        const auto& F = pass == 0 ? s.profile_frequency_MHz : s.ea_frequency_MHz;
        bool top = false;
        c.set(colour::profile);
        for (std::size_t i = 0; i < H.size(); ++i) {
            const double x = L.x(F[i]), y = L.y(H[i]);
            if (i == 0) cairo_move_to(cr, x, y);
            else cairo_line_to(cr, x, y);
            // At the first point that reaches hmF2 the path so far is stroked in full colour, and
            // a pale one starts from the same point so that the two meet. The small tolerance
            // accepts a table height a hair below hmF2. At the last point nothing remains to be
            // drawn paler, so there is no split.
            if (pass == 0 && !top && std::isfinite(hm2) && H[i] >= hm2 - 0.0005f && i + 1 < H.size()) {
                cairo_stroke(cr);
                c.set(colour::profile, 0.35);
                cairo_move_to(cr, x, y);
                top = true;
            }
        }
        cairo_stroke(cr);
    }
    // QP chain: thin dashed line, sampled every kilometre of each segment.
    const double R = s.qp_earth_radius_km;
    const bool own_qp = s.qp_origin == Sounding::QpOrigin::profile;
    // The segments are given in geocentric radius; without a finite earth radius they cannot be
    // turned into heights.
    if (!s.qp.empty() && std::isfinite(R)) {
        c.set(own_qp ? colour::qp : colour::qp_writer);
        cairo_set_line_width(cr, 1.3 * k);
        const double dash[2] = {6 * k, 4 * k};
        cairo_set_dash(cr, dash, 2, 0);
        // Declared outside the segment loop, so adjoining segments continue one line and the dash
        // pattern does not restart at each joint.
        bool open = false;
        for (const auto& q : s.qp) {
            // Samples both ends with a spacing of at most 1 km: 100.4 km gives 101 + 1 = 102
            // points. At least 2 are needed because the radius below divides by n - 1.
            const int n = std::max(2, static_cast<int>(std::ceil(q.upper_radius_km - q.lower_radius_km)) + 1);
            for (int i = 0; i < n; ++i) {
                const double r = q.lower_radius_km + (q.upper_radius_km - q.lower_radius_km) * i / (n - 1);
                const double f = qp_fn(q, r);
                // On a log axis fN = 0 cannot be placed, so it breaks the line just as a NaN does.
                const bool visible = std::isfinite(f) && (!log || f > 0);
                if (!visible) {
                    open = false;
                    continue;
                }
                const double x = L.x(log ? std::max(f, L.x.lo * 0.5) : f), y = L.y(r - R);
                if (open) cairo_line_to(cr, x, y);
                else cairo_move_to(cr, x, y);
                open = true;
            }
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // Layer peaks: a diamond at (foX, hmX); a dashed line at foX when the peak height is unknown.
    struct Peak {
        const char* fo;
        const char* hm;
        const char* label;
    };
    for (const Peak& p : {Peak{"foE", "hmE", "E"}, Peak{"foF1", "hmF1", "F1"}, Peak{"foF2", "hmF2", "F2"},
                          Peak{"foEa", "hmEa", "Ea"}}) {
        float fo = s.characteristic(p.fo);
        const float hm = s.characteristic(p.hm);
        // Without a scaled foE the E layer of the profile stands on the predicted foE: say so.
        const bool predicted = p.label[1] == '\0' && !std::isfinite(fo) && std::isfinite(hm);
        if (predicted) fo = s.characteristic("foEp");
        // After the substitution above the frequency may still be missing. A peak outside the axis
        // is dropped along with its label.
        if (!std::isfinite(fo) || fo < L.x.lo || fo > L.x.hi) continue;
        const double x = L.x(fo);
        if (std::isfinite(hm) && hm >= L.y.lo && hm <= L.y.hi) {
            const double y = L.y(hm);
            peak_marker(c, cr, x, y, k);
            c.set(colour::text);
            // The label right of the peak, or left of it when it would leave the plot.
            const std::string label = std::string(p.label) + (predicted ? " peak (predicted foE)" : " peak");
            const double w = c.text_width(label, 13, true);
            const bool right = x + 11 * k + w < P.x1 - 4 * k;
            // Left of the peak when it would leave the plot on the right, never past the left
            // border; below the peak when it would leave it at the top.
            const double lx = right ? x + 11 * k : std::max(x - 11 * k, P.x0 + 4 * k + w);
            const double ly = y - 10 * k < P.y0 + 10 * k ? y + 14 * k : y - 10 * k;
            c.text(label, lx, ly, 13, right ? 0.0 : 1.0, true);
        } else if (p.label[1] != 'a') {
            c.set(layer_colour(p.label[1] == '1' ? Layer::F1 : p.label[1] == '2' ? Layer::F2 : Layer::E), 0.8);
            cairo_set_line_width(cr, 1.2 * k);
            const double dash[2] = {3 * k, 3 * k};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_move_to(cr, x, P.y0);
            cairo_line_to(cr, x, P.y1);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
            c.set(colour::text);
            // The label flips to the left side of the line when it would come closer than 4 units
            // to the right border.
            const bool right = x + 4 * k + c.text_width(p.fo, 13, true) < P.x1 - 4 * k;
            c.text(p.fo, right ? x + 4 * k : x - 4 * k, P.y0 + 14 * k, 13, right ? 0.0 : 1.0, true);
        }
    }
    // Ends the clip; the frame and the panel reach beyond the plot rectangle and would be cut off
    // otherwise.
    cairo_restore(cr);
    draw_frame(c, P);

    // Right panel: the sounding's values, then the legend.
    const double bx = L.box_x0, bw = L.box_x1 - L.box_x0;
    double y = P.y0;
    const float B0 = s.characteristic("B0"), B1 = s.characteristic("B1");
    // The position of these rows matters, because the band row below is inserted by index. The
    // latitude is printed without its sign, which the N or S replaces: -12.5 becomes "12.50" with
    // S. The longitude keeps its sign and is marked E.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"station", s.station.empty() ? "-" : s.station},
        {"place", fmt(std::fabs(s.latitude), "%.2f", s.latitude < 0 ? "\xc2\xb0S" : "\xc2\xb0N") + ", " +
                      fmt(s.longitude, "%.2f", "\xc2\xb0" "E")},
        {"date", s.time_valid ? s.iso_time.substr(0, 10) : "-"},
        {"time", s.time_valid ? s.iso_time.substr(11, 8) + " UT" : "-"},
        {"foF2", fmt(s.characteristic("foF2"), "%.3f", " MHz")},
        {"hmF2", fmt(s.characteristic("hmF2"), "%.1f", " km")},
        {"foF1", fmt(s.characteristic("foF1"), "%.3f", " MHz")},
        {"foE", std::isfinite(s.characteristic("foE")) || !std::isfinite(s.characteristic("foEp"))
                    ? fmt(s.characteristic("foE"), "%.3f", " MHz")
                    : "- (predicted " + fmt(s.characteristic("foEp"), "%.3f", ")")},
        {"TEC", fmt(s.characteristic("TEC"), "%.2f", " TECU")},
        {"B0, B1", fmt(B0, "%.1f", " km") + ", " + fmt(B1, "%.2f", "")},
        {"trace fit", fit.unavailable.empty() ? fmt(fit.trace_fit_km, "%.1f", " km") + (fit.poor ? " (poor)" : "")
                                              : "-"},
    };
    // Index 6 is the place right after hmF2, the sixth row. One known quantile is enough for the
    // row; the other then shows as "-".
    if (band && (std::isfinite(band->hmF2_q05_km) || std::isfinite(band->hmF2_q95_km)))
        rows.insert(rows.begin() + 6, {"  5\xe2\x80\x93" "95 %", fmt(band->hmF2_q05_km, "%.1f", "") + " \xe2\x80\x93 " +
                                                                      fmt(band->hmF2_q95_km, "%.1f", " km")});
    // Must be taken after the band row has been inserted and before the reference rows are added,
    // since it decides which labels get the reference colour.
    const std::size_t first_ref_row = rows.size();
    if (ref)
        for (auto& r : reference_rows(s, *ref)) rows.push_back(std::move(r));
    const int st = s.inversion_status();
    // The status codes are vorn's only in the records it wrote (version 5 with a profile
    // when it says "inverted"); other writers use the word in their own way.
    const bool ours = s.version >= 5 && (st != 2 || !s.profile_height_km.empty());
    const double row_h = 24 * k;
    // Values wider than their column, and the status text, wrap inside the box.
    const double val_x = bx + 95 * k, pad = 10 * k;
    // Holds the wrapped lines of each row under the same index. Wrapping comes before drawing
    // because the box is painted first and its height depends on the number of lines.
    std::vector<std::vector<std::string>> vals;
    std::size_t nlines = 0;
    for (const auto& row : rows) {
        vals.push_back(c.wrap(row.second, 14, bx + bw - pad - val_x, true));
        // A row takes up as much height as it has lines, so an empty value still needs one or the
        // next label would land on top of it.
        if (vals.back().empty()) vals.back().push_back("");
        nlines += vals.back().size();
    }
    const char* why = st < 0 || !ours ? "" : soundings::status_text(st);
    const std::vector<std::string> why_lines =
        c.wrap(*why ? why : "(a flag of the system that wrote the record)", 12.5, bw - 12 * k - pad);
    const double line_h = 18 * k;
    // One full row per value line and one for the status, then the smaller lines of the status
    // text, and padding.
    const double box_h = row_h * (nlines + 1) + line_h * why_lines.size() + 16 * k + (row_h - line_h);
    cairo_set_line_width(cr, 1.2 * k);
    cairo_rectangle(cr, bx, y, bw, box_h);
    c.set({0.97, 0.97, 0.97});
    cairo_fill_preserve(cr);
    c.set({0.5, 0.5, 0.5});
    cairo_stroke(cr);
    y += 8 * k + row_h / 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        c.set(r >= first_ref_row ? colour::reference : Rgb{0.35, 0.35, 0.35});
        c.text(rows[r].first, bx + 12 * k, y, 14);
        c.set(colour::text);
        for (const auto& line : vals[r]) {
            c.text(line, val_x, y, 14, 0.0, true);
            y += row_h;
        }
    }
    c.set({0.35, 0.35, 0.35});
    c.text("status", bx + 12 * k, y, 14);
    c.set(st == 2 || !ours ? colour::text : colour::profile);
    c.text(st < 0 ? "-" : std::to_string(st), val_x, y, 14, 0.0, true);
    // Half a row plus half a line, the step from a pitch of 24 units to one of 18: 24 - 3 = 21.
    y += row_h - (row_h - line_h) / 2;
    c.set(st == 2 || !ours ? Rgb{0.35, 0.35, 0.35} : colour::profile);
    for (const auto& line : why_lines) {
        c.text(line, bx + 12 * k, y, 12.5);
        y += line_h;
    }
    y += row_h - line_h;

    // Legend: the lines and dots actually drawn.
    y += 22 * k;
    c.set(colour::text);
    c.text("legend", bx, y, 14, 0.0, true);
    y += row_h;
    // The sample line of an entry, dashed when `on` > 0.
    auto sample = [&](double width, double on = 0, double off = 0) {
        cairo_set_line_width(cr, width * k);
        const double dash[2] = {on * k, off * k};
        if (on > 0) cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, bx + 4 * k, y);
        cairo_line_to(cr, bx + 36 * k, y);
        cairo_stroke(cr);
        if (on > 0) cairo_set_dash(cr, nullptr, 0, 0);
    };
    // Draws the sample for a kind, then the label, and moves y down one row per wrapped line, so
    // the order of the calls is the order of the legend. A kind not tested for, such as 3, gets
    // the peak marker.
    auto entry = [&](Rgb col, const std::string& label, int kind) {
        c.set(col);
        if (kind == 0) {  // trace: line and dot
            sample(1.0);
            cairo_arc(cr, bx + 20 * k, y, 3.5 * k, 0, 2 * M_PI);
            cairo_fill(cr);
        } else if (kind == 1) {  // profile
            sample(2.6);
        } else if (kind == 2) {  // QP chain
            sample(1.3, 6, 4);
        } else if (kind == 6) {  // reference profile
            sample(2.2, 10, 5);
        } else if (kind == 7) {  // the 5-95 % band
            c.set(col, colour::band_alpha);
            cairo_rectangle(cr, bx + 4 * k, y - 7 * k, 32 * k, 14 * k);
            cairo_fill(cr);
            // Back to full opacity, so that the profile line stands out on the pale band as it
            // does in the plot.
            c.set(col);
            sample(2.6);
        } else if (kind == 4) {  // model topside
            c.set(col, 0.35);
            sample(2.6);
        } else if (kind == 5) {  // predicted virtual heights
            c.set(col, 0.85);
            sample(1.1);
        } else {  // peak
            peak_marker(c, cr, bx + 20 * k, y, k);
        }
        c.set(colour::text);
        for (const auto& line : c.wrap(label, 14, bx + bw - bx - 46 * k)) {
            c.text(line, bx + 46 * k, y, 14);
            y += row_h;
        }
    };
    // One entry for each trace, not for each layer.
    for (const auto& t : s.traces)
        entry(layer_colour(t.layer), std::string(soundings::layer_name(t.layer)) + " trace (virtual height)", 0);
    if (!fit.layers.empty()) entry(colour::text, "virtual height the profile predicts", 5);
    if (!s.profile_height_km.empty() || !s.ea_height_km.empty()) entry(colour::profile, "true-height profile", 1);
    if (!s.profile_height_km.empty() && std::isfinite(s.characteristic("hmF2")))
        entry(colour::profile, "topside above hmF2 (model)", 4);
    // band_drawn can only be true when band is not null, so the pointer may be used here without
    // another test.
    if (band_drawn) entry(colour::profile, "profile " + band_label(band->trials, band->failed, band->height_sigma_km), 7);
    if (ref && !ref->profile_height_km.empty()) entry(colour::reference, "profile of the reference file", 6);
    if (!s.qp.empty())
        entry(own_qp ? colour::qp : colour::qp_writer,
              own_qp ? "quasi-parabolic segments" : "quasi-parabolic segments of the system that wrote the record", 2);
    entry(colour::profile, "layer peak (foX, hmX)", 3);
    if (s.profile_height_km.empty()) {
        c.set(colour::profile);
        for (const auto& line : c.wrap("no profile in this record", 14, bw, true)) {
            c.text(line, bx, y + 6 * k, 14, 0.0, true);
            y += row_h;
        }
    }
}

}  // namespace vorn::plot
