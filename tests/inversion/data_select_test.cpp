#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "state/runstate.h"
#include "inversion/data_select.h"

using namespace vorn;

namespace {

void load_region(i16 irgn, const std::vector<float>& f, const std::vector<float>& h) {
    rs().INVCTL.IRGN = irgn;
    rs().INVCTL.NFQ = static_cast<i16>(f.size());
    for (std::size_t j = 0; j < f.size(); ++j) {
        rs().INVCTL.FQ(static_cast<long>(j) + 1) = f[j];
        rs().INVCTL.HQ(static_cast<long>(j) + 1) = h[j];
    }
}

// The same points as the prepared trace's F part (after nE E points) and as the region's data.
void load_f_trace(long nE, i16 irgn, const std::vector<float>& f, const std::vector<float>& h) {
    rs().TRCDAT.NFQE = static_cast<i16>(nE);
    for (std::size_t j = 0; j < f.size(); ++j) {
        rs().TRCDAT.FRQDAT(nE + 1 + static_cast<long>(j)) = f[j];
        rs().TRCDAT.HGTDAT(nE + 1 + static_cast<long>(j)) = h[j];
    }
    load_region(irgn, f, h);
}

// Least-squares quadratic a + b*o + c*o^2 through (o, h), evaluated at o = 0; solved in double by
// elimination, independently of the code under test.
double quad_fit_at0(const std::vector<int>& o, const std::vector<double>& h) {
    double m[3][4] = {};
    for (std::size_t i = 0; i < o.size(); ++i) {
        const double p[3] = {1.0, double(o[i]), double(o[i]) * o[i]};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += p[r] * p[c];
            m[r][3] += p[r] * h[i];
        }
    }
    for (int k = 0; k < 3; ++k)
        for (int r = k + 1; r < 3; ++r) {
            const double q = m[r][k] / m[k][k];
            for (int c = k; c < 4; ++c) m[r][c] -= q * m[k][c];
        }
    double x[3];
    for (int k = 2; k >= 0; --k) {
        double s = m[k][3];
        for (int c = k + 1; c < 3; ++c) s -= m[k][c] * x[c];
        x[k] = s / m[k][k];
    }
    return x[0];
}

std::vector<float> grid(float f0, float df, int n) {
    std::vector<float> f(n);
    for (int i = 0; i < n; ++i) f[i] = f0 + df * static_cast<float>(i);
    return f;
}

}  // namespace

TEST(Dataeffe, RemovesLowAndMissingHeights) {
    reset_run_state();
    rs().RUNPAR.BASEHT = 60.0f;
    rs().RUNPAR.HGRID = 5.0f;
    rs().INVCTL.HSTRT(2) = 120.0f;
    rs().INVCTL.HSTRT(3) = 50.0f;  // below BASEHT + HGRID: raised to 65
    struct Case {
        i16 irgn;
        std::vector<float> h;
        std::vector<float> kept;
    };
    const Case cases[] = {
        {1, {64.9f, 65.0f, 999.0f, 998.9f, 1200.0f}, {65.0f, 998.9f, 1200.0f}},
        {2, {119.9f, 120.0f, 999.0f, 300.0f}, {120.0f, 300.0f}},
        {3, {64.0f, 65.0f, 70.0f}, {65.0f, 70.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.irgn);
        rs().INVCTL.FQ.fill(0);
        rs().INVCTL.HQ.fill(0);
        const std::vector<float> f = grid(2.0f, 0.5f, static_cast<int>(c.h.size()));
        load_region(c.irgn, f, c.h);
        DATAEFFE();
        ASSERT_EQ(rs().INVCTL.NFQ, static_cast<i16>(c.kept.size()));
        for (std::size_t j = 0; j < c.kept.size(); ++j) EXPECT_EQ(rs().INVCTL.HQ(long(j) + 1), c.kept[j]);
        EXPECT_EQ(rs().INVCTL.HQ(long(c.kept.size()) + 1), 0.0f);  // cleared behind the kept points
        EXPECT_EQ(rs().INVCTL.FQ(long(c.kept.size()) + 1), 0.0f);
    }
    EXPECT_EQ(rs().INVCTL.HMISS, 999.0f);
}

TEST(Dataeffe, NegativeMinimumIsZeroAndEmptyRegionUntouched) {
    reset_run_state();
    rs().RUNPAR.BASEHT = -20.0f;
    rs().RUNPAR.HGRID = 5.0f;
    load_region(1, {1.0f, 1.5f}, {-1.0f, 0.0f});
    DATAEFFE();
    EXPECT_EQ(rs().INVCTL.NFQ, 1);
    EXPECT_EQ(rs().INVCTL.HQ(1), 0.0f);

    reset_run_state();
    rs().INVCTL.FQ(1) = 3.0f;
    rs().INVCTL.NFQ = 0;
    rs().INVCTL.HMISS = 0.0f;
    DATAEFFE();
    DATAUSED(1);
    EXPECT_EQ(rs().INVCTL.FQ(1), 3.0f);
    EXPECT_EQ(rs().INVCTL.HMISS, 0.0f);
}

TEST(Thsmooth, QuadraticFitOverUsableNeighbours) {
    // Nine F points 0.25 MHz apart with a wavy trace; point 5 is smoothed over offsets -3..3.
    const std::vector<float> f = grid(3.0f, 0.25f, 9);
    const std::vector<float> hraw = {200, 204, 203, 209, 212, 211, 220, 219, 228};
    struct Case {
        const char* name;
        long bad;     // 1-based point made unusable (0 = none)
        float value;  // its height, or its frequency when `freq` is set
        bool freq;
        std::vector<int> used;
    };
    const Case cases[] = {
        {"all seven", 0, 0, false, {-3, -2, -1, 0, 1, 2, 3}},
        {"height 999", 3, 999.0f, false, {-3, -1, 0, 1, 2, 3}},
        {"height below the F2 start height", 7, 140.0f, false, {-3, -2, -1, 0, 1, 3}},
        {"frequency at FSTART", 2, 2.9f, true, {-2, -1, 0, 1, 2, 3}},
        {"frequency at FEND + FQINCR/2", 8, 5.125f, true, {-3, -2, -1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = 0.25f;
        rs().RUNPAR.BASEHT = 0.0f;
        rs().RUNPAR.HGRID = 5.0f;
        rs().INVCTL.HSTRT(3) = 150.0f;
        rs().INVCTL.FSTART = 2.9f;
        rs().INVCTL.FEND = 5.0f;
        std::vector<float> fk = f, hk = hraw;
        if (c.bad > 0) (c.freq ? fk : hk)[c.bad - 1] = c.value;
        load_f_trace(4, 3, fk, hk);
        float hs = -1;
        THSMOOTH(5, hs);
        std::vector<double> hu;
        for (int o : c.used) hu.push_back(hk[4 + o]);
        EXPECT_NEAR(hs, quad_fit_at0(c.used, hu), 1e-3);
    }
}

TEST(Thsmooth, FewNeighboursKeepRawAndEPointsAreNotF) {
    struct Case {
        const char* name;
        std::vector<float> ef, eh;  // E points before the F points
        float hstrt3;
        std::vector<float> f, h;
        long point;
        float smoothed;
    };
    const Case cases[] = {
        {"three usable points only: raw height", {}, {}, 150.0f, {3.0f, 3.25f, 3.5f}, {200, 210, 205}, 2, 210.0f},
        // An E point on the same frequency as the first F point: the F point takes its own trace.
        {"E points are not among the neighbours", {2.75f, 3.0f}, {100, 110}, 80.0f,
         {3.0f, 3.25f, 3.5f, 3.75f}, {200, 202, 204, 206}, 1, 200.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = 0.25f;
        rs().RUNPAR.HGRID = 5.0f;
        rs().INVCTL.HSTRT(3) = c.hstrt3;
        rs().INVCTL.FSTART = 2.9f;
        rs().INVCTL.FEND = 5.0f;
        for (std::size_t i = 0; i < c.ef.size(); ++i) {
            rs().TRCDAT.FRQDAT(long(i) + 1) = c.ef[i];
            rs().TRCDAT.HGTDAT(long(i) + 1) = c.eh[i];
        }
        load_f_trace(static_cast<long>(c.ef.size()), 3, c.f, c.h);
        float hs = 0;
        THSMOOTH(c.point, hs);
        EXPECT_NEAR(hs, c.smoothed, 1e-3f);
    }
}

TEST(Dataused, SelectionThinningAndTail) {
    struct Case {
        const char* name;
        i16 irgn;
        int n;
        float slope;       // km per point of a straight trace (smoothing leaves it unchanged)
        std::vector<int> kept;  // 1-based indices of the points kept
    };
    auto every = [](int first, int step, int last, std::vector<int> tail) {
        std::vector<int> v{1};
        for (int j = first; j <= last; j += step) v.push_back(j);
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const Case cases[] = {
        // 45 points: DFMAX = 3 steps, DHMAX = 10 km.
        {"45 level points", 3, 45, 0.0f, every(5, 4, 41, {42, 43, 44, 45})},
        {"45 points rising 6 km each", 3, 45, 6.0f, every(3, 2, 41, {42, 43, 44, 45})},
        // 140 points: DHMAX = 35 km capped to 30.
        {"140 points rising 6.5 km each", 3, 140, 6.5f, every(6, 5, 136, {137, 138, 139, 140})},
        {"F1 region: no thinning", 2, 45, 0.0f, every(2, 1, 45, {})},
        {"6 points: all tail", 3, 6, 0.0f, every(2, 1, 6, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        rs().RUNPAR.FQINCR = 0.25f;
        rs().RUNPAR.HGRID = 5.0f;
        rs().INVCTL.HSTRT(2) = rs().INVCTL.HSTRT(3) = 40.0f;
        rs().INVCTL.FSTART = 0.9f;
        rs().INVCTL.FEND = 50.0f;
        std::vector<float> f = grid(1.0f, 0.25f, c.n), h(c.n);
        for (int i = 0; i < c.n; ++i) h[i] = 50.0f + c.slope * static_cast<float>(i);
        load_f_trace(1, c.irgn, f, h);
        rs().TRCDAT.NFQF1 = 1;  // the low-frequency cut is FSTART itself
        DATAUSED(1);
        ASSERT_EQ(rs().INVCTL.NFQ, static_cast<i16>(c.kept.size()));
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            EXPECT_EQ(rs().INVCTL.FQ(long(k) + 1), f[c.kept[k] - 1]);
            EXPECT_NEAR(rs().INVCTL.HQ(long(k) + 1), h[c.kept[k] - 1], 2e-3f);
        }
    }
}

namespace {

// F points on a 0.25 MHz grid as the region irgn, with the start height of that region.
struct CutCase {
    const char* name;
    i16 irgn;
    float hstrt, fstart, fend, f0;
    std::vector<float> h;
    i16 nfq;
    float first_fq;  // the lowest frequency kept, when one is
};

void select_cut(const CutCase& c) {
    reset_run_state();
    rs().RUNPAR.FQINCR = 0.25f;
    rs().RUNPAR.HGRID = 5.0f;
    rs().INVCTL.HSTRT(c.irgn) = c.hstrt;
    rs().INVCTL.FSTART = c.fstart;
    rs().INVCTL.FEND = c.fend;
    load_f_trace(0, c.irgn, grid(c.f0, 0.25f, static_cast<int>(c.h.size())), c.h);
    DATAUSED(1);
}

// F1 region, 12 points from 3.0 MHz: the first usable one is point 3 (3.5 MHz).
const CutCase kF1Cut = {"F1 region: cut below FSTART", 2, 100.0f, 3.4f, 6.0f, 3.0f,
                        {200, 204, 203, 209, 212, 211, 220, 219, 228, 226, 233, 240}, 10, 3.5f};

}  // namespace

TEST(Dataused, LowFrequencyCut) {
    const CutCase cases[] = {
        kF1Cut,
        // F2 without lower layers: lowest usable frequency 1 + 0.03 * (11 - 1) = 1.3 MHz.
        {"F2 without lower layers: cut above FSTART", 3, 100.0f, 1.0f, 11.0f, 1.0f,
         {200, 201, 202, 203, 204, 205, 206, 207}, 6, 1.5f},
        {"F2 without lower layers: nothing above the cut", 3, 100.0f, 1.8f, 11.0f, 1.0f, {200, 201, 202, 203}, 0, 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        select_cut(c);
        ASSERT_EQ(rs().INVCTL.NFQ, c.nfq);
        if (c.nfq > 0) EXPECT_EQ(rs().INVCTL.FQ(1), c.first_fq);
    }
}

TEST(Dataused, RawFirstTailPointAndSmoothedEnds) {
    select_cut(kF1Cut);
    ASSERT_EQ(rs().INVCTL.NFQ, 10);
    // J1 = 3: points 4..8 may be thinned (none in F1), the tail is 9..12 and point 9 stays raw.
    EXPECT_EQ(rs().INVCTL.HQ(7), 228.0f);
    // Point 3 is smoothed over itself and the three points above (those below are under FSTART).
    EXPECT_NEAR(rs().INVCTL.HQ(1), quad_fit_at0({0, 1, 2, 3}, {203, 209, 212, 211}), 1e-3);
    EXPECT_NEAR(rs().INVCTL.HQ(8), quad_fit_at0({-3, -2, -1, 0, 1, 2}, {220, 219, 228, 226, 233, 240}), 1e-3);
}
