/*
 * Models the valley between the E and F layers and computes the extra group path it gives each
 * point of a region. VALMOD derives width and depth from the solar zenith angle and leaves three
 * pieces, a descent, a flat floor and a rise, in the shared run state. FNDDHV reads those pieces
 * and sums their paths into DHV, so VALMOD has to run first. Both change FSTART and FEND for their
 * own work and put them back.
 */
#include "inversion/valley.h"

#include <cmath>

#include "common/conversions.h"
#include "inversion/data_select.h"
#include "inversion/group_path.h"
#include "derived/representation.h"
#include "inversion/setup.h"
#include "prediction/solar_geometry.h"

namespace vorn {

namespace {

// Smallest virtual height of the region's points FQ/HQ(1..NFQ), at most `h`.
float lowest_height(float h) {
    // With no points h comes back unchanged, so a minimum from an earlier region can be passed in
    // and carried on.
    const Invctl& w = rs().INVCTL;
    for (long i = 1; i <= w.NFQ; ++i)
        if (w.HQ(i) < h) h = w.HQ(i);
    return h;
}

}  // namespace

float valley_width(float CHI) {
    // 59.45 - 14.63 ln(1 + 40c) by day, mirrored by night.
    const float c = std::cos(CHI * 3.1415927f / 180.0f) + 0.05f;
    // For c >= 0 the quotient below is 1 + 40c, for c < 0 it is 1 / (1 + 40|c|), so only the
    // logarithm's sign flips. CHI = 0 gives c = 1.05, ln 43 and about 4.4 km; CHI = 180 gives c =
    // -0.95, -ln 39 and about 113 km.
    const float ac = std::fabs(c);
    return 59.45f - 14.63f * std::log((c + 0.05f + ac) / (0.05f - c + ac));
}

float valley_depth_ratio(float W) {
    // Inverts the width formula: e is the quotient whose logarithm gave W. W = 59.45 gives e = 1
    // and r = 0.49, a floor at 0.7 of the top's plasma frequency; a wider valley gets a smaller r.
    const float e = std::exp((59.45f - W) / 14.63f);
    float r = 0.49f + 0.46f * (e - 1.0f) / (e + 1.0f);
    if (r > 1.0f) r = 1.0f;
    return r;
}

void VALMOD() {
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Valblk& v = rs().VALBLK;
    Sndinp& s = rs().SNDINP;
    const Runpar& R = rs().RUNPAR;

    L.VALWID = L.VALDEP = 0.0f;
    v.VFLATT = v.VDESC = v.VFLATB = v.VRAMP = 0.0f;
    v.FVALB = v.FVALT = 0.0f;
    v.VALCOF.fill(0.0f);
    // Provisional start at the E peak while the width is still unknown; the last line moves it up
    // by VALWID.
    w.HSTRT(2) = w.HSTRT(3) = L.ZME;
    w.LF1MOD = 0;
    const float fs = w.FSTART, fe = w.FEND;
    float hmin = 9999.0f;

    // Lowest F virtual height: over the F1 points, and over the F2 points as well when F1 has
    // fewer than four.
    if (rs().TRCDAT.NFQF1 > 0) {
        w.IRGN = 2;
        SETUP();
        DATAEFFE();
        hmin = lowest_height(hmin);
    }
    if (rs().TRCDAT.NFQF1 < 4) {
        w.IRGN = 3;
        SETUP();
        DATAEFFE();
        hmin = lowest_height(hmin);
    }
    if (s.HPF == 0.0f || s.HPF >= 9999.0f) s.HPF = hmin;

    float lt = R.REALIN(REALIN_LON) / 15.0f + static_cast<float>(R.IHR) + static_cast<float>(R.MINU) / 60.0f +
               static_cast<float>(R.ISEC) / 3600.0f;
    if (lt < 0.0f)
        lt = lt + 24.0f;
    else if (lt >= 24.0f)
        lt = lt - 24.0f;
    float decl = 0.0f, chi = 0.0f, srise = 0.0f, sset = 0.0f;
    SOCO(R.IDAY, lt, R.REALIN(REALIN_LAT), R.REALIN(REALIN_LON), decl, chi, srise, sset);

    float W = valley_width(chi);
    // With hmin = 200 and ZME = 110 the width is limited to 63 km. An hmin at or below ZME makes W
    // zero or negative and so selects the branch without a valley.
    const float wlim = 0.7f * (hmin - L.ZME);
    if (W > wlim) W = wlim;
    W = round3(W);
    L.VALWID = W;

    if (W > 0.0f) {
        const float r = valley_depth_ratio(W);
        const float fb2 = L.FBND(2);
        v.FVALB = std::sqrt(r) * fb2;
        v.FVALT = fb2;
        L.VALDEP = fb2 - v.FVALB;
        if (v.FVALB < 0.2f) {
            v.FVALB = 0.2f;
            L.VALDEP = fb2 - 0.2f;
        }
        L.VALDEP = round3(L.VALDEP);
        v.VDESC = W / 3.0f;
        // The descent is the E layer's top re-expressed from the valley floor to foE, scaled
        // so that it spans exactly VDESC.
        Arr1<float, 3> p{};
        CONTPRFL(3, L.FBND(1), fb2, L.ECOEF, v.FVALB, p);
        const float ps = p(1) + p(2) + p(3);
        for (long k = 1; k <= 3; ++k) v.VALCOF(k) = -v.VDESC * p(k) / ps;
        v.VFLATB = v.VDESC;
        // Descent, floor and rise each take a third: W = 30 gives 10 km apiece.
        v.VRAMP = W - 2.0f * v.VDESC;
    } else {
        L.VALWID = 0.0f;
        L.VALDEP = 0.0f;
        v.FVALT = v.FVALB = L.FBND(2);
    }
    w.FSTART = fs;
    w.FEND = fe;
    w.HSTRT(2) = w.HSTRT(3) = L.ZME + L.VALWID;
}

void FNDDHV() {
    Invctl& w = rs().INVCTL;
    const Valblk& v = rs().VALBLK;
    const Invsta& st = rs().INVSTA;
    w.DHV.fill(0.0f);
    if (!(rs().LAYPAR.VALWID > 0.0f)) return;
    const float fs = w.FSTART, fe = w.FEND;
    const i16 nt = w.NTERM;
    const long n = w.NFQ;

    // Descending piece.
    if (v.VDESC > 0.0f) {
        w.FSTART = v.FVALB;
        w.FEND = v.FVALT;
        w.NTERM = 3;
        SIKP(w.FEND);
        for (long i = 1; i <= n; ++i) {
            float d = 0.0f;
            for (long k = 1; k <= 3; ++k) d = d + v.VALCOF(k) * w.BMAT(k, i);
            // No piece may count for less than its true thickness. This first piece assigns DHV,
            // the later ones add to it.
            w.DHV(i) = d < v.VDESC ? v.VDESC : d;
        }
    }
    // Flat floor: group index at the floor's plasma frequency times the thickness.
    if (v.VFLATB > 0.0f) {
        const float fn2 = v.FVALB * v.FVALB;
        for (long i = 1; i <= n; ++i) {
            float mup = 0.0f;
            GOSUB(1.0f, w.FQ(i), fn2, st.FH, st.DIPA, mup);
            float d = v.VFLATB * mup;
            if (d < v.VFLATB) d = v.VFLATB;
            w.DHV(i) = w.DHV(i) + d;
        }
    }
    // Rising piece: plasma frequency linear in height from the floor back to foE.
    if (v.VRAMP > 0.0f) {
        const GaussTable& g = gauss16();
        const float fe2 = v.FVALT * v.FVALT;
        const float s2 = fe2 - v.FVALB * v.FVALB;
        // With fN**2 = fe2 - s2 u**2, a height step is scale * u / fN du. The sum holds 1 / fN,
        // while u is handed to GOSUB. The variable runs from foE at u = 0 to the floor at u = 1.
        const float scale = s2 * (v.VRAMP / (v.FVALT - v.FVALB));
        for (long i = 1; i <= n; ++i) {
            float sum = 0.0f;
            for (long k = 1; k <= w.NGAUSS; ++k) {
                const float fn2 = fe2 - s2 * g.u2(k);
                float mup = 0.0f;
                GOSUB(g.u(k), w.FQ(i), fn2, st.FH, st.DIPA, mup);
                sum = sum + g.w(k) * mup / std::sqrt(fn2);
            }
            float d = scale * sum;
            if (d < v.VRAMP) d = v.VRAMP;
            w.DHV(i) = w.DHV(i) + d;
        }
    }
    w.FSTART = fs;
    w.FEND = fe;
    w.NTERM = nt;
}

}  // namespace vorn
