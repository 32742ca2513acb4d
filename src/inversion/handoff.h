// Result hand-off: turns the working results of the region steps into the reported ones.
#pragma once
#include "state/runstate.h"

namespace vorn {

// Replaces the scaled critical frequencies by the profile's, reorders FBND into (E start,
// F2 start, F1 peak, E peak or 0), moves the valley to VALWO/VALDO, clears the coefficients of
// a failed inversion and rounds the misfits to 0.001 km.
void OUTPAR();

}  // namespace vorn
