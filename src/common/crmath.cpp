#include "common/crmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/crmath_fast.h"

namespace vorn {

namespace {

using namespace crmath_detail;
using crmath_detail::round_interval;

// Double-double arithmetic: a value hi + lo with |lo| <= ulp(hi)/2.
struct DD {
    double hi, lo;
};

DD quick_two_sum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

DD add(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

DD mul(DD a, DD b) {
    DD p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quick_two_sum(p.hi, p.lo);
}

DD mul(DD a, double b) {
    DD p = two_prod(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    const double q3 = r.hi / b.hi;
    return add(quick_two_sum(q1, q2), DD{q3, 0.0});
}

DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

DD scale(DD a, double p) { return {a.hi * p, a.lo * p}; }

// e^t for |t| <= kExpLimit with relative error below 2^-96: r = t - k ln2 with ln 2 to 2^-155,
// e^(r/64) by the Taylor series to degree 11 (|r/64| <= 0.0055, truncation below 2^-119) in
// nested form, then squared six times (which multiplies the relative error by 64).
DD exp_accurate(DD t) {
    const double k = round_int(t.hi * kInvLn2);
    DD r = add(DD{t.hi - k * kLn2Hi, t.lo}, neg(two_prod(k, kLn2Lo)));
    r = add(r, DD{-k * kLn2Lo2, 0.0});
    r = scale(r, 1.0 / 64);
    DD p{1.0, 0.0};
    for (int n = 11; n >= 1; --n) p = add(DD{1.0, 0.0}, div(mul(p, r), static_cast<double>(n)));
    for (int i = 0; i < 6; ++i) p = mul(p, p);
    return scale(p, pow2(static_cast<int>(k)));
}

// ln x for a positive normal double with relative error below 2^-98: 2 atanh(s) as in
// log_fast, s and the series (to s^43, truncation below 2^-110) in double-double.
DD log_accurate(double x) {
    int e;
    const double m = split_log(x, e);
    const DD s = div(DD{m - 1.0, 0.0}, two_sum(m, 1.0));
    const DD z = mul(s, s);
    DD p = div(DD{1.0, 0.0}, 43.0);
    for (int n = 20; n >= 0; --n) p = add(mul(p, z), div(DD{1.0, 0.0}, static_cast<double>(2 * n + 1)));
    const DD L = scale(mul(s, p), 2.0);
    const double de = static_cast<double>(e);
    DD ln2e = add(DD{de * kLn2Hi, 0.0}, two_prod(de, kLn2Lo));
    ln2e = add(ln2e, DD{de * kLn2Lo2, 0.0});
    return add(ln2e, L);
}

// The float that every value within relative eps of v (v > 0) rounds to. Otherwise false, with
// `boundary` the rounding boundary nearest to v (a midpoint of two floats, or the overflow
// threshold).
bool round_interval(DD v, double eps, float& out, double& boundary) {
    const float c = static_cast<float>(v.hi);
    float a, b;
    double m;
    if (std::isinf(c) || (v.hi >= static_cast<double>(c) && c == std::numeric_limits<float>::max())) {
        a = std::numeric_limits<float>::max();
        b = std::numeric_limits<float>::infinity();
        m = 0x1p128 - 0x1p103;
    } else {
        if (v.hi >= static_cast<double>(c)) {
            a = c;
            b = std::nextafter(c, std::numeric_limits<float>::infinity());
        } else {
            a = std::nextafter(c, 0.0f);
            b = c;
        }
        m = (static_cast<double>(a) + static_cast<double>(b)) / 2.0;
    }
    // v.hi - m is exact (the two lie within a factor 2 of each other).
    const double d = (v.hi - m) + v.lo;
    const double tol = v.hi * eps;
    if (d > tol) {
        out = b;
        return true;
    }
    if (d < -tol) {
        out = a;
        return true;
    }
    boundary = m;
    return false;
}

// e^t rounded to float, t a double with |t| <= kExpLimit and `bound` the fast evaluation's
// rounding-test bound; `accurate` gives t again in double-double when that cannot decide.
template <class Accurate>
float exp_rounded(double t, double bound, Accurate accurate, CrPath& path, double& boundary) {
    float out;
    const double v = exp_fast(t);
    if (round_interval(v, bound, out)) {
        path = CrPath::Fast;
        return out;
    }
    const DD td = accurate();
    const DD w = exp_accurate(td);
    const double eps = kAccurateBound * (1.0 + std::fabs(td.hi));
    if (round_interval(w, eps, out, boundary)) {
        path = CrPath::Accurate;
        return out;
    }
    path = CrPath::Unresolved;
    return static_cast<float>(w.hi);
}

bool is_integer(float y) { return std::trunc(y) == y; }
bool is_odd_integer(float y) {
    if (!is_integer(y) || std::fabs(y) >= 0x1p24f) return false;
    return (static_cast<int64_t>(y) & 1) != 0;
}

// Integer square root of v when v is a perfect square.
bool exact_sqrt(uint64_t v, uint64_t& r) {
    uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    r = s;
    return s * s == v;
}

// w^n when it stays below 2^53.
bool small_power(uint64_t w, int64_t n, uint64_t& v) {
    v = 1;
    for (int64_t i = 0; i < n; ++i) {
        if (w > 1 && v > (1ull << 53) / w) return false;
        v *= w;
    }
    return true;
}

}  // namespace

bool cr_pow_is_exact(float x, float y, double m) {
    if (!(x > 0.0f) || !std::isfinite(x) || !std::isfinite(y) || !(m > 0.0)) return false;
    // x = u 2^e with u odd.
    int ex;
    uint64_t u = static_cast<uint64_t>(std::ldexp(std::frexp(static_cast<double>(x), &ex), 53));
    int64_t e = ex - 53;
    while ((u & 1) == 0) {
        u >>= 1;
        ++e;
    }
    // x^y = u^y 2^(e y): 2^(e y) is dyadic only for an integer e y (exact in double: 9 and 24
    // bits).
    const double f = static_cast<double>(e) * static_cast<double>(y);
    if (f != std::trunc(f) || std::fabs(f) > 1200.0) return false;
    if (u == 1) return std::ldexp(1.0, static_cast<int>(f)) == m;
    // u^y with u > 1 odd is an integer only when y = a / 2^k (a > 0 odd, k >= 0) and
    // u = w^(2^k); then u^y = w^a. An integer y = a 2^j has j <= 4 (3^16 > 2^25 already).
    if (!(y > 0.0f)) return false;
    int ey;
    int64_t a = static_cast<int64_t>(std::ldexp(std::frexp(static_cast<double>(y), &ey), 24));
    int64_t k = 24 - ey;
    while ((a & 1) == 0) {
        a /= 2;
        --k;
    }
    uint64_t w = u;
    if (k > 0) {
        if (k > 5) return false;  // w >= 3 and w^(2^k) = u < 2^24
        for (int64_t i = 0; i < k; ++i)
            if (!exact_sqrt(w, w)) return false;
    } else {
        if (-k > 6) return false;
        a <<= -k;
    }
    uint64_t v;
    if (!small_power(w, a, v)) return false;
    return std::ldexp(static_cast<double>(v), static_cast<int>(f)) == m;
}

float cr_expf(float x, CrPath& path) {
    path = CrPath::Fast;
    if (std::isnan(x)) return x + x;
    if (x > kExpLimit) return std::numeric_limits<float>::infinity();
    if (x < -kExpLimit) return 0.0f;
    const double t = x;
    double boundary;
    return exp_rounded(t, kFastBound, [&] { return DD{t, 0.0}; }, path, boundary);
}

float cr_coshf(float x, CrPath& path) {
    path = CrPath::Fast;
    if (std::isnan(x)) return x * x;
    const double ax = std::fabs(static_cast<double>(x));
    if (ax > kExpLimit) return std::numeric_limits<float>::infinity();
    float out;
    if (round_interval(cosh_fast(ax), kFastBound, out)) return out;
    const DD Ed = exp_accurate(DD{ax, 0.0});
    const DD c = scale(add(Ed, div(DD{1.0, 0.0}, Ed)), 0.5);
    double boundary;
    if (round_interval(c, kAccurateBound * (1.0 + ax), out, boundary)) {
        path = CrPath::Accurate;
        return out;
    }
    path = CrPath::Unresolved;
    return static_cast<float>(c.hi);
}

// x^y for x > 0 finite and y finite, rounded to float.
float pow_positive(float x, float y, CrPath& path) {
    const double l = log_fast(x);
    const double t = static_cast<double>(y) * l;
    if (t > kExpLimit) return std::numeric_limits<float>::infinity();
    if (t < -kExpLimit) return 0.0f;
    double boundary = 0.0;
    const float r = exp_rounded(
        t, pow_fast_bound(std::fabs(t)), [&] { return mul(log_accurate(x), static_cast<double>(y)); }, path,
        boundary);
    if (path == CrPath::Unresolved && cr_pow_is_exact(x, y, boundary)) {
        path = CrPath::Exact;
        return static_cast<float>(boundary);
    }
    return r;
}

float cr_powf(float x, float y, CrPath& path) {
    path = CrPath::Fast;
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (x > 0.0f && x < inf && x != 1.0f && std::fabs(y) < inf && y != 0.0f) return pow_positive(x, y, path);
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const float ax = std::fabs(x);
    if (std::isinf(y)) {
        if (ax == 1.0f) return 1.0f;
        return (ax < 1.0f) == (y < 0.0f) ? inf : 0.0f;
    }
    const bool odd = is_odd_integer(y);
    if (x == 0.0f || std::isinf(x)) {
        // x = +-0 or +-inf: the magnitude is 0 or inf, with x's sign for odd integers y.
        const bool big = (x == 0.0f) == (y < 0.0f);
        const float r = big ? inf : 0.0f;
        return odd && std::signbit(x) ? -r : r;
    }
    // x < 0: defined for integers y only.
    if (!is_integer(y)) return (x - x) / (x - x);
    const float r = pow_positive(ax, y, path);
    return odd ? -r : r;
}

}  // namespace vorn
