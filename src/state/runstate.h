// The run state: one record type per shared record, and RunState, which holds one of each for a
// run. Every subsystem reads and writes the records of the run it works for, through rs().
// reset_run_state() restores the start-of-run values (the default member initialisers below),
// so each run and each test starts clean.
//
// State a routine keeps between calls lives here too, never in a function-local static.
// Each field gives its unit (km, MHz, MHz^2, TECU, el/m^3, dimensionless, index, status code)
// and meaning; the index-coded slots of REALIN, IQUALE, SCALED, GEOCON and IDFI are named in
// slots.h. The block above RUNPAR lists what carries over from one sounding to the next.
// Each record also says who writes it: a record written by one unit says so once; where several
// units write a record, each field (or group of fields) names its writers, in the order they
// write within a sounding, and what the value means after each write.
//
// The units, in the order of a sounding: the run settings (run/driver.cpp set_run_settings and
// run_file_checked, run/api.cpp for a Run); the reader (sao/reader.cpp READSAO); the decode
// (run/decode.cpp: refill_before_read before the read, decode_record after it, with
// sao/preface.cpp for the preface); the entry (inversion/entry.cpp PROFIL1), which clears the
// per-sounding results; the trace preparation (inversion/trace.cpp SETRCE); the sequencing
// (inversion/sequence.cpp DECIDE) and the steps it runs: region setup (inversion/setup.cpp
// SETUP, which may run the prediction, prediction/predict.cpp PREDICT), E (inversion/e_region.cpp
// EPROF, ECHAPMAN), valley (inversion/valley.cpp VALMOD), F1 (inversion/f1_region.cpp F1PROF), F2
// (inversion/f2_region.cpp FPROF, PARAFITF; from a good F2 fit the 1-km table, the B0/B1/D1 fit
// and TEC), the QP fit (qpfit/qpfit.cpp QPFIT), the table (inversion/tabulate.cpp NHTABLE) and Ea
// (inversion/ea_layer.cpp EAPROF); the hand-off (inversion/handoff.cpp OUTPAR); the result
// collection (run/collect.cpp collect_results, from run/driver.cpp prepare_output_record); the
// writer (sao/writer.cpp WRITSAO).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/arr.h"
#include "common/file_identity.h"
#include "common/run_context.h"
#include "common/stage_clock.h"
#include "state/slots.h"

namespace vorn {

using i16 = int16_t;
using i32 = int32_t;

// What carries over from one sounding to the next, and why none of it makes a sounding's result
// depend on the soundings before it (a run may hold soundings of several stations, and each
// record comes out as in a run of its station alone). Everything not listed here is refilled
// from the record or reset before it is used: the traces, the Ea inputs and SCALED before each
// read (refill_before_read), the per-sounding results when the inversion starts.
// - Run settings: IDEBUG, TABPRF.DHSTEP and QPSEG.QPTOL, set once from the command line.
// - The field constants REALIN(REALIN_COS2DIP..REALIN_TAN2DIP): they belong to the station.
//   SEQCTL keeps the station values they were computed for (gyrofrequency, dip, latitude,
//   longitude) and the sequencing computes them again from the sounding's dip whenever any of
//   these differs in any bit; a file whose group 1 stays the same computes them once.
// - REALIN(REALIN_FMAXLINE): the driver never sets it; the inversion raises it above foF2 and,
//   after a good inversion, the hand-off sets it to the F2 top. It is read only for group 37,
//   which is written only after a good inversion, so always after this sounding's hand-off set
//   it: the carried value reaches no result.
// - REALIN(REALIN_FOF2P): written only when the prediction runs and read nowhere (the predicted
//   foF2 reported is RUNPAR.FOF2P, taken from each record or from its prediction).
// - QPSEG.KLAST: the break point of the last descending segment stored. It is read only when a
//   segment of the current stage is taken back, which needs a segment stored in that stage, and
//   each such store sets KLAST first: the value read was always set in the same pass of the same
//   sounding, never carried from another.
// - INVCTL.HMISS: the missing-height marker, 999 from the start of the run on (its only write
//   sets 999).
// - PREDST.MONSAV/IYRSAV/SSNV/DSSNV: the last sunspot lookup; the month's sunspot number is
//   looked up again only when the year or month changes. Its value depends on year and month
//   alone (one table for every station). PREDST.SSNNOTED only keeps a month missing from the
//   table from being reported twice on standard error.
// - SAOREC: the group buffers are not cleared between records; a group absent from a record
//   keeps the last record's contents, and only the counts in IDFI say what is valid. Every use
//   of a group reads only as many values as the record's count, except group 1: GEOCON(1..5)
//   are taken whatever its count, so a record whose group 1 holds fewer than five values takes
//   the rest from the record before, as it was written (every station file seen holds all five).
// - SAOFMT's slots K and L keep the texts of the last record of format version 2 or later; of a
//   record of version 0 or 1 only groups 51 to 53 and 58 to 60 use them, so such groups are
//   readable only after a record of version 2 or later, whatever its station.
// - Caches that change no result, only the work done: TABCACHE and PREDST's parsed files (each
//   looked up again when its file changes), IRISHAPE (keyed bit for bit on every argument).
//
// Process-wide services: the only mutable state outside a run. Each is global because what it
// does spans the runs of the process or serves a signal handler, which can reach no run:
// - The parsed data files (common/shared_cache.h, shared_files()): URSI, SUNSPT, TECCOF and
//   B0B1DT parsed once per process and shared read-only by every run, behind a lock. It holds
//   only usable files; a run keeps its own record of a malformed one (and reports it itself).
// - The temporary-file registry (run/temp_files.cpp): the outputs being written, which its
//   signal handler removes, and the handlers it replaced; lock-free atomics, as a handler may
//   read them at any time.
// - The batch's signal state (apps/vorn/batch.cpp: g_interrupts, g_stop, g_cleanup_int): the
//   handler's count of interrupts, which the scheduler reads to stop starting files, and the
//   handler it hands a second interrupt to.
// - The netCDF lock (apps/export/netcdf_out.cpp, netcdf_lock()): the netCDF library and the HDF5
//   library under it are not safe to call from two threads at once, and the batch and the watch
//   write netCDF files side by side; every use of the library holds it.
// - The binding of a run to the thread executing it (common/run_context.h: t_bound_run, set
//   and restored by RunBinding): a pointer that names the current run and holds none of its
//   state, so that the routines reach the run they belong to.

// RUNPAR: run and sounding parameters. Several units write it; the writers are named at each
// field.
struct Runpar {
    // Debug-print level (dimensionless); a run setting, 0 in every run (set_run_settings,
    // run/api.cpp).
    i16 IDEBUG = 0;
    // The time of the sounding: written by the decode (sao/preface.cpp decode_time).
    i16 IYR = 0;     // year of the sounding from the preface, two digits
    i16 IDAY = 0;    // day of year, 1..366
    i16 IHR = 0;     // hour, UT, 0..23
    i16 MINU = 0;    // minute, 0..59
    i16 ISEC = 0;    // second, 0..59
    // Set by the entry (PROFIL1) before anything reads them, and again to the same values by the
    // prediction (PREDICT). Read by the sunspot lookup, the prediction and the preface conversion
    // of the output record (run/driver.cpp prepare_output_record).
    i16 IYEAR4 = 0;  // four-digit year, derived from IYR
    i16 IMONTH = 0;  // month 1..12, derived from IDAY
    i16 IDMON = 0;   // day of month, derived from IDAY
    // Sunspot number of the predictions (dimensionless): the record's, then the month's. The
    // decode takes the record's (GEOCON(5)); the entry keeps it in INVSTA.SSNR and puts the
    // month's from the sunspot lookup (PREDST.SSNV) in its place; the prediction does the same
    // when its own lookup finds a new month. The result collection writes it to GEOCON(5).
    i16 ISSN = 0;
    // Real-valued interface slots, named in slots.h (REALIN_*): station position in degrees,
    // predicted frequencies in MHz, the field constants of the group index (dimensionless).
    // Writers by slot: LAT, LON the decode (from group 1). FOEP, FOF1P the decode (the record's
    // characteristics), then the prediction when it runs (its predictions). FOF2P the
    // prediction only. FMAXLINE the entry (raised above the scaled foF2), then the hand-off (the
    // profile's F2 top, after a good inversion). COS2DIP..TAN2DIP GOGXCOM
    // (inversion/group_index_constants.cpp), called by DECIDE when the station changes.
    Arr1<float, 50> REALIN{};
    // The sounder settings: written by the decode (sao/preface.cpp decode_sounder_settings;
    // readout/sounding_data.cpp calls the same for a record read alone). FQINCR is also taken from
    // the traces of an "AA" preface there.
    float FQINCR = 0;  // frequency step of the ionogram, MHz
    float HGRID = 0;   // range (height) step of the ionogram, km
    float BASEHT = 0;  // range start minus HGRID, km
    // Shared stop/error word (status code): the reader's 1 = no record, 0 = record read; the
    // driver's 1 = end the run; the TEC stage's > 0 = failed.
    // Its meaning changes within a sounding: READSAO (its argument) sets the read status, which
    // process_records (run/driver.cpp) reads at once; CALTEC (derived/tec.cpp) passes it to each
    // TEC integral and reads it after each; process_records sets 1 when it stops the run on an
    // unusable record. Each value is read only before the next writer overwrites it.
    i16 ISTAT = 0;
    // Predicted foE and foF2: the record's characteristics (the decode), replaced by the
    // prediction's when it runs (PREDICT, from the E setup, when the month's sunspot number
    // differs from the record's or the record has no predicted foE). FOEP is read by the trace
    // preparation, FOF2P by the result collection.
    float FOEP = 0;    // predicted foE, MHz
    float FOF2P = 0;   // predicted foF2, MHz
    // 9999 from the entry; written by the TEC stage (derived/tec.cpp CALTEC, which sets 9999 and
    // then has derived/scale_height.cpp CALSHFPEAK compute it). Read by the topside of the final
    // table (NHTABLE(1)) and the result collection.
    float HSCALE = 0;  // scale height at the F2 peak, km (9999 = none)
    // Written by the TEC stage (CALTEC) after a good F2 fit; ITEC is 9999 from the entry.
    float ITEC = 0;    // total electron content of the profile, TECU (9999 = none)
    float TECBOT = 0;  // its bottomside part, TECU
    float TECTOP = 0;  // its topside part, TECU
    // Version text of the inversion: set by the entry (always the same text); read by the
    // result collection's version stamp in group 2.
    std::string VERSN = "VS.04.33";
};

// SNDINP: the scaled sounding handed to the inversion. Written by the decode from the record
// (run/decode.cpp load_flags_and_characteristics, load_geophysical_constants, load_traces,
// compute_frequency_indices); the fields the inversion writes name their writers.
struct Sndinp {
    float FOF2 = 0;   // scaled foF2, MHz (written by the decode only)
    // foF2 as reported, MHz: the scaled foF2 (set when the inversion starts) or, after a good
    // inversion, the profile's F2 top (set by the hand-off). Read by the result collection.
    float FOF2OUT = 0;
    // foF1, MHz (9999 = not scaled): written by the decode; the F1 setup may move it onto the
    // frequency grid (the F1 critical frequency the inversion uses; inversion/setup.cpp setup_f1).
    float FOF1 = 0;
    // foF1 as reported, MHz: FOF1 (set when the inversion starts and again by the hand-off) or,
    // after a good inversion with an F1 layer, the profile's F1 top (set by the hand-off). Read by
    // the result collection.
    float FOF1OUT = 0;
    float FMINF = 0;  // lowest frequency of the F trace, MHz (written by the decode)
    float FMINE = 0;  // lowest frequency of the E trace, MHz (written by the decode)
    float FOE = 0;    // scaled foE, MHz (written by the decode only)
    // foE as reported, MHz: the scaled foE (set when the inversion starts and by the hand-off)
    // or, once the E region was set up, the profile's E top (999.9 = the predicted E layer was
    // used; set by the hand-off). Read by the result collection.
    float FOEOUT = 0;
    // h'F, km: the record's (the decode); the valley model (VALMOD) puts the lowest F virtual
    // height in place of a missing one (0 or 9999). Read by the result collection.
    float HPF = 0;
    // Frequency indices (index: INT((f + 0.0005)/FQINCR), 9999 = none) of FOE, FMINE, FOF1,
    // FOF2 and FMINF (the decode's compute_frequency_indices; not moved with FOF1).
    i16 IFOE = 0, MINFE = 0, IFOF1 = 0, IFOM = 0, MINFF = 0;
    // Frequency index of the lowest virtual height: (1) over the F1 points (the F2 points when
    // no F1 is scaled), (2) over the F2 points when F1 is scaled (the decode's trace loading, with
    // DRVLOC).
    Arr1<i16, 2> MINHF{};
    float FH2 = 0;  // half the electron gyrofrequency, MHz
    float DIP = 0;  // magnetic dip angle, radians
    // Status and quality words (status codes), named in slots.h (IQUALE_*); in and out as
    // analysis flags 1..20.
    // The decode copies the record's group 5, clears the status word and sets IQUALE_F1_SCALED
    // (foF1 < 50) and IQUALE_E_SOURCE as its trace flag (1 = an E trace was loaded, 2 = none).
    // Then the entry sets the status (0), IQUALE_F1_SCALED again (foF1 <= 50) and
    // IQUALE_GYRO_CHECK; SETRCE, DECIDE and the region steps and their checks the status and
    // the solver words (IQUALE_F2_KCHECK, IQUALE_E_CHECK, IQUALE_F1_KCHECK); ECHAPMAN
    // IQUALE_E_DEFAULT. IQUALE_E_SOURCE changes meaning: the E setup (setup_e) replaces the
    // trace flag with the source of the E layer (1 trace, 2 predicted, 3 scaled foE), so it
    // names the source only when SEQCTL.ESETUP is set, as the hand-off and the result
    // collection check. The result collection copies all 20 words to group 5.
    Arr1<i16, 20> IQUALE{};
};

// TRCDAT: traces on the frequency grid and the prepared data points. TRACEL and ITRCF are
// cleared before each read (refill_before_read) and loaded by the decode (load_traces); the
// prepared points are written by the trace preparation (SETRCE; cleared by refill_before_read
// and the entry), whose split of the F points the F1 setup may redo (setup_f1, after moving
// foF1). Read by the region setup and the data selection.
struct Trcdat {
    // Virtual height at frequency index K (frequency K*FQINCR), km; column 2 the F trace,
    // column 3 the E trace, column 1 unused; 999.9 = no echo.
    Arr2<float, 2048, 3> TRACEL{};
    // Range index INT((h - BASEHT + 0.0005)/HGRID) of the same points (index; 9999 = no echo).
    Arr2<i16, 2048, 3> ITRCF{};
    Arr1<float, 1024> FRQDAT{};  // frequency of each prepared data point, MHz
    Arr1<float, 1024> HGTDAT{};  // its virtual height, km
    // Counts of the prepared points: E first, then F1, then F2.
    i16 NFQE = 0, NFQF1 = 0, NFQF = 0;
};

// LAYPAR: the layers of the profile. Heights and coefficients in km: a layer's true height is
// its peak height plus the coefficients times the layer basis (see derived/representation.h).
// Written by the inversion's steps, the writers named at each field; the entry clears the
// per-sounding results before any exit. Read by the later steps, the hand-off and the result
// collection.
struct Laypar {
    // E peak height, km: the record's hmE (the decode), cleared by the entry before the E step,
    // then the E fit (ECHAPMAN; 110 for the default layer). The record's value is reported only
    // when the entry stops on an input error, before it clears it.
    float ZME = 0;
    float ZMF2 = 0;   // F2 peak height, km: 0 from the entry, then the F2 fit (FPROF)
    // F1 peak height, km: 0 from the entry; F1PROF starts it at the valley top (ZME + VALWID),
    // then the F1 fit (f1_thickness_check, from F1PROF or from the F2 step's modelled F1).
    float ZMF1 = 0;
    // Height of half the F2 peak density (plasma frequency foF2/sqrt 2), km: the record's (the
    // decode), then the F2 step's after a good F2 fit (half_density_height). The result
    // collection reports it only after a good inversion.
    float ZHALF = 0;
    // Semi-thicknesses, 9999 from the entry: YE by ECHAPMAN, YF1 and YF2 by the thickness fit
    // PARAFITF (inversion/f2_region.cpp) after the F1 and the F2 fit.
    float YE = 0;     // E semi-thickness, km (9999 = none)
    float YF2 = 0;    // F2 semi-thickness, km (9999 = none)
    float YF1 = 0;    // F1 semi-thickness, km (9999 = none)
    // Layer-boundary plasma frequencies, MHz: start of E, top of E (start of F1), top of F1
    // (start of F2), top of F2. Cleared when the inversion starts, written by the region steps;
    // the hand-off only reads them. The region setup sets each start and the first estimate of
    // each top; the solver (inversion/solver.cpp DENSTY) and the growing fit
    // (inversion/growing_fit.cpp) the fitted F1 and F2 tops; F1PROF and the modelled F1 of the F2
    // step set FBND(3) when the F1 layer has no points of its own.
    Arr1<float, 4> FBND{};
    // The boundaries the coefficient groups report, MHz, written by the hand-off (cleared when
    // the inversion starts) and read by the result collection: the F2 start (= the F1 top), and
    // the F1 start (= the E top; 0 when the F1 solution failed or no F1 is scaled).
    float FSTF2 = 0;
    float FSTF1 = 0;
    // Fit errors: 0 from the entry, written by EPROF, F1PROF and FPROF (their error argument),
    // rounded to 0.001 km by the hand-off. FPROF hands ERRF2 to the modelled F1 fit, so between
    // that fit and the F2 refit ERRF2 holds the modelled F1 layer's misfit; a modelled F1 layer
    // leaves ERRF1 at 0.
    float ERRE = 0;   // fit error of the E solution: mean absolute virtual-height misfit, km
    float ERRF1 = 0;  // the same for F1, km
    float ERRF2 = 0;  // the same for F2, km
    // Layer coefficients, cleared by the entry: ECOEF by the E step (EPROF, ECHAPMAN), F1COEF by
    // F1PROF or the F2 step's modelled F1, F2COEF by FPROF. The hand-off clears F1COEF and F2COEF
    // after a failed inversion, and ECOEF too when the E layer had no trace (IQUALE_E_SOURCE 2).
    Arr1<float, 3> ECOEF{};   // E-layer coefficients, km
    Arr1<float, 7> F2COEF{};  // F2-layer coefficients, km (the record carries the first five)
    Arr1<float, 7> F1COEF{};  // F1-layer coefficients, km
    // Coefficients of the layer being solved, km. A work area of whichever layer the routine at
    // hand works on, valid only within that step: the fits (ZEROPROF, ECHAPMAN, DENSTY,
    // FEWTERM, the growing fit, EAPROF), and copies of ECOEF/F1COEF/F2COEF made by RECVIRT,
    // NHTABLE and CALTEC, and of the re-expressed F2 coefficients by CALB0B1D1.
    Arr1<float, 8> COEF{};
    // Written by the valley model (VALMOD); read by the F1 and F2 steps, the table, the QP fit,
    // TEC, the B0/B1/D1 fit and the hand-off.
    float VALWID = 0;  // E-F valley width while the profile is built, km
    float VALDEP = 0;  // valley depth below the E top, MHz
    // 0 from the entry, then the hand-off (VALWID/VALDEP, or 0 after a failed inversion).
    float VALWO = 0;   // valley width as reported, km (0 when the inversion failed)
    float VALDO = 0;   // valley depth as reported, MHz
    // E top frequency as the hand-off found it (FBND(2)), MHz, whether or not an F1 start is
    // reported: set to -1 by the decode of each record, then by the hand-off. Read by the result
    // collection.
    float FTOPE = 0;
};

// INVSTA: solution status words and working geophysical values.
struct Invsta {
    // 0 from the entry; the F1 status by F1PROF (and f1_result_check, also for the F2 step's
    // modelled F1), the F2 status by FPROF. Read by the hand-off and the result collection.
    i16 IERRF1 = 0;  // status code of the F1 solution, 0 = good
    i16 IERRF2 = 0;  // status code of the F2 solution, 0 = good
    // The decode (GEOCON(2) in radians, copied to SNDINP.DIP); the entry takes it back from
    // SNDINP.DIP (the same value); DECIDE sets 1.569051 (89.9 degrees) where its magnitude is
    // larger.
    float DIPA = 0;  // dip angle as the group-path integrals use it, radians
    // Set by the entry (2 x SNDINP.FH2); DECIDE raises it to at least 1e-7.
    float FH = 0;    // full electron gyrofrequency, MHz (2 x FH2), as the group index uses it
    // The driver's sunspot number before the month's lookup (dimensionless): set by the entry
    // from RUNPAR.ISSN as the decode left it (the record's); the E setup runs the prediction
    // when the month's differs from it.
    float SSNR = 0;
};

// TABPRF: the tabulated profile.
struct Tabprf {
    // Height step of the table, km; 0 = no table. A run setting: written only by the run's
    // settings, read by the tabulation (which makes its 1-km table with a step of its own) and
    // the Ea table. (set_run_settings, run_file_checked with clamp_run_settings, run/api.cpp.)
    float DHSTEP = 0;
    // The table. Its contents change within a sounding, one table after another: the reader
    // puts the record's groups 51/52 in TABHGT/TABFRQ (read by the readout,
    // readout/sounding_data.cpp, and written out again for a record passed through unchanged);
    // the entry sets NHT = 0; after a good F2 fit NHTABLE(0) (from FPROF) makes the 1-km table
    // without the topside, which the TEC stage's scale height (CALSHFPEAK) and the QP fit read;
    // at the end of the sequence NHTABLE(1) makes the table of step DHSTEP with the topside
    // (keeping the 1-km one when DHSTEP is 1), which the Ea step, the result collection and the
    // writer (groups 51-53) read.
    i16 NHT = 0;       // number of table points, 0..999
    Arr1<float, 999> TABHGT{};  // true heights of the table points, km (group 51)
    Arr1<float, 999> TABFRQ{};  // their plasma frequencies, MHz (group 52)
    // Copy of the 1-km table for the IRI fit, written only by NHTABLE(0): count, plasma
    // frequencies (MHz) and heights (km). Read by the B0/B1/D1 fit (CAL_IRI_FIT_ERROR).
    i16 NHT2 = 0;
    Arr1<float, 999> TABFRQ2{};
    Arr1<float, 999> TABHGT2{};
    // Peak plasma frequency (MHz) and height (km) of the most recent F2 tabulation: the topside
    // starts there. Written and read by NHTABLE.
    float TOPFB = 0, TOPHM = 0;
};

// IRIPAR: IRI bottomside parameters. Written by the B0/B1/D1 fit (derived/iri_bottomside.cpp
// CALB0B1D1, from the F2 step after the 1-km table, with derived/iri_model.cpp CALHSTHZ, CALD1
// and ADUJST_B0B1D1); the entry sets B0, B1 and D1 to 9999. During the searches B0, B1, D1,
// HMF1I, HST, HZ and TIRI hold the model being tried, at the end the one found; FOF1I and HMF1I
// are set only when the profile has an F1 layer. B0, B1 and D1 are read by the result
// collection.
struct Iripar {
    float B0 = 0;  // thickness parameter, km (9999 = none)
    float B1 = 0;  // shape parameter, dimensionless (9999 = none)
    float D1 = 0;  // F1 shape parameter, dimensionless (9999 = none)
    // Parameters of the IRI model fit: the F2 and F1 peaks (FOF2I, FOF1I in MHz; HMF2I, HMF1I in
    // km), the start of the F region above the valley (HVTOP, km), the intermediate region (HST
    // bottom and HZ top, km, 0 = none; TIRI its shape: km, or el/m^3 per km for the linear form
    // of HST < 0) and the top of E (FOEI, MHz).
    float FOF2I = 0, HMF2I = 0, FOF1I = 0, HMF1I = 0, HVTOP = 0;
    float HST = 0, HZ = 0, TIRI = 0, FOEI = 0;
};

// Gram matrix of the layer basis over the normalised variable and the start ratio of the
// IRI bottomside shapes, filled by CALTIJ for the B0/B1 table fit (both dimensionless).
// (derived/iri_bottomside.cpp: CALB0B1D1 calls CALTIJ at the start of each fit.)
struct Iritij {
    Arr2<float, 5, 5> TIJ{};
    float XRAT = 0;
};

// Coefficient tables (TECCOF, B0B1DT) as last read, with the identity of the file they came
// from (absolute path, device, inode, size, modification and status-change times), so that an
// unchanged file is not looked up again for every sounding. The rows are the process's shared,
// read-only copy (common/shared_cache.h). Rows as in the files: TECCOF R and C(1..5), B0B1DT B1
// and QCF(1..5), dimensionless. Kept by the table lookups of derived/table_files.cpp (for the
// TEC stage and the B0/B1/D1 fit).
struct TableFileCache {
    struct Entry {
        bool valid = false;      // id names the file the entry was made from
        bool malformed = false;  // the file was found malformed (and reported in this run) and is not used
        FileIdentity id;
        std::shared_ptr<const std::vector<std::array<float, 6>>> rows;  // null when malformed
    };
    Entry TECCOF_BIN, TECCOF_ASC, B0B1DT_BIN, B0B1DT_ASC;
};

// F2-shape values of the IRI bottomside model already computed, by their arguments (foF2 MHz,
// hmF2 km, B0 km, B1, height km; the value a plasma frequency, MHz): the searches of B0, B1 and
// D1 come back to the same heights with the same F2 shape. Direct-mapped on the height. Kept by
// derived/iri_model.cpp (xe2_model).
struct IriShapeCache {
    static constexpr std::size_t SIZE = 4096;
    struct Entry {
        float arg[5];
        float value;
        bool used;
    };
    std::array<Entry, SIZE> slots{};
};

// QPSEG: quasi-parabolic segments. Radii are geocentric, km (6370 km plus the height); segment
// i is fN^2 = QPA x^2 + QPB x + QPC with x = 1/r, fN in MHz.
// The segments are written by the QP fit (qpfit/qpfit.cpp QPFIT and its passes); the entry sets
// NQPSEG = 0. Read by the result collection (group 40).
struct Qpseg {
    // Tolerance of the fit: relative error in fN^2 (dimensionless); 0 = no fit. A run setting
    // (set_run_settings, run_file_checked with clamp_run_settings, run/api.cpp).
    float QPTOL = 0;
    i16 NQPSEG = 0;   // number of segments, 0..20
    double QPR0 = 0;  // lower boundary of the first segment, km
    Arr1<double, 20> QPR{};  // upper boundary of segment i, km (the lower one of segment i+1)
    Arr1<double, 20> QPA{};  // MHz^2 km^2
    Arr1<double, 20> QPB{};  // MHz^2 km
    Arr1<double, 20> QPC{};  // MHz^2
    Arr1<float, 20> QPX{};   // largest relative error in fN^2 of segment i (dimensionless)
    // Break point (index of a fit point) of the most recent descending store of the chain; kept
    // for the whole run.
    i16 KLAST = 0;
};

// Points of the quasi-parabolic fit: geocentric radius (km), its inverse (1/km) and fN^2
// (MHz^2) of each kept table point (rebuilt by every fit; shared by the driver and the segment
// routines); N their count. Written by QPFIT (qpfit/qpfit.cpp) from the 1-km table, read by the
// segment fits (qpfit/segment_fits.cpp).
struct Qpwork {
    i16 N = 0;
    Arr1<double, 500> RR{}, XR{}, FN2{};
};

// EAPAR: the Ea layer. Written by the Ea step (inversion/ea_layer.cpp EAPROF, the last step of
// DECIDE); FOEA and NEATAB are also cleared before each read (refill_before_read; the synthetic
// soundings of apps/synth clear FOEA too). Read by the result collection (group 57 and the
// counts of 58-60) and the writer (groups 58-60).
struct Eapar {
    float FOEA = 0;   // critical frequency, MHz; > 0 only when an Ea profile was made
    float HMEA = 0;   // peak height, km
    float ERREA = 0;  // mean absolute virtual-height misfit of the fit, km
    Arr1<float, 3> EACOEF{};  // layer coefficients, km
    i32 NEATAB = 0;           // number of points of the Ea table (0 = none)
    // These two change meaning within a sounding. The reader puts the record's Ea table here
    // (groups 59/58; read by nothing, the decode replaces it); the decode (load_ea_trace) the Ea
    // trace, groups 50/47 (EAFRQ cleared first; a frequency 0 ends the trace), which EAPROF
    // fits; with a table step, EAPROF then replaces the trace with the Ea table.
    Arr1<float, 999> EAFRQ{};  // in: Ea trace frequencies (group 50); out: table plasma frequencies, MHz
    Arr1<float, 999> EAHGT{};  // in: Ea virtual heights (group 47); out: table true heights, km
};

// INVCTL: working state of the region fit, written throughout the inversion; it holds the
// region at hand, and each step sets what it uses before it reads it.
struct Invctl {
    // Set by each region step (EPROF 1, F1PROF 2, FPROF 3); VALMOD and the F2 step's modelled F1
    // switch it for their setups.
    i16 IRGN = 0;  // region being worked on (index): 1 E, 2 F1, 3 F2
    // The region's points: loaded by the region setup (SETUP), thinned by the data selection
    // (inversion/data_select.cpp DATAEFFE, DATAUSED), cut to the points below the peak by
    // ECHAPMAN, extended by the growing fit, replaced by the modelled F1 (its synthetic points)
    // and by EAPROF (the Ea trace); RECVIRT puts one point in FQ(1) and restores it.
    i16 NFQ = 0;   // number of data points of the region, at most 1024
    Arr1<float, 1024> FQ{};  // frequency of each data point, MHz
    Arr1<float, 1024> HQ{};  // its virtual height, km
    // The current fit: set per region by SETUP, and by EAPROF, FPROF, the modelled F1 and
    // PARAFITF (FSTART and FEND of its thickness fit); the solver tries peak frequencies in FEND
    // and leaves the one found; FEWTERM and the growing fit change NTERM; FNDDHE, FNDDHV, FNDDHF1
    // and RECVIRT switch all three to another layer and restore them.
    i16 NTERM = 0;    // number of layer coefficients of the current fit, at most 8
    float FSTART = 0;  // start plasma frequency of the layer's normalisation, MHz
    float FEND = 0;    // its peak plasma frequency, MHz
    // Set by the solver (DENSTY); cleared by the entry and by the growing fit when it falls back
    // on the last good fit.
    i16 KCHECK = 0;   // status code of the last peak-frequency search, 0 = monotonic profile
    // Number of quadrature points of the group-path integrals (16, set again by the entry and
    // DECIDE).
    i16 NGAUSS = 16;
    // Per data point: virtual height up to the E top, group path through the valley and through
    // the F1 layer, km. Written by FNDDHE (inversion/e_region.cpp), FNDDHV
    // (inversion/valley.cpp) and FNDDHF1 (inversion/f1_region.cpp); cleared by DECIDE.
    Arr1<float, 1024> DHE{}, DHV{}, DHF1{};
    // E by ECHAPMAN; F1 and F2 by VALMOD (the valley top), F2 then by the F1 fit (the F1 peak).
    Arr1<float, 3> HSTRT{};  // true heights at the starts of E, F1 and F2, km
    // Height marking a missing data point, km. 999 from the start of the run, so that the first
    // sounding treats 999 heights as missing just as every later one does. (DATAEFFE sets 999
    // again.)
    float HMISS = 999;
    // Trace-preparation flag of the current sounding: 1 when at least one point was prepared.
    // Set to 1 by the entry, then by SETRCE (its argument); read by DECIDE.
    i16 LTRACE = 1;
    // F1 handling mode: 0 ordinary, 1 start-gap mode, 2 F1 modelled inside the F2 step.
    // VALMOD sets 0; F1PROF and FPROF choose the mode; a good F1 fit sets 0 again.
    i32 LF1MOD = 0;
    // Derivative polynomials of the layer basis (row m, highest power first; dimensionless),
    // filled by SETCV (derived/representation.cpp; called by the entry).
    Arr2<float, 8, 8> TCOEF{};
    // Group-path work arrays: squared data frequencies and their excess over FSTART squared
    // (MHz^2), and the group-path integrals per coefficient and data point (to reflection /
    // through a lower section; km of path per km of coefficient, dimensionless).
    // Written by inversion/group_path.cpp: CDO (FQ2, DQ2), SIK and CHNGSIKP (AMAT), SIKP (BMAT);
    // RECVIRT restores column 1 of AMAT.
    Arr1<float, 1024> FQ2{}, DQ2{};
    Arr2<float, 8, 1024> AMAT{};
    Arr2<float, 5, 1024> BMAT{};
};

// The E-F valley block: the pieces of the valley model, written only by the valley model
// (VALMOD, inversion/valley.cpp) and read by the group-path integrals (FNDDHV, RECVIRT; the QP
// fit works from LAYPAR.VALWID).
struct Valblk {
    float FVALB = 0;   // plasma frequency at the valley floor, MHz
    float FVALT = 0;   // plasma frequency at the valley top (the E peak), MHz
    float VFLATT = 0;  // thickness of a constant-density piece at FVALT, km (0 in this model)
    float VDESC = 0;   // thickness of the descending piece, km
    float VFLATB = 0;  // thickness of the flat piece at FVALB, km
    float VRAMP = 0;   // thickness of the rising piece, km
    Arr1<float, 3> VALCOF{};  // the descending piece in the E-layer basis, km
};

// Region-sequencing state. The field constants REALIN(REALIN_COS2DIP..REALIN_TAN2DIP) are
// computed from the dip and kept while the station stays the same: FLDSET says they were
// computed, FLDSTN holds the station values they were computed for (gyrofrequency INVSTA.FH in
// MHz, dip INVSTA.DIPA in radians, latitude and longitude REALIN(REALIN_LAT/LON) in degrees, as
// the sequencing sees them); a sounding whose values differ in any bit gets them computed again.
// Per sounding: whether the E region was set up (IQUALE(IQUALE_E_SOURCE) then names the source of
// the E layer) and whether an E layer was fitted. Flags (0/1).
// FLDSET and FLDSTN are written by DECIDE when it has GOGXCOM compute the constants. ESETUP and
// ECHAP are 0 from the entry; EPROF sets ESETUP, ECHAPMAN sets ECHAP. The hand-off and the result
// collection read them.
struct Seqctl {
    bool FLDSET = false;
    std::array<float, 4> FLDSTN{};
    i16 ESETUP = 0;
    i16 ECHAP = 0;
};

// SAOREC: the SAO record buffers, one per group. Sized so that every count a three-column
// field can express fits (999 elements), whatever a file says.
// Groups 51/52 are read into TABPRF.TABHGT/TABFRQ, groups 58/59 into EAPAR.EAHGT/EAFRQ and
// also into EATHGT/EATFRQ here, which keep the input's Ea table for writing it back when no Ea
// profile is made. Groups 53 and 60 are derived on output and have no buffer.
// Character groups (3, 54, 55) are strings of at least 999 characters, character i at [i-1].
// Units: heights km, frequencies MHz; amplitudes, Doppler numbers and flags as the file has them.
// Writers: the reader fills the groups of each record (sao/reader.cpp READSAO, through the
// buffers of sao/layout.cpp), and clears the counts from a group cut by the end of the file on;
// refill_before_read clears SCALED before the read and blank_stale_preface (run/decode.cpp)
// blanks the preface beyond its count. The record then becomes the output record: the driver
// (prepare_output_record) converts the preface (sao/preface.cpp aa_preface_to_ff,
// sao/support.cpp PREFCONV; IDFI(3)) and sets IDFI(80) = 5; the result collection overwrites
// the result groups (SCALED, GEOCON(5) with the month's sunspot number, IAFLAG, the version
// stamp in SYSTXT(1), groups 37-40, 42, 56 with the version-0/1 profile flags moved out of
// EDFLAG, 57, and the counts of 51-53 and 58-60); a record written unchanged gets only
// IDFI(80) = 5 (process_records). The writer (WRITSAO) clears the true-height counts, cleans
// SCALED and caps PEFLAG(4). The synthetic soundings of apps/synth fill it to write their
// records.
using SaoReal = Arr1<float, 999>;
using SaoInt = Arr1<i32, 999>;
struct Saorec {
    Arr1<i32, 80> IDFI{};              // record index: counts of groups 1..79, then the format version
    Arr1<float, 16> GEOCON{};          // group 1: geophysical constants (GEOCON_* in slots.h)
    Arr1<std::string, 999> SYSTXT{};   // group 2: text lines of 120 characters
    std::string PREFAC = std::string(999, ' ');  // group 3: preface
    SaoReal SCALED{};                  // group 4: scaled characteristics (CHAR_* in slots.h)
    SaoInt IAFLAG{};                   // group 5: analysis flags (status codes)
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
    // Groups 37-39: true-height coefficients of F2, F1 and E: start and top frequency (MHz),
    // peak height (km), fit error (km), the coefficients (km), for F2 the half-density height.
    SaoReal F2THC{}, F1THC{}, ETHC{};
    // Group 40 (version 2+): quasi-parabolic segments, six words each (lower and upper radius,
    // km; QPA, QPB, QPC; largest relative error), then the Earth radius 6370 km.
    Arr1<double, 999> QPBUF{};
    SaoInt EDFLAG{};                    // group 41: edit flags of the characteristics
    SaoReal VALLEY{};                   // group 42 (and group 40 of versions 0/1): valley width km, depth MHz
    SaoReal OESVH{}; SaoInt OESAMP{}, OESDOP{}; SaoReal OESFRQ{};            // groups 43-46
    SaoReal OEAVH{}; SaoInt OEAAMP{}, OEADOP{}; SaoReal OEAFRQ{};            // groups 47-50
    std::string QLETR = std::string(999, ' ');  // group 54: qualifying letters
    std::string DLETR = std::string(999, ' ');  // group 55: descriptive letters
    SaoInt PEFLAG{};                    // group 56: edit flags of the profile
    // Group 57: Ea-layer description: start frequency 0.2 MHz, foEa (MHz), peak height (km),
    // fit error (km), three coefficients (km).
    SaoReal EADESC{};
    SaoReal EATHGT{}, EATFRQ{};         // groups 58, 59 as read: true heights km, plasma frequencies MHz
};

// Format-slot texts A..L (index 1..12) of the SAO reader and of the writer; "" = not defined.
// Slots K and L keep the texts of the last record of version 2 or later.
// RDSLOT is set by the reader (READSAO) and WRSLOT by the writer (WRITSAO), each for the version
// of the record at hand (sao/layout.cpp set_format_slots); the Python module's reader carries
// RDSLOT from one call to the next.
struct Saofmt {
    Arr1<std::string, 12> RDSLOT{};
    Arr1<std::string, 12> WRSLOT{};
};

// Prediction state kept between calls: the year and month of the last sunspot lookup with its
// value (shared by the inversion entry and the predictions), and the sunspot table and each
// coefficient file in use, with the identity of the file they came from, so that an unchanged
// file is looked up once per run. The parsed contents are the process's shared, read-only copy
// (common/shared_cache.h): each file is parsed once per process.
// Written by prediction/sunspot.cpp (the lookup of lookup_month_ssn, called by the entry and
// the prediction: the saved month and its value; the table in use; the months noted) and by
// prediction/predict.cpp (URSIFILES).
struct Predst {
    i16 MONSAV = -1;     // month of the last sunspot lookup, 1..12 (-1 = none yet)
    i16 IYRSAV = -1;     // four-digit year of the last lookup (the lookup is keyed on both)
    float SSNV = -1.0f;  // sunspot number of that lookup (dimensionless), -1 = none
    float DSSNV = 0.0f;  // its prediction half-width (dimensionless)
    struct UrsiFile {
        FileIdentity id;
        std::shared_ptr<const std::vector<float>> values;  // the month's 1,976 coefficients (dimensionless), as in the file
    };
    std::vector<UrsiFile> URSIFILES;  // one entry per coefficient file path
    // SUNSPT.ASC as parsed.
    struct SsnFile {
        i16 NCYCLES = 0;  // number of cycle minima recorded
        i16 IYR0 = 0;     // year of the first row
        i16 NYR = 0;      // number of rows (years) stored
        Arr1<i16, 30> MCYC{};  // series index (year - IYR0)*12 + month of each minimum
        Arr2<float, 12, 300> SSNT{};  // monthly sunspot numbers by month and year; -1 where the file holds none
    };
    std::shared_ptr<const SsnFile> SSNFILE;  // the table in use; null until the first lookup
    std::optional<FileIdentity> SSNID;       // the file it came from; none: read again at the next lookup
    std::vector<int32_t> SSNNOTED;  // months (year*12 + month - 1) reported as not in SUNSPT.ASC
};

// Driver-local state: the lowest virtual heights (km) met while loading the F trace, over the
// F1 points (or the F2 points when no F1 is scaled) and over the F2 points when F1 is scaled
// (refilled before each record). Written by the decode only: reset by refill_before_read,
// lowered by the trace loading (load_traces), which puts the frequency index of each new lowest
// in SNDINP.MINHF.
struct Drvloc {
    float HMINF = 9999.0f;
    float HMINF2 = 9999.0f;
};

// The records of one run. A run (the record loop of run/driver.h, a Run of the public API, a
// test) owns one RunState and binds it to the thread executing its routines with a RunBinding
// (common/run_context.h); the routines reach it through rs(). Several runs may live on one
// thread; a run may move to another thread between soundings.
struct RunState : RunContext {
    Runpar RUNPAR;
    Sndinp SNDINP;
    Trcdat TRCDAT;
    Laypar LAYPAR;
    Invsta INVSTA;
    Tabprf TABPRF;
    Iripar IRIPAR;
    Iritij IRITIJ;
    TableFileCache TABCACHE;
    IriShapeCache IRISHAPE;
    Qpseg QPSEG;
    Qpwork QPWORK;
    Eapar EAPAR;
    Invctl INVCTL;
    Valblk VALBLK;
    Saorec SAOREC;
    Seqctl SEQCTL;
    Saofmt SAOFMT;
    Predst PREDST;
    Drvloc DRVLOC;
    // Time per inversion stage, for the benchmark (off unless it switches it on). The stage
    // timers (StageTimer, common/stage_clock.h) of DECIDE and FPROF add to it.
    StageClock STGCLK;
};

// Throws std::logic_error: a routine of a run was called on a thread with no run bound.
[[noreturn]] void no_run_bound();

// The run bound to the calling thread.
inline RunState& rs() {
    RunContext* run = t_bound_run;
    if (run == nullptr) [[unlikely]] no_run_bound();
    return static_cast<RunState&>(*run);
}

// A fresh run of its own (its records on the heap: they are too large for a thread's stack),
// bound to the calling thread while it lives.
class ScopedRun {
public:
    ScopedRun() : state_(std::make_unique<RunState>()), bound_(*state_) {}
    RunState& state() { return *state_; }

private:
    std::unique_ptr<RunState> state_;
    RunBinding bound_;
};

// Restore every record of the bound run to its start-of-run values, and its data-file log; where
// its messages go stays as it is.
void reset_run_state();

}  // namespace vorn
