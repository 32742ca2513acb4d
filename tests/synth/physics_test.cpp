// Physics of the synthetic-ionogram generator: the magneto-ionic group index and the
// virtual-height integral.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/magnetoionic.h"
#include "synth/profile_model.h"
#include "synth/virtual_height.h"

using namespace vorn::synth;

namespace {

// Ordinary-wave n*f at wave frequency f, for the numerical derivative.
double nf(double f, double fn, const FieldGeometry& g) {
    // Needs fn below f: past reflection the squared index may turn negative and the square root
    // gives NaN. 1 - X is passed beside X because o_index2 takes both, which lets a caller near
    // reflection supply a more exact difference than 1.0 - X.
    const double X = (fn / f) * (fn / f);
    return f * std::sqrt(o_index2(X, 1.0 - X, g.fh / f, g));
}

// Textbook Appleton-Hartree O-mode n^2, for comparison with the cancellation-free form.
double ah_n2(double X, double Y, double dip_deg) {
    // For a wave travelling vertically the dip fixes the field's share across the path, Y
    // cos(dip), and along it, Y sin(dip). X must stay below 1, since w divides here.
    const double I = dip_deg * M_PI / 180.0;
    const double yt = Y * std::cos(I), yl = Y * std::sin(I);
    const double w = 1.0 - X;
    return 1.0 - X / (1.0 - yt * yt / (2 * w) + std::sqrt(yt * yt * yt * yt / (4 * w * w) + yl * yl));
}

Profile make(const ProfileDesc& d) {
    Profile p;
    // EXPECT does not stop the test, so a rejected description is reported as a failure and the
    // unbuilt profile is still returned.
    EXPECT_EQ(p.build(d), "");
    return p;
}

ProfileDesc parabolic_f2(double fo, double hm, double ym) {
    ProfileDesc d;
    d.f2 = {true, fo, hm, ym, Shape::Parabolic};
    return d;
}

// A daytime mid-latitude profile: Chapman E, parabolic F1 and F2.
ProfileDesc day_profile() {
    // A thickness of 0 is accepted only for a layer with another below it, so E, the lowest,
    // states 10 while F1 and F2 leave theirs to build().
    ProfileDesc d;
    d.e = {true, 3.2, 110, 10, Shape::Chapman};
    d.f1 = {true, 4.6, 185, 0, Shape::Parabolic};
    d.f2 = {true, 8.3, 290, 0, Shape::Parabolic};
    return d;
}

}  // namespace

TEST(SynthGroupIndex, MatchesAppletonHartreeAndDerivativeOfNf) {
    struct Case { double f, fn, fh, dip; };
    // Every case has fn below f, as nf() requires. They run from well below reflection (X = 0.16
    // for 2.0 in 5.0 MHz) to right beneath it (1.4999 in 1.5 MHz), and from a nearly horizontal
    // field to a steep one.
    const Case cases[] = {{5.0, 2.0, 1.3, 60}, {3.0, 2.9, 1.3, 60}, {8.0, 7.99, 1.1, 30},
                          {2.0, 1.5, 1.4, 75}, {6.0, 5.0, 0.9, 5}, {1.5, 1.4999, 1.2, 45}};
    for (const Case& c : cases) {
        const FieldGeometry g = field_geometry(c.fh, c.dip);
        const double X = (c.fn / c.f) * (c.fn / c.f);
        EXPECT_NEAR(o_index2(X, 1 - X, c.fh / c.f, g), ah_n2(X, c.fh / c.f, c.dip), 1e-9);
        // mu' = d(n f)/df, central difference.
        const double df = 1e-6 * (c.f - c.fn);
        // The step is a millionth of the gap f - fn, so f - df never crosses the plasma frequency.
        // For 1.5 and 1.4999 MHz it is about 1e-10 MHz.
        const double num = (nf(c.f + df, c.fn, g) - nf(c.f - df, c.fn, g)) / (2 * df);
        EXPECT_NEAR(o_group_index(c.f, c.fn, g), num, 1e-6 * num) << c.f << " " << c.fn;
    }
}

TEST(SynthGroupIndex, Limits) {
    const FieldGeometry none = field_geometry(0.0, 60);
    // Without a field the group index is 1/n. Here X = (4/5)^2 = 0.64, so the value is 1/0.6,
    // about 1.667.
    EXPECT_DOUBLE_EQ(o_group_index(5.0, 4.0, none), 1.0 / std::sqrt(1.0 - 0.64));
    const FieldGeometry g = field_geometry(1.3, 60);
    EXPECT_DOUBLE_EQ(o_group_index(5.0, 0.0, g), 1.0);  // free space
    // Near reflection mu' sqrt(1-X) tends to 1/cos(dip).
    EXPECT_NEAR(o_group_factor(1.0 - 1e-12, 1e-12, 0.3, g), 2.0, 1e-6);
    EXPECT_TRUE(std::isinf(o_group_index(5.0, 5.0, g)));
}

TEST(SynthVirtualHeight, FieldFreeParabolicLayerClosedForm) {
    const double fc = 6.0, hm = 300, ym = 100;
    const Profile p = make(parabolic_f2(fc, hm, ym));
    const FieldGeometry none = field_geometry(0.0, 0.0);
    for (double r : {0.05, 0.3, 0.7, 0.95, 0.999, 0.999999}) {
        const double f = r * fc;
        // The layer starts at hm - ym = 200 km, and the second term is the delay inside it. For r
        // = 0.3 that is 15 ln(1.3/0.7), about 9.29 km, so the wave returns from a virtual height
        // of 209.29 km.
        const double exact = hm - ym + 0.5 * ym * r * std::log((1 + r) / (1 - r));
        EXPECT_NEAR(virtual_height(p, none, f), exact, 1e-8) << r;
    }
    // At the critical frequency the formula above diverges, and beyond it nothing reflects. Both
    // are reported as NaN, not as infinity.
    EXPECT_TRUE(std::isnan(virtual_height(p, none, fc)));
    EXPECT_TRUE(std::isnan(virtual_height(p, none, 6.5)));
}

TEST(SynthVirtualHeight, DoublingThePointsChangesNothing) {
    Profile p = make(day_profile());
    ProfileDesc dv = day_profile();
    dv.valley = {true, 25, 0.6};
    Profile pv = make(dv);
    const FieldGeometry g = field_geometry(1.35, 62);
    const Quadrature q;
    double worst = 0;
    for (const Profile* pr : {&p, &pv}) {
        for (double f = 1.0; f < 8.3; f += 0.05) {
            const double h1 = virtual_height(*pr, g, f, q);
            if (std::isnan(h1)) continue;
            const double h2 = virtual_height(*pr, g, f, q.doubled());
            worst = std::max(worst, std::fabs(h1 - h2));
        }
        // These lie 0.0001 MHz to either side of foE and foF1 and just under foF2, where the
        // virtual height changes fastest and the integral is hardest to resolve.
        for (double f : {3.1999, 3.2001, 4.5999, 4.6001, 8.2999}) {
            worst = std::max(worst, std::fabs(virtual_height(*pr, g, f, q) -
                                              virtual_height(*pr, g, f, q.doubled())));
        }
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(SynthVirtualHeight, MatchesIndependentHighPrecisionIntegrationWithField) {
    // References: the textbook Appleton-Hartree index, its group index by numerical
    // differentiation of n*f, and adaptive quadrature in 30-digit arithmetic.
    struct Case { Shape shape; double thick, f, ref; };
    // The references hold only for the gyrofrequency 1.3 and dip 62 set below and for a peak of
    // 8.0 MHz at 300 km. Changing any of these means computing every ref anew.
    const Case cases[] = {
        {Shape::Parabolic, 100, 2.0, 207.324373649549}, {Shape::Parabolic, 100, 5.0, 250.392922752766},
        {Shape::Parabolic, 100, 7.9, 513.110528819749}, {Shape::Chapman, 40, 2.0, 228.210365704943},
        {Shape::Chapman, 40, 5.0, 270.997034805882},    {Shape::Chapman, 40, 7.9, 455.922456187351},
    };
    const FieldGeometry g = field_geometry(1.3, 62);
    for (const Case& c : cases) {
        ProfileDesc d;
        d.f2 = {true, 8.0, 300, c.thick, c.shape};
        EXPECT_NEAR(virtual_height(make(d), g, c.f), c.ref, 1e-7) << c.f;
    }
}
