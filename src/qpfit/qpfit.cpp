#include "qpfit/qpfit.h"

#include <cmath>
#include <utility>

#include "common/conversions.h"
#include "state/runstate.h"
#include "qpfit/segment_fits.h"

namespace vorn {

namespace {

// Bounds that a pass never meets in practice; they keep every loop finite whatever the data.
// The tolerance reaches 0.1 after at most about 150 doublings of any positive float.
constexpr int kMaxPasses = 200;
// Descending steps of one pass (every step either stores, takes back or ends the pass).
constexpr long kMaxSteps = 100000;

struct Pass {
    QpVec YF{}, DF{}, YG{}, DG{};
    QpErr WERR{};
    Arr1<int16_t, 20> KJT{};
    int IP = 21;
    double A = 0, B = 0, C = 0;
};

// Store the current A, B, C in the next lower slot. False when no slot is left.
bool store(Pass& p, int16_t kjt, float err) {
    p.IP -= 1;
    if (p.IP < 1) return false;
    p.KJT(p.IP) = kjt;
    rs().QPSEG.QPR(p.IP) = rs().QPWORK.RR(kjt);
    rs().QPSEG.QPA(p.IP) = p.A;
    rs().QPSEG.QPB(p.IP) = p.B;
    rs().QPSEG.QPC(p.IP) = p.C;
    rs().QPSEG.QPX(p.IP) = err;
    return true;
}

double value_at(const Pass& p, int k) {
    const double x = rs().QPWORK.XR(k);
    return p.A * (x * x) + p.B * x + p.C;
}

// The descending look-ahead: the break between IOUT and IEND - 1 whose next two segments reach
// lowest. 0 when no look-ahead makes progress.
int16_t choose_break(Pass& p, int16_t ISTART, int16_t IEND, int16_t IOUT, float ERRMAX) {
    if (IOUT == IEND - 1) return IOUT;
    int16_t KBRK = 0;
    int16_t BEST = 9999;
    for (int16_t J1 = IOUT; J1 <= IEND - 1; ++J1) {
        int16_t IOUT2 = 0;
        QPFIT12(ISTART, J1, IOUT2, p.YF, p.DF, p.YG, p.DG, ERRMAX);
        if (IOUT2 == J1) continue;
        if (IOUT2 == ISTART) return J1;
        // The level-3 growths from every break J2 in IOUT2 .. J1 - 1: one that reaches
        // ISTART settles J1, else the lowest end among those that take a point counts.
        const int16_t low = lowest_level3_end(ISTART, IOUT2, static_cast<int16_t>(J1 - 1), p.YG,
                                              p.DG, ERRMAX);
        if (low == ISTART) return J1;
        if (low < BEST) {
            BEST = low;
            KBRK = J1;
        }
    }
    return KBRK;
}

// The E-top stage, upward from the E peak KE to KV1, then the valley line KV1..KV2 (YV2 is the
// F stage's value at KV2). False when the pass fails.
bool e_top_and_valley(Pass& p, int16_t KE, int16_t KV1, int16_t KV2, double YV2, float ERRMAX) {
    int16_t ISTART = KE;
    const int16_t IEND = KV1;
    p.YF(KE) = rs().QPWORK.FN2(KE);
    p.DF(KE) = 0.0;
    // ISTART rises by at least one point per segment, so KV1 - KE rounds suffice.
    for (int round = 0; round < KV1 - KE; ++round) {
        int16_t IOUT = 0;
        QPFIT21(ISTART, IEND, IOUT, p.YF, p.DF, p.WERR, ERRMAX);
        if (IOUT == ISTART) return false;
        if (IOUT == KV1) {
            QPFIT3(ISTART, KV1, p.YF, p.DF, KE, KV1, KV2, p.A, p.B, p.C);
            const double YV1 = value_at(p, KV1);
            if (!store(p, KV1, p.WERR(KV1))) return false;
            float err = 0;
            QPFIT3V(KV1, KV2, YV1, YV2, p.A, p.B, p.C, err);
            return store(p, KV2, err);
        }
        int16_t KBRK = 0;
        if (IOUT == ISTART + 1) {
            KBRK = IOUT;
        } else {
            int16_t BEST = 0;
            for (int16_t J1 = IOUT; J1 >= ISTART + 1; --J1) {
                int16_t IOUT2 = 0;
                QPFIT22(J1, IEND, IOUT2, p.YF, p.DF, ERRMAX);
                if (IOUT2 == KV1) {
                    KBRK = J1;
                    break;
                }
                if (IOUT2 > BEST) {
                    BEST = IOUT2;
                    KBRK = J1;
                }
            }
        }
        QPFIT3(ISTART, KBRK, p.YF, p.DF, KE, KV1, KV2, p.A, p.B, p.C);
        if (!store(p, KBRK, p.WERR(KBRK))) return false;
        ISTART = KBRK;
    }
    return false;
}

// One pass over the whole chain. True when the chain was completed.
bool one_pass(Pass& p, int16_t KE, int16_t KV1, int16_t KV2, int16_t N, float ERRMAX) {
    rs().QPSEG.NQPSEG = 0;
    p.KJT.fill(0);
    p.YF.fill(0.0);
    p.DF.fill(0.0);
    p.WERR.fill(0.0f);
    p.IP = 21;
    // F stage: down from the F2 peak (slope 0) to KV2.
    int16_t IEND = N;
    int16_t ISTART = KV2;
    p.YF(N) = rs().QPWORK.FN2(N);
    p.DF(N) = 0.0;
    int IPSTAGE = p.IP;   // slot pointer when the current descending stage began
    for (long step = 0; step < kMaxSteps; ++step) {
        const int16_t ISAVE = ISTART;
        int16_t IOUT = 0;
        QPFIT11(ISTART, IEND, IOUT, p.YF, p.DF, p.WERR, ERRMAX);
        bool last = false;      // this growth closes the chain
        bool reached = false;   // this growth reached the F stage's lower end KV2
        int16_t KBRK = 0;
        if (IOUT == IEND) {
            KBRK = 0;
        } else if (IEND == 2 || (IEND <= KE && IOUT <= IEND / 2)) {
            last = true;
        } else if (IOUT != ISTART) {
            KBRK = choose_break(p, ISTART, IEND, IOUT, ERRMAX);
        } else if (ISTART == KV2) {
            reached = true;
        } else {
            last = true;   // IOUT = ISTART = 1
        }

        if (last) {
            QPFIT3(IOUT, IEND, p.YF, p.DF, KE, KV1, KV2, p.A, p.B, p.C);
            return store(p, IEND, p.WERR(IOUT));
        }

        if (reached) {
            QPFIT3(KV2, IEND, p.YF, p.DF, KE, KV1, KV2, p.A, p.B, p.C);
            if (!store(p, IEND, p.WERR(KV2))) return false;
            const double YV2 = value_at(p, KV2);
            if (!e_top_and_valley(p, KE, KV1, KV2, YV2, ERRMAX)) return false;
            // E-bottom stage: down from the E peak (slope 0) to point 1.
            IEND = KE;
            ISTART = 1;
            p.YF(KE) = rs().QPWORK.FN2(KE);
            p.DF(KE) = 0.0;
            IPSTAGE = p.IP;
            continue;
        }

        // Store a descending segment, or shorten the last one stored when no break was found.
        // Only a segment of the current stage can be shortened: the slot below it belongs to
        // the stage before (the valley line), and KLAST may not describe it.
        if (KBRK == 0) {
            if (p.IP >= IPSTAGE) return false;
            IEND = p.KJT(p.IP);
            p.KJT(p.IP) = 0;
            p.IP += 1;
            KBRK = static_cast<int16_t>(rs().QPSEG.KLAST + 1);
        }
        ISTART = KBRK;
        rs().QPSEG.KLAST = KBRK;
        // A break at or above the upper end: nothing left to shorten.
        if (IEND <= KBRK) return false;
        QPFIT3(KBRK, IEND, p.YF, p.DF, KE, KV1, KV2, p.A, p.B, p.C);
        if (!store(p, IEND, p.WERR(KBRK))) return false;
        IEND = KBRK;
        ISTART = ISAVE;
    }
    return false;
}

void swap_slots(Arr1<int16_t, 20>& KJT, int i, int j) {
    std::swap(KJT(i), KJT(j));
    std::swap(rs().QPSEG.QPR(i), rs().QPSEG.QPR(j));
    std::swap(rs().QPSEG.QPA(i), rs().QPSEG.QPA(j));
    std::swap(rs().QPSEG.QPB(i), rs().QPSEG.QPB(j));
    std::swap(rs().QPSEG.QPC(i), rs().QPSEG.QPC(j));
    std::swap(rs().QPSEG.QPX(i), rs().QPSEG.QPX(j));
}

// Order the slots from the lowest segment up, drop the empty ones, and find QPR0.
void finish(Pass& p) {
    for (int i = 1; i <= 19; ++i)
        for (int j = i + 1; j <= 20; ++j)
            if (p.KJT(j) < p.KJT(i)) swap_slots(p.KJT, i, j);
    for (int t = 0; t < 20 && p.KJT(1) == 0; ++t) {
        for (int i = 1; i <= 19; ++i) {
            p.KJT(i) = p.KJT(i + 1);
            rs().QPSEG.QPR(i) = rs().QPSEG.QPR(i + 1);
            rs().QPSEG.QPA(i) = rs().QPSEG.QPA(i + 1);
            rs().QPSEG.QPB(i) = rs().QPSEG.QPB(i + 1);
            rs().QPSEG.QPC(i) = rs().QPSEG.QPC(i + 1);
            rs().QPSEG.QPX(i) = rs().QPSEG.QPX(i + 1);
        }
        p.KJT(20) = 0;
        rs().QPSEG.QPR(20) = rs().QPSEG.QPA(20) = rs().QPSEG.QPB(20) = rs().QPSEG.QPC(20) = 0.0;
        rs().QPSEG.QPX(20) = 0.0f;
    }
    int16_t n = 0;
    while (n < 20 && p.KJT(n + 1) != 0) ++n;
    rs().QPSEG.NQPSEG = n;
    if (n == 0) return;

    // Lower boundary: the radius where fN^2 of segment 1 falls to zero (C r^2 + B r + A = 0).
    const double A = rs().QPSEG.QPA(1), B = rs().QPSEG.QPB(1), C = rs().QPSEG.QPC(1);
    double R0;
    if (C == 0.0) {
        R0 = (B == 0.0) ? rs().QPWORK.RR(1) : -A / B;
    } else {
        const double DISC = B * B - 4.0 * A * C;
        if (DISC >= 0.0) {
            R0 = (std::sqrt(DISC) - B) / (2.0 * C);
        } else {
            R0 = -B / (2.0 * C);
            if (R0 < rs().QPWORK.RR(1)) R0 = rs().QPWORK.RR(1);
        }
    }
    TRNKV(7, R0);
    rs().QPSEG.QPR0 = R0;
}

}  // namespace

void DOFITTING(int16_t KE, int16_t KV1, int16_t KV2, int16_t N, float& ERRMAX) {
    if (!(ERRMAX > 0.0f)) return;
    if (!(1 <= KE && KE < KV1 && KV1 < KV2 && KV2 <= N && N <= 500)) {
        rs().QPSEG.NQPSEG = 0;
        return;
    }
    Pass p;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (one_pass(p, KE, KV1, KV2, N, ERRMAX)) {
            finish(p);
            return;
        }
        rs().QPSEG.NQPSEG = 0;
        if (ERRMAX >= 0.1f) return;
        ERRMAX = 2.0f * ERRMAX;
    }
}

void QPFIT() {
    rs().QPSEG.NQPSEG = 0;
    float ERRMAX = rs().QPSEG.QPTOL;
    const int16_t NHT = rs().TABPRF.NHT;
    if (!(ERRMAX > 0.0f) || NHT <= 0 || NHT > 500) return;

    const float ZME = rs().LAYPAR.ZME;
    const float ZMF1 = rs().LAYPAR.ZMF1;
    const float VALWID = rs().LAYPAR.VALWID;
    // Thickness of the valley's descending piece, km: a third of the width, as the valley model
    // makes it (computed here, the valley block is not the fit's to write).
    const float VDESC = VALWID / 3.0f;
    // The tabulated valley adds its part ends as ZME + T3, ZME + (T3 + T3) and ZME + W (T3 the
    // third of the width), each snapped to 0.001 km; the same associations find them exactly.
    const float HV1 = round3(ZME + VDESC);
    const float HV2 = round3(ZME + (VDESC + VDESC));
    const float HV3 = round3(ZME + VALWID);

    // Keep every point but the top of the valley and the F1 peak (the two kinks). Landmarks are
    // indices of kept points (the last match wins); a dropped landmark counts as missing.
    int16_t KE = 0, KV1 = 0, KV2 = 0, k = 0;
    for (int K = 1; K <= NHT; ++K) {
        const float h = rs().TABPRF.TABHGT(K);
        if (std::fabs(h - HV3) < 0.0001f || std::fabs(h - ZMF1) < 0.0001f) continue;
        ++k;
        // The radius is summed in single precision like the table, then rounded to 0.001 km in
        // double: for table heights on the 0.001 km grid this is the exact radius. fN^2 is the
        // single-precision square of the table frequency, promoted.
        const float r = h + 6370.0f;
        rs().QPWORK.RR(k) = std::round(static_cast<double>(r) * 1000.0) / 1000.0;
        rs().QPWORK.XR(k) = 1.0 / rs().QPWORK.RR(k);
        const float f = rs().TABPRF.TABFRQ(K);
        rs().QPWORK.FN2(k) = static_cast<double>(f * f);
        if (h == ZME) KE = k;
        if (std::fabs(h - HV1) < 0.0001f) KV1 = k;
        if (std::fabs(h - HV2) < 0.0001f) KV2 = k;
    }
    const int16_t N = k;
    rs().QPWORK.N = N;
    // Without an E peak below both valley points (no valley, a valley too thin for distinct
    // points, or a landmark not found) the stages have nothing to work on: no chain.
    if (!(KE > 0 && KE < KV1 && KV1 < KV2)) return;
    DOFITTING(KE, KV1, KV2, N, ERRMAX);
}

}  // namespace vorn
