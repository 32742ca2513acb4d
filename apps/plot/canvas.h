// Drawing helpers of vorn-plot on a Cairo context: the output surface by file type, axes with
// ticks, text, colours.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

namespace vorn::plot {

struct Rgb {
    double r, g, b;
};

// Colours of the drawing, shared by the pictures and their tests.
namespace colour {
inline constexpr Rgb E{0.0, 0.60, 0.20};
inline constexpr Rgb F1{0.95, 0.50, 0.0};
inline constexpr Rgb F2{0.10, 0.30, 0.90};
inline constexpr Rgb Es{0.0, 0.65, 0.70};
inline constexpr Rgb Ea{0.60, 0.15, 0.75};
inline constexpr Rgb profile{0.85, 0.05, 0.10};
inline constexpr Rgb qp{0.15, 0.15, 0.15};
inline constexpr Rgb qp_writer{0.55, 0.35, 0.10};  // a chain the record's writer made, not its profile
inline constexpr Rgb reference{0.90, 0.35, 0.70};  // the profile of the same sounding from another file
inline constexpr Rgb frame{0.0, 0.0, 0.0};
inline constexpr Rgb grid{0.88, 0.88, 0.88};
inline constexpr Rgb text{0.0, 0.0, 0.0};
inline constexpr Rgb missing{0.86, 0.86, 0.86};
// The 5-95 % band of a profile or of hmF2: the profile's colour at this opacity, and as it shows
// on white.
inline constexpr double band_alpha = 0.22;
inline constexpr Rgb band{1 - band_alpha * (1 - profile.r), 1 - band_alpha * (1 - profile.g),
                          1 - band_alpha * (1 - profile.b)};
}  // namespace colour

// An output picture: PNG, SVG or PDF by the file name's extension, width x height pixels
// (points for SVG and PDF), written at `write_to` ("" = at `path`; vorn-plot gives the
// temporary file of the output there).
class Canvas {
public:
    Canvas(const std::string& path, int width, int height, const std::string& write_to = "");
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    bool ok() const { return cr_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    // Writes the file (PNG) or finishes it (SVG, PDF); false with error() set on failure.
    bool finish();

    cairo_t* cr() const { return cr_; }
    int width() const { return w_; }
    int height() const { return h_; }
    // Size factor of text and margins against the default 1200 x 800 picture.
    double s() const { return scale_; }

    void set(Rgb c, double alpha = 1.0) const { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }
    // Text of `size` (pixels at the default picture size, scaled by s()) at (x, y): align 0 left, 0.5 centre, 1 right of x; y is the middle of the text line.
    void text(const std::string& s, double x, double y, double size, double align = 0.0, bool bold = false,
              double angle = 0.0) const;
    double text_width(const std::string& s, double size, bool bold = false) const;
    // `s` broken at spaces into lines no wider than `width` pixels (a word longer than that is
    // cut where it fills the line).
    std::vector<std::string> wrap(const std::string& s, double size, double width, bool bold = false) const;

private:
    std::string path_;      // the name of the picture in messages
    std::string write_to_;  // the file written
    int w_, h_;
    double scale_ = 1.0;
    bool png_ = false;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::string error_;
};

// Size factor of text and margins of a width x height picture against the default 1200 x 800:
// in proportion down to 0.75 (text of 14 stays 10.5 pixels or points) for every picture from
// 640 x 480 up, below that as far as the layout needs room, and from 0.5 to 4 in any case.
double layout_scale(int width, int height);

// The picture type of a file name by its extension: "png", "svg", "pdf", or "" for none of them.
std::string picture_type(const std::string& path);
// Whether the file at `path` holds a picture: PNG, PDF or SVG by its first bytes.
bool is_picture(const std::string& path);

// Releases the caches of Cairo and fontconfig at the end of the program, so that leak checkers
// see only the program's own memory. No drawing may follow.
void release_static_data();

// A linear or logarithmic axis mapping values to pixels.
struct Axis {
    double lo = 0, hi = 1;
    double p0 = 0, p1 = 1;  // pixel positions of lo and hi
    bool log = false;
    double operator()(double v) const;
    // Tick values inside [lo, hi]: 1-2-5 steps, about `count` of them (linear), or the 1, 2, 5
    // of each decade (log).
    std::vector<double> ticks(int count = 8) const;
};

// Round up/down to a 1-2-5 multiple of a power of ten.
double nice_ceil(double v);
// A 1-2-5 step giving about `count` intervals over `span`.
double nice_step(double span, int count);
// A tick label without trailing zeros.
std::string tick_label(double v);

// The frame of a plot rectangle with ticks and labels on the left and bottom, grid lines, and
// the axis titles. A null axis pointer draws no ticks on that side.
struct PlotRect {
    double x0, y0, x1, y1;  // left, top, right, bottom (pixels)
};
void draw_frame(const Canvas& c, const PlotRect& r);
void draw_x_ticks(const Canvas& c, const PlotRect& r, const Axis& x, const std::vector<double>& ticks,
                  const std::vector<std::string>& labels, bool grid, bool labelled = true);
void draw_y_ticks(const Canvas& c, const PlotRect& r, const Axis& y, const std::vector<double>& ticks, bool grid);
void x_title(const Canvas& c, const PlotRect& r, const std::string& t);
void y_title(const Canvas& c, const PlotRect& r, const std::string& t);

}  // namespace vorn::plot
