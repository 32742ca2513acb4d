// Damaged and unusual input as a user meets it: what the program says, what it keeps, how it
// exits.
#include <gtest/gtest.h>

#include <cmath>

#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;

namespace {

using fixture::ff_preface;

// A daytime sounding, version 5. Its lines: 1-2 index, 3 group 1, 4 group 2, 5 preface,
// 6 group 4, 7 group 5, 8-9 F2 heights (group 7), 10-11 F2 frequencies, 12 E heights,
// 13 E frequencies.
void fill(const std::string& preface = ff_preface()) {
    fixture::Sounding s;
    s.preface = preface;
    s.extras = false;
    s.station = "FAULT STATION";
    fixture::fill(s);
}

std::string good_record() {
    fill();
    return e2e::record_text(5);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        v.push_back(text.substr(p, e - p));
        p = e == std::string::npos ? text.size() : e + 1;
    }
    return v;
}

std::string join(const std::vector<std::string>& v, std::size_t first, std::size_t count) {
    std::string s;
    for (std::size_t i = first; i < first + count && i < v.size(); ++i) s += v[i] + "\n";
    return s;
}

// The record with `field` written over line `line` from column `col` (both 1-based).
std::string overwrite(const std::string& record, std::size_t line, std::size_t col, const std::string& field) {
    std::vector<std::string> v = lines_of(record);
    std::string& l = v.at(line - 1);
    if (l.size() < col - 1 + field.size()) l.resize(col - 1 + field.size(), ' ');
    l.replace(col - 1, field.size(), field);
    return join(v, 0, v.size());
}

using e2e::count_records;

using e2e::has;

}  // namespace

// Record 2 of three is damaged. The run keeps record 1, reports record 2 on standard error with
// the reason, exits non-zero and, where the fault stops it, writes nothing after it; a record
// whose groups do not read is skipped and the run goes on.
TEST(InputFaults, DamagedRecordIsReportedAndEarlierRecordsAreKept) {
    const std::string good = good_record();
    const std::vector<std::string> gl = lines_of(good);
    fill("AB20200650304101500");  // letters and digits, but day 65 is not 4 March 2020
    const std::string aa = e2e::record_text(5);
    std::string xy = ff_preface();
    xy[0] = 'X';
    xy[1] = 'Y';
    fill(xy);
    const std::string unknown77 = e2e::record_text(5);
    std::string late = ff_preface();
    late.replace(13, 2, "25");  // hour 25
    fill(late);
    const std::string bad_time = e2e::record_text(5);

    struct Case {
        const char* name;
        std::string second;  // record 2 (followed by a good record 3 unless `last`)
        bool last;
        int records;        // records in the output
        const char* why;    // part of the message
        bool unusable;      // an unusable record: --keep-going writes it and goes on
    } cases[] = {
        {"cut inside group 11", join(gl, 0, 9), true, 2, "end of file inside group 11", false},
        {"damaged index resynchronised", overwrite(join(gl, 0, 2), 1, 7, " 7x"), false, 2, "damaged index", false},
        {"damaged index to the end", overwrite(good, 1, 7, " 7x"), true, 1, "damaged index", false},
        {"group 1 count above 16", overwrite(good, 1, 1, " 17"), false, 2, "group 1 count 17", false},
        // A record damaged inside its groups is skipped; the run goes on with record 3.
        {"letter in a real field", overwrite(good, 6, 9, "   4.x00"), false, 2, "record 2 damaged (group 4: bad real number", false},
        {"letter in an integer field", overwrite(good, 7, 1, " x"), false, 2, "record 2 damaged (group 5: bad integer", false},
        {"asterisks", overwrite(good, 6, 1, "********"), false, 2, "group 4: bad real number \"********\"", false},
        {"NaN characteristic", overwrite(good, 6, 1, "     NaN"), false, 1, "group 4 value 1 is not a finite number", true},
        {"Infinity height", overwrite(good, 8, 9, "Infinity"), false, 1, "group 7 value 2 is not a finite number", true},
        {"AA preface of a wrong date", aa, false, 1, "unknown style \"AB\" (19 characters", true},
        {"unknown 77-character preface", unknown77, false, 1, "unknown style \"XY\"", true},
        {"invalid time", bad_time, false, 1, "invalid time", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string text = good + c.second + (c.last ? "" : good);
        e2e::write_file(dir / "in.sao", text);
        auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(r.err, "in.sao, record 2") || has(r.err, "record 2 damaged")) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        const std::string out = e2e::slurp(dir / "out.sao");
        std::vector<Arr1<i32, 80>> idfi;
        e2e::read_records(out, [&](int) { idfi.push_back(rs().SAOREC.IDFI); });
        ASSERT_EQ(static_cast<int>(idfi.size()), c.records);
        EXPECT_EQ(idfi[0](7), 30);
        if (std::string(c.name) == "cut inside group 11") {
            // The cut record keeps the groups before the cut and nothing of record 1 after it.
            EXPECT_EQ(idfi[1](7), 30);
            EXPECT_EQ(idfi[1](11), 0);
            EXPECT_EQ(idfi[1](17), 0);
            EXPECT_EQ(idfi[1](21), 0);
        }
        EXPECT_FALSE(e2e::fs::exists(dir / ".out.sao.tmp"));
        if (c.unusable) {
            r = e2e::run_vorn(dir, {"--keep-going", "in.sao", "out.sao"});
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_TRUE(has(r.err, "1 unusable record passed through")) << r.err;
            EXPECT_TRUE(has(r.err, "record 2")) << r.err;
            EXPECT_EQ(count_records(e2e::slurp(dir / "out.sao")), 3);
        }
    }
}

TEST(InputFaults, EmptyInputKeepsNoOutputAndSaysSo) {
    TempDir dir;
    e2e::write_file(dir / "empty.sao", "");
    auto r = e2e::run_vorn(dir, {"empty.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "no complete record")) << r.err;
    EXPECT_FALSE(e2e::fs::exists(dir / "out.sao"));
}

// A data folder with some files left out; the program is run from a copy beside no tables.
TEST(InputFaults, MissingCoefficientAndTableFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> left_out;
        int exit;
        const char* stdout_has;
    } cases[] = {
        {"sunspot table", {"SUNSPT.ASC"}, 1, "FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!"},
        {"URSI file of February", {"URSI12.ASC"}, 1, "CAN NOT FIND THE URSI COEFFICIENT FILES!"},
        {"TEC table", {"TECCOF.ASC", "TECCOF.BIN"}, 0, "MISSING THE DATA FILE TECCOF.ASC AND CANNOT CALCULATE ITEC!"},
        {"bottomside table", {"B0B1DT.ASC", "B0B1DT.BIN"}, 0, "CANNOT FIND THE FILE \"B0B1DT.ASC\"!"},
    };

    const std::string good = good_record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::data_folder(dir.path / "data", c.left_out);
        e2e::program_copy(dir);
        e2e::write_file(dir / "in.sao", good + good);
        auto r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.01"}, dir / "data", dir / "bin/vorn");
        EXPECT_EQ(r.exit_code, c.exit) << r.err;
        EXPECT_TRUE(has(r.out, c.stdout_has)) << r.out;
        if (c.exit != 0) {
            EXPECT_TRUE(has(r.err, "record 1")) << r.err;
            continue;
        }
        // The run goes on; the values that need the table are reported as missing.
        int n = e2e::read_records(e2e::slurp(dir / "out.sao"), [&](int) {
            if (std::string(c.name) == "TEC table") EXPECT_EQ(rs().SAOREC.SCALED(CHAR_TEC), 9999.0f);
            else for (int k : {41, 42, 43}) EXPECT_EQ(rs().SAOREC.SCALED(k), 9999.0f) << k;
            EXPECT_EQ(rs().SAOREC.SCALED(CHAR_HMF2) == 9999.0f, false);  // the profile itself was made
        });
        EXPECT_EQ(n, 2);
    }
}

// Layout quirks of real station files: CR LF line ends, numbers without a leading zero, an E
// field in F form with an exponent, counts above the layout's stated capacities.
TEST(InputQuirks, RealFileLayoutIsReadInvertedAndWritten) {
    fill();
    auto& R = rs().SAOREC;
    R.IDFI(GROUP_SYSTEM_TEXT) = 3;
    R.SYSTXT(2) = std::string("SECOND LINE") + std::string(109, ' ');
    R.SYSTXT(3) = std::string("THIRD LINE") + std::string(110, ' ');
    // 918 F2 heights, far above the stated 400; those below the frequency grid are dropped.
    R.IDFI(GROUP_OF2_HEIGHTS) = R.IDFI(GROUP_OF2_FREQUENCIES) = 918;
    for (int i = 1; i <= 918; ++i) {
        R.OF2VH(i) = 200.0f + 0.1f * static_cast<float>(i);
        R.OF2FRQ(i) = 6.0f - 0.05f * static_cast<float>(918 - i);
    }
    R.IDFI(GROUP_QP_SEGMENTS) = 1;
    R.QPBUF(1) = 6455.108;
    R.IDFI(GROUP_EA_HEIGHTS) = R.IDFI(GROUP_EA_FREQUENCIES) = R.IDFI(GROUP_EA_DENSITIES) = 1;
    R.EATHGT(1) = 1000.0f;
    R.EATFRQ(1) = 1.5f;
    std::string rec = e2e::record_text(5);
    auto replace_once = [&](const std::string& from, const std::string& to) {
        const std::size_t p = rec.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        rec.replace(p, from.size(), to);
    };
    replace_once("  0.645510800000E+04", "   .645510800000E+04");
    replace_once("   2.000   1.500", "    .200   1.500");  // fmin F2 without its leading zero
    // Group 58 in its read slot (E8.3E1) written in F form with an exponent.
    const std::vector<std::string> v = lines_of(rec);
    std::string text;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string l = v[i];
        if (l.rfind("1000.000", 0) == 0 && i + 3 >= v.size()) l.replace(0, 8, "1.000E+3");
        text += l + "\r\n";
    }
    ASSERT_NE(text.find("1.000E+3"), std::string::npos);

    TempDir dir;
    e2e::write_file(dir / "in.sao", text + text);
    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = e2e::slurp(dir / "out.sao");
    EXPECT_EQ(out.find('\r'), std::string::npos);
    int n = e2e::read_records(out, [&](int) {
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_SYSTEM_TEXT), 3);
        EXPECT_EQ(rs().SAOREC.SYSTXT(3).substr(0, 10), "THIRD LINE");
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_OF2_HEIGHTS), 918);
        EXPECT_FLOAT_EQ(rs().SAOREC.OF2VH(918), 291.8f);
        EXPECT_FLOAT_EQ(rs().SAOREC.SCALED(CHAR_FMINF), 0.2f);
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_QP_SEGMENTS), 1);
        EXPECT_DOUBLE_EQ(rs().SAOREC.QPBUF(1), 6455.108);
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_EA_HEIGHTS), 1);
        EXPECT_FLOAT_EQ(rs().SAOREC.EATHGT(1), 1000.0f);
    });
    EXPECT_EQ(n, 2);
}

// With standard error not a terminal the run shows no progress line, however many records.
TEST(Progress, NothingWhenStandardErrorIsNotATerminal) {
    const std::string good = good_record();
    std::string text;
    for (int i = 0; i < 320; ++i) text += good;
    TempDir dir;
    e2e::write_file(dir / "in.sao", text);
    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_records(e2e::slurp(dir / "out.sao")), 320);
}

// Soundings inverted on several threads: the output bytes, the messages and the exit status of
// one thread, whether every record inverts, one in the middle is unusable (with and without
// --keep-going: that part of the file is taken on one thread from there on) or a data file is
// missing (every record says so once, as one run does).
TEST(Threads, SameBytesAndMessagesAsOneThread) {
    const std::string good = good_record();
    std::string late = ff_preface();
    late.replace(13, 2, "25");  // hour 25
    fill(late);
    const std::string bad_time = e2e::record_text(5);
    std::string many, broken;
    for (int i = 0; i < 40; ++i) many += good;
    for (int i = 0; i < 40; ++i) broken += i == 23 ? bad_time : good;
    const std::string samples = e2e::slurp(std::string(VORN_SOURCE_DIR) + "/examples/example.sao");

    TempDir dir;
    e2e::write_file(dir / "many.sao", many + samples + many);
    e2e::write_file(dir / "broken.sao", broken);
    const e2e::fs::path partial = dir.path / "data";
    e2e::fs::create_directory(partial);
    e2e::data_folder(partial, {"TECCOF.BIN", "TECCOF.ASC"});
    const std::string alone = e2e::program_copy(dir);  // a program with no tables beside it
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string data, program;
        const char* said;  // what the one-thread run says on standard error
    } cases[] = {
        {"every record inverts", {"many.sao", "out.sao", "1", "0.01"}, "", "", ""},
        {"an unusable record stops the run", {"broken.sao", "out.sao"}, "", "", "record 24, line"},
        {"an unusable record passed through", {"--keep-going", "broken.sao", "out.sao", "5", "0.05"}, "", "",
         "1 unusable record passed through"},
        {"a data file missing", {"many.sao", "out.sao"}, partial.string(), alone, "TECCOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<e2e::RunResult> runs;
        std::vector<std::string> outputs;
        for (const char* j : {"1", "4", "16"}) {
            std::vector<std::string> args = {"-j", j};
            args.insert(args.end(), c.args.begin(), c.args.end());
            e2e::fs::remove(dir / "out.sao");
            runs.push_back(e2e::run_vorn(dir, args, c.data, c.program));
            outputs.push_back(e2e::fs::exists(dir / "out.sao") ? e2e::slurp(dir / "out.sao") : "(none)");
        }
        EXPECT_TRUE(has(runs[0].err, c.said)) << runs[0].err;
        for (std::size_t k = 1; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].exit_code, runs[0].exit_code);
            EXPECT_EQ(runs[k].out, runs[0].out);
            EXPECT_EQ(runs[k].err, runs[0].err);
            EXPECT_TRUE(outputs[k] == outputs[0]) << "output of -j differs from one thread";
        }
    }
}
