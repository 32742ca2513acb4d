#include <gtest/gtest.h>

#include <cmath>

#include "common/conversions.h"
#include "state/runstate.h"
#include "inversion/tabulate.h"

using namespace vorn;

namespace {

// A layer with only a(1): h = HM + a1 * sqrt(X), so the plasma frequency at height h is
// FB * exp(((h - HM) / a1)^2 * ln(FA / FB)).
double sqrt_layer_freq(double fa, double fb, double hm, double a1, double h) {
    const double s = (h - hm) / a1;
    return fb * std::exp(s * s * std::log(fa / fb));
}

Arr1<float, 8> coef(float a1) {
    Arr1<float, 8> a{};
    a(1) = a1;
    return a;
}

}  // namespace

TEST(Tablyr, GridPointsOnTheLayerAndExactPeak) {
    struct Case {
        const char* name;
        float step, hm;
        int n;              // expected count
        float last_grid;    // last height before the peak
    };
    const Case cases[] = {
        {"1 km, peak on the grid", 1.0f, 110.0f, 21, 109.0f},
        {"1 km, peak off the grid", 1.0f, 110.3f, 22, 110.0f},
        {"1 km, grid within 0.0005 below the peak", 1.0f, 110.0004f, 21, 109.0f},
        {"0.3 km", 0.3f, 110.0f, 1 + 66 + 1, 109.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TabCol ft{}, ht{};
        i16 n = 0;
        TABLYR(c.step, 0.2f, 3.0f, c.hm, coef(-20.0f), n, ft, ht);
        ASSERT_EQ(n, c.n);
        EXPECT_EQ(ft(1), 0.2f);
        EXPECT_FLOAT_EQ(ht(1), c.hm - 20.0f);
        EXPECT_EQ(ft(n), 3.0f);
        EXPECT_EQ(ht(n), c.hm);
        EXPECT_NEAR(ht(n - 1), c.last_grid, 1e-4f);
        for (int i = 2; i < n; ++i) {
            EXPECT_EQ(ht(i), round3(ht(i))) << i;  // snapped running height
            if (i > 2) {
                EXPECT_NEAR(ht(i) - ht(i - 1), c.step, 1.001e-3f) << i;
            }
            EXPECT_NEAR(ft(i), sqrt_layer_freq(0.2, 3.0, c.hm, -20.0, ht(i)), 2e-4) << i;
        }
    }
}

TEST(Tablyr, AppendsAboveTheTableAndSkipsBadLayers) {
    TabCol ft{}, ht{};
    i16 n = 0;
    TABLYR(1.0f, 0.2f, 3.0f, 110.0f, coef(-20.0f), n, ft, ht);
    const i16 n_e = n;
    // No layer when FA*FB <= 0 or FB <= FA.
    TABLYR(1.0f, 3.0f, 3.0f, 200.0f, coef(-90.0f), n, ft, ht);
    TABLYR(1.0f, 0.0f, 3.0f, 200.0f, coef(-90.0f), n, ft, ht);
    EXPECT_EQ(n, n_e);
    // An F layer from the E peak (3 MHz, 110 km) to 8 MHz at 300 km continues above 110 km.
    TABLYR(1.0f, 3.0f, 8.0f, 300.0f, coef(-190.0f), n, ft, ht);
    EXPECT_EQ(n, n_e + 190);
    EXPECT_EQ(ht(n_e + 1), 111.0f);
    EXPECT_NEAR(ft(n_e + 1), sqrt_layer_freq(3.0, 8.0, 300.0, -190.0, 111.0), 2e-4);
    EXPECT_EQ(ft(n), 8.0f);
}

TEST(Tablyr, FullTableStops) {
    TabCol ft{}, ht{};
    i16 n = 0;
    TABLYR(0.1f, 0.2f, 8.0f, 300.0f, coef(-200.0f), n, ft, ht);
    EXPECT_EQ(n, 999);
    EXPECT_NEAR(ht(999), 100.0f + 998 * 0.1f, 1e-3f);
    TABTOP(1.0f, 8.0f, 300.0f, 50.0f, n, ft, ht);
    EXPECT_EQ(n, 999);
}

TEST(Tabval, ValleyPiecesWithExactEnds) {
    // E layer 0.2 .. 3.0 MHz, peak 105.3 km, a(1) only; valley 30 km wide, 1 MHz deep, 10 km step.
    const Arr1<float, 3> ae{-20.0f, 0.0f, 0.0f};
    TabCol ft{}, ht{};
    i16 n = 1;
    ft(1) = 3.0f;
    ht(1) = 105.3f;
    float hm = 105.3004f;
    TABVAL(10.0f, 30.0f, 1.0f, 0.2f, 3.0f, hm, ae, n, ft, ht);
    EXPECT_EQ(hm, round3(105.3004f));
    ASSERT_EQ(n, 1 + 6);
    // The descent mirrors the E layer's top: h = HM + (W/3) sqrt(X') with X' normalised from the
    // floor (2 MHz) to foE.
    EXPECT_EQ(ht(2), 110.0f);
    const double s = (110.0 - 105.3) / 10.0;
    EXPECT_NEAR(ft(2), 3.0 * std::exp(s * s * std::log(2.0 / 3.0)), 2e-4);
    EXPECT_EQ(ft(3), 2.0f);
    EXPECT_FLOAT_EQ(ht(3), 115.3f);  // descent ends exactly at HM + W/3
    EXPECT_EQ(ft(4), 2.0f);
    EXPECT_EQ(ht(4), 120.0f);
    EXPECT_EQ(ft(5), 2.0f);
    EXPECT_FLOAT_EQ(ht(5), 125.3f);
    EXPECT_NEAR(ft(6), 2.0f + 0.1f * 4.7f, 1e-4f);  // linear rise
    EXPECT_EQ(ht(6), 130.0f);
    EXPECT_EQ(ft(7), 3.0f);
    EXPECT_FLOAT_EQ(ht(7), 135.3f);
}

TEST(Tabval, FloorAtLeast02AndNothingWithoutWidthOrDepth) {
    const Arr1<float, 3> ae{-20.0f, 0.0f, 0.0f};
    TabCol ft{}, ht{};
    i16 n = 1;
    ft(1) = 0.6f;
    ht(1) = 100.0f;
    float hm = 100.0f;
    TABVAL(1.0f, 9.0f, 0.5f, 0.2f, 0.6f, hm, ae, n, ft, ht);
    ASSERT_GT(n, 1);
    float lowest = 9.0f;
    for (int i = 2; i <= n; ++i) lowest = std::fmin(lowest, ft(i));
    EXPECT_EQ(lowest, 0.2f);
    EXPECT_EQ(ht(n), 109.0f);

    n = 1;
    float hm2 = 100.0004f;
    TABVAL(1.0f, 0.0f, 0.5f, 0.2f, 0.6f, hm2, ae, n, ft, ht);
    TABVAL(1.0f, 9.0f, 0.0f, 0.2f, 0.6f, hm2, ae, n, ft, ht);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(hm2, 100.0004f);  // not snapped when nothing is done
}

TEST(Tabtop, ChapmanTopsideAndItsLimits) {
    struct Case {
        const char* name;
        float hsc;
        int n;  // expected points above the 300 km peak
    };
    const Case cases[] = {
        {"no scale height: 1.6 * 9999 km, up to 1000 km", 9999.0f, 700},
        {"zero scale height: none", 0.0f, 0},
        {"negative scale height: none", -5.0f, 0},
        {"falls below 0.2 MHz before 1000 km", 10.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TabCol ft{}, ht{};
        i16 n = 0;
        TABTOP(1.0f, 8.0f, 300.0f, c.hsc, n, ft, ht);
        const double sh = 1.6 * c.hsc;
        auto fn = [&](double h) {
            const double z = (h - 300.0) / sh;
            return 8.0 * std::exp(0.5 * ((1.0 - z) - std::exp(-z)));
        };
        if (c.n >= 0) {
            EXPECT_EQ(n, c.n);
        } else {
            // The last point is the last one at or above 0.2 MHz.
            ASSERT_GT(n, 0);
            EXPECT_GE(fn(ht(n)), 0.2);
            EXPECT_LT(fn(ht(n) + 1.0), 0.2);
        }
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(ht(i), 300.0f + static_cast<float>(i));
            EXPECT_NEAR(ft(i), fn(ht(i)), 1e-5 * 8.0);
        }
    }
}

namespace {

// A profile of square-root layers: E 0.2..3 MHz at 110 km (from 90 km), no valley, F2 from the
// E peak to 8 MHz at 300 km.
void simple_profile() {
    reset_run_state();
    rs().LAYPAR.FBND(1) = 0.2f;
    rs().LAYPAR.FBND(2) = 3.0f;
    rs().LAYPAR.FBND(3) = 3.0f;
    rs().LAYPAR.FBND(4) = 8.0f;
    rs().LAYPAR.ZME = 110.0f;
    rs().LAYPAR.ECOEF(1) = -20.0f;
    rs().LAYPAR.ZMF2 = 300.0f;
    rs().LAYPAR.F2COEF(1) = -190.0f;
    rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = 0;
    rs().RUNPAR.HSCALE = 50.0f;
}

}  // namespace

TEST(Nhtable, OneKmTableCopyAndTopside) {
    simple_profile();
    rs().TABPRF.DHSTEP = 1.0f;
    NHTABLE(0);
    ASSERT_EQ(rs().TABPRF.NHT, 21 + 190);
    EXPECT_EQ(rs().TABPRF.TABHGT(22), 111.0f);  // F2 from the valley's (here the E peak's) last point
    EXPECT_EQ(rs().TABPRF.TABFRQ(rs().TABPRF.NHT), 8.0f);
    EXPECT_EQ(rs().TABPRF.NHT2, rs().TABPRF.NHT);
    EXPECT_EQ(rs().TABPRF.TABHGT2(100), rs().TABPRF.TABHGT(100));
    EXPECT_EQ(rs().TABPRF.TABFRQ2(100), rs().TABPRF.TABFRQ(100));

    // The final table with step 1 keeps the 1-km table and adds the topside only.
    const i16 n0 = rs().TABPRF.NHT;
    const float f50 = rs().TABPRF.TABFRQ(50);
    rs().LAYPAR.FBND(4) = 9.0f;  // ignored: the topside starts at the peak of the kept table
    NHTABLE(1);
    EXPECT_GT(rs().TABPRF.NHT, n0);
    EXPECT_EQ(rs().TABPRF.TABFRQ(50), f50);
    EXPECT_EQ(rs().TABPRF.TABHGT(n0 + 1), 301.0f);
    EXPECT_LT(rs().TABPRF.TABFRQ(n0 + 1), 8.0f);
    EXPECT_GT(rs().TABPRF.TABFRQ(n0 + 1), 7.99f);
    EXPECT_EQ(rs().TABPRF.NHT2, n0);
    EXPECT_EQ(rs().TABPRF.DHSTEP, 1.0f);
}

TEST(Nhtable, StepZeroOtherStepsAndMissingEPeak) {
    simple_profile();
    rs().TABPRF.DHSTEP = 0.0f;
    NHTABLE(0);
    EXPECT_EQ(rs().TABPRF.NHT, 211);  // the intermediate table is always 1 km
    EXPECT_EQ(rs().TABPRF.DHSTEP, 0.0f);
    NHTABLE(1);
    EXPECT_EQ(rs().TABPRF.NHT, 0);
    EXPECT_EQ(rs().TABPRF.TABHGT(1), 0.0f);

    simple_profile();
    rs().TABPRF.DHSTEP = 5.0f;
    NHTABLE(0);
    NHTABLE(1);
    EXPECT_EQ(rs().TABPRF.DHSTEP, 5.0f);
    EXPECT_EQ(rs().TABPRF.NHT2, 211);
    EXPECT_EQ(rs().TABPRF.TABHGT(2), 95.0f);
    EXPECT_EQ(rs().TABPRF.TABHGT(5), 110.0f);   // E peak
    EXPECT_EQ(rs().TABPRF.TABHGT(6), 115.0f);   // F2
    EXPECT_EQ(rs().TABPRF.TABHGT(43), 300.0f);  // F2 peak
    EXPECT_EQ(rs().TABPRF.TABHGT(44), 305.0f);  // topside

    simple_profile();
    rs().LAYPAR.FBND(2) = 0.0f;
    rs().LAYPAR.FBND(3) = 0.0f;
    rs().TABPRF.DHSTEP = 1.0f;
    NHTABLE(0);
    EXPECT_EQ(rs().TABPRF.NHT, 0);
    NHTABLE(1);
    EXPECT_GT(rs().TABPRF.NHT, 0);
    EXPECT_EQ(rs().TABPRF.TABHGT(1), 301.0f);  // topside only
}
