#include "inversion/group_index_constants.h"

#include <cmath>

#include "state/runstate.h"

namespace vorn {

void GOGXCOM(float DIP) {
    float t = std::tan(DIP);
    t = t * t;
    float c = std::cos(DIP);
    c = c * c;
    Arr1<float, 50>& r = rs().RUNPAR.REALIN;
    r(REALIN_TAN2DIP) = t;
    r(REALIN_2TAN2DIP) = t + t;
    r(REALIN_4TAN2DIP) = 2.0f * (t + t);
    r(REALIN_COS2DIP) = c;
}

}  // namespace vorn
