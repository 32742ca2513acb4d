// The shared run state: one record type per shared record, one instance of each for the run.
// The instances are thread-local: a run runs on one thread, so runs on different threads (a
// batch) never share a record. Every subsystem reads and writes these directly.
// reset_run_state() restores the start-of-run values (the default member initialisers below),
// so each run and each test starts clean.
//
// State a routine keeps between calls lives here too, never in a function-local static.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/arr.h"
#include "common/file_identity.h"
#include "common/stage_clock.h"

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
    // E top frequency as the hand-off found it, before a failed F1 fit zeroes FBND(4).
    float FTOPE = 0;
};

// INVSTA: solution status words and working geophysical values.
struct Invsta {
    i16 IERRF1 = 0, IERRF2 = 0;
    float DIPA = 0;
    float FH = 0;  // full electron gyrofrequency, MHz (2 x FH2), as the group index uses it
    float SSNR = 0;
};

// TABPRF: the tabulated profile.
struct Tabprf {
    float DHSTEP = 0;
    i16 NHT = 0;
    Arr1<float, 999> TABHGT{};
    Arr1<float, 999> TABFRQ{};
    // Copy of the 1-km table for the IRI fit, written only by NHTABLE(0).
    i16 NHT2 = 0;
    Arr1<float, 999> TABFRQ2{};
    Arr1<float, 999> TABHGT2{};
    // Peak frequency and height of the most recent F2 tabulation: the topside starts there.
    float TOPFB = 0, TOPHM = 0;
};

// IRIPAR: IRI bottomside parameters.
struct Iripar {
    float B0 = 0, B1 = 0, D1 = 0;
    // Parameters of the IRI model fit: F2 and F1 peaks, top of E, start of the F region above
    // the valley, and the intermediate region (HST bottom, HZ top, 0 = none; TIRI its shape).
    float FOF2I = 0, HMF2I = 0, FOF1I = 0, HMF1I = 0, HVTOP = 0;
    float HST = 0, HZ = 0, TIRI = 0, FOEI = 0;
};

// Gram matrix of the layer basis over the normalised variable and the start ratio of the
// IRI bottomside shapes, filled by CALTIJ for the B0/B1 table fit.
struct Iritij {
    Arr2<float, 5, 5> TIJ{};
    float XRAT = 0;
};

// Coefficient tables (TECCOF, B0B1DT) as last read, with the identity of the file they came
// from (absolute path, device, inode, size, modification and status-change times), so that an
// unchanged file is not read again for every sounding.
struct TableFileCache {
    struct Entry {
        bool valid = false;
        FileIdentity id;
        std::vector<std::array<float, 6>> rows;
    };
    Entry TECCOF_BIN, TECCOF_ASC, B0B1DT_BIN, B0B1DT_ASC;
};

// F2-shape values of the IRI bottomside model already computed, by their arguments (foF2, hmF2,
// B0, B1, height): the searches of B0, B1 and D1 come back to the same heights with the same
// F2 shape. Direct-mapped on the height.
struct IriShapeCache {
    static constexpr std::size_t SIZE = 4096;
    struct Entry {
        float arg[5];
        float value;
        bool used;
    };
    std::array<Entry, SIZE> slots{};
};

// QPSEG: quasi-parabolic segments.
struct Qpseg {
    float QPTOL = 0;
    i16 NQPSEG = 0;
    double QPR0 = 0;
    Arr1<double, 20> QPR{}, QPA{}, QPB{}, QPC{};
    Arr1<float, 20> QPX{};
    // Break point of the most recent descending store of the chain; kept for the whole run.
    i16 KLAST = 0;
};

// Points of the quasi-parabolic fit: geocentric radius, its inverse and fN^2 of each kept table
// point (rebuilt by every fit; shared by the driver and the segment routines).
struct Qpwork {
    i16 N = 0;
    Arr1<double, 500> RR{}, XR{}, FN2{};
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
    // Height marking a missing data point. 999 from the start of the run, so that the first
    // sounding treats 999 heights as missing just as every later one does.
    float HMISS = 999;
    // Trace-preparation flag of the current sounding: 1 when at least one point was prepared.
    i16 LTRACE = 1;
    // F1 handling mode: 0 ordinary, 1 start-gap mode, 2 F1 modelled inside the F2 step.
    i32 LF1MOD = 0;
    // Derivative polynomials of the layer basis (row m, highest power first), filled by SETCV.
    Arr2<float, 8, 8> TCOEF{};
    // Group-path work arrays: squared data frequencies, their excess over FSTART squared, and
    // the integrals per coefficient and data point (to reflection / through a lower section).
    Arr1<float, 1024> FQ2{}, DQ2{};
    Arr2<float, 8, 1024> AMAT{};
    Arr2<float, 5, 1024> BMAT{};
};

// The E-F valley block: the pieces of the valley model, read by the group-path integrals and
// the tabulation.
struct Valblk {
    float FVALB = 0, FVALT = 0;
    float VFLATT = 0, VDESC = 0, VFLATB = 0, VRAMP = 0;
    Arr1<float, 3> VALCOF{};
};

// Region-sequencing state: whether the field constants REALIN(47..50) were computed (once per
// run, from the first sounding's dip), and, per sounding, whether the E region was set up
// (IQUALE(1) then names the source of the E layer) and whether an E layer was fitted.
struct Seqctl {
    bool FLDSET = false;
    i16 ESETUP = 0;
    i16 ECHAP = 0;
};

// SAOREC: the SAO record buffers, one per group. Sized so that every count a three-column
// field can express fits (999 elements), whatever a file says.
// Groups 51/52 are read into TABPRF.TABHGT/TABFRQ, groups 58/59 into EAPAR.EAHGT/EAFRQ and
// also into EATHGT/EATFRQ here, which keep the input's Ea table for writing it back when no Ea
// profile is made. Groups 53 and 60 are derived on output and have no buffer.
// Character groups (3, 54, 55) are strings of at least 999 characters, character i at [i-1].
using SaoReal = Arr1<float, 999>;
using SaoInt = Arr1<i32, 999>;
struct Saorec {
    Arr1<i32, 80> IDFI{};
    Arr1<float, 16> GEOCON{};          // group 1: geophysical constants
    Arr1<std::string, 999> SYSTXT{};   // group 2: text lines of 120 characters
    std::string PREFAC = std::string(999, ' ');  // group 3: preface
    SaoReal SCALED{};                  // group 4: scaled characteristics
    SaoInt IAFLAG{};                   // group 5: analysis flags
    SaoReal DOPTAB{};                  // group 6: Doppler translation table
    // O-trace F2, F1, E: virtual heights, true heights, amplitudes, Doppler numbers, frequencies.
    SaoReal OF2VH{}, OF2TH{}; SaoInt OF2AMP{}, OF2DOP{}; SaoReal OF2FRQ{};   // groups 7-11
    SaoReal OF1VH{}, OF1TH{}; SaoInt OF1AMP{}, OF1DOP{}; SaoReal OF1FRQ{};   // groups 12-16
    SaoReal OEVH{}, OETH{}; SaoInt OEAMP{}, OEDOP{}; SaoReal OEFRQ{};        // groups 17-21
    // X-trace F2, F1, E: virtual heights, amplitudes, Doppler numbers, frequencies.
    SaoReal XF2VH{}; SaoInt XF2AMP{}, XF2DOP{}; SaoReal XF2FRQ{};            // groups 22-25
    SaoReal XF1VH{}; SaoInt XF1AMP{}, XF1DOP{}; SaoReal XF1FRQ{};            // groups 26-29
    SaoReal XEVH{}; SaoInt XEAMP{}, XEDOP{}; SaoReal XEFRQ{};                // groups 30-33
    SaoInt MEDAF{}, MEDAE{}, MEDAES{};  // groups 34-36: median amplitudes of F, E, Es echoes
    SaoReal F2THC{}, F1THC{}, ETHC{};   // groups 37-39: true-height coefficients F2, F1, E
    Arr1<double, 999> QPBUF{};          // group 40 (version 2+): quasi-parabolic segments
    SaoInt EDFLAG{};                    // group 41: edit flags of the characteristics
    SaoReal VALLEY{};                   // group 42 (and group 40 of versions 0/1): valley
    SaoReal OESVH{}; SaoInt OESAMP{}, OESDOP{}; SaoReal OESFRQ{};            // groups 43-46
    SaoReal OEAVH{}; SaoInt OEAAMP{}, OEADOP{}; SaoReal OEAFRQ{};            // groups 47-50
    std::string QLETR = std::string(999, ' ');  // group 54: qualifying letters
    std::string DLETR = std::string(999, ' ');  // group 55: descriptive letters
    SaoInt PEFLAG{};                    // group 56: edit flags of the profile
    SaoReal EADESC{};                   // group 57: Ea-layer description
    SaoReal EATHGT{}, EATFRQ{};         // groups 58, 59 as read
};

// Format-slot texts A..L (index 1..12) of the SAO reader and of the writer; "" = not defined.
// Slots K and L keep the texts of the last record of version 2 or later.
struct Saofmt {
    Arr1<std::string, 12> RDSLOT{};
    Arr1<std::string, 12> WRSLOT{};
};

// Prediction state kept between calls: the year and month of the last sunspot lookup with its
// value (shared by the inversion entry and the predictions), and the parsed contents of the
// sunspot table and of each coefficient file read, with the identity of the file they came from,
// so that an unchanged file is parsed once per run.
struct Predst {
    i16 MONSAV = -1;     // month of the last sunspot lookup
    i16 IYRSAV = -1;     // four-digit year of the last lookup (the lookup is keyed on both)
    float SSNV = -1.0f;  // sunspot number of that lookup, -1 = none
    float DSSNV = 0.0f;  // its prediction half-width
    struct UrsiFile {
        FileIdentity id;
        std::vector<float> values;  // the month's 1,976 coefficients
    };
    std::vector<UrsiFile> URSIFILES;  // one entry per coefficient file path
    struct SsnFile {
        bool valid = false;
        FileIdentity id;
        i16 NCYCLES = 0, IYR0 = 0, NYR = 0;
        Arr1<i16, 30> MCYC{};
        Arr2<float, 12, 300> SSNT{};  // as read: -1 where the file holds no value
    };
    SsnFile SSNFILE;
};

// Driver-local state: the lowest virtual heights met while loading the F trace (refilled before
// each record).
struct Drvloc {
    float HMINF = 9999.0f;
    float HMINF2 = 9999.0f;
};

// One instance of each record per thread: a run runs on one thread, so each run has its own.
inline thread_local Runpar RUNPAR;
inline thread_local Sndinp SNDINP;
inline thread_local Trcdat TRCDAT;
inline thread_local Laypar LAYPAR;
inline thread_local Invsta INVSTA;
inline thread_local Tabprf TABPRF;
inline thread_local Iripar IRIPAR;
inline thread_local Iritij IRITIJ;
inline thread_local TableFileCache TABCACHE;
inline thread_local IriShapeCache IRISHAPE;
inline thread_local Qpseg QPSEG;
inline thread_local Qpwork QPWORK;
inline thread_local Eapar EAPAR;
inline thread_local Invctl INVCTL;
inline thread_local Valblk VALBLK;
inline thread_local Saorec SAOREC;
inline thread_local Seqctl SEQCTL;
inline thread_local Saofmt SAOFMT;
inline thread_local Predst PREDST;
inline thread_local Drvloc DRVLOC;
// Time per inversion stage, for the benchmark (off unless it switches it on).
inline thread_local StageClock STGCLK;

// Restore every record to its start-of-run values.
void reset_run_state();

}  // namespace vorn
