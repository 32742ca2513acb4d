#include "inversion/e_region.h"

#include <cmath>
#include <cstdio>

#include "common/fortran.h"
#include "inversion/data_select.h"
#include "inversion/group_path.h"
#include "inversion/sequence.h"
#include "inversion/setup.h"
#include "common/console.h"

namespace vorn {

namespace {

// Standard shapes: ratio R of start to peak plasma frequency, then the five coefficients of a
// parabolic layer of unit semi-thickness, h - ZM = -sqrt(1 - (fN/FM)^2), in the layer basis.
constexpr int kShapeRows = 33;
constexpr float SHPTAB[kShapeRows][6] = {
    {0.005f, -1.7351f, 1.001118f, -0.3568693f, 0.1180432f, -0.03402434f},
    {0.01f, -1.688817f, 0.9210147f, -0.3043246f, 0.09140201f, -0.02343926f},
    {0.015f, -1.658222f, 0.8692091f, -0.2722215f, 0.07641795f, -0.01807277f},
    {0.02f, -1.634558f, 0.8298489f, -0.2488848f, 0.06618311f, -0.01467684f},
    {0.03f, -1.597854f, 0.7701722f, -0.2153288f, 0.05248997f, -0.01050872f},
    {0.04f, -1.568931f, 0.7244564f, -0.1911747f, 0.04341798f, -0.008006235f},
    {0.05f, -1.544497f, 0.68683f, -0.1723389f, 0.03682078f, -0.006328847f},
    {0.06f, -1.523009f, 0.6545538f, -0.156949f, 0.03175237f, -0.005128347f},
    {0.07f, -1.503613f, 0.6261119f, -0.1439832f, 0.02771392f, -0.004230644f},
    {0.08f, -1.48578f, 0.6005714f, -0.1328202f, 0.02441129f, -0.003537866f},
    {0.09f, -1.46916f, 0.5773144f, -0.1230529f, 0.02165712f, -0.002990347f},
    {0.1f, -1.453509f, 0.5559089f, -0.1143992f, 0.01932509f, -0.002549486f},
    {0.12f, -1.424441f, 0.5174711f, -0.09967033f, 0.01559592f, -0.001890946f},
    {0.14f, -1.397596f, 0.4835379f, -0.08753245f, 0.0127576f, -0.001431344f},
    {0.16f, -1.372369f, 0.4530469f, -0.0773155f, 0.01053937f, -0.001099803f},
    {0.18f, -1.348354f, 0.4252916f, -0.06858005f, 0.008771372f, -0.0008546725f},
    {0.2f, -1.325265f, 0.3997768f, -0.0610217f, 0.007340847f, -0.0006699599f},
    {0.25f, -1.270337f, 0.3436293f, -0.04596533f, 0.004780527f, -0.0003740196f},
    {0.3f, -1.217818f, 0.295746f, -0.0348153f, 0.003151476f, -0.0002132444f},
    {0.35f, -1.166406f, 0.2540446f, -0.02635325f, 0.002082637f, -0.0001224322f},
    {0.4f, -1.115214f, 0.2172348f, -0.01983832f, 0.001369252f, -7.003431e-05f},
    {0.45f, -1.063555f, 0.1844602f, -0.01478536f, 0.0008895471f, -3.954131e-05f},
    {0.5f, -1.010837f, 0.1551246f, -0.01085884f, 0.0005671074f, -2.183023e-05f},
    {0.55f, -0.9564884f, 0.1287998f, -0.007816707f, 0.0003520325f, -1.166357e-05f},
    {0.6f, -0.8998995f, 0.105173f, -0.005478315f, 0.0002107468f, -5.955428e-06f},
    {0.65f, -0.8403621f, 0.08401555f, -0.003704964f, 0.0001201464f, -2.858653e-06f},
    {0.7f, -0.7769829f, 0.0651647f, -0.002387484f, 6.407401e-05f, -1.260508e-06f},
    {0.75f, -0.7085443f, 0.04851378f, -0.00143797f, 3.111102e-05f, -4.930514e-07f},
    {0.8f, -0.6332394f, 0.03401046f, -0.0007840417f, 1.315061e-05f, -1.614858e-07f},
    {0.85f, -0.5480871f, 0.02166466f, -0.0003646222f, 4.451772e-06f, -3.977745e-08f},
    {0.9f, -0.4473402f, 0.01157585f, -0.0001265771f, 1.001333e-06f, -5.795651e-09f},
    {0.95f, -0.3162492f, 0.004020674f, -2.144504e-05f, 8.254496e-08f, -2.324272e-10f},
    {0.995f, -0.1000001f, 0.0001252089f, -6.536561e-08f, 2.457544e-11f, -7.1956e-15f},
};

// The default E layer: peak height and semi-thickness, km.
constexpr float kDefaultZME = 110.0f;
constexpr float kDefaultYE = 20.0f;

}  // namespace

void standard_shape(float R, float* C, int N) {
    if (R < 0.005f) R = 0.005f;
    if (R > 0.995f) R = 0.995f;
    if (R == SHPTAB[0][0]) {
        for (int k = 1; k <= N; ++k) C[k - 1] = SHPTAB[0][k];
        return;
    }
    // First row from the second on whose key is >= R (the last row for a NaN ratio).
    int ih = kShapeRows - 1;
    for (int i = 1; i < kShapeRows; ++i)
        if (SHPTAB[i][0] >= R) {
            ih = i;
            break;
        }
    const float* hi = SHPTAB[ih];
    const float* lo = SHPTAB[ih - 1];
    float rh = hi[0], rl = lo[0];
    // Below 0.2 the coefficients vary smoothly with ln R rather than with R.
    if (R < 0.2f) {
        R = std::log(R);
        rl = std::log(rl);
        rh = std::log(rh);
    }
    for (int k = 1; k <= N; ++k) C[k - 1] = ((rh - R) * lo[k] + (R - rl) * hi[k]) / (rh - rl);
}

void ZEROPROF(i16 /*MODE*/) {
    Invctl& w = INVCTL;
    const int n = w.NTERM < 5 ? w.NTERM : 5;
    float c[5] = {};
    standard_shape(w.FSTART / w.FEND, c, n);
    for (int k = 1; k <= n; ++k) LAYPAR.COEF(k) = c[k - 1];
}

bool shape_line_fit(long n, long nt, bool clamp, float& a, float& b) {
    const Invctl& w = INVCTL;
    const Laypar& L = LAYPAR;
    // P(i): group path of the unit-thickness shape; the virtual heights are a + b P(i).
    float sy = 0.0f, sx = 0.0f, sxy = 0.0f, sxx = 0.0f;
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
    if (d == 0.0f) {
        a = 80.0f;
        b = (sxy - 80.0f * sx) / sxx;
        return true;
    }
    a = (sy * sxx - sx * sxy) / d;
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
    Invctl& w = INVCTL;
    Laypar& L = LAYPAR;
    ERR = 0.0f;
    i16 dflt = 0;
    SEQCTL.ECHAP = 1;
    ZEROPROF(0);

    // A point at or above the peak frequency has no reflection height in the layer; only points
    // below it enter the fit (they can lie above it when the lowest E frequency is off the grid).
    {
        i16 n = 0;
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
    SNDINP.IQUALE(19) = dflt;
}

void EPROF(float& ERRE) {
    Invctl& w = INVCTL;
    Laypar& L = LAYPAR;
    for (long k = 1; k <= 3; ++k) L.ECOEF(k) = 0.0f;
    ERRE = 0.0f;
    w.IRGN = 1;
    SEQCTL.ESETUP = 1;
    SETUP();
    if (!(w.FEND > w.FSTART)) {
        SNDINP.IQUALE(2) = 4;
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
        SNDINP.IQUALE(2) = 7;
        if (RUNPAR.IDEBUG >= 2)
            console_printf(" ZME=%s : E TRACE PHYSICALLY UNREASONABLE!\n", edit_f(L.ZME, 9, 3).c_str());
    } else {
        SNDINP.IQUALE(7) = 0;
    }
}

void FNDDHE() {
    Invctl& w = INVCTL;
    const Laypar& L = LAYPAR;
    w.DHE.fill(0.0f);
    const float fs = w.FSTART, fe = w.FEND;
    const i16 nt = w.NTERM;
    w.FSTART = L.FBND(1);
    w.FEND = L.FBND(2);
    w.NTERM = 3;
    SIKP(w.FEND);
    for (long i = 1; i <= w.NFQ; ++i) {
        float h = w.HSTRT(1);
        for (long k = 1; k <= 3; ++k) h = h + w.BMAT(k, i) * L.ECOEF(k);
        w.DHE(i) = h < L.ZME ? L.ZME : h;
    }
    w.FSTART = fs;
    w.FEND = fe;
    w.NTERM = nt;
    if (RUNPAR.IDEBUG >= 6) {
        console_printf("       K    FF0    DHE     ATE\n");
        for (long i = 1; i <= w.NFQ; ++i)
            console_printf("     %s%s%s%s\n", edit_i(i, 3).c_str(), edit_f(w.FQ(i), 8, 3).c_str(),
                        edit_f(w.DHE(i), 8, 3).c_str(), edit_f(L.ZME, 8, 3).c_str());
    }
}

}  // namespace vorn
