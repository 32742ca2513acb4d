// Small faults of the command line and the messages as a user meets them, and station files of
// other sounder systems (the "AA" preface) from the input to the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::has;
using e2e::TempDir;

namespace {

std::string good_record(const std::string& preface = fixture::ff_preface()) {
    fixture::Sounding s;
    s.preface = preface;
    fixture::fill(s);
    return e2e::record_text(5);
}

// One of the build's programs run in `dir` with the shared data.
e2e::RunResult run_program(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    const std::string data = std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR;
    return e2e::run_command(dir, "VORN_DATA=" + e2e::quote(data) + " " +
                                     e2e::command_line(std::string(VORN_BINARY_DIR) + "/" + program, args));
}

// False for a tool this build leaves out (its library was not found).
bool built(const std::string& program) { return e2e::fs::exists(std::string(VORN_BINARY_DIR) + "/" + program); }

bool raw_bytes(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c >= 0x7f) return true;
    return false;
}

}  // namespace

// `vorn in.sao 1 0.01` (OUTPUT forgotten) is refused unless a file of that name exists.
TEST(CommandLine, NumericOutputIsAForgottenOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool existing;         // a vorn output named like the OUTPUT is there
        int exit;
        const char* file;      // the file written, "" when none
    } cases[] = {
        {"a whole number", {"in.sao", "1", "0.01"}, false, 2, ""},
        {"a decimal number", {"in.sao", "0.5"}, false, 2, ""},
        {"an exponent", {"in.sao", "1e2", "0.01"}, false, 2, ""},
        {"a path to the same name", {"in.sao", "./1", "0.01"}, false, 0, "1"},
        {"an existing file of that name", {"in.sao", "1", "0.01"}, true, 0, "1"},
        {"a name with a number in it", {"in.sao", "1.sao", "1"}, false, 0, "1.sao"},
    };
    const std::string rec = good_record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::write_file(dir / "in.sao", rec);
        if (c.existing) {
            ASSERT_EQ(e2e::run_vorn(dir, {"in.sao", "1"}).exit_code, 2);
            ASSERT_EQ(e2e::run_vorn(dir, {"in.sao", "./1"}).exit_code, 0);
        }
        const auto r = e2e::run_vorn(dir, c.args);
        EXPECT_EQ(r.exit_code, c.exit) << r.err;
        if (c.exit == 2) {
            EXPECT_TRUE(has(r.err, "vorn: OUTPUT looks like a number: did you forget OUTPUT? (use ./" + c.args[1] +
                                       " to write a file of that name)"))
                << r.err;
            EXPECT_FALSE(e2e::fs::exists(dir / c.args[1]));
        } else {
            EXPECT_EQ(e2e::count_records(e2e::slurp(dir / c.file)), 1);
        }
    }
}

// DHSTEP and QPTOL: the single-file command line and the batch options refuse the same texts.
TEST(CommandLine, RunSettingsAreReadAlikeInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;  // part of standard error when refused
    } cases[] = {
        {{"in.sao", "out.sao", "abc", "0.01"}, 2, "DHSTEP 'abc' is not a number"},
        {{"in.sao", "out.sao", "nan", "0.01"}, 2, "DHSTEP 'nan' is not a finite number"},
        {{"in.sao", "out.sao", "1", "inf"}, 2, "QPTOL 'inf' is not a finite number"},
        {{"in.sao", "out.sao", "250", "5"}, 0, ""},
        {{"batch", "-o", "o", "--dhstep", "abc", "in.sao"}, 2, "vorn batch: --dhstep 'abc' is not a number"},
        {{"batch", "-o", "o", "--dhstep=nan", "in.sao"}, 2, "vorn batch: --dhstep 'nan' is not a finite number"},
        {{"batch", "-o", "o", "--qptol", "-inf", "in.sao"}, 2, "vorn batch: --qptol '-inf' is not a finite number"},
        {{"batch", "-o", "o", "--qptol", "", "in.sao"}, 2, "vorn batch: --qptol '' is not a number"},
        {{"batch", "-o", "o", "--dhstep", "250", "--qptol", "5", "in.sao"}, 0, ""},
    };
    const std::string rec = good_record();
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::command_line("vorn", c.args));
        TempDir dir;
        e2e::write_file(dir / "in.sao", rec);
        const auto r = e2e::run_vorn(dir, c.args);
        EXPECT_EQ(r.exit_code, c.exit) << r.err;
        if (c.exit == 2) {
            EXPECT_TRUE(has(r.err, c.says)) << r.err;
            EXPECT_FALSE(e2e::fs::exists(dir / "out.sao"));
            EXPECT_FALSE(e2e::fs::exists(dir / "o/in.sao"));
        }
    }
}

// Bytes of the input and of names never reach the terminal raw: every program shows them
// escaped. The input is named with an escape sequence and holds a record whose preface starts
// with one, then a record cut by the end of the file.
TEST(Messages, InputBytesAreShownEscaped) {
    const std::string name = "in\x1b[31m\x89.sao";
    std::string bad = fixture::ff_preface();
    bad.replace(0, 2, "\x1b]");
    const std::string cut = good_record().substr(0, 600);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* says;  // part of standard error
    } cases[] = {
        {"vorn", {"--keep-going", name, "out.sao"}, "unknown style \"\\x1b]\""},
        {"vorn", {name, "out.sao"}, "in\\x1b[31m\\x89.sao, record 2"},
        {"vorn", {"batch", "--keep-going", "-o", "o", name}, "unknown style \"\\x1b]\""},
        {"vorn-export", {"-o", "out.csv", name}, "in\\x1b[31m\\x89.sao, record 3"},
        {"vorn-plot", {"-o", "out.svg", name}, "in\\x1b[31m\\x89.sao, record 3"},
        {"vorn-synth", {"--list", "list\x1b[2J.txt", "out.sao"}, "list\\x1b[2J.txt, line 1: unexpected word \"x\\x1b[2Jy\""},
        {"vorn-synth", {"--f2", "8\x1b[2J,300", "out.sao"}, "--f2: cannot read \"8\\x1b[2J\""},
    };
    for (const Case& c : cases) {
        if (!built(c.program)) continue;
        SCOPED_TRACE(c.program + (" " + c.args[0]));
        TempDir dir;
        e2e::write_file(dir / name, good_record() + good_record(bad) + cut);
        e2e::write_file(dir / "list\x1b[2J.txt", "x\x1b[2Jy 1 2\n");
        const auto r = run_program(dir, c.program, c.args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(raw_bytes(r.err)) << r.err;
    }
}

// Files of other sounder systems: a 19-character "AA" preface with the date and time only. The
// record inverts with the frequency step its traces show (the fixture's 0.05 MHz) to the bytes
// the same record with an "FF" preface gives, except for the preface itself: it is written in
// the "FF" style with the time and the settings, so that the output reads again in every tool.
TEST(OtherSounders, AAPrefaceRecordsInvertAndKeepTheirTime) {
    TempDir dir;
    const std::string aa = good_record("AA20090450214123000");  // the fixture's 2009-045 12:30:00
    const std::string ff = good_record();
    e2e::write_file(dir / "aa.sao", aa + aa);
    e2e::write_file(dir / "ff.sao", ff + ff);
    auto r = e2e::run_vorn(dir, {"aa.sao", "aa.out", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(e2e::run_vorn(dir, {"ff.sao", "ff.out", "1", "0.01"}).exit_code, 0);
    std::vector<std::string> prefaces;
    const int n = e2e::read_records(e2e::slurp(dir / "aa.out"), [&](int) {
        EXPECT_EQ(rs().SAOREC.IAFLAG(2), 2);
        prefaces.push_back(rs().SAOREC.PREFAC.substr(0, 77));
    });
    ASSERT_EQ(n, 2);
    EXPECT_EQ(prefaces[0], "FF20090450214123000             0050     0000 1        0010A                 ");
    auto without_prefaces = [](std::string t) {
        for (std::size_t p = 0; (p = t.find("\nFF2009045", p)) != std::string::npos; ++p)
            t.erase(p + 1, t.find('\n', p + 1) - p - 1);
        return t;
    };
    EXPECT_EQ(without_prefaces(e2e::slurp(dir / "aa.out")), without_prefaces(e2e::slurp(dir / "ff.out")));
    // The output is read again by vorn; the tools give the input and the output their time.
    r = e2e::run_vorn(dir, {"aa.out", "again.out", "1", "0.01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* f : {"aa.sao", "aa.out"}) {
        if (!built("vorn-export")) break;
        r = run_program(dir, "vorn-export", {"-o", "t.csv", f});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(e2e::slurp(dir / "t.csv"), ",2009-02-14T12:30:00Z,")) << f;
    }
    if (!built("vorn-plot")) return;
    r = run_program(dir, "vorn-plot", {"--day", "-o", "day.svg", "aa.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Records of such systems beyond the capacities the format names: 918 F2 points (400 named)
// and three lines of system text (two named). A synthetic F2 trace of 0.1 MHz, filled in to
// 0.025 MHz, is read whole, inverted and written back with every point and line.
TEST(OtherSounders, RecordsBeyondTheNamedCapacities) {
    TempDir dir;
    const auto made = run_program(dir, "vorn-synth",
                                  {"--fstep", "0.1", "--f2", "24.0,300,60", "--e", "none", "--fmin", "1.0",
                                   "--profile", "none", "s.sao"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(e2e::read_records(e2e::slurp(dir / "s.sao"), [](int) {}), 1);
    auto& R = rs().SAOREC;
    const int m = R.IDFI(GROUP_OF2_HEIGHTS);
    ASSERT_EQ(R.IDFI(GROUP_OF2_FREQUENCIES), m);
    std::vector<float> f, h;
    for (int i = 1; i <= m; ++i)
        if (R.OF2VH(i) > 0.0f) {
            f.push_back(R.OF2FRQ(i));
            h.push_back(R.OF2VH(i));
        }
    // The top point stays at foF2's grid line with no echo (height 0), as the synthesis writes it.
    const int n = 918;
    const float top = R.OF2FRQ(m);
    ASSERT_EQ(R.OF2VH(m), 0.0f);
    for (int i = 1; i < n; ++i) {
        const float fi = top - 0.025f * static_cast<float>(n - i);
        std::size_t k = 1;
        while (k + 1 < f.size() && f[k] < fi) ++k;
        const float t = std::max(0.0f, (fi - f[k - 1]) / (f[k] - f[k - 1]));
        R.OF2FRQ(i) = fi;
        R.OF2VH(i) = h[k - 1] + t * (h[k] - h[k - 1]);
    }
    R.OF2FRQ(n) = top;
    R.OF2VH(n) = 0.0f;
    R.IDFI(GROUP_OF2_HEIGHTS) = R.IDFI(GROUP_OF2_FREQUENCIES) = n;
    for (int g : {8, 9, 10}) R.IDFI(g) = 0;
    R.SCALED(CHAR_FMINF) = R.OF2FRQ(1);
    R.IDFI(GROUP_SYSTEM_TEXT) = 3;
    for (int l = 2; l <= 3; ++l) R.SYSTXT(l) = "LINE " + std::to_string(l) + std::string(114, ' ');
    R.IDFI(GROUP_PREFACE) = 19;
    R.PREFAC.replace(0, 19, "DW20201720620180000");
    e2e::write_file(dir / "big.sao", e2e::record_text(5));
    const auto r = e2e::run_vorn(dir, {"big.sao", "big.out", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int records = e2e::read_records(e2e::slurp(dir / "big.out"), [&](int) {
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_OF2_HEIGHTS), n);
        EXPECT_NEAR(rs().SAOREC.OF2FRQ(1), top - 0.025f * 917.0f, 0.0006f);
        EXPECT_EQ(rs().SAOREC.IDFI(GROUP_SYSTEM_TEXT), 3);
        EXPECT_TRUE(has(rs().SAOREC.SYSTXT(1), ", VR 4.33")) << rs().SAOREC.SYSTXT(1);
        EXPECT_EQ(rs().SAOREC.SYSTXT(3).substr(0, 7), "LINE 3 ");
        EXPECT_EQ(rs().SAOREC.PREFAC.substr(0, 36), "FF20201720620180000             0025");
        EXPECT_EQ(rs().SAOREC.IAFLAG(2), 2);
        EXPECT_NEAR(rs().SAOREC.SCALED(CHAR_HMF2), 300.0f, 3.0f);
    });
    EXPECT_EQ(records, 1);
}
