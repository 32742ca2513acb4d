/*
 * Draws plots with cairo onto a PNG, SVG or PDF surface chosen by the output's extension, and
 * supplies the axis arithmetic, ticks and titles around a plot. A Canvas is built, checked for an
 * error, drawn on and then finished; errors collect in one message instead of being thrown. Axis
 * turns data values into positions, its ticks feed the tick drawing functions, and those place
 * their labels through the canvas. One layout scale, fixed at construction, multiplies font sizes,
 * offsets and most line widths, so the picture keeps its proportions at other sizes.
 */
#include "plot/canvas.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vorn::plot {

namespace {
const char* const FONT = "DejaVu Sans";

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold in a UTF-8 name.
std::string lower_extension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}
}  // namespace

double layout_scale(int width, int height) {
    const double proportional = std::min(width / 1200.0, height / 800.0);
    const double readable = std::min({0.75, width / 853.0, height / 640.0});
    return std::clamp(std::max(proportional, readable), 0.5, 4.0);
}

// The type without its dot, or an empty string for anything else; upper case is accepted. A name
// that is only ".png" has no extension to std::filesystem and gives an empty string.
std::string picture_type(const std::string& path) {
    const std::string ext = lower_extension(path);
    return ext == ".png" || ext == ".svg" || ext == ".pdf" ? ext.substr(1) : std::string();
}

// Judges by content, not by name, from the first 1024 bytes. An empty or unopenable file is not a
// picture.
bool is_picture(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char b[1024];
    const std::string head(b, std::fread(b, 1, sizeof b, f));
    std::fclose(f);
    if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0 || head.rfind("%PDF-", 0) == 0) return true;
    // SVG: XML whose first element is <svg>.
    std::size_t k = head.find_first_not_of(" \t\r\n");
    if (k == std::string::npos) return false;
    if (head.compare(k, 5, "<?xml") == 0) {
        k = head.find("?>", k);
        if (k == std::string::npos) return false;
        k = head.find_first_not_of(" \t\r\n", k + 2);
    }
    return k != std::string::npos && head.compare(k, 4, "<svg") == 0;
}

// The type comes from `path` even when the bytes go to `write_to`, so a temporary name may end in
// anything, and messages name the path the user gave.
Canvas::Canvas(const std::string& path, int width, int height, const std::string& write_to)
    : path_(path), write_to_(write_to.empty() ? path : write_to), w_(width), h_(height) {
    scale_ = layout_scale(w_, h_);
    const std::string type = picture_type(path);
    if (type == "png") {
        png_ = true;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w_, h_);
    } else if (type == "svg") {
        surface_ = cairo_svg_surface_create(write_to_.c_str(), w_, h_);
    } else if (type == "pdf") {
        surface_ = cairo_pdf_surface_create(write_to_.c_str(), w_, h_);
    } else {
        error_ = "the output must end in .png, .svg or .pdf";
        return;
    }
    // Cairo reports a failed creation through the surface's status, not a null pointer.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        error_ = "cannot create '" + path + "': " + cairo_status_to_string(cairo_surface_status(surface_));
        return;
    }
    cr_ = cairo_create(surface_);
    // An ARGB32 image starts transparent; painting white gives every format the same background.
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
}

Canvas::~Canvas() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

// A cairo context keeps its first error and ignores later drawing, so this one check covers all
// the calls made before it.
bool Canvas::finish() {
    if (!ok()) return false;
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        error_ = std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr_));
        return false;
    }
    cairo_surface_flush(surface_);
    if (png_) {
        const cairo_status_t st = cairo_surface_write_to_png(surface_, write_to_.c_str());
        if (st != CAIRO_STATUS_SUCCESS) {
            error_ = "cannot write '" + path_ + "': " + cairo_status_to_string(st);
            return false;
        }
    } else {
        // Finishing writes out the rest of the SVG or PDF, so the status is read only afterwards;
        // nothing can be drawn from here on.
        cairo_surface_finish(surface_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            error_ = "cannot write '" + path_ + "': " + cairo_status_to_string(cairo_surface_status(surface_));
            return false;
        }
    }
    return true;
}

// `align` is the share of the text's width left of x: 0 starts there, 0.5 centres, 1 ends there.
// Height is centred by the font's metrics, not the string's glyphs, so labels share a baseline:
// with ascent 12 and descent 4 it lies 4 below y.
void Canvas::text(const std::string& s, double x, double y, double size, double align, bool bold,
                  double angle) const {
    cairo_save(cr_);
    cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size * scale_);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, angle);
    // Relative to the translated and rotated origin, so the alignment runs along the slanted text.
    cairo_move_to(cr_, -align * e.x_advance, (fe.ascent - fe.descent) / 2.0);
    cairo_show_text(cr_, s.c_str());
    cairo_restore(cr_);
}

// Greedy filling by measured width. Runs of spaces count as one, and an empty string gives no
// lines.
std::vector<std::string> Canvas::wrap(const std::string& s, double size, double width, bool bold) const {
    std::vector<std::string> lines;
    std::string line;
    auto fits = [&](const std::string& t) { return text_width(t, size, bold) <= width; };
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t e = s.find(' ', p);
        if (e == std::string::npos) e = s.size();
        std::string word = s.substr(p, e - p);
        p = e + 1;
        if (word.empty()) continue;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        // A word wider than the line is cut, at UTF-8 character starts; a single character
        // stays whole however narrow the line.
        auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
        auto first_char = [&](const std::string& w) {
            std::size_t n = 1;
            while (n < w.size() && continuation(w[n])) ++n;
            return n;
        };
        while (word.size() > first_char(word) && !fits(word)) {
            const std::size_t one = first_char(word);
            // Searches back for the longest piece that fits and ends between characters, stopping
            // at one whole character. Each pass therefore removes something and the loop ends.
            std::size_t cut = word.size() - 1;
            while (cut > one && (continuation(word[cut]) || !fits(word.substr(0, cut)))) --cut;
            lines.push_back(word.substr(0, cut));
            word = word.substr(cut);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Must select the same face and scaled size as text(), or wrapped lines would not match what is
// drawn.
double Canvas::text_width(const std::string& s, double size, bool bold) const {
    cairo_save(cr_);
    cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size * scale_);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    cairo_restore(cr_);
    return e.x_advance;
}

// Call only when no cairo object is left. Cairo goes first, since its font caches hold fontconfig
// objects.
void release_static_data() {
    cairo_debug_reset_static_data();
    FcFini();
}

// No clamping: values outside lo..hi land outside p0..p1. On a log axis 10 between 1 and 100 falls
// halfway. p0 may exceed p1, which flips the axis.
double Axis::operator()(double v) const {
    double t;
    if (log) t = (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    else t = (v - lo) / (hi - lo);
    return p0 + t * (p1 - p0);
}

// Rounds to 1, 2, 5 or 10 times a power of ten: a span of 10 in 4 intervals is 2.5 raw and gives
// 5. The negated test also catches NaN.
double nice_step(double span, int count) {
    if (!(span > 0)) return 1;
    const double raw = span / std::max(count, 1);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / p;
    // A little above a step still takes it: 8.001 MHz in 8 intervals keeps steps of 1.
    return (m <= 1.05 ? 1 : m <= 2.1 ? 2 : m <= 5.2 ? 5 : 10) * p;
}

// The smallest listed multiple not below v: 130 becomes 150. The tolerance keeps rounding noise
// from pushing a value to the next one.
double nice_ceil(double v) {
    if (!(v > 0)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (m * p >= v * (1 - 1e-9)) return m * p;
    return 10 * p;
}

// A log axis ignores `count` and takes 1, 2 and 5 in each decade: 3 to 60 gives 5, 10, 20, 50.
std::vector<double> Axis::ticks(int count) const {
    std::vector<double> t;
    if (log) {
        for (int e = static_cast<int>(std::floor(std::log10(lo))); e <= static_cast<int>(std::ceil(std::log10(hi))); ++e)
            for (double m : {1.0, 2.0, 5.0}) {
                const double v = m * std::pow(10.0, e);
                if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) t.push_back(v);
            }
        return t;
    }
    const double s = nice_step(hi - lo, count);
    // The slack keeps ticks at both ends despite accumulated rounding, and a near-zero sum becomes
    // 0 so its label is not something like 1e-17.
    for (double v = std::ceil(lo / s - 1e-9) * s; v <= hi + 1e-9 * s; v += s) t.push_back(std::fabs(v) < 1e-9 * s ? 0 : v);
    return t;
}

std::string tick_label(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

void draw_frame(const Canvas& c, const PlotRect& r) {
    cairo_t* cr = c.cr();
    c.set(colour::frame);
    cairo_set_line_width(cr, 1.5 * c.s());
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_stroke(cr);
}

void draw_x_ticks(const Canvas& c, const PlotRect& r, const Axis& x, const std::vector<double>& ticks,
                  const std::vector<std::string>& labels, bool grid, bool labelled) {
    cairo_t* cr = c.cr();
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        // The half puts a line of width 1 on a single pixel column: 100.2 becomes 100.5, covering
        // 100 to 101.
        const double px = std::round(x(ticks[k])) + 0.5;
        if (grid) {
            c.set(colour::grid);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, px, r.y0);
            cairo_line_to(cr, px, r.y1);
            cairo_stroke(cr);
        }
        c.set(colour::frame);
        cairo_set_line_width(cr, 1.2 * c.s());
        cairo_move_to(cr, px, r.y1);
        cairo_line_to(cr, px, r.y1 + 6 * c.s());
        cairo_stroke(cr);
        if (labelled) c.text(k < labels.size() ? labels[k] : tick_label(ticks[k]), px, r.y1 + 18 * c.s(), 14, 0.5);
    }
}

void draw_y_ticks(const Canvas& c, const PlotRect& r, const Axis& y, const std::vector<double>& ticks, bool grid) {
    cairo_t* cr = c.cr();
    for (double v : ticks) {
        const double py = std::round(y(v)) + 0.5;
        if (grid) {
            c.set(colour::grid);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, r.x0, py);
            cairo_line_to(cr, r.x1, py);
            cairo_stroke(cr);
        }
        c.set(colour::frame);
        cairo_set_line_width(cr, 1.2 * c.s());
        cairo_move_to(cr, r.x0 - 6 * c.s(), py);
        cairo_line_to(cr, r.x0, py);
        cairo_stroke(cr);
        c.text(tick_label(v), r.x0 - 10 * c.s(), py, 14, 1.0);
    }
}

void x_title(const Canvas& c, const PlotRect& r, const std::string& t) {
    c.set(colour::text);
    c.text(t, (r.x0 + r.x1) / 2, r.y1 + 42 * c.s(), 15, 0.5);
}

// The quarter turn makes the title read upwards, centred on the plot's height.
void y_title(const Canvas& c, const PlotRect& r, const std::string& t) {
    c.set(colour::text);
    c.text(t, r.x0 - 62 * c.s(), (r.y0 + r.y1) / 2, 15, 0.5, false, -M_PI / 2);
}

}  // namespace vorn::plot
