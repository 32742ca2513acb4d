/*
 * Checks what SETUP() derives for one region of the inversion from the scaled inputs and the
 * prepared trace points. A test resets the run state, fills the inputs, selects the region through
 * IRGN (1 for E, 2 for F1, 3 for F2), calls SETUP() and reads the results back from INVCTL,
 * LAYPAR, SNDINP and TRCDAT. All of this passes through the shared rs() state, so the reset has to
 * come first and IRGN must be set before the call. The cases cover the region's start and end
 * frequency, its points and term count, when foE is predicted again, and the rejection of an
 * unknown region.
 */
#include <gtest/gtest.h>

#include <vector>

#include "state/runstate.h"
#include "inversion/setup.h"
#include "prediction/predict.h"

using namespace vorn;

namespace {

// Prepared points: nE E points, then F points at the given frequencies and heights, the first
// nF1 of them F1.
void prepare(long nE, const std::vector<float>& f, const std::vector<float>& h, long nF1) {
    // E frequencies run 1.5, 2.0, 2.5 and so on, with heights 101, 102, 103, so a point picked
    // from the wrong index shows up in the comparisons.
    for (long i = 1; i <= nE; ++i) {
        rs().TRCDAT.FRQDAT(i) = 1.0f + 0.5f * static_cast<float>(i);
        rs().TRCDAT.HGTDAT(i) = 100.0f + static_cast<float>(i);
    }
    for (std::size_t j = 0; j < f.size(); ++j) {
        // The arrays count from 1 and f from 0: with nE = 2, f[0] lands at index 3, directly
        // behind the E points.
        rs().TRCDAT.FRQDAT(nE + 1 + static_cast<long>(j)) = f[j];
        rs().TRCDAT.HGTDAT(nE + 1 + static_cast<long>(j)) = h[j];
    }
    rs().TRCDAT.NFQE = static_cast<i16>(nE);
    rs().TRCDAT.NFQF1 = static_cast<i16>(nF1);
    // NFQF counts only the F points behind the F1 ones, so six F points with nF1 = 3 give NFQF =
    // 3.
    rs().TRCDAT.NFQF = static_cast<i16>(static_cast<long>(f.size()) - nF1);
}

// Predictions present and the sunspot number unchanged, so the E setup does not predict again.
void no_new_prediction(float foe_pred) {
    rs().RUNPAR.ISSN = 80;
    rs().INVSTA.SSNR = 80.0f;
    rs().RUNPAR.REALIN(REALIN_FOEP) = foe_pred;
}

}  // namespace

TEST(SetupE, EndFrequencyBySource) {
    struct Case {
        const char* name;
        long nE;
        float foe, foe_pred, fminf, step;
        float fend;
        // Expected origin of the E end frequency: 1 with E points, 2 for the prediction alone, 3
        // for a scaled foE without points.
        i16 source;
    };
    // Without points the end stays below the F trace: a predicted 2.9 against FMINF 2.5 and step
    // 0.1 is cut to 2.5 - 0.08 = 2.42, while 2.4 passes unchanged. With points, a scaled 3.14
    // drops to the 0.05 grid at 3.10 and gains 0.2 of a step, giving 3.11. Scaled values of 99 and
    // 0.3 are not used, and the prediction of 2.9 is taken as it is.
    const Case cases[] = {
        {"no points, predicted foE reaches the F trace", 0, 0.0f, 2.9f, 2.5f, 0.1f, 2.5f - 0.8f * 0.1f, 2},
        {"no points, predicted foE below the F trace", 0, 0.0f, 2.4f, 2.5f, 0.1f, 2.4f, 2},
        {"no points, scaled foE", 0, 2.0f, 1.8f, 2.5f, 0.1f, 2.0f, 3},
        {"no points, scaled foE, prediction reaches F", 0, 2.0f, 2.9f, 2.5f, 0.1f, 2.42f, 3},
        {"no points, F trace starting at 0.3 MHz", 0, 0.0f, 2.9f, 0.3f, 0.1f, 0.0f, 2},
        {"points, foE snapped to the grid", 3, 3.14f, 2.9f, 4.0f, 0.05f, 3.10f + 0.2f * 0.05f, 1},
        {"points, foE 99", 3, 99.0f, 2.9f, 4.0f, 0.05f, 2.9f, 1},
        {"points, foE 0.3", 3, 0.3f, 2.9f, 4.0f, 0.05f, 2.9f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = c.step;
        no_new_prediction(c.foe_pred);
        rs().SNDINP.FOE = c.foe;
        rs().SNDINP.FMINF = c.fminf;
        prepare(c.nE, {}, {}, 0);
        rs().INVCTL.IRGN = 1;
        SETUP();
        EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FOEP), c.foe_pred);  // no new prediction
        EXPECT_NEAR(rs().INVCTL.FEND, c.fend, 1e-6f);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), c.source);
        EXPECT_EQ(rs().INVCTL.FSTART, 0.2f);
        EXPECT_EQ(rs().INVCTL.NTERM, 3);
        EXPECT_EQ(rs().INVCTL.NFQ, c.nE);
        EXPECT_EQ(rs().LAYPAR.FBND(1), 0.2f);
        EXPECT_EQ(rs().LAYPAR.FBND(2), rs().INVCTL.FEND);
        for (long i = 1; i <= c.nE; ++i) EXPECT_EQ(rs().INVCTL.HQ(i), rs().TRCDAT.HGTDAT(i));
    }
}

TEST(SetupF1, RegionAndJunction) {
    // Case 2 and 3: F1 3.5 .. 5.0 with its last two heights missing (one 0, one 999 = the
    // missing marker), F2 from 5.25.
    const std::vector<float> f9 = {3.5f, 3.75f, 4.0f, 4.25f, 4.5f, 4.75f, 5.0f, 5.25f, 5.5f};
    struct Case {
        const char* name;
        float step, fbnd2, fof1;
        std::vector<float> f, h;
        long nF1;
        float fof1_out, fend;
        i16 nfqf1, nfq;
        float last_fq, last_hq;  // the region's last point, when it has one
    };
    // In the second case the last usable F1 height, 260 at 4.5 MHz, exceeds the first F2 height of
    // 250, so the region ends at 4.5. In the third it is 240, so the end is the mean of 4.5 and
    // 5.25, which is 4.875 and falls to 4.75 on the 0.25 grid.
    const Case cases[] = {
        {"junction usable: no re-split, foF1 on the grid", 0.25f, 3.0f, 4.1f,
         {3.5f, 3.75f, 4.0f, 4.25f, 4.5f}, {200, 210, 220, 215, 230}, 3, 4.1f, 4.0f, 3, 3, 4.0f, 220},
        {"F1 height above the F2 height: foF1 = last usable F1 frequency", 0.25f, 3.0f, 5.0f, f9,
         {200, 210, 220, 230, 260, 0, 999, 250, 270}, 7, 4.5f, 4.5f, 5, 5, 4.5f, 260},
        {"F1 height not above: foF1 = grid of the mean 4.875; missing top takes the F2 height", 0.25f,
         3.0f, 5.0f, f9, {200, 210, 220, 230, 240, 0, 999, 250, 270}, 7, 4.75f, 4.75f, 6, 6, 4.75f, 250},
        {"no F1 points: starts and ends at E", 0.05f, 3.1f, 4.0f, {4.0f, 4.5f}, {250, 260}, 0, 4.0f, 3.1f,
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = c.step;
        rs().LAYPAR.FBND(2) = c.fbnd2;
        rs().SNDINP.FOF1 = c.fof1;
        prepare(2, c.f, c.h, c.nF1);
        rs().INVCTL.IRGN = 2;
        SETUP();
        EXPECT_EQ(rs().SNDINP.FOF1, c.fof1_out);
        EXPECT_EQ(rs().INVCTL.FEND, c.fend);
        EXPECT_EQ(rs().LAYPAR.FBND(3), c.fend);
        EXPECT_EQ(rs().TRCDAT.NFQF1, c.nfqf1);
        // Points cut from F1 pass to F2: counts of 7 and 2 become 5 and 4 in the second case, 6
        // and 3 in the third.
        EXPECT_EQ(rs().TRCDAT.NFQF1 + rs().TRCDAT.NFQF, static_cast<int>(c.f.size()));  // no point lost
        ASSERT_EQ(rs().INVCTL.NFQ, c.nfq);
        // An empty region has no first or last point to compare, and c.nfq would index element 0
        // of arrays that count from 1.
        if (c.nfq == 0) continue;
        EXPECT_EQ(rs().INVCTL.FSTART, c.fbnd2);
        EXPECT_EQ(rs().INVCTL.NTERM, 5);
        EXPECT_EQ(rs().INVCTL.FQ(1), c.f[0]);
        EXPECT_EQ(rs().INVCTL.FQ(c.nfq), c.last_fq);
        EXPECT_EQ(rs().INVCTL.HQ(c.nfq), c.last_hq);
    }
}

TEST(SetupF2, StartAndOffset) {
    struct Case {
        const char* name;
        i16 f1_scaled;
        i32 lf1mod;
        float fstart, first_fq;
    };
    // The F points are three for F1 (3.5 to 4.5) and three for F2 (4.75 to 5.5). LF1MOD = 2 moves
    // the first point taken back to 3.5, right behind the two E points.
    const Case cases[] = {
        {"F1 scaled: F2 after the F1 points", 1, 0, 4.0f, 4.75f},
        {"no F1 layer: starts at the E peak", 0, 0, 3.0f, 4.75f},
        {"F1 modelled in the F2 step: after the E points", 1, 2, 4.0f, 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = 0.25f;
        rs().LAYPAR.FBND(2) = 3.0f;
        // Deliberately different from FBND(2), so the case without an F1 layer can show that
        // SETUP() replaces this value with the E peak's 3.0.
        rs().LAYPAR.FBND(3) = 4.0f;
        rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = c.f1_scaled;
        rs().SNDINP.FOF2 = 6.1f;
        rs().INVCTL.LF1MOD = c.lf1mod;
        prepare(2, {3.5f, 4.0f, 4.5f, 4.75f, 5.0f, 5.5f}, {200, 210, 220, 230, 240, 250}, 3);
        rs().INVCTL.IRGN = 3;
        SETUP();
        EXPECT_EQ(rs().LAYPAR.FBND(3), c.fstart);
        EXPECT_EQ(rs().INVCTL.FSTART, c.fstart);
        EXPECT_EQ(rs().INVCTL.NFQ, 3);
        // foF2 of 6.1 falls to 6.0 on the 0.25 MHz grid, whichever start applies.
        EXPECT_EQ(rs().INVCTL.FEND, 6.0f);
        EXPECT_EQ(rs().LAYPAR.FBND(4), 6.0f);
        EXPECT_EQ(rs().INVCTL.FQ(1), c.first_fq);
    }
}

TEST(SetupF2, NoPointsLeavesPeakAlone) {
    reset_run_state();
    rs().RUNPAR.FQINCR = 0.25f;
    rs().LAYPAR.FBND(3) = 4.0f;
    // FBND(4), FEND and NTERM get values that the F2 setup would not produce here: foF2 6.1 would
    // give 6.0 and the term count would not be 3. Finding them unchanged proves they were not
    // written, while FSTART is still set.
    rs().LAYPAR.FBND(4) = 7.0f;
    rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = 1;
    rs().SNDINP.FOF2 = 6.1f;
    rs().INVCTL.FEND = 1.5f;
    rs().INVCTL.NTERM = 3;
    prepare(0, {}, {}, 0);
    rs().INVCTL.IRGN = 3;
    SETUP();
    EXPECT_EQ(rs().INVCTL.NFQ, 0);
    EXPECT_EQ(rs().INVCTL.FSTART, 4.0f);
    EXPECT_EQ(rs().INVCTL.FEND, 1.5f);
    EXPECT_EQ(rs().INVCTL.NTERM, 3);
    EXPECT_EQ(rs().LAYPAR.FBND(4), 7.0f);
}

TEST(Setup, IllegalRegion) {
    reset_run_state();
    // Starts non-zero so that the final check can tell a cleared status from one never touched.
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
    rs().INVCTL.IRGN = 4;
    // Capture must start before SETUP(), because the message goes to standard output and is
    // compared exactly, blanks included.
    testing::internal::CaptureStdout();
    SETUP();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " ILLEGAL VALUE OF IRGN=   4\n DATA ERROR: NO PROFILE INVERTED!\n");
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
}

namespace {

// A daytime sounding at a mid-latitude station; the E region has no points and no scaled foE.
void daytime_e_without_points(float foe_pred, float ssnr) {
    reset_run_state();
    rs().RUNPAR.REALIN(REALIN_LAT) = 40.0f;
    rs().RUNPAR.REALIN(REALIN_LON) = -105.0f;
    rs().RUNPAR.IYR = 5;
    rs().RUNPAR.IDAY = 172;
    rs().RUNPAR.IHR = 18;
    rs().RUNPAR.ISSN = 30;
    rs().INVSTA.SSNR = ssnr;
    rs().RUNPAR.REALIN(REALIN_FOEP) = foe_pred;
    rs().RUNPAR.FQINCR = 0.05f;
    // Keeps the F trace far above any foE accepted below (under 6 MHz), so the end frequency is
    // the prediction itself and not a value cut back below FMINF.
    rs().SNDINP.FMINF = 9.0f;
    rs().INVCTL.IRGN = 1;
}

}  // namespace

TEST(SetupE, PredictsAgainWhenNeeded) {
    daytime_e_without_points(9999.0f, 30.0f);
    // A direct call supplies the reference value, so the test does not depend on a fixed number
    // from the prediction model.
    PREDICT();
    const float predicted = rs().RUNPAR.REALIN(REALIN_FOEP);
    // These bounds rule out the 9999 placeholder as the reference; otherwise a prediction that
    // never ran could match in the first case.
    ASSERT_GT(predicted, 1.0f);
    ASSERT_LT(predicted, 6.0f);

    struct Case {
        const char* name;
        float foe_pred, ssnr;
    };
    // The second case stores a plausible 2.0, so only the mismatch between SSNR 31 and ISSN 30 can
    // trigger the new prediction.
    const Case cases[] = {
        {"stored prediction missing", 9999.0f, 30.0f},
        {"sunspot number changed since the entry", 2.0f, 31.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the whole state for each case, since the previous SETUP() has already
        // overwritten the stored foE.
        daytime_e_without_points(c.foe_pred, c.ssnr);
        SETUP();
        // Exact equality is intended: the same station, time and sunspot number go into both
        // predictions.
        EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_FOEP), predicted);
        EXPECT_EQ(rs().INVCTL.FEND, predicted);
        EXPECT_EQ(rs().LAYPAR.FBND(2), predicted);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 2);
    }
}
