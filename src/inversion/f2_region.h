// The F2 region: a least-squares fit of the F2 layer to its virtual heights after the
// contributions of the E layer, the valley and the F1 layer, its validation and half-density
// height, and the start of tabulation and derived parameters. Also the check that the data lie
// above the solution, and the semi-thickness of an F layer.
#pragma once
#include "state/runstate.h"

namespace vorn {

// The F2 step. ERRF2 = mean absolute misfit. Models a scaled F1 layer without trace points
// (LF1MOD = 2) before fitting F2 from its peak. Failure statuses in IQUALE(IQUALE_STATUS): 5
// frequency range, 8 trace unreasonable, 12 too few points, 26 roots too severe, 18 oscillating,
// and 25/11/10/9/6 for the modelled F1 layer.
void FPROF(float& ERRF2);

// Checks the solution COEF(1..NTERM) over FSTART..FEND of region IRGN (2 or 3) against FQ/HQ:
// when 5 % or more of the frequency range has data at or below the solution, status 9 (F1) or
// 8 (F2).
void HEIGHTCHK();

// Semi-thickness of the layer IRGN (YF1 for 2, YF2 for 3): the parabolic layer that best
// matches the upper half (in plasma frequency) of the fitted layer, at most the parabola
// through its start and peak. Leaves FSTART, FEND at that upper half.
void PARAFITF();

}  // namespace vorn
