/*
 * Drives one sounding upward through the layers, where each step builds on the boundaries and
 * coefficients that the earlier ones left in LAYPAR. A status of 2 means that the chain is still
 * good; a failing step changes it, and the next status test ends the chain. The Ea step stands
 * outside this chain and runs in either case.
 */
#include "inversion/sequence.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "common/console.h"
#include "inversion/e_region.h"
#include "inversion/ea_layer.h"
#include "inversion/f1_region.h"
#include "inversion/f2_region.h"
#include "inversion/group_index_constants.h"
#include "inversion/tabulate.h"
#include "inversion/valley.h"
#include "qpfit/qpfit.h"

namespace vorn {

namespace {

std::string coef_list(const Arr1<float, 7>& a) {
    std::string s;
    for (long k = 1; k <= 3; ++k) s += edit_f(a(k), 8, 3);
    for (long k = 4; k <= 5; ++k) s += edit_f(a(k), 7, 3);
    return s;
}

void print_e() {
    const Laypar& L = rs().LAYPAR;
    console_printf("  E:FS%s FM%s ZM%s ER%s A=%s%s%s    YE=%s\n", edit_f(L.FBND(1), 5, 3).c_str(),
                edit_f(L.FBND(2), 6, 3).c_str(), edit_f(L.ZME, 7, 3).c_str(), edit_f(L.ERRE, 6, 3).c_str(),
                edit_f(L.ECOEF(1), 8, 3).c_str(), edit_f(L.ECOEF(2), 8, 3).c_str(), edit_f(L.ECOEF(3), 8, 3).c_str(),
                edit_f(L.YE, 7, 3).c_str());
}

void print_valley() {
    const Laypar& L = rs().LAYPAR;
    const Valblk& v = rs().VALBLK;
    console_printf("  V:W%s(%s+%s+%s) D%s\n", edit_f(L.VALWID, 7, 3).c_str(), edit_f(v.VDESC, 7, 3).c_str(),
                edit_f(v.VFLATB, 7, 3).c_str(), edit_f(v.VRAMP, 7, 3).c_str(), edit_f(L.VALDEP, 9, 4).c_str());
}

void print_f(const char* name, float fs, float fm, float zm, float er, const Arr1<float, 7>& a) {
    console_printf("%s:FS%s FM%s ZM%s ER%s A=%s\n", name, edit_f(fs, 5, 3).c_str(), edit_f(fm, 6, 3).c_str(),
                edit_f(zm, 7, 3).c_str(), edit_f(er, 6, 3).c_str(), coef_list(a).c_str());
}

}  // namespace

void DECIDE(i16 LTRACE) {
    Invsta& st = rs().INVSTA;
    Invctl& w = rs().INVCTL;
    Laypar& L = rs().LAYPAR;
    Sndinp& s = rs().SNDINP;
    const i16 idebug = rs().RUNPAR.IDEBUG;

    // The group index divides by the square of FH / f, so a zero or negative FH is lifted to a
    // small positive value.
    if (st.FH < 1e-7f) st.FH = 1e-7f;
    // 1.569051 rad is about 89.9 degrees; closer to vertical the tangent grows without bound. A
    // steep negative dip also becomes positive, which makes no difference to the field constants,
    // as they are built from squares.
    if (std::fabs(st.DIPA) > 1.569051f) st.DIPA = 1.569051f;
    // The field constants belong to the station: computed again whenever the station values
    // differ from those they were computed for (a run may hold soundings of several stations).
    const std::array<float, 4> station = {st.FH, st.DIPA, rs().RUNPAR.REALIN(REALIN_LAT), rs().RUNPAR.REALIN(REALIN_LON)};
    if (!rs().SEQCTL.FLDSET || std::memcmp(station.data(), rs().SEQCTL.FLDSTN.data(), sizeof(float) * station.size()) != 0) {
        GOGXCOM(st.DIPA);
        rs().SEQCTL.FLDSET = true;
        rs().SEQCTL.FLDSTN = station;
    }
    // Contributions left by the previous sounding would otherwise enter the virtual heights of
    // this one.
    w.DHE.fill(0.0f);
    w.DHV.fill(0.0f);
    w.DHF1.fill(0.0f);
    // Must not exceed the 16 nodes of gauss16 and the 16-element work arrays of SIK and SIKP.
    w.NGAUSS = 16;

    if (LTRACE != 0) {
        s.IQUALE(IQUALE_STATUS) = 2;
        s.IQUALE(IQUALE_F2_KCHECK) = s.IQUALE(IQUALE_E_CHECK) = s.IQUALE(IQUALE_F1_KCHECK) = 0;
        // The lambda lets a failing step return out of the chain and still reach EAPROF.
        [&] {
            EPROF(L.ERRE);
            if (s.IQUALE(IQUALE_STATUS) != 2) return;
            if (idebug >= 2) print_e();
            VALMOD();
            if (s.IQUALE(IQUALE_STATUS) != 2) return;
            if (idebug >= 2) print_valley();
            if (s.FOF1 <= 50.0f) {
                F1PROF(L.ERRF1);
                if (w.LF1MOD != 2) {
                    if (s.IQUALE(IQUALE_STATUS) != 2) return;
                    HEIGHTCHK();
                    if (s.IQUALE(IQUALE_STATUS) > 2) return;
                    if (idebug >= 2) print_f(" F1", L.FBND(2), L.FBND(3), L.ZMF1, L.ERRF1, L.F1COEF);
                    // PARAFITF narrows FSTART and FEND to the upper half of the layer, so the
                    // check over the full range has to come first.
                    PARAFITF();
                }
            }
            FPROF(L.ERRF2);
            if (w.KCHECK <= 0 && s.IQUALE(IQUALE_STATUS) == 2) {
                if (idebug >= 2) print_f(" F2", L.FBND(3), L.FBND(4), L.ZMF2, L.ERRF2, L.F2COEF);
                PARAFITF();
                {
                    // The inner braces end the scope of this timer before the tabulation timer
                    // starts.
                    StageTimer t(rs().STGCLK, Stage::QpFit);
                    QPFIT();
                }
                StageTimer t(rs().STGCLK, Stage::Tabulation);
                NHTABLE(1);
            }
        }();
    }
    EAPROF(rs().EAPAR.ERREA);
}

}  // namespace vorn
