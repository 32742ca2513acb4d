// Ordinary-wave virtual heights h'(f) = base + integral of the group index over height, up to
// the reflection point, by direct numerical integration in height.
//
// Each monotone piece of the profile is integrated with the substitution h = h_end -+ L t^2
// anchored at the end where fN is largest (the reflection point, a layer peak, or an edge of
// the valley), which turns the 1/sqrt(h_r - h) singularity at reflection into a smooth
// integrand. The t interval [0, 1] is split geometrically towards t = 0 (panels_per_octave
// panels per halving of t, down to 2^-octaves) with a Gauss-Legendre rule on each panel, so
// the near-logarithmic growth of the integrand close to a layer peak is resolved too.
#pragma once
#include "synth/magnetoionic.h"
#include "synth/profile_model.h"

namespace vorn::synth {

struct Quadrature {
    int panels_per_octave = 2;
    int octaves = 40;
    int order = 8;  // Gauss-Legendre points per panel (1..16)
    // The same rule with twice the points (for the convergence check).
    Quadrature doubled() const {
        Quadrature q = *this;
        q.panels_per_octave *= 2;
        return q;
    }
};

// Virtual height (km) of an ordinary wave of frequency f (MHz); NaN when the wave is not
// reflected (f at or above foF2, or exactly at a layer peak).
double virtual_height(const Profile& prof, const FieldGeometry& field, double f,
                      const Quadrature& q = Quadrature{});

// Gauss-Legendre nodes and weights on [-1, 1], n points (n <= 64), increasing nodes.
void gauss_legendre(int n, double* x, double* w);

}  // namespace vorn::synth
