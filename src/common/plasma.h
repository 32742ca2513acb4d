// Electron density from plasma frequency: N = 1.238e10 * f^2 electrons per cubic metre, f in
// MHz. This is the one factor behind every density and electron content vorn computes; the
// other units below are exact scalings of it.
#pragma once

namespace vorn {

// Electrons per cubic metre per MHz^2.
inline constexpr double kDensityPerMHz2_m3 = 1.238e10;

// Electrons per cubic centimetre per MHz^2 (12380): the densities of SAO groups 53 and 60.
inline constexpr float kDensityPerMHz2_cm3 = static_cast<float>(kDensityPerMHz2_m3 / 1e6);

// Electron content, in TEC units (1e16 m^-2), of 1 km at a plasma frequency of 1 MHz (0.001238).
inline constexpr double kContentPerMHz2Km = kDensityPerMHz2_m3 * 1e3 / 1e16;

}  // namespace vorn
