/*
 * Fits an E layer of fixed shape to the virtual heights and later works out how much virtual
 * height that layer adds for points of higher regions. EPROF drives the fit: setup and point
 * selection feed ECHAPMAN, which takes a unit-thickness shape from ZEROPROF, scales it through
 * shape_line_fit and leaves ECOEF, ZME, YE and HSTRT(1). FNDDHE reads these back, so it needs a
 * finished E step. Data passes through the shared INVCTL and LAYPAR records, where COEF serves as
 * the working shape.
 */
#include "inversion/e_region.h"

#include <cmath>
#include <cstdio>

#include "common/conversions.h"
#include "inversion/data_select.h"
#include "inversion/group_path.h"
#include "inversion/sequence.h"
#include "inversion/setup.h"
#include "inversion/standard_shape.h"
#include "common/console.h"

namespace vorn {

namespace {

// The default E layer: peak height and semi-thickness, km.
constexpr float kDefaultZME = 110.0f;
constexpr float kDefaultYE = 20.0f;

}  // namespace

void ZEROPROF(i16 /*MODE*/) {
    Invctl& w = rs().INVCTL;
    // Capped at five because c has five elements; with a smaller NTERM the higher COEF entries
    // keep their old values.
    const int n = w.NTERM < 5 ? w.NTERM : 5;
    float c[5] = {};
    standard_shape(w.FSTART / w.FEND, c, n);
    for (int k = 1; k <= n; ++k) rs().LAYPAR.COEF(k) = c[k - 1];
}

bool shape_line_fit(long n, long nt, bool clamp, float& a, float& b) {
    const Invctl& w = rs().INVCTL;
    const Laypar& L = rs().LAYPAR;
    // P(i): group path of the unit-thickness shape; the virtual heights are a + b P(i).
    float sy = 0.0f, sx = 0.0f, sxy = 0.0f, sxx = 0.0f;
    // Accumulates the sums of the normal equations. Two points with P = 1, 2 and heights 100, 110
    // give sy = 210, sx = 3, sxy = 320, sxx = 5 and d = 1, hence a = 90 and b = 10.
    for (long i = 1; i <= n; ++i) {
        float p = 0.0f;
        for (long k = 1; k <= nt; ++k) p = p + w.AMAT(k, i) * L.COEF(k);
        sy = sy + w.HQ(i);
        sx = sx + p;
        sxy = sxy + w.HQ(i) * p;
        sxx = sxx + p * p;
    }
    if (sxx == 0.0f) return false;
    const float fn = static_cast<float>(n);
    const float d = fn * sxx - sx * sx;
    // Equal P at all points, as with a single point, cannot separate a from b. With a fixed at 80,
    // one point with P = 2 and height 100 gives b = (200 - 160) / 4 = 10.
    if (d == 0.0f) {
        a = 80.0f;
        b = (sxy - 80.0f * sx) / sxx;
        return true;
    }
    a = (sy * sxx - sx * sxy) / d;
    // The slope of the free fit belongs to the free a, so b is solved again as the least-squares
    // slope through the held value.
    if (clamp && a < 75.0f) {
        a = 75.0f;
        b = (sxy - 75.0f * sx) / sxx;
    } else if (clamp && a > 90.0f) {
        a = 90.0f;
        b = (sxy - 90.0f * sx) / sxx;
    } else {
        b = (fn * sxy - sy * sx) / d;
    }
    return true;
}

void ECHAPMAN(float& ERR) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    ERR = 0.0f;
    i16 dflt = 0;
    rs().SEQCTL.ECHAP = 1;
    // Both the default layer and the line fit scale the unit shape in COEF, so it must be in place
    // before either path is taken.
    ZEROPROF(0);

    // A point at or above the peak frequency has no reflection height in the layer; only points
    // below it enter the fit (they can lie above it when the lowest E frequency is off the grid).
    {
        i16 n = 0;
        // Compacts in place: n does not exceed i, so a write cannot overtake the point still to be
        // read.
        for (long i = 1; i <= w.NFQ; ++i)
            if (w.FQ(i) < w.FEND) {
                ++n;
                w.FQ(n) = w.FQ(i);
                w.HQ(n) = w.HQ(i);
            }
        for (long i = n + 1; i <= w.NFQ; ++i) w.FQ(i) = w.HQ(i) = 0.0f;
        w.NFQ = n;
    }

    const long n = w.NFQ;
    const long nt = w.NTERM;
    auto use_default = [&] {
        dflt = 1;
        L.ZME = kDefaultZME;
        L.YE = kDefaultYE;
        // The peak height is the start height minus the coefficient sum, so the start height is
        // recovered here by adding the coefficients to ZME.
        float h = L.ZME;
        for (long k = 1; k <= nt; ++k) {
            L.ECOEF(k) = round3(kDefaultYE * L.COEF(k));
            h = h + L.ECOEF(k);
        }
        w.HSTRT(1) = h;
    };

    if (n <= 3) {
        use_default();
    } else {
        CDO();
        SIK();
        float a, b;
        if (!shape_line_fit(n, nt, true, a, b)) {
            // Every point at or below the start frequency: the data say nothing about the layer.
            use_default();
        } else {
            // Rounding comes before the sum, so that ZME, HSTRT(1) and ECOEF agree exactly with
            // one another; YE keeps the unrounded slope.
            a = round3(a);
            float sum = 0.0f;
            for (long k = 1; k <= nt; ++k) {
                L.COEF(k) = round3(b * L.COEF(k));
                L.ECOEF(k) = L.COEF(k);
                sum = sum + L.ECOEF(k);
            }
            L.ZME = a - sum;
            w.HSTRT(1) = a;
            L.YE = b;
            float e = 0.0f;
            for (long i = 1; i <= n; ++i) {
                float hv = 0.0f;
                for (long k = 1; k <= nt; ++k) hv = hv + w.AMAT(k, i) * L.ECOEF(k);
                e = e + std::fabs(w.HQ(i) - w.HSTRT(1) - hv);
            }
            ERR = e / static_cast<float>(n);
        }
    }
    rs().SNDINP.IQUALE(IQUALE_E_DEFAULT) = dflt;
}

void EPROF(float& ERRE) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    // Cleared before the range check, so an early return leaves no coefficients from a previous
    // layer.
    for (long k = 1; k <= 3; ++k) L.ECOEF(k) = 0.0f;
    ERRE = 0.0f;
    w.IRGN = 1;
    rs().SEQCTL.ESETUP = 1;
    SETUP();
    if (!(w.FEND > w.FSTART)) {
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 4;
        console_printf(" E LAYER: FSTART,FEND=%s%s\n", edit_f(w.FSTART, 8, 3).c_str(), edit_f(w.FEND, 8, 3).c_str());
        console_printf(" DATA ERROR: E-REGION FREQUENCY RANGE ERROR!\n");
        return;
    }
    DATAEFFE();
    float err = 0.0f;
    ECHAPMAN(err);
    ERRE = err;

    bool too_big = false, all_zero = true;
    for (long k = 1; k <= w.NTERM; ++k) {
        if (!(std::fabs(L.ECOEF(k)) <= 999.0f)) too_big = true;  // NaN counts as too big
        if (L.ECOEF(k) != 0.0f) all_zero = false;
    }
    // A zero-thickness layer (every coefficient 0) is as unreasonable as an oversized one.
    if (too_big || !(L.ZME >= 50.0f) || !(L.ZME <= 180.0f) || all_zero) {
        rs().SNDINP.IQUALE(IQUALE_STATUS) = 7;
        if (rs().RUNPAR.IDEBUG >= 2)
            console_printf(" ZME=%s : E TRACE PHYSICALLY UNREASONABLE!\n", edit_f(L.ZME, 9, 3).c_str());
    } else {
        rs().SNDINP.IQUALE(IQUALE_E_CHECK) = 0;
    }
}

void FNDDHE() {
    Invctl& w = rs().INVCTL;
    const Laypar& L = rs().LAYPAR;
    w.DHE.fill(0.0f);
    // The limits and term count of the region being fitted are set aside while the group path
    // matrix is built for the E layer, and must be put back before returning or the caller's fit
    // would run on E limits.
    const float fs = w.FSTART, fe = w.FEND;
    const i16 nt = w.NTERM;
    w.FSTART = L.FBND(1);
    w.FEND = L.FBND(2);
    w.NTERM = 3;
    SIKP(w.FEND);
    for (long i = 1; i <= w.NFQ; ++i) {
        float h = w.HSTRT(1);
        for (long k = 1; k <= 3; ++k) h = h + w.BMAT(k, i) * L.ECOEF(k);
        // The delay may not fall below the real peak height: with ZME = 110, a computed 105 is
        // raised to 110.
        w.DHE(i) = h < L.ZME ? L.ZME : h;
    }
    w.FSTART = fs;
    w.FEND = fe;
    w.NTERM = nt;
    if (rs().RUNPAR.IDEBUG >= 6) {
        console_printf("       K    FF0    DHE     ATE\n");
        for (long i = 1; i <= w.NFQ; ++i)
            console_printf("     %s%s%s%s\n", edit_i(i, 3).c_str(), edit_f(w.FQ(i), 8, 3).c_str(),
                        edit_f(w.DHE(i), 8, 3).c_str(), edit_f(L.ZME, 8, 3).c_str());
    }
}

}  // namespace vorn
