// What the reader makes of damaged and unusual files in a whole run, and that what the program
// writes it reads again.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;

namespace {

// A daytime sounding of 13 lines: 1-2 index, 3 group 1, 4 group 2, 5 preface, 6 group 4, 7
// group 5, 8-9 group 7, 10-11 group 11, 12 group 17, 13 group 21.
std::string good_record(const std::string& preface = fixture::ff_preface()) {
    fixture::Sounding s;
    s.preface = preface;
    s.extras = false;
    fixture::fill(s);
    return e2e::record_text(5);
}

// The record with `field` written over line `line` from column `col` (both 1-based).
std::string overwrite(const std::string& record, int line, size_t col, const std::string& field) {
    std::string s = record;
    size_t p = 0;
    for (int l = 1; l < line; ++l) p = s.find('\n', p) + 1;
    s.replace(p + col - 1, field.size(), field);
    return s;
}

// The record without its line `line` (1-based).
std::string drop_line(const std::string& record, int line) {
    size_t p = 0;
    for (int l = 1; l < line; ++l) p = record.find('\n', p) + 1;
    return record.substr(0, p) + record.substr(record.find('\n', p) + 1);
}

using e2e::has;

using e2e::count_records;

// Every record of the file reads completely and without a fault.
void expect_readable(const std::string& text, int records) {
    SaoInput in;
    in.open_text(text);
    int32_t ios = 0, got = 0;
    int16_t istat = 0;
    int n = 0;
    for (;;) {
        got = 0;
        READSAO(ios, in, got, istat);
        if (istat > 0) break;
        EXPECT_EQ(got, 1) << "record " << n + 1;
        EXPECT_EQ(in.fault(), "") << "record " << n + 1;
        ++n;
    }
    EXPECT_EQ(in.fault(), "");
    EXPECT_EQ(n, records);
}

}  // namespace

// Damage between or inside records: the run reports it with its lines, keeps its place and
// exits 1; what it writes reads again.
TEST(ReaderFaults, TheRunKeepsItsPlaceAndReportsTheDamage) {
    const std::string good = good_record();
    std::string nul_preface = fixture::ff_preface();
    nul_preface[0] = '\0';
    struct Case {
        const char* name;
        std::string text;
        int records;       // in the output
        const char* why;   // on standard error
    } cases[] = {
        {"one stray line", good + "STRAY LINE\n" + good + good, 3, "in.sao, record 2, line 27: damaged index"},
        {"a line of integers", good + "  1  2  3\n" + good + good, 3, "lines 14 to 14 skipped"},
        {"an overlong line", good + std::string(100000, '7') + "\n" + good, 2,
         "line longer than 65536 characters at line 14), lines 14 to 14 skipped"},
        {"an index with nothing after it", good + good.substr(0, 242), 1,
         "in.sao, record 2, line 15: the file ends after the index; the run stops here"},
        {"a line lost inside a record", good + drop_line(good, 8) + good, 2,
         "in.sao, record 3, line 38: record 2 damaged (group 11: line 24 holds 80 characters where its fields take 120), "
         "lines 14 to 25 skipped"},
        {"a stray line inside a record", good + overwrite(good, 8, 1, "STRAY\n") + good, 2, "record 2 damaged (group 7"},
        {"a NUL byte in the preface", good + good_record(nul_preface) + good, 1, "unknown style \"\\0F\""},
        {"a value beyond its field", good + overwrite(good, 11, 1, " 1.E38  ") + good, 3,
         "in.sao, record 2, line 26: group 11 value 16 (1e+38) did not fit F8.3, written as the missing value 9999"},
        {"a characteristic beyond its field", good + overwrite(good, 6, 1, "1.00E+38") + good, 3,
         "in.sao, record 2, line 26: group 4 value 1 (1e+38)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::write_file(dir / "in.sao", c.text);
        auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        expect_readable(e2e::slurp(dir / "out.sao"), c.records);
    }
}

// A value that its field cannot show, nor the missing value: the record is unusable; with
// --keep-going it goes out as it was read.
TEST(ReaderFaults, AValueNoFieldCanShowMakesTheRecordUnusable) {
    const std::string good = good_record();
    const std::string bad = overwrite(good, 3, 22, "1.E38  ");  // group 1 value 4, the longitude
    TempDir dir;
    e2e::write_file(dir / "in.sao", good + bad + good);
    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "in.sao, record 2, line 26: unusable record: group 1 value 4 (1e+38) does not fit its "
                           "field F7.3, which cannot show the missing value; the run stops here"))
        << r.err;
    expect_readable(e2e::slurp(dir / "out.sao"), 1);

    r = e2e::run_vorn(dir, {"--keep-going", "in.sao", "out.sao"});
    EXPECT_TRUE(has(r.err, "record 2, line 26: unusable record: group 1 value 4")) << r.err;
    EXPECT_TRUE(has(r.err, "written as read")) << r.err;
    const std::string out = e2e::slurp(dir / "out.sao");
    expect_readable(out, 3);
    EXPECT_TRUE(has(out, bad)) << out;
}

// Old-Mac line ends and a leading byte-order mark give the output of the plain file.
TEST(ReaderFaults, LineEndsAndByteOrderMarkGiveTheSameOutput) {
    const std::string good = good_record();
    const std::string lf = good + good;
    std::string cr = lf;
    for (char& ch : cr)
        if (ch == '\n') ch = '\r';
    TempDir dir;
    e2e::write_file(dir / "lf.sao", lf);
    auto r = e2e::run_vorn(dir, {"lf.sao", "lf.out", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string expect = e2e::slurp(dir / "lf.out");
    ASSERT_EQ(count_records(expect), 2);
    for (const std::string& text : {cr, "\xEF\xBB\xBF" + lf}) {
        e2e::write_file(dir / "in.sao", text);
        r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.01"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(e2e::slurp(dir / "out.sao"), expect);
    }
}

// A file of another format is said to be no SAO file, in one line, by every program that reads
// SAO files, which exit 1.
TEST(ReaderFaults, AFileOfAnotherFormatIsNoSaoFile) {
    using namespace std::string_literals;
    struct Foreign {
        const char* name;
        std::string bytes;
        int lines;
    } files[] = {
        {"picture.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x04\xb0\0\0\x03\x20\x08\x06\0\0\0"s, 4},
        {"day.nc", "\x89HDF\r\n\x1a\n\0\0\0\0\0\x08\x08\0\x04\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff"s, 3},
        {"classic.nc", "CDF\x01\0\0\0\x01\0\0\0\x0a\0\0\0\x01\0\0\0\x04time\0\0\0\x0e"s, 2},  // byte 12 ends a line
        {"day.csv", "sounding,time,foF2_MHz\n1,2020-04-04T10:00:00Z,5.1\n2,2020-04-04T10:15:00Z,5.2\n", 3},
        {"blank.sao", "\n \n\n", 3},
        {"note.txt", "hello", 1},
    };
    const std::string bin = VORN_BINARY_DIR;
    for (const Foreign& f : files) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        e2e::write_file(dir / f.name, f.bytes);
        const std::string why = "not an SAO file (no record index in its " + std::to_string(f.lines) +
                                (f.lines == 1 ? " line)" : " lines)");
        auto r = e2e::run_vorn(dir, {f.name, "out.sao", "1", "0.01"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(r.err, why)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(e2e::fs::exists(dir / "out.sao"));
        r = e2e::run_vorn(dir, {"batch", "-o", "out", f.name});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(r.err, why)) << r.err;
        for (const char* tool : {"vorn-export", "vorn-plot"}) {
            if (!e2e::fs::exists(bin + "/" + tool)) continue;
            const std::string out = std::string(tool) == "vorn-plot" ? "out.png" : "out.csv";
            r = e2e::run_vorn(dir, {"-o", out, f.name}, "", bin + "/" + tool);
            EXPECT_EQ(r.exit_code, 1) << tool;
            EXPECT_TRUE(has(r.err, why)) << tool << ": " << r.err;
            EXPECT_FALSE(has(r.err, "damaged index")) << tool << ": " << r.err;
        }
    }
}
