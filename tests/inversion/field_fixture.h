// The magnetic field of the group-path tests: dip functions REALIN(47..50), dip and
// gyrofrequency as the region sequencing leaves them, and the refractive index in double.
#pragma once
#include <cmath>

#include "driver/runstate.h"

namespace vorn {

inline void set_field(float dip, float fh) {
    const float t = std::tan(dip) * std::tan(dip);
    RUNPAR.REALIN(REALIN_COS2DIP) = std::cos(dip) * std::cos(dip);
    RUNPAR.REALIN(REALIN_4TAN2DIP) = 2.0f * (t + t);
    RUNPAR.REALIN(REALIN_2TAN2DIP) = t + t;
    RUNPAR.REALIN(REALIN_TAN2DIP) = t;
    INVSTA.DIPA = dip;
    INVSTA.FH = fh;
}

// Ordinary-wave refractive index of the magneto-ionic theory, vertical wave normal, in double,
// for reference values. The denominator 1 - yt^2/(2(1-X)) + sqrt(yt^4/(4(1-X)^2) + yl^2) is
// written without its cancellation, which near reflection would otherwise swamp 1 - X.
inline double n_ordinary(double f, double fn2, double fh, double dip) {
    const double X = fn2 / (f * f), Y = fh / f;
    const double yl = Y * std::sin(dip), yt = Y * std::cos(dip);
    const double omx = 1.0 - X;
    const double a = 4.0 * yl * yl * omx * omx / (yt * yt * yt * yt);
    const double den = 1.0 + yt * yt / (2.0 * omx) * a / (std::sqrt(1.0 + a) + 1.0);
    return std::sqrt(1.0 - X / den);
}

}  // namespace vorn
