/*
 * Checks how SETRCE packs the gridded E and F traces into one list of frequencies and heights,
 * with counts for the E, F1 and F2 parts. Each test builds a Sounding, which resets the shared run
 * state, sets characteristics and echoes in it, calls SETRCE and reads the results back from that
 * state. The step must be set before the characteristics, because their grid indices are computed
 * from it.
 */
#include <gtest/gtest.h>

#include "common/conversions.h"
#include "state/runstate.h"
#include "inversion/trace.h"

using namespace vorn;

namespace {

// A sounding on a grid of step `step`, traces empty, the characteristic indices as the driver
// computes them (limit 10 MHz for the E indices, 50 MHz for the F indices).
struct Sounding {
    explicit Sounding(float step) {
        reset_run_state();
        rs().RUNPAR.FQINCR = step;
        rs().TRCDAT.TRACEL.fill(999.9f);
        rs().TRCDAT.ITRCF.fill(9999);
        // Starting at 2 lets a test tell an untouched status from the 0 that a failure writes.
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
        set_e(0, 0);
        set_f(0, 0, 9999);
    }
    static i16 index(float f, float limit) {
        // Both bounds are strict, and the quotient is cut, not rounded: 1.04 MHz at step 0.05 is
        // 20.8 and gives 20.
        return (f > 0 && f < limit) ? freq_index(f, rs().RUNPAR.FQINCR) : i16{9999};
    }
    void set_e(float fmin, float fo) {
        rs().SNDINP.FMINE = fmin;
        rs().SNDINP.FOE = fo;
        rs().SNDINP.MINFE = index(fmin, 10);
        rs().SNDINP.IFOE = index(fo, 10);
    }
    void set_f(float fmin, float fo2, float fo1) {
        rs().SNDINP.FMINF = fmin;
        rs().SNDINP.FOF2 = fo2;
        rs().SNDINP.FOF1 = fo1;
        rs().SNDINP.MINFF = index(fmin, 50);
        rs().SNDINP.IFOM = index(fo2, 50);
        rs().SNDINP.IFOF1 = index(fo1, 50);
        // This bound includes 50 while index() excludes it, so foF1 = 50 counts as scaled yet has
        // index 9999.
        rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = fo1 <= 50 ? 1 : 0;
    }
    // Echoes on every grid line k1..k2 of the E trace (column 3) or the F trace (column 2).
    static void echo(long col, long k1, long k2) {
        for (long k = k1; k <= k2; ++k) {
            rs().TRCDAT.TRACEL(k, col) = 100.0f + static_cast<float>(k);
            rs().TRCDAT.ITRCF(k, col) = 20;
        }
    }
};

}  // namespace

TEST(Setrce, EPartOnGridAndDroppedLine) {
    Sounding s(0.05f);
    s.set_e(1.0f, 3.0f);  // MINFE 20, IFOE 60
    Sounding::echo(3, 1, 2048);
    rs().TRCDAT.TRACEL(30, 3) = 999.9f;
    i16 lt = -1;
    SETRCE(lt);
    EXPECT_EQ(lt, 1);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    ASSERT_EQ(rs().TRCDAT.NFQE, 40);
    EXPECT_EQ(rs().TRCDAT.NFQF1 + rs().TRCDAT.NFQF, 0);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(1), 1.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.HGTDAT(1), 120.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(10), 1.45f);  // line 29
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(11), 1.55f);  // line 31: line 30 had no echo
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(40), 3.0f);
}

TEST(Setrce, OffGridMinimumEndsAboveCriticalAndFails) {
    Sounding s(0.05f);
    s.set_e(1.04f, 3.0f);  // MINFE still 20: the last line is 3.04 MHz
    Sounding::echo(3, 1, 2048);
    i16 lt = 1;
    SETRCE(lt);
    EXPECT_EQ(lt, 0);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
    EXPECT_EQ(rs().TRCDAT.NFQE, 40);  // counts as reached when the last line failed
}

TEST(Setrce, FTraceSplitAtFoF1AndIndexValidity) {
    Sounding s(0.05f);
    s.set_e(1.0f, 3.0f);
    s.set_f(2.0f, 6.0f, 4.0f);  // MINFF 40, IFOF1 80, IFOM 120
    Sounding::echo(3, 20, 60);
    Sounding::echo(2, 40, 120);
    // Each of the values 512, 0 and 9999 voids its line although a height is present. Later points
    // close up: 41 + 39 + 39 = 119.
    rs().TRCDAT.ITRCF(50, 2) = 512;
    rs().TRCDAT.ITRCF(51, 2) = 0;
    rs().TRCDAT.ITRCF(100, 2) = 9999;
    i16 lt = 0;
    SETRCE(lt);
    EXPECT_EQ(lt, 1);
    EXPECT_EQ(rs().TRCDAT.NFQE, 41);
    EXPECT_EQ(rs().TRCDAT.NFQF1, 39);  // lines 40..80 less 50 and 51
    EXPECT_EQ(rs().TRCDAT.NFQF, 39);   // lines 81..120 less 100
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(41 + 1), 2.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(41 + 39), 4.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(41 + 40), 4.05f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.HGTDAT(41 + 40), 181.0f);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(119), 6.0f);
}

TEST(Setrce, FPartsThatFormNothing) {
    struct Case {
        const char* name;
        float fmin, fo2, fo1;
        i16 nf1, nf2;
    };
    const Case cases[] = {
        {"foF1 above the trace: all F1", 2.0f, 6.0f, 7.0f, 101, 0},
        {"foF2 not scaled: no F2", 2.0f, 9999.0f, 9999.0f, 0, 0},
        {"no F1 scaled: all F2", 2.0f, 6.0f, 9999.0f, 0, 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sounding s(0.05f);
        s.set_e(1.0f, 3.0f);
        s.set_f(c.fmin, c.fo2, c.fo1);
        Sounding::echo(3, 20, 60);
        Sounding::echo(2, 40, 140);
        i16 lt = 0;
        SETRCE(lt);
        EXPECT_EQ(lt, 1);
        EXPECT_EQ(rs().TRCDAT.NFQF1, c.nf1);
        EXPECT_EQ(rs().TRCDAT.NFQF, c.nf2);
    }
}

TEST(Setrce, NoPointAtAllFails) {
    Sounding s(0.05f);
    s.set_e(1.0f, 3.0f);
    s.set_f(2.0f, 6.0f, 9999.0f);  // traces left empty
    i16 lt = 1;
    SETRCE(lt);
    EXPECT_EQ(lt, 0);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
}

// Lines outside the 2048 held ones count as "no echo"; the frequency tests still run.
TEST(Setrce, IndicesOutsideTheGridAreNoEcho) {
    {
        SCOPED_TRACE("fmin F below one step: index 0");
        Sounding s(0.2f);
        s.set_f(0.1f, 3.1f, 9999.0f);  // MINFF 0, IFOM 15
        ASSERT_EQ(rs().SNDINP.MINFF, 0);
        Sounding::echo(2, 1, 2048);
        i16 lt = 0;
        SETRCE(lt);
        EXPECT_EQ(lt, 1);
        EXPECT_EQ(rs().TRCDAT.NFQF, 15);
        EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(1), 0.3f);
    }
    {
        SCOPED_TRACE("foF1 = 50: IFOF1 9999");
        Sounding s(0.005f);
        s.set_f(2.0f, 5.0f, 50.0f);
        ASSERT_EQ(rs().SNDINP.IFOF1, 9999);
        ASSERT_EQ(rs().SNDINP.IQUALE(IQUALE_F1_SCALED), 1);
        Sounding::echo(2, 400, 1000);
        i16 lt = 0;
        SETRCE(lt);
        EXPECT_EQ(lt, 1);
        EXPECT_EQ(rs().TRCDAT.NFQF1, 601);
        EXPECT_EQ(rs().TRCDAT.NFQF, 0);
    }
    {
        SCOPED_TRACE("foE between 10 and 100: IFOE 9999");
        Sounding s(0.005f);
        s.set_e(1.0f, 40.0f);
        ASSERT_EQ(rs().SNDINP.IFOE, 9999);
        Sounding::echo(3, 200, 300);
        i16 lt = 0;
        SETRCE(lt);
        EXPECT_EQ(lt, 0);  // line 9999 is 49.995 MHz, above foE: inconsistent
        EXPECT_EQ(rs().TRCDAT.NFQE, 101);
    }
}

TEST(Setrce, MoreThan1024PointsFails) {
    Sounding s(0.005f);
    s.set_e(0.5f, 4.0f);        // lines 100..800: 701 E points
    s.set_f(3.0f, 4.9f, 9999);  // lines 600..980: 381 F2 points
    Sounding::echo(3, 100, 800);
    Sounding::echo(2, 600, 980);
    i16 lt = 1;
    SETRCE(lt);
    EXPECT_EQ(lt, 0);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
    EXPECT_EQ(rs().TRCDAT.NFQE, 701);
    // The list holds 1024 points: after 701 E points only 323 F2 points fit, and they stay stored
    // despite the failure.
    EXPECT_EQ(rs().TRCDAT.NFQF, 323);
    EXPECT_FLOAT_EQ(rs().TRCDAT.FRQDAT(1024), 3.0f + 322 * 0.005f);
}
