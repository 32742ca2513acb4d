/*
 * Table tests of two F1 checks that report through the shared run state: each case starts from
 * status 2, which a check either keeps or replaces with a failure code.
 */
#include "inversion/f1_region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "steps_fixture.h"

namespace vorn {
namespace {

TEST(F1Checks, SolverResultAndThicknessStatuses) {
    struct Case {
        i16 kcheck;
        float err;
        i16 status;
    };
    // An error of 99.999 passes and 100 fails, so the limit itself is rejected; NaN must fail too,
    // although it compares false with every number.
    for (const Case& c : {Case{0, 5.0f, 2}, Case{1, 5.0f, 25}, Case{2, 5.0f, 11}, Case{-1, 5.0f, 11},
                          Case{0, 99.999f, 2}, Case{0, 100.0f, 11}, Case{0, NAN, 11}}) {
        testing::base_state();
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
        rs().INVCTL.KCHECK = c.kcheck;
        EXPECT_EQ(f1_result_check(c.err), c.status == 2) << c.kcheck << " " << c.err;
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), c.status);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_F1_KCHECK), c.kcheck);
        EXPECT_EQ(rs().INVSTA.IERRF1, c.kcheck);
    }
    struct Thick {
        float a1, a2;
        i16 status;
    };
    // F1 start at 110 km, E peak at 100 km: ZMF1 = 110 - (a1 + a2).
    for (const Thick& c : {Thick{-60, 10, 2}, Thick{5, 5, 10}, Thick{-1000, 900, 10}, Thick{-200, 9, 10}}) {
        testing::base_state();
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
        rs().LAYPAR.ZME = 100.0f;
        rs().INVCTL.HSTRT(2) = 110.0f;
        rs().LAYPAR.F1COEF(1) = c.a1;
        rs().LAYPAR.F1COEF(2) = c.a2;
        // The four peaks come out at 160, 100, 210 and 301 km; only the first passes, and one
        // level with the E peak is rejected.
        f1_thickness_check(5);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), c.status) << c.a1;
        EXPECT_FLOAT_EQ(rs().LAYPAR.ZMF1, 110.0f - (c.a1 + c.a2));
    }
}

}  // namespace
}  // namespace vorn
