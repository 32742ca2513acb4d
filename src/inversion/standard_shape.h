// The standard layer shape: a parabolic layer of unit semi-thickness in the layer basis, as a
// function of the ratio of its start to its peak plasma frequency: the E step fits it to the E
// trace, and the semi-thicknesses of the F layers come from it.
#pragma once

namespace vorn {

// C(1..N), N <= 5: coefficients of the unit-semi-thickness parabolic layer for the ratio R of
// start to peak plasma frequency, interpolated in the shape table (R clamped to 0.005..0.995).
void standard_shape(float R, float* C, int N);

}  // namespace vorn
