/*
 * Fits the F1 layer and supplies its group path to the F2 fit. F1PROF selects the points, then
 * takes the direct solver or, when there is a gap at the start of the trace, the growing fit. The
 * two check functions then judge the solution, result first and thickness second, and set the
 * failure status. LF1MOD carries the chosen way of fitting on to the F2 step, and HSTRT(3) and
 * FBND(3) tell that step where its layer begins.
 */
#include "inversion/f1_region.h"

#include <cmath>
#include <cstdio>

#include "common/conversions.h"
#include "inversion/data_select.h"
#include "inversion/e_region.h"
#include "inversion/f2_region.h"
#include "inversion/growing_fit.h"
#include "inversion/group_path.h"
#include "inversion/sequence.h"
#include "inversion/setup.h"
#include "inversion/solver.h"
#include "inversion/valley.h"
#include "common/console.h"

namespace vorn {

namespace {

void f1_range_error() {
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 6;
    console_printf(" F1 LAYER: FSTART,FEND=%s%s\n", edit_f(rs().INVCTL.FSTART, 8, 3).c_str(),
                edit_f(rs().INVCTL.FEND, 8, 3).c_str());
    console_printf(" DATA ERROR: F1-REGION FREQUENCY RANGE ERROR!\n");
}

void f1_trace_unreasonable() {
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 9;
    if (rs().RUNPAR.IDEBUG >= 2) console_printf("  F1 TRACE UNREASONABLE!\n");
}

}  // namespace

bool f1_result_check(float err) {
    Invctl& w = rs().INVCTL;
    Sndinp& s = rs().SNDINP;
    const i16 k = w.KCHECK;
    rs().INVSTA.IERRF1 = k;
    s.IQUALE(IQUALE_F1_KCHECK) = k;
    if (k == 1) {
        s.IQUALE(IQUALE_STATUS) = 25;
        if (rs().RUNPAR.IDEBUG >= 2) console_printf("   F1 LAYER ROOTS TOO SEVERE TO CORRECT!\n");
        return false;
    }
    // A misfit beyond 99.999 km (or NaN) is no solution either, as for F2.
    if (k != 0 || !(err <= 99.999f)) {
        s.IQUALE(IQUALE_STATUS) = 11;
        if (rs().RUNPAR.IDEBUG >= 2) console_printf("   OSCILLATING F1 LAYER SOLUTION!\n");
        return false;
    }
    return true;
}

bool f1_thickness_check(i16 nterm) {
    Laypar& L = rs().LAYPAR;
    float sum = 0.0f;
    bool too_big = false;
    for (long k = 1; k <= nterm; ++k) {
        sum = sum + L.F1COEF(k);
        if (!(std::fabs(L.F1COEF(k)) <= 999.0f)) too_big = true;
    }
    // With HSTRT(2) = 120 and coefficients summing to -60 the peak is at 180 km. The value is
    // stored before it is tested, so after a false return ZMF1 holds the rejected height.
    L.ZMF1 = rs().INVCTL.HSTRT(2) - sum;
    if (too_big || !(L.ZMF1 <= 300.0f) || !(L.ZMF1 > L.ZME)) {
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 10;
        if (rs().RUNPAR.IDEBUG >= 2)
            console_printf(" ZMF1=%s : F1 LAYER SOLUTION TOO THICK!\n", edit_f(L.ZMF1, 9, 3).c_str());
        return false;
    }
    return true;
}

void F1PROF(float& ERRF1) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;

    // Starts at the top of the valley, so the F2 step has a lower bound for its own peak even when
    // no F1 layer is fitted.
    L.ZMF1 = L.ZME + L.VALWID;
    L.F1COEF.fill(0.0f);
    rs().INVSTA.IERRF1 = 0;
    ERRF1 = 0.0f;

    // foF1 scaled without F1 points: the F2 step models the layer.
    if (s.FOF1 < 50.0f && rs().TRCDAT.NFQF1 == 0) {
        // Equal limits mark an F1 layer of no width, for which FNDDHF1 returns zeros, until the F2
        // step has modelled one.
        L.FBND(3) = L.FBND(2);
        w.LF1MOD = 2;
        return;
    }
    w.IRGN = 2;
    SETUP();
    if (w.NFQ >= 1 && !(w.FEND > w.FSTART)) return f1_range_error();
    DATAEFFE();
    DATAUSED(1);
    // No usable point left: a range error when the peak estimate is not above the start, an
    // unusable trace otherwise.
    if (w.NFQ == 0) {
        if (!(w.FEND > w.FSTART)) return f1_range_error();
        return f1_trace_unreasonable();
    }

    if (start_gap(L.FBND(2))) w.LF1MOD = 1;
    float err = 0.0f;
    if (w.LF1MOD == 0) {
        // The E and valley contributions are computed for the selected points, so both calls must
        // follow the selection and precede the solver.
        FNDDHE();
        FNDDHV();
        DENSTY(err);
        // The fit with fewer terms is a second try, made when the solver reports a failed root
        // check.
        if (w.KCHECK != 0) FEWTERM(err);
    } else {
        if (!growing_fit(3, rs().LAYPAR.F1COEF, rs().LAYPAR.FBND(2), err, f1_trace_unreasonable)) return;
    }
    ERRF1 = err;

    // The solution is copied to F1COEF after this check has passed, because the thickness check
    // reads F1COEF and not COEF.
    if (!f1_result_check(err)) return;
    // Back to 0 so that the F2 step makes its own test for a gap and can use the direct solver.
    w.LF1MOD = 0;
    for (long k = 1; k <= w.NTERM; ++k) L.F1COEF(k) = L.COEF(k);
    if (!f1_thickness_check(w.NTERM)) return;
    w.HSTRT(3) = L.ZMF1;
}

void FNDDHF1() {
    Invctl& w = rs().INVCTL;
    const Laypar& L = rs().LAYPAR;
    w.DHF1.fill(0.0f);
    if (L.FBND(3) == L.FBND(2)) return;
    const float fs = w.FSTART, fe = w.FEND;
    const i16 nt = w.NTERM;
    w.FSTART = L.FBND(2);
    w.FEND = L.FBND(3);
    // Five terms are safe for a shorter fit because F1COEF was cleared before the fitted terms
    // were copied in.
    w.NTERM = 5;
    SIKP(w.FEND);
    // A path through the whole layer cannot be shorter than the layer: with a peak at 200 and a
    // start at 130, a computed 64 becomes 70.
    const float thick = L.ZMF1 - w.HSTRT(2);
    for (long i = 1; i <= w.NFQ; ++i) {
        float d = 0.0f;
        for (long k = 1; k <= 5; ++k) d = d + w.BMAT(k, i) * L.F1COEF(k);
        w.DHF1(i) = d < thick ? thick : d;
    }
    w.FSTART = fs;
    w.FEND = fe;
    w.NTERM = nt;
}

}  // namespace vorn
