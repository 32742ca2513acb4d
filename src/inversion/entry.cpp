/*
 * Runs the whole inversion of one sounding through the shared run state. PROFIL1 first clears the
 * results, then finds the sunspot number, then checks that the gyrofrequency and frequency step
 * are usable. If they are, SETCV, SETRCE and DECIDE run in that order and OUTPAR hands over the
 * results; a foF2 beyond the data arrays skips the two middle calls but still reaches OUTPAR. The
 * debug level decides what is printed on the way.
 */
#include "inversion/entry.h"

#include <cstdio>

#include "common/conversions.h"
#include "inversion/handoff.h"
#include "derived/representation.h"
#include "inversion/sequence.h"
#include "inversion/trace.h"
#include "prediction/sunspot.h"
#include "common/console.h"

namespace vorn {

namespace {

void print_inputs() {
    const Runpar& R = rs().RUNPAR;
    const Sndinp& s = rs().SNDINP;
    console_printf(" ***********\n");
    console_printf(" FOR VORN, IN ADITION TO THE TRACE DATA\n");
    console_printf("     E-TRACE IN TRACEL(K,3)\n");
    console_printf("     F-TRACE IN ITRCF(K,2) & TRACEL(K,2)\n");
    console_printf(" THE FOLLOWING PARAMETERS ARE REQUIRED:\n");
    console_printf(" TIME: IYR,IDAY,IHR,MINU=%s%s%s%s\n", edit_i(R.IYR, 6).c_str(), edit_i(R.IDAY, 6).c_str(),
                edit_i(R.IHR, 6).c_str(), edit_i(R.MINU, 6).c_str());
    console_printf(" LOCATION=%s%s\n", edit_f(R.REALIN(REALIN_LAT), 8, 3).c_str(),
                   edit_f(R.REALIN(REALIN_LON), 8, 3).c_str());
    console_printf(" FH/2(MHZ), DIP(RAD)=%s%s\n", edit_f(s.FH2, 8, 3).c_str(), edit_f(s.DIP, 9, 6).c_str());
    console_printf(" FQINCR, HGRID=%s%s\n", edit_f(R.FQINCR, 8, 3).c_str(), edit_f(R.HGRID, 8, 3).c_str());
    console_printf(" BASEHT(=RANGESTART-HGRID)=%s\n", edit_f(R.BASEHT, 8, 3).c_str());
    auto pair = [](const char* t, float f, long i) {
        console_printf("%s%s%s\n", t, edit_f(f, 8, 3).c_str(), edit_i(i, 6).c_str());
    };
    pair(" E:    FOE, IFOE=", s.FOE, s.IFOE);
    pair("    FMINE, MINFE=", s.FMINE, s.MINFE);
    pair(" F1: FOF1, IFOF1=", s.FOF1, s.IFOF1);
    pair(" F2: FOF2,  IFOM=", s.FOF2, s.IFOM);
    pair("    FMINF, MINFF=", s.FMINF, s.MINFF);
    console_printf(" ***********\n");
}

}  // namespace

void PROFIL1() {
    Runpar& R = rs().RUNPAR;
    Sndinp& s = rs().SNDINP;
    Laypar& L = rs().LAYPAR;
    Invsta& st = rs().INVSTA;
    Invctl& w = rs().INVCTL;

    R.VERSN = "VS.04.33";
    // Level 5 prints the start and end messages without the input table, which needs a level above
    // 5; a negative level prints the messages too.
    const bool trace_io = R.IDEBUG < 0 || R.IDEBUG >= 5;
    if (trace_io) {
        console_printf("  VORN STARTS HERE. IDEBUG=%s\n", edit_i(R.IDEBUG, 6).c_str());
        console_printf("  VORN VERSION # = %s\n", R.VERSN.c_str());
    }
    if (R.IDEBUG > 5) print_inputs();

    // Per-sounding results. The coefficient sets and the F peak heights are cleared here, before
    // any exit, so that a sounding stopped by an input check reports none of an earlier one's.
    s.IQUALE(IQUALE_STATUS) = 0;
    // The output frequencies start as the scaled ones, so a sounding stopped early still hands
    // over its scaled values.
    s.FOF2OUT = s.FOF2;
    s.FOF1OUT = s.FOF1;
    s.FOEOUT = s.FOE;
    w.KCHECK = 0;
    st.IERRF1 = st.IERRF2 = 0;
    L.ERRE = L.ERRF1 = L.ERRF2 = 0.0f;
    L.FBND.fill(0.0f);
    L.FSTF1 = L.FSTF2 = 0.0f;
    // The thicknesses and the derived parameters below start at 9999 rather than 0, and keep it if
    // the inversion stops before they are computed.
    L.YE = L.YF1 = L.YF2 = 9999.0f;
    rs().IRIPAR.B0 = rs().IRIPAR.B1 = rs().IRIPAR.D1 = 9999.0f;
    R.HSCALE = R.ITEC = 9999.0f;
    // EAPROF takes a non-zero NHT as the sign that an F profile exists, so a count left from the
    // last sounding would make it draw a valley up to a layer that is not there.
    rs().TABPRF.NHT = 0;
    rs().QPSEG.NQPSEG = 0;
    w.LTRACE = 1;
    L.ECOEF.fill(0.0f);
    L.F1COEF.fill(0.0f);
    L.F2COEF.fill(0.0f);
    L.ZMF1 = L.ZMF2 = 0.0f;
    rs().SEQCTL.ESETUP = 0;
    rs().SEQCTL.ECHAP = 0;
    // Keeps the sunspot number that came with the sounding; it must be saved before ISSN is
    // replaced by the looked-up value below.
    st.SSNR = static_cast<float>(R.ISSN);

    // Sunspot number of the sounding's month (looked up again only when year or month change).
    R.IYEAR4 = year4_from_record(R.IYR);
    month_from_day(R.IYEAR4, R.IDAY, R.IMONTH, R.IDMON);
    lookup_month_ssn();
    R.ISSN = f_int16(rs().PREDST.SSNV);

    st.DIPA = s.DIP;
    // The input holds half the gyrofrequency: FH2 = 0.7 gives FH = 1.4 MHz.
    st.FH = 2.0f * s.FH2;
    // Written as negated comparisons so that a NaN is refused along with zero and negative values.
    if (!(st.FH > 0.0f) || !(R.FQINCR > 0.0f)) {
        console_printf("     DIP ANGLE(RADIANS), GYROFREQUENCY (MHZ)=%s%s\n", edit_f(st.DIPA, 10, 4).c_str(),
                    edit_f(st.FH, 10, 4).c_str());
        console_printf("     FQINCR (MHZ)=%s\n", edit_f(R.FQINCR, 10, 4).c_str());
        console_printf("      DATA ERROR: INVERSION IS IMPOSSIBLE!\n");
    } else {
        SETCV();
        if (s.FOF2 < 100.0f && s.IFOM > 1024) {
            // The scaled foF2 lies above the frequency lines the data arrays hold.
            s.IQUALE(IQUALE_STATUS) = 8;
            if (R.IDEBUG >= 2) console_printf("   SCALED FOF2 > MAXIMUM FREQUENCY LINE!\n");
        } else {
            // Keeps the highest frequency line strictly above foF2. With both at 8.0 and a step of
            // 0.1, the line moves to 8.01.
            if (R.REALIN(REALIN_FMAXLINE) <= s.FOF2) R.REALIN(REALIN_FMAXLINE) = s.FOF2 + R.FQINCR / 10.0f;
            s.IQUALE(IQUALE_F1_SCALED) = s.FOF1 <= 50.0f ? 1 : 0;
            // The working and trace arrays are emptied before SETRCE and DECIDE run, so no points
            // of the previous sounding remain behind a shorter trace.
            w.FQ.fill(0.0f);
            w.HQ.fill(0.0f);
            rs().TRCDAT.FRQDAT.fill(0.0f);
            rs().TRCDAT.HGTDAT.fill(0.0f);
            L.COEF.fill(0.0f);
            L.ZME = 0.0f;
            L.VALWO = L.VALDO = 0.0f;
            w.NGAUSS = 16;
            SETRCE(w.LTRACE);
            DECIDE(w.LTRACE);
        }
        s.IQUALE(IQUALE_GYRO_CHECK) = 0;
        OUTPAR();
    }
    if (trace_io) console_printf("  VORN ENDS HERE.\n");
}

}  // namespace vorn
