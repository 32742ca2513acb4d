// The shared run state: one record type per shared record, one instance of each for the run.
// Every subsystem reads and writes these directly. reset_run_state() restores the start-of-run
// values (the default member initialisers below), so each test can start clean.
//
// State a routine keeps between calls lives here too, never in a function-local static.
#pragma once
#include <cstdint>
#include <string>

#include "common/arr.h"

namespace vorn {

using i16 = int16_t;
using i32 = int32_t;

// RUNPAR: run and sounding parameters.
struct Runpar {
    i16 IDEBUG = 0;
    i16 IYR = 0, IDAY = 0, IHR = 0, MINU = 0, ISEC = 0;
    i16 IYEAR4 = 0, IMONTH = 0, IDMON = 0;
    i16 ISSN = 0;
    Arr1<float, 50> REALIN{};
    float FQINCR = 0, HGRID = 0, BASEHT = 0;
    i16 ISTAT = 0;
    float FOEP = 0, FOF2P = 0;
    float HSCALE = 0, ITEC = 0, TECBOT = 0, TECTOP = 0;
    std::string VERSN = "VS.04.33";
};

// SNDINP: the scaled sounding handed to the inversion.
struct Sndinp {
    float FOF2 = 0, FOF1 = 0, FMINF = 0, FMINE = 0, FOE = 0, HPF = 0;
    i16 IFOE = 0, MINFE = 0, IFOF1 = 0, IFOM = 0, MINFF = 0;
    Arr1<i16, 2> MINHF{};
    float FH2 = 0, DIP = 0;
    Arr1<i16, 20> IQUALE{};
};

// TRCDAT: traces on the frequency grid and the prepared data points.
struct Trcdat {
    Arr2<float, 2048, 3> TRACEL{};
    Arr2<i16, 2048, 3> ITRCF{};
    Arr1<float, 1024> FRQDAT{};
    Arr1<float, 1024> HGTDAT{};
    // Counts of the prepared points: E first, then F1, then F2.
    i16 NFQE = 0, NFQF1 = 0, NFQF = 0;
};

// LAYPAR: the layers of the profile.
struct Laypar {
    float ZME = 0, ZMF2 = 0, ZMF1 = 0, ZHALF = 0;
    float YE = 0, YF2 = 0, YF1 = 0;
    Arr1<float, 4> FBND{};
    float ERRE = 0, ERRF1 = 0, ERRF2 = 0;
    Arr1<float, 3> ECOEF{};
    Arr1<float, 7> F2COEF{};
    Arr1<float, 7> F1COEF{};
    Arr1<float, 8> COEF{};
    float VALWID = 0, VALDEP = 0;
    float VALWO = 0, VALDO = 0;
};

// INVSTA: solution status words and working geophysical values.
struct Invsta {
    i16 IERRF1 = 0, IERRF2 = 0;
    float DIPA = 0;
    float SSNR = 0;
};

// TABPRF: the tabulated profile.
struct Tabprf {
    float DHSTEP = 0;
    i16 NHT = 0;
    Arr1<float, 999> TABHGT{};
    Arr1<float, 999> TABFRQ{};
};

// IRIPAR: IRI bottomside parameters.
struct Iripar {
    float B0 = 0, B1 = 0, D1 = 0;
};

// QPSEG: quasi-parabolic segments.
struct Qpseg {
    float QPTOL = 0;
    i16 NQPSEG = 0;
    double QPR0 = 0;
    Arr1<double, 20> QPR{}, QPA{}, QPB{}, QPC{};
    Arr1<float, 20> QPX{};
};

// EAPAR: the Ea layer.
struct Eapar {
    float FOEA = 0, HMEA = 0, ERREA = 0;
    Arr1<float, 3> EACOEF{};
    i32 NEATAB = 0;
    Arr1<float, 999> EAFRQ{};
    Arr1<float, 999> EAHGT{};
};

// INVCTL: working state of the region fit.
struct Invctl {
    i16 IRGN = 0;
    i16 NFQ = 0;
    Arr1<float, 1024> FQ{}, HQ{};
    i16 NTERM = 0;
    float FSTART = 0, FEND = 0;
    i16 KCHECK = 0;
    i16 NGAUSS = 16;
    Arr1<float, 1024> DHE{}, DHV{}, DHF1{};
    Arr1<float, 3> HSTRT{};
    float HMISS = 0;
};

// SAOREC: the SAO record buffers, one per group. Sized so that every count a three-column
// field can express fits (999 elements), whatever a file says.
struct Saorec {
    Arr1<i32, 80> IDFI{};
    Arr1<float, 16> GEOCON{};
    Arr1<std::string, 999> SYSTXT{};   // group 2: text lines of 120 characters
    std::string PREFAC = std::string(120, ' ');  // group 3
    Arr1<float, 50> SCALED{};          // group 4
    Arr1<i32, 60> IAFLAG{};            // group 5: analysis flags
};

// One instance of each record for the run.
inline Runpar RUNPAR;
inline Sndinp SNDINP;
inline Trcdat TRCDAT;
inline Laypar LAYPAR;
inline Invsta INVSTA;
inline Tabprf TABPRF;
inline Iripar IRIPAR;
inline Qpseg QPSEG;
inline Eapar EAPAR;
inline Invctl INVCTL;
inline Saorec SAOREC;

// Restore every record to its start-of-run values.
void reset_run_state();

}  // namespace vorn
