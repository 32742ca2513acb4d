#include "inversion/trace_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::tracefit {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One piece of the table as a cubic h(fN) between its ends: frequencies fa, fb (MHz, fa != fb),
// heights ha, hb (km), slopes da, db (km/MHz).
struct Piece {
    double fa, fb, ha, hb, da, db;
    // dh/dfN at fN.
    double slope(double fn) const {
        const double w = fb - fa, t = (fn - fa) / w;
        const double dy = (hb - ha) / w;
        // Derivative of the cubic Hermite interpolant.
        const double h00 = 6 * t * t - 6 * t, h10 = 3 * t * t - 4 * t + 1, h11 = 3 * t * t - 2 * t;
        return h00 * -dy + h10 * da + h11 * db;
    }
};

// The group path through the part of piece `p` between plasma frequencies lo and hi (MHz, lo <
// hi <= f) for wave frequency f: the integral of mu' |dh/dfN| dfN. With fN**2 = f**2 - S2 u**2,
// S2 = f**2 - lo**2, it is S2 * integral from u_top to 1 of (u mu') |dh/dfN| / fN du, u_top =
// sqrt((f**2 - hi**2) / S2); u mu' is what the group index gives for U = u, finite at
// reflection (u = 0).
double piece_path(const Piece& p, double lo, double hi, double f, const Field& fd) {
    const GaussTable& g = gauss16();
    const double f2 = f * f;
    const double S2 = f2 - lo * lo;
    if (!(S2 > 0.0)) return 0.0;
    const double top = f2 - hi * hi;
    const double u_top = top > 0.0 ? std::sqrt(top / S2) : 0.0;
    const double span = 1.0 - u_top;
    const float Y = static_cast<float>(fd.fh_MHz / f);
    double s = 0.0;
    for (int k = 1; k <= 16; ++k) {
        const double u = u_top + span * g.u(k);
        const double omx = S2 * u * u / f2;  // 1 - X without the cancellation of 1 - fN**2/f**2
        const double fn2 = f2 - S2 * u * u;
        if (!(fn2 > 0.0)) continue;  // only at lo = 0, an end that Gauss never samples
        const double fn = std::sqrt(fn2);
        const float mup = group_index_xy(static_cast<float>(u), static_cast<float>(1.0 - omx),
                                         static_cast<float>(omx), Y, fd.c);
        s += g.w(k) * mup * std::fabs(p.slope(fn)) / fn;
    }
    return S2 * span * s;
}

// Ratio of the secants of two pieces above which their common point is a kink.
constexpr double kKink = 3.0;

// dh/dfN at table point i from its two pieces (km/MHz): the weighted harmonic mean of their
// secants where both rise or both fall (which keeps the cubic monotone), else the secant of
// piece `own` (a layer peak, a valley floor, a kink, the table's ends).
double node_slope(const std::vector<float>& H, const std::vector<float>& F, std::size_t n, std::size_t i,
                  std::size_t own) {
    auto secant = [&](std::size_t k) { return (double(H[k + 1]) - H[k]) / (double(F[k + 1]) - F[k]); };
    if (i == 0 || i + 1 >= n) return secant(own);
    const double w0 = double(F[i]) - F[i - 1], w1 = double(F[i + 1]) - F[i];
    if (!(H[i] > H[i - 1]) || !(H[i + 1] > H[i]) || w0 == 0.0 || w1 == 0.0 || (w0 > 0) != (w1 > 0)) return secant(own);
    const double s0 = secant(i - 1), s1 = secant(i);
    // A kink (the join of two layers, where the lower one meets its peak with a vertical
    // tangent): each piece keeps its own secant.
    if (s0 / s1 > kKink || s1 / s0 > kKink) return secant(own);
    const double a = 2 * std::fabs(w1) + std::fabs(w0), b = std::fabs(w1) + 2 * std::fabs(w0);
    return (a + b) / (a / s0 + b / s1);
}

}  // namespace

Field station_field(float gyro_MHz, float dip_deg) {
    constexpr float DEGRAD = 0.017453292f;  // the run's degrees-to-radians factor
    Field f;
    f.fh_MHz = 2.0f * (0.5f * gyro_MHz);
    if (!(f.fh_MHz >= 1e-7f)) f.fh_MHz = 1e-7f;
    float dip = DEGRAD * dip_deg;
    if (!std::isfinite(dip)) dip = 0.0f;
    if (std::fabs(dip) > 1.569051f) dip = std::copysign(1.569051f, dip);
    f.c = group_index_field(dip);
    return f;
}

float virtual_height(const std::vector<float>& h_km, const std::vector<float>& f_MHz, float f, const Field& field) {
    const std::size_t n = std::min(h_km.size(), f_MHz.size());
    if (n < 2 || !(f > 0.0f)) return kNaN;
    if (!(f_MHz[0] < f)) return h_km[0];  // reflected at the bottom of the table
    double path = h_km[0];                // below the table: free space
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double dh = double(h_km[i + 1]) - h_km[i];
        if (!(dh > 0.0)) continue;
        const double fa = f_MHz[i], fb = f_MHz[i + 1];
        if (fa == fb) {  // a flat piece
            path += dh * group_index(1.0f, f, static_cast<float>(fa * fa), field.fh_MHz, field.c);
            continue;
        }
        const Piece p{fa, fb, h_km[i], h_km[i + 1], node_slope(h_km, f_MHz, n, i, i),
                      node_slope(h_km, f_MHz, n, i + 1, i)};
        if (!(fb < f)) {
            // Reflection in this piece: fN rises from fa (< f) to f.
            path += piece_path(p, fa, f, f, field);
            return static_cast<float>(path);
        }
        path += piece_path(p, std::min(fa, fb), std::max(fa, fb), f, field);
    }
    return kNaN;
}

float median(std::vector<float> v) {
    if (v.empty()) return kNaN;
    const std::size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + m, v.end());
    const float hi = v[m];
    if (v.size() % 2 == 1) return hi;
    const float lo = *std::max_element(v.begin(), v.begin() + m);
    return 0.5f * (lo + hi);
}

Misfit misfit(const std::vector<float>& measured_km, const std::vector<float>& predicted_km) {
    Misfit r;
    const std::size_t n = std::min(measured_km.size(), predicted_km.size());
    r.points = static_cast<int>(measured_km.size());
    std::vector<float> absd, d;
    double sq = 0.0, mx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float p = predicted_km[i], m = measured_km[i];
        if (!std::isfinite(p) || !std::isfinite(m)) continue;
        const float e = p - m;
        d.push_back(e);
        absd.push_back(std::fabs(e));
        sq += double(e) * e;
        mx = std::max(mx, double(std::fabs(e)));
    }
    r.used = static_cast<int>(d.size());
    if (d.empty()) {
        r.median_km = r.max_km = r.rms_km = r.bias_km = kNaN;
        return r;
    }
    r.median_km = median(absd);
    r.max_km = static_cast<float>(mx);
    r.rms_km = static_cast<float>(std::sqrt(sq / d.size()));
    r.bias_km = median(d);
    return r;
}

}  // namespace vorn::tracefit
