// Fixed-column editing against the exact strings each edit descriptor gives, and list-directed
// number reading.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sao/fixedcol.h"

using namespace vorn::fixedcol;

namespace {

// One expected result: desc is a single edit descriptor without the parentheses, and expect is the
// whole field with its leading blanks, so its length must equal the width in desc.
struct OutCase {
    const char* desc;
    float value;
    const char* expect;
};

// Wraps one descriptor in the parentheses that parse_format requires and returns the first parsed
// item. A function that returns a value cannot use ASSERT, so after a failed parse it goes on to
// at(0), which throws on an empty list instead of reading past its end.
Edit edit_of(const std::string& d) {
    Format f;
    std::string err;
    EXPECT_TRUE(parse_format("(" + d + ")", f, err)) << err;
    return f.items.at(0);
}

// The field each descriptor gives for each value: right-justified, the 0 before the point only
// where there is room, asterisks when the value does not fit.
const OutCase kOut[] = {
    {"F8.3", 0.0f, "   0.000"},
    {"F7.3", 0.0f, "  0.000"},
    {"F6.3", 0.0f, " 0.000"},
    {"F4.3", 0.0f, ".000"},
    {"F5.2", 0.0f, " 0.00"},
    {"F5.0", 0.0f, "   0."},
    {"E11.6E1", 0.0f, "0.000000E+0"},
    {"E8.3E1", 0.0f, "0.000E+0"},
    {"E9.4E1", 0.0f, "0.0000E+0"},
    {"F8.3", -0.0f, "  -0.000"},
    {"F7.3", -0.0f, " -0.000"},
    {"F6.3", -0.0f, "-0.000"},
    {"F4.3", -0.0f, "****"},
    {"F5.2", -0.0f, "-0.00"},
    {"F5.0", -0.0f, "  -0."},
    {"E11.6E1", -0.0f, "-.000000E+0"},
    {"E8.3E1", -0.0f, "-.000E+0"},
    {"E9.4E1", -0.0f, "-.0000E+0"},
    {"F8.3", 0.5f, "   0.500"},
    {"F7.3", 0.5f, "  0.500"},
    {"F6.3", 0.5f, " 0.500"},
    {"F4.3", 0.5f, ".500"},
    {"F5.2", 0.5f, " 0.50"},
    {"F5.0", 0.5f, "   0."},
    {"E11.6E1", 0.5f, "0.500000E+0"},
    {"E8.3E1", 0.5f, "0.500E+0"},
    {"E9.4E1", 0.5f, "0.5000E+0"},
    {"F8.3", -0.5f, "  -0.500"},
    {"F7.3", -0.5f, " -0.500"},
    {"F6.3", -0.5f, "-0.500"},
    {"F4.3", -0.5f, "****"},
    {"F5.2", -0.5f, "-0.50"},
    {"F5.0", -0.5f, "  -0."},
    {"E11.6E1", -0.5f, "-.500000E+0"},
    {"E8.3E1", -0.5f, "-.500E+0"},
    {"E9.4E1", -0.5f, "-.5000E+0"},
    {"F8.3", 0.125f, "   0.125"},
    {"F7.3", 0.125f, "  0.125"},
    {"F6.3", 0.125f, " 0.125"},
    {"F4.3", 0.125f, ".125"},
    {"F5.2", 0.125f, " 0.12"},
    {"F5.0", 0.125f, "   0."},
    {"E11.6E1", 0.125f, "0.125000E+0"},
    {"E8.3E1", 0.125f, "0.125E+0"},
    {"E9.4E1", 0.125f, "0.1250E+0"},
    {"F8.3", 9999.9996f, "********"},
    {"F7.3", 9999.9996f, "*******"},
    {"F6.3", 9999.9996f, "******"},
    {"F4.3", 9999.9996f, "****"},
    {"F5.2", 9999.9996f, "*****"},
    {"F5.0", 9999.9996f, "*****"},
    {"E11.6E1", 9999.9996f, "0.100000E+5"},
    {"E8.3E1", 9999.9996f, "0.100E+5"},
    {"E9.4E1", 9999.9996f, "0.1000E+5"},
    {"F8.3", 9999.9994f, "9999.999"},
    {"F7.3", 9999.9994f, "*******"},
    {"F6.3", 9999.9994f, "******"},
    {"F4.3", 9999.9994f, "****"},
    {"F5.2", 9999.9994f, "*****"},
    {"F5.0", 9999.9994f, "*****"},
    {"E11.6E1", 9999.9994f, "0.100000E+5"},
    {"E8.3E1", 9999.9994f, "0.100E+5"},
    {"E9.4E1", 9999.9994f, "0.1000E+5"},
    {"F8.3", -1234.5f, "********"},
    {"F7.3", -1234.5f, "*******"},
    {"F6.3", -1234.5f, "******"},
    {"F4.3", -1234.5f, "****"},
    {"F5.2", -1234.5f, "*****"},
    {"F5.0", -1234.5f, "*****"},
    {"E11.6E1", -1234.5f, "-.123450E+4"},
    {"E8.3E1", -1234.5f, "-.123E+4"},
    {"E9.4E1", -1234.5f, "-.1234E+4"},
    {"F8.3", 122.5f, " 122.500"},
    {"F7.3", 122.5f, "122.500"},
    {"F6.3", 122.5f, "******"},
    {"F4.3", 122.5f, "****"},
    {"F5.2", 122.5f, "*****"},
    {"F5.0", 122.5f, " 122."},
    {"E11.6E1", 122.5f, "0.122500E+3"},
    {"E8.3E1", 122.5f, "0.122E+3"},
    {"E9.4E1", 122.5f, "0.1225E+3"},
    {"F8.3", 1.0e-12f, "   0.000"},
    {"F7.3", 1.0e-12f, "  0.000"},
    {"F6.3", 1.0e-12f, " 0.000"},
    {"F4.3", 1.0e-12f, ".000"},
    {"F5.2", 1.0e-12f, " 0.00"},
    {"F5.0", 1.0e-12f, "   0."},
    {"E11.6E1", 1.0e-12f, "***********"},
    {"E8.3E1", 1.0e-12f, "********"},
    {"E9.4E1", 1.0e-12f, "*********"},
    {"F8.3", -4.95e6f, "********"},
    {"F7.3", -4.95e6f, "*******"},
    {"F6.3", -4.95e6f, "******"},
    {"F4.3", -4.95e6f, "****"},
    {"F5.2", -4.95e6f, "*****"},
    {"F5.0", -4.95e6f, "*****"},
    {"E11.6E1", -4.95e6f, "-.495000E+7"},
    {"E8.3E1", -4.95e6f, "-.495E+7"},
    {"E9.4E1", -4.95e6f, "-.4950E+7"},
    {"F8.3", 1234.5f, "1234.500"},
    {"F7.3", 1234.5f, "*******"},
    {"F6.3", 1234.5f, "******"},
    {"F4.3", 1234.5f, "****"},
    {"F5.2", 1234.5f, "*****"},
    {"F5.0", 1234.5f, "1234."},
    {"E11.6E1", 1234.5f, "0.123450E+4"},
    {"E8.3E1", 1234.5f, "0.123E+4"},
    {"E9.4E1", 1234.5f, "0.1234E+4"},
    {"F8.3", 123.4f, " 123.400"},
    {"F7.3", 123.4f, "123.400"},
    {"F6.3", 123.4f, "******"},
    {"F4.3", 123.4f, "****"},
    {"F5.2", 123.4f, "*****"},
    {"F5.0", 123.4f, " 123."},
    {"E11.6E1", 123.4f, "0.123400E+3"},
    {"E8.3E1", 123.4f, "0.123E+3"},
    {"E9.4E1", 123.4f, "0.1234E+3"},
    {"F8.3", 12345.0f, "********"},
    {"F7.3", 12345.0f, "*******"},
    {"F6.3", 12345.0f, "******"},
    {"F4.3", 12345.0f, "****"},
    {"F5.2", 12345.0f, "*****"},
    {"F5.0", 12345.0f, "*****"},
    {"E11.6E1", 12345.0f, "0.123450E+5"},
    {"E8.3E1", 12345.0f, "0.123E+5"},
    {"E9.4E1", 12345.0f, "0.1234E+5"},
    {"F8.3", 0.0005f, "   0.001"},
    {"F7.3", 0.0005f, "  0.001"},
    {"F6.3", 0.0005f, " 0.001"},
    {"F4.3", 0.0005f, ".001"},
    {"F5.2", 0.0005f, " 0.00"},
    {"F5.0", 0.0005f, "   0."},
    {"E11.6E1", 0.0005f, "0.500000E-3"},
    {"E8.3E1", 0.0005f, "0.500E-3"},
    {"E9.4E1", 0.0005f, "0.5000E-3"},
    {"F8.3", 0.0015f, "   0.002"},
    {"F7.3", 0.0015f, "  0.002"},
    {"F6.3", 0.0015f, " 0.002"},
    {"F4.3", 0.0015f, ".002"},
    {"F5.2", 0.0015f, " 0.00"},
    {"F5.0", 0.0015f, "   0."},
    {"E11.6E1", 0.0015f, "0.150000E-2"},
    {"E8.3E1", 0.0015f, "0.150E-2"},
    {"E9.4E1", 0.0015f, "0.1500E-2"},
    {"F8.3", 2.5e-5f, "   0.000"},
    {"F7.3", 2.5e-5f, "  0.000"},
    {"F6.3", 2.5e-5f, " 0.000"},
    {"F4.3", 2.5e-5f, ".000"},
    {"F5.2", 2.5e-5f, " 0.00"},
    {"F5.0", 2.5e-5f, "   0."},
    {"E11.6E1", 2.5e-5f, "0.250000E-4"},
    {"E8.3E1", 2.5e-5f, "0.250E-4"},
    {"E9.4E1", 2.5e-5f, "0.2500E-4"},
    {"F8.3", 999.9f, " 999.900"},
    {"F7.3", 999.9f, "999.900"},
    {"F6.3", 999.9f, "******"},
    {"F4.3", 999.9f, "****"},
    {"F5.2", 999.9f, "*****"},
    {"F5.0", 999.9f, "1000."},
    {"E11.6E1", 999.9f, "0.999900E+3"},
    {"E8.3E1", 999.9f, "0.100E+4"},
    {"E9.4E1", 999.9f, "0.9999E+3"},
    {"F8.3", 1.0e10f, "********"},
    {"F7.3", 1.0e10f, "*******"},
    {"F6.3", 1.0e10f, "******"},
    {"F4.3", 1.0e10f, "****"},
    {"F5.2", 1.0e10f, "*****"},
    {"F5.0", 1.0e10f, "*****"},
    {"E11.6E1", 1.0e10f, "***********"},
    {"E8.3E1", 1.0e10f, "********"},
    {"E9.4E1", 1.0e10f, "*********"},
    {"F8.3", 99.5f, "  99.500"},
    {"F7.3", 99.5f, " 99.500"},
    {"F6.3", 99.5f, "99.500"},
    {"F4.3", 99.5f, "****"},
    {"F5.2", 99.5f, "99.50"},
    {"F5.0", 99.5f, " 100."},
    {"E11.6E1", 99.5f, "0.995000E+2"},
    {"E8.3E1", 99.5f, "0.995E+2"},
    {"E9.4E1", 99.5f, "0.9950E+2"},
    {"F8.3", 3.0f, "   3.000"},
    {"F7.3", 3.0f, "  3.000"},
    {"F6.3", 3.0f, " 3.000"},
    {"F4.3", 3.0f, "****"},
    {"F5.2", 3.0f, " 3.00"},
    {"F5.0", 3.0f, "   3."},
    {"E11.6E1", 3.0f, "0.300000E+1"},
    {"E8.3E1", 3.0f, "0.300E+1"},
    {"E9.4E1", 3.0f, "0.3000E+1"},
    {"F8.3", -0.0004f, "  -0.000"},
    {"F7.3", -0.0004f, " -0.000"},
    {"F6.3", -0.0004f, "-0.000"},
    {"F4.3", -0.0004f, "****"},
    {"F5.2", -0.0004f, "-0.00"},
    {"F5.0", -0.0004f, "  -0."},
    {"E11.6E1", -0.0004f, "-.400000E-3"},
    {"E8.3E1", -0.0004f, "-.400E-3"},
    {"E9.4E1", -0.0004f, "-.4000E-3"},
};

}  // namespace

TEST(FixedColOutput, RealsFillTheirFieldsExactly) {
    for (const OutCase& c : kOut) {
        Edit ed = edit_of(c.desc);
        // The message names both descriptor and value because the table repeats each of them in
        // many rows.
        EXPECT_EQ(write_real(c.value, ed), c.expect) << c.desc << " of " << c.value;
    }
}

// The last argument of write_e is the count of exponent digits, and 0 selects the default form: a
// letter with two digits, or sign and three digits without the letter. The mantissa starts with 0,
// so 1.0e-300 is 0.1 times ten to the -299. Rounding can carry into the exponent: 0.99999999999995
// at twelve digits becomes 0.100000000000E+01.
TEST(FixedColOutput, DoublesInTwoDigitExponentForm) {
    struct { double v; const char* expect; } cases[] = {
        {6471.123456789, "  0.647112345679E+04"},
        {1.0e-300, "  0.100000000000-299"},   // three-digit exponent drops the letter
        {-1.0e100, " -0.100000000000+101"},
        {0.0, "  0.000000000000E+00"},
        {6370.0, "  0.637000000000E+04"},
        {-2.5e-5, " -0.250000000000E-04"},
        {0.99999999999995, "  0.100000000000E+01"},
        {123456789012345.0, "  0.123456789012E+15"},
    };
    for (auto& c : cases) EXPECT_EQ(write_e(c.v, 20, 12, 0), c.expect) << c.v;
}

// NaN and infinities ignore the decimal count and are right-justified in the width; a field too
// narrow for the shortest spelling is filled with asterisks.
TEST(FixedColOutput, SpecialValuesAndIntegers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(write_f(nan, 8, 3), "     NaN");
    EXPECT_EQ(write_f(nan, 2, 1), "**");
    EXPECT_EQ(write_e(nan, 11, 6, 1), "        NaN");
    // The long spelling is used as soon as it fits, here in exactly eight columns; narrower fields
    // fall back to Inf.
    EXPECT_EQ(write_f(inf, 8, 3), "Infinity");
    EXPECT_EQ(write_f(inf, 3, 1), "Inf");
    EXPECT_EQ(write_f(inf, 4, 1), " Inf");
    EXPECT_EQ(write_e(inf, 11, 6, 1), "   Infinity");
    // With its sign the long spelling needs nine columns, so eight columns give the short one.
    EXPECT_EQ(write_f(-inf, 8, 3), "    -Inf");
    EXPECT_EQ(write_f(-inf, 3, 1), "***");
    EXPECT_EQ(write_f(-inf, 4, 1), "-Inf");
    EXPECT_EQ(write_e(-inf, 11, 6, 1), "  -Infinity");
    // An integer that does not fit is never cut to its last digits, which would read back as
    // another number; the sign counts towards the width, as -100 in three columns shows.
    EXPECT_EQ(write_int(10, 1), "*");
    EXPECT_EQ(write_int(-5, 3), " -5");
    EXPECT_EQ(write_int(-99, 3), "-99");
    EXPECT_EQ(write_int(-100, 3), "***");
    EXPECT_EQ(write_int(0, 2), " 0");
    EXPECT_EQ(write_a("abc", 5), "  abc");
    // Text differs from numbers here: a field that is too narrow keeps the leftmost characters and
    // gives no asterisks.
    EXPECT_EQ(write_a("abc", 2), "ab");
}

// The second argument of read_real is the number of implied decimals, applied only when the field
// has no point. With 3, "   12345" is 12345 / 1000 = 12.345, and "  1234E2" is 1.234 times 100 =
// 123.4, so an explicit exponent does not switch the scaling off.
TEST(FixedColInput, RealFields) {
    struct { const char* field; float expect; } cases[] = {
        {"   12345", 12.345f},  // implied decimals
        {"     123", 0.123f},
        {"  1234E2", 123.4f},
        {"   1.5+2", 150.0f},   // exponent letter left out
        {"    .100", 0.1f},
        {"        ", 0.0f},
        {"1 2 3 . ", 123.0f},   // blanks ignored
        {"    -1.5", -1.5f},
        {"   1.e5 ", 1.0e5f},
        {"       .", 0.0f},
        {"  -     ", 0.0f},     // a lone sign is zero in a real field
        {"   +.5  ", 0.5f},
        {" 1.5D-1 ", 0.15f},
        {"   1.5Q1", 15.0f},
        {" 0.1E+ 2", 10.0f},
        {"   1 e 1", 0.01f},    // "1e1" with three implied decimals
        {"1.5", 1.5f},          // short field: blank-padded
    };
    for (auto& c : cases) {
        // The start value -7 is not expected from any row, so the rows that expect 0 prove that
        // blank fields, a lone point and a lone sign really store zero.
        float v = -7.0f;
        std::string err;
        ASSERT_TRUE(read_real(c.field, 3, v, err)) << c.field << ": " << err;
        // The comparison is exact, so the reader must arrive at the same float as the literal and
        // not merely at a near one.
        EXPECT_EQ(v, c.expect) << "[" << c.field << "]";
    }
    float v = -7.0f;
    std::string err;
    ASSERT_TRUE(read_real("  -1E-50", 3, v, err));
    // Underflow is accepted and keeps the sign. Since -0.0 == 0.0 holds, only signbit can tell the
    // two zeros apart.
    EXPECT_TRUE(v == 0.0f && std::signbit(v));
    ASSERT_TRUE(read_real("  1e400 ", 3, v, err));
    // Overflow is not an error either: the call succeeds and stores infinity.
    EXPECT_TRUE(std::isinf(v));
    ASSERT_TRUE(read_real("     NaN", 3, v, err));
    EXPECT_TRUE(std::isnan(v));
    ASSERT_TRUE(read_real("     inf", 3, v, err));
    EXPECT_TRUE(std::isinf(v) && v > 0);
    double d = 0;
    // The same call reads a double. The field has its own point, so the 12 implied decimals have
    // no effect.
    ASSERT_TRUE(read_real(" 0.647112345679E+04", 12, d, err));
    EXPECT_EQ(d, 6471.12345679);
    // Rejected fields: an exponent letter with no digits after it, a second point, a stray letter,
    // and an exponent with no mantissa before it.
    for (const char* bad : {"  1.5E  ", "   1.5e ", "  12.3.4", "   1.5x ", "  E5    "}) {
        v = -7.0f;
        EXPECT_FALSE(read_real(bad, 3, v, err)) << bad;
        // A failed read must leave the caller's variable as it was.
        EXPECT_EQ(v, -7.0f);
    }
}

// Blanks inside the field are dropped, so "1 2" is 12 and "- 3" is -3, and a blank or empty field
// is 0. Unlike in a real field, a sign with no digits is an error, and so is a decimal point.
TEST(FixedColInput, IntegerFields) {
    struct { const char* field; bool ok; int expect; } cases[] = {
        {"  -", false, 0}, {"+ 5", true, 5}, {" 1.", false, 0}, {"  *", false, 0},
        {"   ", true, 0},  {" -0", true, 0}, {"a  ", false, 0}, {"12 ", true, 12},
        {"1 2", true, 12}, {"- 3", true, -3}, {" + ", false, 0}, {"999", true, 999},
        {"", true, 0},
    };
    for (auto& c : cases) {
        int32_t v = -7;
        std::string err;
        EXPECT_EQ(read_int(c.field, v, err), c.ok) << "[" << c.field << "]";
        // For rejected fields the variable must still hold the -7 set before the call.
        EXPECT_EQ(v, c.ok ? c.expect : -7) << "[" << c.field << "]";
    }
}

// Covers repeat counts, positioning items, line counts and column layout, then formats that must
// be refused.
TEST(FixedColFormat, ParsesItemsAndLines) {
    Format f;
    std::string err;
    ASSERT_TRUE(parse_format("(15F8.3)", f, err));
    EXPECT_EQ(f.data_per_line, 15);
    // The count is rounded up: 40 values at 15 per line take lines of 15, 15 and 10. No values
    // take no lines.
    EXPECT_EQ(lines_for(f, 40), 3);
    EXPECT_EQ(lines_for(f, 0), 0);
    ASSERT_TRUE(parse_format("(I3, TR2, 2E11.6E1, 1X, A)", f, err));
    // Repeat counts are expanded, so 2E11.6E1 gives two items beside I3, TR2, 1X and A. The size
    // of six also shows that parsing replaces the 15 items left in f by the previous call.
    ASSERT_EQ(f.items.size(), 6u);
    // Only the items that carry data count, which leaves out TR2 and 1X.
    EXPECT_EQ(f.data_per_line, 4);
    EXPECT_EQ(f.items[2].e, 1);
    auto cols = field_columns(f);
    ASSERT_EQ(cols.size(), 4u);
    // Each pair is a zero-based start column and a width. I3 covers columns 0 to 2 and TR2 skips
    // two, so the first E field starts at 5. The second starts at 16 and ends before 27, and 1X
    // moves A to 28.
    EXPECT_EQ(cols[1], (std::pair<int, int>(5, 11)));
    EXPECT_EQ(cols[3].first, 28);
    ASSERT_TRUE(parse_format("(6E20.12)", f, err));
    // An E descriptor without an exponent part stores 0, the value that the output tests pass to
    // write_e for its default form.
    EXPECT_EQ(f.items[0].e, 0);
    for (const char* bad : {"15F8.3", "(15G8.3)", "(F8)", "(I)", "(TR2)", "(3I3 F8.3)"})
        EXPECT_FALSE(parse_format(bad, f, err)) << bad;
}

// List-directed text has no field width: a blank, comma or slash ends the number, so "5 km" gives
// 5 but "0.4abc" is an error. Ok does not imply a stored value, because a null item (",", "2*") or
// a slash also returns Ok and leaves the variable alone. Text with nothing in it returns End.
TEST(ListDirected, OneNumber) {
    struct { const char* text; ListStatus st; float expect; } cases[] = {
        {"1+2", ListStatus::Ok, 100.0f},  {"1d2", ListStatus::Ok, 100.0f},
        {"2*5", ListStatus::Ok, 5.0f},    {"3,5", ListStatus::Ok, 3.0f},
        {"5 km", ListStatus::Ok, 5.0f},   {"/", ListStatus::Ok, -7.0f},
        {"", ListStatus::End, -7.0f},     {"   ", ListStatus::End, -7.0f},
        {"0.4abc", ListStatus::Error, -7.0f}, {"T", ListStatus::Error, -7.0f},
        {"2*", ListStatus::Ok, -7.0f},    {",", ListStatus::Ok, -7.0f},
        {"1.e", ListStatus::Error, -7.0f}, {"e5", ListStatus::Error, -7.0f},
        {"+", ListStatus::Error, -7.0f},  {"1.5e+", ListStatus::Error, -7.0f},
        {" 5.", ListStatus::Ok, 5.0f},    {"1.5q2", ListStatus::Ok, 150.0f},
        {"1-2", ListStatus::Ok, 0.01f},   {".5", ListStatus::Ok, 0.5f},
        {"0x10", ListStatus::Error, -7.0f},
    };
    for (auto& c : cases) {
        float v = -7.0f;
        std::string err;
        EXPECT_EQ(read_list_number(c.text, v, err), c.st) << "[" << c.text << "]";
        // A result of -7 means nothing was stored; beside status Ok that marks a null item or a
        // slash.
        EXPECT_EQ(v, c.expect) << "[" << c.text << "]";
    }
    float v = 0;
    std::string err;
    EXPECT_EQ(read_list_number("NaN", v, err), ListStatus::Ok);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(read_list_number("-inf", v, err), ListStatus::Ok);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(read_list_number("1e400", v, err), ListStatus::Ok);
    EXPECT_TRUE(std::isinf(v));
}

namespace {
// Hands out the lines of a vector one at a time. k is the index of the next line and stays at the
// end once the lines run out, so further calls keep returning false.
struct Lines : LineSource {
    std::vector<std::string> lines;
    size_t k = 0;
    bool next_line(std::string& line) override {
        if (k >= lines.size()) return false;
        line = lines[k++];
        return true;
    }
};
}  // namespace

// One reader serves all the records in turn, so each read starts on the line after the last one
// the previous record touched. The order of the blocks therefore has to match the order of
// src.lines.
TEST(ListDirected, RecordsSpanLinesWithNullsAndSlash) {
    Lines src;
    src.lines = {"1.5, 2", "  3*4.0 ,, 9 ignored-not", "7 8 9 10", "1,,3 /", "5 / 6", "2*", "1", "2"};
    ListRecordReader rd(src);
    std::string err;
    float a[6] = {-1, -1, -1, -1, -1, -1};
    // The record takes six values from two lines; the rest of the second line is skipped.
    ASSERT_EQ(rd.read_record(a, 6, err), ListStatus::Ok) << err;
    // "3*4.0" supplies three values. The comma after it is the separator, and the second comma
    // makes a null as the sixth item, so a[5] keeps its -1.
    EXPECT_EQ(std::vector<float>(a, a + 6), (std::vector<float>{1.5f, 2, 4, 4, 4, -1}));
    int32_t b[3] = {0, 0, 0};
    ASSERT_EQ(rd.read_record(b, 3, err), ListStatus::Ok);
    // The 10 left on the line is dropped and does not begin the next record.
    EXPECT_EQ(std::vector<int32_t>(b, b + 3), (std::vector<int32_t>{7, 8, 9}));
    double c[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(rd.read_record(c, 5, err), ListStatus::Ok);  // null keeps, "/" ends
    EXPECT_EQ(std::vector<double>(c, c + 5), (std::vector<double>{1, -1, 3, -1, -1}));
    float d[2] = {-1, -1};
    ASSERT_EQ(rd.read_record(d, 2, err), ListStatus::Ok);
    // The slash ends the record with d[1] untouched, and the 6 behind it is not read.
    EXPECT_EQ(std::vector<float>(d, d + 2), (std::vector<float>{5, -1}));
    float e[3] = {-1, -1, -1};
    ASSERT_EQ(rd.read_record(e, 3, err), ListStatus::Ok);  // "2*" are two nulls, then 1
    EXPECT_EQ(std::vector<float>(e, e + 3), (std::vector<float>{-1, -1, 1}));
    float f[2];
    // One line, "2", is left for a record of two values, so the input runs out in the middle of
    // the record and the status is End, not Ok.
    EXPECT_EQ(rd.read_record(f, 2, err), ListStatus::End);
    Lines bad;
    bad.lines = {"1 2 x"};
    ListRecordReader rb(bad);
    // The first two items are valid, but one bad item makes the whole record an Error.
    EXPECT_EQ(rb.read_record(f, 3, err), ListStatus::Error);
}

TEST(FixedColOutput, FixedPointOfFloatsRoundsTheExactValue) {
    // Every float is printed from its exact binary value, ties to even, as printf does.
    uint32_t x = 12345;
    for (int k = 0; k < 200000; ++k) {
        // Unsigned arithmetic wraps by definition and the start value is fixed, so each run tests
        // the same sequence and a failure can be repeated.
        x = x * 1664525u + 1013904223u;
        const float mag[] = {1e-4f, 0.01f, 1.0f, 100.0f, 1e4f, 1e7f};
        // The remainder gives 0 to 1999.999, which mag then scales across eleven decades. The sign
        // is negative only when the top two bits of x are both zero, about one value in four.
        float v = static_cast<float>(x % 2000000) / 1000.0f * mag[k % 6] * ((x >> 30) ? 1.0f : -1.0f);
        // Replaces every fifth value with a non-negative one below 2.5. A remainder of 1000, for
        // example, gives 0.125, which is an exact tie at two decimals.
        if (k % 5 == 0) v = static_cast<float>(x % 20000) / 8.0f / 1000.0f;  // many exact ties
        int d = k % 7;
        char ref[128];
        // The # flag keeps the point when d is 0, as the F edit does. The sign is left out here
        // and added from signbit, so that negative zero keeps it too. Widening a float to double
        // is exact, so printf rounds the same value as write_f.
        std::snprintf(ref, sizeof ref, "%#.*f", d, std::fabs(static_cast<double>(v)));
        std::string want = (std::signbit(v) ? "-" : "") + std::string(ref);
        // The padding below subtracts from 20 in unsigned arithmetic and would wrap for a longer
        // string.
        if (want.size() > 20) continue;
        ASSERT_EQ(write_f(v, 20, d), std::string(20 - want.size(), ' ') + want) << v << " d=" << d;
    }
}

// The E edit takes its digits from a scaled integer where it can: the result must be printf's
// for every value, ties, decade boundaries and extreme exponents included.
TEST(FixedColOutput, EDigitsAgreeWithPrintf) {
    // Builds the reference field from printf. %e puts one digit before the point, so d - 1
    // decimals give d digits, and moving the point in front of them adds one to the exponent. For
    // 6370 with d = 3, "6.37e+03" becomes digits 637 and exponent 4, hence 0.637E+04.
    auto expected = [](double v, int w, int d) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
        std::string s(buf), digits;
        const size_t epos = s.find('e');
        for (size_t i = 0; i < epos; ++i)
            if (s[i] != '.') digits += s[i];
        const long ex = std::strtol(s.c_str() + epos + 1, nullptr, 10) + 1;
        const long aex = ex < 0 ? -ex : ex;
        char expo[32];
        // Writes only the form with a letter and two digits, so the test values have to keep their
        // exponents below 100 in magnitude.
        std::snprintf(expo, sizeof expo, "E%c%02ld", ex < 0 ? '-' : '+', aex);
        std::string body = std::string(std::signbit(v) ? "-" : "") + "0." + digits + expo;
        // The subtraction is unsigned, so w must not be less than the body. At 17 digits the body
        // is at most 24 characters, well within the 40 used below.
        return std::string(static_cast<size_t>(w) - body.size(), ' ') + body;
    };
    std::mt19937_64 rng(12345);
    std::vector<double> values = {0.125, 2.5, 0.5, 1.5, 9.5, 0.95, 0.995, 99.5, 1e22, 1e23, 9.999999999999999e22,
                                  6370.0, 0.1, 0.3, 1.0 / 3.0, 2.0 / 3.0, 123456789012345678.0};
    // Takes each power of ten with its two neighbouring doubles. The one just below has to carry
    // at small d: just under 1000 with d = 3 must print as 0.100E+04.
    for (int p = -80; p <= 80; ++p) {
        const double t = std::pow(10.0, p);
        values.push_back(t);
        values.push_back(std::nextafter(t, 0.0));
        values.push_back(std::nextafter(t, 1e300));
        values.push_back(-0.5 * t);
    }
    std::uniform_real_distribution<double> expo(-80.0, 80.0);
    for (int i = 0; i < 20000; ++i) {
        // Drawing the exponent uniformly spreads the values evenly over the decades; drawing the
        // value itself would put nearly all of them in the top ones.
        const double m = std::pow(10.0, expo(rng));
        values.push_back(m);
        values.push_back(static_cast<double>(static_cast<float>(m)));
        // Decimal halves at every digit count: k + 1/2 scaled.
        values.push_back((static_cast<double>(rng() % 100000) + 0.5) * std::pow(10.0, static_cast<int>(rng() % 30) - 15));
    }
    long failures = 0;
    for (const double v : values) {
        // Narrowing to float above turns the smallest magnitudes into zero and the largest into
        // infinity, so such entries do occur. The reference cannot handle them: infinity has no
        // 'e' to find, and adding one to the exponent of zero would give E+01 where write_e gives
        // E+00.
        if (v == 0.0 || !std::isfinite(v)) continue;  // written apart from the digit path
        // Up to 17 digits, which is enough to tell any two doubles apart.
        for (int d = 1; d <= 17; ++d) {
            const std::string got = write_e(v, 40, d, 0);
            const std::string want = expected(v, 40, d);
            // The counter goes up only on a mismatch, because && evaluates it after the
            // comparison. The first ten are reported in detail; later ones are only counted, which
            // keeps the log readable.
            if (got != want && ++failures <= 10) ADD_FAILURE() << "value " << v << " d " << d << ": " << got << " vs " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}
