#include "inversion/handoff.h"

#include <cstdio>
#include <string>

#include "common/conversions.h"
#include "inversion/sequence.h"
#include "common/console.h"

namespace vorn {

void OUTPAR() {
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;
    const bool inverted = s.IQUALE(IQUALE_STATUS) == 2;

    // IQUALE(IQUALE_E_SOURCE) names the source of the E layer only once the E region was set up;
    // before that it is the driver's trace flag and the scaled foE stays as read.
    s.FOEOUT = s.FOE;
    if (rs().SEQCTL.ESETUP != 0) {
        if (s.IQUALE(IQUALE_E_SOURCE) == 1 || s.IQUALE(IQUALE_E_SOURCE) == 3)
            s.FOEOUT = L.FBND(2);
        else if (s.IQUALE(IQUALE_E_SOURCE) == 2)
            s.FOEOUT = 999.9f;
    }
    s.FOF1OUT = s.FOF1;  // as the F1 setup left it
    if (inverted) {
        if (L.FBND(2) < L.FBND(3) && L.FBND(3) < L.FBND(4)) s.FOF1OUT = L.FBND(3);
        s.FOF2OUT = L.FBND(4);
        rs().RUNPAR.REALIN(REALIN_FMAXLINE) = L.FBND(4);
    }
    // The boundaries as the coefficient groups report them; FBND keeps the order it was built in.
    L.FTOPE = L.FBND(2);  // the E top
    L.FSTF2 = L.FBND(3);  // the F2 start, which is the F1 top
    L.FSTF1 = (rs().INVSTA.IERRF1 > 0 || s.IQUALE(IQUALE_F1_SCALED) == 0) ? 0.0f : L.FBND(2);
    if (!inverted && s.IQUALE(IQUALE_E_SOURCE) == 2) L.ECOEF.fill(0.0f);
    L.VALWO = L.VALWID;
    L.VALDO = L.VALDEP;
    if (!inverted) {
        L.VALWO = L.VALDO = 0.0f;
        L.F1COEF.fill(0.0f);
        L.F2COEF.fill(0.0f);
    }
    L.ERRE = round3(L.ERRE);
    L.ERRF1 = round3(L.ERRF1);
    L.ERRF2 = round3(L.ERRF2);

    if (rs().RUNPAR.IDEBUG >= 2) {
        std::string flags;
        for (long k = 1; k <= 20; ++k) flags += edit_i(s.IQUALE(k), 2);
        const std::string& v = rs().RUNPAR.VERSN;
        const std::string tail = v.size() >= 4 ? v.substr(v.size() - 4) : v;
        console_printf(" ******* VORN  VR %s  FLAGS : %s *******\n", tail.c_str(), flags.c_str());
    }
}

}  // namespace vorn
