#include <gtest/gtest.h>

#include <cmath>

#include "derived/scale_height.h"

using namespace vorn;

namespace {

void add_point(float f, float h) {
    auto& T = rs().TABPRF;
    ++T.NHT;
    T.TABFRQ(T.NHT) = f;
    T.TABHGT(T.NHT) = h;
}

// 1-km table: a parabolic E layer (0.2 MHz up to foE 3 MHz at 110 km, semi-thickness 20 km),
// a valley at foE, then from the height where it reaches foE a Chapman F2 layer (peak 10 MHz at
// 300 km, scale height H) whose squared normalised density is exp(1 - z - e^-z).
void chapman_table(float H, float ePeakOffset = 0.0f) {
    reset_run_state();
    auto& L = rs().LAYPAR;
    const double foE = 3, zme = 110, ym = 20, foF2 = 10, hm = 300;
    L.ZME = static_cast<float>(zme);
    L.FBND(2) = static_cast<float>(foE);
    L.FBND(4) = static_cast<float>(foF2);
    const double h0 = zme - ym * std::sqrt(1 - (0.2 / foE) * (0.2 / foE));
    add_point(0.2f, static_cast<float>(h0));
    for (int h = static_cast<int>(std::ceil(h0)); h < zme; ++h)
        add_point(static_cast<float>(foE * std::sqrt(1 - std::pow((zme - h) / ym, 2))), static_cast<float>(h));
    add_point(static_cast<float>(foE), static_cast<float>(zme) + ePeakOffset);
    // Height where the Chapman layer reaches foE: 1 - z - e^-z = 4 ln(foE/foF2).
    const double target = 4 * std::log(foE / foF2);
    double lo = -10, hi = 0;
    for (int k = 0; k < 100; ++k) {
        const double z = 0.5 * (lo + hi);
        (1 - z - std::exp(-z) < target ? lo : hi) = z;
    }
    const double hF = hm + H * lo;
    for (int h = static_cast<int>(zme) + 1; h < hF; ++h) add_point(static_cast<float>(foE), static_cast<float>(h));
    L.VALWID = static_cast<float>(hF - zme);
    add_point(static_cast<float>(foE), static_cast<float>(hF));
    for (int h = static_cast<int>(std::ceil(hF)); h < hm; ++h) {
        const double z = (h - hm) / H;
        add_point(static_cast<float>(foF2 * std::exp(0.25 * (1 - z - std::exp(-z)))), static_cast<float>(h));
    }
    add_point(static_cast<float>(foF2), static_cast<float>(hm));
}

}  // namespace

TEST(CalShfPeak, ChapmanScaleHeight) {
    for (float H : {30.0f, 50.0f, 70.0f}) {
        chapman_table(H);
        CALSHFPEAK(2);
        EXPECT_NEAR(rs().RUNPAR.HSCALE, H, 0.05f * H) << "H = " << H;
        EXPECT_EQ(rs().RUNPAR.HSCALE, std::round(rs().RUNPAR.HSCALE * 1000.0f) / 1000.0f);
    }
}

TEST(CalShfPeak, EPeakPointMissing) {
    // Without a table point exactly at ZME the E peak is foE itself: the result barely moves.
    chapman_table(50.0f);
    CALSHFPEAK(2);
    const float exact = rs().RUNPAR.HSCALE;
    chapman_table(50.0f, 0.0001f);
    CALSHFPEAK(2);
    EXPECT_NEAR(rs().RUNPAR.HSCALE, exact, 0.01f);
}

TEST(CalShfPeak, NotComputed) {
    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {{"empty table", [] { rs().TABPRF.NHT = 0; }},
                 {"no F2 peak", [] { rs().LAYPAR.FBND(4) = 0.0f; }},
                 {"F2 peak above 99 MHz", [] { rs().LAYPAR.FBND(4) = 99.5f; }}};
    for (const auto& c : cases) {
        chapman_table(50.0f);
        c.spoil();
        CALSHFPEAK(2);
        EXPECT_EQ(rs().RUNPAR.HSCALE, 9999.0f) << c.what;
    }
}

TEST(ShBisect, Edges) {
    // A start bracket narrower than 0.0005 km returns its lower end, snapped (both passes).
    EXPECT_EQ(SHBISECT(-0.02f, 9.0f, 0.04f, 3.0f, 0.2f, 3.0f), 3.0f);
    EXPECT_EQ(SHBISECT(-20.0f, 100.0f, 9.0f, 41.23449f, 41.2348f, 41.23449f), 41.234f);
    // A midpoint below -S becomes -S + 1e-6, which single precision rounds to -S: Q = 0 ends
    // the search at -S + 2e-6.
    EXPECT_EQ(SHBISECT(-1000.0f, 100.0f, 9.0f, 3.0f, 1500.0f, 3.0f), 1000.0f);
    // A non-finite integral (and so a non-finite bracket) still ends.
    const float nan = std::nanf("");
    EXPECT_TRUE(std::isnan(SHBISECT(nan, 100.0f, 9.0f, 3.0f, -10.0f * nan, 3.0f)));
}
