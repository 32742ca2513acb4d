// Damage of one line anywhere in a real 14-record file (one day's consecutive soundings of the
// shared archive, read from the data folder): every deletion, stray line, blank line and
// duplicated line costs at most the damaged record, and every other record comes out as in a
// clean run of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/driver.h"
#include "e2e_util.h"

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
        r.records[SAOREC.PREFAC.substr(0, 19)] = out.text().substr(done);
        done = out.text().size();
    });
    r.written = lr.records;
    r.status = lr.status;
    return r;
}

std::vector<std::string> archive_lines() {
    const std::string dir = std::string(VORN_TEST_DATA) + "/archive/TR169_2020095";
    if (!e2e::fs::is_directory(dir)) return {};
    std::vector<std::string> names;
    for (const auto& e : e2e::fs::directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    if (names.size() < 54) return {};
    std::vector<std::string> lines;
    // 10:00 to 13:15, the soundings with the longest records of the day.
    for (std::size_t k = 40; k < 54; ++k) {
        const std::string text = e2e::slurp(names[k]);
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t e = text.find('\n', p);
            lines.push_back(text.substr(p, e - p));
            p = e == std::string::npos ? text.size() : e + 1;
        }
    }
    return lines;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

enum class Damage { Delete, Stray, Blank, Duplicate };

class RecordDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RecordDamage, CostsAtMostTheDamagedRecord) {
    const std::vector<std::string> lines = archive_lines();
    if (lines.empty()) GTEST_SKIP() << "no archive in " << VORN_TEST_DATA;
    const Written clean = run(join(lines));
    ASSERT_EQ(clean.status, 0) << clean.reports;
    ASSERT_EQ(clean.written, 14);
    ASSERT_EQ(clean.records.size(), 14u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> t = lines;
        switch (GetParam()) {
            case Damage::Delete: t.erase(t.begin() + static_cast<long>(i)); break;
            case Damage::Stray: t.insert(t.begin() + static_cast<long>(i), "STRAY LINE"); break;
            case Damage::Blank: t.insert(t.begin() + static_cast<long>(i), ""); break;
            case Damage::Duplicate: t.insert(t.begin() + static_cast<long>(i), lines[i]); break;
        }
        const Written r = run(join(t));
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + r.reports);
        // The last line deleted is a file cut inside its last record: written with what it has.
        const bool cut = GetParam() == Damage::Delete && i + 1 == lines.size();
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
        EXPECT_FALSE(r.reports.empty());
    }
}

std::string damage_name(const ::testing::TestParamInfo<Damage>& p) {
    static const char* const names[] = {"Delete", "Stray", "Blank", "Duplicate"};
    return names[static_cast<int>(p.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryLine, RecordDamage,
                         ::testing::Values(Damage::Delete, Damage::Stray, Damage::Blank, Damage::Duplicate),
                         damage_name);

}  // namespace
