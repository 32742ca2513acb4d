#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runstop.h"
#include "state/runstate.h"
#include "prediction/sunspot.h"
#include "fixtures/scratch_dir.h"

using namespace vorn;
using vorn::test::ScratchDir;

namespace {

std::string f61(float v) {
    char b[16];
    std::snprintf(b, sizeof b, "%6.1f", static_cast<double>(v));
    return b;
}
std::string i_w(int v, int w) {
    char b[16];
    std::snprintf(b, sizeof b, "%*d", w, v);
    return b;
}

// One year line: year, minimum month (0 = none), values (fewer than 12 leave the rest blank),
// cycle number (-1 = blank columns).
std::string year_line(int year, int mmin, const std::vector<float>& v, int cycle) {
    std::string s = i_w(year, 4) + " " + (mmin > 0 ? i_w(mmin, 2) : "  ");
    for (std::size_t j = 0; j < 12; ++j) s += j < v.size() ? f61(v[j]) : "      ";
    if (cycle >= 0) s += i_w(cycle, 4);
    return s + "\n";
}

// A synthetic table from 1749 with NC minima L months apart (the first in January 1750),
// numbered from C0, whose value in cycle K at phase p months is 10 K + p (5 before the first
// minimum). The data end `after` months after the last minimum. At every phase the samples
// of the earlier cycles then lie on a line of slope 1: the prediction NMISS months past the
// last value is that value plus NMISS.
std::string synthetic(int NC, int L, int C0, int after) {
    const int first = 13;  // series index of January 1750
    const int last_min = first + (NC - 1) * L;
    const int end = NC > 0 ? last_min + after - 1 : first + after - 1;
    std::string text = "Synthetic sunspot table\n";
    for (int year = 1749;; ++year) {
        std::vector<float> v;
        int mmin = 0, cycle = 0;
        for (int m = 1; m <= 12; ++m) {
            const int idx = (year - 1749) * 12 + m;
            int K = 0;
            for (int k = 1; k <= NC; ++k)
                if (first + (k - 1) * L <= idx) K = k;
            if (K > 0 && first + (K - 1) * L == idx) mmin = m;
            if (K > 0) cycle = C0 - 1 + K;
            if (idx <= end) v.push_back(K == 0 ? 5.0f : 10.0f * K + (idx - first - (K - 1) * L));
        }
        text += year_line(year, mmin, v, cycle);
        if (v.size() < 12) break;
    }
    return text;
}

float ssn(int year, int month, float* dssn = nullptr) {
    float s = 0, d = 0;
    SSN_NOAA(static_cast<int16_t>(year), static_cast<int16_t>(month), s, d);
    if (dssn) *dssn = d;
    return s;
}

}  // namespace

TEST(SunspotTable, ShippedFileValuesAndPredictions) {
    float d = 99;
    EXPECT_EQ(ssn(1755, 2, &d), 14.0f);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(ssn(1750, 11), 122.0f);  // 121.5: halves away from zero
    EXPECT_EQ(ssn(2025, 8, &d), 118.0f);  // last month in the file
    EXPECT_EQ(d, 0.0f);
    // After the data end: predicted over the earlier cycles, with a growing interval.
    const float s9 = ssn(2025, 9, &d);
    EXPECT_GT(s9, 90.0f);
    EXPECT_LT(s9, 140.0f);
    EXPECT_GT(d, 0.0f);
    float d27 = 0;
    const float s27 = ssn(2027, 9, &d27);
    EXPECT_GT(s27, 10.0f);
    EXPECT_LT(s27, s9);
    EXPECT_GT(d27, d);
    // Outside the window of the current cycle (2020..2031), before the file, or past its 300 rows.
    for (int year : {2032, 1700, 1748, 2100, 2277}) {
        EXPECT_EQ(ssn(year, 6, &d), -1.0f) << year;
        EXPECT_EQ(d, 0.0f) << year;
    }
}

TEST(SunspotTable, RegressionPhasesFollowTheLastKnownMonth) {
    ScratchDir dir(false);
    dir.write("SUNSPT.ASC", synthetic(12, 120, 1, 30));  // last minimum 1860-01, data to 1862-06
    float d = 99;
    EXPECT_EQ(ssn(1862, 6, &d), 149.0f);  // from the file
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(ssn(1862, 7, &d), 150.0f);  // first missing month: pairs one month apart
    EXPECT_EQ(d, 0.0f);                   // the samples lie exactly on a line
    EXPECT_EQ(ssn(1862, 9), 152.0f);      // third missing month: three months apart
    EXPECT_EQ(ssn(1869, 12), 10.0f * 12 + 119);  // 90 months on, still on the line
    EXPECT_GT(ssn(1871, 12), 0.0f);              // end of the twelve-year window
    EXPECT_EQ(ssn(1872, 1), -1.0f);
}

TEST(SunspotTable, TooFewCyclesGiveNoPrediction) {
    // (first cycle number, minima recorded, expected value of the first missing month).
    // The regression skips the first 7 minima recorded and needs 3 samples more.
    struct Case {
        int c0, nc;
        float expect;
    } cases[] = {{1, 11, 140.0f}, {1, 10, -1.0f}, {5, 11, 140.0f}, {5, 10, -1.0f}, {1, 1, -1.0f}};
    for (const Case& c : cases) {
        ScratchDir dir(false);
        dir.write("SUNSPT.ASC", synthetic(c.nc, 120, c.c0, 30));
        const int idx = 13 + (c.nc - 1) * 120 + 30;  // first missing month
        float d = 99;
        EXPECT_EQ(ssn(1749 + (idx - 1) / 12, (idx - 1) % 12 + 1, &d), c.expect)
            << "first cycle " << c.c0 << ", minima " << c.nc;
        EXPECT_EQ(d, 0.0f);
    }
}

TEST(SunspotTable, NoMinimumAtAll) {
    ScratchDir dir(false);
    dir.write("SUNSPT.ASC", synthetic(0, 120, 1, 20));
    EXPECT_EQ(ssn(1751, 8), 5.0f);
    EXPECT_EQ(ssn(1751, 9), -1.0f);
}

TEST(SunspotTable, WindowPastTheLastRowIsCut) {
    ScratchDir dir(false);
    // Minima 27 years apart: the last in January 2047 (row 299), data to June 2047.
    dir.write("SUNSPT.ASC", synthetic(12, 324, 1, 6));
    EXPECT_EQ(ssn(2047, 6), 125.0f);
    EXPECT_EQ(ssn(2048, 3), 134.0f);  // row 300, predicted
    EXPECT_EQ(ssn(2049, 1), -1.0f);   // row 301: no row
}

TEST(ReadSsn, DataEndMinimaHeadersAndBlankCycleColumns) {
    ScratchDir dir(false);
    std::vector<float> full(12, 50.0f);
    dir.write("SUNSPT.ASC", "YEAR header\n" + year_line(1749, 0, full, -1) +
                                year_line(1750, 2, {1, 2, 3}, 1) +  // incomplete, with a minimum
                                " comment starting with a blank\n" + year_line(1751, 0, full, 1) +
                                year_line(1752, 0, {7, 8, 9}, 1) +  // incomplete: the data end
                                year_line(1760, 0, full, 1));       // never read
    SsnTable T;
    T.fill(-1.0f);
    Arr1<int16_t, 30> MCYC;
    int16_t NC = -5, IYR0 = -5, NYR = -5;
    READSSN(NC, MCYC, IYR0, NYR, T);
    EXPECT_EQ(IYR0, 1749);
    EXPECT_EQ(NYR, 4);
    EXPECT_EQ(NC, 1);
    EXPECT_EQ(MCYC(1), 14);
    EXPECT_EQ(T(3, 2), 3.0f);
    EXPECT_EQ(T(4, 2), -1.0f);
    EXPECT_EQ(T(12, 3), 50.0f);
    EXPECT_EQ(T(3, 4), 9.0f);
    EXPECT_EQ(T(4, 4), -1.0f);
    EXPECT_EQ(T(1, 5), -1.0f);
}

TEST(ReadSsn, IncompleteFirstLineStillSetsTheBaseYear) {
    ScratchDir dir(false);
    dir.write("SUNSPT.ASC", year_line(1749, 4, {1, 2, 3, 4}, 1) + year_line(1750, 0, std::vector<float>(12, 8), 1));
    SsnTable T;
    T.fill(-1.0f);
    Arr1<int16_t, 30> MCYC;
    int16_t NC = 0, IYR0 = 0, NYR = 0;
    READSSN(NC, MCYC, IYR0, NYR, T);
    EXPECT_EQ(IYR0, 1749);
    EXPECT_EQ(NYR, 2);
    EXPECT_EQ(MCYC(1), 4);
    EXPECT_EQ(T(4, 1), 4.0f);
    EXPECT_EQ(T(1, 2), 8.0f);
}

TEST(ReadSsn, FieldsWithoutDecimalPointAreTenths) {
    ScratchDir dir(false);
    dir.write("SUNSPT.ASC", "1749     1234  -1.0 12 4" + std::string(54, ' ') + "   0\n");
    SsnTable T;
    T.fill(-1.0f);
    Arr1<int16_t, 30> MCYC;
    int16_t NC = 0, IYR0 = 0, NYR = 0;
    READSSN(NC, MCYC, IYR0, NYR, T);
    EXPECT_EQ(T(1, 1), 123.4f);
    EXPECT_EQ(T(2, 1), -1.0f);
    EXPECT_EQ(T(3, 1), 12.4f);  // blanks inside a field are ignored
    EXPECT_EQ(NYR, 1);
}

TEST(ReadSsn, BrokenFilesStopTheRunWithTheirMessage) {
    std::vector<float> full(12, 50.0f);
    struct Case {
        const char* what;
        std::string text;
        std::string out;
    } cases[] = {
        {"missing", "", "FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!\n"},
        {"gap", year_line(1749, 0, full, 0) + year_line(1751, 0, full, 0),
         " IYEARPRE,IYEAR= 1749 1751\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. DATA MISSING.\n"},
        {"repeat", year_line(1749, 0, full, 0) + year_line(1749, 0, full, 0),
         " IYEARPRE,IYEAR= 1749 1749\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. DATA MISSING.\n"},
        {"early", year_line(1748, 0, full, 0),
         " IYEARPRE,IYEAR= 1747 1748\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. DATA MISSING.\n"},
        {"cycles", year_line(1749, 3, full, 1) + year_line(1750, 5, full, 3),
         " ICYCLE,NCYCLES=    3    2\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. CYCLES DO NOT MATCH.\n"},
        {"unreadable", year_line(1749, 0, full, 0) + "1750  x" + std::string(76, ' ') + "\n",
         " LINE=    2\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. UNREADABLE FIELD.\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir(false);
        if (!c.text.empty()) dir.write("SUNSPT.ASC", c.text);
        float s = 0, d = 0;
        testing::internal::CaptureStdout();
        EXPECT_THROW(SSN_NOAA(1750, 1, s, d), RunStop) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
    }
}

TEST(SunspotTable, ParsedOnceAndReadAgainWhenTheFileChanges) {
    namespace fs = std::filesystem;
    ScratchDir dir(false);
    reset_run_state();
    const std::vector<float> v50(12, 50.0f), v60(12, 60.0f), v70(12, 70.0f);
    const std::string y1749 = year_line(1749, 0, v50, 0);
    dir.write("SUNSPT.ASC", y1749 + year_line(1750, 0, v50, 0));
    EXPECT_EQ(ssn(1750, 1), 50.0f);
    // An unchanged file is not parsed again: the table in use answers, and a new run (on any
    // thread) is given the same parsed table.
    const Predst::SsnFile* parsed = rs().PREDST.SSNFILE.get();
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(ssn(1750, 2), 50.0f);
    EXPECT_EQ(rs().PREDST.SSNFILE.get(), parsed);
    reset_run_state();
    EXPECT_EQ(ssn(1750, 1), 50.0f);
    EXPECT_EQ(rs().PREDST.SSNFILE.get(), parsed);
    std::thread([&] {
        ScopedRun other;  // another run, on another thread
        EXPECT_EQ(ssn(1750, 1), 50.0f);
        EXPECT_EQ(rs().PREDST.SSNFILE.get(), parsed);
    }).join();

    // Rewritten in place with the same size (the time is moved so that a coarse clock cannot
    // hide the change), grown, and replaced by another file of the same size.
    dir.write("SUNSPT.ASC", y1749 + year_line(1750, 0, v60, 0));
    fs::last_write_time("SUNSPT.ASC", fs::last_write_time("SUNSPT.ASC") + std::chrono::seconds(1));
    EXPECT_EQ(ssn(1750, 1), 60.0f);
    dir.write("SUNSPT.ASC", y1749 + year_line(1750, 0, v60, 0) + year_line(1751, 0, v70, 0));
    EXPECT_EQ(ssn(1751, 1), 70.0f);
    dir.write("SUNSPT.NEW", y1749 + year_line(1750, 0, v70, 0) + year_line(1751, 0, v70, 0));
    fs::rename("SUNSPT.NEW", "SUNSPT.ASC");
    EXPECT_EQ(ssn(1750, 1), 70.0f);

    // A broken or missing file reports itself on every call, and a repaired one is read.
    const std::string gap = " IYEARPRE,IYEAR= 1749 1751\nFILE \"SUNSPT.ASC\" CONSTRUCTED WRONG. DATA MISSING.\n";
    const std::string missing = "FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!\n";
    dir.write("SUNSPT.ASC", y1749 + year_line(1751, 0, v50, 0));
    for (int call = 1; call <= 2; ++call) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(ssn(1750, 1), RunStop) << call;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), gap) << call;
    }
    fs::remove("SUNSPT.ASC");
    for (int call = 1; call <= 2; ++call) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(ssn(1750, 1), RunStop) << call;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), missing) << call;
    }
    dir.write("SUNSPT.ASC", y1749 + year_line(1750, 0, v60, 0));
    EXPECT_EQ(ssn(1750, 1), 60.0f);
}

TEST(Perd, LineFitAndInterval) {
    Arr1<float, 30> XA, YA;
    // Samples 8..12 (the first 7 skipped): y = 2x + 1 with a residual on one point.
    const float x[] = {10, 20, 30, 40, 50};
    const float y[] = {21, 41, 61, 81, 103};
    for (int i = 0; i < 7; ++i) XA(i + 1) = YA(i + 1) = 1000.0f;  // must not enter
    for (int i = 0; i < 5; ++i) {
        XA(8 + i) = x[i];
        YA(8 + i) = y[i];
    }
    Arr1<float, 4> R;
    R(3) = 60.0f;
    PERD(XA, YA, 0, 12, R);
    EXPECT_FLOAT_EQ(R(1), 61.4f);
    EXPECT_FLOAT_EQ(R(2), 2.04f);
    EXPECT_NEAR(R(3), 122.6f, 1e-4f);
    EXPECT_GT(R(4), 0.0f);
    EXPECT_LT(R(4), 5.0f);
    // NSKIP = 9 starts at sample 9.
    R(3) = 60.0f;
    PERD(XA, YA, 9, 12, R);
    EXPECT_NEAR(R(2), 2.06f, 1e-4f);
    // Undefined fits: too few samples, all abscissae equal.
    R(3) = 60.0f;
    PERD(XA, YA, 0, 9, R);
    EXPECT_EQ(R(3), -1.0f);
    EXPECT_EQ(R(4), 0.0f);
    for (int i = 8; i <= 12; ++i) XA(i) = 7.0f;
    R(3) = 60.0f;
    PERD(XA, YA, 0, 12, R);
    EXPECT_EQ(R(3), -1.0f);
    EXPECT_EQ(R(4), 0.0f);
}

TEST(Calendar, FourDigitYear) {
    const int16_t in[] = {0, 69, 70, 99, 999, 1000, 1999, 2003};
    const int16_t out[] = {2000, 2069, 1970, 1999, 2899, 1000, 1999, 2003};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(year4_from_record(in[i]), out[i]) << in[i];
}

TEST(Calendar, MonthAndDayOfMonth) {
    struct Case {
        int16_t year, day, month, dmon;
    } cases[] = {
        {2001, 1, 1, 1},    {2001, 31, 1, 31},  {2004, 32, 2, 1},   {2004, 60, 2, 29},
        {2000, 60, 2, 29},  {1900, 60, 3, 1},   {2001, 60, 3, 1},   {2001, 59, 2, 28},
        {2004, 61, 3, 1},   {2001, 334, 11, 30}, {2001, 335, 12, 1}, {2001, 365, 12, 31},
        {2004, 366, 12, 31}, {2001, 366, 12, 32},  // past December: stays December
    };
    for (const Case& c : cases) {
        int16_t m = 0, d = 0;
        month_from_day(c.year, c.day, m, d);
        EXPECT_EQ(m, c.month) << c.year << "/" << c.day;
        EXPECT_EQ(d, c.dmon) << c.year << "/" << c.day;
    }
}

TEST(MonthLookup, KeyedOnYearAndMonth) {
    reset_run_state();
    rs().RUNPAR.IYEAR4 = 2003;
    rs().RUNPAR.IMONTH = 3;
    EXPECT_TRUE(lookup_month_ssn());
    const float mar03 = rs().PREDST.SSNV;
    EXPECT_EQ(mar03, ssn(2003, 3));
    EXPECT_FALSE(lookup_month_ssn());  // same month: no new lookup
    rs().RUNPAR.IYEAR4 = 2004;              // same month, next year: a new lookup
    EXPECT_TRUE(lookup_month_ssn());
    EXPECT_EQ(rs().PREDST.SSNV, ssn(2004, 3));
    EXPECT_NE(rs().PREDST.SSNV, mar03);
    rs().RUNPAR.IMONTH = 4;
    EXPECT_TRUE(lookup_month_ssn());
    EXPECT_EQ(rs().PREDST.MONSAV, 4);
    EXPECT_EQ(rs().PREDST.IYRSAV, 2004);
    rs().RUNPAR.IYEAR4 = 2040;  // no value: -1
    EXPECT_TRUE(lookup_month_ssn());
    EXPECT_EQ(rs().PREDST.SSNV, -1.0f);
}

// A month the table does not hold is said on standard error once per run and month, with
// what the file holds and the number used instead.
TEST(SunspotLookup, AMonthNotInTheFileIsReported) {
    ScratchDir dir(false);
    std::string cut;  // the shared table up to 1769
    {
        std::ifstream in(dir.shared() + "/SUNSPT.ASC");
        for (std::string line; std::getline(in, line);) {
            cut += line + "\n";
            if (line.rfind("1769", 0) == 0) break;
        }
    }
    dir.write("SUNSPT.ASC", cut);
    reset_run_state();
    auto lookup = [](int year, int month) {
        rs().RUNPAR.IYEAR4 = static_cast<int16_t>(year);
        rs().RUNPAR.IMONTH = static_cast<int16_t>(month);
        lookup_month_ssn();
        return rs().PREDST.SSNV;
    };
    testing::internal::CaptureStderr();
    EXPECT_GE(lookup(1769, 12), 0.0f);  // in the file: nothing said
    EXPECT_EQ(lookup(1790, 3), -1.0f);
    lookup(1790, 4);
    lookup(1790, 3);  // said once per run
    const std::string err = testing::internal::GetCapturedStderr();
    for (int month : {3, 4})
        EXPECT_NE(err.find("SUNSPT.ASC: 1790-0" + std::to_string(month) +
                           " is not in the file (it holds 1749-07 to 1769-12); no value can be predicted for it, so "
                           "the predictions use the sunspot number -1\n"),
                  std::string::npos)
            << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

    // A month predicted over the earlier cycles says so.
    dir.write("SUNSPT.ASC", synthetic(12, 120, 1, 30));  // data to 1862-06
    reset_run_state();
    testing::internal::CaptureStderr();
    const float v = lookup(1862, 9);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, 152.0f);
    EXPECT_NE(said.find("1862-09 is not in the file (it holds 1749-01 to 1862-06); the sunspot number 152 (+-0) "
                        "predicted from the earlier solar cycles is used instead\n"),
              std::string::npos)
        << said;
}
