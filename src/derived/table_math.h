// The integrals and least-squares fits behind the two coefficient tables vorn makes
// itself (TECCOF: layer-content integrals; B0B1DT: IRI bottomside shapes in the layer
// representation). Double precision throughout; used by the table generator and by tests that
// build their own table files.
#pragma once
#include <array>
#include <functional>

namespace vorn {

// Row of TECCOF for the start-to-peak ratio R (0 <= R <= 1):
// C(i) = -1000 * integral over X in [0,1] of R^(2X) d/dX[sqrt(X) T*(i-1, X)] dX,
// evaluated with X = t^2, which removes the 1/sqrt(X) end of the integrand.
std::array<double, 5> teccof_row(double R);

// Five-term least-squares fit, in L2 over X in [0,1], of a height curve g(X) (km from the peak)
// by the layer basis sqrt(X) T*(m-1, X). resid is the L2 norm of what remains (km).
struct CurveFit {
    std::array<double, 5> q{};
    double resid = 0;
};
CurveFit fit_layer_curve(const std::function<double(double)>& g);

// Start-to-peak ratio of the IRI bottomside shapes: the plasma-frequency ratio one thickness
// below the peak, sqrt(2/(e^2+1)).
double iri_xrat();

// Depth x = (hmF2 - h)/B0 below the peak at which the IRI F2 shape
// sqrt(exp(-x^B1)/cosh(x)) equals the plasma-frequency ratio `ratio` (0 < ratio <= 1).
double iri_f2_depth(double ratio, double B1);

// B0B1DT record for the shape B1: the IRI F2 bottomside of B0 = 1 km from iri_xrat()*foF2 up
// to foF2, fitted in the layer representation.
CurveFit b0b1dt_record(double B1);

}  // namespace vorn
