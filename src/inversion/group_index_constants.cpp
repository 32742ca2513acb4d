#include "inversion/group_index_constants.h"

#include <cmath>

#include "driver/runstate.h"

namespace vorn {

void GOGXCOM(float DIP) {
    float t = std::tan(DIP);
    t = t * t;
    float c = std::cos(DIP);
    c = c * c;
    Arr1<float, 50>& r = RUNPAR.REALIN;
    r(50) = t;
    r(49) = t + t;
    r(48) = 2.0f * (t + t);
    r(47) = c;
}

}  // namespace vorn
