// The two pictures of vorn-plot: one sounding (traces with the inverted profile over them) and a
// day (height-time image of the profiles, foF2 and hmF2 under it).
#pragma once
#include <vector>

#include "readout/sounding_data.h"
#include "plot/canvas.h"

namespace vorn::plot {

struct SoundingLayout {
    PlotRect plot;  // the frequency-height rectangle
    Axis x, y;      // frequency (MHz), height (km)
};
SoundingLayout sounding_layout(const soundings::Sounding& s, int width, int height, bool log);
void draw_sounding(const Canvas& c, const soundings::Sounding& s, bool log);

struct DayLayout {
    PlotRect image, foF2, hmF2;  // the height-time image and the two panels under it
    Axis time;                   // seconds since 1970 (x of all three panels)
    Axis height;                 // km, in the image
    Axis fo, hm;                 // MHz and km in the panels
    double scale_max = 1;        // top of the colour scale (MHz, or m-3 with density)
};
// `sorted` holds the soundings in time order, those without a valid time left out.
DayLayout day_layout(const std::vector<soundings::Sounding>& sorted, int width, int height, bool density);
void draw_day(const Canvas& c, const std::vector<soundings::Sounding>& sorted, bool density);

// Colour of a value t in [0, 1] on the colour scale of the day image.
Rgb scale_colour(double t);

}  // namespace vorn::plot
