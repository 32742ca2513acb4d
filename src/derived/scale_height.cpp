#include "derived/scale_height.h"

#include <cmath>

#include "common/conversions.h"

namespace vorn {

float SHBISECT(float S, float FPK2, float FREF2, float LO, float HI, float TARGET) {
    float EPS = 0.000001f;
    float WPREV = -9999.0f;
    float H = LO;  // the result when the first bracket is already narrow
    const float ratio = FPK2 / FREF2;
    const float R2 = ratio * ratio;
    // A non-finite bracket never narrows; the bound ends such a search.
    for (int n = 0; n < 500; ++n) {
        const float W = HI - LO;
        if (std::fabs(W - WPREV) < 0.00001f) {
            H = EPS - S;
            break;
        }
        if (W < 0.0005f) break;
        WPREV = W;
        H = (LO + HI) / 2.0f;
        if (H < -S) H = EPS - S;
        const float Q = S / H + 1.0f;
        if (Q <= 0.0f) {
            // The bracket is left as it was, so the width test above ends the search.
            EPS = 2.0f * EPS;
            continue;
        }
        const float V = R2 * H * Q * (1.0f - std::log(Q));
        if (V > TARGET) {
            HI = H;
        } else {
            LO = H;
        }
    }
    return round3(H);
}

void CALSHFPEAK(i16 KMODEL) {
    (void)KMODEL;  // the closed form below is that of the Chapman topside of model 2
    auto& T = rs().TABPRF;
    auto& L = rs().LAYPAR;
    rs().RUNPAR.HSCALE = 9999.0f;
    if (!(T.NHT > 0 && L.FBND(4) > 0.0f && L.FBND(4) <= 99.0f)) return;
    const float HV = L.ZME + L.VALWID;
    // E pass. Without a table point exactly at the E peak, the peak is the E top frequency:
    // the point the E layer's tabulation closes with.
    float FPK2 = L.FBND(2) * L.FBND(2);
    i16 KV = T.NHT;
    float S = 0.0f;
    for (i16 I = static_cast<i16>(T.NHT - 1); I >= 1; --I) {
        const float H = T.TABHGT(I);
        if (H >= HV) {
            KV = I;
            if (HV > L.ZME) continue;
        }
        if (H >= L.ZME) {
            if (H == L.ZME) FPK2 = T.TABFRQ(I) * T.TABFRQ(I);
            continue;
        }
        const float a = T.TABFRQ(I + 1) * T.TABFRQ(I + 1) / FPK2;
        const float b = T.TABFRQ(I) * T.TABFRQ(I) / FPK2;
        S = S + 0.5f * (a * a + b * b) * (T.TABHGT(I) - T.TABHGT(I + 1));
    }
    const float HE = SHBISECT(S, FPK2, 0.04f, 3.0f, -10.0f * S, 3.0f);
    // F pass, from the start of the F region to the F2 peak (the last table point).
    const float FREF2 = T.TABFRQ(KV) * T.TABFRQ(KV);
    FPK2 = T.TABFRQ(T.NHT) * T.TABFRQ(T.NHT);
    S = 0.0f;
    for (i16 I = static_cast<i16>(T.NHT - 1); I >= KV; --I) {
        const float a = T.TABFRQ(I + 1) * T.TABFRQ(I + 1) / FPK2;
        const float b = T.TABFRQ(I) * T.TABFRQ(I) / FPK2;
        S = S + 0.5f * (a * a + b * b) * (T.TABHGT(I) - T.TABHGT(I + 1));
    }
    rs().RUNPAR.HSCALE = SHBISECT(S, FPK2, FREF2, HE, -2.0f * S, HE);
}

}  // namespace vorn
