#include "synth/magnetoionic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::synth {

// With YL^2 = s Y^2, YT^2 = c Y^2 (s, c = sin^2, cos^2 of the dip) the ordinary-wave index is
//   n^2 = 1 - X / D,  D = 1 + 2 w s Y^2 / P,  P = Q + c Y^2,  Q = sqrt(c^2 Y^4 + 4 w^2 s Y^2),
// which is the Appleton-Hartree expression with the cancellation of -YT^2 + Q removed, so it
// stays accurate as w = 1 - X -> 0. Then n^2 = w D'' / D with D'' = 1 + 2 s Y^2 / P, and the
// group index mu' = d(nf)/df = n - (2X dn/dX + Y dn/dY) becomes
//   mu' = N / n,  N = 1 - X (2X dD/dX + Y dD/dY) / (2 D^2),
// with dD/dX = -dD/dw = -(2 s Y^2 / P - 8 w^2 s^2 Y^4 / (Q P^2)) and Y dD/dY = 8 w^3 s^2 Y^4 / (Q P^2).

namespace {

struct Terms {
    double D = 1, Dpp = 1, N = 1;
};

Terms terms(double X, double w, double Y, const FieldGeometry& g) {
    Terms t;
    if (Y <= 0.0 || g.sin2 <= 0.0) return t;  // no longitudinal component: field-free O mode
    const double Y2 = Y * Y;
    const double s = g.sin2, c = g.cos2;
    const double Q = std::sqrt(c * c * Y2 * Y2 + 4.0 * w * w * s * Y2);
    const double P = Q + c * Y2;
    const double sY2P = s * Y2 / P;
    t.D = 1.0 + 2.0 * w * sY2P;
    t.Dpp = 1.0 + 2.0 * sY2P;
    // 8 w^2 s^2 Y^4 / (Q P^2) written as 2 sY2P * (4 w^2 s Y^2 / (Q P)) so that Q -> 0 (only
    // possible with c = 0, excluded by the dip clamp) is the only singular case.
    const double k = 2.0 * sY2P * (4.0 * w * w * s * Y2 / (Q * P));
    const double dD_dw = 2.0 * sY2P - k;
    const double YdD_dY = w * k;
    t.N = 1.0 - X * (-2.0 * X * dD_dw + YdD_dY) / (2.0 * t.D * t.D);
    return t;
}

}  // namespace

FieldGeometry field_geometry(double fh_mhz, double dip_deg) {
    const double d = std::clamp(dip_deg, -MAX_DIP_DEG, MAX_DIP_DEG) * (M_PI / 180.0);
    FieldGeometry g;
    g.fh = std::max(0.0, fh_mhz);
    const double sn = std::sin(d), cs = std::cos(d);
    g.sin2 = sn * sn;
    g.cos2 = cs * cs;
    return g;
}

double o_index2(double X, double w, double Y, const FieldGeometry& g) {
    const Terms t = terms(X, w, Y, g);
    return w * t.Dpp / t.D;
}

double o_group_factor(double X, double w, double Y, const FieldGeometry& g) {
    const Terms t = terms(X, w, Y, g);
    return t.N * std::sqrt(t.D / t.Dpp);
}

double o_group_index(double f, double fn, const FieldGeometry& g) {
    if (fn >= f) return std::numeric_limits<double>::infinity();
    const double X = (fn / f) * (fn / f);
    const double w = (f - fn) * (f + fn) / (f * f);
    return o_group_factor(X, w, g.fh / f, g) / std::sqrt(w);
}

}  // namespace vorn::synth
