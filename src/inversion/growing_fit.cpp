#include "inversion/growing_fit.h"

#include "common/conversions.h"
#include "inversion/e_region.h"
#include "inversion/f1_region.h"
#include "inversion/group_path.h"
#include "inversion/solver.h"
#include "inversion/valley.h"

namespace vorn {

bool start_gap(float fstart) {
    const Invctl& w = rs().INVCTL;
    if (w.NFQ < 1) return false;
    float d = 99.0f;
    for (long i = 2; i <= w.NFQ; ++i) {
        const float s = w.FQ(i) - w.FQ(i - 1);
        if (s < d) d = s;
    }
    return f_int((w.FQ(1) - fstart) / d) > 4;
}

bool append_synthetic(i16 n0, float flow) {
    Invctl& w = rs().INVCTL;
    w.NFQ = n0;
    const float f1 = w.FQ(1);
    for (long k = 1;; ++k) {
        const float f = round3(f1 - static_cast<float>(k) * rs().RUNPAR.FQINCR);
        if (f <= flow) return true;
        if (w.NFQ >= w.FQ.size()) return false;
        float hv = 0.0f;
        RECVIRT(f, hv, 5);
        ++w.NFQ;
        w.FQ(w.NFQ) = f;
        w.HQ(w.NFQ) = hv;
    }
}

bool growing_fit(int band, Arr1<float, 7>& kept, float flow, float& ERR, void (*unreasonable)()) {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    const float fpeak = L.FBND(band);
    const i16 n0 = w.NFQ;
    i16 last_nterm = 0;
    float last_err = 0.0f, last_fend = 0.0f;
    w.NTERM = 1;
    for (;;) {
        FNDDHE();
        FNDDHV();
        if (band == 4 && w.LF1MOD == 1 && rs().SNDINP.FOF1 < 50.0f) FNDDHF1();
        L.FBND(band) = fpeak;
        float err = ERR;
        DENSTY(err);
        // The F2 step reports a failed first fit's misfit; the F1 step keeps the one it had.
        if (band == 4) ERR = err;
        if (w.KCHECK != 0) {
            // Keep the last good fit; with none, the solver's status stands.
            if (last_nterm > 0) {
                L.COEF.fill(0.0f);
                for (long k = 1; k <= last_nterm; ++k) L.COEF(k) = kept(k);
                w.NTERM = last_nterm;
                ERR = last_err;
                w.FEND = L.FBND(band) = last_fend;
                w.KCHECK = 0;
            }
            break;
        }
        ERR = err;
        for (long k = 1; k <= w.NTERM; ++k) kept(k) = L.COEF(k);
        last_nterm = w.NTERM;
        last_err = err;
        last_fend = w.FEND;
        if (!append_synthetic(n0, flow)) {
            unreasonable();
            return false;
        }
        if (w.NTERM > 4) break;
        ++w.NTERM;
    }
    // The F2 peak goes back to its setup value; the F1 layer keeps its fitted peak.
    if (band == 4) L.FBND(4) = fpeak;
    return true;
}

}  // namespace vorn
