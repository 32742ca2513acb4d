/*
 * Computes an ordinary wave's virtual height by adding to the profile's base one integral for each
 * piece of nonzero length up to the reflection point. virtual_height asks the profile where the
 * wave turns back, builds a Rule from gauss_legendre's nodes, and passes each piece's integrand to
 * graded, which sums the rule over panels shrinking towards t = 0. That end is the anchor of the
 * piece, where the integrand is hardest to resolve. Nothing is kept between calls.
 */
#include "synth/virtual_height.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::synth {

void gauss_legendre(int n, double* x, double* w) {
    for (int i = 0; i < n; ++i) {
        // Newton on P_n from the Chebyshev-like first guess; roots in decreasing order.
        double z = std::cos(M_PI * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // P_n' from P_n and P_(n-1). The roots lie strictly inside (-1, 1), so the divisor is
            // not zero there.
            dp = n * (z * p1 - p0) / (z * z - 1.0);
            const double dz = p1 / dp;
            z -= dz;
            if (std::fabs(dz) < 1e-16) break;
        }
        x[n - 1 - i] = z;
        w[n - 1 - i] = 2.0 / ((1.0 - z * z) * dp * dp);
    }
}

namespace {

struct Rule {
    int n = 0;
    double x[64], w[64];  // on [0, 1]
    explicit Rule(int order) {
        n = std::clamp(order, 1, 64);
        double xs[64], ws[64];
        gauss_legendre(n, xs, ws);
        for (int i = 0; i < n; ++i) {
            x[i] = 0.5 * (1.0 + xs[i]);
            w[i] = 0.5 * ws[i];
        }
    }
};

// Integral over t in [0, 1] of g(t) on the graded panels.
template <class G>
double graded(const Rule& r, const Quadrature& q, G&& g) {
    const int m = std::max(1, q.panels_per_octave);
    const int k_total = m * std::max(1, q.octaves);
    const double ratio = std::exp2(-1.0 / m);
    double sum = 0.0;
    double hi = 1.0;
    // With m = 2 and 40 octaves, panels 0 to 79 each shrink by 2^-0.5, and panel 80 covers the
    // rest from 2^-40 down to 0.
    for (int k = 0; k <= k_total; ++k) {
        const double lo = (k == k_total) ? 0.0 : hi * ratio;
        const double len = hi - lo;
        double s = 0.0;
        for (int i = 0; i < r.n; ++i) s += r.w[i] * g(lo + len * r.x[i]);
        sum += s * len;
        hi = lo;
    }
    return sum;
}

}  // namespace

double virtual_height(const Profile& prof, const FieldGeometry& field, double f, const Quadrature& q) {
    const Reflection ref = prof.reflect(f);
    if (!ref.ok || !(f > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const Rule rule(q.order);
    const double f2 = f * f;
    const double Y = field.fh / f;
    const auto& pieces = prof.pieces();
    double hv = prof.base();
    for (std::size_t i = 0; i <= ref.piece; ++i) {
        const Piece& p = pieces[i];
        const bool last = (i == ref.piece);
        const double a = p.h_lo;
        const double b = last ? ref.h : p.h_hi;
        const double L = b - a;
        if (!(L > 0.0)) continue;
        double part;
        if (last) {
            // Reflection piece: h = hr - L t^2, 1 - X from the cancellation-free drop of fN^2.
            part = graded(rule, q, [&](double t) {
                const double w = Profile::drop2(p, b, L * t * t) / f2;
                // A drop that is zero, negative or NaN adds nothing, instead of dividing by zero
                // or spoiling the sum.
                if (!(w > 0.0)) return 0.0;
                const double X = 1.0 - w;
                return o_group_factor(X, w, Y, field) * 2.0 * L * t / std::sqrt(w);
            });
        } else {
            const bool up = p.rising;  // anchor where fN is largest
            part = graded(rule, q, [&](double t) {
                const double fn = Profile::piece_fn_at(p, up, L * t * t);
                const double X = (fn / f) * (fn / f);
                // The factored form of 1 - X keeps its digits when fn at the anchor comes close to
                // f.
                const double w = (f - fn) * (f + fn) / f2;
                return o_group_factor(X, w, Y, field) * 2.0 * L * t / std::sqrt(w);
            });
        }
        hv += part;
    }
    return hv;
}

}  // namespace vorn::synth
