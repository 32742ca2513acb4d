// Region sequencing: the layers of one sounding from the bottom up (E, valley, F1, F2, the
// quasi-parabolic fit and the final table), then the Ea layer.
#pragma once
#include <string>

#include "common/console.h"
#include "state/runstate.h"

namespace vorn {

// Runs the region steps of one sounding. LTRACE = 1 when trace preparation produced points;
// with 0 only the Ea step runs. A failing step leaves its status in IQUALE(IQUALE_STATUS).
void DECIDE(i16 LTRACE);

}  // namespace vorn
