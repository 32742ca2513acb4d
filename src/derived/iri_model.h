// The IRI bottomside model as plasma frequency against height (F2 shape with B0 and B1, F1 ledge
// with D1, intermediate region between the E-valley top and the F1 region), its inverse, its
// distance from the inverted profile table, the D1 search and the joint refinement of B0, B1
// and D1. Single precision; heights in km, frequencies in MHz. The model parameters live in
// IRIPAR.
#pragma once
#include "state/runstate.h"

namespace vorn {

// F2-shape plasma frequency at height h (the power x^B1 limited to 10).
float XE2(float foF2, float hmF2, float B0, float B1, float h);
// F1-region frequency: the F2 shape at the F1-transformed height (when 0 < D1 < 90).
float XE3(float foF2, float hmF2, float B0, float B1, float foF1, float hmF1, float D1, float h);
// Intermediate-region frequency between the valley top hvtop and HZ.
float XE4(float foF2, float hmF2, float B0, float B1, float foF1, float hmF1, float D1, float foE,
          float hvtop, float HST, float HZ, float TIRI, float h);
// Model frequency at height h from the IRIPAR fields; 0 at or below 0 and above HMF2I.
float XE(float h);
// Model height of plasma frequency f; 0 below FOEI or above FOF2I.
float XH(float f);
// Pure F2-shape frequency from the IRIPAR fields (power limited to 80), 0 <= h <= HMF2I.
float IRI_F2_BASIC1(float h);
// Height at which IRI_F2_BASIC1 equals f, or 0 when f is outside its range.
float IRI_F2_BASIC2(float f);
// Shape parameter of the intermediate region.
float CALTIRI(float hvtop, float HST, float HZ);
// Intermediate region: sets HST, HZ and TIRI; MODE 1 with an F1 layer, 2 without. HZ = 0 marks
// that no valid region exists (no E top, a thickness B0 <= 0, or no convergence).
void CALHSTHZ(int32_t MODE);
// A limit the caller compares a fit error with (`error < limit` decides). Once the partial sums
// already show the error cannot be below it, the rest of the sweep cannot change the decision
// and is not computed. The terms are squares (>= 0 or NaN) and float addition is monotone, so a
// partial sum never exceeds the full one.
struct FitErrorLimit {
    enum class Of { none, total, err1 };
    Of of = Of::none;  // what is compared: nothing, ERR1 + ERR2, or ERR1
    float limit_km2 = 0.0f;
};
// Sums of squared height differences model - table (km^2) over the saved 1-km table, in the
// F1/intermediate part (ERR1) and the F2 part (ERR2). Returns false when it stopped at the
// limit: the sums are then partial, and compare with the limit as the full ones would.
bool CAL_IRI_FIT_ERROR(float& ERR1, float& ERR2, FitErrorLimit limit = {});
// Search of D1 for the smallest ERR1; D1 must be IRIPAR.D1 itself (the model reads it).
// ERR2 is that of the last model measured. With limit_sweeps false every sweep runs in full
// (same results, slower: the reference the limited sweeps are tested against).
void CALD1(float& D1, float& ERR1, float& ERR2, bool limit_sweeps = true);
// Coordinate search of B0, B1 and (with LF1) D1 on the total error; ERRBEST in/out.
void ADUJST_B0B1D1(bool LF1, float& ERRBEST);

}  // namespace vorn
