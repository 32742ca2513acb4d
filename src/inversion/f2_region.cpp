/*
 * Fits the F2 layer, checks it and derives the final profile quantities. FPROF starts at the peak
 * of the region below and uses the direct solver or the growing fit; if foF1 was scaled without F1
 * points, modelled_f1 builds that layer from the growing fit's points and the F2 fit is repeated
 * above it. An accepted solution passes HEIGHTCHK before the half-density height, table,
 * bottomside parameters and electron content are computed. PARAFITF gives the thickness of the
 * parabola nearest to a fitted F1 or F2 layer.
 */
#include "inversion/f2_region.h"

#include <cmath>
#include <cstdio>

#include "common/conversions.h"
#include "derived/iri_bottomside.h"
#include "derived/tec.h"
#include "inversion/data_select.h"
#include "inversion/e_region.h"
#include "inversion/f1_region.h"
#include "inversion/group_path.h"
#include "inversion/growing_fit.h"
#include "derived/representation.h"
#include "inversion/sequence.h"
#include "inversion/setup.h"
#include "inversion/standard_shape.h"
#include "inversion/solver.h"
#include "inversion/tabulate.h"
#include "inversion/valley.h"
#include "common/console.h"

namespace vorn {

namespace {

// GRAMTB(i, j) = integral over [0, 1] of x T*(i-1, x) T*(j-1, x): inner products of the height
// basis functions sqrt(x) T*(k-1, x). Symmetric.
constexpr float GRAMTB[5][5] = {
    {0.5f, 0.1666667f, -0.1666667f, -0.1f, -0.03333333f},
    {0.1666667f, 0.1666667f, 0.03333333f, -0.1f, -0.06190476f},
    {-0.1666667f, 0.03333333f, 0.2333333f, 0.07142857f, -0.09047619f},
    {-0.1f, -0.1f, 0.07142857f, 0.2428571f, 0.07777778f},
    {-0.03333333f, -0.06190476f, -0.09047619f, 0.07777778f, 0.2460317f},
};

void f2_trace_unreasonable() {
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 8;
    if (rs().RUNPAR.IDEBUG >= 2) console_printf("  F2 TRACE UNREASONABLE!\n");
}

// The F1 layer of a scaled foF1 without F1 trace points, fitted with three terms to the
// synthetic points between foE and foF1 that the F2 growing fit left in FQ/HQ. False when it
// failed (status set).
bool modelled_f1(float& ERRF2) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;

    // Points with FBND(2) < f <= FOF1, scanning from the last to the first.
    Arr1<float, 1024> fq{}, hq{};
    // Scanning backwards reverses the order of the kept points. With FBND(2) = 3.0 and FOF1 = 4.5,
    // the list 5.0, 4.0, 3.5, 3.0 becomes 3.5, 4.0.
    i16 n = 0;
    for (long i = w.NFQ; i >= 1; --i)
        if (w.FQ(i) > L.FBND(2) && w.FQ(i) <= s.FOF1) {
            ++n;
            fq(n) = w.FQ(i);
            hq(n) = w.HQ(i);
        }
    // Whole arrays are copied, so the entries after the n kept points become 0.
    w.FQ = fq;
    w.HQ = hq;
    w.NFQ = n;
    if (n == 0) {
        if (!(s.FOF1 > L.FBND(2))) {
            s.IQUALE(IQUALE_STATUS) = 6;
            console_printf(" F1 LAYER: FSTART,FEND=%s%s\n", edit_f(L.FBND(2), 8, 3).c_str(),
                        edit_f(s.FOF1, 8, 3).c_str());
            console_printf(" DATA ERROR: F1-REGION FREQUENCY RANGE ERROR!\n");
        } else {
            s.IQUALE(IQUALE_STATUS) = 9;
            if (rs().RUNPAR.IDEBUG >= 2) console_printf("  F1 TRACE UNREASONABLE!\n");
        }
        return false;
    }

    // Replaces the equal limits left by F1PROF, giving the F1 layer a width for the calls below.
    L.FBND(3) = s.FOF1;
    w.IRGN = 2;
    w.NTERM = 3;
    // The contributions are held point by point, so they must be computed anew for the replaced FQ
    // list.
    FNDDHE();
    FNDDHV();
    // Cleared so that the coefficients beyond the kept term count are 0 whichever fit succeeds.
    L.COEF.fill(0.0f);
    float err = ERRF2;
    DENSTY(err);
    if (w.KCHECK != 0) FEWTERM(err);
    // A successful four-term retry keeps its fourth coefficient: it is the curve the solver
    // checked for monotonicity.
    for (long k = 1; k <= 4; ++k) L.F1COEF(k) = L.COEF(k);
    ERRF2 = err;
    if (!f1_result_check(err)) return false;
    if (!f1_thickness_check(4)) return false;
    // Needs IRGN still at 2 and the accepted F1COEF and ZMF1. It also moves FSTART to the middle
    // of the layer, which is why FSTART is set after it.
    PARAFITF();
    // From here the state is prepared for the second F2 pass: the layer starts at the F1 peak, and
    // LF1MOD = 0 allows the direct solver.
    w.HSTRT(3) = L.ZMF1;
    w.LF1MOD = 0;
    w.FSTART = L.FBND(3);
    w.IRGN = 3;
    return true;
}

// ZHALF: real height of plasma frequency FBND(4)/sqrt(2), on whichever layer holds it.
void half_density_height() {
    Laypar& L = rs().LAYPAR;
    // Density goes with the square of plasma frequency, so dividing by the root of 2 halves it. A
    // peak of 8.0 gives 5.657, which lies on F2 if FBND(3) is 4.5 but on F1 if it is 6.0.
    const float fh = L.FBND(4) / 1.4142135f;
    if (fh >= L.FBND(3)) {
        L.ZHALF = layer_height(fh, L.FBND(3), L.FBND(4), L.ZMF2, L.F2COEF, 5);
    } else if (fh >= L.FBND(2)) {
        L.ZHALF = layer_height(fh, L.FBND(2), L.FBND(3), L.ZMF1, L.F1COEF, 5);
    } else {
        // The three E coefficients are padded with zeros to the five terms that layer_height is
        // asked to use.
        Arr1<float, 5> a{};
        for (long k = 1; k <= 3; ++k) a(k) = L.ECOEF(k);
        L.ZHALF = layer_height(fh, L.FBND(1), L.FBND(2), L.ZME, a, 5);
    }
}

}  // namespace

void FPROF(float& ERRF2) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;
    const i16 idebug = rs().RUNPAR.IDEBUG;

    w.FSTART = w.FEND;
    // A second pass comes after modelled_f1 has succeeded and set LF1MOD to 0; the other paths
    // leave the loop or the function.
    for (;;) {
        L.F2COEF.fill(0.0f);
        w.IRGN = 3;
        SETUP();
        if (w.NFQ > 0 && !(w.FEND > w.FSTART)) {
            s.IQUALE(IQUALE_STATUS) = 5;
            console_printf(" F2 LAYER: FSTART,FEND=%s%s\n", edit_f(w.FSTART, 8, 3).c_str(),
                        edit_f(w.FEND, 8, 3).c_str());
            console_printf(" DATA ERROR: F2-REGION FREQUENCY RANGE ERROR!\n");
            return;
        }
        DATAEFFE();
        DATAUSED(1);
        if (w.NFQ < 3) {
            s.IQUALE(IQUALE_STATUS) = 12;
            if (idebug >= 2) console_printf(" NFQ=%s : TOO FEW F2 DATA POINTS!\n", edit_i(w.NFQ, 3).c_str());
            return;
        }
        // The gap test is skipped when LF1MOD is already set: changing a 2 to 1 would lose the
        // request to model the F1 layer.
        if (w.LF1MOD == 0 && start_gap(L.FBND(3))) w.LF1MOD = 1;

        if (w.LF1MOD == 0) {
            FNDDHE();
            FNDDHV();
            FNDDHF1();
            float err = ERRF2;
            // Three to five points go straight to the fit with fewer terms; with more points that
            // fit is the fallback.
            if (w.NFQ <= 5) {
                FEWTERM(err);
            } else {
                DENSTY(err);
                if (w.KCHECK != 0) FEWTERM(err);
            }
            ERRF2 = err;
            break;
        }
        if (!growing_fit(4, rs().LAYPAR.F2COEF, rs().LAYPAR.FBND(2) + 0.0001f, ERRF2, f2_trace_unreasonable)) return;
        // A growing fit with KCHECK set also leaves here, so its failure is judged below and no F1
        // layer is modelled from it.
        if (w.LF1MOD != 2 || w.KCHECK != 0) break;
        if (!modelled_f1(ERRF2)) return;
        // Fit the F2 layer again, now from the F1 peak.
    }

    // Result of the F2 fit.
    const i16 k = w.KCHECK;
    rs().INVSTA.IERRF2 = k;
    s.IQUALE(IQUALE_F2_KCHECK) = k;
    if (k == 1) {
        s.IQUALE(IQUALE_STATUS) = 26;
        if (idebug >= 2) console_printf("   F2 LAYER ROOTS TOO SEVERE TO CORRECT!\n");
        return;
    }
    if (k != 0 || !(ERRF2 <= 99.999f)) {
        s.IQUALE(IQUALE_STATUS) = 18;
        if (idebug >= 2) console_printf("   OSCILLATING F2 LAYER SOLUTION!\n");
        return;
    }
    // Terms above NTERM are still 0 from the clearing at the top of the pass, so the sum below can
    // run over five.
    for (long m = 1; m <= w.NTERM; ++m) L.F2COEF(m) = L.COEF(m);
    float sum = 0.0f;
    bool too_big = false;
    for (long m = 1; m <= 5; ++m) {
        sum = sum + L.F2COEF(m);
        if (!(std::fabs(L.F2COEF(m)) <= 999.0f)) too_big = true;
    }
    L.ZMF2 = w.HSTRT(3) - sum;
    if (too_big || !(L.ZMF2 <= 800.0f) || !(L.ZMF2 > L.ZMF1)) {
        s.IQUALE(IQUALE_STATUS) = 8;
        if (idebug >= 2) console_printf(" ZMF2=%s : F2 TRACE PHYSICALLY UNREASONABLE!\n", edit_f(L.ZMF2, 9, 3).c_str());
        return;
    }
    HEIGHTCHK();
    // HEIGHTCHK returns nothing and reports through the status, so anything but 2 means that the
    // derived quantities must not be computed.
    if (s.IQUALE(IQUALE_STATUS) != 2) return;
    half_density_height();
    {
        // The braces end this timer's life before the next stage begins; the last timer lives
        // until the function returns.
        StageTimer t(rs().STGCLK, Stage::Tabulation);
        NHTABLE(0);
    }
    {
        StageTimer t(rs().STGCLK, Stage::B0B1D1);
        CALB0B1D1();
    }
    StageTimer t(rs().STGCLK, Stage::TecScaleHeight);
    CALTEC();
}

// Tests that real heights lie below the measured virtual heights and rejects the trace when the
// violating stretches cover 5 percent or more of the range. It reads the solution from COEF with
// the current FSTART, FEND and NTERM, so it must run before another fit or PARAFITF changes them.
void HEIGHTCHK() {
    const Invctl& w = rs().INVCTL;
    const Laypar& L = rs().LAYPAR;
    const float zm = w.IRGN == 1 ? L.ZME : (w.IRGN == 2 ? L.ZMF1 : L.ZMF2);
    float fgood = w.FQ(1);
    bool in_bad = false;
    float area = 0.0f;
    float fprev = 0.0f;
    for (long i = 1; i <= w.NFQ; ++i) {
        const float f = w.FQ(i);
        // Ends at the first frequency that does not increase, which includes the zeros after a
        // shortened list.
        if (!(f > fprev)) break;
        fprev = f;
        const float h = layer_height(f, w.FSTART, w.FEND, zm, L.COEF, w.NTERM);
        // Order matters: a bad run closes at the first point above the solution, before that
        // point's own test.
        if (in_bad && h < w.HQ(i)) {
            // A bad run counts from the last good point to the one that closes it. With points at
            // 4, 5, 6, 7 and bad ones at 5 and 6, the area is 7 - 4 = 3, or 75 percent if FEND is
            // 8.
            area = area + f - fgood;
            in_bad = false;
        }
        if (w.HQ(i) <= h) in_bad = true;
        if (!in_bad) fgood = f;
    }
    const float p = 100.0f * area / (w.FEND - w.FQ(1));
    if (p >= 5.0f) {
        if (w.IRGN == 2) {
            rs().SNDINP.IQUALE(IQUALE_STATUS) = 9;
            if (rs().RUNPAR.IDEBUG >= 2) console_printf("   PHYSICALLY UNREASONABLE F1 TRACE!\n");
        } else {
            rs().SNDINP.IQUALE(IQUALE_STATUS) = 8;
            if (rs().RUNPAR.IDEBUG >= 2) console_printf("   PHYSICALLY UNREASONABLE F2 TRACE!\n");
        }
    }
}

// Finds the thickness for the region in IRGN by fitting the upper half of its frequency range.
// FSTART and FEND are overwritten and not restored, so a caller that goes on fitting must set them
// again.
void PARAFITF() {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    const i16 r = w.IRGN;
    const float fs = L.FBND(r);
    const float fm = L.FBND(r + 1);
    w.FEND = fm;
    // For a layer from 4 to 8 MHz the comparison starts at 6.
    w.FSTART = (fs + fm) / 2.0f;

    const bool f1 = r == 2;
    Arr1<float, 5> a{}, p{};
    for (long k = 1; k <= 5; ++k) a(k) = f1 ? L.F1COEF(k) : L.F2COEF(k);
    CONTPRFL(5, fs, fm, a, w.FSTART, p);

    const float zm = f1 ? L.ZMF1 : L.ZMF2;
    const float hs = f1 ? w.HSTRT(2) : w.HSTRT(3);
    const float ratio = fs / fm;
    // A parabola drops by y sqrt(1 - ratio^2) from its peak to the start frequency, so this y just
    // reaches the layer's start height. A layer 60 km thick with ratio 0.6 gives 60 / 0.8 = 75.
    const float ymax = (zm - hs) / std::sqrt(1.0f - ratio * ratio);

    float q[5] = {};
    standard_shape(w.FSTART / w.FEND, q, 5);
    // Least-squares scale of the standard shape q to the profile p: the inner product of p and q
    // over that of q with itself. GRAMTB turns products of coefficients into height integrals, and
    // its symmetry makes the index order irrelevant.
    float num = 0.0f, den = 0.0f;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) num = num + p(i + 1) * q[j] * GRAMTB[j][i];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) den = den + q[i] * q[j] * GRAMTB[j][i];
    float y = num / den;
    // Without this limit the parabola could reach below the height where the layer starts.
    if (y > ymax) y = ymax;
    if (f1)
        L.YF1 = y;
    else
        L.YF2 = y;
}

}  // namespace vorn
