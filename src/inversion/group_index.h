// The ordinary-wave group refractive index of the inversion and its quadrature rule, as plain
// functions of their parameters: the group-path integrals of the inversion and the forward check
// of a finished profile (trace_fit.h) evaluate the same physics with the same field constants.
// Needs nothing of a run.
#pragma once
#include <cmath>

#include "common/arr.h"

namespace vorn {

// 16-point Gauss-Legendre rule mapped to [0, 1], nodes increasing: u(k), w(k) (sum 1), u(k)**2.
struct GaussTable {
    Arr1<float, 16> u, w, u2;
};
const GaussTable& gauss16();

// The four field constants of the group index, from the dip: cos^2, 4 tan^2, 2 tan^2, tan^2
// (dimensionless). The run keeps them in REALIN(REALIN_COS2DIP..REALIN_TAN2DIP).
struct GroupIndexField {
    float cos2dip = 1.0f, four_tan2dip = 0.0f, two_tan2dip = 0.0f, tan2dip = 0.0f;
};
// The constants of dip DIP (radians), in the order of operations the run computes them in.
GroupIndexField group_index_field(float DIP);

// U times the ordinary-wave group refractive index for X = fN**2 / f**2, omx = 1 - X (passed
// separately so that a caller close to reflection can give it without cancellation) and
// Y = fH / f; 0 when omx <= 0.
inline float group_index_xy(float U, float X, float omx, float Y, const GroupIndexField& c) {
    if (omx <= 0.0f) return 0.0f;
    const float A = c.four_tan2dip / (Y * Y * c.cos2dip);
    const float R = std::sqrt(1.0f + A * (omx * omx));
    const float B = c.two_tan2dip / (R + 1.0f);
    const float D = 1.0f + omx * B;
    const float S = std::sqrt(D / (B + 1.0f));
    const float E = (X + 1.0f) / R - 2.0f / (R + 1.0f);
    const float G = X * c.tan2dip * E / (D * D);
    return (1.0f + G) * S * U / std::sqrt(omx);
}

// U times the ordinary-wave group refractive index at wave frequency F (MHz) and plasma
// frequency sqrt(FN2) (FN2 in MHz^2), gyrofrequency FHG (MHz); 0 when FN2 >= F**2.
inline float group_index(float U, float F, float FN2, float FHG, const GroupIndexField& c) {
    const float X = FN2 / (F * F);
    const float omx = 1.0f - X;
    if (omx <= 0.0f) return 0.0f;
    return group_index_xy(U, X, omx, FHG / F, c);
}

}  // namespace vorn
