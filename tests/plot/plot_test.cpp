// vorn-plot as a user runs it on the bundled example inverted by vorn: PNG pictures of the
// expected size whose pixels show the drawing where the layout puts it; SVG that parses as XML
// and PDF of the same picture.
#include <chrono>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "plot/companion.h"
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
        // The same inversion with its companion (unc.sao is ex.sao byte for byte); errors of
        // 10 km make the bands wide enough to find.
        banded_ = plot::companion_support() &&
                  e2e::run_vorn(*dir_, {std::string(VORN_SOURCE_DIR) + "/examples/example.sao", *dir_ / "unc.sao", "1",
                                        "0.01", "--uncertainty", "10", "--height-sigma", "10"})
                          .exit_code == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        soundings_.clear();
    }
    static e2e::RunResult plot(std::vector<std::string> args, const std::string& input = "") {
        args.push_back(input.empty() ? *dir_ / "ex.sao" : input);
        return e2e::run_vorn(*dir_, args, "", std::string(VORN_BINARY_DIR) + "/vorn-plot");
    }
    static std::string companion() { return *dir_ / "unc.sao.uncertainty.nc"; }
    static bool banded_;
    static TempDir* dir_;
    static std::vector<soundings::Sounding> soundings_;
};
TempDir* PlotTest::dir_ = nullptr;
bool PlotTest::banded_ = false;

// The tests that draw in this process release Cairo's and fontconfig's caches at the end, as
// vorn-plot does, so that the leak checker sees only the program's own memory.
struct ReleaseDrawingCaches : ::testing::Environment {
    void TearDown() override { plot::release_static_data(); }
};
const auto* const release_drawing_caches = ::testing::AddGlobalTestEnvironment(new ReleaseDrawingCaches);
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
    const auto L = plot::day_layout(sorted, 1000, 700, plot::DayOptions{});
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

// Soundings of equal station and time are drawn once: the example given twice draws the same
// image as once (not hairline columns), with a note on standard error and on the picture.
TEST_F(PlotTest, DayDrawsRepeatedSoundingsOnce) {
    const std::string out = *dir_ / "twice.png";
    auto args = std::vector<std::string>{"--day", "-o", out, *dir_ / "ex.sao"};
    const auto r = plot(args);  // ex.sao twice
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ex.sao record 1 (" ), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(the later input) is kept instead"), std::string::npos) << r.err;
    Png p(out);
    ASSERT_TRUE(p.ok());
    std::vector<soundings::Sounding> sorted = soundings_;
    soundings::sort_by_station_time(sorted);
    const auto L = plot::day_layout(sorted, 1200, 800, plot::DayOptions{});
    for (const auto& s : sorted) {
        const double f = s.characteristic("foF2"), h = s.characteristic("hmF2");
        EXPECT_TRUE(p.near(L.time(s.unix_seconds), L.height(h), plot::scale_colour(f / L.scale_max), 2, 0.08))
            << s.iso_time;
        // The whole cell of the sounding is drawn: a few pixels either side of its time too.
        for (double dx : {-4.0, 4.0})
            EXPECT_FALSE(p.near(L.time(s.unix_seconds) + dx, L.height(h), {1, 1, 1}, 0, 0.01)) << s.iso_time << dx;
    }
    // The note under the title: dark pixels in the band between the title and the image.
    bool note = false;
    for (int x = static_cast<int>(L.image.x0); x < static_cast<int>(L.image.x0) + 300 && !note; ++x)
        note = p.near(x, 50, {0.35, 0.35, 0.35}, 2, 0.15);
    EXPECT_TRUE(note);
}

// A day picture shows one station: several are refused unless --station picks one.
TEST_F(PlotTest, DayOfSeveralStationsNeedsStation) {
    const std::string sample = std::string(VORN_TEST_DATA) + "/sao/AS00Q_2003081131505.SAO";
    const auto refused = plot({"--day", "-o", *dir_ / "two.png", sample});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("2 stations: AS00Q (none)"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "two.png"));
    EXPECT_EQ(plot({"--day", "--station", "AS00Q", "-o", *dir_ / "one.png", sample}).exit_code, 0);
    EXPECT_EQ(plot({"--day", "--station", "XX999", "-o", *dir_ / "none.png"}).exit_code, 1);
}

// Tick labels carry the date when the soundings span more than one UT day; the title gives the
// range. Within one day the hours alone.
TEST(PlotTicks, DatesOnAxesOverSeveralDays) {
    const double d0 = 1585958400.0;  // 2020-04-04T00:00:00Z
    struct Case {
        double first, last;
        const char* some_label;
        const char* title;
    };
    const Case cases[] = {
        {d0, d0 + 4 * 86400 + 3600, "04-05 00:00", "UT, 2020-04-04 to 2020-04-08"},
        {d0 + 3600, d0 + 30 * 3600, "04-05 00:00", "UT, 2020-04-04 to 2020-04-05"},
        {d0 + 3600, d0 + 20 * 3600, "06:00", "UT, 2020-04-04"},
    };
    for (const auto& c : cases) {
        const plot::Axis a{c.first - 450, c.last + 450, 0, 1000, false};
        const auto T = plot::time_ticks(a, c.first, c.last);
        EXPECT_EQ(T.title, c.title);
        ASSERT_GE(T.labels.size(), 4u) << c.title;
        EXPECT_NE(std::find(T.labels.begin(), T.labels.end(), c.some_label), T.labels.end())
            << c.title << ": " << testing::PrintToString(T.labels);
        // No two labels alike (five identical "00:00" would say nothing).
        std::set<std::string> unique(T.labels.begin(), T.labels.end());
        EXPECT_EQ(unique.size(), T.labels.size()) << testing::PrintToString(T.labels);
    }
}

// One extreme value does not set the colour scale: the 99th percentile does, or --range.
TEST_F(PlotTest, ColourScaleIsRobustOrGiven) {
    std::vector<soundings::Sounding> s = soundings_;
    soundings::sort_by_station_time(s);
    const double usual = plot::day_layout(s, 1200, 800, plot::DayOptions{}).scale_max;
    s[1].profile_frequency_MHz[s[1].profile_frequency_MHz.size() / 2] = 40.0f;  // one wild point
    const auto L = plot::day_layout(s, 1200, 800, plot::DayOptions{});
    EXPECT_EQ(L.scale_max, usual);
    EXPECT_EQ(L.above_scale, 1u);
    plot::DayOptions o;
    o.range_lo = 1;
    o.range_hi = 6;
    const auto G = plot::day_layout(s, 1200, 800, o);
    EXPECT_EQ(G.scale_min, 1);
    EXPECT_EQ(G.scale_max, 6);
    const std::string out = *dir_ / "range.png";
    ASSERT_EQ(plot({"--day", "--range", "1:6", "-o", out}).exit_code, 0);
    Png p(out);
    const auto& x = s[0];
    const double f = x.characteristic("foF2"), h = x.characteristic("hmF2");
    EXPECT_TRUE(p.near(G.time(x.unix_seconds), G.height(h), plot::scale_colour((f - 1) / 5), 2, 0.08));
}

// The chain of the system that wrote the record is drawn in its own colour and named so; the
// chain of the record's profile as vorn's.
TEST_F(PlotTest, ChainOfTheWriterIsLabelled) {
    for (auto origin : {soundings::Sounding::QpOrigin::profile, soundings::Sounding::QpOrigin::writer}) {
        soundings::Sounding s = soundings_[0];
        ASSERT_EQ(s.qp_origin, soundings::Sounding::QpOrigin::profile);  // vorn's own output
        s.qp_origin = origin;
        const std::string out = *dir_ / "qp.png";
        {
            plot::Canvas c(out, 1200, 800);
            plot::draw_sounding(c, s, false);
            ASSERT_TRUE(c.finish()) << c.error();
        }
        Png p(out);
        const auto L = plot::sounding_layout(s, 1200, 800, false);
        const auto want = origin == soundings::Sounding::QpOrigin::profile ? plot::colour::qp : plot::colour::qp_writer;
        int seen = 0;
        for (const auto& q : s.qp) {
            const double r = 0.5 * (q.lower_radius_km + q.upper_radius_km);
            const double f = std::sqrt(q.A / (r * r) + q.B / r + q.C);
            seen += p.near(L.x(f), L.y(r - s.qp_earth_radius_km), want, 4, 0.1);
        }
        EXPECT_GE(seen, static_cast<int>(s.qp.size()) / 2) << static_cast<int>(origin);
    }
}

// Long texts wrap inside the box: a status-8 reason and the note on another writer's status
// leave the margin right of the box white; peak labels stay inside the frame.
TEST_F(PlotTest, TextStaysInsideBoxAndFrame) {
    for (int st : {8, 3}) {
        soundings::Sounding s = soundings_[0];
        s.status_words[1] = st;
        s.version = st == 3 ? 4 : 5;  // version 4: the flag of the writing system
        s.station = "STATION-WITH-A-VERY-LONG-NAME-INDEED";
        for (int size : {0, 1}) {
            const int w = size ? 640 : 1200, h = size ? 480 : 800;
            const std::string out = *dir_ / "text.png";
            {
                plot::Canvas c(out, w, h);
                plot::draw_sounding(c, s, false);
                ASSERT_TRUE(c.finish());
            }
            Png p(out);
            const auto L = plot::sounding_layout(s, w, h, false);
            int inked = 0;
            for (int y = 0; y < h; ++y)
                for (int x = static_cast<int>(std::ceil(L.box_x1)) + 2; x < w; ++x) {
                    const auto c = p.at(x, y);
                    inked += c.r + c.g + c.b < 2.7;
                }
            EXPECT_EQ(inked, 0) << "status " << st << " at " << w << "x" << h;
        }
    }
    // foF2 at the right border of the plot: its label is left of the peak, inside the frame.
    soundings::Sounding s = soundings_[0];
    const auto L0 = plot::sounding_layout(s, 1200, 800, false);
    const int fo = soundings::characteristic_index("foF2");
    s.characteristics[fo] = static_cast<float>(L0.x.hi) - 0.05f;
    const auto L = plot::sounding_layout(s, 1200, 800, false);
    const std::string out = *dir_ / "edge.png";
    {
        plot::Canvas c(out, 1200, 800);
        plot::draw_sounding(c, s, false);
        ASSERT_TRUE(c.finish());
    }
    Png p(out);
    int dark_outside = 0;
    for (int y = static_cast<int>(L.plot.y0) + 2; y < static_cast<int>(L.plot.y1) - 2; ++y)
        for (int x = static_cast<int>(L.plot.x1) + 3; x < static_cast<int>(L.box_x0) - 3; ++x) {
            const auto c = p.at(x, y);
            dark_outside += c.r + c.g + c.b < 1.5;
        }
    EXPECT_EQ(dark_outside, 0);
}

// --compare: the same sounding of another file drawn under it in its own colour, its values and
// the differences in the box; a file without that sounding is an error.
TEST_F(PlotTest, CompareOverlaysTheSameSoundingOfAnotherFile) {
    const soundings::Sounding& s = soundings_[0];
    soundings::Sounding ref = s;
    for (float& f : ref.profile_frequency_MHz) f *= 0.8f;
    ref.characteristics[soundings::characteristic_index("foF2")] -= 0.25f;
    ref.source = "/data/station/TR169.SAO";
    const auto rows = plot::reference_rows(s, ref);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].second, "TR169.SAO");
    EXPECT_NE(rows[1].second.find("(-0.250)"), std::string::npos) << rows[1].second;
    EXPECT_NE(rows[2].second.find("(+0.0)"), std::string::npos) << rows[2].second;
    const std::string out = *dir_ / "cmp.png";
    {
        plot::Canvas c(out, 1200, 800);
        plot::draw_sounding(c, s, false, &ref);
        ASSERT_TRUE(c.finish());
    }
    Png p(out);
    const auto L = plot::sounding_layout(s, 1200, 800, false, &ref);
    int seen = 0, tried = 0;
    for (std::size_t i = 5; i < ref.profile_height_km.size() && ref.profile_height_km[i] < L.y.hi; i += 10, ++tried)
        seen += p.near(L.x(ref.profile_frequency_MHz[i]), L.y(ref.profile_height_km[i]), plot::colour::reference, 3);
    ASSERT_GT(tried, 10);
    EXPECT_GE(seen, tried * 6 / 10) << seen << " of " << tried;  // dashed
    std::vector<soundings::Sounding> list = soundings_;
    EXPECT_EQ(plot::same_sounding(list, s), 0);
    list[0].station = "OTHER";
    EXPECT_EQ(plot::same_sounding(list, s), -1);
    // As a user runs it: the example against itself draws; against a file without the
    // sounding it is an error.
    EXPECT_EQ(plot({"--compare", *dir_ / "ex.sao", "-o", *dir_ / "self.png"}).exit_code, 0);
    const auto none = plot({"--compare", std::string(VORN_TEST_DATA) + "/sao", "-o", *dir_ / "none.png"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("no sounding of station (none) at 2020-06-20T18:00:00Z"), std::string::npos) << none.err;
}

// Wrapping breaks at spaces, cuts words wider than the line at character starts, and ends
// however narrow the line.
TEST_F(PlotTest, WrapKeepsLinesWithinTheWidth) {
    plot::Canvas c(*dir_ / "wrap.png", 400, 300);
    const std::string text = "foF2 beyond the frequency lines or F2 trace unreasonable";
    const double w = c.text_width("unreasonable", 14) + 2;  // the longest word
    const auto lines = c.wrap(text, 14, w);
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_LE(c.text_width(l, 14), w) << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text);
    const auto tiny = c.wrap("\xc2\xb0\xc2\xb0\xc2\xb0 ab", 14, 0.5);  // narrower than any character
    EXPECT_EQ(tiny, (std::vector<std::string>{"\xc2\xb0", "\xc2\xb0", "\xc2\xb0", "a", "b"}));
}

// Sizes: PDF and SVG in physical units (default 24 x 16.5 cm), text that stays readable down to
// 640 x 480 (the layout scales, not only the canvas).
TEST_F(PlotTest, SizesInUnitsAndReadableText) {
    struct Case {
        std::vector<std::string> size;
        const char* attrs;
    };
    const Case cases[] = {{{}, "width=\"680pt\" height=\"468pt\""},
                          {{"--size", "17cmx110mm"}, "width=\"482pt\" height=\"312pt\""},
                          {{"--size", "5inx300"}, "width=\"360pt\" height=\"300pt\""}};
    for (const auto& c : cases) {
        auto args = c.size;
        args.insert(args.end(), {"-o", *dir_ / "size.svg"});
        ASSERT_EQ(plot(args).exit_code, 0);
        EXPECT_NE(e2e::slurp(*dir_ / "size.svg").substr(0, 400).find(c.attrs), std::string::npos) << c.attrs;
    }
    EXPECT_EQ(plot::layout_scale(1200, 800), 1.0);
    EXPECT_EQ(plot::layout_scale(640, 480), 0.75);   // text of 14 stays 10.5 px
    EXPECT_GE(plot::layout_scale(680, 468) * 14, 10.0);  // the PDF and SVG default: 10 pt
    EXPECT_GE(plot::layout_scale(300, 200), 0.5);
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
        // Options that do not apply to the picture asked for.
        {{"--day", "--log", "-o", *dir_ / "x.png"}, 2},
        {{"--density", "-o", *dir_ / "x.png"}, 2},
        {{"--range", "0:5", "-o", *dir_ / "x.png"}, 2},
        {{"--day", "--range", "5:1", "-o", *dir_ / "x.png"}, 2},
        {{"--day", "--density", "--range", "0:1e12", "-o", *dir_ / "x.png"}, 2},
        {{"--day", "--time", "2020-06-20T18:00", "-o", *dir_ / "x.png"}, 2},
        {{"--time", "2020-06-20 18:00", "-o", *dir_ / "x.png"}, 2},
        {{"--time", "2020-06-21T18:00", "-o", *dir_ / "x.png"}, 1},  // no sounding within an hour
        {{"--day", "--compare", *dir_ / "ex.sao", "-o", *dir_ / "x.png"}, 2},
        {{"--size", "17cmx11cm", "-o", *dir_ / "x.png"}, 2},  // a PNG is measured in pixels
        {{"--size", "17furlongx11cm", "-o", *dir_ / "x.svg"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(plot(c.args).exit_code, c.code) << testing::PrintToString(c.args);
}

// A companion's entry is the one of the sounding's record number; of another time it belongs to
// another file; an entry whose trials all failed, or that has none, gives no band.
TEST(PlotCompanion, EntryByRecordAndTime) {
    plot::Companion c;
    c.record = {1, 2, 3};
    c.time_s = {100, 200, 300};
    c.trials = {10, 10, 0};
    c.failed = {0, 10, 0};
    c.hmF2_q05_km = c.hmF2_q95_km = {250, 260, 270};
    struct Case {
        long record;
        double time;
        bool timed;
        std::ptrdiff_t entry;
        bool mismatch;
    };
    const Case cases[] = {{1, 100, true, 0, false}, {1, 150, true, -1, true}, {1, 150, false, 0, false},
                          {2, 200, true, -1, false}, {3, 300, true, -1, false}, {7, 100, true, -1, false}};
    for (const auto& k : cases) {
        soundings::Sounding s;
        s.record = k.record;
        s.unix_seconds = k.time;
        s.time_valid = k.timed;
        const auto m = plot::match_companion(c, s);
        EXPECT_EQ(m.entry, k.entry) << k.record << " " << k.time;
        EXPECT_EQ(m.mismatch, k.mismatch) << k.record << " " << k.time;
        EXPECT_EQ(m.listed, k.record <= 3 && !k.mismatch) << k.record << " " << k.time;
        EXPECT_EQ(m.why.empty(), k.entry >= 0) << m.why;
    }
    EXPECT_EQ(plot::band_label(20, 2, 2.5), "5\xe2\x80\x93" "95 % band (18 of 20 trials, \xcf\x83\xc2\xa0" "2.5\xc2\xa0km)");
}

// The profile's band, shaded between its 5 and 95 % quantiles, from the companion found beside
// the input or given; none with --no-uncertainty or without a companion. A given companion that
// cannot be read or is of another file is an error and draws nothing.
TEST_F(PlotTest, SoundingBandFromTheCompanion) {
    if (!banded_) GTEST_SKIP() << "this build writes or reads no companion files";
    plot::Companion comp;
    std::string err;
    ASSERT_TRUE(plot::read_companion(companion(), true, comp, err)) << err;
    const auto& s = soundings_[0];
    const auto m = plot::match_companion(comp, s);
    ASSERT_GE(m.entry, 0) << m.why;
    const plot::ProfileBand band = plot::profile_band(comp, static_cast<std::size_t>(m.entry));
    const auto L = plot::sounding_layout(s, 1200, 800, false);
    // Rows of the topside (where the band is wide; below the peak it hides under the line) away
    // from the grid lines, where the band is wider than a few pixels: the band's colour inside.
    const float hm = s.characteristic("hmF2");
    auto band_rows = [&](const Png& p, int& rows) {
        int shaded = 0;
        rows = 0;
        for (std::size_t i = 0; i < band.height_km.size(); i += 5) {
            const double h = band.height_km[i], a = L.x(band.q05_MHz[i]), b = L.x(band.q95_MHz[i]);
            if (!(b - a > 8) || h > L.y.hi || h < hm + 50 || std::fmod(h, 50.0) == 0) continue;
            ++rows;
            // Three pixels in a row, so that the soft edge of a line is not taken for the band.
            int run = 0;
            for (double x = a + 1; x < b - 1 && run < 3; x += 1)
                run = p.near(x, L.y(h), plot::colour::band, 0, 0.04) ? run + 1 : 0;
            shaded += run >= 3;
        }
        return shaded;
    };
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool band;
    };
    const Case cases[] = {
        {{}, *dir_ / "unc.sao", true},                         // found beside the input
        {{"--uncertainty", companion()}, *dir_ / "ex.sao", true},  // given
        {{"--no-uncertainty"}, *dir_ / "unc.sao", false},
        {{}, *dir_ / "ex.sao", false},                         // none beside it
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--record", "1", "-o", *dir_ / "band.png"});
        const auto r = plot(args, c.input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Png p(*dir_ / "band.png");
        ASSERT_TRUE(p.ok());
        int rows = 0;
        const int shaded = band_rows(p, rows);
        ASSERT_GT(rows, 10);
        if (c.band) EXPECT_GE(shaded, rows * 9 / 10) << shaded << " of " << rows << " " << testing::PrintToString(c.args);
        else EXPECT_EQ(shaded, 0) << testing::PrintToString(c.args);
    }
    const std::string other = std::string(VORN_TEST_DATA) + "/sao/AS00Q_2003081131505.SAO";
    struct Fault {
        std::vector<std::string> args;
        std::string input;
        int code;
        const char* says;
    };
    const Fault faults[] = {
        {{"--uncertainty", *dir_ / "ex.sao"}, "", 1, "cannot read"},  // not netCDF
        {{"--uncertainty", *dir_ / "missing.nc"}, "", 1, "cannot read"},
        {{"--uncertainty", companion()}, other, 1, "is not the uncertainty file of"},
        {{"--uncertainty", companion(), "--no-uncertainty"}, "", 2, "exclude each other"},
    };
    for (const auto& f : faults) {
        auto args = f.args;
        args.insert(args.end(), {"-o", *dir_ / "fault.png"});
        const auto r = plot(args, f.input);
        EXPECT_EQ(r.exit_code, f.code) << testing::PrintToString(f.args);
        EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(*dir_ / "fault.png"));
    }
    // A companion older than the file beside it was left by an earlier run into that name: said,
    // and no band drawn from it.
    namespace fs = std::filesystem;
    fs::copy_file(*dir_ / "unc.sao", *dir_ / "stale.sao", fs::copy_options::overwrite_existing);
    fs::copy_file(companion(), *dir_ / "stale.sao.uncertainty.nc", fs::copy_options::overwrite_existing);
    fs::last_write_time(*dir_ / "stale.sao.uncertainty.nc",
                        fs::last_write_time(*dir_ / "stale.sao") - std::chrono::hours(1));
    const auto r = plot({"--record", "1", "-o", *dir_ / "band.png"}, *dir_ / "stale.sao");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("is older than"), std::string::npos) << r.err;
    Png p(*dir_ / "band.png");
    int rows = 0;
    EXPECT_EQ(band_rows(p, rows), 0);
}

// The day's hmF2 with its band: at each sounding an error bar from the 5 to the 95 % quantile,
// none with --no-uncertainty; a given companion that matches no sounding is an error.
TEST_F(PlotTest, DayBandOfHmF2) {
    if (!banded_) GTEST_SKIP() << "this build writes or reads no companion files";
    plot::Companion comp;
    std::string err;
    ASSERT_TRUE(plot::read_companion(companion(), false, comp, err)) << err;
    std::vector<soundings::Sounding> sorted = soundings_;
    soundings::sort_by_station_time(sorted);
    plot::DayOptions o;
    for (const auto& s : sorted) {
        const auto m = plot::match_companion(comp, s);
        o.hmF2_q05_km.push_back(m.entry >= 0 ? comp.hmF2_q05_km[m.entry] : NAN);
        o.hmF2_q95_km.push_back(m.entry >= 0 ? comp.hmF2_q95_km[m.entry] : NAN);
    }
    const auto L = plot::day_layout(sorted, 1200, 800, o);
    for (bool with : {true, false}) {
        std::vector<std::string> args = {"--day", "-o", *dir_ / "dayband.png"};
        if (!with) args.push_back("--no-uncertainty");
        ASSERT_EQ(plot(args, *dir_ / "unc.sao").exit_code, 0);
        Png p(*dir_ / "dayband.png");
        int bars = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const double hm = sorted[i].characteristic("hmF2"), y = L.hm(hm);
            // The end of the bar farther from the dot, a pixel inside it.
            const double y05 = L.hm(o.hmF2_q05_km[i]), y95 = L.hm(o.hmF2_q95_km[i]);
            const double end = std::fabs(y05 - y) > std::fabs(y95 - y) ? y05 : y95;
            if (!(std::fabs(end - y) > 6)) continue;
            ++bars;
            const auto c = p.at(static_cast<int>(std::lround(L.time(sorted[i].unix_seconds))),
                                static_cast<int>(std::lround(end + (end < y ? 1.5 : -1.5))));
            const bool reddish = c.r > c.g + 0.2 && c.r > c.b + 0.2;
            EXPECT_EQ(reddish, with) << sorted[i].iso_time << " " << c.r << " " << c.g << " " << c.b;
        }
        EXPECT_GE(bars, 2);
    }
    const std::string other = std::string(VORN_TEST_DATA) + "/sao/AS00Q_2003081131505.SAO";
    const auto r = plot({"--day", "--station", "AS00Q", "--uncertainty", companion(), "-o", *dir_ / "x.png"}, other);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("has no entry for any sounding drawn"), std::string::npos) << r.err;
}

}  // namespace
