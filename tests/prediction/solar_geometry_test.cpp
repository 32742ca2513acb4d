#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "prediction/field_model.h"
#include "prediction/solar_geometry.h"
#include "fixtures/scratch_dir.h"

using namespace vorn;

// The coefficients as published, one per line in the shared data folder's coefficient file.
TEST(FieldCoefficients, MatchThePublishedList) {
    std::ifstream in(test::shared_data_dir() + "/FIELDG_COEFFICIENTS.TXT");
    ASSERT_TRUE(in) << "FIELDG_COEFFICIENTS.TXT in " << test::shared_data_dir();
    std::vector<float> published;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        published.push_back(std::strtof(line.c_str(), nullptr));
    }
    const auto& gc = fieldg_coefficients();
    ASSERT_EQ(published.size(), gc.size());
    for (std::size_t i = 0; i < gc.size(); ++i) EXPECT_EQ(gc[i], published[i]) << "GC(" << i + 1 << ")";
}

// Ground-level inclination of the 1970s at observatories and ionosonde sites.
TEST(Fieldg, DipMatchesPublishedValuesOfTheEra) {
    struct Site {
        const char* name;
        float lat, lon, dip;
    } sites[] = {
        {"Slough", 51.5f, 359.4f, 66.6f},      {"Tromso", 69.7f, 19.0f, 77.7f},
        {"Kokubunji", 35.7f, 139.5f, 48.7f},   {"Boulder", 40.0f, 254.7f, 67.5f},
        {"Canberra", -35.3f, 149.1f, -66.0f},  {"Huancayo", -12.05f, 284.67f, 2.0f},
        {"Trivandrum", 8.5f, 76.9f, -0.5f},
    };
    for (const Site& s : sites) {
        float X, Y, Z, F, DIP, MODIP;
        FIELDG(s.lat, s.lon, 0.0f, X, Y, Z, F, DIP, MODIP);
        EXPECT_NEAR(DIP, s.dip, 2.0f) << s.name;
        // The modified dip follows the dip's sign and is never steeper.
        EXPECT_LE(std::fabs(MODIP), std::fabs(DIP) + 0.05f) << s.name;
        EXPECT_EQ(std::signbit(MODIP), std::signbit(DIP)) << s.name;
        EXPECT_NEAR(F, std::sqrt(X * X + Y * Y + Z * Z), 1e-5f) << s.name;
        EXPECT_GT(F, 0.2f) << s.name;
        EXPECT_LT(F, 0.7f) << s.name;
    }
}

TEST(Fieldg, DipPolesAreSteep) {
    float X, Y, Z, F, DIP, MODIP;
    FIELDG(80.0f, 260.0f, 300.0f, X, Y, Z, F, DIP, MODIP);
    EXPECT_GT(DIP, 85.0f);
    EXPECT_GT(MODIP, 60.0f);
    FIELDG(-75.0f, 130.0f, 300.0f, X, Y, Z, F, DIP, MODIP);
    EXPECT_LT(DIP, -82.0f);
    EXPECT_LT(MODIP, -60.0f);
}

TEST(Soco, PolarDayAndNight) {
    float DECL, XHI, SR, SS;
    SOCO(172, 12.0f, 80.0f, 0.0f, DECL, XHI, SR, SS);
    EXPECT_EQ(SR, 99.0f);
    EXPECT_EQ(SS, 99.0f);
    EXPECT_NEAR(DECL, 23.4f, 0.1f);
    EXPECT_NEAR(XHI, 80.0f - DECL, 0.3f);  // noon: latitude minus declination
    SOCO(355, 12.0f, 80.0f, 0.0f, DECL, XHI, SR, SS);
    EXPECT_EQ(SR, -99.0f);
    EXPECT_EQ(SS, -99.0f);
    EXPECT_NEAR(XHI, 80.0f - DECL, 0.3f);
    EXPECT_GT(XHI, 90.0f);
}

TEST(Soco, SunriseBeforeLocalMidnightWraps) {
    // Near the edge of the polar day, with the sun running fast (late November), sunrise falls
    // just before local midnight and sunset just before it too.
    float DECL, XHI, SR, SS;
    SOCO(336, 12.0f, -67.0f, 0.0f, DECL, XHI, SR, SS);
    EXPECT_GT(SR, 23.9f);
    EXPECT_LT(SR, 24.0f);
    EXPECT_GT(SS, 23.5f);
    EXPECT_LT(SS, SR);
}

TEST(Soco, EquinoxAndRange) {
    float DECL, XHI, SR, SS;
    // Equator near the March equinox: a twelve-hour day lengthened by refraction, shifted by
    // the equation of time (about -7 minutes).
    SOCO(80, 12.0f, 0.0f, 0.0f, DECL, XHI, SR, SS);
    EXPECT_NEAR(DECL, 0.0f, 1.0f);
    EXPECT_LT(XHI, 2.0f);
    EXPECT_NEAR(SR, 6.0f, 0.1f);
    EXPECT_NEAR(SS, 18.2f, 0.1f);
    // Zenith angle always in [0, 180], at the subsolar point and its antipode too.
    for (float lat : {-90.0f, -23.4f, 0.0f, 23.4f, 90.0f})
        for (float lt : {0.0f, 6.0f, 12.0f, 18.0f, 24.0f}) {
            SOCO(172, lt, lat, 123.0f, DECL, XHI, SR, SS);
            EXPECT_GE(XHI, 0.0f);
            EXPECT_LE(XHI, 180.0f);
        }
}

TEST(Soco, LocalTimeEntersTheDayNumber) {
    float D0, D24, XHI, SR, SS;
    SOCO(80, 0.0f, 45.0f, 10.0f, D0, XHI, SR, SS);
    SOCO(80, 24.0f, 45.0f, 10.0f, D24, XHI, SR, SS);
    EXPECT_GT(D24 - D0, 0.3f);  // about one day of declination change at the equinox
    EXPECT_LT(D24 - D0, 0.5f);
}
