// Names of the index-coded slots of the run state: the REALIN interface slots, the IQUALE status
// words, the scaled characteristics SCALED(k), the geophysical constants GEOCON(k) and the
// groups g of the record index IDFI(g). Units are those of the field named.
#pragma once

namespace vorn {

// RUNPAR.REALIN(k).
inline constexpr int REALIN_LAT = 1;        // station latitude, degrees north
inline constexpr int REALIN_LON = 2;        // station longitude, degrees east
inline constexpr int REALIN_FOEP = 43;      // predicted foE, MHz
inline constexpr int REALIN_FOF1P = 44;     // predicted foF1, MHz
inline constexpr int REALIN_FMAXLINE = 45;  // F2 maximum-frequency line, MHz
inline constexpr int REALIN_FOF2P = 46;     // predicted foF2, MHz
// Field constants of the group refractive index, from the dip (dimensionless).
inline constexpr int REALIN_COS2DIP = 47;   // cos^2 dip
inline constexpr int REALIN_4TAN2DIP = 48;  // 4 tan^2 dip
inline constexpr int REALIN_2TAN2DIP = 49;  // 2 tan^2 dip
inline constexpr int REALIN_TAN2DIP = 50;   // tan^2 dip

// SNDINP.IQUALE(k), carried in and out as words 1..IQUALE_WORDS of the analysis flags.
inline constexpr int IQUALE_E_SOURCE = 1;    // source of the E layer: 1 trace, 2 predicted, 3 scaled foE
inline constexpr int IQUALE_STATUS = 2;      // inversion status: 2 = profile inverted, else the reason
inline constexpr int IQUALE_F2_KCHECK = 3;   // solver result of the final F2 fit, 0 = none ran
inline constexpr int IQUALE_F1_SCALED = 4;   // 1 when an F1 layer is scaled, else 0
inline constexpr int IQUALE_E_CHECK = 7;     // cleared when the E solution is physically reasonable
inline constexpr int IQUALE_F1_KCHECK = 8;   // solver result of the F1 fit, 0 = none ran
inline constexpr int IQUALE_E_DEFAULT = 19;  // 1 when the E layer took the default model, else 0
inline constexpr int IQUALE_GYRO_CHECK = 20; // cleared when the gyrofrequency check passes
inline constexpr int IQUALE_WORDS = 20;

// SAOREC.SCALED(k), the scaled characteristics (MHz for frequencies, km for heights).
inline constexpr int CHAR_FOF2 = 1;
inline constexpr int CHAR_FOF1 = 2;
inline constexpr int CHAR_FMINF = 7;      // lowest frequency of the F trace
inline constexpr int CHAR_FMINE = 8;      // lowest frequency of the E trace
inline constexpr int CHAR_FOE = 9;
inline constexpr int CHAR_HPF = 11;       // h'F
inline constexpr int CHAR_HME = 15;       // E peak height
inline constexpr int CHAR_YE = 16;        // E semi-thickness
inline constexpr int CHAR_FOF2_GRID = 27; // part of foF2 above the frequency grid
inline constexpr int CHAR_FOEP = 28;      // predicted foE
inline constexpr int CHAR_FOF1P = 31;     // predicted foF1
inline constexpr int CHAR_HMF2 = 32;      // F2 peak height
inline constexpr int CHAR_HMF1 = 33;      // F1 peak height
inline constexpr int CHAR_HHALF = 34;     // height of half the F2 peak density
inline constexpr int CHAR_FOF2P = 35;     // predicted foF2
inline constexpr int CHAR_YF2 = 37;       // F2 semi-thickness
inline constexpr int CHAR_YF1 = 38;       // F1 semi-thickness
inline constexpr int CHAR_TEC = 39;       // total electron content, TECU
inline constexpr int CHAR_HSCALE = 40;    // scale height at the F2 peak
inline constexpr int CHAR_B0 = 41;        // IRI B0, km
inline constexpr int CHAR_B1 = 42;        // IRI B1, dimensionless
inline constexpr int CHAR_D1 = 43;        // IRI D1, dimensionless; the last one vorn writes

// SAOREC.GEOCON(k), the geophysical constants of group 1.
inline constexpr int GEOCON_GYROFREQ = 1;  // electron gyrofrequency, MHz
inline constexpr int GEOCON_DIP = 2;       // dip angle, degrees
inline constexpr int GEOCON_LAT = 3;       // latitude, degrees north
inline constexpr int GEOCON_LON = 4;       // longitude, degrees east
inline constexpr int GEOCON_SSN = 5;       // sunspot number

// SAOREC.IDFI(g): the element count of group g; IDFI(IDFI_VERSION) is the format version.
inline constexpr int GROUP_GEOPHYSICAL = 1, GROUP_SYSTEM_TEXT = 2, GROUP_PREFACE = 3;
inline constexpr int GROUP_CHARACTERISTICS = 4, GROUP_ANALYSIS_FLAGS = 5;
// O-trace virtual heights, true heights and frequencies of F2, F1 and E.
inline constexpr int GROUP_OF2_HEIGHTS = 7, GROUP_OF2_TRUE_HEIGHTS = 8, GROUP_OF2_FREQUENCIES = 11;
inline constexpr int GROUP_OF1_HEIGHTS = 12, GROUP_OF1_TRUE_HEIGHTS = 13;
inline constexpr int GROUP_OE_HEIGHTS = 17, GROUP_OE_TRUE_HEIGHTS = 18;
// True-height coefficients of the F2, F1 and E layers.
inline constexpr int GROUP_F2_COEFFICIENTS = 37, GROUP_F1_COEFFICIENTS = 38, GROUP_E_COEFFICIENTS = 39;
// Quasi-parabolic segments (the valley in format versions 0 and 1), edit flags of the
// characteristics, the valley.
inline constexpr int GROUP_QP_SEGMENTS = 40, GROUP_EDIT_FLAGS = 41, GROUP_VALLEY = 42;
// O-trace Ea: virtual heights and frequencies.
inline constexpr int GROUP_OEA_HEIGHTS = 47, GROUP_OEA_FREQUENCIES = 50;
// The profile table (true heights, plasma frequencies, densities) and its edit flags.
inline constexpr int GROUP_PROFILE_HEIGHTS = 51, GROUP_PROFILE_FREQUENCIES = 52, GROUP_PROFILE_DENSITIES = 53;
inline constexpr int GROUP_PROFILE_EDIT_FLAGS = 56;
// The Ea layer: its description, then its profile table as groups 51 to 53.
inline constexpr int GROUP_EA_DESCRIPTION = 57;
inline constexpr int GROUP_EA_HEIGHTS = 58, GROUP_EA_FREQUENCIES = 59, GROUP_EA_DENSITIES = 60;
// The last group handled (those above pass through the index only), and the version slot.
inline constexpr int GROUP_LAST = 60, IDFI_VERSION = 80;

}  // namespace vorn
