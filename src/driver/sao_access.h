// The driver's view of the real-valued trace groups it reads from the record buffers.
#pragma once
#include <cstdint>

#include "driver/runstate.h"

namespace vorn {

// Value i of group g (7, 12, 17: F2, F1 and E virtual heights; 47, 50: Ea heights and
// frequencies). i must lie in 1..999.
inline float sao_real(int g, int32_t i) {
    switch (g) {
        case 7: return SAOREC.OF2VH(i);
        case 12: return SAOREC.OF1VH(i);
        case 17: return SAOREC.OEVH(i);
        case 47: return SAOREC.OEAVH(i);
        case 50: return SAOREC.OEAFRQ(i);
        default: return 0.0f;
    }
}

}  // namespace vorn
