#include "inversion/trace.h"

namespace vorn {

namespace {

constexpr long kLines = 2048;   // frequency lines of a trace
constexpr long kPoints = 1024;  // capacity of the prepared list
constexpr float kTol = 0.0001f;

// Height of trace column `col` at grid line K; a line outside the held grid has no echo.
float trace_height(long K, long col) {
    if (K < 1 || K > kLines) return 999.9f;
    return rs().TRCDAT.TRACEL(K, col);
}

i16 trace_index(long K, long col) {
    if (K < 1 || K > kLines) return 9999;
    return rs().TRCDAT.ITRCF(K, col);
}

// Frequency of grid line K in a part starting at line K0 with frequency F0; computed afresh
// for every line so that the tolerance tests do not see an accumulated sum.
float line_freq(float F0, long K, long K0) { return F0 + static_cast<float>(K - K0) * rs().RUNPAR.FQINCR; }

}  // namespace

void SETRCE(i16& LTRACE) {
    Sndinp& s = rs().SNDINP;
    Trcdat& t = rs().TRCDAT;
    const float fqincr = rs().RUNPAR.FQINCR;
    long n = 0;
    t.NFQE = t.NFQF1 = t.NFQF = 0;

    auto fail = [&] {
        s.IQUALE(IQUALE_STATUS) = 0;
        LTRACE = 0;
    };
    // Appends one point; false when the list is full, which fails the preparation rather than
    // cutting off the top of a trace.
    auto append = [&](float f, float h, i16& count) {
        if (n >= kPoints) return false;
        ++n;
        ++count;
        t.FRQDAT(n) = f;
        t.HGTDAT(n) = h;
        return true;
    };

    // E part.
    const long minfe = s.MINFE, ifoe = s.IFOE;
    if (minfe >= 1 && minfe <= 900 && s.FMINE <= 900.0f && s.FOE > 0.0f && s.FOE <= 100.0f && minfe <= ifoe) {
        for (long K = minfe; K <= ifoe; ++K) {
            const float f = line_freq(s.FMINE, K, minfe);
            if (f > s.FOE + kTol) return fail();
            const float h = trace_height(K, 3);
            if (h > 0.0f && h < 999.0f && !append(f, h, t.NFQE)) return fail();
        }
    }

    // F part: common start, F1 part, F2 part.
    long L = 9999;
    float FS = 0.0f, FLOW = 0.0f;
    const long minff = s.MINFF, ifof1 = s.IFOF1, ifom = s.IFOM;
    if (minff < 9999 && s.FMINF <= 100.0f) {
        L = minff;
        FS = s.FMINF;
        FLOW = s.FOE;
        if (s.FOE <= 0.0f || s.FOE > 10.0f) FLOW = rs().RUNPAR.FOEP;
        if (s.FMINF - fqincr < FLOW) FLOW = s.FMINF - fqincr;

        if (s.IQUALE(IQUALE_F1_SCALED) == 1 && minff <= ifof1) {
            for (long K = minff; K <= ifof1; ++K) {
                const float f = line_freq(s.FMINF, K, minff);
                if (f <= FLOW - kTol || f > s.FOF1 + kTol) return fail();
                const i16 ir = trace_index(K, 2);
                if (ir > 0 && ir < 512 && !append(f, trace_height(K, 2), t.NFQF1)) return fail();
            }
            L = ifof1 + 1;
            FS = line_freq(s.FMINF, ifof1, minff) + fqincr;
            FLOW = s.FOF1;
        }
    }

    if (ifom < 999 && L < 9999 && L <= ifom) {
        for (long K = L; K <= ifom; ++K) {
            const float f = line_freq(FS, K, L);
            if (f <= FLOW - kTol || f > s.FOF2 + kTol) return fail();
            const i16 ir = trace_index(K, 2);
            if (ir > 0 && ir < 512 && !append(f, trace_height(K, 2), t.NFQF)) return fail();
        }
    }

    if (n == 0) return fail();
    LTRACE = 1;
}

}  // namespace vorn
