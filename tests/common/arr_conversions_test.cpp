/*
 * Pins one-based, bounds-checked array access and the truncating, wrapping, saturating and
 * rounding conversions with small worked values.
 */
#include <gtest/gtest.h>

#include "common/arr.h"
#include "common/conversions.h"

using namespace vorn;

TEST(Arr, OneBasedAndChecked) {
    Arr1<int, 3> a;
    a(1) = 5;
    a(3) = 7;
    EXPECT_EQ(a.v[0], 5);
    EXPECT_EQ(a.v[2], 7);
    EXPECT_THROW(a(0), std::out_of_range);
    EXPECT_THROW(a(4), std::out_of_range);
    Arr2<int, 2, 3> b;
    b(2, 1) = 9;  // column-major: (2,1) is the second element
    EXPECT_EQ(b.v[1], 9);
    EXPECT_THROW(b(3, 1), std::out_of_range);
    EXPECT_THROW(b(1, 4), std::out_of_range);
}

TEST(Conversions, IntegerAndRounding) {
    EXPECT_EQ(f_int(-2.7), -2);
    EXPECT_EQ(f_int(2.7), 2);
    EXPECT_EQ(f_int(std::nan("")), 0);
    // 40000 - 65536 = -25536, whereas sat16 stops at the upper limit.
    EXPECT_EQ(wrap16(40000), -25536);
    EXPECT_EQ(sat16(40000), 32767);
    // Halves go away from zero, not to the even neighbour.
    EXPECT_EQ(f_anint(2.5f), 3.0f);
    EXPECT_EQ(f_anint(-2.5f), -3.0f);
    EXPECT_EQ(f_nint(-0.5), -1);
    EXPECT_FLOAT_EQ(round3(1.2346f), 1.235f);
    EXPECT_FLOAT_EQ(round3(-1.2346f), -1.235f);
    EXPECT_EQ(freq_index(3.4f, 0.05f), 68);
    // The quotient of about 1000000 is held at 32767.
    EXPECT_EQ(freq_index(1000.0f, 0.001f), 32767);
}
