// The magnetic-field constants of the group refractive index, computed once per run from the
// dip angle.
#pragma once

namespace vorn {

// REALIN(REALIN_COS2DIP..REALIN_TAN2DIP) = cos^2, 4 tan^2, 2 tan^2, tan^2 of the dip DIP (radians).
void GOGXCOM(float DIP);

}  // namespace vorn
