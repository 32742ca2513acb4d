// vorn-plot as a user runs it on the bundled example inverted by vorn: PNG pictures of the
// expected size whose pixels show the drawing where the layout puts it; SVG that parses as XML
// and PDF of the same picture.
#include <cairo.h>

#include <cmath>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "plot/plots.h"

using namespace vorn;
using e2e::TempDir;

namespace {

struct Png {
    cairo_surface_t* s = nullptr;
    explicit Png(const std::string& path) { s = cairo_image_surface_create_from_png(path.c_str()); }
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int w() const { return cairo_image_surface_get_width(s); }
    int h() const { return cairo_image_surface_get_height(s); }
    plot::Rgb at(int x, int y) const {
        const unsigned char* d = cairo_image_surface_get_data(s);
        const uint32_t p = reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x];
        return {((p >> 16) & 255) / 255.0, ((p >> 8) & 255) / 255.0, (p & 255) / 255.0};
    }
    // Whether a pixel within `r` of (x, y) has colour c (each channel within tol).
    bool near(double x, double y, plot::Rgb c, int r = 3, double tol = 0.12) const {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
                if (px < 0 || py < 0 || px >= w() || py >= h()) continue;
                const plot::Rgb p = at(px, py);
                if (std::fabs(p.r - c.r) < tol && std::fabs(p.g - c.g) < tol && std::fabs(p.b - c.b) < tol) return true;
            }
        return false;
    }
};

class PlotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const auto r = e2e::run_vorn(*dir_, {std::string(VORN_SOURCE_DIR) + "/examples/example.sao", *dir_ / "ex.sao",
                                             "1", "0.01"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string err;
        ASSERT_TRUE(soundings::read_sao_file(*dir_ / "ex.sao", soundings_, err)) << err;
        ASSERT_EQ(soundings_.size(), 4u);
    }
    static void TearDownTestSuite() {
        delete dir_;
        soundings_.clear();
    }
    static e2e::RunResult plot(std::vector<std::string> args) {
        args.push_back(*dir_ / "ex.sao");
        return e2e::run_vorn(*dir_, args, "", std::string(VORN_BINARY_DIR) + "/vorn-plot");
    }
    static TempDir* dir_;
    static std::vector<soundings::Sounding> soundings_;
};
TempDir* PlotTest::dir_ = nullptr;
std::vector<soundings::Sounding> PlotTest::soundings_;

TEST_F(PlotTest, SoundingShowsTracesProfileAndFrame) {
    for (bool log : {false, true}) {
        const std::string out = *dir_ / (log ? "s-log.png" : "s.png");
        std::vector<std::string> args = {"--record", "1", "-o", out};
        if (log) args.push_back("--log");
        ASSERT_EQ(plot(args).exit_code, 0);
        Png p(out);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.w(), 1200);
        EXPECT_EQ(p.h(), 800);
        const auto& s = soundings_[0];
        const auto L = plot::sounding_layout(s, 1200, 800, log);
        // The frame: dark along every side.
        for (double t : {0.1, 0.5, 0.9}) {
            const double x = L.plot.x0 + t * (L.plot.x1 - L.plot.x0), y = L.plot.y0 + t * (L.plot.y1 - L.plot.y0);
            EXPECT_TRUE(p.near(x, L.plot.y0, plot::colour::frame, 1, 0.3)) << t;
            EXPECT_TRUE(p.near(x, L.plot.y1, plot::colour::frame, 1, 0.3)) << t;
            EXPECT_TRUE(p.near(L.plot.x0, y, plot::colour::frame, 1, 0.3)) << t;
            EXPECT_TRUE(p.near(L.plot.x1, y, plot::colour::frame, 1, 0.3)) << t;
        }
        // The profile below the F2 peak, in its colour, along its own path (every tenth point;
        // a dashed QP line may cover some of them, so most, not all, must show).
        const float hm = s.characteristic("hmF2");
        int seen = 0, tried = 0;
        for (std::size_t i = 5; i < s.profile_height_km.size() && s.profile_height_km[i] < hm - 5; i += 10) {
            ++tried;
            seen += p.near(L.x(s.profile_frequency_MHz[i]), L.y(s.profile_height_km[i]), plot::colour::profile);
        }
        ASSERT_GT(tried, 10);
        EXPECT_GE(seen, tried * 8 / 10) << seen << " of " << tried << (log ? " (log)" : "");
        // Every trace point in its layer's colour.
        for (const auto& t : s.traces) {
            const plot::Rgb c = t.layer == soundings::Layer::E ? plot::colour::E
                                : t.layer == soundings::Layer::F1 ? plot::colour::F1
                                                                   : plot::colour::F2;
            for (std::size_t i = 0; i < t.frequency_MHz.size(); i += 7)
                EXPECT_TRUE(p.near(L.x(t.frequency_MHz[i]), L.y(t.virtual_height_km[i]), c))
                    << soundings::layer_name(t.layer) << " point " << i;
        }
        // Far from the curves the plot is background: the top left corner is not drawn on.
        EXPECT_FALSE(p.near(L.plot.x0 + 30, L.plot.y0 + 30, plot::colour::profile, 5));
    }
}

TEST_F(PlotTest, DayImageHoldsTheProfilesAndGaps) {
    const std::string out = *dir_ / "day.png";
    ASSERT_EQ(plot({"--day", "--size", "1000x700", "-o", out}).exit_code, 0);
    Png p(out);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.w(), 1000);
    EXPECT_EQ(p.h(), 700);
    std::vector<soundings::Sounding> sorted = soundings_;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.unix_seconds < b.unix_seconds; });
    const auto L = plot::day_layout(sorted, 1000, 700, false);
    // At each sounding's time and peak height the image shows foF2 on the colour scale.
    for (const auto& s : sorted) {
        const double f = s.characteristic("foF2"), h = s.characteristic("hmF2");
        EXPECT_TRUE(p.near(L.time(s.unix_seconds), L.height(h), plot::scale_colour(f / L.scale_max), 2, 0.08))
            << s.iso_time;
        // foF2 and hmF2 dots in the panels under it.
        EXPECT_TRUE(p.near(L.time(s.unix_seconds), L.fo(f), plot::colour::F2)) << s.iso_time;
        EXPECT_TRUE(p.near(L.time(s.unix_seconds), L.hm(h), plot::colour::profile)) << s.iso_time;
    }
    // No sounding between 08:00 and 17:00: a white gap.
    const double noon = 1592654400.0;  // 2020-06-20T12:00:00Z
    EXPECT_TRUE(p.near(L.time(noon), L.height(300), {1, 1, 1}, 0, 0.01));
}

TEST_F(PlotTest, SvgAndPdfOfTheSamePicture) {
    for (const char* args : {"--record 4", "--day --density"}) {
        std::vector<std::string> a;
        std::istringstream in(args);
        for (std::string w; in >> w;) a.push_back(w);
        for (const char* ext : {".svg", ".pdf"}) {
            const std::string out = *dir_ / (std::string("pic") + ext);
            auto b = a;
            b.insert(b.end(), {"-o", out});
            ASSERT_EQ(plot(b).exit_code, 0) << args << ext;
            const std::string text = e2e::slurp(out);
            if (std::string(ext) == ".pdf") {
                EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
                continue;
            }
            EXPECT_NE(text.find("<svg"), std::string::npos);
            const std::string cmd = "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
                                    "r = E.parse(sys.argv[1]).getroot(); sys.exit(0 if r.tag.endswith('svg') else 1)\" " +
                                    e2e::quote(out);
            EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
        }
    }
}

TEST_F(PlotTest, UsageFaults) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"-o", *dir_ / "x.gif"}, 2},
        {{"--size", "10x10", "-o", *dir_ / "x.png"}, 2},
        {{"--day", "--record", "2", "-o", *dir_ / "x.png"}, 2},
        {{"--record", "9", "-o", *dir_ / "x.png"}, 1},  // the example holds four records
    };
    for (const auto& c : cases) EXPECT_EQ(plot(c.args).exit_code, c.code) << testing::PrintToString(c.args);
}

}  // namespace
