/*
 * Fits a layer to the separate Ea trace and, on request, tabulates it. The trace is copied into
 * the working arrays of the other region fits, so EAPROF overwrites FQ, HQ, NFQ, the frequency
 * limits and COEF. The valley part also needs a finished F profile.
 */
#include "inversion/ea_layer.h"

#include <cmath>

#include "common/conversions.h"
#include "inversion/e_region.h"
#include "inversion/group_path.h"
#include "derived/representation.h"
#include "inversion/tabulate.h"
#include "inversion/valley.h"

namespace vorn {

void EAPROF(float& ERREA) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Eapar& ea = rs().EAPAR;

    // Reset first, so that each early return before the fit succeeds reports no Ea profile.
    ea.NEATAB = 0;
    ea.FOEA = 0.0f;
    w.NFQ = 0;
    w.FEND = 0.0f;
    // The peak must lie above every trace point, also when the trace is not in increasing order.
    for (long i = 1; i <= 150; ++i) {
        if (ea.EAFRQ(i) == 0.0f) break;
        w.NFQ = static_cast<i16>(i);
        w.FQ(i) = ea.EAFRQ(i);
        w.HQ(i) = ea.EAHGT(i);
        if (ea.EAFRQ(i) > w.FEND) w.FEND = ea.EAFRQ(i);
    }
    if (w.FEND == 0.0f) return;

    w.NTERM = 3;
    w.FSTART = 0.2f;
    // Puts the peak a fifth of a frequency step above the highest point: 3.00 with a step of 0.1
    // gives 3.02.
    const float foea = w.FEND + 0.2f * rs().RUNPAR.FQINCR;
    w.FEND = foea;
    ZEROPROF(0);

    CDO();
    SIK();
    const long n = w.NFQ;
    float a, b;
    // Every point at or below 0.2 MHz: the trace says nothing about the layer.
    if (!shape_line_fit(n, 3, false, a, b)) return;
    ea.FOEA = foea;
    const float hs = std::round(a * 10.0f) / 10.0f;
    float sum = 0.0f;
    for (long k = 1; k <= 3; ++k) {
        L.COEF(k) = round3(b * L.COEF(k));
        ea.EACOEF(k) = L.COEF(k);
        sum = sum + ea.EACOEF(k);
    }
    ea.HMEA = hs - sum;
    float e = 0.0f;
    for (long i = 1; i <= n; ++i) {
        float hv = 0.0f;
        for (long k = 1; k <= 3; ++k) hv = hv + w.AMAT(k, i) * ea.EACOEF(k);
        e = e + std::fabs(w.HQ(i) - hs - hv);
    }
    ERREA = e / static_cast<float>(n);
    ea.ERREA = ERREA;

    const float step = rs().TABPRF.DHSTEP;
    if (!(step > 0.0f)) return;
    // The arrays that held the trace now receive the table; the fit and misfit used the copies in
    // FQ and HQ.
    ea.EAFRQ.fill(0.0f);
    ea.EAHGT.fill(0.0f);
    L.COEF.fill(0.0f);
    for (long k = 1; k <= 3; ++k) L.COEF(k) = ea.EACOEF(k);
    TABLYR(step, 0.2f, ea.FOEA, ea.HMEA, L.COEF, ea.NEATAB, ea.EAFRQ, ea.EAHGT);

    // The valley between the Ea peak and the height where the regular F profile reaches FOEA.
    if (rs().TABPRF.NHT != 0 && L.FBND(2) < ea.FOEA && ea.FOEA < L.FBND(4)) {
        // Above FBND(3) the frequency lies on the F2 layer, otherwise on F1.
        const float h = ea.FOEA > L.FBND(3)
                            ? layer_height(ea.FOEA, L.FBND(3), L.FBND(4), L.ZMF2, L.F2COEF, 5)
                            : layer_height(ea.FOEA, L.FBND(2), L.FBND(3), L.ZMF1, L.F1COEF, 5);
        const float wv = h - ea.HMEA;
        if (wv > 0.0f) {
            const float r = valley_depth_ratio(wv);
            // Plasma frequency goes with the square root of density, hence the root of the ratio.
            // With r = 0.81 and FOEA = 3.0 the valley bottom is at 2.7 and dv = 0.3; a bottom
            // under 0.2 is held at 0.2, where the table starts.
            const float fv = std::sqrt(r) * ea.FOEA;
            const float dv = fv < 0.2f ? ea.FOEA - 0.2f : ea.FOEA - fv;
            TABVAL(step, wv, dv, 0.2f, ea.FOEA, ea.HMEA, ea.EACOEF, ea.NEATAB, ea.EAFRQ, ea.EAHGT);
        }
    }
}

}  // namespace vorn
