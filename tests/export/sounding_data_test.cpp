// The extraction library on records written with the project's writer: the time of each preface
// style, the station code, traces without a frequency group, the common height grid, profile
// values that cannot be heights or frequencies.
#include <cmath>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "readout/sounding_data.h"

using namespace vorn;
namespace sd = vorn::soundings;

namespace {

std::vector<sd::Sounding> read_back(const e2e::TempDir& d, const std::string& name, const std::string& text) {
    e2e::write_file(d / name, text);
    std::vector<sd::Sounding> out;
    std::string err;
    EXPECT_TRUE(sd::read_sao_file(d / name, out, err)) << err;
    return out;
}

TEST(SoundingData, TimeOfEveryPrefaceStyle) {
    e2e::TempDir d;
    for (const auto& [style, preface] : {std::pair<const char*, std::string>{"old", fixture::old_preface()},
                                         {"FE", fixture::fe_preface()},
                                         {"FF", fixture::ff_preface()}}) {
        fixture::Sounding s;
        s.preface = preface;
        fixture::fill(s);
        const auto got = read_back(d, "t.sao", fixture::record_text(5));
        ASSERT_EQ(got.size(), 1u) << style;
        EXPECT_TRUE(got[0].time_valid) << style;
        EXPECT_EQ(got[0].iso_time, "2009-02-14T12:30:00Z") << style;  // day 45 of 2009
        EXPECT_EQ(got[0].unix_seconds, 1234614600.0) << style;
    }
    // A preface whose time does not decode leaves the time missing.
    fixture::Sounding s;
    s.preface = "FF2009999" + fixture::ff_preface().substr(9);
    fixture::fill(s);
    const auto got = read_back(d, "bad.sao", fixture::record_text(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].time_valid);
    EXPECT_TRUE(std::isnan(got[0].unix_seconds));
}

TEST(SoundingData, StationCode) {
    struct Case {
        const char* text;
        const char* path;
        const char* code;
    };
    const Case cases[] = {
        {"STATION AB123 SCALED SOUNDING", "x.sao", "AB123"},
        {"TEST STATION", "XY12Z_2009045123000.SAO", "XY12Z"},
        {"TEST STATION", "/data/2020-06-20_day.sao", ""},  // not letters and digits only
        {"NOTHING HERE", "plain.sao", ""},
        // A path in the text names the station before the file name does.
        {"DPS4D 1.2.3 /data/stations/TR169", "renamed.sao", "TR169"},
        {"OUT /a/XY12Z, VR 4.33", "AB123_2020.SAO", "XY12Z"},
        {"DIR /data/TR169/ ONLY", "AB123_2020.SAO", "AB123"},  // a folder, not a code
        {"SCALED 04/05/2020", "AB123_2020.SAO", "AB123"},      // a date, not a code
    };
    for (const auto& c : cases) EXPECT_EQ(sd::station_code(c.text, c.path), c.code) << c.text << " " << c.path;
}

TEST(SoundingData, TraceFrequenciesFromThePrefaceWithoutAFrequencyGroup) {
    e2e::TempDir d;
    fixture::Sounding s;
    s.e = false;
    fixture::fill(s);
    const std::vector<float> given = [] {
        std::vector<float> v;
        for (int i = 1; i <= 30; ++i) v.push_back(rs().SAOREC.OF2FRQ(i));
        return v;
    }();
    rs().SAOREC.IDFI(GROUP_OF2_FREQUENCIES) = 0;  // no F2 frequencies: they step down from foF2 (6 MHz) by 0.05 MHz
    rs().SAOREC.OF2VH(30) = 999.9f;  // no echo at the top line
    const auto got = read_back(d, "f.sao", fixture::record_text(5));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].traces.size(), 1u);
    const auto& t = got[0].traces[0];
    EXPECT_EQ(t.layer, sd::Layer::F2);
    ASSERT_EQ(t.frequency_MHz.size(), 29u);
    for (std::size_t i = 0; i < 29; ++i) EXPECT_NEAR(t.frequency_MHz[i], given[i], 1e-4) << i;
}

TEST(SoundingData, GridInterpolatesInsideEachTable) {
    sd::Sounding a, b, none;
    a.profile_height_km = {100.5f, 102.5f, 104.0f};
    a.profile_frequency_MHz = {1.0f, 3.0f, 4.5f};
    b.profile_height_km = {103.0f, 106.0f};
    b.profile_frequency_MHz = {2.0f, 5.0f};
    const auto g = sd::grid_profiles({a, none, b}, 1.0);
    ASSERT_EQ(g.height_km, (std::vector<float>{101, 102, 103, 104, 105, 106}));
    ASSERT_EQ(g.rows, 3u);
    const float n = NAN;
    const std::vector<std::vector<float>> want = {{1.5f, 2.5f, 3.5f, 4.5f, n, n}, {n, n, n, n, n, n}, {n, n, 2.0f, 3.0f, 4.0f, 5.0f}};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t h = 0; h < 6; ++h) {
            if (std::isnan(want[r][h])) EXPECT_TRUE(std::isnan(g.at(r, h))) << r << "," << h;
            else EXPECT_FLOAT_EQ(g.at(r, h), want[r][h]) << r << "," << h;
        }
}

// The fixture's profile table (heights 105, 110, ... 250 km; frequencies 0.2, 0.4, ... MHz) with
// the field of one point's height (group 51) or frequency (group 52) replaced by `text`.
std::string table_with(int points, int point, int group, const std::string& text) {
    fixture::Sounding s;
    s.table = true;
    fixture::fill(s);
    rs().SAOREC.IDFI(GROUP_PROFILE_HEIGHTS) = rs().SAOREC.IDFI(GROUP_PROFILE_FREQUENCIES) =
        rs().SAOREC.IDFI(GROUP_PROFILE_DENSITIES) = points;
    // A value no other field of the record holds, in its eight columns.
    float& v = group == GROUP_PROFILE_HEIGHTS ? rs().TABPRF.TABHGT(point) : rs().TABPRF.TABFRQ(point);
    v += 0.125f;
    char field[16];
    std::snprintf(field, sizeof field, "%8.3f", static_cast<double>(v));
    std::string rec = fixture::record_text(5);
    const std::size_t at = rec.find(field);
    EXPECT_NE(at, std::string::npos) << field;
    EXPECT_EQ(rec.find(field, at + 1), std::string::npos) << field;
    if (at != std::string::npos) rec.replace(at, 8, text);
    return rec;
}

TEST(SoundingData, ProfileValuesThatCannotBeHeightsOrFrequenciesAreLeftOut) {
    struct Case {
        int points, point, group;
        const char* text;
        std::size_t kept;  // points left in the table
        const char* note;  // what the one note says after "FILE: record 1: "
    };
    const Case cases[] = {
        {30, 10, 51, "-1.0E+38", 29, "group 51: height -1e+38 km outside 0 to 5000 km (point 10) left out"},
        {30, 10, 51, "1.00E+38", 29, "group 51: height 1e+38 km outside 0 to 5000 km (point 10) left out"},
        {30, 30, 51, "9999.000", 29, "group 51: height missing (9999) (point 30) left out"},
        {30, 10, 51, "Infinity", 29, "group 51: height inf km outside"},
        {30, 10, 51, " 100.000", 29, "group 51: height 100 km not above the 145 km before it (point 10)"},
        {30, 1, 51, "  -5.000", 29, "group 51: height -5 km outside"},
        {30, 10, 52, "Infinity", 29, "group 52: frequency inf MHz not a finite value from 0 (point 10) left out"},
        {30, 10, 52, "     NaN", 29, "group 52: frequency nan MHz"},
        {30, 10, 52, "  -1.000", 29, "group 52: frequency -1 MHz"},
        {30, 10, 52, "9999.000", 29, "group 52: frequency missing (9999)"},
        // A table left with fewer than two points is no table.
        {2, 2, 51, "-1.0E+38", 0, "so the table is taken as absent"},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.group) + "/" + std::to_string(c.point) + " '" + c.text + "'";
        std::vector<sd::Sounding> got;
        std::string err;
        EXPECT_TRUE(sd::read_sao_text(table_with(c.points, c.point, c.group, c.text), "p.sao", got, err)) << err;
        ASSERT_EQ(got.size(), 1u) << label;
        const auto& H = got[0].profile_height_km;
        const auto& F = got[0].profile_frequency_MHz;
        ASSERT_EQ(H.size(), c.kept) << label;
        ASSERT_EQ(F.size(), c.kept) << label;
        for (std::size_t k = 0; k < H.size(); ++k) {
            EXPECT_TRUE(H[k] >= 0 && H[k] <= sd::kProfileTopKm && (k == 0 || H[k] > H[k - 1])) << label << " " << k;
            EXPECT_TRUE(std::isfinite(F[k]) && F[k] >= 0) << label << " " << k;
        }
        ASSERT_EQ(got[0].notes.size(), 1u) << label;
        EXPECT_EQ(got[0].notes[0].rfind("p.sao: record 1: ", 0), 0u) << got[0].notes[0];
        EXPECT_TRUE(e2e::has(got[0].notes[0], c.note)) << label << ": " << got[0].notes[0];
        // The grid spans what is left, in 1 km steps, and holds no infinite value.
        const auto g = sd::grid_profiles(got, 1.0);
        EXPECT_TRUE(g.error.empty()) << g.error;
        if (c.kept == 0) {
            EXPECT_TRUE(g.height_km.empty()) << label;
            continue;
        }
        ASSERT_FALSE(g.height_km.empty()) << label;
        EXPECT_EQ(g.height_km.front(), H.front()) << label;
        EXPECT_EQ(g.height_km.back(), H.back()) << label;
        EXPECT_EQ(g.height_km.size(), static_cast<std::size_t>(H.back() - H.front()) + 1) << label;
        for (float f : g.frequency_MHz) EXPECT_FALSE(std::isinf(f)) << label;
    }
}

TEST(SoundingData, GridIsBoundedWhateverTheSoundingsHold) {
    // Soundings made by hand (not read, so not validated): heights outside 0..5000 km do not
    // stretch the grid; a step that would give more heights than the cap gives no grid.
    sd::Sounding a;
    a.profile_height_km = {-1e38f, 100.0f, 120.0f, 1e38f};
    a.profile_frequency_MHz = {1.0f, 2.0f, 4.0f, 5.0f};
    const auto g = sd::grid_profiles({a}, 1.0);
    EXPECT_TRUE(g.error.empty()) << g.error;
    ASSERT_EQ(g.height_km.size(), 21u);
    EXPECT_EQ(g.height_km.front(), 100.0f);
    EXPECT_EQ(g.height_km.back(), 120.0f);
    const auto fine = sd::grid_profiles({a}, 1e-4);
    EXPECT_TRUE(fine.height_km.empty());
    EXPECT_TRUE(e2e::has(fine.error, "more than 100001 heights")) << fine.error;
    for (double step : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e-300}) {
        const auto none = sd::grid_profiles({a}, step);
        EXPECT_TRUE(none.height_km.empty()) << step;
    }
}

}  // namespace

namespace {

// A sounding with a profile table and a chain that reproduces it, or not.
sd::Sounding with_chain(double scale) {
    sd::Sounding s;
    s.qp_earth_radius_km = 6370.0;
    // fN^2 = C + B/r + A/r^2 around a peak of 5 MHz at 300 km, 100 km thick.
    const double rm = 6670.0, ym = 100.0, fc2 = 25.0, rb = rm - ym;
    sd::QpSegment q;
    q.A = -fc2 * rb * rb * rm * rm / (ym * ym);
    q.B = 2.0 * fc2 * rb * rb * rm / (ym * ym);
    q.C = fc2 * (1.0 - rb * rb / (ym * ym));
    q.lower_radius_km = rb;
    q.upper_radius_km = rm;
    q.max_error = 0.001;
    s.qp.push_back(q);
    for (double h = 210; h <= 300; h += 10) {
        const double r = 6370.0 + h;
        s.profile_height_km.push_back(static_cast<float>(h));
        s.profile_frequency_MHz.push_back(static_cast<float>(scale * std::sqrt(q.A / (r * r) + q.B / r + q.C)));
    }
    return s;
}

}  // namespace

// A chain is the record's own only in a vorn record (the stamp) whose profile it reproduces.
TEST(SoundingData, WhoMadeTheChain) {
    using O = sd::Sounding::QpOrigin;
    EXPECT_EQ(sd::qp_origin(with_chain(1.0), true), O::profile);
    EXPECT_EQ(sd::qp_origin(with_chain(1.0), false), O::writer);   // no vorn stamp
    EXPECT_EQ(sd::qp_origin(with_chain(1.05), true), O::writer);   // another profile's chain
    sd::Sounding bare = with_chain(1.0);
    bare.profile_height_km.clear();
    bare.profile_frequency_MHz.clear();
    EXPECT_EQ(sd::qp_origin(bare, true), O::writer);  // a chain but no profile (not inverted)
    bare.qp.clear();
    EXPECT_EQ(sd::qp_origin(bare, true), O::none);
    EXPECT_TRUE(sd::has_vorn_stamp("STATION TR169 SCALED SOUNDING, VR 4.33"));
    EXPECT_FALSE(sd::has_vorn_stamp("STATION TR169 SCALED SOUNDING"));
}

// Sorted by station, then time (no time last), input order kept among equals; of equal station
// and time the later input is kept.
TEST(SoundingData, SortAndRepeats) {
    auto mk = [](const char* st, double t, const char* src) {
        sd::Sounding s;
        s.station = st;
        s.time_valid = t >= 0;
        s.unix_seconds = t;
        s.source = src;
        s.record = 1;
        return s;
    };
    std::vector<sd::Sounding> v = {mk("B", 10, "b1"), mk("A", 20, "a2"), mk("A", -1, "a-"), mk("A", 10, "a1"),
                                   mk("A", 20, "a2-later"), mk("B", 5, "b0")};
    sd::sort_by_station_time(v);
    std::vector<std::string> order;
    for (const auto& s : v) order.push_back(s.source);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a2-later", "a-", "b0", "b1"}));
    const auto notes = sd::drop_repeated(v);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("a2 record 1"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("a2-later record 1 (the later input) is kept"), std::string::npos) << notes[0];
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[1].source, "a2-later");
    EXPECT_EQ(sd::stations_of(v), (std::vector<std::string>{"A", "B"}));
}
