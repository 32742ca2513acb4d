// The magnetic field of the group-path tests: the field constants, dip and gyrofrequency as the
// region sequencing leaves them, and the refractive index in double as the independent value.
#pragma once
#include <cmath>

#include "state/runstate.h"
#include "inversion/group_index_constants.h"

namespace vorn {

inline void set_field(float dip, float fh) {
    GOGXCOM(dip);
    rs().INVSTA.DIPA = dip;
    rs().INVSTA.FH = fh;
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
