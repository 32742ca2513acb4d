#include "inversion/handoff.h"

#include <gtest/gtest.h>

#include "steps_fixture.h"

namespace vorn {
namespace {

// Working results of a sounding: E 0.2..3.01 MHz, F1 peak 3.9, F2 peak 6.1, valley 5 km.
void working_results(i16 status, i16 esource, bool f1) {
    testing::base_state();
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;
    L.FBND(1) = 0.2f;
    L.FBND(2) = 3.01f;
    L.FBND(3) = f1 ? 3.9f : 3.01f;
    L.FBND(4) = 6.1f;
    L.ECOEF(1) = -18.0f;
    L.F1COEF(1) = -30.0f;
    L.F2COEF(1) = -70.0f;
    L.VALWID = 5.0f;
    L.VALDEP = 0.11f;
    L.ERRE = 1.23456f;
    L.ERRF1 = 0.0004f;
    L.ERRF2 = 2.0006f;
    s.IQUALE(IQUALE_STATUS) = status;
    s.IQUALE(IQUALE_E_SOURCE) = esource;
    s.IQUALE(IQUALE_F1_SCALED) = f1 ? 1 : 0;
    s.FOE = 3.0f;
    s.FOF1 = f1 ? 3.85f : 9999.0f;
    s.FOF2 = 6.0f;
    s.FOF2OUT = 6.0f;  // as the inversion's start sets it
    rs().RUNPAR.REALIN(REALIN_FMAXLINE) = 6.005f;
    rs().SEQCTL.ESETUP = 1;
}

TEST(Outpar, InvertedProfileWithF1) {
    working_results(2, 1, true);
    OUTPAR();
    const Laypar& L = rs().LAYPAR;
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.01f);
    EXPECT_EQ(rs().SNDINP.FOE, 3.0f);  // the scaled foE stays as decoded
    EXPECT_EQ(rs().SNDINP.FOF1OUT, 3.9f);
    EXPECT_EQ(rs().SNDINP.FOF2OUT, 6.1f);
    EXPECT_EQ(rs().SNDINP.FOF2, 6.0f);  // the scaled value stays as read
    EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FMAXLINE), 6.1f);
    // The boundaries stay in the order they were built; the reported ones get their own fields.
    EXPECT_EQ(L.FBND(1), 0.2f);
    EXPECT_EQ(L.FBND(2), 3.01f);
    EXPECT_EQ(L.FBND(3), 3.9f);
    EXPECT_EQ(L.FBND(4), 6.1f);
    EXPECT_EQ(L.FSTF2, 3.9f);
    EXPECT_EQ(L.FSTF1, 3.01f);
    EXPECT_EQ(L.FTOPE, 3.01f);
    EXPECT_EQ(L.VALWO, 5.0f);
    EXPECT_EQ(L.VALDO, 0.11f);
    EXPECT_EQ(L.F2COEF(1), -70.0f);
    EXPECT_FLOAT_EQ(L.ERRE, 1.235f);
    EXPECT_EQ(L.ERRF1, 0.0f);
    EXPECT_FLOAT_EQ(L.ERRF2, 2.001f);
}

TEST(Outpar, InvertedProfileWithoutF1) {
    working_results(2, 3, false);
    OUTPAR();
    EXPECT_EQ(rs().SNDINP.FOF1OUT, 9999.0f);
    EXPECT_EQ(rs().LAYPAR.FSTF2, 3.01f);
    EXPECT_EQ(rs().LAYPAR.FSTF1, 0.0f);
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.01f);
}

TEST(Outpar, FailedInversions) {
    struct Case {
        i16 status, esource;
        float foe, ecoef;
    };
    // Scaled or traced E: foE is the E peak and the E coefficients stay; predicted E: foE is
    // marked 999.9 and the E coefficients go.
    for (const Case& c : {Case{12, 3, 3.01f, -18.0f}, Case{12, 1, 3.01f, -18.0f}, Case{5, 2, 999.9f, 0.0f}}) {
        working_results(c.status, c.esource, true);
        rs().INVSTA.IERRF1 = 0;
        OUTPAR();
        const Laypar& L = rs().LAYPAR;
        EXPECT_EQ(rs().SNDINP.FOEOUT, c.foe) << c.status << " " << c.esource;
        EXPECT_EQ(L.ECOEF(1), c.ecoef);
        EXPECT_EQ(rs().SNDINP.FOF2OUT, 6.0f);
        EXPECT_EQ(rs().SNDINP.FOF1OUT, 3.85f);
        EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FMAXLINE), 6.005f);
        EXPECT_EQ(L.F1COEF(1), 0.0f);
        EXPECT_EQ(L.F2COEF(1), 0.0f);
        EXPECT_EQ(L.VALWO, 0.0f);
        EXPECT_EQ(L.VALDO, 0.0f);
    }
    // A failed F1 solution reports no E peak in the fourth boundary.
    working_results(11, 1, true);
    rs().INVSTA.IERRF1 = 2;
    OUTPAR();
    EXPECT_EQ(rs().LAYPAR.FSTF1, 0.0f);
    EXPECT_EQ(rs().LAYPAR.FTOPE, 3.01f);
    // Before the E region is set up, IQUALE(IQUALE_E_SOURCE) is still the driver's trace flag: foE
    // stays.
    working_results(0, 2, true);
    rs().SEQCTL.ESETUP = 0;
    OUTPAR();
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.0f);
}

}  // namespace
}  // namespace vorn
