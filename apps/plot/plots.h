// The two pictures of vorn-plot: one sounding (traces with the inverted profile over them) and a
// day (height-time image of the profiles, foF2 and hmF2 under it).
#pragma once
#include <cmath>
#include <cstddef>
#include <utility>
#include <string>
#include <vector>

#include "readout/sounding_data.h"
#include "plot/canvas.h"

namespace vorn::plot {

// How far a sounding's profile moves over the re-inversions of `vorn --uncertainty`: the 5 and
// 95 % quantiles of the plasma frequency on a height grid, and of hmF2.
struct ProfileBand {
    std::vector<float> height_km, q05_MHz, q95_MHz;  // NaN where the trials gave no value
    float hmF2_q05_km = NAN, hmF2_q95_km = NAN;
    int trials = 0, failed = 0;     // re-inversions made, and those that gave no profile
    double height_sigma_km = NAN;   // σ of the errors of the scaled virtual heights
};
// What a band stands for: "5–95 % band (20 trials, σ 2.5 km)"; "(18 of 20 trials, ...)" when
// some gave no profile.
std::string band_label(int trials, int failed, double height_sigma_km);

struct SoundingLayout {
    PlotRect plot;  // the frequency-height rectangle
    Axis x, y;      // frequency (MHz), height (km)
    double box_x0 = 0, box_x1 = 0;  // left and right of the values box and legend; text stays inside
};
// `reference`: the same sounding from another file (--compare), whose profile is drawn over it
// in colour::reference with its values and the differences in the box; nullptr for none.
// `band`: the profile's 5-95 % band, shaded behind the profile, its hmF2 range in the box and
// its label in the legend; nullptr for none.
SoundingLayout sounding_layout(const soundings::Sounding& s, int width, int height, bool log,
                               const soundings::Sounding* reference = nullptr);
void draw_sounding(const Canvas& c, const soundings::Sounding& s, bool log,
                   const soundings::Sounding* reference = nullptr, const ProfileBand* band = nullptr);
// The rows the box adds for a reference: its file, and its foF2, hmF2 and B0 with the
// difference from the sounding's ("8.100 MHz (ref. -0.099)").
std::vector<std::pair<std::string, std::string>> reference_rows(const soundings::Sounding& s,
                                                                const soundings::Sounding& ref);
// The index in `list` of the sounding of the same station and time as `s` (the last such), -1
// for none.
std::ptrdiff_t same_sounding(const std::vector<soundings::Sounding>& list, const soundings::Sounding& s);

// What a day picture shows: plasma frequency or electron density, its colour range (NaN: the
// robust default, see day_layout) and a note to print under the title ("" for none).
struct DayOptions {
    bool density = false;
    double range_lo = NAN, range_hi = NAN;  // MHz, or m-3 with density
    std::string note;
    // The 5-95 % band of hmF2 (km) of each sounding drawn, in its order; NaN where there is none,
    // empty for no band at all. `band_note` says what it stands for (band_label).
    std::vector<float> hmF2_q05_km, hmF2_q95_km;
    std::string band_note;
};

struct DayLayout {
    PlotRect image, foF2, hmF2;  // the height-time image and the two panels under it
    Axis time;                   // seconds since 1970 (x of all three panels)
    Axis height;                 // km, in the image
    Axis fo, hm;                 // MHz and km in the panels
    // The colour scale (MHz, or m-3 with density, on a log scale): from the options, else 0 (a
    // thousandth of the top with density) up to the 99th percentile of the profile values in
    // the picture, rounded up, so that a few extreme values do not squeeze the rest.
    double scale_min = 0, scale_max = 1;
    std::size_t above_scale = 0;  // profile points above scale_max (drawn in the top colour)
};
// `sorted` holds the soundings in time order, those without a valid time left out.
DayLayout day_layout(const std::vector<soundings::Sounding>& sorted, int width, int height, const DayOptions& o);
void draw_day(const Canvas& c, const std::vector<soundings::Sounding>& sorted, const DayOptions& o);
// The day with the default colour range and no note.
inline void draw_day(const Canvas& c, const std::vector<soundings::Sounding>& sorted, bool density) {
    DayOptions o;
    o.density = density;
    draw_day(c, sorted, o);
}

// Ticks of a time axis over [a.lo, a.hi] (seconds since 1970): whole minutes, hours, days or
// months, 6 to 12 of them; labels carry the date ("04-05 00:00") when the soundings from
// `first` to `last` span more than one UT day; `title` names the UT day or the range of days.
struct TimeTicks {
    std::vector<double> at;
    std::vector<std::string> labels;
    std::string title;
};
TimeTicks time_ticks(const Axis& a, double first, double last);
// The title of a day picture: station(s), the UT day or range of days, counts.
std::string day_title(const std::vector<soundings::Sounding>& sorted);

// Colour of a value t in [0, 1] on the colour scale of the day image.
Rgb scale_colour(double t);

}  // namespace vorn::plot
