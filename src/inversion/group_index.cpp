#include "inversion/group_index.h"

namespace vorn {

namespace {

GaussTable make_gauss16() {
    // Roots of the Legendre polynomial P16 by Newton's method in double, weights 2/((1-t^2) P16'^2),
    // then mapped to [0, 1].
    constexpr int n = 16;
    GaussTable g;
    for (int i = 1; i <= n / 2; ++i) {
        double t = std::cos(3.14159265358979323846 * (i - 0.25) / (n + 0.5));
        double dp = 0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1, p1 = t;
            for (int k = 2; k <= n; ++k) {
                double p2 = ((2.0 * k - 1.0) * t * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (t * p1 - p0) / (t * t - 1.0);
            double dt = p1 / dp;
            t -= dt;
            if (std::fabs(dt) < 1e-17) break;
        }
        const double wt = 2.0 / ((1.0 - t * t) * dp * dp);
        // t > 0 here: node i from the top, its mirror from the bottom.
        const double uhi = (1.0 + t) / 2.0, ulo = (1.0 - t) / 2.0;
        g.u(n + 1 - i) = static_cast<float>(uhi);
        g.u(i) = static_cast<float>(ulo);
        g.u2(n + 1 - i) = static_cast<float>(uhi * uhi);
        g.u2(i) = static_cast<float>(ulo * ulo);
        g.w(n + 1 - i) = static_cast<float>(wt / 2.0);
        g.w(i) = static_cast<float>(wt / 2.0);
    }
    return g;
}

}  // namespace

const GaussTable& gauss16() {
    static const GaussTable g = make_gauss16();  // constant table, built once
    return g;
}

GroupIndexField group_index_field(float DIP) {
    float t = std::tan(DIP);
    t = t * t;
    float c = std::cos(DIP);
    c = c * c;
    GroupIndexField f;
    f.tan2dip = t;
    f.two_tan2dip = t + t;
    f.four_tan2dip = 2.0f * (t + t);
    f.cos2dip = c;
    return f;
}

}  // namespace vorn
