#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "state/runstate.h"
#include "profile_fixture.h"
#include "qpfit/qpfit.h"
#include "qpfit/segment_fits.h"

namespace vorn {
namespace {

TEST(Trnkv, SignificantDigits) {
    struct Case {
        int nsig;
        double in, out;
    } cases[] = {
        {3, 0.0123456, 0.0123}, {3, 0.1, 0.1},       {7, 6471.12345, 6471.123},
        {3, -0.0123456, -0.0123}, {3, 0.0, 0.0},     {3, 0.019995, 0.02},
        {3, 0.0012345, 0.00123}, {3, 987.65, 988.0}, {1, 0.25, 0.3},
    };
    for (const Case& c : cases) {
        double v = c.in;
        TRNKV(c.nsig, v);
        EXPECT_NEAR(v, c.out, 1e-12 * std::max(1.0, std::fabs(c.out))) << c.in;
    }
    // An error of 0.01004 rounds to the single-precision tolerance 0.01 itself: accepted.
    double e = 0.01004;
    TRNKV(3, e);
    EXPECT_FALSE(static_cast<float>(e) > 0.01f);
    double inf = INFINITY;
    TRNKV(3, inf);
    EXPECT_TRUE(std::isinf(inf));
}

// Points 1..n at heights 100 + k km whose fN^2 is one quasi-parabola anchored at point n.
struct QpFixture {
    int n = 12;
    double Y0 = 9.0, D0 = 0.0, A = -2.0e13;
    QpVec YF{}, DF{}, YG{}, DG{};
    QpErr WERR{};

    double curve(double x) const {
        const double DX = rs().QPWORK.XR(n) - x;
        return Y0 - D0 * DX + A * DX * DX;
    }
    void install() {
        reset_run_state();
        for (int k = 1; k <= n; ++k) {
            rs().QPWORK.RR(k) = 6470.0 + k;
            rs().QPWORK.XR(k) = 1.0 / rs().QPWORK.RR(k);
        }
        for (int k = 1; k <= n; ++k) rs().QPWORK.FN2(k) = curve(rs().QPWORK.XR(k));
        rs().QPWORK.N = static_cast<i16>(n);
        YF(n) = Y0;
        DF(n) = D0;
    }
};

TEST(QpGrowth, ExactCurveIsTakenToTheEndAndFinalCoefficientsMatchTheGrowth) {
    QpFixture q;
    q.install();
    ASSERT_LT(rs().QPWORK.FN2(1), q.Y0);
    // The lowest point lies above the anchor's value: it is taken without checks.
    rs().QPWORK.FN2(1) = 1.5 * q.Y0;
    i16 iout = 0;
    QPFIT11(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.WERR, 0.001f);
    EXPECT_EQ(iout, 1);
    EXPECT_LT(q.WERR(2), 1e-9f);

    // The stored segment reproduces the chain value the growth left at its break, bit for bit.
    double A = 0, B = 0, C = 0;
    QPFIT3(5, static_cast<i16>(q.n), q.YF, q.DF, 1, 2, 3, A, B, C);
    const double x5 = rs().QPWORK.XR(5);
    EXPECT_EQ(A * (x5 * x5) + B * x5 + C, q.YF(5));
    EXPECT_NEAR(A, q.A, 1e-6 * std::fabs(q.A));

    // Landmarks out of order: nothing is computed.
    double A2 = 7, B2 = 8, C2 = 9;
    QPFIT3(5, static_cast<i16>(q.n), q.YF, q.DF, 3, 3, 4, A2, B2, C2);
    EXPECT_EQ(A2, 7);
    EXPECT_EQ(B2, 8);
    EXPECT_EQ(C2, 9);

    // Upward from point 1 over the same curve: every point up to IEND is taken.
    q.install();
    q.YF(1) = rs().QPWORK.FN2(1);
    q.DF(1) = 0.0;
    for (int k = 2; k <= q.n; ++k) rs().QPWORK.FN2(k) = rs().QPWORK.FN2(1) - 0.3 * (k - 1) * (k - 1);
    QPFIT21(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.WERR, 0.05f);
    EXPECT_EQ(iout, q.n);
}

TEST(QpGrowth, NoProgressAndRejections) {
    QpFixture q;
    // The anchor slope is far steeper than the secant to the next point: the parabola through
    // that point would rise downward, so the first point already fails.
    q.install();
    q.DF(q.n) = -40.0 * (q.Y0 - rs().QPWORK.FN2(q.n - 1)) / (rs().QPWORK.XR(q.n - 1) - rs().QPWORK.XR(q.n));
    i16 iout = 0;
    QPFIT11(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.WERR, 0.5f);
    EXPECT_EQ(iout, q.n);
    QPFIT12(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.YG, q.DG, 0.5f);
    EXPECT_EQ(iout, q.n);

    // A kink: below point 6 fN^2 drops to a tenth. The error bound stops the growth at the
    // last point it still fits; a NaN error (a zero fN^2) rejects as well.
    q.install();
    for (int k = 1; k <= 5; ++k) rs().QPWORK.FN2(k) *= 0.1;
    QPFIT11(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.WERR, 0.01f);
    EXPECT_EQ(iout, 6);
    EXPECT_GT(q.WERR(5), 0.01f);
    q.install();
    rs().QPWORK.FN2(8) = 0.0;
    QPFIT11(1, static_cast<i16>(q.n), iout, q.YF, q.DF, q.WERR, 0.5f);
    EXPECT_EQ(iout, 9);
}

// Fills QPWORK from the analytic profile (through a QP fit of it); the number of points.
int fill_work_profile() {
    reset_run_state();
    qptest::analytic_table(qptest::Layers{}).install();
    rs().QPSEG.QPTOL = 0.01f;
    QPFIT();
    return rs().QPWORK.N;
}

// Slope of fN^2 against 1/r at table point k, from its neighbours.
double central_slope(int k) {
    return (rs().QPWORK.FN2(k + 1) - rs().QPWORK.FN2(k - 1)) / (rs().QPWORK.XR(k + 1) - rs().QPWORK.XR(k - 1));
}

// The growths that only decide (levels 2 and 3, upward level 2) skip error scans that cannot
// change the decision; they must stop exactly where the error-keeping growth from the same
// anchor stops, and leave the same chain values. Anchors on every point of a real profile,
// with values and slopes off the data by varying amounts, give decisions near the tolerance.
TEST(QpGrowth, DecidingGrowthsStopWhereErrorKeepingOnesStop) {
    const int n = fill_work_profile();
    ASSERT_GT(n, 100);
    int compared = 0, reached_far = 0;
    for (const float tol : {0.001f, 0.004f, 0.01f, 0.03f, 0.1f}) {
        for (int k = 2; k < n; ++k) {
            for (const double off : {0.0, 0.002, -0.004}) {
                QpVec Y{}, D{}, Y1{}, D1{}, Y2{}, D2{};
                QpErr W{};
                const double slope = central_slope(k);
                Y(k) = Y1(k) = rs().QPWORK.FN2(k) * (1.0 + off);
                D(k) = D1(k) = slope * (1.0 - 2.0 * off);
                const i16 K = static_cast<i16>(k);
                i16 down11 = 0, down12 = 0, down13 = 0, up21 = 0, up22 = 0;
                QPFIT11(1, K, down11, Y1, D1, W, tol);
                QPFIT12(1, K, down12, Y, D, Y2, D2, tol);
                QPFIT13(1, K, down13, Y, D, tol);
                ASSERT_EQ(down11, down12) << "k " << k << " tol " << tol;
                ASSERT_EQ(down11, down13) << "k " << k << " tol " << tol;
                for (int j = down11; j < k; ++j) ASSERT_EQ(Y1(j), Y2(j)) << j;
                Y1(k) = Y(k), D1(k) = D(k);
                QPFIT21(K, static_cast<i16>(n), up21, Y1, D1, W, tol);
                QPFIT22(K, static_cast<i16>(n), up22, Y, D, tol);
                ASSERT_EQ(up21, up22) << "k " << k << " tol " << tol;
                ++compared;
                if (k - down11 > 10 || up21 - k > 10) ++reached_far;
            }
        }
    }
    // The growths must be long enough for the skipped scans to matter.
    EXPECT_GT(reached_far, compared / 4);
}

// The level-3 summary runs many growths side by side; it must give what the growths one by
// one give, as the look-ahead reads them: ISTART as soon as one reaches it, else the lowest
// end of those that take a point (9999 when none does).
TEST(QpGrowth, Level3SummaryMatchesTheGrowthsOneByOne) {
    const int n = fill_work_profile();
    ASSERT_GT(n, 100);
    // One by one with the error-keeping growth, which scans every point.
    const auto one_by_one = [](int istart, int lo, int hi, const QpVec& Y, const QpVec& D,
                               float tol) {
        int low = 9999;
        for (int j2 = lo; j2 <= hi; ++j2) {
            QpVec Y1 = Y, D1 = D;
            QpErr W{};
            i16 out = 0;
            QPFIT11(static_cast<i16>(istart), static_cast<i16>(j2), out, Y1, D1, W, tol);
            if (out == j2) continue;
            if (out == istart) return istart;
            low = std::min<int>(low, out);
        }
        return low;
    };
    int reached = 0, none = 0, lowest = 0;
    for (const float tol : {0.001f, 0.004f, 0.01f, 0.03f}) {
        for (const double off : {0.0, 0.003, -0.006}) {
            QpVec Y{}, D{};
            for (int k = 2; k < n; ++k) {
                Y(k) = rs().QPWORK.FN2(k) * (1.0 + off * ((k % 3) - 1));
                D(k) = central_slope(k) * (1.0 - 2.0 * off);
            }
            for (int istart = 1; istart < n - 40; istart += 23) {
                for (int lo = istart; lo < n - 2; lo += 17) {
                    for (const int len : {0, 3, 40}) {
                        const int hi = std::min(n - 1, lo + len);
                        const int want = one_by_one(istart, lo, hi, Y, D, tol);
                        const int got = lowest_level3_end(static_cast<i16>(istart),
                                                          static_cast<i16>(lo),
                                                          static_cast<i16>(hi), Y, D, tol);
                        ASSERT_EQ(got, want) << "ISTART " << istart << " J2 " << lo << ".." << hi
                                             << " tol " << tol << " off " << off;
                        ++(want == istart ? reached : want == 9999 ? none : lowest);
                    }
                }
            }
        }
    }
    // Every kind of outcome occurs.
    EXPECT_GT(reached, 0);
    EXPECT_GT(none, 0);
    EXPECT_GT(lowest, 100);
    // An anchor below ISTART takes no point and reaches it; an empty range gives 9999.
    QpVec Y{}, D{};
    EXPECT_EQ(lowest_level3_end(10, 5, 20, Y, D, 0.01f), 10);
    EXPECT_EQ(lowest_level3_end(10, 20, 19, Y, D, 0.01f), 9999);
}

TEST(QpValley, StraightLineThroughBothEnds) {
    reset_run_state();
    for (int k = 1; k <= 5; ++k) {
        rs().QPWORK.RR(k) = 6480.0 + k;
        rs().QPWORK.XR(k) = 1.0 / rs().QPWORK.RR(k);
        rs().QPWORK.FN2(k) = 6.0;
    }
    rs().QPWORK.FN2(3) = 6.6;   // 10 % above a flat line
    double A = 1, B = 1, C = 1;
    float err = 0;
    QPFIT3V(1, 5, 6.0, 6.0, A, B, C, err);
    EXPECT_EQ(A, 0.0);
    EXPECT_NEAR(B * rs().QPWORK.XR(1) + C, 6.0, 1e-9);
    EXPECT_NEAR(B * rs().QPWORK.XR(5) + C, 6.0, 1e-9);
    EXPECT_FLOAT_EQ(err, 0.0909f);
}

}  // namespace
}  // namespace vorn
