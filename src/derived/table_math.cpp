/*
 * Computes the numbers of both tables by quadrature. integrate01 does the integrals: teccof_row
 * calls it on each basis derivative, fit_layer_curve on the right-hand sides and on the residual.
 * b0b1dt_record chains the rest: iri_xrat gives the lowest frequency ratio, iri_f2_depth inverts
 * the shape for a depth, and the negated depth is the curve that is fitted. The functions share
 * constant tables but no mutable state, so calls may come in any order.
 */
#include "derived/table_math.h"

#include <cmath>

namespace vorn {
namespace {

// 16-point Gauss-Legendre nodes and weights on [-1, 1] (positive half).
constexpr double kGx[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274,
                           0.6178762444026438, 0.7554044083550030, 0.8656312023878318,
                           0.9445750230732326, 0.9894009349916499};
constexpr double kGw[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                           0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                           0.0622535239386479, 0.0271524594117541};

// Composite 16-point rule over [0, 1] with `panels` equal panels.
double integrate01(const std::function<double(double)>& f, int panels) {
    // The half-set weights add up to 1 and each serves two mirrored nodes, so a panel contributes
    // its width h for f = 1. The nodes lie inside the panels, so f is not called at 0 or 1.
    double sum = 0;
    const double h = 1.0 / panels;
    for (int p = 0; p < panels; ++p) {
        const double mid = (p + 0.5) * h, half = 0.5 * h;
        for (int k = 0; k < 8; ++k) {
            sum += kGw[k] * half * (f(mid - half * kGx[k]) + f(mid + half * kGx[k]));
        }
    }
    return sum;
}

void tstar5(double x, double t[5]) {
    const double y = 2 * x - 1;
    t[0] = 1;
    t[1] = y;
    for (int n = 2; n < 5; ++n) t[n] = 2 * y * t[n - 1] - t[n - 2];
}

// P(m, X) = T*(m-1, X) + 2X T*'(m-1, X), highest power first.
constexpr double kP[5][5] = {{1, 0, 0, 0, 0},
                             {6, -1, 0, 0, 0},
                             {40, -24, 1, 0, 0},
                             {224, -240, 54, -1, 0},
                             {1152, -1792, 800, -96, 1}};

// Horner evaluation of the m leading entries in row m-1; the padding zeros are not read. For m =
// 3, x = 1 it gives (40 - 24) + 1 = 17.
double pderiv(int m, double x) {
    double v = kP[m - 1][0];
    for (int j = 1; j < m; ++j) v = v * x + kP[m - 1][j];
    return v;
}

// Gram matrix of the basis sqrt(X) T*(i-1, X) over [0, 1], exact fractions.
constexpr double kGram[5][5] = {
    {1.0 / 2, 1.0 / 6, -1.0 / 6, -1.0 / 10, -1.0 / 30},
    {1.0 / 6, 1.0 / 6, 1.0 / 30, -1.0 / 10, -13.0 / 210},
    {-1.0 / 6, 1.0 / 30, 7.0 / 30, 1.0 / 14, -19.0 / 210},
    {-1.0 / 10, -1.0 / 10, 1.0 / 14, 17.0 / 70, 7.0 / 90},
    {-1.0 / 30, -13.0 / 210, -19.0 / 210, 7.0 / 90, 31.0 / 126}};

}  // namespace

// At R = 1 the logarithm is 0 and the integral is sqrt(X) T* taken from 0 to 1, so all five values
// come to -1000.
std::array<double, 5> teccof_row(double R) {
    std::array<double, 5> c{};
    if (R <= 0) return c;  // R^(2X) vanishes for every X > 0
    const double lr = std::log(R);
    for (int m = 1; m <= 5; ++m) {
        // d/dX[sqrt(X) T*] dX = P(m, X)/(2 sqrt X) * 2t dt = P(m, t^2) dt.
        auto f = [&](double t) { return std::exp(2 * t * t * lr) * pderiv(m, t * t); };
        c[static_cast<std::size_t>(m - 1)] = -1000.0 * integrate01(f, 64);
    }
    return c;
}

// Solves the normal equations kGram q = b: forward substitution with L, then backward with its
// transpose. b and the residual must use the same substitution, with dX = 4t^3 dt.
CurveFit fit_layer_curve(const std::function<double(double)>& g) {
    // X = t^4 smooths the fractional powers of X that the IRI shapes have at the peak.
    double b[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        auto f = [&](double t) {
            const double x = t * t * t * t;
            double ts[5];
            tstar5(x, ts);
            return g(x) * std::sqrt(x) * ts[i] * 4 * t * t * t;
        };
        b[i] = integrate01(f, 128);
    }
    // Cholesky solve of kGram q = b.
    double L[5][5] = {};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = kGram[i][j];
            for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = (i == j) ? std::sqrt(s) : s / L[j][j];
        }
    }
    double y[5];
    for (int i = 0; i < 5; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
        y[i] = s / L[i][i];
    }
    CurveFit out;
    for (int i = 4; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < 5; ++k) s -= L[k][i] * out.q[static_cast<std::size_t>(k)];
        out.q[static_cast<std::size_t>(i)] = s / L[i][i];
    }
    auto r2 = [&](double t) {
        const double x = t * t * t * t;
        double ts[5];
        tstar5(x, ts);
        double h = 0;
        for (int m = 0; m < 5; ++m) h += out.q[static_cast<std::size_t>(m)] * ts[m];
        const double d = g(x) - std::sqrt(x) * h;
        return d * d * 4 * t * t * t;
    };
    out.resid = std::sqrt(integrate01(r2, 128));
    return out;
}

// At x = 1 the shape exp(-1)/cosh(1) equals 2/(e^2 + 1) whatever B1 is; the root is about 0.488.
double iri_xrat() {
    const double e = 2.7182817;
    return std::sqrt(2.0 / (e * e + 1.0));
}

double iri_f2_depth(double ratio, double B1) {
    // x^B1 + ln cosh x = -2 ln(ratio), increasing in x >= 0.
    const double target = -2.0 * std::log(ratio);
    // A ratio of 1 gives target 0, the peak itself; the negated test also sends a NaN here.
    if (!(target > 0)) return 0;
    // ln cosh x is written as x + log1p(exp(-2x)) - ln 2 because cosh itself would overflow for
    // large x.
    auto phi = [B1](double x) {
        return std::pow(x, B1) + x + std::log1p(std::exp(-2 * x)) - std::log(2.0);
    };
    double lo = 0, hi = 1;
    while (phi(hi) < target) hi *= 2;
    // Bisection keeps phi(lo) < target <= phi(hi); the count ends the loop if rounding keeps the
    // bracket above the tolerance.
    for (int k = 0; k < 200 && hi - lo > 1e-15 * hi; ++k) {
        const double mid = 0.5 * (lo + hi);
        (phi(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// X = 0 is the peak (ratio 1, depth 0) and X = 1 the ratio xr, where the depth is 1, so the curve
// runs from 0 to about -1 km.
CurveFit b0b1dt_record(double B1) {
    const double xr = iri_xrat();
    return fit_layer_curve([&](double X) { return -iri_f2_depth(std::pow(xr, X), B1); });
}

}  // namespace vorn
