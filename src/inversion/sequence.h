// Region sequencing: the layers of one sounding from the bottom up (E, valley, F1, F2, the
// quasi-parabolic fit and the final table), then the Ea layer; and the magnetic-field constants
// of the group refractive index.
#pragma once
#include <string>

#include "common/console.h"
#include "driver/runstate.h"

namespace vorn {

// Runs the region steps of one sounding. LTRACE = 1 when trace preparation produced points;
// with 0 only the Ea step runs. A failing step leaves its status in IQUALE(2).
void DECIDE(i16 LTRACE);

// REALIN(47..50) = cos^2, 4 tan^2, 2 tan^2, tan^2 of the dip DIP (radians).
void GOGXCOM(float DIP);

}  // namespace vorn
