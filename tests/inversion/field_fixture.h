// The magnetic field of the group-path tests: dip functions REALIN(47..50), dip and
// gyrofrequency as the region sequencing leaves them.
#pragma once
#include <cmath>

#include "driver/runstate.h"

namespace vorn {

inline void set_field(float dip, float fh) {
    const float t = std::tan(dip) * std::tan(dip);
    RUNPAR.REALIN(47) = std::cos(dip) * std::cos(dip);
    RUNPAR.REALIN(48) = 2.0f * (t + t);
    RUNPAR.REALIN(49) = t + t;
    RUNPAR.REALIN(50) = t;
    INVSTA.DIPA = dip;
    INVSTA.FH = fh;
}

}  // namespace vorn
