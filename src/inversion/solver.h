// Least-squares fit of an F layer to its virtual heights, with a bracketing search of the peak
// plasma frequency that accepts only profiles whose height rises monotonically to the peak.
#pragma once
#include "common/arr.h"
#include "state/runstate.h"

namespace vorn {

// Normal-equation matrix: columns 1..NTERM, right-hand side in column NTERM+1.
using GMat = Arr2<float, 8, 9>;

// Peak-frequency search and fit of region IRGN (2 = F1, 3 = F2). Leaves COEF(1..NTERM) normalised
// from the layer start FSTART to FEND, FEND = the chosen peak (or the bracket midpoint when no fit
// was accepted), FBND(IRGN+1) = the chosen peak, KCHECK = 0 for an accepted fit. ERR = mean
// absolute virtual-height misfit, km; unchanged when no monotonic trial was found.
void DENSTY(float& ERR);

// Normal equations of the current AMAT against HQ - DHE - DHV - DHF1 (negative parts set to 0).
void ESTAB(GMat& G);

// Gauss-Jordan elimination with complete pivoting; G is destroyed. On an all-zero remaining block
// C(1) = 0 and the other elements of C are left as they were.
void EQUTN(GMat& G, i16 N, Arr1<float, 8>& C);

// Sturm count of the roots of dh/dX in 0 < X <= 1 for COEF(1..NTERM): 0 = monotonic layer.
void CHECKH(i16& K);

// Mean absolute difference between the virtual heights of COEF and HQ (rebuilds AMAT).
void ERROR1(float& ERR);

// Retries a failed fit with 4, 3 (and for F2 also 2) terms; NTERM is restored afterwards and the
// unused higher coefficients stay 0.
void FEWTERM(float& ERR);

}  // namespace vorn
