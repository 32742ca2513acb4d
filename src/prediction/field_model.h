// The geomagnetic field model: field components, dip and modified dip at a place. Stateless.
#pragma once
#include <array>

namespace vorn {

// Field model of epoch 1973, degree 11, at geodetic latitude, east longitude (degrees) and
// altitude (km): components X north, Y east, Z down and total intensity F (gauss), inclination
// DIP and modified dip SMODIP (degrees).
void FIELDG(float DLAT, float DLONG, float ALT, float& X, float& Y, float& Z, float& F, float& DIP,
            float& SMODIP);

// The 144 transformation coefficients GC(1..144) of the field model (element 0 is GC(1)).
const std::array<float, 144>& fieldg_coefficients();

}  // namespace vorn
