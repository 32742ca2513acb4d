#include "inversion/tabulate.h"

#include <cmath>

#include "common/conversions.h"
#include "derived/representation.h"

namespace vorn {

namespace {

constexpr i16 kCap = 999;

// The running grid height of one piece: starts at 0, each step adds STEP and snaps the sum to
// 0.001 km. next() is false when the height no longer advances (a step too small to register).
struct Grid {
    float step;
    float h = 0.0f;
    bool next() {
        const float n = round3(h + step);
        if (!(n > h)) return false;
        h = n;
        return true;
    }
};

// Bisection on [lo, hi] for the plasma frequency at height H; `height(f)` evaluates the piece.
// When the midpoint's height is at or below H the lower end moves up to it, or, with
// move_hi_when_low (a piece whose height falls as the frequency rises), the upper end moves down.
// Ends when the bracket is below 0.00001 MHz or the height is within 0.0001 km and returns the
// last midpoint, also where the piece is not monotonic.
template <typename F>
float bisect(float lo, float hi, float H, bool move_hi_when_low, F height) {
    float fm = lo;
    for (int it = 0; it < 200; ++it) {
        fm = (lo + hi) / 2.0f;
        const float h = height(fm);
        if (std::fabs(hi - lo) < 0.00001f || std::fabs(h - H) < 0.0001f) break;
        if ((h <= H) != move_hi_when_low)
            lo = fm;
        else
            hi = fm;
    }
    return fm;
}

void append(i16& N, TabCol& FT, TabCol& HT, float f, float h) {
    ++N;
    FT(N) = f;
    HT(N) = h;
}

}  // namespace

void TABLYR(float STEP, float FA, float FB, float HM, const Arr1<float, 8>& A, i16& N, TabCol& FT, TabCol& HT) {
    if (!(FA * FB > 0.0f && FB > FA)) return;
    // The bottom of the E layer restarts the table. A layer with nothing below it in the table
    // starts it the same way at its own start frequency.
    if (FA == 0.2f || N < 1) {
        N = 1;
        FT(1) = FA;
        HT(1) = HM + A(1) + A(2) + A(3) + A(4) + A(5);
    }
    const float lr = std::log(FA / FB);
    Grid g{STEP};
    for (;;) {
        do {
            if (!g.next()) return;
        } while (g.h <= HT(N) || std::fabs(g.h - HT(N)) < 0.0001f);
        if (N >= kCap) return;
        ++N;
        const float H = g.h;
        if (H > HM - 0.0005f) {
            FT(N) = FB;
            HT(N) = HM;
            return;
        }
        FT(N) = bisect(FT(N - 1), FB, H, false, [&](float f) {
            const float x = std::log(f / FB) / lr;
            return HM + std::sqrt(x) * tstar_sum(x, A, 5);
        });
        HT(N) = H;
    }
}

void TABVAL(float STEP, float W, float D, float FA, float FB, float& HM, const Arr1<float, 3>& A, i16& N,
            TabCol& FT, TabCol& HT) {
    if (FA * FB == 0.0f || W * D == 0.0f) return;
    float fv = FB - D;
    if (fv < 0.2f) fv = 0.2f;
    const float t3 = W / 3.0f;
    const float t23 = t3 + t3;
    const float h1 = round3(HM + t3);
    const float h2 = round3(HM + t23);
    const float h3 = round3(HM + W);

    // Descent: the E layer's top re-expressed from the valley floor up to foE, scaled so that
    // it spans exactly W/3 in height.
    Arr1<float, 3> av{}, vc{};
    CONTPRFL(3, FA, FB, A, fv, av);
    const float denom = -(av(1) + av(2) + av(3));
    for (long i = 1; i <= 3; ++i) vc(i) = t3 * av(i) / denom;

    HM = round3(HM);
    const float hm = HM;
    const float lv = std::log(fv / FB);

    Grid g{STEP};
    for (;;) {
        if (!g.next()) return;
        const float H = g.h;
        if (H <= hm) continue;
        if (H >= h1) break;
        if (N >= kCap) return;
        ++N;
        const float upper = (N >= 2) ? FT(N - 1) : FB;
        FT(N) = bisect(fv, upper, H, true, [&](float f) {
            const float x = std::log(f / FB) / lv;
            return hm - std::sqrt(x) * tstar_sum(x, vc, 3);
        });
        HT(N) = H;
    }
    if (N >= kCap) return;
    append(N, FT, HT, fv, h1);

    // Flat floor.
    g = Grid{STEP};
    for (;;) {
        if (!g.next()) return;
        const float H = g.h;
        if (H <= h1) continue;
        if (H >= h2) break;
        if (N >= kCap) return;
        append(N, FT, HT, fv, H);
    }
    if (N >= kCap) return;
    append(N, FT, HT, fv, h2);

    // Linear rise back to foE.
    g = Grid{STEP};
    for (;;) {
        if (!g.next()) return;
        const float H = g.h;
        if (H <= h2) continue;
        if (H >= h3) break;
        if (N >= kCap) return;
        append(N, FT, HT, fv + (FB - fv) / t3 * (H - hm - t23), H);
    }
    if (N < kCap) append(N, FT, HT, FB, h3);
}

void TABTOP(float STEP, float FB, float HM, float HSC, i16& N, TabCol& FT, TabCol& HT) {
    const float sh = 1.6f * HSC;
    if (!(sh > 0.0f)) return;
    Grid g{STEP};
    for (;;) {
        if (!g.next()) return;
        const float H = g.h;
        if (H <= HM) continue;
        if (H > 1000.0f) return;
        const float z = (H - HM) / sh;
        const float fn = FB * std::exp(0.5f * ((1.0f - z) - std::exp(-z)));
        if (!(fn >= 0.2f) || N >= kCap) return;
        append(N, FT, HT, fn, H);
    }
}

void TABLYR(float STEP, float FA, float FB, float HM, const Arr1<float, 8>& A, i32& N, TabCol& FT, TabCol& HT) {
    i16 n = sat16(N);
    TABLYR(STEP, FA, FB, HM, A, n, FT, HT);
    N = n;
}

void TABVAL(float STEP, float W, float D, float FA, float FB, float& HM, const Arr1<float, 3>& A, i32& N,
            TabCol& FT, TabCol& HT) {
    i16 n = sat16(N);
    TABVAL(STEP, W, D, FA, FB, HM, A, n, FT, HT);
    N = n;
}

void NHTABLE(i32 MODE) {
    Tabprf& p = rs().TABPRF;
    Laypar& l = rs().LAYPAR;
    // Height step of this table, km: the 1-km table of MODE 0 whatever the run's DHSTEP, else
    // the run's DHSTEP (which this routine only reads).
    const float step = MODE == 0 ? 1.0f : p.DHSTEP;
    auto clear = [&] {
        p.NHT = 0;
        p.TABFRQ.fill(0.0f);
        p.TABHGT.fill(0.0f);
    };
    if (MODE == 0) clear();
    if (step == 0.0f) {
        clear();
        return;
    }
    const bool keep = (MODE == 1 && step == 1.0f);
    if (MODE == 1 && !keep) clear();
    if (!keep) {
        l.COEF.fill(0.0f);
        for (long k = 1; k <= 3; ++k) l.COEF(k) = l.ECOEF(k);
        TABLYR(step, l.FBND(1), l.FBND(2), l.ZME, l.COEF, p.NHT, p.TABFRQ, p.TABHGT);
        float hme = l.ZME;
        TABVAL(step, l.VALWID, l.VALDEP, l.FBND(1), l.FBND(2), hme, l.ECOEF, p.NHT, p.TABFRQ, p.TABHGT);
        if (rs().SNDINP.IQUALE(IQUALE_F1_SCALED) != 0) {
            for (long k = 1; k <= 5; ++k) l.COEF(k) = l.F1COEF(k);
            TABLYR(step, l.FBND(2), l.FBND(3), l.ZMF1, l.COEF, p.NHT, p.TABFRQ, p.TABHGT);
        }
        for (long k = 1; k <= 5; ++k) l.COEF(k) = l.F2COEF(k);
        TABLYR(step, l.FBND(3), l.FBND(4), l.ZMF2, l.COEF, p.NHT, p.TABFRQ, p.TABHGT);
        p.TOPFB = l.FBND(4);
        p.TOPHM = l.ZMF2;
    }
    if (MODE > 0) TABTOP(step, p.TOPFB, p.TOPHM, rs().RUNPAR.HSCALE, p.NHT, p.TABFRQ, p.TABHGT);
    if (MODE == 0) {
        p.NHT2 = p.NHT;
        p.TABFRQ2 = p.TABFRQ;
        p.TABHGT2 = p.TABHGT;
    }
}

}  // namespace vorn
