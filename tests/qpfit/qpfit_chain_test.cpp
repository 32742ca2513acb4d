#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "profile_fixture.h"
#include "qpfit/qpfit.h"

namespace vorn {
namespace {
using namespace qptest;

double seg_value(int i, double r) {
    const double x = 1.0 / r;
    return rs().QPSEG.QPA(i) * x * x + rs().QPSEG.QPB(i) * x + rs().QPSEG.QPC(i);
}
double seg_slope(int i, double r) { return 2.0 * rs().QPSEG.QPA(i) / r + rs().QPSEG.QPB(i); }

// Kept point whose radius is that of height h.
i16 point_at(float h) {
    const double r = std::round(static_cast<double>(h + 6370.0f) * 1000.0) / 1000.0;
    for (int k = 1; k <= rs().QPWORK.N; ++k)
        if (rs().QPWORK.RR(k) == r) return static_cast<i16>(k);
    return 0;
}

// The valley segment (A = 0 exactly); 0 when there is none or more than one.
int valley_segment() {
    int v = 0, count = 0;
    for (int i = 1; i <= rs().QPSEG.NQPSEG; ++i)
        if (rs().QPSEG.QPA(i) == 0.0) v = i, ++count;
    return count == 1 ? v : 0;
}

// Properties every chain must have: at most 20 segments in ascending order, the valley piece
// between one and two thirds up the valley, value continuity at every boundary and slope
// continuity except at the valley's ends, every kept table point within the reported
// tolerance, and segment 1 falling to fN^2 = 0 at QPR0. When the E-bottom stage may have
// ended early (whole_bottom false), the lower half of the points below the E peak is left out.
void check_chain(const Table& t, const Layers& L, bool whole_bottom = true) {
    const int n = rs().QPSEG.NQPSEG;
    ASSERT_GE(n, 4);
    ASSERT_LE(n, 20);
    for (int i = 2; i <= n; ++i) EXPECT_LT(rs().QPSEG.QPR(i - 1), rs().QPSEG.QPR(i));
    EXPECT_NEAR(rs().QPSEG.QPR(n), L.zmF2 + 6370.0, 1e-9);

    const ValleyEnds ve = valley_ends(static_cast<float>(L.zme), L.W);
    const int v = valley_segment();
    ASSERT_GT(v, 1);
    EXPECT_NEAR(rs().QPSEG.QPR(v - 1), ve.H1 + 6370.0, 1e-3);
    EXPECT_NEAR(rs().QPSEG.QPR(v), ve.H2 + 6370.0, 1e-3);

    for (int i = 1; i < n; ++i) {
        const double r = rs().QPSEG.QPR(i);
        EXPECT_NEAR(seg_value(i, r), seg_value(i + 1, r), 1e-7) << "boundary " << i;
        if (i == v - 1 || i == v) continue;
        const double d1 = seg_slope(i, r), d2 = seg_slope(i + 1, r);
        EXPECT_LE(std::fabs(d1 - d2), 1e-9 * (std::fabs(rs().QPSEG.QPB(i)) + std::fabs(rs().QPSEG.QPB(i + 1))))
            << "slope at boundary " << i;
    }

    // Errors are reported to 3 significant digits, so allow the rounding's half unit.
    const double tol = max_qpx() * 1.00501;
    size_t ke = 0;
    while (ke < t.pts.size() && t.pts[ke].h != static_cast<float>(L.zme)) ++ke;
    for (size_t i = whole_bottom ? 0 : (ke + 1) / 2; i < t.pts.size(); ++i) {
        const Point& p = t.pts[i];
        if (std::fabs(p.h - ve.H3) < 0.0001f || std::fabs(p.h - rs().LAYPAR.ZMF1) < 0.0001f) continue;
        const double f2 = static_cast<double>(p.f) * p.f;
        EXPECT_LE(std::fabs(chain_fn2(p.h) - f2) / f2, tol) << "h " << p.h;
    }

    // QPR0 carries 7 significant digits (0.001 km): the root lies within that of it.
    const double r0 = rs().QPSEG.QPR0;
    EXPECT_LE(seg_value(1, r0 - 0.0006) * seg_value(1, r0 + 0.0006), 0.0);
    EXPECT_LT(r0, rs().QPSEG.QPR(1));
}

TEST(QpChain, ReproducesAnalyticProfiles) {
    struct Case {
        const char* name;
        Layers L;
        float tol;
    };
    const Layers noF1 = no_f1_layers();
    const Layers night = night_layers();
    Layers thin;
    thin.W = 4.5f, thin.fv = 3.1, thin.foF1 = 5.2, thin.zmF1 = 170.0, thin.foF2 = 11.5, thin.zmF2 = 250.0;
    const Case cases[] = {
        {"E-valley-F1-F2", Layers{}, 0.01f}, {"coarse", Layers{}, 0.05f}, {"fine", Layers{}, 0.002f},
        {"no F1", noF1, 0.01f},             {"night", night, 0.01f},     {"thin valley", thin, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        const Table t = analytic_table(c.L);
        t.install();
        rs().QPSEG.QPTOL = c.tol;
        QPFIT();
        check_chain(t, c.L);
        // The fit reads the valley width; the valley block stays the valley model's.
        EXPECT_EQ(rs().VALBLK.VDESC, 0.0f);
    }
}

// A profile that needs a wider tolerance than asked: the passes double it until the chain
// fits, and the reported errors stay within the tolerance that succeeded.
TEST(QpChain, ToleranceDoubling) {
    reset_run_state();
    Layers L;
    const Table t = analytic_table(L);
    t.install();
    rs().QPSEG.QPTOL = 0.01f;
    QPFIT();
    ASSERT_GT(rs().QPSEG.NQPSEG, 0);
    const ValleyEnds ve = valley_ends(static_cast<float>(L.zme), L.W);
    const i16 KE = point_at(static_cast<float>(L.zme)), KV1 = point_at(ve.H1), KV2 = point_at(ve.H2);
    float errmax = 0.01f;
    DOFITTING(KE, KV1, KV2, rs().QPWORK.N, errmax);
    EXPECT_GT(errmax, 0.01f);
    EXPECT_LE(max_qpx(), errmax);
    EXPECT_GT(max_qpx(), errmax / 2);

    // A sawtooth on the F layers leaves every segment a point or two long, more than 20 are
    // needed at any tolerance: 0.05 fails, then 0.1 fails and ends the fit; 0.01 goes to 0.16.
    Table saw = t;
    for (size_t i = 0; i < saw.pts.size(); ++i)
        if (saw.pts[i].h > ve.H3 + 1 && saw.pts[i].h < L.zmF2 - 1) saw.pts[i].f *= (i % 2 ? 1.3f : 0.8f);
    saw.install();
    rs().QPSEG.QPTOL = 0.05f;
    QPFIT();
    EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
    for (const float start : {0.05f, 0.01f}) {
        errmax = start;
        DOFITTING(KE, KV1, KV2, rs().QPWORK.N, errmax);
        EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
        EXPECT_EQ(errmax, start == 0.05f ? 0.1f : 0.16f);
    }
}

// A profile without F1 whose F stage points (two thirds up the valley to the F2 peak) lie on
// one quasi-parabola with slope 0 at the peak. A is that parabola's x^2 coefficient.
struct SingleQpF {
    Layers L;
    Table t;
    double A = 0;
    SingleQpF() {
        L.f1 = false;
        L.W = 15.0f;
        const ValleyEnds ve = valley_ends(static_cast<float>(L.zme), L.W);
        const double xm = 1.0 / (6370.0 + L.zmF2), x2 = 1.0 / (6370.0 + ve.H2);
        A = (L.foF2 * L.foF2 - L.fv * L.fv) / ((x2 - xm) * (x2 - xm));
        auto qp = [&](double h) { const double d = 1.0 / (6370.0 + h) - xm; return L.foF2 * L.foF2 - A * d * d; };
        const Table full = analytic_table(L);
        for (const Point& p : full.pts)
            if (p.h <= ve.H2 + 0.0001f) t.add(p.h, p.f);
        t.piece(qp, static_cast<float>(L.zmF2), static_cast<float>(L.foF2));
    }
};

// A single F segment from the peak down to two thirds up the valley.
TEST(QpChain, SingleSegmentFPart) {
    reset_run_state();
    const SingleQpF s;
    s.t.install();
    rs().QPSEG.QPTOL = 0.001f;
    QPFIT();
    check_chain(s.t, s.L, false);
    const int n = rs().QPSEG.NQPSEG;
    EXPECT_EQ(valley_segment(), n - 1);
    EXPECT_NEAR(rs().QPSEG.QPA(n), -s.A, 1e-6 * s.A);
    EXPECT_LT(rs().QPSEG.QPX(n), 1e-6f);
}

// An E-bottom spike (104 km at 0.999 foE) stops every look-ahead of the first E-bottom step, so
// that step would shorten the slot below it, the valley line. The pass must fail instead of
// building a segment across the valley from a KLAST of another stage or an earlier call.
TEST(QpChain, TakeBackStaysInItsStage) {
    std::vector<double> first;
    for (const i16 klast : {0, 3, 15, 60}) {
        SCOPED_TRACE(klast);
        reset_run_state();
        SingleQpF s;
        for (Point& p : s.t.pts)
            if (p.h == 104.0f) p.f = static_cast<float>(0.999 * s.L.foE);
        s.t.install();
        rs().QPSEG.QPTOL = 0.01f;
        rs().QPSEG.KLAST = klast;
        QPFIT();
        ASSERT_GE(rs().QPSEG.NQPSEG, 4);
        const int v = valley_segment();
        ASSERT_GT(v, 1);
        const ValleyEnds ve = valley_ends(static_cast<float>(s.L.zme), s.L.W);
        EXPECT_NEAR(rs().QPSEG.QPR(v - 1), ve.H1 + 6370.0, 1e-3);
        EXPECT_NEAR(rs().QPSEG.QPR(v), ve.H2 + 6370.0, 1e-3);
        EXPECT_NEAR(rs().QPSEG.QPR(v - 2), s.L.zme + 6370.0, 1e-3);
        std::vector<double> r;
        for (int i = 1; i <= rs().QPSEG.NQPSEG; ++i) r.push_back(rs().QPSEG.QPR(i));
        if (first.empty()) first = r;
        EXPECT_EQ(r, first);   // independent of the state left by earlier calls
    }
}

// An E layer that is parabolic down to 98 km with a flatter tail below: the first E-bottom
// growth reaches below half of the points under the E peak, which closes the chain there; the
// tail below it is not fitted, and segment 1 reaches down to where its fN^2 is zero.
TEST(QpChain, EarlyEndOfTheEBottom) {
    reset_run_state();
    Layers L;
    Table full = analytic_table(L);
    Table t;
    const double e2 = L.foE * L.foE;
    auto parab = [&](double h) { const double u = (L.zme - h) / L.ymE; return e2 * (1 - u * u); };
    const double f98 = std::sqrt(parab(98.0));
    t.add(88.0f, 0.2f);
    t.piece([&](double h) { const double f = 0.2 + (f98 - 0.2) * (h - 88.0) / 10.0; return f * f; }, 98.0f,
            static_cast<float>(f98));
    for (const Point& p : full.pts)
        if (p.h > 98.0001f) t.add(p.h, p.f);
    t.install();
    rs().QPSEG.QPTOL = 0.01f;
    QPFIT();
    ASSERT_GE(rs().QPSEG.NQPSEG, 4);
    const i16 KE = point_at(static_cast<float>(L.zme));
    EXPECT_NEAR(rs().QPSEG.QPR(1), L.zme + 6370.0, 1e-9);   // one E-bottom segment
    // The root of segment 1 lies above the table's bottom, and the tail point at 90 km is off.
    EXPECT_GT(rs().QPSEG.QPR0, 6370.0 + 88.0);
    EXPECT_GT(std::fabs(chain_fn2(90.0) - 0.2 * 0.2 * 4) / (0.2 * 0.2 * 4), 2 * max_qpx());
    EXPECT_EQ(KE, 23);
}

// Without a valley the E peak and both valley points coincide: no chain.
TEST(QpChain, NoValleyGivesNoChain) {
    for (const float w : {0.0f, 0.002f}) {
        SCOPED_TRACE(w);
        reset_run_state();
        Layers L;
        L.W = w;
        analytic_table(L).install();
        rs().QPSEG.QPTOL = 0.01f;
        rs().QPSEG.NQPSEG = 7;
        QPFIT();
        EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
    }
}

// A valley whose two-thirds point differs between the associations (ZME + T3) + T3 and
// ZME + (T3 + T3) after rounding: the landmark is still found; a table without it gets no chain.
TEST(QpChain, ValleyTwoThirdsPointFoundAsTabulated) {
    reset_run_state();
    Layers L;
    L.zme = 103.832832;
    L.W = 20.032f;
    const float zme = static_cast<float>(L.zme), t3 = L.W / 3.0f;
    ASSERT_NE(round3((zme + t3) + t3), round3(zme + (t3 + t3)));
    Table t = analytic_table(L);
    t.install();
    rs().QPSEG.QPTOL = 0.01f;
    QPFIT();
    check_chain(t, L);

    const ValleyEnds ve = valley_ends(zme, L.W);
    std::erase_if(t.pts, [&](const Point& p) { return p.h == ve.H2; });
    t.install();
    QPFIT();
    EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
}

TEST(QpChain, OffSwitches) {
    reset_run_state();
    analytic_table(Layers{}).install();
    rs().QPSEG.NQPSEG = 5;
    rs().QPSEG.QPTOL = 0.0f;
    QPFIT();
    EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
    rs().QPSEG.QPTOL = NAN;
    QPFIT();
    EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
    rs().QPSEG.QPTOL = 0.01f;
    rs().TABPRF.NHT = 501;
    QPFIT();
    EXPECT_EQ(rs().QPSEG.NQPSEG, 0);
}

}  // namespace
}  // namespace vorn
