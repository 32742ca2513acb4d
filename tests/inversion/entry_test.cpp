#include "inversion/entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "steps_fixture.h"

namespace vorn {
namespace {

using testing::Profile;
using testing::Record;

struct Truth {
    float zme, zmf1, zmf2, valwid;
};

// Builds the sounding of profile p with record r, remembers the true layer heights, and loads
// the record into a clean run state.
Truth sounding(const Profile& p, const Record& r0) {
    testing::base_state();
    const Record r = testing::trace_record(p, r0);
    const Truth t{rs().LAYPAR.ZME, rs().LAYPAR.ZMF1, rs().LAYPAR.ZMF2, rs().LAYPAR.VALWID};
    testing::load_record(r);
    return t;
}

std::string run_inversion() {
    ::testing::internal::CaptureStdout();
    PROFIL1();
    return ::testing::internal::GetCapturedStdout();
}

TEST(Profil1, DaytimeProfileWithoutF1IsRecovered) {
    const Truth t = sounding(Profile{}, Record{});
    EXPECT_EQ(run_inversion(), "");
    const Laypar& L = rs().LAYPAR;
    ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 1);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 0);
    EXPECT_NEAR(L.ZME, t.zme, 0.05f);
    EXPECT_NEAR(L.VALWO, t.valwid, 0.05f);
    EXPECT_NEAR(L.ZMF2, t.zmf2, 1.0f);
    EXPECT_NEAR(rs().SNDINP.FOF2OUT, 6.025f, 0.01f);
    EXPECT_EQ(rs().SNDINP.FOF2OUT, rs().RUNPAR.REALIN(REALIN_FMAXLINE));
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.01f);
    EXPECT_LT(L.ERRF2, 1.0f);
    // Without F1: E start, E top = F1 top (the F2 start), F2 top; no F1 start reported.
    EXPECT_EQ(L.FBND(1), 0.2f);
    EXPECT_EQ(L.FBND(2), 3.01f);
    EXPECT_EQ(L.FBND(3), 3.01f);
    EXPECT_EQ(L.FBND(4), rs().SNDINP.FOF2OUT);
    EXPECT_EQ(L.FSTF2, 3.01f);
    EXPECT_EQ(L.FSTF1, 0.0f);
    EXPECT_NE(L.YF2, 9999.0f);
    EXPECT_GT(L.ZHALF, L.ZME);
    EXPECT_LT(L.ZHALF, L.ZMF2);
}

TEST(Profil1, EaLayerAboveFoEGetsItsValleyToTheFProfile) {
    sounding(Profile{}, Record{});
    rs().TABPRF.DHSTEP = 5.0f;
    for (long i = 1; i <= 6; ++i) {
        rs().EAPAR.EAFRQ(i) = 2.0f + 0.38f * static_cast<float>(i - 1);
        rs().EAPAR.EAHGT(i) = 100.0f + 3.0f * static_cast<float>(i);
    }
    run_inversion();
    ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    ASSERT_GT(rs().TABPRF.NHT, 0);
    const Eapar& ea = rs().EAPAR;
    EXPECT_FLOAT_EQ(ea.FOEA, 3.9f + 0.01f);
    ASSERT_GT(ea.NEATAB, 0);
    // The table ends at the top of the valley, back at FOEA, where the F profile reaches it.
    EXPECT_EQ(ea.EAFRQ(ea.NEATAB), ea.FOEA);
    const Laypar& L = rs().LAYPAR;  // FBND(3) is the F2 start, FBND(4) its peak
    const float h = layer_height(ea.FOEA, L.FBND(3), L.FBND(4), L.ZMF2, L.F2COEF, 5);
    EXPECT_GT(h, ea.HMEA);
    EXPECT_NEAR(ea.EAHGT(ea.NEATAB), h, 0.002f);
}

TEST(Profil1, DaytimeProfileWithF1IsRecovered) {
    Profile p;
    p.fc1 = 3.92f;
    Record r;
    r.foF1 = 3.9f;
    const Truth t = sounding(p, r);
    run_inversion();
    const Laypar& L = rs().LAYPAR;
    ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_F1_SCALED), 1);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_F1_KCHECK), 0);
    EXPECT_EQ(rs().INVSTA.IERRF1, 0);
    EXPECT_NEAR(L.ZMF1, t.zmf1, 1.5f);
    EXPECT_NEAR(L.ZMF2, t.zmf2, 1.5f);
    EXPECT_NEAR(rs().SNDINP.FOF1OUT, 3.92f, 0.015f);
    // With F1: the F2 start reported is the F1 peak, the F1 start the E peak.
    EXPECT_EQ(L.FBND(2), 3.01f);
    EXPECT_EQ(L.FBND(3), rs().SNDINP.FOF1OUT);
    EXPECT_EQ(L.FSTF2, rs().SNDINP.FOF1OUT);
    EXPECT_EQ(L.FSTF1, 3.01f);
    EXPECT_NE(L.YF1, 9999.0f);
    EXPECT_GT(L.YF1, 0.0f);
}

TEST(Profil1, F2DataFarAboveFoEUseTheGrowingTermFit) {
    Record r;
    r.fminF = 4.0f;
    const Truth t = sounding(Profile{}, r);
    run_inversion();
    ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_NEAR(rs().LAYPAR.ZMF2, t.zmf2, 3.0f);
    // The peak frequency is put back to the scaled foF2 on the grid after the term-by-term fit.
    EXPECT_EQ(rs().SNDINP.FOF2OUT, 6.0f);
}

TEST(Profil1, ScaledF1WithoutF1PointsIsModelledInTheF2Step) {
    Profile p;
    p.fc1 = 3.92f;
    Record r;
    r.foF1 = 3.9f;
    r.fminF = 4.0f;
    const Truth t = sounding(p, r);
    run_inversion();
    const Laypar& L = rs().LAYPAR;
    ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().INVSTA.IERRF1, 0);
    EXPECT_GT(L.ZMF1, L.ZME);
    EXPECT_LT(L.ZMF1, L.ZMF2);
    EXPECT_NE(L.YF1, 9999.0f);
    EXPECT_NEAR(L.ZMF2, t.zmf2, 5.0f);
    EXPECT_EQ(L.FSTF1, 3.01f);  // F1 layer present: E peak reported
}

TEST(Profil1, NoETraceTakesThePredictedFoE) {
    Record r;
    r.foE = 0.0f;
    Profile p;
    sounding(p, r);
    Trcdat& t = rs().TRCDAT;
    for (long K = 1; K <= 2048; ++K) t.TRACEL(K, 3) = 999.9f;
    rs().SNDINP.FMINE = 0.0f;
    rs().SNDINP.MINFE = 9999;
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 2;
    run_inversion();
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 2);
    EXPECT_EQ(rs().SNDINP.FOEOUT, 999.9f);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 1);
}

TEST(Profil1, TooFewF2PointsAreReportedAndTheFLayersCleared) {
    Record r;
    r.foF2 = 3.2f;  // two F2 points
    sounding(Profile{}, r);
    rs().RUNPAR.REALIN(REALIN_FMAXLINE) = 3.2f;
    run_inversion();
    const Laypar& L = rs().LAYPAR;
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 12);
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.01f);  // E peak of the E step
    EXPECT_EQ(rs().SNDINP.FOF2OUT, 3.2f);
    EXPECT_FLOAT_EQ(rs().RUNPAR.REALIN(REALIN_FMAXLINE), 3.2f + 0.005f);
    EXPECT_NE(L.ECOEF(1), 0.0f);
    EXPECT_EQ(L.F2COEF(1), 0.0f);
    EXPECT_EQ(L.VALWO, 0.0f);
    EXPECT_EQ(L.VALDO, 0.0f);
    EXPECT_EQ(L.FSTF1, 0.0f);
}

TEST(Profil1, FrequencyRangeErrorsOfF1AndF2) {
    struct Case {
        float foF1, foF2;
        i16 status;
        const char* text;
    };
    // foF1 or foF2 at or below the E peak (3.01 MHz) with data present.
    for (const Case& c : {Case{3.0f, 6.0f, 6, " F1 LAYER: FSTART,FEND=   3.010   3.000\n"
                                              " DATA ERROR: F1-REGION FREQUENCY RANGE ERROR!\n"},
                          Case{9999.0f, 3.0f, 5, " F2 LAYER: FSTART,FEND=   3.010   3.000\n"
                                                 " DATA ERROR: F2-REGION FREQUENCY RANGE ERROR!\n"}}) {
        Profile p;
        Record r;
        r.foF1 = c.foF1;
        r.foF2 = c.foF2;
        r.fminF = 2.5f;
        sounding(p, r);
        EXPECT_EQ(run_inversion(), c.text);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), c.status);
    }
}

TEST(Profil1, F1TraceWithoutUsableHeightsIsUnreasonable) {
    Profile p;
    p.fc1 = 3.92f;
    Record r;
    r.foF1 = 3.9f;
    testing::base_state();
    r = testing::trace_record(p, r);
    // Every F1 line holds the old no-echo height 999: its range index still looks valid.
    for (auto& [K, h] : r.fTrace)
        if (static_cast<float>(K) * 0.05f <= 3.9f) h = 999.0f;
    testing::load_record(r);
    run_inversion();
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 9);
    EXPECT_EQ(rs().LAYPAR.ERRF1, 0.0f);
}

TEST(Profil1, FoF2AboveTheFrequencyLinesStopsBeforeInverting) {
    Record r;
    sounding(Profile{}, r);
    rs().RUNPAR.FQINCR = 0.025f;
    rs().SNDINP.FOF2 = 30.0f;
    rs().SNDINP.IFOM = 1200;
    rs().SNDINP.FOE = 3.4f;
    rs().LAYPAR.ZME = 104.5f;  // the record's hmE
    rs().LAYPAR.ECOEF(1) = -9.0f;  // left by an earlier sounding
    rs().LAYPAR.F2COEF(2) = 5.0f;
    rs().LAYPAR.ZMF2 = 280.0f;
    rs().EAPAR.EAFRQ(1) = 2.0f;
    rs().EAPAR.EAHGT(1) = 100.0f;
    rs().RUNPAR.IDEBUG = 2;
    EXPECT_EQ(run_inversion(),
              "   SCALED FOF2 > MAXIMUM FREQUENCY LINE!\n"
              " ******* VORN  VR 4.33  FLAGS :  1 8 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 *******\n");
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 8);
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.4f);  // the E region was never set up
    EXPECT_EQ(rs().LAYPAR.ZME, 104.5f);
    EXPECT_EQ(rs().LAYPAR.ECOEF(1), 0.0f);
    EXPECT_EQ(rs().LAYPAR.F2COEF(2), 0.0f);
    EXPECT_EQ(rs().LAYPAR.ZMF2, 0.0f);
    EXPECT_EQ(rs().EAPAR.FOEA, 0.0f);  // nothing of the sequence ran
}

TEST(Profil1, NoGyrofrequencyMeansNoInversion) {
    sounding(Profile{}, Record{});
    rs().SNDINP.FH2 = 0.0f;
    rs().SNDINP.FOE = 3.0f;
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 2;
    rs().LAYPAR.ZME = 104.5f;
    EXPECT_EQ(run_inversion(),
              "     DIP ANGLE(RADIANS), GYROFREQUENCY (MHZ)=    1.0000    0.0000\n"
              "     FQINCR (MHZ)=    0.0500\n"
              "      DATA ERROR: INVERSION IS IMPOSSIBLE!\n");
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
    EXPECT_EQ(rs().LAYPAR.YE, 9999.0f);
    EXPECT_EQ(rs().RUNPAR.ITEC, 9999.0f);
    EXPECT_EQ(rs().SNDINP.FOEOUT, 3.0f);
    EXPECT_EQ(rs().LAYPAR.ZME, 104.5f);
    EXPECT_EQ(rs().RUNPAR.VERSN, "VS.04.33");
}

TEST(Profil1, CalendarAndSunspotNumberOfTheSounding) {
    struct Case {
        i16 iyr, iday, year4, month, dmon;
    };
    for (const Case& c : {Case{69, 100, 2069, 4, 10}, Case{70, 100, 1970, 4, 10}, Case{1999, 100, 1999, 4, 10},
                          Case{4, 32, 2004, 2, 1}, Case{4, 60, 2004, 2, 29}, Case{5, 60, 2005, 3, 1}}) {
        testing::base_state();
        rs().SNDINP.FH2 = 0.0f;  // the calendar and the lookup come before the input checks
        rs().RUNPAR.IYR = c.iyr;
        rs().RUNPAR.IDAY = c.iday;
        rs().RUNPAR.ISSN = 77;
        run_inversion();
        EXPECT_EQ(rs().RUNPAR.IYEAR4, c.year4) << c.iyr << " " << c.iday;
        EXPECT_EQ(rs().RUNPAR.IMONTH, c.month);
        EXPECT_EQ(rs().RUNPAR.IDMON, c.dmon);
        EXPECT_EQ(rs().INVSTA.SSNR, 77.0f);
        if (c.year4 == 2069) {
            EXPECT_EQ(rs().RUNPAR.ISSN, -1);  // beyond the sunspot table
        } else {
            EXPECT_GE(rs().RUNPAR.ISSN, 0);
        }
    }
}

}  // namespace
}  // namespace vorn
