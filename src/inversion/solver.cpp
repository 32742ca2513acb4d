/*
 * Fits the coefficients of an F layer by linear least squares for one trial peak frequency after
 * another, narrowing a bracket around the peak. DENSTY drives each trial: CDO and SIK prepare
 * AMAT, ESTAB and EQUTN solve for the coefficients, CHECKH tests the shape and ERROR1 scores a
 * shape that passed. FEWTERM repeats the whole search with 4 terms and then fewer. The routines
 * share INVCTL and LAYPAR in the run state, so FSTART, FEND, NTERM and COEF must be set before a
 * callee reads them.
 */
#include "inversion/solver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/conversions.h"
#include "inversion/group_path.h"
#include "derived/representation.h"
#include "common/console.h"

namespace vorn {

namespace {

inline int sign_of(float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

// Sign changes along a sequence; a (zero, non-zero) pair counts as one, (zero, zero) as none.
int variations(const int* s, int n) {
    int v = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const int a = std::abs(s[i]), b = std::abs(s[i + 1]);
        if (a + b == 0) continue;
        // Integer division yields 0 or 1: signs 1, -1 give 2 / 2 = 1, signs 0, 1 give 1 / 1 = 1
        // and equal signs give 0.
        v += std::abs(s[i + 1] - s[i]) / (a + b);
    }
    return v;
}

}  // namespace

void ESTAB(GMat& G) {
    const auto& C = rs().INVCTL;
    const int n = C.NTERM;
    // The sums start from zero in local storage because G still holds what EQUTN left there in the
    // previous trial.
    float acc[8][9] = {};
    for (int j = 1; j <= C.NFQ; ++j) {
        float d = C.HQ(j) - C.DHE(j) - C.DHV(j) - C.DHF1(j);
        if (d < 0.0f) d = 0.0f;
        float a[8];
        for (int i = 1; i <= n; ++i) a[i - 1] = C.AMAT(i, j);
        for (int i = 0; i < n; ++i) {
            for (int k = i; k < n; ++k) acc[i][k] = acc[i][k] + a[i] * a[k];
            acc[i][n] = acc[i][n] + d * a[i];
        }
    }
    for (int i = 0; i < n; ++i) {
        // Only the upper triangle was summed; it is mirrored because the pivot search in EQUTN
        // reads the full square.
        for (int k = i; k < n; ++k) {
            G(i + 1, k + 1) = acc[i][k];
            G(k + 1, i + 1) = acc[i][k];
        }
        G(i + 1, n + 1) = acc[i][n];
    }
}

void EQUTN(GMat& G, i16 N, Arr1<float, 8>& C) {
    // Rows and columns are exchanged through these index lists, not by moving elements of G.
    // Column N+1, the right-hand side, is outside the pivot search and keeps its place.
    int R[9], Cp[9];
    for (int i = 1; i <= N + 1; ++i) R[i - 1] = Cp[i - 1] = i;
    auto rr = [&](int i) -> int& { return R[i - 1]; };
    auto cc = [&](int i) -> int& { return Cp[i - 1]; };

    for (int s = 1; s <= N; ++s) {
        float big = 0.0f;
        int pr = s, cs = s;
        for (int r = s; r <= N; ++r)
            for (int c = s; c <= N; ++c) {
                const float v = std::fabs(G(rr(r), cc(c)));
                if (v > big) {
                    big = v;
                    pr = r;
                    cs = c;
                }
            }
        if (big == 0.0f) {
            C(1) = 0.0f;
            if (rs().RUNPAR.IDEBUG > 0) console_printf(" ILL-CONDITIONED\n");
            return;
        }
        std::swap(rr(s), rr(pr));
        std::swap(cc(s), cc(cs));
        const int prow = rr(s);
        const float pivot = G(prow, cc(s));
        for (int k = s; k <= N + 1; ++k) G(prow, cc(k)) = G(prow, cc(k)) / pivot;
        // Earlier pivot rows are cleared as well, so no back substitution is needed.
        for (int i = 1; i <= N; ++i) {
            if (i == prow) continue;
            const float f = G(i, cc(s));
            for (int k = s; k <= N + 1; ++k) G(i, cc(k)) = G(i, cc(k)) - f * G(prow, cc(k));
        }
    }
    // Undoes the exchanges: with a first pivot in row 2, column 1, C(1) is read from row 2.
    for (int i = 1; i <= N; ++i) C(cc(i)) = G(rr(i), N + 1);
}

void CHECKH(i16& K) {
    const auto& T = rs().INVCTL.TCOEF;
    const auto& A = rs().LAYPAR.COEF;
    const int n = rs().INVCTL.NTERM;
    Arr2<float, 8, 8> W{};

    for (int i = 1; i <= n; ++i) {
        float s = 0.0f;
        // Collects powers of X, constant term first: W(1, i) belongs to X to the power i - 1,
        // while T holds the highest power first.
        for (int m = i; m <= n; ++m) s = s + A(m) * T(m, m - i + 1);
        W(1, i) = s;
    }
    // The second row of the chain is the derivative of the first.
    for (int i = 1; i <= n - 1; ++i) W(2, i) = static_cast<float>(i) * W(1, i + 1);

    int la = n, lb = n - 1, k = 2;
    while (lb > 1) {
        ++k;
        // Each new row is the remainder of dividing the row two above by the row above; la and lb
        // are their coefficient counts.
        for (int i = 1; i <= la; ++i) W(k, i) = W(k - 2, i);
        int lr;
        do {
            const float q = W(k - 1, lb) != 0.0f ? W(k, la) / W(k - 1, lb) : 0.0f;
            W(k, la) = 0.0f;
            for (int i = 1; i <= lb - 1; ++i) W(k, i + la - lb) = W(k, i + la - lb) - q * W(k - 1, i);
            lr = 1;
            for (int i = la - 1; i >= 1; --i)
                if (W(k, i) != 0.0f) {
                    lr = i;
                    break;
                }
            la = lr;
        } while (!(lr < lb));
        // A Sturm chain needs the negated remainder; without it the sign changes would not count
        // roots.
        for (int i = 1; i <= lr; ++i) W(k, i) = -W(k, i);
        la = lb;
        lb = lr;
    }

    int s0[8], s1[8];
    for (int r = 1; r <= k; ++r) {
        s0[r - 1] = sign_of(W(r, 1));
        float s = 0.0f;
        // The sum of the coefficients is the value at X = 1, as the constant term is the value at
        // X = 0. For -1 + 2X the signs are -1, 1 and then 1, 1, so K = 1 - 0 = 1.
        for (int i = 1; i <= n; ++i) s = s + W(r, i);
        s1[r - 1] = sign_of(s);
    }
    K = static_cast<i16>(variations(s0, k) - variations(s1, k));
}

void ERROR1(float& ERR) {
    CDO();
    SIK();
    const auto& C = rs().INVCTL;
    float s = 0.0f;
    for (int j = 1; j <= C.NFQ; ++j) {
        float hv;
        VIRTUAL(static_cast<i16>(j), hv);
        s = s + std::fabs(hv - C.HQ(j));
    }
    ERR = s / static_cast<float>(C.NFQ);
}

void DENSTY(float& ERR) {
    auto& C = rs().INVCTL;
    auto& L = rs().LAYPAR;
    const float FQINCR = rs().RUNPAR.FQINCR;
    const int nterm = C.NTERM;
    const int ipk = C.IRGN + 1;

    const float FS0 = C.FSTART;
    float FSS = FS0;
    float fqmax = 0.0f;
    if (C.NFQ >= 1) {
        // The fit starts one step below the data, but not below the layer start: a lowest point of
        // 4.5 with a step of 0.1 and FS0 = 3.0 gives 4.4.
        FSS = (C.FQ(1) < C.FQ(C.NFQ) ? C.FQ(1) : C.FQ(C.NFQ)) - FQINCR;
        if (FSS < FS0) FSS = FS0;
        fqmax = C.FQ(1);
        for (int j = 2; j <= C.NFQ; ++j)
            if (C.FQ(j) > fqmax) fqmax = C.FQ(j);
    }

    // Becomes 0 once a monotonic trial has been stored.
    int keep = 2;
    float EBEST = 9999.0f, FBEST = 0.0f;
    Arr1<float, 8> CBEST{}, CC{};
    GMat G{};

    float LO = L.FBND(ipk), HI;
    if (C.IRGN == 2)
        HI = L.FBND(ipk) + FQINCR - 0.005f;
    else
        HI = L.FBND(ipk) + FQINCR;

    // Fallback peak: the bracket midpoint on a grid of FQINCR/100 (the scale factor stays real).
    const float kq = 1.0f / (FQINCR / 100.0f);
    float FV0 = std::round((LO + HI) / 2.0f * kq) / kq;

    // No trial at all (bracket already narrower than the tolerance) reports a failed search.
    int K = 2;
    while (HI - LO >= 0.0015f) {
        C.FEND = round3((LO + HI) / 2.0f);
        if (C.FEND <= fqmax) {
            // A peak at or below a data frequency cannot reflect that point: treat as a profile
            // that must rise further, without computing integrals.
            K = 1;
        } else {
            C.FSTART = FSS;
            CDO();
            SIK();
            if (FS0 != FSS) {
                C.FSTART = FS0;
                SIKP(FSS);
                CHNGSIKP(FSS);
            }
            ESTAB(G);
            EQUTN(G, static_cast<i16>(nterm), CC);
            // Re-expresses the solution from the start FSS to the layer start FS0, the range on
            // which CHECKH and ERROR1 then judge it.
            CONTPRFL(static_cast<i16>(nterm), FSS, C.FEND, CC, FS0, L.COEF);
            // Rounding comes before both tests so that they see the very values that are kept.
            for (int m = 1; m <= nterm; ++m) L.COEF(m) = round3(L.COEF(m));
            i16 k16;
            CHECKH(k16);
            K = k16;
        }
        // After an accepted trial, the first lower peak that fails the shape test ends the search.
        if (K > 0 && keep == 0) break;
        if (K == 0) {
            ERROR1(ERR);
            if (!(ERR < EBEST)) break;  // no improvement, or a NaN error
            keep = 0;
            EBEST = ERR;
            FBEST = C.FEND;
            for (int m = 1; m <= nterm; ++m) CBEST(m) = L.COEF(m);
            // A monotonic fit moves the search to lower peaks: a bracket of 5.0 to 5.1 accepted at
            // 5.05 is tried next at 5.025.
            HI = C.FEND;
        } else if (K == 1) {
            LO = C.FEND;
        } else {
            HI = C.FEND;
        }
    }

    // Later trials may have overwritten COEF, ERR and K, so the best trial is put back.
    if (keep == 0) {
        FV0 = FBEST;
        L.FBND(ipk) = FBEST;
        ERR = EBEST;
        K = 0;
        for (int m = 1; m <= nterm; ++m) L.COEF(m) = CBEST(m);
    }
    // A negative count (a zero sign paired with a non-zero one) is reported as a failed fit.
    if (K < 0) K = 2;
    C.KCHECK = static_cast<i16>(K);
    C.FSTART = FS0;
    C.FEND = FV0;
}

void FEWTERM(float& ERR) {
    auto& C = rs().INVCTL;
    const int lowest = C.IRGN == 3 ? 2 : 3;
    const i16 saved = C.NTERM;
    for (int n = 4; n >= lowest; --n) {
        C.NTERM = static_cast<i16>(n);
        // DENSTY writes only the first NTERM coefficients, so those of a longer attempt must be
        // cleared.
        rs().LAYPAR.COEF.fill(0.0f);
        DENSTY(ERR);
        if (C.KCHECK == 0) break;
    }
    C.NTERM = saved;
}

}  // namespace vorn
