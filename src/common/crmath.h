// Correctly rounded single-precision exp, cosh and pow: the exact value rounded to the nearest
// float, ties to even, so that a result has the same bits on every machine, C library and CPU
// path. Each is evaluated in double with a proven relative error bound; when the interval that
// bound spans holds a rounding boundary, a double-double evaluation with a far smaller bound
// decides, and a pow whose exact value is a boundary (a halfway case such as 4097^2) is found
// by an exact integer test. Special values follow the C library's conventions.
#pragma once
#include <cmath>
#include <limits>

#include "common/crmath_fast.h"

namespace vorn {

// Which evaluation decided a result.
enum class CrPath {
    Fast,        // the double evaluation
    Accurate,    // the double-double evaluation
    Exact,       // an exact halfway case of pow, rounded to even
    Unresolved,  // even the double-double interval holds a boundary that is not the exact value
                 // (no input is known to reach it; vorn-mathcheck counts them)
};

// Saying which evaluation decided.
float cr_expf(float x, CrPath& path);
float cr_coshf(float x, CrPath& path);
float cr_powf(float x, float y, CrPath& path);

// The same; the double evaluation inline, the rest (special values, the accurate evaluation)
// through the functions above, which give the same value.
inline float cr_expf(float x) {
    using namespace crmath_detail;
    float out;
    if (x > -kExpLimit && x < kExpLimit && round_interval(exp_fast(x), kFastBound, out)) return out;
    CrPath p;
    return cr_expf(x, p);
}

inline float cr_coshf(float x) {
    using namespace crmath_detail;
    const double ax = std::fabs(static_cast<double>(x));
    float out;
    if (ax < kExpLimit && round_interval(cosh_fast(ax), kFastBound, out)) return out;
    CrPath p;
    return cr_coshf(x, p);
}

inline float cr_powf(float x, float y) {
    using namespace crmath_detail;
    if (x > 0.0f && x < std::numeric_limits<float>::infinity() && x != 1.0f &&
        std::fabs(y) < std::numeric_limits<float>::infinity() && y != 0.0f) {
        const double t = static_cast<double>(y) * log_fast(x);
        const double at = std::fabs(t);
        float out;
        if (at <= kExpLimit && round_interval(exp_fast(t), pow_fast_bound(at), out)) return out;
    }
    CrPath p;
    return cr_powf(x, y, p);
}

// The same for n <= kCrLanes independent arguments at once (x[i], y[i] -> out[i]): the double
// evaluations go stage by stage across the lanes, so that their chains overlap; a lane that the
// double evaluation cannot decide goes the scalar way. Each result is the scalar function's.
inline constexpr int kCrLanes = 8;

namespace crmath_detail {

// The lane forms in plain code: the loops below, for any CPU.
inline void powf_lanes_scalar(int n, const float* x, const float* y, float* out) {
    double t[kCrLanes], v[kCrLanes];
    bool fast[kCrLanes];
    for (int i = 0; i < n; ++i) {
        fast[i] = x[i] > 0.0f && x[i] < std::numeric_limits<float>::infinity() && x[i] != 1.0f &&
                  std::fabs(y[i]) < std::numeric_limits<float>::infinity() && y[i] != 0.0f;
        t[i] = static_cast<double>(y[i]) * log_fast(fast[i] ? x[i] : 1.0f);
        if (!(std::fabs(t[i]) <= kExpLimit)) fast[i] = false;
    }
    for (int i = 0; i < n; ++i) v[i] = exp_fast(fast[i] ? t[i] : 0.0);
    for (int i = 0; i < n; ++i) {
        if (fast[i] && round_interval(v[i], pow_fast_bound(std::fabs(t[i])), out[i])) continue;
        CrPath p;
        out[i] = cr_powf(x[i], y[i], p);
    }
}

inline void expf_lanes_scalar(int n, const float* x, float* out) {
    double v[kCrLanes];
    bool fast[kCrLanes];
    for (int i = 0; i < n; ++i) {
        fast[i] = x[i] > -kExpLimit && x[i] < kExpLimit;
        v[i] = exp_fast(fast[i] ? x[i] : 0.0f);
    }
    for (int i = 0; i < n; ++i) {
        if (fast[i] && round_interval(v[i], kFastBound, out[i])) continue;
        CrPath p;
        out[i] = cr_expf(x[i], p);
    }
}

inline void coshf_lanes_scalar(int n, const float* x, float* out) {
    double v[kCrLanes];
    bool fast[kCrLanes];
    for (int i = 0; i < n; ++i) {
        const double ax = std::fabs(static_cast<double>(x[i]));
        fast[i] = ax < kExpLimit;
        v[i] = cosh_fast(fast[i] ? ax : 0.0);
    }
    for (int i = 0; i < n; ++i) {
        if (fast[i] && round_interval(v[i], kFastBound, out[i])) continue;
        CrPath p;
        out[i] = cr_coshf(x[i], p);
    }
}

// The lane forms on 256-bit vectors (crmath.cpp; callable only where have_avx2()): the same
// double operations in the same order, without fused multiply-adds, so each lane's double value
// is bit for bit the scalar evaluation's and the same rounding test decides it.
void powf_lanes_avx2(int n, const float* x, const float* y, float* out);
void expf_lanes_avx2(int n, const float* x, float* out);
void coshf_lanes_avx2(int n, const float* x, float* out);
void powf_coshf_lanes_avx2(int n, const float* x, const float* y, float* pw, float* ch);
void expf_neg_powf_coshf_lanes_avx2(int n, const float* x, const float* y, float cap, float* e, float* ch);

inline bool have_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace crmath_detail

inline void cr_powf_lanes(int n, const float* x, const float* y, float* out) {
    if (crmath_detail::have_avx2()) return crmath_detail::powf_lanes_avx2(n, x, y, out);
    crmath_detail::powf_lanes_scalar(n, x, y, out);
}

inline void cr_expf_lanes(int n, const float* x, float* out) {
    if (crmath_detail::have_avx2()) return crmath_detail::expf_lanes_avx2(n, x, out);
    crmath_detail::expf_lanes_scalar(n, x, out);
}

inline void cr_coshf_lanes(int n, const float* x, float* out) {
    if (crmath_detail::have_avx2()) return crmath_detail::coshf_lanes_avx2(n, x, out);
    crmath_detail::coshf_lanes_scalar(n, x, out);
}

// x[i]^y[i] into pw[i] and cosh x[i] into ch[i], the two evaluations of each group of lanes
// side by side.
inline void cr_powf_coshf_lanes(int n, const float* x, const float* y, float* pw, float* ch) {
    if (crmath_detail::have_avx2()) return crmath_detail::powf_coshf_lanes_avx2(n, x, y, pw, ch);
    crmath_detail::powf_lanes_scalar(n, x, y, pw);
    crmath_detail::coshf_lanes_scalar(n, x, ch);
}

namespace crmath_detail {

inline void expf_neg_powf_coshf_lanes_scalar(int n, const float* x, const float* y, float cap, float* e,
                                             float* ch) {
    float p[kCrLanes];
    powf_lanes_scalar(n, x, y, p);
    for (int i = 0; i < n; ++i) {
        if (p[i] > cap) p[i] = cap;
        p[i] = -p[i];
    }
    expf_lanes_scalar(n, p, e);
    coshf_lanes_scalar(n, x, ch);
}

}  // namespace crmath_detail

// e^-min(x[i]^y[i], cap) into e[i] and cosh x[i] into ch[i] (the F2 shape's factors), all three
// evaluations of each group of lanes in one pass.
inline void cr_expf_neg_powf_coshf_lanes(int n, const float* x, const float* y, float cap, float* e, float* ch) {
    if (crmath_detail::have_avx2()) return crmath_detail::expf_neg_powf_coshf_lanes_avx2(n, x, y, cap, e, ch);
    crmath_detail::expf_neg_powf_coshf_lanes_scalar(n, x, y, cap, e, ch);
}

// True when x^y (x > 0 finite, y finite) equals m exactly.
bool cr_pow_is_exact(float x, float y, double m);

}  // namespace vorn
