// The driver's call of the inversion for the decoded sounding.
#pragma once

namespace vorn {

void invert_sounding();

}  // namespace vorn
