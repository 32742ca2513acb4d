// Ordinary-wave refractive and group refractive index of the collisionless magneto-ionic
// theory, for vertical propagation in a field of dip I (the wave normal makes 90 deg - I with
// the field). Double precision throughout.
#pragma once

namespace vorn::synth {

// Field geometry of one station: gyrofrequency (MHz) and sin^2, cos^2 of the dip.
struct FieldGeometry {
    double fh = 0;
    double sin2 = 0;
    double cos2 = 1;
};

// Largest dip magnitude accepted, degrees. At a vertical field the ordinary wave reflects at
// X = 1 + Y instead of X = 1, so the dip is kept just below 90 degrees.
constexpr double MAX_DIP_DEG = 89.9;

// Geometry from gyrofrequency (MHz, >= 0) and dip (degrees, clamped to +-MAX_DIP_DEG).
FieldGeometry field_geometry(double fh_mhz, double dip_deg);

// Refractive index squared n^2 of the ordinary wave. X = fN^2/f^2, w = 1 - X (passed separately
// so that callers near reflection can supply it without cancellation), Y = fH/f.
double o_index2(double X, double w, double Y, const FieldGeometry& g);

// Group refractive index times sqrt(1 - X): mu' * sqrt(w). Finite at reflection (w -> 0), where
// it tends to 1/cos(I); 1 when there is no field. Valid for 0 <= X, w > 0.
double o_group_factor(double X, double w, double Y, const FieldGeometry& g);

// Group refractive index mu' = d(n f)/df at wave frequency f and plasma frequency fn (MHz);
// infinity at and above reflection (fn >= f).
double o_group_index(double f, double fn, const FieldGeometry& g);

}  // namespace vorn::synth
