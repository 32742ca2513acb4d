// The extraction library on records written with the project's writer: the time of each preface
// style, the station code, traces without a frequency group, the common height grid.
#include <cmath>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "sounding_data.h"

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
        for (int i = 1; i <= 30; ++i) v.push_back(SAOREC.OF2FRQ(i));
        return v;
    }();
    SAOREC.IDFI(GROUP_OF2_FREQUENCIES) = 0;  // no F2 frequencies: they step down from foF2 (6 MHz) by 0.05 MHz
    SAOREC.OF2VH(30) = 999.9f;  // no echo at the top line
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

}  // namespace
