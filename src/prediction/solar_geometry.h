// Solar position: declination, zenith angle, sunrise and sunset. Stateless.
#pragma once
#include <cstdint>

namespace vorn {

// Solar declination DECL (degrees), zenith angle XHI (degrees, 0..180) and local times of
// sunrise SRISE and sunset SSET (hours 0..24; 99 = the sun does not set that day, -99 = it does
// not rise) for day of year IDAY, local time LT (hours) and a place (degrees north, degrees east).
void SOCO(int16_t IDAY, float LT, float LATI, float LONGI, float& DECL, float& XHI, float& SRISE,
          float& SSET);

}  // namespace vorn
