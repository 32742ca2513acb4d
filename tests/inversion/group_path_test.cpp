/*
 * Compares the group-path integrals with references worked out in double: a numerical derivative
 * of the refractive index, and closed forms for parabolic layers. A parabola is turned into layer
 * coefficients, the integrals for each polynomial term are written to AMAT or BMAT, and the sum of
 * coefficient times integral must give the known path. Inputs and results pass through the shared
 * run state, so the frequency range, term count and wave frequencies have to be set before each
 * integration. The last tests rebuild virtual heights from a stored profile, with and without a
 * valley.
 */
#include "inversion/group_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "state/runstate.h"
#include "field_fixture.h"
#include "derived/representation.h"

namespace vorn {
namespace {

// Group index d(f n)/df at fixed plasma frequency, by a central difference.
double group_index_ref(double f, double fn2, double fh, double dip) {
    // A relative step of 1e-6 keeps both the truncation error, which falls with h squared, and the
    // rounding error of the double difference far below the 2e-5 tolerance.
    const double h = 1e-6 * f;
    return ((f + h) * n_ordinary(f + h, fn2, fh, dip) - (f - h) * n_ordinary(f - h, fn2, fh, dip)) / (2.0 * h);
}

// A parabolic layer: fN**2 = fc**2 (1 - ((hm - h)/ym)**2) below the peak.
struct Parabola {
    double fc, hm, ym;
    // Valid only for fn <= fc. With fc = 6, hm = 300 and ym = 100, a plasma frequency of 3 gives
    // 300 - 100 * sqrt(0.75) = 213.4 km.
    double height(double fn) const { return hm - ym * std::sqrt(1.0 - fn * fn / (fc * fc)); }
    // Field-free group path from plasma frequency s1 up to s2 (s2 <= min(f, fc)) at wave frequency f.
    double path(double f, double s1, double s2) const {
        // The derivative of g is -s / (sqrt(fc^2 - s^2) * sqrt(f^2 - s^2)), which is minus the
        // product of group index and dh/ds up to the factor ym * f / fc. The path is therefore
        // g(s1) - g(s2), and it diverges when s2 = f = fc.
        auto g = [&](double s) { return std::log(std::sqrt(fc * fc - s * s) + std::sqrt(f * f - s * s)); };
        return ym * f / fc * (g(s1) - g(s2));
    }
};

// Coefficients of the layer (fa, p.fc) that follow the parabola: Chebyshev interpolation of
// (h - hm)/sqrt(X) at n nodes, in double.
std::vector<double> fit_parabola(const Parabola& p, double fa, int n) {
    const double L = std::log(p.fc / fa);
    // Here x = ln(fc/fn) / L runs from 0 at the peak to 1 at fa. Dividing by sqrt(x) removes the
    // square-root behaviour at the peak, where g tends to -ym * sqrt(2L). For fc = 6, fa = 2, ym =
    // 100, g(1) = -94.3, so the start lies 94.3 km below the peak.
    auto g = [&](double x) { return -p.ym * std::sqrt((1.0 - std::exp(-2.0 * L * x)) / x); };
    std::vector<double> a(n, 0.0);
    for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
            // The cosine nodes stay strictly inside (-1, 1), so x never reaches 0 and g never
            // divides by it.
            const double th = M_PI * (j + 0.5) / n;
            s += g((std::cos(th) + 1.0) / 2.0) * std::cos(k * th);
        }
        a[k] = 2.0 * s / n;
    }
    // The constant term of a Chebyshev series carries half the weight of the others; halving it
    // here lets callers sum all terms alike.
    a[0] /= 2.0;
    return a;
}

class GroupPath : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        SETCV();
        rs().INVCTL.NGAUSS = 16;
        // Parabola::path ignores the field, so the comparisons with it depend on this zero dip.
        set_field(0.0f, 1.0f);  // no longitudinal field: the field-free index exactly
    }
};

TEST_F(GroupPath, GaussRuleOnUnitInterval) {
    const GaussTable& g = gauss16();
    EXPECT_NEAR(g.u(1), 0.0052995325f, 1e-9f);
    EXPECT_NEAR(g.u(16), 0.9947004675f, 1e-7f);
    // A 16-point Gauss rule is exact up to degree 2 * 16 - 1 = 31, and the integral of x^k over
    // the unit interval is 1 / (k + 1).
    for (int k = 0; k <= 31; ++k) {
        double s = 0.0;
        for (int i = 1; i <= 16; ++i) s += g.w(i) * std::pow(static_cast<double>(g.u(i)), k);
        EXPECT_NEAR(s, 1.0 / (k + 1), 3e-7) << "x^" << k;
    }
    for (int i = 1; i <= 16; ++i) EXPECT_FLOAT_EQ(g.u2(i), g.u(i) * g.u(i));
}

TEST_F(GroupPath, GosubFieldFreeLimitAndEnds) {
    set_field(1.2f, 1e-7f);
    float mup;
    for (float x : {0.1f, 0.5f, 0.9f, 0.99f}) {
        // The first argument scales the index: at x = 0.9 the result is 0.37 / sqrt(0.1) = 1.17.
        GOSUB(0.37f, 5.0f, x * 25.0f, rs().INVSTA.FH, rs().INVSTA.DIPA, mup);
        EXPECT_NEAR(mup, 0.37 / std::sqrt(1.0 - x), 2e-5 * mup) << x;
    }
    set_field(1.2f, 1.4f);
    GOSUB(0.37f, 5.0f, 0.0f, rs().INVSTA.FH, rs().INVSTA.DIPA, mup);
    EXPECT_EQ(mup, 0.37f);
    // At fN^2 = f^2 = 25 the index is infinite, and beyond it there is no propagation; both must
    // return 0 instead of infinity or NaN.
    GOSUB(0.37f, 5.0f, 25.0f, rs().INVSTA.FH, rs().INVSTA.DIPA, mup);
    EXPECT_EQ(mup, 0.0f);
    GOSUB(0.37f, 5.0f, 30.0f, rs().INVSTA.FH, rs().INVSTA.DIPA, mup);
    EXPECT_EQ(mup, 0.0f);
}

TEST_F(GroupPath, GosubMatchesMagnetoionicGroupIndex) {
    for (float dip : {0.3f, 1.0f, 1.3f})
        for (float fh : {0.8f, 1.4f})
            for (float f : {2.5f, 6.0f})
                for (double x : {0.05, 0.4, 0.8, 0.97}) {
                    set_field(dip, fh);
                    const float fn2 = static_cast<float>(x) * f * f;
                    float mup;
                    GOSUB(1.0f, f, fn2, fh, dip, mup);
                    const double want = group_index_ref(f, fn2, fh, dip);
                    EXPECT_NEAR(mup, want, 2e-5 * want) << dip << " " << fh << " " << f << " " << x;
                }
}

// SIK builds the group path to reflection; for a parabolic layer it must give the closed form.
TEST_F(GroupPath, SikVirtualHeightsOfParabola) {
    const Parabola p{6.0, 300.0, 100.0};
    const double fa = 2.0;
    const std::vector<double> a = fit_parabola(p, fa, 8);
    auto& C = rs().INVCTL;
    C.NTERM = 8;
    C.FSTART = static_cast<float>(fa);
    C.FEND = static_cast<float>(p.fc);
    C.NFQ = 0;
    C.FQ(++C.NFQ) = 2.0f;  // at the start: no path
    for (float f = 2.2f; f < 5.95f; f += 0.3f) C.FQ(++C.NFQ) = f;
    C.FQ(++C.NFQ) = 5.95f;
    // CDO runs once FSTART and FEND are set and before SIK; the section test below repeats it
    // after moving FSTART.
    CDO();
    SIK();
    for (int m = 1; m <= 8; ++m) EXPECT_EQ(C.AMAT(m, 1), 0.0f);
    for (int j = 2; j <= C.NFQ; ++j) {
        double hv = p.height(fa);
        for (int m = 1; m <= 8; ++m) hv += static_cast<float>(a[m - 1]) * C.AMAT(m, j);
        EXPECT_NEAR(hv, p.height(fa) + p.path(C.FQ(j), fa, C.FQ(j)), 0.005) << C.FQ(j);
    }
}

// SIKP integrates through a complete section; CHNGSIKP re-expresses it for a polynomial
// normalised from a higher start, as the solver uses it.
TEST_F(GroupPath, SectionIntegralsAndRenormalisation) {
    const Parabola p{6.0, 300.0, 100.0};
    const double fa = 2.0, fp = 3.0;
    const std::vector<double> a = fit_parabola(p, fa, 5);
    auto& C = rs().INVCTL;
    C.NTERM = 5;
    C.FEND = 6.0f;
    C.NFQ = 0;
    for (float f = 3.2f; f < 5.95f; f += 0.25f) C.FQ(++C.NFQ) = f;

    C.FSTART = static_cast<float>(fa);
    SIKP(3.0f);
    for (int j = 1; j <= C.NFQ; ++j) {
        // SIKP integrates from FSTART to its argument, so this is only the 2 to 3 MHz part; every
        // wave frequency lies above 3 and passes through it.
        double path = 0.0;
        for (int m = 1; m <= 5; ++m) path += static_cast<float>(a[m - 1]) * C.BMAT(m, j);
        EXPECT_NEAR(path, p.path(C.FQ(j), fa, fp), 0.001) << C.FQ(j);
    }

    Arr1<float, 5> A{}, Cp{};
    for (int m = 1; m <= 5; ++m) A(m) = static_cast<float>(a[m - 1]);
    CONTPRFL(5, static_cast<float>(fa), C.FEND, A, static_cast<float>(fp), Cp);
    C.FSTART = static_cast<float>(fp);
    CDO();
    SIK();
    // AMAT now holds the part above 3 MHz. FSTART goes back to 2 so that SIKP covers the section
    // below, which CHNGSIKP then adds to AMAT in terms of Cp. One sum over AMAT thus yields the
    // whole path.
    C.FSTART = static_cast<float>(fa);
    SIKP(static_cast<float>(fp));
    CHNGSIKP(static_cast<float>(fp));
    for (int j = 1; j <= C.NFQ; ++j) {
        double hv = p.height(fa);
        for (int m = 1; m <= 5; ++m) hv += Cp(m) * C.AMAT(m, j);
        EXPECT_NEAR(hv, p.height(fa) + p.path(C.FQ(j), fa, C.FQ(j)), 0.01) << C.FQ(j);
    }
}

TEST_F(GroupPath, SikpThroughThePeakAndEmptySection) {
    const Parabola e{3.0, 110.0, 20.0};
    const std::vector<double> a = fit_parabola(e, 1.5, 3);
    auto& C = rs().INVCTL;
    C.NTERM = 3;
    C.FSTART = 1.5f;
    C.FEND = 3.0f;
    C.NFQ = 3;
    C.FQ(1) = 3.3f, C.FQ(2) = 4.0f, C.FQ(3) = 6.0f;
    SIKP(C.FEND);
    for (int j = 1; j <= 3; ++j) {
        double path = 0.0;
        for (int m = 1; m <= 3; ++m) path += static_cast<float>(a[m - 1]) * C.BMAT(m, j);
        EXPECT_NEAR(path, e.path(C.FQ(j), 1.5, 3.0), 0.03) << C.FQ(j);
    }
    // A node that rounds onto a peak at 40 MHz must still give a finite integral.
    C.FSTART = 20.0f;
    C.FEND = 40.0f;
    C.FQ(1) = 45.0f;
    C.NFQ = 1;
    SIKP(40.0f);
    for (int m = 1; m <= 3; ++m) EXPECT_TRUE(std::isfinite(C.BMAT(m, 1))) << m;
    // No section at all.
    SIKP(20.0f);
    // The section from 20 to 20 MHz must overwrite BMAT with zeros, not leave the integrals of the
    // preceding call.
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(C.BMAT(m, 1), 0.0f);
}

class Recvirt : public GroupPath {
protected:
    const Parabola e{3.0, 110.0, 20.0};
    const Parabola f2{6.0, 250.0, 140.0 / std::sqrt(0.75)};  // starts at 3 MHz at 110 km
    void SetUp() override {
        GroupPath::SetUp();
        auto& L = rs().LAYPAR;
        // Equal second and third boundaries mean that there is no F1 layer: the F2 layer starts
        // directly at the E peak.
        L.FBND(1) = 1.5f, L.FBND(2) = 3.0f, L.FBND(3) = 3.0f, L.FBND(4) = 6.0f;
        L.ZME = 110.0f;
        rs().INVCTL.HSTRT(1) = static_cast<float>(e.height(1.5));
        const auto ae = fit_parabola(e, 1.5, 3), af = fit_parabola(f2, 3.0, 5);
        for (int m = 1; m <= 3; ++m) L.ECOEF(m) = static_cast<float>(ae[m - 1]);
        for (int m = 1; m <= 5; ++m) L.F2COEF(m) = static_cast<float>(af[m - 1]);
    }
    double below_f2(double f) const { return e.height(1.5) + e.path(f, 1.5, 3.0); }
};

TEST_F(Recvirt, StoredProfileMatchesClosedForm) {
    auto& C = rs().INVCTL;
    C.IRGN = 3;
    // Marker values unrelated to the stored layers: RECVIRT uses the same working fields as the
    // solver and must put them back.
    C.FSTART = 0.7f, C.FEND = 0.9f, C.NTERM = 4, C.NFQ = 9, C.FQ(1) = 4.25f;
    for (int m = 1; m <= 8; ++m) C.AMAT(m, 1) = static_cast<float>(m);
    for (double f : {3.5, 4.5, 5.5, 5.9}) {
        float hv;
        RECVIRT(static_cast<float>(f), hv, 5);
        EXPECT_NEAR(hv, below_f2(f) + f2.path(f, 3.0, f), 0.03) << f;
    }
    EXPECT_EQ(C.FSTART, 0.7f);
    EXPECT_EQ(C.FEND, 0.9f);
    EXPECT_EQ(C.NTERM, 4);
    EXPECT_EQ(C.NFQ, 9);
    EXPECT_EQ(C.FQ(1), 4.25f);
    for (int m = 1; m <= 8; ++m) EXPECT_EQ(C.AMAT(m, 1), static_cast<float>(m));
    for (int m = 1; m <= 5; ++m) EXPECT_EQ(rs().LAYPAR.COEF(m), rs().LAYPAR.F2COEF(m));

    // E region alone: start height plus the E path to reflection.
    C.IRGN = 1;
    float hv;
    RECVIRT(2.6f, hv, 5);
    EXPECT_NEAR(hv, e.height(1.5) + e.path(2.6, 1.5, 2.6), 0.03);
}

TEST_F(Recvirt, ValleyFlatAndRampPieces) {
    auto& C = rs().INVCTL;
    C.IRGN = 3;
    const double f = 4.5;
    float base;
    RECVIRT(static_cast<float>(f), base, 5);

    rs().LAYPAR.VALWID = 25.0f;
    rs().VALBLK.FVALB = 2.0f;
    rs().VALBLK.VFLATB = 10.0f;
    rs().VALBLK.VRAMP = 15.0f;
    float hv;
    RECVIRT(static_cast<float>(f), hv, 5);
    // Constant plasma frequency of 2 MHz over 10 km: the index at 4.5 MHz is 1 / sqrt(1 - 4 /
    // 20.25) = 1.116, giving 11.16 km.
    const double flat = 10.0 / std::sqrt(1.0 - 4.0 / (f * f));
    // Plasma frequency rises linearly from 2 to 3 MHz over 15 km, and the integral of 1 / sqrt(1 -
    // s^2 / f^2) is f * asin(s / f), giving about 18.17 km. Subtracting base leaves just these two
    // pieces.
    const double ramp = 15.0 / (3.0 - 2.0) * f * (std::asin(3.0 / f) - std::asin(2.0 / f));
    EXPECT_NEAR(hv - base, flat + ramp, 0.001);
}

}  // namespace
}  // namespace vorn
