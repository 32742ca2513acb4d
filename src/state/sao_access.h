// The driver's view of the real-valued trace groups it reads from the record buffers.
#pragma once
#include <cstdint>

#include "state/runstate.h"

namespace vorn {

// Value i of group g (the F2, F1, E and Ea virtual heights and the Ea frequencies; 0 for any
// other group). i must lie in 1..999.
inline float sao_real(int g, int32_t i) {
    switch (g) {
        case GROUP_OF2_HEIGHTS: return rs().SAOREC.OF2VH(i);
        case GROUP_OF1_HEIGHTS: return rs().SAOREC.OF1VH(i);
        case GROUP_OE_HEIGHTS: return rs().SAOREC.OEVH(i);
        case GROUP_OEA_HEIGHTS: return rs().SAOREC.OEAVH(i);
        case GROUP_OEA_FREQUENCIES: return rs().SAOREC.OEAFRQ(i);
        default: return 0.0f;
    }
}

}  // namespace vorn
