#include "qpfit/segment_fits.h"

#include <cmath>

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

double relerr(int k, double A, double B, double C) {
    const double x = QPWORK.XR(k);
    const double F = QPWORK.FN2(k);
    return std::fabs(F - (A * (x * x) + B * x + C)) / F;
}

// One growth of the family. Downward: anchor IEND, points IEND-1 .. ISTART; upward: anchor
// ISTART, points ISTART+1 .. IEND. Yout/Dout/W receive the per-point values when given.
// The sums are accumulated from the anchor outward, the order QPFIT3 repeats, so that the
// chain value left at a break is bit-identical to the stored segment's value there.
void grow(bool down, int ISTART, int IEND, int16_t& IOUT, const QpVec& Y, const QpVec& D,
          QpVec* Yout, QpVec* Dout, QpErr* W, float ERRMAX) {
    const int k0 = down ? IEND : ISTART;
    const double X0 = QPWORK.XR(k0);
    const double Y0 = Y(k0);
    const double D0 = D(k0);
    Sums s;
    const int first = down ? IEND - 1 : ISTART + 1;
    const int step = down ? -1 : 1;
    for (int K = first; down ? K >= ISTART : K <= IEND; K += step) {
        add_point(s, X0, Y0, K);
        double A, B, C;
        coefficients(s, X0, Y0, D0, A, B, C);
        const double xk = QPWORK.XR(K);
        const double yk = A * (xk * xk) + B * xk + C;
        const double dk = 2.0 * A * xk + B;
        if (Yout) {
            (*Yout)(K) = yk;
            (*Dout)(K) = dk;
        }
        // A point at or above the anchor's value is taken without checks.
        if (!(QPWORK.FN2(K) < Y0)) continue;
        // fN^2 must fall away from the anchor (a NaN slope fails too).
        bool reject = down ? !(dk <= 0.0) : !(dk >= 0.0);
        if (!reject && D0 != 0.0 && A != 0.0) {
            // The parabola must not turn inside the segment.
            const double xv = -B / (2.0 * A);
            reject = down ? (X0 < xv && xv < xk) : (xk < xv && xv < X0);
        }
        if (!reject) {
            double emax = 0.0;
            const int lo = down ? K : ISTART + 1;
            const int hi = down ? IEND - 1 : K;
            for (int j = lo; j <= hi; ++j) {
                const double e = relerr(j, A, B, C);
                if (e > emax || std::isnan(e)) emax = e;
            }
            TRNKV(3, emax);
            const float w = static_cast<float>(emax);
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
    grow(true, ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT12(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             QpVec& YG, QpVec& DG, float ERRMAX) {
    grow(true, ISTART, IEND, IOUT, YF, DF, &YG, &DG, nullptr, ERRMAX);
}

void QPFIT13(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YG, const QpVec& DG,
             float ERRMAX) {
    grow(true, ISTART, IEND, IOUT, YG, DG, nullptr, nullptr, nullptr, ERRMAX);
}

void QPFIT21(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX) {
    grow(false, ISTART, IEND, IOUT, YF, DF, &YF, &DF, &WERR, ERRMAX);
}

void QPFIT22(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             float ERRMAX) {
    grow(false, ISTART, IEND, IOUT, YF, DF, nullptr, nullptr, nullptr, ERRMAX);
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
