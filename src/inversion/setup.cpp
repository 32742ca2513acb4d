/*
 * Loads the shared INVCTL work area for the region in IRGN with its points, frequency limits and
 * number of terms. The trace arrays hold the E points first, then F1, then F2, and the loaders
 * find their block from the counts before it. The F layers start at the FBND boundary left by the
 * layer below, so regions must be set up from the bottom upward. The F1 setup may move foF1 and
 * change the split that the F2 setup then reads.
 */
#include "inversion/setup.h"

#include <cstdio>

#include "common/conversions.h"
#include "prediction/predict.h"
#include "common/console.h"

namespace vorn {

// Takes f down to a multiple of FQINCR; the added 0.0005 MHz keeps a value on the grid from
// slipping one step through rounding. With a step of 0.1, 4.35 gives 4.3.
float grid_freq(float f) {
    const int32_t t = f_int((f + 0.0005f) / rs().RUNPAR.FQINCR);
    return static_cast<float>(t) * rs().RUNPAR.FQINCR;
}

namespace {

bool unusable(float h) { return h == 0.0f || h == rs().INVCTL.HMISS; }

void setup_e() {
    Invctl& c = rs().INVCTL;
    Sndinp& s = rs().SNDINP;
    Arr1<float, 50>& realin = rs().RUNPAR.REALIN;
    c.FSTART = 0.2f;
    c.NFQ = rs().TRCDAT.NFQE;
    c.NTERM = 3;
    // FOEP is read below, so the prediction has to be renewed first when it is above 99 or ISSN
    // does not match SSNR.
    if (static_cast<float>(rs().RUNPAR.ISSN) != rs().INVSTA.SSNR || realin(REALIN_FOEP) > 99.0f) PREDICT();
    s.IQUALE(IQUALE_E_SOURCE) = 1;
    if (c.NFQ == 0) {
        if (s.FOE > 0.0f && s.FOE <= 50.0f) {
            c.FEND = s.FOE;
            s.IQUALE(IQUALE_E_SOURCE) = 3;
        } else {
            c.FEND = realin(REALIN_FOEP);
            s.IQUALE(IQUALE_E_SOURCE) = 2;
        }
        // A predicted E layer reaching the start of the F trace is held below it.
        if (realin(REALIN_FOEP) >= s.FMINF) c.FEND = (s.FMINF > 0.3f) ? s.FMINF - 0.8f * rs().RUNPAR.FQINCR : 0.0f;
    } else if (s.FOE > 0.3f && s.FOE < 99.0f) {
        // The fifth of a step puts the peak above a data point at foE itself: 3.2 with a step of
        // 0.1 gives 3.22.
        c.FEND = grid_freq(s.FOE) + 0.2f * rs().RUNPAR.FQINCR;
    } else {
        c.FEND = realin(REALIN_FOEP);
    }
    for (long i = 1; i <= c.NFQ; ++i) {
        c.FQ(i) = rs().TRCDAT.FRQDAT(i);
        c.HQ(i) = rs().TRCDAT.HGTDAT(i);
    }
    rs().LAYPAR.FBND(1) = c.FSTART;
    rs().LAYPAR.FBND(2) = c.FEND;
}

void setup_f1() {
    Invctl& c = rs().INVCTL;
    Trcdat& t = rs().TRCDAT;
    c.FSTART = rs().LAYPAR.FBND(2);
    c.NFQ = t.NFQF1;
    if (c.NFQ == 0) {
        c.FEND = c.FSTART;
    } else {
        c.FEND = grid_freq(rs().SNDINP.FOF1);
        const long nfqe = t.NFQE, nf1 = t.NFQF1, nf2 = t.NFQF;

        // Junction scans: the last usable F1 point and the first usable F2 point.
        long skipped = 0;
        bool found1 = false, found2 = false;
        float fl1 = 0, hl1 = 0, fl2 = 0, hl2 = 0;
        for (long i = nfqe + nf1; i >= nfqe + 1; --i) {
            if (unusable(t.HGTDAT(i))) {
                ++skipped;
                continue;
            }
            found1 = true;
            fl1 = t.FRQDAT(i);
            hl1 = t.HGTDAT(i);
            break;
        }
        if (found1) {
            for (long i = nfqe + nf1 + 1; i <= nfqe + nf1 + nf2; ++i) {
                if (unusable(t.HGTDAT(i))) {
                    ++skipped;
                    continue;
                }
                found2 = true;
                fl2 = t.FRQDAT(i);
                hl2 = t.HGTDAT(i);
                break;
            }
        }
        // Unusable points at the junction: move foF1 to the usable points and re-split.
        if (found1 && found2 && skipped > 0) {
            // If the last usable F1 height is the greater, foF1 is its frequency; otherwise it is
            // the midpoint taken down to the grid, so 4.2 and 4.5 give 4.3 with a step of 0.1.
            rs().SNDINP.FOF1 = (hl1 > hl2) ? fl1 : grid_freq((fl1 + fl2) / 2.0f);
            c.FEND = rs().SNDINP.FOF1;
            t.NFQF1 = 0;
            t.NFQF = 0;
            // Only the counts change, not the arrays, so the new split relies on ascending
            // frequencies.
            for (long i = nfqe + 1; i <= nfqe + nf1 + nf2; ++i) {
                if (t.FRQDAT(i) <= rs().SNDINP.FOF1)
                    ++t.NFQF1;
                else
                    ++t.NFQF;
            }
            c.NFQ = t.NFQF1;
        }
        for (long i = 1; i <= c.NFQ; ++i) {
            c.FQ(i) = t.FRQDAT(nfqe + i);
            c.HQ(i) = t.HGTDAT(nfqe + i);
        }
        // An unusable top F1 point takes the height of the first usable F2 point.
        if (c.NFQ > 0 && unusable(c.HQ(c.NFQ)) && found2) c.HQ(c.NFQ) = hl2;
    }
    c.NTERM = 5;
    rs().LAYPAR.FBND(3) = c.FEND;
}

void setup_f2() {
    Invctl& c = rs().INVCTL;
    Trcdat& t = rs().TRCDAT;
    // Without a scaled F1 layer its top collapses onto the E peak, and RECVIRT then skips the F1
    // part.
    if (rs().SNDINP.IQUALE(IQUALE_F1_SCALED) == 0) rs().LAYPAR.FBND(3) = rs().LAYPAR.FBND(2);
    c.FSTART = rs().LAYPAR.FBND(3);
    c.NFQ = t.NFQF;
    // Leaves FEND, NTERM and FBND(4) at their earlier values, so a caller has to look at NFQ
    // before using them.
    if (c.NFQ == 0) return;
    c.FEND = grid_freq(rs().SNDINP.FOF2);
    const long offset = (c.LF1MOD == 2) ? t.NFQE : t.NFQE + t.NFQF1;
    for (long i = 1; i <= c.NFQ; ++i) {
        c.FQ(i) = t.FRQDAT(offset + i);
        c.HQ(i) = t.HGTDAT(offset + i);
    }
    c.NTERM = 5;
    rs().LAYPAR.FBND(4) = c.FEND;
}

}  // namespace

void SETUP() {
    switch (rs().INVCTL.IRGN) {
        case 1: setup_e(); break;
        case 2: setup_f1(); break;
        case 3: setup_f2(); break;
        default:
        {
            // 0 differs from the 2 that DECIDE starts with, so its status tests end the chain.
            rs().SNDINP.IQUALE(IQUALE_STATUS) = 0;
            const int irgn = rs().INVCTL.IRGN;
            // I4: a value too wide for the field is written as asterisks.
            if (irgn > 9999 || irgn < -999)
                console_printf(" ILLEGAL VALUE OF IRGN=****\n");
            else
                console_printf(" ILLEGAL VALUE OF IRGN=%4d\n", irgn);
            console_printf(" DATA ERROR: NO PROFILE INVERTED!\n");
            console_flush();
            break;
        }
    }
}

}  // namespace vorn
