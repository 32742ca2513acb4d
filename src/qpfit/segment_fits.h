// Growth, coefficient and rounding routines of the quasi-parabolic segment chain.
//
// A segment is fN^2 = A x^2 + B x + C with x = 1/r (r geocentric radius, km). It is tied to an
// anchor point k0 whose chain value Y0 and slope D0 = dfN^2/dx are fixed; only A is free and is
// the least-squares value over the segment's other points with relative (1/fN^4) weights.
// The routines work on the points in QPWORK (XR decreasing with the index, FN2 = fN^2).
// Index arguments that are only read are passed by value; results by reference.
#pragma once
#include <cstdint>

#include "common/arr.h"

namespace vorn {

using QpVec = Arr1<double, 500>;   // per-point chain values or slopes
using QpErr = Arr1<float, 500>;    // per-point largest relative error

// Downward growth from the anchor IEND towards ISTART. IOUT is the lowest point the segment
// still fits (IEND when it cannot take a single point).
// Level 1: anchor YF/DF(IEND); writes YF(K), DF(K) and WERR(K).
void QPFIT11(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX);
// Level 2: anchor YF/DF(IEND); writes YG(K), DG(K).
void QPFIT12(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             QpVec& YG, QpVec& DG, float ERRMAX);
// Level 3: anchor YG/DG(IEND); writes nothing.
void QPFIT13(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YG, const QpVec& DG,
             float ERRMAX);

// The level-3 growths QPFIT13(ISTART, J2, IOUT3, YG, DG, ERRMAX) for J2 = J2LO .. J2HI, as
// the descending look-ahead uses them: ISTART when one of them reaches ISTART, else the lowest
// IOUT3 of those that take a point (IOUT3 != J2), 9999 when none does.
int16_t lowest_level3_end(int16_t ISTART, int16_t J2LO, int16_t J2HI, const QpVec& YG,
                          const QpVec& DG, float ERRMAX);

// Upward growth from the anchor ISTART towards IEND. IOUT is the highest point the segment
// still fits (ISTART when it cannot take a single point).
// Level 1: writes YF(K), DF(K) and WERR(K).
void QPFIT21(int16_t ISTART, int16_t IEND, int16_t& IOUT, QpVec& YF, QpVec& DF, QpErr& WERR,
             float ERRMAX);
// Level 2: writes nothing.
void QPFIT22(int16_t ISTART, int16_t IEND, int16_t& IOUT, const QpVec& YF, const QpVec& DF,
             float ERRMAX);

// Final coefficients of the segment IS..IE. Anchored at IE (sums over IS..IE-1), or at IS
// (sums over IS+1..IE) for a segment of the E-top stage (KE <= IS, IE <= KV1). A, B and C are
// left as they were unless IS, IE are non-zero, IS != IE and KE < KV1 < KV2.
void QPFIT3(int16_t IS, int16_t IE, const QpVec& YF, const QpVec& DF, int16_t KE, int16_t KV1,
            int16_t KV2, double& A, double& B, double& C);

// Straight valley piece in x through (XR(IS), YS) and (XR(IE), YE): A = 0. ERR is its largest
// relative error over IS..IE, to 3 significant digits.
void QPFIT3V(int16_t IS, int16_t IE, double YS, double YE, double& A, double& B, double& C,
             float& ERR);

// Round V to nsig significant digits (halves away from zero). 0, NaN and infinities are left.
void TRNKV(int32_t nsig, double& V);

}  // namespace vorn
