#include "inversion/e_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "steps_fixture.h"

namespace vorn {
namespace {

using testing::base_state;

// Field-free virtual height of frequency f for a parabolic layer (peak fc at hm, semi-thickness
// ym) that starts at plasma frequency 0.2 MHz, free space below: the closed form of the group
// path integral from the start to reflection.
float parabola_virtual(float f, float fc, float hm, float ym) {
    const double z0 = ym * std::sqrt(1.0 - 0.04 / (double(fc) * fc));
    const double zr = ym * std::sqrt(1.0 - double(f) * f / (double(fc) * fc));
    return static_cast<float>(hm - z0 + (double(f) * ym / fc) * std::log((z0 + std::sqrt(z0 * z0 - zr * zr)) / zr));
}

// E points at FQ/HQ and the E region's frequencies, as the prepared trace holds them.
void load_e_points(const std::vector<float>& f, const std::vector<float>& h, float foe) {
    Trcdat& t = rs().TRCDAT;
    t.NFQE = static_cast<i16>(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        t.FRQDAT(static_cast<long>(i + 1)) = f[i];
        t.HGTDAT(static_cast<long>(i + 1)) = h[i];
    }
    rs().SNDINP.FOE = foe;
    rs().SNDINP.FMINF = 4.0f;
    rs().INVSTA.SSNR = rs().RUNPAR.ISSN;  // no fresh prediction
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
}

TEST(StandardShape, KeysReproduceRowsAndEveryRowIsTheUnitParabola) {
    float c[5];
    standard_shape(0.1f, c, 5);
    EXPECT_FLOAT_EQ(c[0], -1.453509f);
    EXPECT_FLOAT_EQ(c[4], -0.002549486f);
    standard_shape(0.5f, c, 5);
    EXPECT_FLOAT_EQ(c[0], -1.010837f);
    EXPECT_NEAR(c[0] + c[1] + c[2] + c[3] + c[4], -0.86603f, 1e-5f);
    // At X = 1 every basis function is 1: the five coefficients sum to the start height of a
    // unit parabola, -sqrt(1 - R^2), for every ratio of the table and between its rows.
    for (float r : {0.005f, 0.012f, 0.03f, 0.07f, 0.19f, 0.2f, 0.33f, 0.62f, 0.9f, 0.95f, 0.995f}) {
        standard_shape(r, c, 5);
        EXPECT_NEAR(c[0] + c[1] + c[2] + c[3] + c[4], -std::sqrt(1.0f - r * r), 0.008f) << r;
    }
}

TEST(StandardShape, InterpolatesInLogarithmBelowPointTwoAndClamps) {
    float c[5], lo[5], hi[5];
    standard_shape(0.18f, lo, 5);
    standard_shape(0.2f, hi, 5);
    standard_shape(0.19f, c, 5);
    const float t = std::log(0.19f / 0.18f) / std::log(0.2f / 0.18f);
    EXPECT_NEAR(c[1], lo[1] + t * (hi[1] - lo[1]), 1e-6f);
    EXPECT_GT(std::fabs(c[1] - 0.5f * (lo[1] + hi[1])), 1e-5f);  // not the linear mean
    standard_shape(0.001f, lo, 5);
    standard_shape(0.005f, hi, 5);
    EXPECT_FLOAT_EQ(lo[0], hi[0]);
    standard_shape(1.5f, lo, 5);
    EXPECT_FLOAT_EQ(lo[0], -0.1000001f);
}

TEST(Eprof, RecoversAParabolicLayerFromItsVirtualHeights) {
    base_state();
    GOGXCOM(0.0f);  // dip 0: the ordinary-wave index is the field-free one
    const float fc = 3.01f, hm = 100.0f, ym = 15.0f;
    std::vector<float> f, h;
    for (int k = 20; k <= 60; ++k) {
        f.push_back(0.05f * k);
        h.push_back(parabola_virtual(0.05f * k, fc, hm, ym));
    }
    load_e_points(f, h, 3.0f);
    float erre = -1.0f;
    EPROF(erre);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 0);
    EXPECT_FLOAT_EQ(rs().LAYPAR.FBND(2), fc);
    // The three-term shape is a truncated parabola, so allow about a kilometre.
    EXPECT_NEAR(rs().LAYPAR.ZME, hm, 1.0f);
    EXPECT_NEAR(rs().LAYPAR.YE, ym, 1.0f);
    EXPECT_LT(erre, 1.0f);
    EXPECT_FLOAT_EQ(rs().INVCTL.HSTRT(1), rs().LAYPAR.ZME + rs().LAYPAR.ECOEF(1) + rs().LAYPAR.ECOEF(2) + rs().LAYPAR.ECOEF(3));
}

TEST(Eprof, FewerThanFourPointsGiveTheDefaultLayer) {
    for (int n : {0, 1, 3}) {
        base_state();
        std::vector<float> f, h;
        for (int k = 0; k < n; ++k) {
            f.push_back(1.0f + 0.5f * k);
            h.push_back(100.0f + 5.0f * k);
        }
        load_e_points(f, h, 3.0f);
        float erre = -1.0f;
        EPROF(erre);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2) << n;
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 1);
        EXPECT_EQ(erre, 0.0f);
        EXPECT_EQ(rs().LAYPAR.ZME, 110.0f);
        EXPECT_EQ(rs().LAYPAR.YE, 20.0f);
        float c[5];
        standard_shape(0.2f / rs().LAYPAR.FBND(2), c, 3);
        EXPECT_FLOAT_EQ(rs().LAYPAR.ECOEF(1), round3(20.0f * c[0]));
        // The default layer is the 20 km parabola: its base lies about 20 km below the peak.
        EXPECT_NEAR(rs().INVCTL.HSTRT(1), 90.0f, 0.6f);
    }
}

TEST(Eprof, BaseHeightIsHeldWithin75To90Km) {
    struct Case {
        float hm, ym, base;
    };
    // A low layer wants its base below 75 km, a high one above 90 km; a single frequency makes
    // the fit degenerate (base 80 km).
    for (const Case& c : {Case{80, 15, 75}, Case{120, 15, 90}}) {
        base_state();
        GOGXCOM(0.0f);
        std::vector<float> f, h;
        for (int k = 20; k <= 60; k += 4) {
            f.push_back(0.05f * k);
            h.push_back(parabola_virtual(0.05f * k, 3.01f, c.hm, c.ym));
        }
        load_e_points(f, h, 3.0f);
        float erre = 0.0f;
        EPROF(erre);
        EXPECT_FLOAT_EQ(rs().INVCTL.HSTRT(1), c.base) << c.hm;
    }
    base_state();
    load_e_points({2.0f, 2.0f, 2.0f, 2.0f}, {100, 101, 102, 103}, 3.0f);
    float erre = 0.0f;
    EPROF(erre);
    EXPECT_FLOAT_EQ(rs().INVCTL.HSTRT(1), 80.0f);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 0);
}

TEST(Eprof, StatusFourWhenThePeakDoesNotExceedTheStart) {
    base_state();
    // No E points, no scaled foE, and a predicted foE that reaches an F trace starting at
    // 0.25 MHz: the E peak is put at 0.
    load_e_points({}, {}, 0.0f);
    rs().SNDINP.FMINF = 0.25f;
    ::testing::internal::CaptureStdout();
    float erre = 0.0f;
    EPROF(erre);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 4);
    EXPECT_EQ(out, " E LAYER: FSTART,FEND=   0.200   0.000\n DATA ERROR: E-REGION FREQUENCY RANGE ERROR!\n");
}

TEST(Eprof, StatusSevenForUnreasonableLayers) {
    struct Case {
        const char* why;
        std::vector<float> h;
    };
    // Heights far above any E layer push the peak beyond 180 km; one flat height gives a layer
    // of zero thickness (every coefficient 0).
    for (const Case& c : {Case{"too high", {300, 320, 340, 360, 380}}, Case{"zero thickness", {85, 85, 85, 85, 85}}}) {
        base_state();
        load_e_points({1.0f, 1.5f, 2.0f, 2.5f, 2.9f}, c.h, 3.0f);
        float erre = 0.0f;
        EPROF(erre);
        EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 7) << c.why;
    }
}

TEST(Eprof, PointsAboveThePeakOrAtTheStartLeaveAFiniteLayer) {
    // An off-grid fmin puts the top E point at 3.02 MHz, above the peak 3.01 MHz: it is dropped.
    base_state();
    GOGXCOM(0.0f);
    std::vector<float> f, h;
    for (int k = 0; k <= 40; ++k) {
        f.push_back(1.02f + 0.05f * k);
        h.push_back(k == 40 ? 140.0f : parabola_virtual(1.02f + 0.05f * k, 3.01f, 100.0f, 15.0f));
    }
    load_e_points(f, h, 3.04f);
    float erre = 0.0f;
    EPROF(erre);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().INVCTL.NFQ, 40);
    EXPECT_TRUE(std::isfinite(erre));
    EXPECT_NEAR(rs().LAYPAR.ZME, 100.0f, 1.0f);

    // Every point at or below the 0.2 MHz start: the data say nothing, the default layer is used.
    base_state();
    rs().RUNPAR.FQINCR = 0.025f;
    rs().RUNPAR.REALIN(REALIN_FOEP) = 2.0f;
    load_e_points({0.025f, 0.05f, 0.075f, 0.1f}, {95, 96, 97, 98}, 0.1f);
    EPROF(erre);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_STATUS), 2);
    EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_DEFAULT), 1);
    EXPECT_EQ(rs().LAYPAR.ZME, 110.0f);
    EXPECT_EQ(erre, 0.0f);
}

TEST(Fnddhe, PathThroughTheWholeLayerAndNeverBelowThePeak) {
    base_state();
    GOGXCOM(0.0f);
    const float fc = 3.01f, ym = 20.0f;
    Laypar& L = rs().LAYPAR;
    L.FBND(1) = 0.2f;
    L.FBND(2) = fc;
    float c[5];
    standard_shape(0.2f / fc, c, 3);
    for (long k = 1; k <= 3; ++k) L.ECOEF(k) = round3(ym * c[k - 1]);
    rs().INVCTL.HSTRT(1) = 90.0f;
    L.ZME = 90.0f - (L.ECOEF(1) + L.ECOEF(2) + L.ECOEF(3));
    Invctl& w = rs().INVCTL;
    w.NFQ = 3;
    w.FQ(1) = 4.5f;
    w.FQ(2) = 6.0f;
    w.FQ(3) = 40.0f;
    w.FSTART = 1.23f;
    w.FEND = 4.56f;
    w.NTERM = 5;
    FNDDHE();
    // Field-free group path through a parabola from its 0.2 MHz level to the peak, closed form.
    for (long i = 1; i <= 2; ++i) {
        const double f = w.FQ(i), a = 1.0 - double(fc) * fc / (f * f), b = double(fc) * fc / (f * f * ym * ym);
        const double z0 = ym * std::sqrt(1.0 - 0.04 / (double(fc) * fc));
        const double path = std::asinh(z0 * std::sqrt(b / a)) / std::sqrt(b);
        EXPECT_NEAR(w.DHE(i), 90.0 + path, 0.6) << f;
    }
    EXPECT_GE(w.DHE(3), L.ZME);
    EXPECT_NEAR(w.DHE(3), L.ZME, 0.5f);
    EXPECT_EQ(w.DHE(4), 0.0f);
    EXPECT_EQ(w.FSTART, 1.23f);
    EXPECT_EQ(w.FEND, 4.56f);
    EXPECT_EQ(w.NTERM, 5);
}

}  // namespace
}  // namespace vorn
