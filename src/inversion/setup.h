// Region setup: copies the data points of the region IRGN (1 = E, 2 = F1, 3 = F2) from the
// prepared trace into FQ/HQ and fixes the region's start and first peak frequency, its term
// count and the boundary frequencies of the stored profile.
#pragma once
#include "state/runstate.h"

namespace vorn {

// grid(f): f snapped down to the frequency grid, INT((f + 0.0005) / FQINCR) * FQINCR.
float grid_freq(float f);

// Sets up region INVCTL.IRGN. For E it refreshes the predictions when needed; at the F1/F2
// junction it may move FOF1 and re-split the F points.
void SETUP();

}  // namespace vorn
