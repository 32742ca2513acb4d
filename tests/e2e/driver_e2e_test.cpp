// The program as a user runs it: files in, files out, exit status, messages.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "fixtures/sounding.h"
#include "sao/layout.h"

using namespace vorn;
using e2e::TempDir;

namespace {

// Groups that pass through the driver unchanged (their buffers are compared).
const int kPassGroups[] = {6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 34, 43, 44, 45, 46, 48, 49};

// Reading a record replaces the contents of the shared rs().SAOREC, so a record to be compared
// later has to be held by value. The counts are kept separately in idfi, which the comparison uses
// as its expected side.
struct Snapshot {
    Saorec rec;
    Arr1<i32, 80> idfi;
};

Snapshot snap() { return Snapshot{rs().SAOREC, rs().SAOREC.IDFI}; }

// Compares the record now in rs().SAOREC with the snapshot, so it must be called from a
// read_records callback, while the output record is still loaded. A group with neither a real nor
// an integer buffer has only its count compared. The ASSERT leaves this helper at the first
// differing count, but the calling test goes on.
void expect_same_pass_groups(const Snapshot& a, const std::string& where) {
    for (int g : kPassGroups) {
        ASSERT_EQ(rs().SAOREC.IDFI(g), a.idfi(g)) << where << " group " << g;
        const int n = rs().SAOREC.IDFI(g);
        // The snapshot is const, while the pointers taken below are to non-const buffers; this
        // copy supplies them and outlives their use in the loop body.
        Saorec copy = a.rec;
        if (SaoReal* rb = sao::real_buffer(rs().SAOREC, g)) {
            SaoReal* ra = sao::real_buffer(copy, g);
            // The buffers count from 1, so n is included, and an empty group compares nothing. The
            // counts were found equal above, so n is valid for both sides.
            for (int i = 1; i <= n; ++i) EXPECT_FLOAT_EQ((*rb)(i), (*ra)(i)) << where << " group " << g << " value " << i;
        } else if (SaoInt* ib = sao::int_buffer(rs().SAOREC, g)) {
            SaoInt* ia = sao::int_buffer(copy, g);
            for (int i = 1; i <= n; ++i) EXPECT_EQ((*ib)(i), (*ia)(i)) << where << " group " << g << " value " << i;
        }
    }
}

// Leaves the sounding in the shared record, from which record_text then writes. Take the text
// before the next fill or read_records call, as either replaces the record.
void fill_sounding(const std::string& preface, bool with_ea, bool with_table = false) {
    fixture::Sounding s;
    s.preface = preface;
    s.ea = with_ea;
    s.table = with_table;
    fixture::fill(s);
}

using fixture::fe_preface;
using fixture::ff_preface;
using fixture::old_preface;

}  // namespace

TEST(ProgramRoundTrip, EveryInputVersionAndPrefaceStyleIsWrittenAsVersion5) {
    struct Case {
        const char* name;
        int version;
        std::string preface;
        bool ea;
        bool table;
    } cases[] = {
        {"v0-old", 0, old_preface(), false, false},
        {"v1-old", 1, old_preface(), false, false},
        {"v5-FE", 5, fe_preface(), true, true},
        {"v5-FF", 5, ff_preface(), false, false},
        {"v2-FE-ea", 2, fe_preface(), true, false},
        {"v5-FF-table", 5, ff_preface(), false, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fill_sounding(c.preface, c.ea, c.table);
        std::string text = e2e::record_text(c.version);
        text += e2e::record_text(c.version);  // two records
        e2e::write_file(dir / "in.sao", text);
        // The buffers as the reader sees the input (integer heights in version 0/1).
        Snapshot in;
        // The expected values come from reading the text back, not from the fixture, so any
        // rounding by the text format affects both sides alike. The two records are the same text,
        // so the first serves for both.
        ASSERT_EQ(e2e::read_records(text, [&](int n) { if (n == 1) in = snap(); }), 2) << c.name;
        auto r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.01"});
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        const std::string out = e2e::slurp(dir / "out.sao");
        int n = e2e::read_records(out, [&](int) {
            EXPECT_EQ(rs().SAOREC.IDFI(IDFI_VERSION), 5) << c.name;
            // Versions 0 and 1 come in with the old preface and must leave with one of 77
            // characters; from version 2 on the input's own length is kept.
            EXPECT_EQ(rs().SAOREC.IDFI(GROUP_PREFACE), c.version < 2 ? 77 : static_cast<int>(c.preface.size())) << c.name;
            EXPECT_TRUE(rs().SAOREC.PREFAC.compare(0, 2, "FE") == 0 || rs().SAOREC.PREFAC.compare(0, 2, "FF") == 0) << c.name;
            EXPECT_EQ(rs().SAOREC.IDFI(GROUP_CHARACTERISTICS), 43) << c.name;
            EXPECT_NE(rs().SAOREC.SYSTXT(1).find("VR 4.33"), std::string::npos) << c.name;
            expect_same_pass_groups(in, c.name);
        });
        // The checks above run inside the callback, so an output without records would pass them
        // all; this count rules that out.
        EXPECT_EQ(n, 2) << c.name;
        // The temporary file beside the output must be gone once the run has ended.
        EXPECT_FALSE(e2e::fs::exists(dir / ".out.sao.tmp")) << c.name;
    }
}

TEST(ProgramRoundTrip, RealStationSoundings) {
    for (const char* f : {"TR169_2020064101500.SAO", "AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO"}) {
        TempDir dir;
        // run_command changes into the temporary folder first, so this path reaches the file only
        // if VORN_TEST_DATA is absolute.
        const std::string src = std::string(VORN_TEST_DATA) + "/sao/" + f;
        const std::string text = e2e::slurp(src);
        Snapshot in;
        ASSERT_EQ(e2e::read_records(text, [&](int) { in = snap(); }), 1) << f;
        auto r = e2e::run_vorn(dir, {src, "out.sao", "1", "0.01"});
        EXPECT_EQ(r.exit_code, 0) << f << ": " << r.err;
        EXPECT_EQ(r.err, "") << f;
        int n = e2e::read_records(e2e::slurp(dir / "out.sao"), [&](int) {
            EXPECT_EQ(rs().SAOREC.IDFI(IDFI_VERSION), 5);
            expect_same_pass_groups(in, f);
        });
        EXPECT_EQ(n, 1) << f;
    }
}

TEST(ProgramFaults, MissingInputAndBadOutput) {
    TempDir dir;
    auto r = e2e::run_vorn(dir, {"nothere.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nothere.sao"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(e2e::fs::exists(dir / "out.sao"));

    fill_sounding(fe_preface(), false);
    e2e::write_file(dir / "in.sao", e2e::record_text(5));
    // The input is good here, so the failure can come only from the output folder that does not
    // exist, and the message must repeat the path as it was given.
    r = e2e::run_vorn(dir, {"in.sao", "no/such/folder/out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no/such/folder/out.sao"), std::string::npos);
}

TEST(ProgramFaults, UnusableRecordStopsTheRunKeepingEarlierRecords) {
    TempDir dir;
    fill_sounding(fe_preface(), false);
    std::string text = e2e::record_text(5);
    // The adjacent literals join to 19 characters and the zeros bring the preface to 77. The
    // length matters: a 19-character "AA" preface is accepted as another sounder system's, while
    // this one is an unknown style.
    fill_sounding("AA2009045021412300" "0" + std::string(58, '0'), false);
    text += e2e::record_text(5);
    fill_sounding(fe_preface(), false);
    text += e2e::record_text(5);
    e2e::write_file(dir / "in.sao", text);

    auto r = e2e::run_vorn(dir, {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("record 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown style"), std::string::npos) << r.err;
    // Record 1 was written before the fault and stays; the good record 3 is never reached without
    // --keep-going.
    EXPECT_EQ(e2e::read_records(e2e::slurp(dir / "out.sao"), [](int) {}), 1);

    // Passing an unusable record through is still a loss a script must notice: exit status 1,
    // with the count.
    r = e2e::run_vorn(dir, {"--keep-going", "in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("record 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 unusable record passed through unchanged"), std::string::npos) << r.err;
    // Record 2 still has its "AA" preface, which shows it was copied and not converted, and the
    // count of 3 shows that the run went on past it.
    int n = e2e::read_records(e2e::slurp(dir / "out.sao"), [](int k) {
        EXPECT_EQ(rs().SAOREC.IDFI(IDFI_VERSION), 5);
        if (k == 2) {
            EXPECT_EQ(rs().SAOREC.PREFAC.substr(0, 2), "AA");
        }
    });
    EXPECT_EQ(n, 3);
}

// An existing output of an earlier run is neither deleted nor emptied by a run that writes no
// record (before: an empty input deleted it).
TEST(ProgramFaults, ExistingOutputIsKeptWhenNoRecordIsWritten) {
    TempDir dir;
    fill_sounding(fe_preface(), false);
    e2e::write_file(dir / "in.sao", e2e::record_text(5));
    ASSERT_EQ(e2e::run_vorn(dir, {"in.sao", "out.sao"}).exit_code, 0);
    const std::string before = e2e::slurp(dir / "out.sao");
    // slurp gives an empty string for a file it cannot open, so without this check the comparison
    // at the end could pass with no output at all.
    ASSERT_FALSE(before.empty());
    e2e::write_file(dir / "empty.sao", "");
    auto r = e2e::run_vorn(dir, {"empty.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("no complete record"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept"), std::string::npos) << r.err;
    EXPECT_EQ(e2e::slurp(dir / "out.sao"), before);
    // A new output is not made when no record was read.
    r = e2e::run_vorn(dir, {"empty.sao", "new.sao"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(e2e::fs::exists(dir / "new.sao"));
}

TEST(ProgramUsage, HelpVersionAndUnknownOption) {
    TempDir dir;
    // As GNU programs do: --help and --version on standard output.
    auto r = e2e::run_vorn(dir, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: vorn"), std::string::npos);
    EXPECT_NE(r.out.find("standard error"), std::string::npos);  // where the messages go with -
    EXPECT_EQ(r.err, "");
    r = e2e::run_vorn(dir, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the program name and version.
    EXPECT_EQ(r.out.rfind("vorn 0.", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    r = e2e::run_vorn(dir, {"--frobnicate"});
    EXPECT_EQ(r.exit_code, 2);
    // Single-dash words are options too, not file names.
    for (const char* o : {"-V", "-x", "-keep-going"}) {
        // No in.sao exists in this folder, but a missing input would give exit status 1; the 2
        // shows that the option is refused before any file is opened.
        r = e2e::run_vorn(dir, {o, "in.sao"});
        EXPECT_EQ(r.exit_code, 2) << o;
        EXPECT_NE(r.err.find("unknown option"), std::string::npos) << o << r.err;
    }
}
