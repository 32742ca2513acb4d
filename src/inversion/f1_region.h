// The F1 region: a least-squares fit of the F1 layer to its virtual heights after the E layer's
// and the valley's contributions, with the peak frequency searched by the solver; and the group
// path through the finished F1 layer for the points of the F2 region.
#pragma once
#include "state/runstate.h"

namespace vorn {

// The F1 step. ERRF1 = mean absolute misfit. Leaves the layer to the F2 step (LF1MOD = 2) when foF1
// is scaled but the trace has no F1 points. Failure statuses in IQUALE(IQUALE_STATUS): 6 frequency
// range, 9 unusable trace, 25 roots too severe, 11 oscillating, 10 too thick.
void F1PROF(float& ERRF1);

// DHF1(1..NFQ) = group path through the F1 layer for each point of the region set up now; at
// least the F1 thickness. All 0 when there is no F1 layer (FBND(3) = FBND(2)).
void FNDDHF1();

// Result of an F1 fit (the F1 step and the F1 layer modelled inside the F2 step): IERRF1 =
// IQUALE(IQUALE_F1_KCHECK) = KCHECK; false with status 25 (KCHECK 1) or 11 (any other non-zero
// KCHECK, or a misfit ERR above 99.999 km).
bool f1_result_check(float ERR);

// ZMF1 = HSTRT(2) - sum of F1COEF(1..NTERM); false with status 10 when a coefficient exceeds
// 999 in magnitude, ZMF1 > 300 or ZMF1 <= ZME.
bool f1_thickness_check(i16 NTERM);

}  // namespace vorn
