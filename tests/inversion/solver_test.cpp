#include "inversion/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "state/runstate.h"
#include "field_fixture.h"
#include "inversion/group_path.h"
#include "derived/representation.h"

namespace vorn {
namespace {

// Group index d(f n)/df at fixed plasma frequency; the step follows the distance to reflection.
double group_index_ref(double f, double fn2, double fh, double dip) {
    const double h = f * 1e-3 * std::min(1e-3, 1.0 - fn2 / (f * f));
    return ((f + h) * n_ordinary(f + h, fn2, fh, dip) - (f - h) * n_ordinary(f - h, fn2, fh, dip)) / (2.0 * h);
}

double tstar(int n, double x) { return std::cos(n * std::acos(std::max(-1.0, std::min(1.0, 2.0 * x - 1.0)))); }

// A layer of the representation, evaluated in double.
struct Layer {
    double fa, fb, h0;  // start and peak plasma frequency, height at the start
    std::vector<double> a;
    double hm() const {
        double s = 0;
        for (double v : a) s += v;
        return h0 - s;
    }
    double height(double fn) const {
        const double x = std::log(fn / fb) / std::log(fa / fb);
        double s = 0;
        for (size_t m = 0; m < a.size(); ++m) s += a[m] * tstar(static_cast<int>(m), x);
        return hm() + std::sqrt(x) * s;
    }
    double fn_at(double h, double fmax) const {  // plasma frequency at height h (fn <= fmax)
        double lo = fa, hi = fmax;
        for (int it = 0; it < 60; ++it) {
            const double mid = 0.5 * (lo + hi);
            (height(mid) < h ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
    // Virtual height at wave frequency f: the group index integrated in height from the layer
    // start to reflection, with h = hr - s**2 to remove the reflection singularity.
    double virtual_height(double f, double fh, double dip) const {
        const double hr = height(f), S = std::sqrt(hr - h0);
        const int n = 1500;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const double s = (i + 0.5) * S / n;
            const double fn = fn_at(hr - s * s, f);
            sum += group_index_ref(f, fn * fn, fh, dip) * 2.0 * s;
        }
        return h0 + sum * S / n;
    }
};

class Solver : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state();
        SETCV();
        rs().INVCTL.NGAUSS = 16;
        rs().RUNPAR.FQINCR = 0.05f;
        set_field(0.0f, 1.0f);
    }
    // Region data of `truth` as an F2 region starting at its start frequency.
    void load_f2(const Layer& truth, float fdata0, float fdata1, float step, float fh, float dip) {
        auto& C = rs().INVCTL;
        set_field(dip, fh);
        C.IRGN = 3;
        C.NTERM = 5;
        C.FSTART = static_cast<float>(truth.fa);
        C.NFQ = 0;
        for (int k = 0;; ++k) {
            const float f = fdata0 + static_cast<float>(k) * step;
            if (f > fdata1 + 1e-4f) break;
            ++C.NFQ;
            C.FQ(C.NFQ) = f;
            C.HQ(C.NFQ) = static_cast<float>(truth.virtual_height(f, fh, dip));
            C.DHE(C.NFQ) = static_cast<float>(truth.h0);  // everything below the layer
        }
    }
};

const Layer kF2{3.0, 6.025, 150.0, {-163.4, 25.08, -1.755, 0.0917, -0.0035}};

TEST_F(Solver, DenstyRecoversKnownLayer) {
    struct Case {
        float fdata0, dip, fh;
    };
    // Data from just above the start (no section below the fit) and from higher up (the fit
    // starts one step below the data and the section down to the start is added).
    for (Case c : {Case{3.03f, 0.0f, 1.0f}, Case{3.5f, 0.0f, 1.0f}, Case{3.03f, 1.1f, 1.3f}, Case{3.5f, 1.1f, 1.3f}}) {
        SetUp();
        load_f2(kF2, c.fdata0, 5.93f, 0.1f, c.fh, c.dip);
        rs().LAYPAR.FBND(4) = 6.0f;
        float err = -1.0f;
        DENSTY(err);
        auto& C = rs().INVCTL;
        SCOPED_TRACE(testing::Message() << "fdata0=" << c.fdata0 << " dip=" << c.dip);
        EXPECT_EQ(C.KCHECK, 0);
        EXPECT_FLOAT_EQ(C.FEND, 6.025f);
        EXPECT_FLOAT_EQ(rs().LAYPAR.FBND(4), 6.025f);
        EXPECT_FLOAT_EQ(C.FSTART, 3.0f);
        EXPECT_LT(err, 0.01f);
        float hm = static_cast<float>(kF2.h0);
        for (int m = 1; m <= 5; ++m) {
            EXPECT_EQ(rs().LAYPAR.COEF(m), std::round(rs().LAYPAR.COEF(m) * 1000.0f) / 1000.0f);
            hm -= rs().LAYPAR.COEF(m);
        }
        for (double fn = 3.0; fn < 6.02; fn += 0.25)
            EXPECT_NEAR(layer_height(static_cast<float>(fn), 3.0f, C.FEND, hm, rs().LAYPAR.COEF, 5), kF2.height(fn), 0.01)
                << fn;
        EXPECT_NEAR(hm, kF2.hm(), 0.01);
    }
}

// A data point above part of the bracket: those trials count as needing a higher peak and no
// integral is evaluated for them, so no NaN reaches the result.
TEST_F(Solver, DenstyTrialPeakNotAboveData) {
    load_f2(kF2, 3.5f, 5.9f, 0.1f, 1.0f, 0.0f);
    auto& C = rs().INVCTL;
    C.FQ(++C.NFQ) = 5.92f;
    C.HQ(C.NFQ) = static_cast<float>(kF2.virtual_height(5.92, 1.0, 0.0));
    C.DHE(C.NFQ) = 150.0f;
    rs().LAYPAR.FBND(4) = 5.9f;
    float err = -1.0f;
    DENSTY(err);
    EXPECT_GT(C.FEND, 5.92f);
    for (int m = 1; m <= 5; ++m) EXPECT_TRUE(std::isfinite(rs().LAYPAR.COEF(m))) << m;
    if (C.KCHECK == 0) {
        EXPECT_TRUE(std::isfinite(err));
    }

    // Every trial at or below the data: a failed search that leaves the inputs alone.
    C.FQ(C.NFQ) = 5.96f;
    rs().LAYPAR.FBND(4) = 5.9f;
    for (int m = 1; m <= 5; ++m) rs().LAYPAR.COEF(m) = 7.0f;
    err = -1.0f;
    DENSTY(err);
    EXPECT_EQ(C.KCHECK, 1);
    EXPECT_EQ(err, -1.0f);
    EXPECT_EQ(rs().LAYPAR.FBND(4), 5.9f);
    for (int m = 1; m <= 5; ++m) EXPECT_EQ(rs().LAYPAR.COEF(m), 7.0f);
    EXPECT_NEAR(C.FEND, 5.925f, 1e-6f);
}

// F1 bracket FQINCR - 0.005 is empty at FQINCR 0.005: no trial, a failed search.
TEST_F(Solver, DenstyWithoutTrial) {
    load_f2(kF2, 3.5f, 5.9f, 0.1f, 1.0f, 0.0f);
    rs().RUNPAR.FQINCR = 0.005f;
    auto& C = rs().INVCTL;
    C.IRGN = 2;
    rs().LAYPAR.FBND(3) = 6.0f;
    for (int m = 1; m <= 5; ++m) rs().LAYPAR.COEF(m) = 7.0f;
    float err = -1.0f;
    DENSTY(err);
    EXPECT_EQ(C.KCHECK, 2);
    EXPECT_EQ(err, -1.0f);
    EXPECT_FLOAT_EQ(C.FEND, 6.0f);
    EXPECT_EQ(C.FSTART, 3.0f);
    for (int m = 1; m <= 5; ++m) EXPECT_EQ(rs().LAYPAR.COEF(m), 7.0f);
}

TEST_F(Solver, FewtermFitsWithFewerTermsAndRestoresCount) {
    const Layer three{3.0, 6.025, 150.0, {-163.4, 25.08, -1.755}};
    load_f2(three, 3.5f, 5.93f, 0.1f, 1.0f, 0.0f);
    rs().LAYPAR.FBND(4) = 6.0f;
    for (int m = 1; m <= 8; ++m) rs().LAYPAR.COEF(m) = 99.0f;
    float err = -1.0f;
    FEWTERM(err);
    EXPECT_EQ(rs().INVCTL.NTERM, 5);
    EXPECT_EQ(rs().INVCTL.KCHECK, 0);
    EXPECT_LT(err, 0.05f);
    EXPECT_EQ(rs().LAYPAR.COEF(5), 0.0f);
    EXPECT_NEAR(rs().LAYPAR.COEF(1), -163.4f, 0.5f);
}

TEST_F(Solver, EqutnNeedsPivoting) {
    // Zero diagonal: only a pivoting elimination solves it.
    struct Sys {
        int n;
        std::vector<double> a;  // row-major n x n
        std::vector<double> x;
    };
    const std::vector<Sys> systems = {
        {3, {0, 2, 1, 1, 0, 0, 3, 1, 1e-3}, {1, -2, 3}},
        {3, {0, 0, 4, 0, 5, 0, 2, 0, 0}, {0.5, -1, 2}},
        {5, {2, 1, 0, 0, 3, 1e-4, 0, 7, 1, 0, 4, 6, 0, 0, 1, 0, 1, 2, 9, 0, 5, 0, 0, 1, 1}, {1, 2, -1, 0.5, -3}},
    };
    for (const Sys& s : systems) {
        GMat G{};
        for (int i = 0; i < s.n; ++i) {
            double rhs = 0;
            for (int j = 0; j < s.n; ++j) {
                G(i + 1, j + 1) = static_cast<float>(s.a[i * s.n + j]);
                rhs += s.a[i * s.n + j] * s.x[j];
            }
            G(i + 1, s.n + 1) = static_cast<float>(rhs);
        }
        Arr1<float, 8> C{};
        EQUTN(G, static_cast<i16>(s.n), C);
        for (int i = 0; i < s.n; ++i) EXPECT_NEAR(C(i + 1), s.x[i], 1e-4) << "n=" << s.n << " i=" << i;
    }
    // An all-zero remaining block: first element 0, the others untouched.
    GMat G{};
    G(1, 1) = 2.0f;
    G(1, 3) = 4.0f;
    Arr1<float, 8> C{};
    C(1) = 5.0f, C(2) = 6.0f;
    EQUTN(G, 2, C);
    EXPECT_EQ(C(1), 0.0f);
    EXPECT_EQ(C(2), 6.0f);
}

TEST_F(Solver, EstabClampsNegativeLayerPath) {
    auto& C = rs().INVCTL;
    C.NTERM = 2;
    C.NFQ = 2;
    C.AMAT(1, 1) = 1.0f, C.AMAT(2, 1) = 2.0f, C.AMAT(1, 2) = 3.0f, C.AMAT(2, 2) = 5.0f;
    C.HQ(1) = 100.0f, C.DHE(1) = 90.0f, C.DHV(1) = 4.0f, C.DHF1(1) = 1.0f;  // layer path 5
    C.HQ(2) = 100.0f, C.DHE(2) = 120.0f;                                     // negative: 0
    GMat G{};
    ESTAB(G);
    EXPECT_EQ(G(1, 1), 10.0f);
    EXPECT_EQ(G(1, 2), 17.0f);
    EXPECT_EQ(G(2, 1), 17.0f);
    EXPECT_EQ(G(2, 2), 29.0f);
    EXPECT_EQ(G(1, 3), 5.0f);
    EXPECT_EQ(G(2, 3), 10.0f);
}

// Coefficients whose derivative polynomial sum_m COEF(m) P(m, X) has the power coefficients p
// (p[i] multiplies X**i), found by back-substitution through the triangular table.
void set_power(const std::vector<double>& p) {
    const int n = static_cast<int>(p.size());
    std::vector<double> c(n + 1, 0.0);
    for (int i = n; i >= 1; --i) {
        double s = p[i - 1];
        for (int m = i + 1; m <= n; ++m) s -= c[m] * rs().INVCTL.TCOEF(m, m - i + 1);
        c[i] = s / rs().INVCTL.TCOEF(i, 1);
    }
    rs().INVCTL.NTERM = static_cast<i16>(n);
    rs().LAYPAR.COEF.fill(0.0f);
    for (int m = 1; m <= n; ++m) rs().LAYPAR.COEF(m) = static_cast<float>(c[m]);
}

// ... with the derivative polynomial lead * prod (X - r).
void set_roots(const std::vector<double>& roots, double lead) {
    std::vector<double> p = {lead};
    for (double r : roots) {
        std::vector<double> q(p.size() + 1, 0.0);
        for (size_t i = 0; i < p.size(); ++i) {
            q[i + 1] += p[i];
            q[i] -= r * p[i];
        }
        p = q;
    }
    set_power(p);
}

TEST_F(Solver, CheckhCountsRootsInUnitInterval) {
    struct Case {
        std::vector<double> roots;
        double lead;
        int want;
    };
    const std::vector<Case> cases = {
        {{}, 3.0, 0},
        {{1.5}, 2.0, 0},
        {{0.4}, -1.0, 1},
        {{0.3, 0.7}, 1.0, 2},
        {{1.5, 2.0}, 1.0, 0},
        {{-0.2, 0.5, 1.3}, 40.0, 1},
        {{0.2, 0.4, 0.6, 0.8}, 500.0, 4},
        {{0.05, 0.9, 1.2, -0.5}, -200.0, 2},
        {{0.15, 0.35, 0.55, 0.75, 0.95}, 3000.0, 5},
    };
    for (const Case& c : cases) {
        set_roots(c.roots, c.lead);
        i16 k = -99;
        CHECKH(k);
        EXPECT_EQ(k, c.want) << "roots " << c.roots.size() << " lead " << c.lead;
    }
    // X**2 - 2X + 2: no root, but the derivative member vanishes at X = 1 and the
    // (zero, non-zero) pairs there give a count of -1.
    set_power({2.0, -2.0, 1.0});
    i16 k = 0;
    CHECKH(k);
    EXPECT_EQ(k, -1);
}

}  // namespace
}  // namespace vorn
