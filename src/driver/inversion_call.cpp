#include "driver/inversion_call.h"

namespace vorn {

void invert_sounding() {}

}  // namespace vorn
