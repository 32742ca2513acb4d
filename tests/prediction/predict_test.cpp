#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/datafile.h"
#include "common/conversions.h"
#include "common/runstop.h"
#include "state/runstate.h"
#include "prediction/predict.h"
#include "prediction/sunspot.h"
#include "fixtures/scratch_dir.h"

using namespace vorn;
using vorn::test::ScratchDir;

namespace {

struct Pred {
    float foE, foF1, foF2;
};

Pred calpredf(float lat, float lon, int month, int day, int hr, int mi, float R, int16_t idebug = 0) {
    Pred p{};
    int32_t ierr = -1;
    CALPREDF(lat, lon, static_cast<int16_t>(month), static_cast<int16_t>(day),
             static_cast<int16_t>(hr), static_cast<int16_t>(mi), 0, R, idebug, p.foE, p.foF1,
             p.foF2, ierr);
    EXPECT_EQ(ierr, 0);
    return p;
}

// A sounding of the run state as the driver leaves it.
void sounding(float lat, float lon, int16_t iyr, int16_t iday, int16_t ihr, int16_t issn) {
    rs().RUNPAR.REALIN(REALIN_LAT) = lat;
    rs().RUNPAR.REALIN(REALIN_LON) = lon;
    rs().RUNPAR.IYR = iyr;
    rs().RUNPAR.IDAY = iday;
    rs().RUNPAR.IHR = ihr;
    rs().RUNPAR.MINU = 0;
    rs().RUNPAR.ISEC = 0;
    rs().RUNPAR.ISSN = issn;
}

bool on_milli_grid(float f) { return round3(f) == f; }

}  // namespace

TEST(Predictions, PlausibleAtRealStations) {
    struct Case {
        const char* what;
        float lat, lon;
        int16_t year, day, hr;
        bool day_side;
    } cases[] = {
        {"mid-latitude summer noon", 51.5f, 359.4f, 2003, 172, 12, true},
        {"mid-latitude winter noon", 51.5f, 359.4f, 2003, 355, 12, true},
        {"mid-latitude summer night", 51.5f, 359.4f, 2003, 172, 0, false},
        {"low latitude afternoon", -12.0f, 283.0f, 2003, 81, 20, true},
        {"Japan, solar minimum morning", 35.7f, 139.5f, 2009, 336, 1, true},
        {"high latitude spring", 69.7f, 19.0f, 2020, 64, 10, true},
        {"Boulder, solar maximum noon", 40.0f, 254.7f, 1990, 100, 19, true},
    };
    for (const Case& c : cases) {
        reset_run_state();
        sounding(c.lat, c.lon, c.year, c.day, c.hr, 0);
        PREDICT();
        const float foE = rs().RUNPAR.FOEP, foF1 = rs().RUNPAR.REALIN(REALIN_FOF1P), foF2 = rs().RUNPAR.FOF2P;
        if (c.day_side) {
            EXPECT_GE(foE, 2.0f) << c.what;
            EXPECT_LE(foE, 4.0f) << c.what;
        } else {
            EXPECT_LT(foE, 1.0f) << c.what;
            EXPECT_EQ(foF1, 9999.0f) << c.what;
        }
        EXPECT_GE(foF2, 3.0f) << c.what;
        EXPECT_LE(foF2, 15.0f) << c.what;
        if (foF1 != 9999.0f) {
            EXPECT_GT(foF1, foE) << c.what;
            EXPECT_LT(foF1, foF2) << c.what;
        }
        EXPECT_TRUE(on_milli_grid(foE) && on_milli_grid(foF1) && on_milli_grid(foF2)) << c.what;
        EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FOEP), foE);
        EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FOF2P), foF2);
    }
}

TEST(Predictions, SolarMaximumRaisesFoF2) {
    const Pred lo = calpredf(40.0f, 254.7f, 4, 100, 19, 0, 10.0f);
    const Pred hi = calpredf(40.0f, 254.7f, 4, 100, 19, 0, 140.0f);
    EXPECT_GT(hi.foF2, lo.foF2 + 2.0f);
    EXPECT_GT(hi.foE, lo.foE);
}

TEST(Predictions, SunspotLimitAppliesToFoEAndFoF2Only) {
    const Pred a = calpredf(40.0f, 254.7f, 6, 172, 19, 0, 150.0f);
    const Pred b = calpredf(40.0f, 254.7f, 6, 172, 19, 0, 250.0f);
    EXPECT_EQ(a.foE, b.foE);
    EXPECT_EQ(a.foF2, b.foF2);
    ASSERT_NE(a.foF1, 9999.0f);
    EXPECT_GT(b.foF1, a.foF1);
}

TEST(Predictions, NightAndPolarDayNight) {
    // Mid-latitude: F1 by day, none at night.
    EXPECT_NE(calpredf(45.0f, 0.0f, 6, 172, 12, 0, 100.0f).foF1, 9999.0f);
    EXPECT_EQ(calpredf(45.0f, 0.0f, 6, 172, 0, 0, 100.0f).foF1, 9999.0f);
    // Polar day is never night: an F1 layer under the midnight sun.
    EXPECT_NE(calpredf(88.0f, 0.0f, 6, 172, 0, 0, 100.0f).foF1, 9999.0f);
    // Polar night is night at every local time, and foE sits at its floor: R12 = 100 is the
    // flux 145.45, whose floor is sqrt(0.121 + 0.0015 (145.45 - 60)) = 0.49917 MHz.
    const Pred pn = calpredf(88.0f, 0.0f, 12, 355, 12, 0, 100.0f);
    EXPECT_EQ(pn.foF1, 9999.0f);
    EXPECT_EQ(pn.foE, 0.499f);
}

TEST(Predictions, LocalTimeWraps) {
    // East longitude 200, 20:00 UT: local time 33.33 - 24 = 9.33 h.
    testing::internal::CaptureStdout();
    calpredf(20.0f, 200.0f, 3, 80, 20, 0, 50.0f, -11);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(" 20: 0 LT,XHI,XNOON,SRISE,SSET=   9.333", 0), 0u) << out;
}

TEST(Foepiri, NoonAngleClampAndNightFloor) {
    const float flux = 100.0f;
    float xnoon = 95.0f;
    FOEPIRI(flux, 120.0f, xnoon, 45.0f);
    EXPECT_EQ(xnoon, 89.999f);
    xnoon = 30.0f;
    // At night the floor: sqrt(0.121 + 0.0015 (100 - 60)) = sqrt(0.181) = 0.425441 MHz.
    EXPECT_NEAR(FOEPIRI(flux, 120.0f, xnoon, 45.0f), 0.425441f, 2e-6f);
    float x2 = 30.0f;
    EXPECT_GT(FOEPIRI(flux, 30.0f, x2, 45.0f), 3.0f);
    EXPECT_EQ(x2, 30.0f);
}

TEST(Fof1ed, OverheadSunAndLimitingAngle) {
    // Overhead sun: foF1 = FS; dip latitude 45, R = 100: 5.348 + 45 (0.011 - 0.00023*45).
    EXPECT_NEAR(FOF1ED(45.0f, 100.0f, 0.0f), 5.37725f, 1e-5f);
    EXPECT_NEAR(FOF1ED(0.0f, 0.0f, 0.0f), 4.35f, 1e-6f);
    // CHIM at dip latitude 45: 65.58 for R = 0, 61.91 for R = 100.
    EXPECT_GT(FOF1ED(45.0f, 0.0f, 65.5f), 0.0f);
    EXPECT_EQ(FOF1ED(45.0f, 0.0f, 65.7f), 0.0f);
    EXPECT_EQ(FOF1ED(45.0f, 100.0f, 62.0f), 0.0f);
}

TEST(Gamma1, EachCoefficientReachesItsTerm) {
    // Modified dip 30 (P = 0.5), latitude 60 (CG = 0.5), longitude 90, UT 18 (T = 90 degrees).
    const float P = std::sin(30.0f * 0.01745329f), CG = std::cos(60.0f * 0.01745329f);
    const float SL = std::sin(90.0f * 0.01745329f), CL = std::cos(90.0f * 0.01745329f);
    struct Case {
        int n;  // coefficient index 1..988
        double expect;
    } cases[] = {
        {1, 1.0},                        // constant of function 1
        {2, 1.0},                        // sine of harmonic 1: sin 90
        {3, 0.0},                        // cosine of harmonic 1
        {5, -1.0},                       // cosine of harmonic 2: cos 180
        {13 * 1 + 1, P},                 // function 2: P
        {13 * 11 + 1, std::pow(P, 11)},  // function 12: P^11
        {13 * 12 + 1, CG * CL},          // function 13: CG cos(lon)
        {13 * 13 + 1, CG * SL},          // function 14: CG sin(lon)
        {13 * 15 + 1, P * CG * SL},      // function 16: P CG sin(lon)
        {13 * 75 + 1, std::pow(CG, 8) * std::sin(8 * 90.0f * 0.01745329f)},  // last: order 9, sine
    };
    Arr1<int16_t, 9> NQ;
    const int16_t q[9] = {11, 11, 8, 4, 1, 0, 0, 0, 0};
    for (int k = 1; k <= 9; ++k) NQ(k) = q[k - 1];
    for (const Case& c : cases) {
        Arr1<float, 988> set;
        set(c.n) = 1.0f;
        EXPECT_NEAR(GAMMA1(30.0f, 60.0f, 90.0f, 18.0f, 6, NQ, 9, 76, 13, 988, set), c.expect, 2e-6)
            << c.n;
    }
}

TEST(Predict, CalendarAndSunspotLookupPerMonth) {
    reset_run_state();
    sounding(51.5f, 359.4f, 0, 60, 12, 50);  // IYR 0: 2000, a leap year
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.IYEAR4, 2000);
    EXPECT_EQ(rs().RUNPAR.IMONTH, 2);
    EXPECT_EQ(rs().RUNPAR.IDMON, 29);
    float s = 0, d = 0;
    SSN_NOAA(2000, 2, s, d);
    EXPECT_EQ(rs().RUNPAR.ISSN, static_cast<int16_t>(s));  // the first call always looks up
    const float foF2 = rs().RUNPAR.FOF2P;

    // Same month: the driver's number stands.
    sounding(51.5f, 359.4f, 0, 45, 12, 50);
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.ISSN, 50);
    EXPECT_LT(rs().RUNPAR.FOF2P, foF2);

    // A new month looks up again; a year already made four-digit is kept.
    sounding(51.5f, 359.4f, 1, 60, 12, 50);
    rs().RUNPAR.IYEAR4 = 2001;
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.IYEAR4, 2001);
    EXPECT_EQ(rs().RUNPAR.IMONTH, 3);
    EXPECT_EQ(rs().RUNPAR.IDMON, 1);
    SSN_NOAA(2001, 3, s, d);
    EXPECT_EQ(rs().RUNPAR.ISSN, static_cast<int16_t>(s));

    // Same month of another year looks up again.
    sounding(51.5f, 359.4f, 2, 60, 12, 50);
    rs().RUNPAR.IYEAR4 = 0;
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.IYEAR4, 2002);
    SSN_NOAA(2002, 3, s, d);
    EXPECT_EQ(rs().RUNPAR.ISSN, static_cast<int16_t>(s));

    // A year without a value gives ISSN -1, and the predictions still run.
    sounding(51.5f, 359.4f, 60, 100, 12, 50);
    rs().RUNPAR.IYEAR4 = 0;
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.IYEAR4, 2060);
    EXPECT_EQ(rs().RUNPAR.ISSN, -1);
    EXPECT_GT(rs().RUNPAR.FOF2P, 3.0f);
}

namespace {

// Marks the sunspot lookup of January 2003 as done, so that PREDICT reads only coefficients.
void january_2003() {
    reset_run_state();
    sounding(51.5f, 359.4f, 2003, 15, 12, 80);
    rs().PREDST.MONSAV = 1;
    rs().PREDST.IYRSAV = 2003;
}

std::vector<float> constant_map(float foF2, std::size_t n = 1976) {
    std::vector<float> v(n, 0.0f);
    v[0] = foF2;    // constant term, sunspot number 0
    v[988] = foF2;  // constant term, sunspot number 100
    return v;
}

}  // namespace

TEST(Predict, BinaryCoefficientsComeFirstAndAreReread) {
    ScratchDir dir(true);  // the text files of the shared data stay visible
    january_2003();
    PREDICT();
    const float from_text = rs().RUNPAR.FOF2P;
    ASSERT_TRUE(write_le_floats("URSI11.BIN", constant_map(5.0f)));
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.FOF2P, 5.0f);
    ASSERT_TRUE(write_le_floats("URSI11.BIN", constant_map(6.0f, 1977)));  // values after 1,976 unread
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.FOF2P, 6.0f);
    std::filesystem::remove("URSI11.BIN");
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.FOF2P, from_text);
}

TEST(Predict, EachMonthsCoefficientsAreKeptUntilTheirFileChanges) {
    namespace fs = std::filesystem;
    ScratchDir dir(false);
    reset_run_state();
    ASSERT_TRUE(write_le_floats("URSI11.BIN", constant_map(5.0f)));
    ASSERT_TRUE(write_le_floats("URSI12.BIN", constant_map(6.0f)));
    // Months alternating, as in a file of many stations and dates: both files stay known.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(calpredf(51.5f, 359.4f, 1, 15, 12, 0, 80).foF2, 5.0f) << pass;
        EXPECT_EQ(calpredf(51.5f, 359.4f, 2, 46, 12, 0, 80).foF2, 6.0f) << pass;
    }
    EXPECT_EQ(rs().PREDST.URSIFILES.size(), 2u);

    // January's file rewritten with the same size (its time moved past a coarse clock's tick):
    // January is read again, February keeps its values.
    ASSERT_TRUE(write_le_floats("URSI11.BIN", constant_map(7.0f)));
    fs::last_write_time("URSI11.BIN", fs::last_write_time("URSI11.BIN") + std::chrono::seconds(1));
    EXPECT_EQ(calpredf(51.5f, 359.4f, 1, 15, 12, 0, 80).foF2, 7.0f);
    EXPECT_EQ(calpredf(51.5f, 359.4f, 2, 46, 12, 0, 80).foF2, 6.0f);

    // A file cut short reports itself on every call; a file gone is not served from memory.
    ASSERT_TRUE(write_le_floats("URSI11.BIN", constant_map(7.0f, 1975)));
    for (int call = 1; call <= 2; ++call) {
        testing::internal::CaptureStdout();
        float foE = 0, foF1 = 0, foF2 = 0;
        int32_t ierr = 0;
        EXPECT_THROW(CALPREDF(51.5f, 359.4f, 1, 15, 12, 0, 0, 80, 0, foE, foF1, foF2, ierr), RunStop);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.BIN!\n")
            << call;
    }
    fs::remove("URSI12.BIN");
    float foE = 0, foF1 = 0, foF2 = 0;
    int32_t ierr = 0;
    CALPREDF(51.5f, 359.4f, 2, 46, 12, 0, 0, 80, 0, foE, foF1, foF2, ierr);
    EXPECT_EQ(ierr, 1);
}

// A file that cannot be used stops the run with the console message, after one line on
// standard error saying what is wrong with it.
TEST(Predict, MissingOrShortCoefficientFilesStopTheRun) {
    std::string text;
    for (int i = 0; i < 493; ++i) text += "  0.10000000E+01 0.00000000E+00 0.00000000E+00 0.00000000E+00\n";
    std::string nan_text = text + text;
    nan_text.replace(62 * 7 + 1, 15, " 0.10000000E+99");  // beyond single precision
    std::vector<float> nan_map = constant_map(5.0f);
    nan_map[300] = std::nanf("");
    std::string nan_bin(4 * nan_map.size(), '\0');
    std::memcpy(nan_bin.data(), nan_map.data(), nan_bin.size());
    struct Case {
        const char* what;
        const char* name;
        std::string content;
        std::string out;
        const char* err;  // on standard error
    } cases[] = {
        {"none", nullptr, "", " CAN NOT FIND THE URSI COEFFICIENT FILES!\n", ""},
        {"short binary", "URSI11.BIN", std::string(7900, '\0'),
         " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.BIN!\n",
         "URSI11.BIN: malformed coefficient file: it holds 7900 bytes, fewer than the 7904 of the 1976 coefficients\n"},
        {"binary value not a number", "URSI11.BIN", nan_bin, " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.BIN!\n",
         "URSI11.BIN: malformed coefficient file: value 301 (byte 1200) is not a number\n"},
        {"short text", "URSI11.ASC", text, " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.ASC!\n",
         "URSI11.ASC: malformed coefficient file: it ends at line 493 after 1972 of the 1976 coefficients\n"},
        {"unreadable text", "URSI11.ASC", text + "  0.1000000XE+01\n",
         " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.ASC!\n",
         "URSI11.ASC: malformed coefficient file: line 494, field 1 is not a number\n"},
        {"text value not a number", "URSI11.ASC", nan_text, " CAN NOT READ THE URSI COEFFICIENT FILE URSI11.ASC!\n",
         "URSI11.ASC: malformed coefficient file: value 29 (line 8) is not a number\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir(false);
        if (c.name) dir.write(c.name, c.content);
        january_2003();
        rs().RUNPAR.FOEP = 1.5f;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_THROW(PREDICT(), RunStop) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        if (*c.err == '\0') EXPECT_EQ(err, "") << c.what;
        else EXPECT_TRUE(err.size() >= std::strlen(c.err) && err.compare(err.size() - std::strlen(c.err), std::string::npos, c.err) == 0)
                 << c.what << ": " << err;
        EXPECT_EQ(rs().RUNPAR.FOEP, 1.5f) << c.what;  // nothing stored
    }
}

TEST(Predict, TextCoefficientsPadShortLines) {
    // 494 lines of which the last holds only two fields: the missing two read as 0.
    std::string text;
    for (int i = 0; i < 493; ++i) text += "  0.00000000E+00 0.00000000E+00 0.00000000E+00 0.00000000E+00\n";
    text += "  0.00000000E+00 0.00000000E+00\n";
    text.replace(1, 15, " 0.70000000E+01");  // constant term of function 1, set for R = 0
    ScratchDir dir(false);
    dir.write("URSI11.ASC", text);
    january_2003();
    rs().RUNPAR.ISSN = 0;
    PREDICT();
    EXPECT_EQ(rs().RUNPAR.FOF2P, 7.0f);
}

TEST(Predict, MissingSunspotFileStopsTheRun) {
    ScratchDir dir(false);
    reset_run_state();
    sounding(51.5f, 359.4f, 2003, 15, 12, 80);
    testing::internal::CaptureStdout();
    EXPECT_THROW(PREDICT(), RunStop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!\n");
}
