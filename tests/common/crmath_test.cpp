// The correctly rounded functions on values whose correct rounding is known (taken from an
// independent correctly rounded implementation; vorn-mathcheck compares them on every float),
// exact halfway powers, and the special values of the C conventions.
#include "common/crmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace vorn;

namespace {

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f become different, so
// the sign of a zero result is tested, and a NaN can equal a NaN with the same payload. memcpy
// reads the representation without breaking the aliasing rules.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(CrMath, ExpAndCoshAreCorrectlyRounded) {
    // -63.0994606 is where one C library's FMA and non-FMA paths disagree; the others reach
    // overflow, the subnormal range and underflow.
    const float exp_cases[][2] = {
        {-0x1.f8cbb2p+5f, 0x1.f45324p-92f}, {0x1p+0f, 0x1.5bf0a8p+1f},       {-0x1p+0f, 0x1.78b564p-2f},
        {0x1p-1f, 0x1.a61298p+0f},          {-0x1.4p+3f, 0x1.7cd79cp-15f},   {0x1.62e42ep+6f, 0x1.ffff08p+127f},
        {0x1.62e44p+6f, kInf},              {-0x1.5d58ap+6f, 0x1.ffff98p-127f}, {-0x1.9cp+6f, 0x1p-149f},
        {-0x1.9fe354p+6f, 0x1p-149f},       {-0x1.ap+6f, 0.0f},              {0x1.5798eep-27f, 1.0f},
        {-0x1.4p+6f, 0x1.7fd974p-116f},     {0x1.4p+4f, 0x1.ceb088p+28f},    {0.0f, 1.0f},
        {-kInf, 0.0f},                      {kInf, kInf}};
    for (const auto& c : exp_cases) EXPECT_EQ(bits(cr_expf(c[0])), bits(c[1])) << "expf(" << c[0] << ")";
    // For large x, cosh is about e^x / 2, so it overflows ln 2 later than expf: 89.4 must still be
    // finite, though e^89.4 is not, and 89.5 gives infinity.
    const float cosh_cases[][2] = {
        {0.0f, 1.0f},                    {0x1.a36e2ep-14f, 1.0f},        {0x1p-1f, 0x1.20ac18p+0f},
        {0x1p+0f, 0x1.8b0756p+0f},       {0x1.8p+1f, 0x1.422a4ap+3f},    {0x1.4p+3f, 0x1.5829dep+13f},
        {0x1.4p+5f, 0x1.a220d4p+56f},    {0x1.65999ap+6f, 0x1.f7e18p+127f}, {0x1.66p+6f, kInf},
        {-0x1p+1f, 0x1.e18fap+1f},       {-kInf, kInf}};
    for (const auto& c : cosh_cases) EXPECT_EQ(bits(cr_coshf(c[0])), bits(c[1])) << "coshf(" << c[0] << ")";
    // NaN results stay out of the tables because only being NaN is required here, not a particular
    // sign or payload.
    EXPECT_TRUE(std::isnan(cr_expf(std::nanf(""))));
    EXPECT_TRUE(std::isnan(cr_coshf(std::nanf(""))));
}

TEST(CrMath, PowIsCorrectlyRoundedIncludingExactHalfwayValues) {
    // Each row is base, exponent, expected result. The last row lies just past a tie: 4097^3 =
    // 68769820673 is 4097 above the float 68769816576, where the spacing is 8192, so its magnitude
    // rounds up to 68769824768.
    const float cases[][3] = {
        {0x1p-1f, 0x1.4cccccp+0f, 0x1.9fdf8cp-2f},        {0x1.d9999ap+1f, 0x1.2p+1f, 0x1.2fca5p+4f},
        {0x1.ff7ceep-1f, 0x1.2p+2f, 0x1.fdb338p-1f},      {0x1.9p+3f, 0x1.8cccccp+1f, 0x1.3a4a5p+11f},
        {0x1.47ae14p-7f, 0x1.7f5c28p+2f, 0x1.26bda2p-40f}, {0x1.00068ep+0f, 0x1.033334p+0f, 0x1.0006a2p+0f},
        {0x1.b8p+5f, 0x1.19999ap+2f, 0x1.5ace3ap+25f},    {0x1.79ca1p-67f, 0x1.8p+2f, 0.0f},
        {0x1p+1f, 0x1.ff999ap+6f, 0x1.ddb6a2p+127f},
        // Exactly halfway, rounded to the even neighbour: 4097^2 = 2^24 + 8193 (odd at a spacing
        // of 2), (x^1.5)^2 = x^3 for a square x (a case another correctly rounded library rounds
        // up), 2^-150 between 0 and the smallest subnormal.
        {4097.0f, 2.0f, 16785408.0f},                     {0x1.1aa9p+0f, 1.5f, 0x1.290394p+0f},
        {0x1p-75f, 2.0f, 0.0f},                           {0x1p+1f, -150.0f, 0.0f},
        {-4097.0f, 3.0f, -68769824768.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(bits(cr_powf(c[0], c[1])), bits(c[2])) << "powf(" << c[0] << ", " << c[1] << ")";
    // The overload with a third argument reports which route produced the result, so a tie that
    // came out right by another route would still fail here.
    CrPath path;
    cr_powf(4097.0f, 2.0f, path);
    EXPECT_EQ(path, CrPath::Exact);
    cr_powf(0x1p-1f, 0x1.4cccccp+0f, path);
    EXPECT_EQ(path, CrPath::Fast);
}

TEST(CrMath, PowSpecialValuesFollowTheCConventions) {
    const float nan = std::nanf("");
    // Rows with -0.0f or -kInf and an odd integer exponent keep the sign, which only the bit
    // comparison can see for zeros. 10^39 is beyond the largest float and 10^-46 is under half of
    // 2^-149, so they reach infinity and zero from finite arguments.
    const float cases[][3] = {
        {2.0f, 0.0f, 1.0f},    {nan, 0.0f, 1.0f},     {1.0f, nan, 1.0f},     {-1.0f, kInf, 1.0f},
        {-2.0f, 3.0f, -8.0f},  {-2.0f, 2.0f, 4.0f},   {0.0f, -2.0f, kInf},   {-0.0f, -1.0f, -kInf},
        {-0.0f, 3.0f, -0.0f},  {0.0f, 1.5f, 0.0f},    {0.5f, kInf, 0.0f},    {0.5f, -kInf, kInf},
        {2.0f, -kInf, 0.0f},   {2.0f, kInf, kInf},    {kInf, -1.0f, 0.0f},   {-kInf, 3.0f, -kInf},
        {-kInf, -3.0f, -0.0f}, {-kInf, 2.0f, kInf},   {10.0f, 39.0f, kInf},  {10.0f, -46.0f, 0.0f},
        {2.0f, -149.0f, 0x1p-149f}};
    for (const auto& c : cases)
        EXPECT_EQ(bits(cr_powf(c[0], c[1])), bits(c[2])) << "powf(" << c[0] << ", " << c[1] << ")";
    // 1.0f / 3.0f is not an integer, so a negative base has no real result, not even the cube root
    // -2.
    EXPECT_TRUE(std::isnan(cr_powf(-8.0f, 1.0f / 3.0f)));
    EXPECT_TRUE(std::isnan(cr_powf(nan, 2.0f)));
}

TEST(CrMath, ExactPowerTest) {
    // The third argument is the candidate power as a double, and the answer is true only if it
    // equals x^y exactly: 0.25^2.5 = (1/2)^5 = 1/32.
    EXPECT_TRUE(cr_pow_is_exact(9.0f, 0.5f, 3.0));
    EXPECT_TRUE(cr_pow_is_exact(4.0f, 1.5f, 8.0));
    EXPECT_TRUE(cr_pow_is_exact(0.25f, 2.5f, 1.0 / 32));
    EXPECT_TRUE(cr_pow_is_exact(2.0f, -150.0f, 0x1p-150));
    EXPECT_TRUE(cr_pow_is_exact(81.0f, 0.25f, 3.0));
    EXPECT_FALSE(cr_pow_is_exact(3.0f, 1.5f, std::pow(3.0, 1.5)));
    // 9^-0.5 is exactly 1/3, but no double holds 1/3, so the candidate can only be near it.
    EXPECT_FALSE(cr_pow_is_exact(9.0f, -0.5f, 1.0 / 3));
    EXPECT_FALSE(cr_pow_is_exact(2.0f, 0.5f, std::sqrt(2.0)));
    EXPECT_FALSE(cr_pow_is_exact(3.0f, 40.0f, 1.0));
}

// The lane forms (the plain loops, the vector form where the CPU has it, the fused power, cosh
// and exponential) give each lane the scalar function's bits, for every count of lanes and with decided, undecided (exact halfway
// powers, the accurate path) and special arguments side by side.
TEST(CrMath, LaneFormsEqualTheScalarFunctions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // xs and ys are read at the same index, so they must keep equal lengths; N is taken from xs
    // alone. Reordering either one changes which powers are tested.
    const float xs[] = {0.5f,  2.0f,      -1.5f, 100.0f,  nan,    kInf,  0.0f,       1.0f,  4097.0f,  -63.0994606f,
                        88.7f, -103.97f,  9.0f,  1.2345f, 1e-30f, 3.75f, -0.0f,      200.5f, 0x1p-149f, 0.999999f};
    const float ys[] = {2.5f, 1.5f,  3.0f, -2.0f, 1.0f, 0.5f,  2.0f,     nan,  2.0f, 1.75f,
                        1.0f, 4.25f, 0.5f, 3.3f,  2.0f, -kInf, 0.1234f,  1.0f, 1.0f, 1e6f};
    constexpr int N = sizeof xs / sizeof xs[0];
    using Unary = void (*)(int, const float*, float*);
    using Binary = void (*)(int, const float*, const float*, float*);
    // One index f walks all three vectors, bounded by exps.size(), so a form added to one must be
    // added to the others at the same position.
    std::vector<Unary> exps = {crmath_detail::expf_lanes_scalar, cr_expf_lanes};
    std::vector<Unary> coshs = {crmath_detail::coshf_lanes_scalar, cr_coshf_lanes};
    std::vector<Binary> pows = {crmath_detail::powf_lanes_scalar, cr_powf_lanes};
    if (crmath_detail::have_avx2()) {
        exps.push_back(crmath_detail::expf_lanes_avx2);
        coshs.push_back(crmath_detail::coshf_lanes_avx2);
        pows.push_back(crmath_detail::powf_lanes_avx2);
    }
    // A window of n arguments slides over the table, so neighbours change and an argument away
    // from the ends visits each lane position. For n = 3, a runs from 0 to 17.
    for (int n = 1; n <= kCrLanes; ++n)
        for (int a = 0; a + n <= N; ++a) {
            float out[kCrLanes];
            for (std::size_t f = 0; f < exps.size(); ++f) {
                exps[f](n, xs + a, out);
                // NaN lanes are compared by bits as well, so a lane form must return the same NaN
                // as the scalar function.
                for (int i = 0; i < n; ++i) EXPECT_EQ(bits(out[i]), bits(cr_expf(xs[a + i]))) << f << " exp " << xs[a + i];
                coshs[f](n, xs + a, out);
                for (int i = 0; i < n; ++i) EXPECT_EQ(bits(out[i]), bits(cr_coshf(xs[a + i]))) << f << " cosh " << xs[a + i];
                pows[f](n, xs + a, ys + a, out);
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(bits(out[i]), bits(cr_powf(xs[a + i], ys[a + i])))
                        << f << " pow " << xs[a + i] << " " << ys[a + i];
            }
            float pw[kCrLanes], ch[kCrLanes];
            cr_powf_coshf_lanes(n, xs + a, ys + a, pw, ch);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(bits(pw[i]), bits(cr_powf(xs[a + i], ys[a + i]))) << "fused pow " << xs[a + i];
                EXPECT_EQ(bits(ch[i]), bits(cr_coshf(xs[a + i]))) << "fused cosh " << xs[a + i];
            }
            float e[kCrLanes];
            // ch is filled and checked again for each cap, since the cap may affect only the
            // exponential.
            for (const float cap : {10.0f, 80.0f}) {
                cr_expf_neg_powf_coshf_lanes(n, xs + a, ys + a, cap, e, ch);
                for (int i = 0; i < n; ++i) {
                    // Rebuilds the expected value from scalar calls: the power is capped before it
                    // is negated. 4097^2 = 16785408 becomes 10 under the first cap, so the lane
                    // must hold exp(-10).
                    float P = cr_powf(xs[a + i], ys[a + i]);
                    // A NaN power fails this comparison and passes through, so the fused form must
                    // not turn it into the cap.
                    if (P > cap) P = cap;
                    EXPECT_EQ(bits(e[i]), bits(cr_expf(-P))) << "fused exp " << xs[a + i] << " " << ys[a + i];
                    EXPECT_EQ(bits(ch[i]), bits(cr_coshf(xs[a + i]))) << "fused cosh " << xs[a + i];
                }
            }
        }
}
