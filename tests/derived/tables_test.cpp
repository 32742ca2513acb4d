/*
 * Checks the two coefficient tables from the formulas up to the files: computed rows against
 * closed forms, then binary and text copies read back and compared, then the reader's handling of
 * free-format text, changed files and malformed files. The file tests create a TableDir before
 * touching a table, because the names they write and read carry no folder and so depend on the
 * folder it sets up. Readers prefer the .BIN twin, so a test that wants the text must remove the
 * binary first or never write it. The rows read have six floats, the first being the ratio or
 * shape that a lookup is keyed on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "common/datafile.h"
#include "derived/table_files.h"
#include "derived/table_math.h"
#include "derived_env.h"

using namespace vorn;
using vorn::test::TableDir;

TEST(TecCof, IntegralsAgainstClosedForms) {
    // C(1) = -1000 * integral of R^(2X) d(sqrt X) = -1000 * sqrt(pi)/(2a) * erf(a), a^2 = -2 ln R.
    for (double R : {0.05, 0.3, 0.77}) {
        // With u = sqrt X the integrand R^(2X) becomes exp(-a^2 u^2) over u from 0 to 1, which
        // integrates to the erf expression below. For R = 0.3, a is about 1.552. R = 1 would give
        // a = 0 and a division by zero, so that end is checked separately.
        const double a = std::sqrt(-2 * std::log(R));
        const double c1 = -1000 * std::sqrt(M_PI) / (2 * a) * std::erf(a);
        // Element 0 is C(1) here: a computed row holds coefficients alone, whereas a row read from
        // the file has the ratio in front of them.
        EXPECT_NEAR(teccof_row(R)[0], c1, 1e-9 * std::fabs(c1)) << R;
    }
    // At R = 1 every basis function rises from 0 at the peak to 1 at the start.
    for (double c : teccof_row(1.0)) EXPECT_NEAR(c, -1000.0, 1e-9);
    // At R = 0 the factor R^(2X) is zero for every X above 0, so each integral vanishes and the
    // result is compared exactly, without a tolerance.
    for (double c : teccof_row(0.0)) EXPECT_EQ(c, 0.0);
}

TEST(B0B1Dt, RecordsFollowTheIriShape) {
    // The density ratio one thickness below the peak, as the last check of this test confirms.
    // Raising it to the power X maps X = 0 to the peak and X = 1 to that depth.
    const double xr = iri_xrat();
    for (double B1 : {1.0, 2.5, 4.0}) {
        const CurveFit fit = b0b1dt_record(B1);
        EXPECT_LT(fit.resid, 0.005) << B1;
        for (double X : {0.05, 0.3, 0.6, 1.0}) {
            const double y = 2 * X - 1;
            // Chebyshev polynomials T0 to T4 in y, which runs from -1 to 1 as X runs from 0 to 1.
            // Their order must match that of the fitted coefficients.
            const double t[5] = {1, y, 2 * y * y - 1, y * (4 * y * y - 3), 8 * y * y * y * y - 8 * y * y + 1};
            double h = 0;
            for (int m = 0; m < 5; ++m) h += fit.q[static_cast<std::size_t>(m)] * t[m];
            // The factor sqrt X forces the curve to zero at the peak, whatever the coefficients
            // are.
            h *= std::sqrt(X);
            // The fit gives height relative to the peak, negative below it, while the depth
            // function is positive downwards; hence the minus sign.
            EXPECT_NEAR(h, -iri_f2_depth(std::pow(xr, X), B1), 0.02) << B1 << " " << X;
        }
    }
    // One thickness below the peak for every shape.
    EXPECT_NEAR(iri_f2_depth(xr, 1.7), 1.0, 1e-6);
}

TEST(GeneratedTables, TextAndBinaryAgree) {
    TableDir dir(TableDir::kGenerated);
    std::vector<TableRow> bin, asc;
    ASSERT_TRUE(read_teccof(bin));
    // While the binary is present it is the one read, so without this removal the test would
    // compare the binary table with itself.
    dir.remove("TECCOF.BIN");
    ASSERT_TRUE(read_teccof(asc));
    ASSERT_EQ(bin.size(), 1001u);
    ASSERT_EQ(asc.size(), bin.size());
    for (std::size_t k = 0; k < bin.size(); ++k) {
        EXPECT_FLOAT_EQ(bin[k][0], static_cast<float>(k / 1000.0));
        // Six significant digits in the text.
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(asc[k][i], bin[k][i], 5e-6f * (1 + std::fabs(bin[k][i])));
    }
    // The width is fixed: 5 columns for the ratio and five coefficients of 14 columns each, 5 + 70
    // = 75. The next check shows the ratio and the first coefficient, 19 columns.
    EXPECT_EQ(teccof_line(bin[500]).size(), 75u);
    EXPECT_EQ(teccof_line(bin[500]).substr(0, 19), "0.500 -0.680516E+03");

    ASSERT_TRUE(read_b0b1dt(bin));
    dir.remove("B0B1DT.BIN");
    ASSERT_TRUE(read_b0b1dt(asc));
    ASSERT_EQ(bin.size(), 61u);
    ASSERT_EQ(asc.size(), bin.size());
    EXPECT_EQ(bin.front()[0], 1.0f);
    EXPECT_FLOAT_EQ(bin.back()[0], 4.0f);
    for (std::size_t k = 0; k < bin.size(); ++k)
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(asc[k][i], bin[k][i], 1e-6f * (1 + std::fabs(bin[k][i])));
}

TEST(B0B1Dt, ListDirectedText) {
    TableDir dir(TableDir::kEmpty);
    {
        // The inner block closes the stream, so the text is on disk before the reader opens the
        // file.
        std::ofstream out("B0B1DT.ASC");
        out << "1.0, -0.7 -0.35\n 0.1 -0.03 0.01\n"   // a record over two lines
            << "2.0 -0.8 -0.2 0.1 -0.03 0.01 99 99\n"  // the rest of a record's last line is skipped
            << "3*1.5 2*0.5 0.25\n"                    // repeat counts
            << "\n";
    }
    std::vector<TableRow> recs;
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], (TableRow{1.0f, -0.7f, -0.35f, 0.1f, -0.03f, 0.01f}));
    EXPECT_EQ(recs[1], (TableRow{2.0f, -0.8f, -0.2f, 0.1f, -0.03f, 0.01f}));
    EXPECT_EQ(recs[2], (TableRow{1.5f, 1.5f, 1.5f, 0.5f, 0.5f, 0.25f}));
    // The lookup also finds tables stored next to the test program, so a missing TECCOF can be
    // tested only when none are there.
    if (!test::tables_beside_program()) {
        EXPECT_FALSE(read_teccof(recs));
    }
}

TEST(B0B1Dt, TableIsReadAgainWhenTheFileChanges) {
    TableDir dir(TableDir::kEmpty);
    // Each call replaces the whole file and closes it on return, so the next read sees the
    // complete new text.
    auto write = [](const char* text) {
        std::ofstream out("B0B1DT.ASC", std::ios::trunc);
        out << text;
    };
    write("1.0 -0.7 -0.35 0.1 -0.03 0.01\n1.5 -0.7 -0.35 0.1 -0.03 0.01\n");
    std::vector<TableRow> recs;
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 2u);
    // Unchanged: the same rows, from the remembered copy.
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 2u);
    // Changes the second shape from 1.5 to 2.0 and adds a third row, so rows kept from the earlier
    // read would fail both checks below.
    write("1.0 -0.7 -0.35 0.1 -0.03 0.01\n2.0 -0.8 -0.2 0.1 -0.03 0.01\n2.5 0 0 0 0 0\n");
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1][0], 2.0f);
    // A binary twin that appears takes precedence.
    ASSERT_TRUE(write_le_floats("B0B1DT.BIN", {3.0f, 1, 2, 3, 4, 5, 3.5f, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], (TableRow{3.0f, 1, 2, 3, 4, 5}));
    // The same name in another folder is another file.
    TableDir other(TableDir::kEmpty);
    {
        std::ofstream out("B0B1DT.ASC");
        out << "4.0 1 1 1 1 1\n4.5 1 1 1 1 1\n";
    }
    ASSERT_TRUE(read_b0b1dt(recs));
    ASSERT_EQ(recs.size(), 2u);
    // A first shape of 4.0 rather than 3.0 shows that the rows remembered for the first folder
    // were not reused.
    EXPECT_EQ(recs[0][0], 4.0f);
}

// A table file that is cut, unreadable, out of order or short of the range its lookups need is
// not used (the lookup goes on to the text twin, else finds no table), with one line on
// standard error while the file is unchanged.
TEST(TableFiles, MalformedTablesAreNotUsed) {
    std::vector<float> tec;
    {
        // The generated folder is needed only long enough to copy its floats; the cases below each
        // work in an empty folder of their own.
        TableDir gen(TableDir::kGenerated);
        tec = *read_le_floats("TECCOF.BIN");
    }
    // Stops the test here if the table has another size, since the cuts and indices below rely on
    // 1001 rows of six floats.
    ASSERT_EQ(tec.size(), 6u * 1001);
    // Counts floats, not bytes: 250 floats are 1000 bytes, or 41 rows and 16 bytes over, while 246
    // floats are exactly 41 rows, the last with ratio 0.040.
    auto cut = [&](std::size_t n) { return std::vector<float>(tec.begin(), tec.begin() + static_cast<long>(n)); };
    std::vector<float> swapped = tec;
    // Row 3 then holds 0.003, still above row 2, so the first break in the order is at row 4, byte
    // 72.
    std::swap(swapped[12], swapped[18]);  // ratios of rows 3 and 4
    std::vector<float> nan = tec;
    // Index 8 is the third float of row 2, which starts at byte 24.
    nan[8] = std::nanf("");
    // A valid 75-column line. The bad-number case replaces its first five characters with five
    // others, so the width stays right and the number is what gets reported.
    const std::string row = teccof_line(TableRow{0.5f, 1, 2, 3, 4, 5}) + "\n";
    const std::string shape = "1.0 -0.7 -0.35 0.1 -0.03 0.01\n";
    struct Case {
        const char* name;
        bool teccof;
        std::vector<float> bin;  // written when not empty
        std::string asc;         // written when not empty
        const char* why;
    } cases[] = {
        {"BIN cut inside a row", true, cut(250), "", "TECCOF.BIN: malformed table: 1000 bytes are not a whole number of 24-byte rows (41 rows and 16 bytes)"},
        {"BIN rows stop at 0.04", true, cut(246), "", "its ratios run from 0.000000 to 0.040000, not over 0 to 1"},
        {"BIN out of order", true, swapped, "", "row 4 (byte 72): ratio 0.002000 does not follow 0.003000"},
        {"BIN not a number", true, nan, "", "row 2 (byte 24) holds a value that is not a number"},
        {"ASC line not a row", true, {}, row + "0.6x0" + row.substr(5), "TECCOF.ASC: malformed table: line 2 is not a row: bad real number"},
        {"ASC short line", true, {}, row + row.substr(0, 40) + "\n", "line 2 is not a row: it has 40 of the 75 columns of a row"},
        {"ASC rows after a blank line", true, {}, row + "\n" + row, "line 2 is blank and rows follow it"},
        {"ASC one row", true, {}, row + "\n", "its ratios run from 0.500000 to 0.500000"},
        {"BIN one shape", false, {1, 2, 3, 4, 5, 6}, "", "B0B1DT.BIN: malformed table: it holds 1 shape, fewer than the two a fit needs"},
        {"BIN cut shape", false, {1, 2, 3, 4, 5, 6, 1, 2}, "", "32 bytes are not a whole number of 24-byte rows"},
        {"ASC bad number", false, {}, shape + "2.0 oops 0 0 0 0\n", "B0B1DT.ASC: malformed table: line 2: bad number \"oops\""},
        {"ASC cut inside a record", false, {}, shape + shape + "3.0 1 1\n", "the file ends inside a record (3 of its 6 numbers, line 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        TableDir dir(TableDir::kEmpty);
        const std::string stem = c.teccof ? "TECCOF" : "B0B1DT";
        if (!c.bin.empty()) {
            ASSERT_TRUE(write_le_floats(stem + ".BIN", c.bin));
        }
        // The temporary stream closes at the end of this statement, before the table is looked up.
        if (!c.asc.empty()) std::ofstream(stem + ".ASC") << c.asc;
        auto rows = [&] { return c.teccof ? teccof_rows() : b0b1dt_rows(); };
        // One capture spans both lookups, so the single newline counted below also proves that the
        // second lookup stayed silent.
        testing::internal::CaptureStderr();
        const bool found = rows() != nullptr;
        const bool again = rows() != nullptr;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(found);
        EXPECT_FALSE(again);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;  // once while unchanged
    }
    // A malformed binary table leaves its text twin in use.
    reset_run_state();
    TableDir dir(TableDir::kGenerated);
    // Overwrites just the binary; the generated text twin stays complete.
    ASSERT_TRUE(write_le_floats("TECCOF.BIN", cut(250)));
    testing::internal::CaptureStderr();
    const auto* rows = teccof_rows();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(rows, nullptr);
    // The cut binary has only 41 whole rows, so 1001 rows can have come only from the text.
    EXPECT_EQ(rows->size(), 1001u);
    EXPECT_NE(err.find("TECCOF.BIN: malformed table"), std::string::npos) << err;
}
