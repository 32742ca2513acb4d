// The double evaluations of the correctly rounded functions (common/crmath.h), inline so that
// the callers' independent evaluations overlap; the rest of the functions is in crmath.cpp.
#pragma once
#include <cstdint>
#include <cstring>

namespace vorn::crmath_detail {

// ln 2 in three parts: kLn2Hi has 42 significant bits, so k * kLn2Hi is exact for |k| < 2^10.
inline constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
inline constexpr double kLn2Lo2 = 0x1.f97b57a079a19p-103;
inline constexpr double kInvLn2 = 0x1.71547652b82fep+0;
inline constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

// Arguments of exp beyond this bound give 0 or overflow in float whatever their error.
inline constexpr double kExpLimit = 200.0;

// The relative error bounds the rounding tests use, each at least four times the proven bound
// (see the evaluations below).
inline constexpr double kFastBound = 0x1p-46;
inline constexpr double kAccurateBound = 0x1p-88;

inline double pow2(int k) {  // 2^k for -1022 <= k <= 1023
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Nearest integer to v (|v| < 2^51) in the default rounding mode.
inline double round_int(double v) { return (v + 0x1.8p52) - 0x1.8p52; }

// 2^(j/64), j = 0..63, each the double nearest to it.
inline constexpr double kExp2Table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
// For m in [0.6875 + i/128, 0.6875 + (i+1)/128): kLogInv[i] is 1/m at the middle to 20 bits
// (1 for the two intervals beside 1), kLogNeg[i] the double nearest to -ln kLogInv[i].
inline constexpr double kLogInv[96] = {
    0x1.7242800000000p+0, 0x1.6e1f700000000p+0, 0x1.6a13d00000000p+0, 0x1.661ec00000000p+0,
    0x1.623fa00000000p+0, 0x1.5e75c00000000p+0, 0x1.5ac0500000000p+0, 0x1.571ed00000000p+0,
    0x1.5390900000000p+0, 0x1.5015000000000p+0, 0x1.4cab900000000p+0, 0x1.4953a00000000p+0,
    0x1.460cc00000000p+0, 0x1.42d6600000000p+0, 0x1.3fb0100000000p+0, 0x1.3c99600000000p+0,
    0x1.3991c00000000p+0, 0x1.3698e00000000p+0, 0x1.33ae400000000p+0, 0x1.30d1900000000p+0,
    0x1.2e02600000000p+0, 0x1.2b40500000000p+0, 0x1.288b000000000p+0, 0x1.25e2200000000p+0,
    0x1.2345600000000p+0, 0x1.20b4700000000p+0, 0x1.1e2ef00000000p+0, 0x1.1bb4a00000000p+0,
    0x1.1945400000000p+0, 0x1.16e0700000000p+0, 0x1.1485f00000000p+0, 0x1.1235900000000p+0,
    0x1.0fef000000000p+0, 0x1.0db2100000000p+0, 0x1.0b7e700000000p+0, 0x1.0953f00000000p+0,
    0x1.0732600000000p+0, 0x1.0519800000000p+0, 0x1.0309200000000p+0, 0x1.0000000000000p+0,
    0x1.0000000000000p+0, 0x1.fa11c00000000p-1, 0x1.f631000000000p-1, 0x1.f25f600000000p-1,
    0x1.ee9c800000000p-1, 0x1.eae8000000000p-1, 0x1.e741a00000000p-1, 0x1.e3a9200000000p-1,
    0x1.e01e000000000p-1, 0x1.dca0200000000p-1, 0x1.d92f200000000p-1, 0x1.d5cac00000000p-1,
    0x1.d272c00000000p-1, 0x1.cf26e00000000p-1, 0x1.cbe6e00000000p-1, 0x1.c8b2600000000p-1,
    0x1.c589400000000p-1, 0x1.c26b600000000p-1, 0x1.bf58400000000p-1, 0x1.bc4fe00000000p-1,
    0x1.b951e00000000p-1, 0x1.b65e200000000p-1, 0x1.b374800000000p-1, 0x1.b094c00000000p-1,
    0x1.adbe800000000p-1, 0x1.aaf1e00000000p-1, 0x1.a82e600000000p-1, 0x1.a574200000000p-1,
    0x1.a2c2a00000000p-1, 0x1.a01a000000000p-1, 0x1.9d7a000000000p-1, 0x1.9ae2400000000p-1,
    0x1.9853000000000p-1, 0x1.95cbc00000000p-1, 0x1.934c600000000p-1, 0x1.90d5000000000p-1,
    0x1.8e65200000000p-1, 0x1.8bfce00000000p-1, 0x1.899c000000000p-1, 0x1.8742800000000p-1,
    0x1.84f0000000000p-1, 0x1.82a4a00000000p-1, 0x1.8060200000000p-1, 0x1.7e22600000000p-1,
    0x1.7beb400000000p-1, 0x1.79baa00000000p-1, 0x1.7790800000000p-1, 0x1.756ca00000000p-1,
    0x1.734f000000000p-1, 0x1.7137800000000p-1, 0x1.6f26000000000p-1, 0x1.6d1a600000000p-1,
    0x1.6b14a00000000p-1, 0x1.6914800000000p-1, 0x1.671a000000000p-1, 0x1.6525000000000p-1,
};
inline constexpr double kLogNeg[96] = {
    -0x1.79e25087cf776p-2, -0x1.6e60dbaaf16b3p-2, -0x1.630038f3aabc1p-2, -0x1.57bf623c8cf29p-2,
    -0x1.4c9df4617289fp-2, -0x1.419b4f3d5e775p-2, -0x1.36b663abe0e0bp-2, -0x1.2beefc8dc9256p-2,
    -0x1.21444910eb75ap-2, -0x1.16b5c8bacfb53p-2, -0x1.0c42edb615eaap-2, -0x1.01eaeae26c654p-2,
    -0x1.ef5af44dcfe02p-3, -0x1.db13cc0d4885fp-3, -0x1.c6ffa2ef00ce6p-3, -0x1.b31daa75bc8e4p-3,
    -0x1.9f6c2e7089520p-3, -0x1.8beb03b38fe73p-3, -0x1.7898b254446cfp-3, -0x1.6574eb68c133ap-3,
    -0x1.527e794a1b2b4p-3, -0x1.3fb47dd9923dfp-3, -0x1.2d1608c8680fap-3, -0x1.1aa286e23edc9p-3,
    -0x1.08595659e2f0ep-3, -0x1.ec738d30a10e3p-4, -0x1.c8854b1bc45a7p-4, -0x1.a4e72a0b1b5a6p-4,
    -0x1.819856f40c9a8p-4, -0x1.5e9611d977a97p-4, -0x1.3bdf4d7d1ee10p-4, -0x1.1973d4146545ep-4,
    -0x1.eea2fc006b77cp-5, -0x1.aaefd30faf613p-5, -0x1.67c9752d4b9efp-5, -0x1.252ec4f8d0c6ep-5,
    -0x1.c63d06c14aa2ap-6, -0x1.432ab25980c41p-6, -0x1.8246da3884d1ap-7, 0x0.0p+0,
    0x0.0p+0, 0x1.7dc725f817e07p-7, 0x1.3ceba4346e1f5p-6, 0x1.b9fc8e7af9b2ap-6,
    0x1.1b0d90923d990p-5, 0x1.58a63afc8f4d5p-5, 0x1.95c8deec9017cp-5, 0x1.d2762aadb1f03p-5,
    0x1.075993598e4f1p-4, 0x1.253f4ff0a14cbp-4, 0x1.42eddeea647a5p-4, 0x1.6065d09375a56p-4,
    0x1.7da7c0d7b229fp-4, 0x1.9ab45762038c1p-4, 0x1.b78c47bb0f46ep-4, 0x1.d4317066cb872p-4,
    0x1.f0a3820117dd8p-4, 0x1.067118aca65e6p-3, 0x1.14785346742c5p-3, 0x1.2266c510a6288p-3,
    0x1.303d7e0e4806fp-3, 0x1.3dfc6d8ecd770p-3, 0x1.4ba38539a57c9p-3, 0x1.5933509982f0fp-3,
    0x1.66acfa272b2f5p-3, 0x1.740f50d4046e7p-3, 0x1.815c229435a43p-3, 0x1.8e92426888385p-3,
    0x1.9bb38c67e023ep-3, 0x1.a8bed7c882f59p-3, 0x1.b5b4d1e8fc9e4p-3, 0x1.c296ce58c2d92p-3,
    0x1.cf6308e09dc6cp-3, 0x1.dc1b7d0ac03a6p-3, 0x1.e8c04daaa60c8p-3, 0x1.f5505964b91c7p-3,
    0x1.00e6d81ad5329p-2, 0x1.071b9abcd5c6ap-2, 0x1.0d46dd79ac3cbp-2, 0x1.136865293a9a2p-2,
    0x1.1980f2dd42b6fp-2, 0x1.1f8ffa248a2f3p-2, 0x1.2595ebcdf79c1p-2, 0x1.2b92e66b8a3d4p-2,
    0x1.31870a1544431p-2, 0x1.3772786bfdaf5p-2, 0x1.3d54fd5c1f722p-2, 0x1.432f13e04f0b7p-2,
    0x1.49008a04012d9p-2, 0x1.4ec986260053cp-2, 0x1.548a303add283p-2, 0x1.5a42b1cf4d03dp-2,
    0x1.5ff2dbca7a271p-2, 0x1.659b34303eb85p-2, 0x1.6b3b8e2359e5ep-2, 0x1.70d41827895fep-2,
};
inline constexpr double kLn2By64Hi = 0x1.62e42fefa0000p-7;
inline constexpr double kLn2By64Lo = 0x1.cf79abc9e3b3ap-46;
inline constexpr double k64ByLn2 = 0x1.71547652b82fep+6;

// e^t for |t| <= kExpLimit with relative error below 2^-51: t = (64 q + j) ln2/64 + r with
// |r| <= ln2/128 (t - k*kLn2By64Hi is exact by Sterbenz's lemma, k < 2^15 and the constant has
// 36 bits), e^r by its Taylor polynomial of degree 5 (truncation below 2^-54.6), 2^(j/64) from
// the table (within 2^-53); the roundings add less than 2^-51.5.
inline double exp_fast(double t) {
    const double k = round_int(t * k64ByLn2);
    const double r = (t - k * kLn2By64Hi) - k * kLn2By64Lo;
    const int ki = static_cast<int>(k);
    const double r2 = r * r;
    const double p = 1.0 + (r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * ((1.0 / 24) + r * (1.0 / 120))));
    return kExp2Table[ki & 63] * p * pow2(ki >> 6);
}

// cosh a for 0 <= a <= kExpLimit with relative error below 2^-50.5: e^a as in exp_fast and e^-a
// from the same reduction (2^(-j/64) = 2^((64 - j)/64 - 1), the polynomial at -r), a sum of
// positive terms.
inline double cosh_fast(double a) {
    const double k = round_int(a * k64ByLn2);
    const double r = (a - k * kLn2By64Hi) - k * kLn2By64Lo;
    const int ki = static_cast<int>(k);
    const int j = ki & 63, q = ki >> 6;
    const double r2 = r * r;
    const double even = 1.0 + r2 * (0.5 + r2 * (1.0 / 24));
    const double odd = r * (1.0 + r2 * ((1.0 / 6) + r2 * (1.0 / 120)));
    const double up = kExp2Table[j] * (even + odd) * pow2(q - 1);
    const double down = kExp2Table[(64 - j) & 63] * (even - odd) * pow2(-q - (j > 0 ? 1 : 0) - 1);
    return up + down;
}

// Splits a positive normal double into 2^e * m with sqrt(1/2) <= m < sqrt(2), without a branch:
// the exponent is taken from the bits less those of sqrt(1/2).
inline double split_log(double x, int& e) {
    constexpr uint64_t kOff = 0x3fe6a09e667f3bcdull;  // the bits of sqrt(1/2)
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int64_t k = static_cast<int64_t>(bits - kOff) >> 52;
    e = static_cast<int>(k);
    bits -= static_cast<uint64_t>(e) << 52;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

// ln x for a positive double x of at most 24 significant bits (a float) with relative error
// below 2^-50: x = 2^e m, ln m = -ln c + ln(1 + r) with c = kLogInv[i] near 1/m, r = m c - 1
// exact (m c has at most 45 bits; Sterbenz), |r| <= 2^-7; ln(1 + r) by its series to r^8
// (relative truncation below 2^-59). Beside 1, c = 1 keeps the error relative; elsewhere
// |ln m| >= 2^-7 and |ln x| >= 0.3466 (e != 0) bound the absolute errors of the table and sums.
inline double log_fast(double x) {
    int e;
    const double m = split_log(x, e);
    const int i = static_cast<int>((m - 0.6875) * 128.0);
    const double r = m * kLogInv[i] - 1.0;
    const double r2 = r * r, r4 = r2 * r2;
    const double q = (-0.5 + r * (1.0 / 3)) + r2 * (-0.25 + r * 0.2) +
                     r4 * ((-1.0 / 6 + r * (1.0 / 7)) + r2 * -0.125);
    const double L = r + r2 * q;
    const double de = static_cast<double>(e);
    return de * kLn2Hi + (kLogNeg[i] + (de * kLn2Lo + L));
}

// The float that every value of [v(1 - eps), v(1 + eps)] rounds to (v >= 0), or false when that
// interval holds a rounding boundary. Rounding is monotone, so equal ends decide it.
inline bool round_interval(double v, double eps, float& out) {
    const double d = v * eps;
    const float a = static_cast<float>(v - d);
    const float b = static_cast<float>(v + d);
    if (a != b) return false;
    out = a;
    return true;
}

// The rounding test's bound for e^t with t = y ln x from log_fast (t within |t| 2^-49.8:
// log_fast's 2^-50 and the product's rounding).
inline double pow_fast_bound(double abs_t) { return kFastBound + abs_t * 0x1p-45; }

}  // namespace vorn::crmath_detail
