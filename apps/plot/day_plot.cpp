// A day (or any run of soundings): a height-time image of plasma frequency or electron density
// from the profile tables with a colour bar, and foF2 and hmF2 against time under it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "plot/plots.h"

namespace vorn::plot {

using soundings::Sounding;

namespace {

// Colour-scale anchors, dark blue through green to yellow (perceptually ordered).
constexpr Rgb ANCHORS[] = {{0.267, 0.005, 0.329}, {0.283, 0.141, 0.458}, {0.254, 0.265, 0.530},
                           {0.207, 0.372, 0.553}, {0.164, 0.471, 0.558}, {0.128, 0.567, 0.551},
                           {0.135, 0.659, 0.518}, {0.267, 0.749, 0.441}, {0.478, 0.821, 0.318},
                           {0.741, 0.873, 0.150}, {0.993, 0.906, 0.144}};

// The soundings must be in time order. With an even count of intervals the upper middle one is
// taken: 900, 900, 1800 and 3600 s give 1800. Fewer than two soundings give 900 s, and the floor
// of 1 s keeps repeated times from making the interval zero.
double median_interval(const std::vector<Sounding>& s) {
    std::vector<double> d;
    for (std::size_t i = 1; i < s.size(); ++i) d.push_back(s[i].unix_seconds - s[i - 1].unix_seconds);
    if (d.empty()) return 900.0;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return std::max(d[d.size() / 2], 1.0);
}

// Rounds down to the whole second, also for times before 1970, where a plain cast would round up
// towards zero.
std::string utc(double t, const char* f) {
    const std::time_t tt = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char b[40];
    std::strftime(b, sizeof b, f, &tm);
    return b;
}

// Value of a profile table at height h, NaN outside it.
struct Walker {
    // The tables are held by reference, so the sounding must outlive the walker. Heights must
    // ascend and both tables be equally long.
    const std::vector<float>& H;
    const std::vector<float>& F;
    // Kept between calls: heights asked for in order move it only a little each time, so a whole
    // column costs about one pass through the table.
    std::size_t j = 0;
    double at(double h) {
        if (H.empty() || h < H.front() || h > H.back()) return NAN;
        while (j + 1 < H.size() && H[j + 1] < h) ++j;
        while (j > 0 && H[j] > h) --j;
        // The last point has no right neighbour to interpolate with; this also covers a table of a
        // single height.
        if (j + 1 >= H.size()) return F[j];
        const double h0 = H[j], h1 = H[j + 1];
        // Linear between the two table heights: 5 MHz at 200 km and 6 MHz at 210 km give 5.4 MHz
        // at 204 km. Two equal heights give the lower point's value instead of a division by zero.
        const double t = h1 > h0 ? (h - h0) / (h1 - h0) : 0.0;
        return F[j] + t * (F[j + 1] - F[j]);
    }
};

// Plot a characteristic against time as dots joined by lines, broken across gaps.
void series(const Canvas& c, const std::vector<Sounding>& s, const Axis& t, const Axis& y, const char* name, Rgb col,
            double gap) {
    cairo_t* cr = c.cr();
    const double k = c.s();
    const int idx = soundings::characteristic_index(name);
    c.set(col);
    cairo_set_line_width(cr, 1.2 * k);
    // Lines join the dots only while they are a few pixels apart; denser runs show as dots.
    const bool lines = static_cast<double>(s.size()) < (t.p1 - t.p0) / (3.0 * k);
    // `open` tells whether a line is under way. A missing value ends it, and so does an interval
    // longer than `gap`; the next finite value then starts a new one with a move. `last` begins at
    // minus infinity, so the first value always starts a line.
    bool open = false;
    double last = -INFINITY;
    for (const auto& x : s) {
        const float v = x.characteristics[idx];
        if (!std::isfinite(v) || x.unix_seconds - last > gap) open = false;
        if (!std::isfinite(v) || !lines) continue;
        if (open) cairo_line_to(cr, t(x.unix_seconds), y(v));
        else cairo_move_to(cr, t(x.unix_seconds), y(v));
        open = true;
        last = x.unix_seconds;
    }
    cairo_stroke(cr);
    // Smaller dots for long runs, where the larger ones would merge into a solid stripe.
    const double r = s.size() > 400 ? 1.3 * k : 2.5 * k;
    for (const auto& x : s) {
        const float v = x.characteristics[idx];
        if (!std::isfinite(v)) continue;
        cairo_arc(cr, t(x.unix_seconds), y(v), r, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// The 5-95 % band of hmF2: a bar at each sounding that has one and, where the soundings are
// joined by lines, the shape between neighbours.
void hmF2_band(const Canvas& c, const std::vector<Sounding>& s, const Axis& t, const Axis& y, const DayOptions& o,
               double gap) {
    cairo_t* cr = c.cr();
    const double k = c.s();
    // The same test as in series(), so the filled shape appears just when the dots are joined.
    // With an axis 930 pixels wide and a scale of 1, that is below 310 soundings.
    const bool joined = static_cast<double>(s.size()) < (t.p1 - t.p0) / (3.0 * k);
    // The quantile vectors are indexed by sounding, so both must be as long as `s`; draw_day
    // checks this before it calls.
    auto known = [&](std::size_t i) { return std::isfinite(o.hmF2_q05_km[i]) && std::isfinite(o.hmF2_q95_km[i]); };
    // Drawn opaque into a group and laid on at the band's opacity, so that where bar and shape
    // overlap the colour stays the same.
    cairo_push_group(cr);
    c.set(colour::profile);
    const double half = s.size() > 400 ? 1.3 * k : 2.5 * k;
    for (std::size_t i = 0; i < s.size();) {
        if (!known(i)) {
            ++i;
            continue;
        }
        // The run from i to j holds neighbouring soundings that all have a band and lie no more
        // than `gap` apart. When lines are off j stays at i, and each sounding gets its bar alone.
        std::size_t j = i;
        while (joined && j + 1 < s.size() && known(j + 1) && s[j + 1].unix_seconds - s[j].unix_seconds <= gap) ++j;
        for (std::size_t m = i; m <= j; ++m) {
            const double x = t(s[m].unix_seconds), y0 = y(o.hmF2_q95_km[m]), y1 = y(o.hmF2_q05_km[m]);
            // Pixels grow downwards, so the 95 % quantile is the top edge. A band thinner than one
            // scaled pixel is widened to that, or it would vanish.
            cairo_rectangle(cr, x - half, y0, 2 * half, std::max(y1 - y0, 1.0 * k));
        }
        cairo_fill(cr);
        if (j > i) {
            for (std::size_t m = i; m <= j; ++m) {
                const double x = t(s[m].unix_seconds), v = y(o.hmF2_q95_km[m]);
                if (m == i) cairo_move_to(cr, x, v);
                else cairo_line_to(cr, x, v);
            }
            // Back along the lower edge from j to i, which closes the outline begun along the
            // upper edge. The decrement inside the test lets the unsigned index reach i = 0
            // without wrapping round.
            for (std::size_t m = j + 1; m-- > i;) cairo_line_to(cr, t(s[m].unix_seconds), y(o.hmF2_q05_km[m]));
            cairo_close_path(cr);
        }
        cairo_fill(cr);
        i = j + 1;
    }
    // The group becomes the source as one picture, so the opacity applies once to the union of
    // bars and shapes.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, colour::band_alpha);
    // While the soundings are far enough apart, an error bar with caps at each, so that a narrow
    // band still shows beside the dot.
    if (static_cast<double>(s.size()) > (t.p1 - t.p0) / (8.0 * k)) return;
    // Reached only while the soundings average at least 8 scaled pixels each, so that caps
    // reaching 3.5 to either side do not run into their neighbours.
    c.set(colour::profile, 0.7);
    cairo_set_line_width(cr, 1.0 * k);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!known(i)) continue;
        const double x = t(s[i].unix_seconds), y0 = y(o.hmF2_q95_km[i]), y1 = y(o.hmF2_q05_km[i]);
        const double cap = 3.5 * k;
        cairo_move_to(cr, x, y0);
        cairo_line_to(cr, x, y1);
        cairo_move_to(cr, x - cap, y0);
        cairo_line_to(cr, x + cap, y0);
        cairo_move_to(cr, x - cap, y1);
        cairo_line_to(cr, x + cap, y1);
    }
    cairo_stroke(cr);
}

}  // namespace

// Takes the smallest step that cuts the axis into at most 12 intervals. For an axis of 86400 s,
// 3600 s would give 24 and 7200 s gives 12, so the ticks come every two hours. When no step is
// long enough the last one, 365 days, stays.
TimeTicks time_ticks(const Axis& a, double first, double last) {
    TimeTicks T;
    static const double steps[] = {60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200,
                                   86400, 2 * 86400., 7 * 86400., 14 * 86400., 30 * 86400., 61 * 86400.,
                                   91 * 86400., 182 * 86400., 365 * 86400.};
    const double span = a.hi - a.lo;
    double step = steps[std::size(steps) - 1];
    for (double s : steps)
        if (span / s <= 12) {
            step = s;
            break;
        }
    const std::string d0 = utc(first, "%Y-%m-%d"), d1 = utc(last, "%Y-%m-%d");
    // Judged by the first and last sounding and not by the axis, whose padding can reach into the
    // neighbouring days.
    const bool one_day = d0 == d1;
    // Months differ in length, so from here on the step only picks a number of calendar months: 30
    // days stand for 1, 61 for 2, 91 for 3, 182 for 6 and 365 for 12.
    if (step >= 30 * 86400.) {
        // Month starts, every 1, 2, 3, 6 or 12 months.
        const int months = step < 60 * 86400. ? 1 : step < 90 * 86400. ? 2 : step < 180 * 86400. ? 3 : step < 365 * 86400. ? 6 : 12;
        const std::time_t t0 = static_cast<std::time_t>(std::floor(a.lo));
        std::tm tm{};
        gmtime_r(&t0, &tm);
        int y = tm.tm_year + 1900, m = tm.tm_mon;  // m 0-based
        // Back to the start of the block of months, so ticks fall on the same months each year:
        // with steps of 3, May (4) goes to April (3). This may lie before the axis, which is why
        // the loop drops times below a.lo.
        m = (m / months) * months;
        for (;;) {
            std::tm s{};
            s.tm_year = y - 1900;
            s.tm_mon = m;
            s.tm_mday = 1;
            const double t = static_cast<double>(timegm(&s));
            if (t > a.hi) break;
            if (t >= a.lo) {
                T.at.push_back(t);
                T.labels.push_back(utc(t, months == 12 ? "%Y" : "%Y-%m"));
            }
            m += months;
            if (m >= 12) m -= 12, ++y;
        }
    } else {
        const bool days = step >= 86400;
        // Within one UT day the hour is enough; over several the date goes with it.
        const char* f = days ? (d0.substr(0, 4) == d1.substr(0, 4) ? "%m-%d" : "%Y-%m-%d") : one_day ? "%H:%M" : "%m-%d %H:%M";
        // Starts at the first multiple of the step since 1970 that is on the axis, so ticks fall
        // on round UTC times and not at odd offsets from the first sounding.
        for (double t = std::ceil(a.lo / step) * step; t <= a.hi; t += step) {
            T.at.push_back(t);
            T.labels.push_back(utc(t, f));
        }
    }
    T.title = "UT, " + (one_day ? d0 : d0 + " to " + d1);
    return T;
}

std::string day_title(const std::vector<Sounding>& s) {
    std::string stations;
    for (const auto& x : s)
        if (!x.station.empty() && stations.find(x.station) == std::string::npos)
            stations += (stations.empty() ? "" : " ") + x.station;
    std::size_t inverted = 0;
    for (const auto& x : s) inverted += x.profile_height_km.empty() ? 0 : 1;
    // Has to come before front() and back() below, which need at least one sounding.
    if (s.empty()) return "Soundings: none";
    const std::string d0 = utc(s.front().unix_seconds, "%Y-%m-%d"), d1 = utc(s.back().unix_seconds, "%Y-%m-%d");
    return (stations.empty() ? std::string("Soundings") : "Station " + stations) + " " +
           (d0 == d1 ? d0 : d0 + " to " + d1) + ": " + std::to_string(s.size()) + " soundings, " +
           std::to_string(inverted) + " with a profile";
}

// The 11 anchors are evenly spaced over 0 to 1: t = 0.25 becomes 2.5, halfway between anchors 2
// and 3. Values outside the range take the end colours.
Rgb scale_colour(double t) {
    t = std::clamp(t, 0.0, 1.0) * (std::size(ANCHORS) - 1);
    // Capped at the last but one anchor, so that t = 1 gives the last anchor with f = 1 and does
    // not read past the table.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(t), std::size(ANCHORS) - 2);
    const double f = t - i;
    const Rgb& a = ANCHORS[i];
    const Rgb& b = ANCHORS[i + 1];
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

// Works out the rectangles, axes and colour scale without drawing anything. The axis ranges come
// from the data and, for hmF2, from the band as well.
DayLayout day_layout(const std::vector<Sounding>& s, int width, int height, const DayOptions& o) {
    const bool density = o.density;
    const double k = layout_scale(width, height);
    DayLayout L;
    // From the top: title, image, foF2, hmF2, then room for the tick labels and the axis title;
    // the panels share what the text leaves (3 : 1 : 1).
    const double top = 60 * k, bottom = height - 62 * k, room = std::max(30.0, bottom - top - 46 * k);
    // The 46 taken off `room` are the gaps of 28 and 18 between the panels. At 1200 x 800 with a
    // scale of 1 room is 632, so the image runs from 60 to 439.2, foF2 from 467.2 to 593.6 and
    // hmF2 from 611.6 to 738, which is `bottom`.
    L.image = {95 * k, top, width - 175 * k, top + 0.6 * room};
    L.foF2 = {L.image.x0, L.image.y1 + 28 * k, L.image.x1, L.image.y1 + 28 * k + 0.2 * room};
    L.hmF2 = {L.image.x0, L.foF2.y1 + 18 * k, L.image.x1, L.foF2.y1 + 18 * k + 0.2 * room};
    double t0 = INFINITY, t1 = -INFINITY, hlo = INFINITY, fmax = 0, hmlo = INFINITY, hmhi = -INFINITY;
    std::vector<float> values;  // profile frequencies, for the colour scale
    for (const auto& x : s) {
        t0 = std::min(t0, x.unix_seconds);
        t1 = std::max(t1, x.unix_seconds);
        if (!x.profile_height_km.empty()) hlo = std::min<double>(hlo, x.profile_height_km.front());
        values.insert(values.end(), x.profile_frequency_MHz.begin(), x.profile_frequency_MHz.end());
        const float fo = x.characteristic("foF2"), hm = x.characteristic("hmF2");
        if (std::isfinite(fo)) fmax = std::max<double>(fmax, fo);
        if (std::isfinite(hm)) hmlo = std::min<double>(hmlo, hm), hmhi = std::max<double>(hmhi, hm);
    }
    // The hmF2 panel holds the band too.
    for (const auto* q : {&o.hmF2_q05_km, &o.hmF2_q95_km})
        for (float v : *q)
            if (std::isfinite(v)) hmlo = std::min<double>(hmlo, v), hmhi = std::max<double>(hmhi, v);
    // The 99th percentile of the profile values, so that one high value does not set the scale.
    double p99 = 0;
    if (!values.empty()) {
        // Nearest rank: of 1000 values it takes index 989. nth_element reorders `values`, which is
        // a copy, so the soundings keep their order.
        const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(0.99 * (values.size() - 1) + 0.5));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
        p99 = values[k];
    }
    // The two frequencies stand in for each other. Without any foF2 the panel follows the
    // profiles, without either it goes to 10 MHz, and further down a missing percentile takes
    // fmax. Both are thus above zero before a step or a logarithm is formed.
    if (!(fmax > 0)) fmax = p99;
    if (!(t0 <= t1)) t0 = t1 = 0;
    // Half an interval on each side gives the first and last sounding their full cell in the
    // image. A single sounding gets an axis of one hour.
    const double pad = s.size() > 1 ? 0.5 * median_interval(s) : 1800.0;
    L.time = {t0 - pad, t1 + pad, L.image.x0, L.image.x1, false};
    if (!std::isfinite(hlo)) hlo = 60;
    const double htop = std::isfinite(hmhi) ? hmhi + 250.0 : 600.0;
    // Bounds go outwards to round heights: a lowest profile height of 83 km starts the axis at 50,
    // and a highest hmF2 of 310 km gives 560 and so 600. It stays within 0 to 1000 km.
    L.height = {std::max(0.0, std::floor(hlo / 50.0) * 50.0), std::min(1000.0, std::ceil(htop / 100.0) * 100.0),
                L.image.y1, L.image.y0, false};
    if (!(fmax > 0)) fmax = 10;
    const double fstep = nice_step(fmax, 8);
    // Two per cent of headroom, then up to a whole step: with a step of 1, 9.3 MHz gives 10 and 10
    // MHz gives 11, so the highest dot does not sit on the frame.
    const double fo_hi = std::ceil(fmax * 1.02 / fstep) * fstep;
    if (!(p99 > 0)) p99 = fmax;
    // A range given by the caller counts only when both ends are finite; otherwise the scale comes
    // from the data.
    if (std::isfinite(o.range_lo) && std::isfinite(o.range_hi)) {
        L.scale_min = o.range_lo;
        L.scale_max = o.range_hi;
    } else if (density) {
        // Up to the next half decade above the percentile, three decades deep.
        L.scale_max = std::pow(10.0, std::ceil(2.0 * std::log10(soundings::electron_density_m3(p99))) / 2.0);
        // A percentile of 2e11 per cubic metre has the logarithm 11.3, which goes up to 11.5: the
        // scale then ends at about 3.2e11 and starts at about 3.2e8.
        L.scale_min = L.scale_max / 1e3;
    } else {
        const double step = nice_step(p99, 8);
        L.scale_min = 0;
        L.scale_max = std::ceil(p99 * 1.02 / step) * step;
    }
    for (const auto& x : s)
        for (float f : x.profile_frequency_MHz)
            L.above_scale += (density ? soundings::electron_density_m3(f) : f) > L.scale_max * (1 + 1e-9);
    // The lower value maps to the bottom edge y1, since pixels grow downwards; the height and hmF2
    // axes are set up the same way.
    L.fo = {0, fo_hi, L.foF2.y1, L.foF2.y0, false};
    if (!std::isfinite(hmlo)) hmlo = 200, hmhi = 400;
    double lo = std::floor((hmlo - 5.0) / 50.0) * 50.0, hi = std::ceil((hmhi + 5.0) / 50.0) * 50.0;
    // Keeps the panel from magnifying tiny changes: a constant 230 km would give 200 to 250, and
    // becomes 200 to 300.
    if (hi - lo < 100) hi = lo + 100;
    L.hm = {lo, hi, L.hmF2.y1, L.hmF2.y0, false};
    return L;
}

// Needs at least one sounding, and the soundings in time order, because the nearest one to each
// pixel column is found by binary search.
void draw_day(const Canvas& c, const std::vector<Sounding>& s, const DayOptions& o) {
    const bool density = o.density;
    const DayLayout L = day_layout(s, c.width(), c.height(), o);
    cairo_t* cr = c.cr();
    const double k = c.s();
    const double dt = median_interval(s);

    // Title, and the note under it.
    c.set(colour::text);
    c.text(day_title(s), L.image.x0, 30 * k, 18, 0.0, true);
    if (!o.note.empty()) {
        c.set({0.35, 0.35, 0.35});
        c.text(o.note, L.image.x0, 50 * k, 12.5);
    }

    // The image, one pixel per device pixel of the rectangle.
    const PlotRect& I = L.image;
    const int W = std::max(1, static_cast<int>(std::lround(I.x1 - I.x0)));
    const int H = std::max(1, static_cast<int>(std::lround(I.y1 - I.y0)));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    // Cairo's RGB24 format keeps each pixel in a native 32-bit word with red in bits 16 to 23,
    // green in 8 to 15 and blue in 0 to 7.
    auto pack = [](Rgb c) {
        return (static_cast<uint32_t>(std::lround(c.r * 255)) << 16) | (static_cast<uint32_t>(std::lround(c.g * 255)) << 8) |
               static_cast<uint32_t>(std::lround(c.b * 255));
    };
    const uint32_t white = 0xffffff, grey = pack(colour::missing);
    // Colours are worked out once for 256 levels, so the pixel loop only looks them up.
    std::vector<uint32_t> lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = pack(scale_colour(i / 255.0));
    // A linear scale starts at 0, which has no logarithm, so the lower end is held above zero.
    // Both logarithms are used only for electron density.
    const double lmax = std::log10(L.scale_max), lmin = std::log10(std::max(L.scale_min, L.scale_max * 1e-12));
    const double cap = 0.75 * dt;  // a sounding covers at most this much time on each side
    for (int px = 0; px < W; ++px) {
        const double t = L.time.lo + (px + 0.5) / W * (L.time.hi - L.time.lo);
        // The sounding nearest in time, when its cell reaches t.
        auto it = std::lower_bound(s.begin(), s.end(), t,
                                   [](const Sounding& a, double v) { return a.unix_seconds < v; });
        std::ptrdiff_t best = -1;
        double bd = INFINITY;
        // lower_bound gives the first sounding at or after t, so the nearest is either that one or
        // the one before it. On a tie the earlier one stays.
        for (auto j : {it - s.begin() - 1, it - s.begin()}) {
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(s.size())) continue;
            const double d = std::fabs(s[j].unix_seconds - t);
            if (d < bd) bd = d, best = j;
        }
        bool have = false;
        if (best >= 0) {
            const double tb = s[best].unix_seconds;
            // A cell ends midway to the neighbour but never beyond `cap`. At a 900 s interval it
            // reaches 450 s towards a regular neighbour; across a gap of 3600 s it stops at 675 s
            // and the rest of the gap stays white.
            double half = cap;
            if (t >= tb && best + 1 < static_cast<std::ptrdiff_t>(s.size()))
                half = std::min(cap, 0.5 * (s[best + 1].unix_seconds - tb));
            if (t < tb && best > 0) half = std::min(cap, 0.5 * (tb - s[best - 1].unix_seconds));
            // The second test draws a sounding that lies within half a pixel column of t even when
            // its cell is narrower than that, so closely spaced soundings do not drop out between
            // column centres.
            have = bd <= half + 1e-9 || bd <= 0.5 * (L.time.hi - L.time.lo) / W;
        }
        for (int py = 0; py < H; ++py) reinterpret_cast<uint32_t*>(data + py * stride)[px] = white;
        if (!have) continue;
        const Sounding& x = s[best];
        if (x.profile_height_km.empty()) {
            for (int py = 0; py < H; ++py) reinterpret_cast<uint32_t*>(data + py * stride)[px] = grey;
            continue;
        }
        Walker w{x.profile_height_km, x.profile_frequency_MHz};
        // From the bottom up, so that the heights rise and the walker only moves forward through
        // its table.
        for (int py = H - 1; py >= 0; --py) {
            const double h = L.height.lo + (H - py - 0.5) / H * (L.height.hi - L.height.lo);
            const double f = w.at(h);
            // Outside the profile the pixel keeps the white it was given above, the same as where
            // there is no sounding.
            if (!std::isfinite(f)) continue;
            double u;
            if (density) {
                const double n = soundings::electron_density_m3(f);
                u = n > 0 ? (std::log10(n) - lmin) / (lmax - lmin) : 0.0;
            } else {
                u = (f - L.scale_min) / (L.scale_max - L.scale_min);
            }
            // Rounds to the nearest of the 256 levels, so u = 0.5 gives 128. Values off the scale
            // take the colour at its end.
            reinterpret_cast<uint32_t*>(data + py * stride)[px] = lut[std::clamp(static_cast<int>(u * 255.0 + 0.5), 0, 255)];
        }
    }
    // Cairo has to be told that the pixels were changed behind its back before the surface is used
    // as a source.
    cairo_surface_mark_dirty(img);
    cairo_save(cr);
    cairo_translate(cr, I.x0, I.y0);
    // Stretches the whole-pixel image to the exact rectangle, for example 379 rows to 379.2. The
    // nearest filter keeps the edges of cells sharp instead of blending neighbouring soundings.
    cairo_scale(cr, (I.x1 - I.x0) / W, (I.y1 - I.y0) / H);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);

    const TimeTicks T = time_ticks(L.time, s.front().unix_seconds, s.back().unix_seconds);
    const std::vector<double>& tt = T.at;
    const std::vector<std::string>& tl = T.labels;
    const std::string& ttitle = T.title;
    // No grid here, as its lines would cover the image. The labels are left to the hmF2 panel,
    // which shares this time axis.
    draw_x_ticks(c, I, L.time, tt, tl, false, false);
    draw_y_ticks(c, I, L.height, L.height.ticks(8), false);
    y_title(c, I, "true height, km");
    draw_frame(c, I);

    // Colour bar.
    const double bx0 = I.x1 + 22 * k, bx1 = bx0 + 22 * k;
    const int steps = 200;
    for (int i = 0; i < steps; ++i) {
        const double y0 = I.y1 - (I.y1 - I.y0) * i / steps, y1 = I.y1 - (I.y1 - I.y0) * (i + 1) / steps;
        c.set(scale_colour((i + 0.5) / steps));
        // Each slice is half a pixel taller than its share, so that no light seams show between
        // neighbours.
        cairo_rectangle(cr, bx0, y1, bx1 - bx0, y0 - y1 + 0.5);
        cairo_fill(cr);
    }
    c.set(colour::frame);
    cairo_set_line_width(cr, 1.2 * k);
    cairo_rectangle(cr, bx0, I.y0, bx1 - bx0, I.y1 - I.y0);
    cairo_stroke(cr);
    if (density) {
        // Labels whole decades only: a scale from 3.2e8 to 3.2e11 gets 1e9, 1e10 and 1e11. The
        // small margin keeps a decade that lies exactly on an end of the scale from being lost to
        // rounding.
        for (int e = static_cast<int>(std::ceil(lmin - 1e-9)); e <= static_cast<int>(std::floor(lmax + 1e-9)); ++e) {
            const double y = I.y1 - (I.y1 - I.y0) * (e - lmin) / (lmax - lmin);
            cairo_move_to(cr, bx1, y);
            cairo_line_to(cr, bx1 + 5 * k, y);
            cairo_stroke(cr);
            c.text("1e" + std::to_string(e), bx1 + 8 * k, y, 13);
        }
    } else {
        Axis b{L.scale_min, L.scale_max, I.y1, I.y0, false};
        for (double v : b.ticks(8)) {
            const double y = b(v);
            cairo_move_to(cr, bx1, y);
            cairo_line_to(cr, bx1 + 5 * k, y);
            cairo_stroke(cr);
            c.text(tick_label(v), bx1 + 8 * k, y, 13);
        }
    }
    if (L.above_scale > 0) {
        // Values above the scale are drawn in its top colour: a triangle on the bar says so.
        cairo_move_to(cr, bx0, I.y0 - 2 * k);
        cairo_line_to(cr, bx1, I.y0 - 2 * k);
        cairo_line_to(cr, (bx0 + bx1) / 2, I.y0 - 16 * k);
        cairo_close_path(cr);
        c.set(scale_colour(1.0));
        // The path is kept after filling so that the same triangle can be outlined.
        cairo_fill_preserve(cr);
        c.set(colour::frame);
        cairo_stroke(cr);
    }
    c.text(density ? "electron density, m\xe2\x81\xbb\xc2\xb3" : "plasma frequency, MHz", bx1 + 55 * k, (I.y0 + I.y1) / 2,
           14, 0.5, false, -M_PI / 2);
    // What white and grey mean: beside the foF2 panel, under the colour bar.
    {
        const double kx = bx0, ky = L.foF2.y0 + 10 * k;
        c.set(colour::missing);
        cairo_rectangle(cr, kx, ky, 16 * k, 14 * k);
        cairo_fill(cr);
        c.set(colour::frame);
        cairo_set_line_width(cr, 1.0 * k);
        cairo_rectangle(cr, kx, ky + 26 * k, 16 * k, 14 * k);
        cairo_stroke(cr);
        c.set(colour::text);
        c.text("not inverted", kx + 22 * k, ky + 7 * k, 12.5);
        c.text("no data", kx + 22 * k, ky + 33 * k, 12.5);
    }

    // What the band of hmF2 is: beside its panel.
    const bool has_band = o.hmF2_q05_km.size() == s.size() && o.hmF2_q95_km.size() == s.size();
    // Both quantile vectors must have one value per sounding; when either has another length,
    // neither the legend nor the band is drawn.
    if (has_band) {
        const double kx = bx0, ky = L.hmF2.y0 + 10 * k;
        c.set(colour::profile, colour::band_alpha);
        cairo_rectangle(cr, kx, ky, 16 * k, 14 * k);
        cairo_fill(cr);
        c.set(colour::text);
        double ty = ky + 7 * k;
        const std::string label = "hmF2 " + (o.band_note.empty() ? std::string("5\xe2\x80\x93" "95 % band") : o.band_note);
        // The label may use what is left between the key and the right edge of the picture, less a
        // margin of 12 scaled pixels.
        for (const auto& line : c.wrap(label, 12.5, c.width() - (kx + 22 * k) - 12 * k)) {
            c.text(line, kx + 22 * k, ty, 12.5);
            ty += 16 * k;
        }
    }

    // foF2 and hmF2 against time.
    const double gap = 3.0 * dt;
    for (int panel = 0; panel < 2; ++panel) {
        const PlotRect& P = panel == 0 ? L.foF2 : L.hmF2;
        const Axis& y = panel == 0 ? L.fo : L.hm;
        draw_x_ticks(c, P, L.time, tt, tl, true, panel == 1);
        draw_y_ticks(c, P, y, y.ticks(4), true);
        // The clip keeps dots and bars inside the panel. It is lifted before the frame is drawn,
        // or it would cut off the outer half of the frame line.
        cairo_save(cr);
        cairo_rectangle(cr, P.x0, P.y0, P.x1 - P.x0, P.y1 - P.y0);
        cairo_clip(cr);
        // The band goes down before the series, so that the dots and lines of hmF2 stay visible on
        // top of it.
        if (panel == 1 && has_band) hmF2_band(c, s, L.time, y, o, gap);
        series(c, s, L.time, y, panel == 0 ? "foF2" : "hmF2", panel == 0 ? colour::F2 : colour::profile, gap);
        cairo_restore(cr);
        draw_frame(c, P);
        y_title(c, P, panel == 0 ? "foF2, MHz" : "hmF2, km");
    }
    x_title(c, L.hmF2, ttitle);
}

}  // namespace vorn::plot
