#include "inversion/f2_region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "inversion/entry.h"
#include "inversion/f1_region.h"
#include "inversion/growing_fit.h"
#include "steps_fixture.h"

namespace vorn {
namespace {

// An F2 solution in COEF: the 80 km parabola from 3.01 to 6.0 MHz with its peak at 300 km.
void parabolic_solution(i16 irgn) {
    testing::base_state();
    Invctl& w = rs().INVCTL;
    w.IRGN = irgn;
    w.FSTART = 3.01f;
    w.FEND = 6.0f;
    w.NTERM = 5;
    float c[5];
    standard_shape(3.01f / 6.0f, c, 5);
    for (long k = 1; k <= 5; ++k) rs().LAYPAR.COEF(k) = 80.0f * c[k - 1];
    rs().LAYPAR.ZMF1 = rs().LAYPAR.ZMF2 = 300.0f;
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
}

float solution_height(float f) { return layer_height(f, 3.01f, 6.0f, 300.0f, rs().LAYPAR.COEF, 5); }

// Data at 3.1, 3.2, ... 5.9 MHz, `below` of them (from index `first`) 5 km under the solution,
// the others 20 km above it.
void data_with_bad_run(long first, long below) {
    Invctl& w = rs().INVCTL;
    w.NFQ = 29;
    for (long i = 1; i <= 29; ++i) {
        const float f = 3.0f + 0.1f * static_cast<float>(i);
        w.FQ(i) = f;
        const bool bad = i >= first && i < first + below;
        w.HQ(i) = solution_height(f) + (bad ? -5.0f : 20.0f);
    }
}

TEST(Heightchk, ShareOfTheRangeBelowTheSolution) {
    struct Case {
        const char* why;
        i16 irgn;
        long first, below;
        i16 status;
    };
    // The range is 6.0 - 3.1 = 2.9 MHz; 5 % of it is 0.145 MHz. A bad run of n points spans
    // n * 0.1 MHz from the last good point to the first good one after it.
    for (const Case& c : {Case{"all above", 3, 1, 0, 2}, Case{"one bad point: 0.2 MHz", 3, 10, 1, 8},
                          Case{"same in F1", 2, 10, 1, 9}, Case{"run to the last point", 3, 27, 3, 2}}) {
        parabolic_solution(c.irgn);
        data_with_bad_run(c.first, c.below);
        HEIGHTCHK();
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), c.status) << c.why;
    }
    // A repeated frequency ends the check before a later bad run.
    parabolic_solution(3);
    data_with_bad_run(20, 3);
    rs().INVCTL.FQ(15) = rs().INVCTL.FQ(14);
    HEIGHTCHK();
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
}

TEST(Parafitf, ParabolicLayerGivesItsOwnSemiThickness) {
    for (i16 irgn : {i16{2}, i16{3}}) {
        testing::base_state();
        Laypar& L = rs().LAYPAR;
        L.FBND(irgn) = 3.01f;
        L.FBND(irgn + 1) = 6.0f;
        float c[5];
        standard_shape(3.01f / 6.0f, c, 5);
        float sum = 0.0f;
        for (long k = 1; k <= 5; ++k) {
            (irgn == 2 ? L.F1COEF : L.F2COEF)(k) = 80.0f * c[k - 1];
            sum = sum + 80.0f * c[k - 1];
        }
        rs().INVCTL.HSTRT(irgn) = 200.0f;
        (irgn == 2 ? L.ZMF1 : L.ZMF2) = 200.0f - sum;
        L.YF1 = L.YF2 = 9999.0f;
        rs().INVCTL.IRGN = irgn;
        PARAFITF();
        const float y = irgn == 2 ? L.YF1 : L.YF2;
        EXPECT_NEAR(y, 80.0f, 0.5f) << irgn;
        EXPECT_LE(y, 80.0f * 1.005f);
        EXPECT_EQ((irgn == 2 ? L.YF2 : L.YF1), 9999.0f);
        EXPECT_FLOAT_EQ(rs().INVCTL.FSTART, (3.01f + 6.0f) / 2.0f);
        EXPECT_EQ(rs().INVCTL.FEND, 6.0f);
    }
}

TEST(SyntheticPoints, StopAboveTheLowerLimitAndRespectTheCapacity) {
    testing::base_state();
    testing::set_layers(testing::Profile{});
    Invctl& w = rs().INVCTL;
    w.IRGN = 3;
    w.NFQ = 2;
    w.FQ(1) = 3.3f;
    w.FQ(2) = 3.5f;
    ASSERT_TRUE(append_synthetic(2, 3.01f + 0.0001f));
    // 3.25, 3.2, ... 3.05: the last one above 3.0101 MHz.
    EXPECT_EQ(w.NFQ, 7);
    EXPECT_FLOAT_EQ(w.FQ(3), 3.25f);
    EXPECT_FLOAT_EQ(w.FQ(7), 3.05f);
    for (long i = 3; i <= 7; ++i) EXPECT_GT(w.HQ(i), rs().LAYPAR.ZME);
    EXPECT_EQ(w.FQ(1), 3.3f);
    // With the region almost full the synthetic points do not fit: the step fails instead.
    w.NFQ = 1020;
    for (long i = 1; i <= 1020; ++i) w.FQ(i) = 5.0f + 0.001f * i;
    EXPECT_FALSE(append_synthetic(1020, 3.0101f));
    EXPECT_LE(w.NFQ, 1024);
}

TEST(Fprof, BrokenF2TracesAreRejectedForTheirReason) {
    struct Case {
        float jump;
        i16 status;
        const char* message;
    };
    // The trace above 5 MHz shifted down (data below any monotonic solution) or far up (no
    // solution within 100 km of the data).
    for (const Case& c : {Case{-150.0f, 8, "   PHYSICALLY UNREASONABLE F2 TRACE!\n"},
                          Case{400.0f, 18, "   OSCILLATING F2 LAYER SOLUTION!\n"}}) {
        testing::base_state();
        testing::Record r = testing::trace_record(testing::Profile{}, testing::Record{});
        for (auto& [K, h] : r.fTrace)
            if (K >= 100) h += c.jump;
        testing::load_record(r);
        rs().RUNPAR.IDEBUG = 2;
        ::testing::internal::CaptureStdout();
        PROFIL1();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), c.status) << c.jump;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(rs().LAYPAR.F2COEF(1), 0.0f);  // cleared by the hand-off
        EXPECT_EQ(rs().TABPRF.NHT, 0);
    }
}

}  // namespace
}  // namespace vorn
