/*
 * Turns layer coefficients into group delay by Gauss sums over plasma frequency, with the working
 * values held in the shared INVCTL block. CDO squares the data frequencies, SIK then integrates
 * from the layer start to reflection into AMAT, and SIKP integrates a fully crossed section into
 * BMAT. CHNGSIKP folds BMAT into AMAT, and VIRTUAL multiplies AMAT by COEF. RECVIRT runs the same
 * integrals on a single borrowed point to sum the delay through the stored layers.
 */
#include "inversion/group_path.h"

#include <cassert>
#include <cmath>

#include "derived/representation.h"

namespace vorn {

namespace {

// Field constants of the group index, read once per integral build.
inline GroupIndexField field() {
    // GOGXCOM must have filled these four entries for the current dip; DECIDE sees to that before
    // it starts the region steps.
    const auto& R = rs().RUNPAR.REALIN;
    GroupIndexField f;
    f.cos2dip = R(REALIN_COS2DIP);
    f.four_tan2dip = R(REALIN_4TAN2DIP);
    f.two_tan2dip = R(REALIN_2TAN2DIP);
    f.tan2dip = R(REALIN_TAN2DIP);
    return f;
}

// The derivative polynomials P(1..n, X) by Horner's rule over TCOEF (as DTST).
inline void basis_derivs(float X, int n, const Arr2<float, 8, 8>& T, float* P) {
    for (int m = 1; m <= n; ++m) {
        float p = T(m, 1);
        for (int j = 2; j <= m; ++j) p = p * X + T(m, j);
        P[m - 1] = p;
    }
}

}  // namespace

void GOSUB(float U, float F, float FN2, float FHG, float /*DIPG*/, float& MUP) {
    MUP = group_index(U, F, FN2, FHG, field());
}

void CDO() {
    auto& C = rs().INVCTL;
    const float fs2 = C.FSTART * C.FSTART;
    for (int j = 1; j <= C.NFQ; ++j) {
        const float f2 = C.FQ(j) * C.FQ(j);
        C.FQ2(j) = f2;
        const float d = f2 - fs2;
        // A point at or below FSTART gets exactly 0, the value SIK tests for to give it an empty
        // integral.
        C.DQ2(j) = d > 0.0f ? d : 0.0f;
    }
}

void SIK() {
    auto& C = rs().INVCTL;
    const GaussTable& g = gauss16();
    const GroupIndexField fc = field();
    const float FH = rs().INVSTA.FH;
    const int nterm = C.NTERM, ng = C.NGAUSS;
    const float FEND = C.FEND;
    // LR is negative while FSTART lies below FEND, and X = ln(fn/FEND)/LR runs from 1 at the layer
    // start to 0 at the peak.
    const float LR = std::log(C.FSTART / FEND);

    // Per node: the group index and the term-independent factors, computed once per (point,
    // node) and reused for every term.
    float mup[16], half[16], sqx[16], P[16][8];
    for (int j = 1; j <= C.NFQ; ++j) {
        const float dq2 = C.DQ2(j);
        if (dq2 == 0.0f) {
            for (int m = 1; m <= nterm; ++m) C.AMAT(m, j) = 0.0f;
            continue;
        }
        const float f = C.FQ(j), fq2 = C.FQ2(j);
        // Above FEND the nodes near reflection would have a negative X, and its square root would
        // be NaN.
        assert(!(f > FEND) && "data frequency above the trial peak");
        for (int k = 1; k <= ng; ++k) {
            // u = 0 is reflection and u = 1 the layer start: with FSTART = 3, f = 5 and u = 0.5
            // this is 25 - 16 * 0.25 = 21.
            const float pf2 = fq2 - dq2 * g.u2(k);
            const float fn = std::sqrt(pf2);
            mup[k - 1] = group_index(g.u(k), f, pf2, FH, fc);
            const float X = std::log(fn / FEND) / LR;
            half[k - 1] = 0.5f / (pf2 * LR);
            sqx[k - 1] = std::sqrt(X);
            basis_derivs(X, nterm, C.TCOEF, P[k - 1]);
        }
        for (int m = 1; m <= nterm; ++m) {
            float s = 0.0f;
            for (int k = 1; k <= ng; ++k)
                s = s + P[k - 1][m - 1] * mup[k - 1] * dq2 * half[k - 1] * g.w(k) / sqx[k - 1];
            C.AMAT(m, j) = s;
        }
    }
}

void SIKP(float FA) {
    auto& C = rs().INVCTL;
    const GaussTable& g = gauss16();
    const GroupIndexField fc = field();
    const float FH = rs().INVSTA.FH;
    const int nterm = C.NTERM, ng = C.NGAUSS;
    if (nterm > 5) index_fault(nterm, 5);
    const float FEND = C.FEND;
    const float LR = std::log(C.FSTART / FEND);
    const float D = FA * FA - C.FSTART * C.FSTART;
    if (!(D > 0.0f)) {
        // No section between FSTART and FA.
        for (int j = 1; j <= C.NFQ; ++j)
            for (int m = 1; m <= nterm; ++m) C.BMAT(m, j) = 0.0f;
        return;
    }
    const float SD = std::sqrt(D);

    // Nodes are shared by all data points. Just below FEND in float, for a node that rounds up
    // to the peak: FEND - 0.000001 itself equals FEND at 32 MHz and above.
    float fnx_cap = FEND - 0.000001f;
    if (!(fnx_cap < FEND)) fnx_cap = std::nextafter(FEND, 0.0f);
    float pf2[16], den[16], P[16][8];
    for (int k = 1; k <= ng; ++k) {
        // The factored form of FA**2 - D u**2 loses less precision than the difference of squares
        // when FSTART is small against FA.
        pf2[k - 1] = (FA - SD * g.u(k)) * (FA + SD * g.u(k));
        float fn = std::sqrt(pf2[k - 1]);
        // At fn = FEND, X and with it den would be 0, and the sum below would divide by zero.
        if (!(fn < FEND)) fn = fnx_cap;
        const float X = std::log(fn / FEND) / LR;
        den[k - 1] = pf2[k - 1] * std::sqrt(X);
        basis_derivs(X, nterm, C.TCOEF, P[k - 1]);
    }
    float mup[16];
    for (int j = 1; j <= C.NFQ; ++j) {
        const float f = C.FQ(j);
        for (int k = 1; k <= ng; ++k) mup[k - 1] = group_index(g.u(k), f, pf2[k - 1], FH, fc);
        for (int m = 1; m <= nterm; ++m) {
            float s = 0.0f;
            for (int k = 1; k <= ng; ++k) s = s + P[k - 1][m - 1] * mup[k - 1] * g.w(k) / den[k - 1];
            C.BMAT(m, j) = D * 0.5f * s / LR;
        }
    }
}

void CHNGSIKP(float FP) {
    auto& C = rs().INVCTL;
    const int nterm = C.NTERM;
    // lambda is the factor between the two X scales: with FSTART = 2, FP = 4 and FEND = 8 it is
    // ln(1/4)/ln(1/2) = 2.
    const float lambda = std::log(C.FSTART / C.FEND) / std::log(FP / C.FEND);
    Mat5 M, S;
    SETLAMPT(C.NTERM, lambda, M);
    SETS(C.NTERM, M, S);
    for (int j = 1; j <= C.NFQ; ++j)
        for (int m = 1; m <= nterm; ++m) {
            // AMAT must hold the part from FP to reflection and BMAT the part from FSTART to FP.
            // The update is in place, so a second call would add the lower part twice.
            float a = C.AMAT(m, j);
            for (int i = 1; i <= m; ++i) a = a + C.BMAT(i, j) * S(i, m);
            C.AMAT(m, j) = a;
        }
}

void VIRTUAL(i16 J, float& HV) {
    const auto& C = rs().INVCTL;
    float h = 0.0f;
    for (int m = 1; m <= C.NTERM; ++m) h = h + C.AMAT(m, J) * rs().LAYPAR.COEF(m);
    // Only region 1 adds the base height here; the higher regions take what lies below them from
    // DHE, DHV and DHF1, which must already be filled for point J.
    switch (C.IRGN) {
        case 1: h = h + C.HSTRT(1); break;
        case 2: h = h + C.DHE(J) + C.DHV(J); break;
        case 3: h = h + C.DHE(J) + C.DHV(J) + C.DHF1(J); break;
        default: break;
    }
    HV = h;
}

void RECVIRT(float F, float& HV, i16 MODE) {
    auto& C = rs().INVCTL;
    auto& L = rs().LAYPAR;
    const auto& V = rs().VALBLK;

    // CDO, SIK and SIKP take their input from INVCTL, so point 1 is borrowed and put back at the
    // end. growing_fit relies on this, since its real points are still in FQ when it gets here
    // through append_synthetic.
    const float fstart0 = C.FSTART, fend0 = C.FEND, fq1 = C.FQ(1);
    const i16 nterm0 = C.NTERM, nfq0 = C.NFQ;
    float amat1[8];
    for (int m = 1; m <= 8; ++m) amat1[m - 1] = C.AMAT(m, 1);

    const int irgn = C.IRGN;
    C.NFQ = 1;
    C.FQ(1) = F;
    C.FSTART = L.FBND(irgn);
    C.FEND = L.FBND(irgn + 1);
    float HOWN = 0.0f, HE = 0.0f, HVAL = 0.0f, HF1 = 0.0f;

    int first = 3, last = 6;
    switch (MODE) {
        case 1: first = 3; last = 3; break;
        case 2: first = 4; last = 4; break;
        case 3: first = 5; last = 5; break;
        case 4: first = 6; last = 6; break;
        default: break;
    }

    if (first <= 3 && last >= 3) {
        if (irgn == 1) {
            C.NTERM = 3;
            for (int m = 1; m <= 3; ++m) L.COEF(m) = L.ECOEF(m);
        } else {
            C.NTERM = 5;
            for (int m = 1; m <= 5; ++m) L.COEF(m) = irgn == 2 ? L.F1COEF(m) : L.F2COEF(m);
        }
        CDO();
        SIK();
        for (int m = 1; m <= C.NTERM; ++m) HOWN = HOWN + L.COEF(m) * C.AMAT(m, 1);
    }
    if (first <= 4 && last >= 4) {
        if (irgn == 1) {
            HE = C.HSTRT(1);
        } else {
            C.FSTART = L.FBND(1);
            C.FEND = L.FBND(2);
            C.NTERM = 3;
            SIKP(C.FEND);
            HE = C.HSTRT(1);
            for (int m = 1; m <= 3; ++m) HE = HE + C.BMAT(m, 1) * L.ECOEF(m);
            // A complete crossing is not allowed a virtual height below the real peak height; the
            // valley parts are held to their real widths in the same way.
            if (HE < L.ZME) HE = L.ZME;
        }
    }
    if (irgn != 1 && first <= 5 && last >= 5 && L.VALWID > 0.0f) {
        if (V.VDESC > 0.0f) {
            C.FSTART = V.FVALB;
            C.FEND = L.FBND(2);
            C.NTERM = 3;
            SIKP(C.FEND);
            float p = 0.0f;
            for (int m = 1; m <= 3; ++m) p = p + C.BMAT(m, 1) * V.VALCOF(m);
            if (p < V.VDESC) p = V.VDESC;
            HVAL = HVAL + p;
        }
        if (V.VFLATB > 0.0f) {
            float mup;
            GOSUB(1.0f, F, V.FVALB * V.FVALB, rs().INVSTA.FH, rs().INVSTA.DIPA, mup);
            // The plasma frequency is constant here, so the delay is index times width: an index
            // of 1.2 over 5 km gives 6 km.
            float p = mup * V.VFLATB;
            if (p < V.VFLATB) p = V.VFLATB;
            HVAL = HVAL + p;
        }
        if (V.VRAMP > 0.0f) {
            const GaussTable& g = gauss16();
            const GroupIndexField fc = field();
            const float FT = C.FEND;
            const float D = FT * FT - V.FVALB * V.FVALB;
            const float SD = std::sqrt(D);
            // Height is linear in fn with slope RS, so dh = RS D u du / fn, and the factor u sits
            // inside mup. With an index of 1 the integral gives back VRAMP itself.
            const float RS = V.VRAMP / (FT - V.FVALB);
            float s = 0.0f;
            for (int k = 1; k <= C.NGAUSS; ++k) {
                const float fn2 = (FT - SD * g.u(k)) * (FT + SD * g.u(k));
                const float mup = group_index(g.u(k), F, fn2, rs().INVSTA.FH, fc);
                s = s + mup * g.w(k) / std::sqrt(fn2);
            }
            float p = D * RS * s;
            if (p < V.VRAMP) p = V.VRAMP;
            HVAL = HVAL + p;
        }
    }
    // Equal boundaries mean that there is no F1 layer; setup_f2 makes them equal when none is
    // scaled.
    if (irgn == 3 && first <= 6 && last >= 6 && L.FBND(3) != L.FBND(2)) {
        C.FSTART = L.FBND(2);
        C.FEND = L.FBND(3);
        C.NTERM = 5;
        SIKP(C.FEND);
        for (int m = 1; m <= 5; ++m) HF1 = HF1 + C.BMAT(m, 1) * L.F1COEF(m);
    }
    HV = HE + HOWN + HVAL + HF1;

    C.FSTART = fstart0;
    C.FEND = fend0;
    C.NTERM = nterm0;
    C.NFQ = nfq0;
    C.FQ(1) = fq1;
    for (int m = 1; m <= 8; ++m) C.AMAT(m, 1) = amat1[m - 1];
}

}  // namespace vorn
