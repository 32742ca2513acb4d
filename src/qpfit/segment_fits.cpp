#include "qpfit/segment_fits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/runstate.h"

namespace vorn {

namespace {

// Least-squares sums of a segment about its anchor (X0, Y0).
struct Sums {
    double S1 = 0, S2 = 0, S3 = 0;
};

void add_point(Sums& s, double X0, double Y0, int k) {
    const double DX = X0 - QPWORK.XR(k);
    const double F = QPWORK.FN2(k);
    const double DX2 = DX * DX;
    const double F2 = F * F;
    s.S1 += (F - Y0) * DX2 / F2;
    s.S2 += DX2 * DX / F2;
    s.S3 += DX2 * DX2 / F2;
}

// fN^2 = Y0 - D0*DX + A*DX^2 written as A x^2 + B x + C.
void coefficients(const Sums& s, double X0, double Y0, double D0, double& A, double& B, double& C) {
    A = (D0 * s.S2 + s.S1) / s.S3;
    B = D0 - 2.0 * A * X0;
    C = (A * X0 - D0) * X0 + Y0;
}

// Upper bound of the largest relative error of a growing segment, kept so that a growth which
// only needs the accept/reject decision (no per-point error to store) can skip the full error
// scan while the error is clearly below the tolerance. Only A changes from one point to the
// next (X0, Y0, D0 are the anchor's), and in exact arithmetic a point's error
// |F - Y0 + D0 DX - A DX^2| / F moves by at most |dA| DX^2 / F when A moves by dA. The bound
// follows the exact-arithmetic errors and allows for the rounding of the evaluated ones; when
// it cannot show the largest error below 0.99 ERRMAX (whose 3-digit rounding stays below
// ERRMAX) the scan is done exactly as before, so every decision is the one the scan gives.
class ErrorBound {
public:
    ErrorBound(bool on, double X0, double Y0, double D0, float ERRMAX)
        : on_(on), X0_(X0), Y0_(Y0), D0_(D0), xm_(X0), safe_(0.99 * static_cast<double>(ERRMAX)) {}

    // A point at x (DX2 = (X0 - x)^2, fN^2 = F) has been added and the coefficients are now
    // A, B, C; e is its evaluated error.
    void add(double A, double B, double C, double x, double DX2, double F, double e) {
        if (!on_) return;
        if (!(F > 0.0) || !std::isfinite(F) || !std::isfinite(A) || !std::isfinite(e)) {
            on_ = false;
            return;
        }
        // 1/fref bounds 1/F of every point so far; it is renewed (a division) only when fN^2
        // falls below fref, at most once per halving.
        if (F < fref_) {
            fref_ = 0.5 * F;
            inv_fref_ = 1.0 / fref_ * kSlack;
        }
        xm_ = std::max(xm_, x);
        // Rounding of the evaluated error against the exact one for these coefficients:
        // far more than the few units of the last place of the largest term of A x^2 + B x + C
        // and of the anchor form, relative to the smallest fN^2.
        const double terms = std::fabs(A) * xm_ * xm_ + std::fabs(B) * xm_ + std::fabs(C) +
                             std::fabs(D0_) * xm_ + std::fabs(Y0_);
        mrel_ = kRound * terms * inv_fref_ * kSlack;
        // Points added since the last scan: carry each one's bound along with the changes of A.
        unew_ = (unew_ + std::fabs(A - aprev_) * bnew_) * kSlack;
        unew_ = std::max(unew_, (e * kSlack + mrel_) * kSlack);
        bnew_ = std::max(bnew_, DX2 / F * kSlack);
        aprev_ = A;
        A_ = A;
        if (!std::isfinite(unew_) || !std::isfinite(mrel_)) on_ = false;
    }

    // True when every evaluated error is certainly at most 0.99 ERRMAX.
    bool clearly_within() const {
        if (!on_) return false;
        const double u = std::max((eref_ + std::fabs(A_ - aref_) * bref_) * kSlack, unew_);
        return (u + mrel_) * kSlack <= safe_;
    }

    // A full scan found emax over all points for the current coefficients.
    void scanned(double emax) {
        if (!on_) return;
        if (!std::isfinite(emax)) {
            on_ = false;
            return;
        }
        eref_ = (emax * kSlack + mrel_) * kSlack;
        aref_ = A_;
        bref_ = std::max(bref_, bnew_);
        unew_ = 0.0;
        bnew_ = 0.0;
    }

private:
    static constexpr double kRound = 1e-13;      // far above the few ulps of the evaluation
    static constexpr double kSlack = 1.0 + 1e-12;  // covers the rounding of the bound itself
    bool on_;
    double X0_, Y0_, D0_, xm_, safe_;
    double fref_ = std::numeric_limits<double>::infinity(), inv_fref_ = 0.0;
    double mrel_ = 0.0, A_ = 0.0;
    double eref_ = 0.0, aref_ = 0.0, bref_ = 0.0;  // as of the last scan (no points at first)
    double unew_ = 0.0, bnew_ = 0.0, aprev_ = 0.0;  // points added since
};

// Largest relative error of A x^2 + B x + C over the points lo..hi; a NaN error is kept
// (the last one met) and rejects. The plain maximum is taken first, without a NaN test in the
// comparison; only when a NaN occurred is the scan redone to return the NaN it keeps.
// A deciding growth passes stop_at: once the maximum reaches it (or a NaN is met) the point is
// rejected whatever the rest of the scan finds, and that partial maximum (or NaN) is returned.
double largest_error(const double* xr, const double* fn2, int lo, int hi, double A, double B,
                     double C, double stop_at = std::numeric_limits<double>::infinity()) {
    double emax = 0.0;
    bool nan = false;
    for (int j = lo; j <= hi; ++j) {
        const double x = xr[j - 1];
        const double Fj = fn2[j - 1];
        const double e = std::fabs(Fj - (A * (x * x) + B * x + C)) / Fj;
        emax = e > emax ? e : emax;
        nan |= e != e;
        if (emax >= stop_at) return emax;
        if (nan && stop_at < std::numeric_limits<double>::infinity()) return e != e ? e : std::nan("");
    }
    if (!nan) return emax;
    emax = 0.0;
    for (int j = lo; j <= hi; ++j) {
        const double x = xr[j - 1];
        const double Fj = fn2[j - 1];
        const double e = std::fabs(Fj - (A * (x * x) + B * x + C)) / Fj;
        if (e > emax || std::isnan(e)) emax = e;
    }
    return emax;
}

// One growth of the family. Downward: anchor IEND, points IEND-1 .. ISTART; upward: anchor
// ISTART, points ISTART+1 .. IEND. Yout/Dout/W receive the per-point values when given.
// The sums are accumulated from the anchor outward, the order QPFIT3 repeats, so that the
// chain value left at a break is bit-identical to the stored segment's value there.
template <bool down>
void grow(int ISTART, int IEND, int16_t& IOUT, const QpVec& Y, const QpVec& D, QpVec* Yout,
          QpVec* Dout, QpErr* W, float ERRMAX) {
    const int k0 = down ? IEND : ISTART;
    const double X0 = QPWORK.XR(k0);
    const double Y0 = Y(k0);
    const double D0 = D(k0);
    constexpr int step = down ? -1 : 1;
    const int first = down ? IEND - 1 : ISTART + 1;
    const int last = down ? ISTART : IEND;
    // The point loop reads the arrays unchecked (xr[k - 1] is XR(k)): check its range once.
    if ((last - first) * step >= 0) {
        (void)QPWORK.XR(first);
        (void)QPWORK.XR(last);
    }
    const double* xr = QPWORK.XR.data();
    const double* fn2 = QPWORK.FN2.data();
    Sums s;
    ErrorBound bound(W == nullptr, X0, Y0, D0, ERRMAX);
    const double reject_at = 1.01 * static_cast<double>(ERRMAX);
    for (int K = first; down ? K >= ISTART : K <= IEND; K += step) {
        const double xk = xr[K - 1];
        const double F = fn2[K - 1];
        const double DX = X0 - xk;
        const double DX2 = DX * DX;
        const double F2 = F * F;
        s.S1 += (F - Y0) * DX2 / F2;
        s.S2 += DX2 * DX / F2;
        s.S3 += DX2 * DX2 / F2;
        double A, B, C;
        coefficients(s, X0, Y0, D0, A, B, C);
        const double yk = A * (xk * xk) + B * xk + C;
        const double dk = 2.0 * A * xk + B;
        if (Yout) {
            (*Yout)(K) = yk;
            (*Dout)(K) = dk;
        }
        // Point K's term of the error scan below, for the shortcuts of a deciding growth.
        const double ek = W ? 0.0 : std::fabs(F - yk) / F;
        if (!W) bound.add(A, B, C, xk, DX2, F, ek);
        // A point at or above the anchor's value is taken without checks.
        if (!(F < Y0)) continue;
        // fN^2 must fall away from the anchor (a NaN slope fails too).
        bool reject = down ? !(dk <= 0.0) : !(dk >= 0.0);
        if (!reject && D0 != 0.0 && A != 0.0) {
            // The parabola must not turn inside the segment.
            const double xv = -B / (2.0 * A);
            reject = down ? (X0 < xv && xv < xk) : (xk < xv && xv < X0);
        }
        if (!reject && !W) {
            // Decision only: the scan's largest error is at least point K's, and an error of
            // 1.01 ERRMAX or more (or NaN) rejects whatever its 3-digit rounding; one that the
            // bound shows below 0.99 ERRMAX accepts.
            if (!(ek < reject_at)) {
                reject = true;
            } else if (bound.clearly_within()) {
                continue;
            }
        }
        if (!reject) {
            const int lo = down ? K : ISTART + 1;
            const int hi = down ? IEND - 1 : K;
            const double emax = W ? largest_error(xr, fn2, lo, hi, A, B, C)
                                  : largest_error(xr, fn2, lo, hi, A, B, C, reject_at);
            bound.scanned(emax);
            double wr = emax;
            TRNKV(3, wr);
            const float w = static_cast<float>(wr);
            if (W) (*W)(K) = w;
            reject = !(w <= ERRMAX);
        }
        if (reject) {
            IOUT = static_cast<int16_t>(K - step);
            if (!(QPWORK.FN2(IOUT) < Y0)) IOUT = static_cast<int16_t>(k0);
            return;
        }
    }
    IOUT = static_cast<int16_t>(down ? ISTART : IEND);
}

}  // namespace

void QPFIT11(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT12(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             QpVec& YG, QpVec& DG, float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YF, DF, &YG, &DG, nullptr, ERRMAX);
}

void QPFIT13(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YG, const QpVec& DG,
             float ERRMAX) {
    grow<true>(ISTART, IEND, IOUT, YG, DG, nullptr, nullptr, nullptr, ERRMAX);
}

void QPFIT21(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX) {
    grow<false>(ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT22(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             float ERRMAX) {
    grow<false>(ISTART, IEND, IOUT, YF, DF, nullptr, nullptr, nullptr, ERRMAX);
}

void QPFIT3(int16_t IS, int16_t IE, const QpVec& YF, const QpVec& DF, int16_t KE, int16_t KV1,
            int16_t KV2, double& A, double& B, double& C) {
    if (IS == 0 || IE == 0 || IS == IE || !(KE < KV1 && KV1 < KV2)) return;
    Sums s;
    if (KE <= IS && IE <= KV1) {
        // E-top stage: grown upward from its lower end.
        const double X0 = QPWORK.XR(IS);
        for (int K = IS + 1; K <= IE; ++K) add_point(s, X0, YF(IS), K);
        coefficients(s, X0, YF(IS), DF(IS), A, B, C);
    } else {
        const double X0 = QPWORK.XR(IE);
        for (int K = IE - 1; K >= IS; --K) add_point(s, X0, YF(IE), K);
        coefficients(s, X0, YF(IE), DF(IE), A, B, C);
    }
}

void QPFIT3V(int16_t IS, int16_t IE, double YS, double YE, double& A, double& B, double& C,
             float& ERR) {
    A = 0.0;
    B = (YS - YE) / (QPWORK.XR(IS) - QPWORK.XR(IE));
    C = YS - QPWORK.XR(IS) * B;
    double emax = 0.0;
    for (int k = IS; k <= IE; ++k) {
        const double e = std::fabs(B * QPWORK.XR(k) + C - QPWORK.FN2(k)) / QPWORK.FN2(k);
        if (e > emax || std::isnan(e)) emax = e;
    }
    TRNKV(3, emax);
    ERR = static_cast<float>(emax);
}

void TRNKV(int32_t nsig, double& V) {
    if (V == 0.0 || !std::isfinite(V)) return;
    const double s = V < 0.0 ? -1.0 : 1.0;
    double m = std::fabs(V);
    double F = 1.0;
    // Bring the mantissa into (0.1, 1]: |V| = m * F.
    while (m < 1.0) {
        m *= 10.0;
        F /= 10.0;
    }
    while (m > 1.0) {
        m /= 10.0;
        F *= 10.0;
    }
    double P = 1.0;
    for (int i = 0; i < nsig; ++i) P *= 10.0;
    V = s * F * std::round(m * P) / P;
}

}  // namespace vorn
