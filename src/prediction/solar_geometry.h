// Solar position (declination, zenith angle, sunrise and sunset) and the geomagnetic field
// model (field components, dip, modified dip). Both are stateless.
#pragma once
#include <array>
#include <cstdint>

namespace vorn {

// Solar declination DECL (degrees), zenith angle XHI (degrees, 0..180) and local times of
// sunrise SRISE and sunset SSET (hours 0..24; 99 = the sun does not set that day, -99 = it does
// not rise) for day of year IDAY, local time LT (hours) and a place (degrees north, degrees east).
void SOCO(int16_t IDAY, float LT, float LATI, float LONGI, float& DECL, float& XHI, float& SRISE,
          float& SSET);

// Field model of epoch 1973, degree 11, at geodetic latitude, east longitude (degrees) and
// altitude (km): components X north, Y east, Z down and total intensity F (gauss), inclination
// DIP and modified dip SMODIP (degrees).
void FIELDG(float DLAT, float DLONG, float ALT, float& X, float& Y, float& Z, float& F, float& DIP,
            float& SMODIP);

// The 144 transformation coefficients GC(1..144) of the field model (element 0 is GC(1)).
const std::array<float, 144>& fieldg_coefficients();

}  // namespace vorn
