// Damage of one line anywhere in a real 14-record file (one day's consecutive soundings of the
// shared archive, read from the data folder): every deletion, stray line, blank line and
// duplicated line costs at most the damaged record, and every other record comes out as in a
// clean run of the file. The same holds for reading the run's own output (records with profile
// tables and more groups), as the export tools and Python read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/console.h"
#include "run/driver.h"
#include "e2e_util.h"
#include "sao/writer.h"

using namespace vorn;

namespace {

// The records a whole run writes, by the time of their sounding (the start of the preface as
// written), with the run's exit status and reports.
struct Written {
    std::map<std::string, std::string> records;
    long written = 0;
    int status = 0;
    std::string reports;
};

Written run(const std::string& text) {
    Written r;
    std::string console;
    ConsoleRedirect quiet(console);
    ReportCapture reports(r.reports);
    reset_run_state();
    std::string in_name, out_name;
    set_run_settings({"in.sao", "-", "1", "0.01"}, in_name, out_name);
    SaoInput in;
    in.open_text(text, "in.sao");
    SaoOutput out;
    out.open_memory("out.sao");
    std::size_t done = 0;
    const RecordLoopResult lr = process_records(in, out, false, false, [&](long) {
        r.records[rs().SAOREC.PREFAC.substr(0, 19)] = out.text().substr(done);
        done = out.text().size();
    });
    r.written = lr.records;
    r.status = lr.status;
    return r;
}

// The records of a text as the reader gives them, each written back alone, by sounding time;
// `lost` counts the reports.
Written read_back(const std::string& text) {
    Written r;
    reset_run_state();
    SaoInput in;
    in.open_text(text, "in.sao");
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        if (!in.fault().empty()) r.status = 1;
        if (ISTAT > 0) break;
        SaoOutput out;
        out.open_memory();
        EXPECT_TRUE(WRITSAO(out));
        r.records[rs().SAOREC.PREFAC.substr(0, 19)] = out.text();
        ++r.written;
        if (IOSREC < 0) break;
    }
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e - p));
        p = e == std::string::npos ? text.size() : e + 1;
    }
    return lines;
}

// 14 consecutive soundings from the `first` (0-based) of the day.
std::vector<std::string> archive_lines(std::size_t first) {
    const std::string dir = std::string(VORN_TEST_DATA) + "/archive/TR169_2020095";
    if (!e2e::fs::is_directory(dir)) return {};
    std::vector<std::string> names;
    for (const auto& e : e2e::fs::directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    if (names.size() < first + 14) return {};
    std::vector<std::string> lines;
    for (std::size_t k = first; k < first + 14; ++k) {
        const std::vector<std::string> more = lines_of(e2e::slurp(names[k]));
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

enum class Damage { Delete, Stray, Blank, Duplicate };

std::vector<std::string> damaged(const std::vector<std::string>& lines, Damage d, std::size_t i) {
    std::vector<std::string> t = lines;
    const auto at = t.begin() + static_cast<long>(i);
    switch (d) {
        case Damage::Delete: t.erase(at); break;
        case Damage::Stray: t.insert(at, "STRAY LINE"); break;
        case Damage::Blank: t.insert(at, ""); break;
        case Damage::Duplicate: t.insert(at, lines[i]); break;
    }
    return t;
}

// Every record of `r` as in `clean`, and at most one lost; the last line deleted is a file cut
// inside its last record, which is kept with what it has.
void expect_at_most_one_lost(const Written& clean, const Written& r, bool cut) {
    long same = 0;
    for (const auto& [time, bytes] : r.records) {
        const auto it = clean.records.find(time);
        ASSERT_NE(it, clean.records.end()) << time;
        if (bytes == it->second) ++same;
        else EXPECT_TRUE(cut) << "record of " << time << " differs from the clean run's";
    }
    EXPECT_EQ(r.written, static_cast<long>(r.records.size()));
    EXPECT_GE(same, 13);
    EXPECT_EQ(r.status, 1);
}

class RunDamage : public ::testing::TestWithParam<Damage> {};
class ReadDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RunDamage, CostsAtMostTheDamagedRecord) {
    // 10:00 to 13:15, the soundings with the longest records of the day.
    const std::vector<std::string> lines = archive_lines(40);
    if (lines.empty()) GTEST_SKIP() << "no archive in " << VORN_TEST_DATA;
    const Written clean = run(join(lines));
    ASSERT_EQ(clean.status, 0) << clean.reports;
    ASSERT_EQ(clean.written, 14);
    ASSERT_EQ(clean.records.size(), 14u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Written r = run(join(damaged(lines, GetParam(), i)));
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + r.reports);
        expect_at_most_one_lost(clean, r, GetParam() == Damage::Delete && i + 1 == lines.size());
        EXPECT_FALSE(r.reports.empty());
    }
}

TEST_P(ReadDamage, OfTheRunsOutputCostsAtMostTheDamagedRecord) {
    // 00:00 to 03:15: night soundings, most of them without a profile, whose records end in
    // two groups of the same layout (41 and 56), where a doubled line shows only at the end.
    const std::vector<std::string> input = archive_lines(0);
    if (input.empty()) GTEST_SKIP() << "no archive in " << VORN_TEST_DATA;
    std::string output;
    {
        std::string console, reports;
        ConsoleRedirect quiet(console);
        ReportCapture capture(reports);
        reset_run_state();
        std::string in_name, out_name;
        set_run_settings({"in.sao", "-", "10", "0.01"}, in_name, out_name);  // tables of a few lines
        SaoInput in;
        in.open_text(join(input), "in.sao");
        SaoOutput out;
        out.open_memory();
        ASSERT_EQ(process_records(in, out, false, false).status, 0) << reports;
        output = out.text();
    }
    const std::vector<std::string> lines = lines_of(output);
    const Written clean = read_back(output);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.records.size(), 14u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        expect_at_most_one_lost(clean, read_back(join(damaged(lines, GetParam(), i))),
                                GetParam() == Damage::Delete && i + 1 == lines.size());
    }
}

std::string damage_name(const ::testing::TestParamInfo<Damage>& p) {
    static const char* const names[] = {"Delete", "Stray", "Blank", "Duplicate"};
    return names[static_cast<int>(p.param)];
}

// A blank line is tried in the reading alone (a whole run of each case takes a while).
INSTANTIATE_TEST_SUITE_P(EveryLine, RunDamage, ::testing::Values(Damage::Delete, Damage::Stray, Damage::Duplicate),
                         damage_name);
INSTANTIATE_TEST_SUITE_P(EveryLine, ReadDamage,
                         ::testing::Values(Damage::Delete, Damage::Stray, Damage::Blank, Damage::Duplicate),
                         damage_name);

}  // namespace
