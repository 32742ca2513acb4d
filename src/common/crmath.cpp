#include "common/crmath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The lane forms on 256-bit vectors. Each helper below is the scalar evaluation of
// crmath_fast.h with the same operations in the same order on four doubles (no fused
// multiply-adds: the target adds AVX2 alone and contraction is off), so its values equal the
// scalar ones bit for bit; the lanes the rounding test leaves undecided, and those outside the
// fast domain, go to the scalar functions.
#if defined(__x86_64__) && defined(__GNUC__)

namespace {

#define VORN_AVX2 __attribute__((target("avx2")))
#define VORN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

VORN_AVX2_INLINE __m256d splat(double v) { return _mm256_set1_pd(v); }

// table[i] for four int32 indices, by four loads (faster here than a gather instruction).
VORN_AVX2_INLINE __m256d gather_4(const double* table, __m128i i) {
    alignas(16) int k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), i);
    return _mm256_set_pd(table[k[3]], table[k[2]], table[k[1]], table[k[0]]);
}

// 2^q for four int32 q, -1022 <= q <= 1023 (pow2).
VORN_AVX2_INLINE __m256d pow2_4(__m128i q) {
    const __m256i e = _mm256_add_epi64(_mm256_cvtepi32_epi64(q), _mm256_set1_epi64x(1023));
    return _mm256_castsi256_pd(_mm256_slli_epi64(e, 52));
}

// round_int(t * k64ByLn2), the reduced argument r and the integer k (exp_fast, cosh_fast).
VORN_AVX2_INLINE __m256d reduce_4(__m256d t, __m256d& r, __m128i& ki) {
    const __m256d shift = splat(0x1.8p52);
    const __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(t, splat(k64ByLn2)), shift), shift);
    r = _mm256_sub_pd(_mm256_sub_pd(t, _mm256_mul_pd(k, splat(kLn2By64Hi))), _mm256_mul_pd(k, splat(kLn2By64Lo)));
    ki = _mm256_cvtpd_epi32(k);  // k is an integer: exact in any rounding
    return k;
}

VORN_AVX2_INLINE __m256d exp_fast_4(__m256d t) {
    __m256d r;
    __m128i ki;
    reduce_4(t, r, ki);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d a = _mm256_add_pd(splat(0.5), _mm256_mul_pd(r, splat(1.0 / 6)));
    const __m256d b = _mm256_add_pd(splat(1.0 / 24), _mm256_mul_pd(r, splat(1.0 / 120)));
    const __m256d p =
        _mm256_add_pd(splat(1.0), _mm256_add_pd(r, _mm256_mul_pd(r2, _mm256_add_pd(a, _mm256_mul_pd(r2, b)))));
    const __m256d T = gather_4(kExp2Table, _mm_and_si128(ki, _mm_set1_epi32(63)));
    return _mm256_mul_pd(_mm256_mul_pd(T, p), pow2_4(_mm_srai_epi32(ki, 6)));
}

VORN_AVX2_INLINE __m256d cosh_fast_4(__m256d a) {
    __m256d r;
    __m128i ki;
    reduce_4(a, r, ki);
    const __m128i j = _mm_and_si128(ki, _mm_set1_epi32(63));
    const __m128i q = _mm_srai_epi32(ki, 6);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d even =
        _mm256_add_pd(splat(1.0), _mm256_mul_pd(r2, _mm256_add_pd(splat(0.5), _mm256_mul_pd(r2, splat(1.0 / 24)))));
    const __m256d odd = _mm256_mul_pd(
        r, _mm256_add_pd(splat(1.0), _mm256_mul_pd(r2, _mm256_add_pd(splat(1.0 / 6), _mm256_mul_pd(r2, splat(1.0 / 120))))));
    const __m128i one = _mm_set1_epi32(1);
    const __m256d Tu = gather_4(kExp2Table, j);
    const __m256d Td = gather_4(kExp2Table, _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(64), j), _mm_set1_epi32(63)));
    const __m256d up = _mm256_mul_pd(_mm256_mul_pd(Tu, _mm256_add_pd(even, odd)), pow2_4(_mm_sub_epi32(q, one)));
    // -q - (j > 0 ? 1 : 0) - 1; the comparison gives -1 where j > 0.
    const __m128i qd = _mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_setzero_si128(), q), _mm_cmpgt_epi32(j, _mm_setzero_si128())), one);
    const __m256d down = _mm256_mul_pd(_mm256_mul_pd(Td, _mm256_sub_pd(even, odd)), pow2_4(qd));
    return _mm256_add_pd(up, down);
}

// log_fast of four positive normal doubles. The exponent e = (bits - bits(sqrt(1/2))) >> 52
// (arithmetic) is taken as the logical shift of the difference plus 2^63, less 2048, and
// converted to double exactly through the bits of 2^52 + (e + 2048).
VORN_AVX2_INLINE __m256d log_fast_4(__m256d x) {
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i d = _mm256_sub_epi64(bits, _mm256_set1_epi64x(0x3fe6a09e667f3bcdll));
    const __m256i u = _mm256_srli_epi64(_mm256_add_epi64(d, _mm256_set1_epi64x(INT64_MIN)), 52);
    const __m256i e = _mm256_sub_epi64(u, _mm256_set1_epi64x(2048));
    const __m256d m = _mm256_castsi256_pd(_mm256_sub_epi64(bits, _mm256_slli_epi64(e, 52)));
    const __m256d de = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(u, _mm256_set1_epi64x(0x4330000000000000ll))), splat(0x1p52)),
        splat(2048.0));
    const __m128i i = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(m, splat(0.6875)), splat(128.0)));
    const __m256d c = gather_4(kLogInv, i);
    const __m256d neg = gather_4(kLogNeg, i);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(m, c), splat(1.0));
    const __m256d r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2);
    const __m256d q1 = _mm256_add_pd(splat(-0.5), _mm256_mul_pd(r, splat(1.0 / 3)));
    const __m256d q2 = _mm256_add_pd(splat(-0.25), _mm256_mul_pd(r, splat(0.2)));
    const __m256d q3 = _mm256_add_pd(_mm256_add_pd(splat(-1.0 / 6), _mm256_mul_pd(r, splat(1.0 / 7))),
                                     _mm256_mul_pd(r2, splat(-0.125)));
    const __m256d q = _mm256_add_pd(_mm256_add_pd(q1, _mm256_mul_pd(r2, q2)), _mm256_mul_pd(r4, q3));
    const __m256d L = _mm256_add_pd(r, _mm256_mul_pd(r2, q));
    return _mm256_add_pd(_mm256_mul_pd(de, splat(kLn2Hi)),
                         _mm256_add_pd(neg, _mm256_add_pd(_mm256_mul_pd(de, splat(kLn2Lo)), L)));
}

// round_interval on four lanes: bit i of the result set when lane i is decided (into out[i]).
VORN_AVX2_INLINE int round_interval_4(__m256d v, __m256d eps, float* out) {
    const __m256d d = _mm256_mul_pd(v, eps);
    const __m128 a = _mm256_cvtpd_ps(_mm256_sub_pd(v, d));
    const __m128 b = _mm256_cvtpd_ps(_mm256_add_pd(v, d));
    _mm_storeu_ps(out, a);
    return _mm_movemask_ps(_mm_cmp_ps(a, b, _CMP_EQ_OQ));
}

// Up to four lanes from p[0..n) into a vector, the others `fill`.
VORN_AVX2_INLINE __m128 load_4(const float* p, int n, float fill) {
    if (n == 4) return _mm_loadu_ps(p);
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(n), lane);
    return _mm_blendv_ps(_mm_set1_ps(fill), _mm_maskload_ps(p, mask), _mm_castsi128_ps(mask));
}

}  // namespace

namespace crmath_detail {

namespace {

// The double evaluation and rounding test of up to four lanes: the candidates in r, bit i of
// the mask set when lane i is decided.
struct Decided4 {
    float r[4];
    int done;
};

VORN_AVX2_INLINE Decided4 pow_4(const float* x, const float* y, int c) {
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 xf = load_4(x, c, 2.0f), yf = load_4(y, c, 1.0f);
    const __m128 ok = _mm_and_ps(
        _mm_and_ps(_mm_and_ps(_mm_cmp_ps(xf, _mm_setzero_ps(), _CMP_GT_OQ), _mm_cmp_ps(xf, inf, _CMP_LT_OQ)),
                   _mm_cmp_ps(xf, _mm_set1_ps(1.0f), _CMP_NEQ_UQ)),
        _mm_and_ps(_mm_cmp_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), yf), inf, _CMP_LT_OQ),
                   _mm_cmp_ps(yf, _mm_setzero_ps(), _CMP_NEQ_UQ)));
    const __m256d xd = _mm256_cvtps_pd(_mm_blendv_ps(_mm_set1_ps(1.0f), xf, ok));
    const __m256d t = _mm256_mul_pd(_mm256_cvtps_pd(yf), log_fast_4(xd));
    const __m256d at = _mm256_andnot_pd(splat(-0.0), t);
    const __m256d in = _mm256_cmp_pd(at, splat(kExpLimit), _CMP_LE_OQ);
    const __m256d v = exp_fast_4(_mm256_blendv_pd(_mm256_setzero_pd(), t, in));
    Decided4 d;
    d.done = round_interval_4(v, _mm256_add_pd(splat(kFastBound), _mm256_mul_pd(at, splat(0x1p-45))), d.r) &
             _mm_movemask_ps(ok) & _mm256_movemask_pd(in);
    return d;
}

VORN_AVX2_INLINE Decided4 exp_4(__m128 xf) {
    const __m256d xd = _mm256_cvtps_pd(xf);
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(xd, splat(-kExpLimit), _CMP_GT_OQ),
                                     _mm256_cmp_pd(xd, splat(kExpLimit), _CMP_LT_OQ));
    const __m256d v = exp_fast_4(_mm256_blendv_pd(_mm256_setzero_pd(), xd, in));
    Decided4 d;
    d.done = round_interval_4(v, splat(kFastBound), d.r) & _mm256_movemask_pd(in);
    return d;
}

VORN_AVX2_INLINE Decided4 cosh_4(const float* x, int c) {
    const __m256d ax = _mm256_andnot_pd(splat(-0.0), _mm256_cvtps_pd(load_4(x, c, 0.0f)));
    const __m256d in = _mm256_cmp_pd(ax, splat(kExpLimit), _CMP_LT_OQ);
    const __m256d v = cosh_fast_4(_mm256_blendv_pd(_mm256_setzero_pd(), ax, in));
    Decided4 d;
    d.done = round_interval_4(v, splat(kFastBound), d.r) & _mm256_movemask_pd(in);
    return d;
}

// The c results: the decided lanes' candidates, the scalar function's value for the others.
template <class Scalar>
inline void finish_4(const Decided4& d, int c, float* out, Scalar scalar) {
    if (d.done == 15 && c == 4) {
        std::memcpy(out, d.r, sizeof d.r);
        return;
    }
    for (int i = 0; i < c; ++i) out[i] = (d.done >> i & 1) ? d.r[i] : scalar(i);
}

}  // namespace

VORN_AVX2 void powf_lanes_avx2(int n, const float* x, const float* y, float* out) {
    for (int a = 0; a < n; a += 4) {
        const int c = std::min(4, n - a);
        finish_4(pow_4(x + a, y + a, c), c, out + a, [&](int i) {
            CrPath p;
            return cr_powf(x[a + i], y[a + i], p);
        });
    }
}

VORN_AVX2 void expf_lanes_avx2(int n, const float* x, float* out) {
    for (int a = 0; a < n; a += 4) {
        const int c = std::min(4, n - a);
        finish_4(exp_4(load_4(x + a, c, 0.0f)), c, out + a, [&](int i) {
            CrPath p;
            return cr_expf(x[a + i], p);
        });
    }
}

VORN_AVX2 void coshf_lanes_avx2(int n, const float* x, float* out) {
    for (int a = 0; a < n; a += 4) {
        const int c = std::min(4, n - a);
        finish_4(cosh_4(x + a, c), c, out + a, [&](int i) {
            CrPath p;
            return cr_coshf(x[a + i], p);
        });
    }
}

VORN_AVX2 void powf_coshf_lanes_avx2(int n, const float* x, const float* y, float* pw, float* ch) {
    for (int a = 0; a < n; a += 4) {
        const int c = std::min(4, n - a);
        const Decided4 dp = pow_4(x + a, y + a, c);
        const Decided4 dc = cosh_4(x + a, c);
        finish_4(dp, c, pw + a, [&](int i) {
            CrPath p;
            return cr_powf(x[a + i], y[a + i], p);
        });
        finish_4(dc, c, ch + a, [&](int i) {
            CrPath p;
            return cr_coshf(x[a + i], p);
        });
    }
}

VORN_AVX2 void expf_neg_powf_coshf_lanes_avx2(int n, const float* x, const float* y, float cap, float* e,
                                              float* ch) {
    for (int a = 0; a < n; a += 4) {
        const int c = std::min(4, n - a);
        const Decided4 dp = pow_4(x + a, y + a, c);
        const Decided4 dc = cosh_4(x + a, c);
        float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        finish_4(dp, c, t, [&](int i) {
            CrPath p;
            return cr_powf(x[a + i], y[a + i], p);
        });
        // -(P > cap ? cap : P): the minimum's operand order keeps a NaN P.
        const __m128 q = _mm_xor_ps(_mm_min_ps(_mm_set1_ps(cap), _mm_loadu_ps(t)), _mm_set1_ps(-0.0f));
        _mm_storeu_ps(t, q);
        finish_4(exp_4(q), c, e + a, [&](int i) {
            CrPath p;
            return cr_expf(t[i], p);
        });
        finish_4(dc, c, ch + a, [&](int i) {
            CrPath p;
            return cr_coshf(x[a + i], p);
        });
    }
}

}  // namespace crmath_detail

#else

namespace crmath_detail {

void powf_lanes_avx2(int n, const float* x, const float* y, float* out) { powf_lanes_scalar(n, x, y, out); }
void expf_lanes_avx2(int n, const float* x, float* out) { expf_lanes_scalar(n, x, out); }
void coshf_lanes_avx2(int n, const float* x, float* out) { coshf_lanes_scalar(n, x, out); }
void powf_coshf_lanes_avx2(int n, const float* x, const float* y, float* pw, float* ch) {
    powf_lanes_scalar(n, x, y, pw);
    coshf_lanes_scalar(n, x, ch);
}
void expf_neg_powf_coshf_lanes_avx2(int n, const float* x, const float* y, float cap, float* e, float* ch) {
    expf_neg_powf_coshf_lanes_scalar(n, x, y, cap, e, ch);
}

}  // namespace crmath_detail

#endif

}  // namespace vorn
