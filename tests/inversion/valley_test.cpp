/*
 * Checks the valley between the E and F layers: its width and depth as functions of the zenith
 * angle, the model VALMOD builds from them, and the delays FNDDHV computes through it. The VALMOD
 * tests start from base_state, add an E layer and optional F points to the shared run state, and
 * read the model back from there.
 */
#include "inversion/valley.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prediction/solar_geometry.h"
#include "steps_fixture.h"

namespace vorn {
namespace {

using testing::base_state;

TEST(ValleyModel, WidthAndDepthFollowTheZenithAngle) {
    struct Case {
        float chi, width, ratio;
    };
    for (const Case& c : {Case{0, 4.424f, 0.9291f}, Case{60, 13.578f, -1}, Case{90, 43.377f, 0.72f},
                          Case{120, 102.527f, -1}, Case{180, 113.048f, 0.0530f}}) {
        const float w = round3(valley_width(c.chi));
        EXPECT_NEAR(w, c.width, 0.0015f) << c.chi;
        // A ratio of -1 marks a row that checks the width only.
        if (c.ratio > 0) {
            EXPECT_NEAR(valley_depth_ratio(w), c.ratio, 0.0001f) << c.chi;
        }
    }
    // The square root turns the depth ratio into a ratio of plasma frequencies, the form VALMOD
    // applies to foE.
    EXPECT_NEAR(std::sqrt(valley_depth_ratio(4.424f)), 0.9639f, 0.0001f);
    EXPECT_NEAR(std::sqrt(valley_depth_ratio(113.048f)), 0.2302f, 0.0001f);
}

// An E layer with peak 3.01 MHz at about 100 km, and F2 points whose lowest virtual height is
// `hmin` (none when hmin is 0).
void e_layer_and_f_points(float foe, float hmin) {
    Laypar& L = rs().LAYPAR;
    L.FBND(1) = 0.2f;
    L.FBND(2) = foe;
    float c[5];
    standard_shape(0.2f / foe, c, 3);
    for (long k = 1; k <= 3; ++k) L.ECOEF(k) = round3(12.0f * c[k - 1]);
    L.ZME = 100.0f;
    rs().INVCTL.HSTRT(1) = 100.0f + 12.0f * std::sqrt(1.0f - 0.04f / (foe * foe));
    Trcdat& t = rs().TRCDAT;
    rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = 0;
    rs().SNDINP.FOF2 = 6.0f;
    if (hmin > 0) {
        t.NFQF = 3;
        for (long i = 1; i <= 3; ++i) {
            t.FRQDAT(i) = 3.5f + 0.5f * i;
            // The minimum sits at the middle point (heights hmin + 10, hmin, hmin + 30), so taking
            // the first or last point would give a wrong limit.
            t.HGTDAT(i) = hmin + 10.0f * (i == 2 ? 0 : i);
        }
    }
}

TEST(Valmod, NightWidthIsLimitedByTheLowestVirtualHeight) {
    base_state();
    rs().RUNPAR.IHR = 0;  // midnight: the zenith angle alone would give about 80 km
    e_layer_and_f_points(3.01f, 110.0f);
    rs().INVCTL.LF1MOD = 2;
    rs().SNDINP.HPF = 0.0f;
    VALMOD();
    const Laypar& L = rs().LAYPAR;
    const Valblk& v = rs().VALBLK;
    // The lowest virtual height is 10 km above the E peak at 100 km, and the width comes out as 7
    // km, 0.7 of that gap.
    EXPECT_FLOAT_EQ(L.VALWID, 7.0f);
    EXPECT_EQ(rs().INVCTL.LF1MOD, 0);
    EXPECT_EQ(rs().SNDINP.HPF, 110.0f);
    EXPECT_FLOAT_EQ(v.VDESC, 7.0f / 3.0f);
    EXPECT_EQ(v.VFLATB, v.VDESC);
    EXPECT_FLOAT_EQ(v.VDESC + v.VFLATB + v.VRAMP, 7.0f);
    // The depth is measured down from foE in MHz, so foE less VALDEP gives the floor FVALB up to
    // rounding.
    EXPECT_FLOAT_EQ(L.VALDEP, round3(3.01f - std::sqrt(valley_depth_ratio(7.0f)) * 3.01f));
    EXPECT_FLOAT_EQ(v.FVALT, 3.01f);
    EXPECT_FLOAT_EQ(v.FVALB, std::sqrt(valley_depth_ratio(7.0f)) * 3.01f);
    // The descent spans exactly its thickness: at the floor (X = 1) the basis functions are 1.
    EXPECT_NEAR(v.VALCOF(1) + v.VALCOF(2) + v.VALCOF(3), -v.VDESC, 1e-5f);
    EXPECT_FLOAT_EQ(rs().INVCTL.HSTRT(2), 107.0f);
    EXPECT_FLOAT_EQ(rs().INVCTL.HSTRT(3), 107.0f);
}

TEST(Valmod, DeepNightValleyFloorIsHeldAtPointTwoMHz) {
    base_state();
    rs().RUNPAR.REALIN(REALIN_LAT) = 80.0f;
    rs().RUNPAR.IDAY = 355;
    rs().RUNPAR.IHR = 0;
    e_layer_and_f_points(0.6f, 0.0f);
    rs().SNDINP.HPF = 0.0f;
    VALMOD();
    float decl, chi, sr, ss;
    SOCO(355, 0.0f, 80.0f, 0.0f, decl, chi, sr, ss);
    EXPECT_FLOAT_EQ(rs().LAYPAR.VALWID, round3(valley_width(chi)));  // no F data: no limit
    EXPECT_EQ(rs().SNDINP.HPF, 9999.0f);
    // Without the bound the floor could fall lower: at the ratio 0.2302 of the widest valley
    // checked above, foE = 0.6 would give 0.138 MHz. The depth follows the held floor, 0.6 - 0.2 =
    // 0.4.
    EXPECT_EQ(rs().VALBLK.FVALB, 0.2f);
    EXPECT_FLOAT_EQ(rs().LAYPAR.VALDEP, 0.4f);
}

TEST(Valmod, VirtualHeightsAtTheEPeakLeaveNoValley) {
    base_state();
    e_layer_and_f_points(3.01f, 100.0f);
    VALMOD();
    EXPECT_EQ(rs().LAYPAR.VALWID, 0.0f);
    EXPECT_EQ(rs().LAYPAR.VALDEP, 0.0f);
    EXPECT_EQ(rs().VALBLK.FVALB, 3.01f);
    EXPECT_EQ(rs().INVCTL.HSTRT(3), 100.0f);
    rs().INVCTL.NFQ = 2;
    rs().INVCTL.FQ(1) = 4.0f;
    rs().INVCTL.FQ(2) = 5.0f;
    // A stale delay is planted here, because FNDDHV must write zeros when the width is 0, not just
    // return.
    rs().INVCTL.DHV(1) = 7.0f;
    FNDDHV();
    EXPECT_EQ(rs().INVCTL.DHV(1), 0.0f);
    EXPECT_EQ(rs().INVCTL.DHV(2), 0.0f);
}

TEST(Fnddhv, FlatFloorAndRampMatchTheFieldFreeClosedForms) {
    base_state();
    GOGXCOM(0.0f);  // dip 0: the field-free group index
    rs().LAYPAR.VALWID = 10.0f;
    Valblk& v = rs().VALBLK;
    v.FVALT = 3.0f;
    v.FVALB = 2.5f;
    v.VDESC = 0.0f;
    v.VFLATB = 5.0f;
    v.VRAMP = 5.0f;
    Invctl& w = rs().INVCTL;
    w.NFQ = 3;
    // All three frequencies lie above the 3.0 MHz valley top; below it the wave would be reflected
    // and the closed forms would have no real value.
    w.FQ(1) = 3.2f;
    w.FQ(2) = 4.0f;
    w.FQ(3) = 40.0f;
    // These three values are arbitrary marks: FNDDHV must leave them as it found them, which the
    // last checks confirm.
    w.FSTART = 1.5f;
    w.FEND = 7.0f;
    w.NTERM = 5;
    FNDDHV();
    for (long i = 1; i <= 2; ++i) {
        const double f = w.FQ(i);
        const double flat = 5.0 / std::sqrt(1.0 - 2.5 * 2.5 / (f * f));
        // The plasma frequency rises linearly with height from 2.5 to 3.0 MHz, and integrating the
        // group index over it gives the arcsines. At 4 MHz the flat part is 6.40 km and the ramp
        // 6.92 km, so DHV is the whole virtual thickness, not the excess over 10 km.
        const double ramp = 5.0 * f / (3.0 - 2.5) * (std::asin(3.0 / f) - std::asin(2.5 / f));
        EXPECT_NEAR(w.DHV(i), flat + ramp, 0.01) << f;
    }
    // Far above the valley each piece counts at least its thickness.
    EXPECT_NEAR(w.DHV(3), 10.0f, 0.05f);
    EXPECT_GE(w.DHV(3), 10.0f);
    EXPECT_EQ(w.FSTART, 1.5f);
    EXPECT_EQ(w.FEND, 7.0f);
    EXPECT_EQ(w.NTERM, 5);
}

}  // namespace
}  // namespace vorn
