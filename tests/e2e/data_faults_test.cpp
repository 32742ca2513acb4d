// Damaged data files in a whole run: a malformed table is not used and said once on standard
// error, a malformed coefficient file stops the run with a line saying what is wrong, a
// sunspot table that ends too early says which month it lacks.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/datafile.h"
#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;

namespace {

using e2e::has;

long lines_with(const std::string& s, const std::string& part) {
    long n = 0;
    for (std::size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
    return n;
}

// A data folder of links to the shared files and the generated tables, with some left out and
// some replaced; the program runs from a copy beside no tables.
struct DataRun {
    TempDir dir;
    DataRun(const std::vector<std::string>& left_out, const std::vector<std::pair<std::string, std::string>>& own) {
        namespace fs = e2e::fs;
        fs::create_directory(dir / "data");
        for (const auto& [name, path] : e2e::data_files()) {
            const bool skip = std::find(left_out.begin(), left_out.end(), name) != left_out.end() ||
                              std::any_of(own.begin(), own.end(), [&](const auto& o) { return o.first == name; });
            if (!skip) fs::create_symlink(path, dir / ("data/" + name));
        }
        for (const auto& [name, text] : own) e2e::write_file(dir / ("data/" + name), text);
        e2e::program_copy(dir);
        fixture::Sounding s;
        s.extras = false;
        fixture::fill(s);
        const std::string rec = e2e::record_text(5);
        e2e::write_file(dir / "in.sao", rec + rec);
    }
    e2e::RunResult run() { return e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.01"}, dir / "data", dir / "bin/vorn"); }
};

std::string head_of(const std::string& path, std::size_t bytes) { return e2e::slurp(path).substr(0, bytes); }

std::string first_lines(const std::string& path, const std::string& until) {
    std::string out, text = e2e::slurp(path);
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t e = text.find('\n', p);
        const std::string line = text.substr(p, e - p);
        out += line + "\n";
        if (line.rfind(until, 0) == 0) break;
        p = e == std::string::npos ? text.size() : e + 1;
    }
    return out;
}

}  // namespace

TEST(DataFaults, MalformedFilesAreSaidAndNotUsed) {
    const std::string build = VORN_BINARY_DIR;
    const std::string shared = VORN_TEST_DATA;
    DataRun good({}, {});
    auto r = good.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string expect = e2e::slurp(good.dir / "out.sao");

    struct Case {
        const char* name;
        std::vector<std::string> left_out;
        std::vector<std::pair<std::string, std::string>> own;
        int exit;
        const char* out;  // on standard output ("" = nothing)
        const char* err;  // once on standard error
        int check;        // 0: output as the good run's; 1: TEC missing; 2: B0, B1, D1 missing
    } cases[] = {
        {"TECCOF.BIN cut, text twin present", {}, {{"TECCOF.BIN", head_of(build + "/TECCOF.BIN", 1000)}}, 0, "",
         "TECCOF.BIN: malformed table: 1000 bytes are not a whole number of 24-byte rows", 0},
        {"TECCOF.BIN cut to whole rows, no text twin", {"TECCOF.ASC"}, {{"TECCOF.BIN", head_of(build + "/TECCOF.BIN", 984)}},
         0, "MISSING THE DATA FILE TECCOF.ASC AND CANNOT CALCULATE ITEC!",
         "TECCOF.BIN: malformed table: its ratios run from 0.000000 to 0.040000, not over 0 to 1", 1},
        {"B0B1DT.BIN of one shape, no text twin", {"B0B1DT.ASC"}, {{"B0B1DT.BIN", head_of(build + "/B0B1DT.BIN", 24)}}, 0,
         "CANNOT FIND THE FILE \"B0B1DT.ASC\"!", "B0B1DT.BIN: malformed table: it holds 1 shape", 2},
        {"URSI file cut", {}, {{"URSI12.ASC", head_of(shared + "/URSI12.ASC", 20000)}}, 1,
         " CAN NOT READ THE URSI COEFFICIENT FILE URSI12.ASC!", "URSI12.ASC: malformed coefficient file: it ends at line", -1},
        {"sunspot table cut at 1769", {}, {{"SUNSPT.ASC", first_lines(shared + "/SUNSPT.ASC", "1769")}}, 0, "",
         "SUNSPT.ASC: 2009-02 is not in the file (it holds 1749-07 to 1769-12); no value can be predicted for it, so "
         "the predictions use the sunspot number -1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataRun run(c.left_out, c.own);
        r = run.run();
        EXPECT_EQ(r.exit_code, c.exit) << r.err;
        if (*c.out) EXPECT_TRUE(has(r.out, c.out)) << r.out;
        else EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_with(r.err, c.err), 1) << r.err;  // once, for the two soundings
        const std::string out = e2e::slurp(run.dir / "out.sao");
        if (c.check == 0) {
            EXPECT_EQ(out, expect);
        }
        if (c.check == 1 || c.check == 2) {
            const int n = e2e::read_records(out, [&](int) {
                if (c.check == 1) EXPECT_EQ(rs().SAOREC.SCALED(CHAR_TEC), 9999.0f);
                else for (int k : {41, 42, 43}) EXPECT_EQ(rs().SAOREC.SCALED(k), 9999.0f) << k;
            });
            EXPECT_EQ(n, 2);
        }
    }
}
