/*
 * Checks the layer curve, a height offset of sqrt(X) times a sum of shifted Chebyshev polynomials,
 * where X is 1 at the layer's start frequency and 0 at its peak. The helpers tstar and curve
 * compute it in double by closed forms, independently of the single-precision code under test. The
 * fixture resets the run state and then calls SETCV before each test, so no test depends on
 * another's leftovers.
 */
#include "derived/representation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "state/runstate.h"

namespace vorn {
namespace {

// Shifted Chebyshev polynomial in double: trigonometric form inside [0, 1], hyperbolic outside
// (the identities hold for every X).
double tstar(int n, double x) {
    const double y = 2.0 * x - 1.0;
    if (y >= -1.0 && y <= 1.0) return std::cos(n * std::acos(y));
    // acosh needs an argument of at least 1, so it gets |y| and odd orders take their sign back
    // afterwards: n = 1, x = -0.5 gives y = -2 and the result -2.
    const double c = std::cosh(n * std::acosh(std::fabs(y)));
    return (y < 0 && n % 2 == 1) ? -c : c;
}

// h(fN) - HM for the set a(1..n) normalised (fa, fb), in double.
double curve(const std::vector<double>& a, double fa, double fb, double fn) {
    // X exceeds 1 for fn below fa; fn above fb would make it negative and the square root NaN.
    const double x = std::log(fn / fb) / std::log(fa / fb);
    double s = 0.0;
    for (size_t m = 0; m < a.size(); ++m) s += a[m] * std::sqrt(x) * tstar(static_cast<int>(m), x);
    return s;
}

class Representation : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        SETCV();
    }
};

// P(m, X) must equal 2 sqrt(X) d/dX[sqrt(X) T*(m-1, X)]; the derivative is taken numerically.
TEST_F(Representation, DerivativePolynomialsMatchTheBasis) {
    for (int m = 1; m <= 8; ++m) {
        double mag = 0.0;
        // The allowed error grows with the sum of coefficient magnitudes, because large terms of
        // alternating sign cancel in single precision.
        for (int j = 1; j <= m; ++j) mag += std::fabs(rs().INVCTL.TCOEF(m, j));
        for (double x : {0.03, 0.2, 0.37, 0.5, 0.81, 0.97}) {
            const double h = 1e-6;
            auto b = [&](double t) { return std::sqrt(t) * tstar(m - 1, t); };
            const double want = 2.0 * std::sqrt(x) * (b(x + h) - b(x - h)) / (2.0 * h);
            EXPECT_NEAR(DTST(static_cast<float>(x), static_cast<i16>(m)), want, 3e-7 * mag + 1e-4)
                << "m=" << m << " x=" << x;
        }
        EXPECT_EQ(DTST(1.0f, static_cast<i16>(m)), 1.0f + 4.0f * static_cast<float>((m - 1) * (m - 1)));
        EXPECT_EQ(DTST(0.0f, static_cast<i16>(m)), (m % 2 == 1) ? 1.0f : -1.0f);
    }
}

TEST_F(Representation, ConversionTablesAreInverse) {
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 5; ++j) {
            float s = 0.0f;
            for (int k = 1; k <= 5; ++k) s += PTOC(i, k) * CTOP(k, j);
            EXPECT_EQ(s, i == j ? 1.0f : 0.0f) << i << "," << j;
        }
}

// The re-normalised set describes the same curve, also below the old start when the new start
// is lower.
TEST_F(Representation, ContprflReproducesTheCurve) {
    const std::vector<double> a = {-112.4, 21.7, -1.9, 0.35, -0.07};
    const float fs1 = 2.5f, fe = 6.0f;
    struct Case {
        int n;
        float fs2;
    };
    // A start of 0.2 puts the old set at X of about 3.9, far outside its own interval.
    for (Case c : {Case{5, 2.0f}, Case{5, 3.2f}, Case{5, 0.2f}, Case{3, 1.6f}, Case{3, 4.1f}}) {
        Arr1<float, 5> A{}, AP{};
        std::vector<double> ad(a.begin(), a.begin() + c.n), apd;
        for (int m = 1; m <= c.n; ++m) A(m) = static_cast<float>(a[m - 1]);
        CONTPRFL(static_cast<i16>(c.n), fs1, fe, A, c.fs2, AP);
        for (int m = 1; m <= c.n; ++m) apd.push_back(AP(m));
        for (int m = c.n + 1; m <= 5; ++m) EXPECT_EQ(AP(m), 0.0f);
        const double lo = std::min(fs1, c.fs2);
        for (int i = 0; i <= 40; ++i) {
            // Stopping 0.001 short of fe keeps X positive despite rounding.
            const double fn = lo + (fe - 0.001 - lo) * i / 40.0;
            EXPECT_NEAR(curve(apd, c.fs2, fe, fn), curve(ad, fs1, fe, fn), 2e-3)
                << "n=" << c.n << " fs2=" << c.fs2 << " fn=" << fn;
        }
    }
}

TEST_F(Representation, ContprflSpecialSets) {
    const float fs1 = 2.0f, fe = 5.0f, fs2 = 1.5f;
    // lam is the new start's X in the old normalisation, about 1.314 here, so old X = lam times
    // new X and sqrt(X) brings out the factor sq.
    const float lam = std::log(fs2 / fe) / std::log(fs1 / fe);
    const float sq = std::sqrt(lam);

    Arr1<float, 3> A{}, AP{};
    A(1) = 7.0f;
    CONTPRFL(3, fs1, fe, A, fs2, AP);
    EXPECT_NEAR(AP(1), sq * 7.0f, 1e-5f);
    EXPECT_NEAR(AP(2), 0.0f, 1e-6f);
    EXPECT_NEAR(AP(3), 0.0f, 1e-6f);

    A = {};
    A(2) = 3.0f;
    CONTPRFL(3, fs1, fe, A, fs2, AP);
    // T*(1, X) = 2X - 1 turns into lam(2X' - 1) + (lam - 1) in the new X', so the second term also
    // feeds the first coefficient.
    EXPECT_NEAR(AP(1), sq * (lam - 1.0f) * 3.0f, 1e-5f);
    EXPECT_NEAR(AP(2), sq * lam * 3.0f, 1e-5f);
    EXPECT_NEAR(AP(3), 0.0f, 1e-6f);

    // Same start: a plain copy, whatever the values.
    A(1) = std::numeric_limits<float>::quiet_NaN();
    // Any arithmetic mixing the coefficients would spread the NaN into AP(2).
    A(3) = std::numeric_limits<float>::infinity();
    CONTPRFL(3, fs1, fe, A, fs1, AP);
    EXPECT_TRUE(std::isnan(AP(1)));
    EXPECT_EQ(AP(2), 3.0f);
    EXPECT_EQ(AP(3), std::numeric_limits<float>::infinity());

    // Nearly equal starts: identity to rounding. In place is allowed.
    Arr1<float, 5> B{};
    B(1) = -100.0f, B(2) = 20.0f, B(3) = -2.0f, B(4) = 0.3f, B(5) = -0.05f;
    const Arr1<float, 5> B0 = B;
    CONTPRFL(5, fs1, fe, B, std::nextafter(fs1, 3.0f), B);
    for (int m = 1; m <= 5; ++m) EXPECT_NEAR(B(m), B0(m), 1e-4f) << m;

    EXPECT_THROW(CONTPRFL(6, fs1, fe, B, fs2, B), std::out_of_range);
}

TEST_F(Representation, LayerHeightEndsAndInterior) {
    Arr1<float, 5> A{};
    A(1) = -110.0f, A(2) = 20.0f, A(3) = -1.5f, A(4) = 0.2f, A(5) = -0.01f;
    const float fa = 3.0f, fb = 7.0f, hm = 320.0f;
    // Every polynomial is 1 at X = 1, so the height is hm plus the plain coefficient sum, 320 -
    // 91.31 = 228.69.
    EXPECT_NEAR(layer_height(fa, fa, fb, hm, A, 5), hm - 110.0f + 20.0f - 1.5f + 0.2f - 0.01f, 1e-4f);
    EXPECT_EQ(layer_height(fb, fa, fb, hm, A, 5), hm);
    const std::vector<double> ad = {-110.0, 20.0, -1.5, 0.2, -0.01};
    for (double fn : {3.3, 4.5, 6.1, 6.95})
        EXPECT_NEAR(layer_height(static_cast<float>(fn), fa, fb, hm, A, 5), hm + curve(ad, fa, fb, fn), 2e-4);
}

}  // namespace
}  // namespace vorn
