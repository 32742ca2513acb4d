#include "inversion/sequence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "steps_fixture.h"

namespace vorn {
namespace {

// Dips whose cos^2 and tan^2 are exact fractions.
TEST(Gogxcom, FieldConstantsOfTheDip) {
    struct Case {
        double dip_deg, cos2, tan2;
    } cases[] = {{0, 1, 0}, {30, 0.75, 1.0 / 3}, {45, 0.5, 1}, {60, 0.25, 3}, {-60, 0.25, 3}};
    for (const Case& c : cases) {
        testing::base_state();
        GOGXCOM(static_cast<float>(c.dip_deg * 3.14159265358979 / 180));
        const auto& R = rs().RUNPAR.REALIN;
        EXPECT_NEAR(R(REALIN_COS2DIP), c.cos2, 1e-6) << c.dip_deg;
        EXPECT_NEAR(R(REALIN_TAN2DIP), c.tan2, 3e-6 * (1 + c.tan2)) << c.dip_deg;
        EXPECT_NEAR(R(REALIN_2TAN2DIP), 2 * c.tan2, 6e-6 * (1 + c.tan2)) << c.dip_deg;
        EXPECT_NEAR(R(REALIN_4TAN2DIP), 4 * c.tan2, 12e-6 * (1 + c.tan2)) << c.dip_deg;
    }
}

// A one-point Ea trace, so that the Ea step visibly runs.
void ea_point() {
    rs().EAPAR.EAFRQ(1) = 2.0f;
    rs().EAPAR.EAHGT(1) = 105.0f;
}

TEST(Decide, WithoutTraceDataOnlyTheEaStepRuns) {
    testing::base_state();
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 0;
    rs().LAYPAR.ERRE = -1.0f;
    ea_point();
    DECIDE(0);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 0);
    EXPECT_EQ(rs().LAYPAR.ERRE, -1.0f);  // no E step
    EXPECT_GT(rs().EAPAR.FOEA, 0.0f);
}

TEST(Decide, FieldLimits) {
    testing::base_state();
    rs().INVSTA.DIPA = -1.6f;
    rs().INVSTA.FH = 0.5e-7f;
    DECIDE(0);
    EXPECT_EQ(rs().INVSTA.DIPA, 1.569051f);
    EXPECT_EQ(rs().INVSTA.FH, 1e-7f);
    const float c47 = rs().RUNPAR.REALIN(REALIN_COS2DIP), c50 = rs().RUNPAR.REALIN(REALIN_TAN2DIP);
    GOGXCOM(1.569051f);
    EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_COS2DIP), c47);  // the sign of the dip does not matter
    EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_TAN2DIP), c50);
}

// The field constants follow the station: a sounding whose gyrofrequency, dip, latitude or
// longitude differs from those they were computed for gets them from its own dip; the same
// station keeps them (a marker written into them survives).
TEST(Decide, FieldConstantsFollowTheStation) {
    struct Case {
        const char* what;
        float fh, dip, lat, lon;
        bool recomputed;
    } cases[] = {
        {"same station", 1.2f, 1.0f, 40.0f, 0.0f, false},
        {"another dip", 1.2f, 0.3f, 40.0f, 0.0f, true},
        {"another gyrofrequency", 1.4f, 1.0f, 40.0f, 0.0f, true},
        {"another latitude", 1.2f, 1.0f, -40.0f, 0.0f, true},
        {"another longitude", 1.2f, 1.0f, 40.0f, 255.0f, true},
    };
    for (const Case& c : cases) {
        testing::base_state();
        rs().INVSTA.DIPA = 1.0f;
        rs().INVSTA.FH = 1.2f;
        DECIDE(0);  // the first sounding: station (1.2 MHz, 1 rad, 40 N, 0 E)
        rs().RUNPAR.REALIN(REALIN_COS2DIP) = -1.0f;
        rs().INVSTA.FH = c.fh;
        rs().INVSTA.DIPA = c.dip;
        rs().RUNPAR.REALIN(REALIN_LAT) = c.lat;
        rs().RUNPAR.REALIN(REALIN_LON) = c.lon;
        DECIDE(0);
        const float cos2 = std::cos(c.dip) * std::cos(c.dip);
        if (c.recomputed) {
            EXPECT_NEAR(rs().RUNPAR.REALIN(REALIN_COS2DIP), cos2, 1e-6) << c.what;
        } else {
            EXPECT_EQ(rs().RUNPAR.REALIN(REALIN_COS2DIP), -1.0f) << c.what;
        }
        // Back to the first station: its constants again.
        rs().INVSTA.FH = 1.2f;
        rs().INVSTA.DIPA = 1.0f;
        rs().RUNPAR.REALIN(REALIN_LAT) = 40.0f;
        rs().RUNPAR.REALIN(REALIN_LON) = 0.0f;
        DECIDE(0);
        if (c.recomputed) {
            EXPECT_NEAR(rs().RUNPAR.REALIN(REALIN_COS2DIP), std::cos(1.0f) * std::cos(1.0f), 1e-6) << c.what;
        }
    }
}

TEST(Decide, EStepFailureStillRunsTheEaStep) {
    testing::base_state();
    // Too-high E heights: status 7 ends the layer sequence after the E step.
    Trcdat& t = rs().TRCDAT;
    t.NFQE = 5;
    for (long i = 1; i <= 5; ++i) {
        t.FRQDAT(i) = 0.5f * i;
        t.HGTDAT(i) = 300.0f + 20.0f * i;
    }
    rs().SNDINP.FOE = 3.0f;
    rs().SNDINP.FMINF = 4.0f;
    rs().SNDINP.FOF1 = 9999.0f;
    rs().INVSTA.SSNR = rs().RUNPAR.ISSN;
    rs().LAYPAR.VALWID = -5.0f;
    ea_point();
    DECIDE(1);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 7);
    EXPECT_EQ(rs().LAYPAR.VALWID, -5.0f);  // the valley model did not run
    EXPECT_GT(rs().EAPAR.FOEA, 0.0f);
}

TEST(EditDescriptors, FixedAndIntegerFields) {
    EXPECT_EQ(edit_f(0.2f, 8, 3), "   0.200");
    EXPECT_EQ(edit_f(-3.14159f, 9, 4), "  -3.1416");
    EXPECT_EQ(edit_f(0.5f, 4, 3), ".500");
    EXPECT_EQ(edit_f(12345.0f, 6, 3), "******");
    EXPECT_EQ(edit_i(7, 3), "  7");
    EXPECT_EQ(edit_i(-12, 2), "**");
}

}  // namespace
}  // namespace vorn
