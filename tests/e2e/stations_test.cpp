// Soundings of several stations in one run: every record must come out exactly as the same
// station's soundings give it in a run of their own, whatever came before it in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"

using e2e::TempDir;

namespace {

// Two synthetic soundings (one with an F1 layer, one without) of a station with the given dip
// (degrees) and a latitude that goes with it, written by vorn-synth into dir/NAME.
void synthetic_station(const TempDir& dir, const std::string& name, int dip, int lat) {
    e2e::write_file(dir / "two.lst",
                    "--e 3.2,110,20 --f1 4.6,180 --f2 8.0,300 --time 2020-172T18:00\n"
                    "--e 3.2,110,20 --f2 7.5,290 --time 2020-172T19:00\n");
    const auto r = e2e::run_command(
        dir, e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn-synth",
                               {"--list", "two.lst", "--dip", std::to_string(dip), "--station",
                                std::to_string(lat) + ",255", "--profile", "none", name}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The first line (from 1) at which two texts differ; 0 when they are equal.
long first_different_line(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return 1 + static_cast<long>(std::count(a.begin(), a.begin() + static_cast<long>(k), '\n'));
}

}  // namespace

TEST(Stations, EachRecordAsInARunOfItsStationAlone) {
    TempDir dir;
    // Real soundings of three stations, and synthetic stations of five dips.
    std::map<std::string, std::string> input;
    for (const char* s : {"AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO", "TR169_2020064101500.SAO"})
        input[std::string(s).substr(0, 5)] = std::string(VORN_TEST_DATA) + "/sao/" + s;
    for (const auto& [dip, lat] : std::vector<std::pair<int, int>>{{20, 10}, {45, 27}, {62, 43}, {75, 62}, {85, 80}}) {
        const std::string name = "dip" + std::to_string(dip);
        ASSERT_NO_FATAL_FAILURE(synthetic_station(dir, name + ".sao", dip, lat));
        input[name] = dir / (name + ".sao");
    }
    // Each station alone: its output records, with a table and the QP fit so that every
    // stage runs.
    std::map<std::string, std::string> alone;
    for (const auto& [name, path] : input) {
        const auto r = e2e::run_vorn(dir, {path, name + ".out", "1", "0.01"});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        alone[name] = e2e::slurp(dir / (name + ".out"));
        ASSERT_FALSE(alone[name].empty()) << name;
    }
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"AS00Q", "TR169"}, {"AS00Q", "BC840"}, {"BC840", "TR169"}, {"dip20", "dip45"}, {"dip45", "dip62"},
        {"dip62", "dip75"}, {"dip75", "dip85"}, {"dip20", "dip85"}, {"BC840", "dip62"}, {"TR169", "dip85"}};
    std::vector<std::vector<std::string>> orders;
    for (const auto& [a, b] : pairs) {
        orders.push_back({a, b});
        orders.push_back({b, a});
        orders.push_back({a, b, a});
    }
    orders.push_back({"dip20", "AS00Q", "dip45", "BC840", "dip62", "TR169", "dip75", "dip85", "dip20", "AS00Q"});
    for (const auto& order : orders) {
        std::string mixed, expected, label;
        for (const std::string& s : order) {
            mixed += e2e::slurp(input[s]);
            expected += alone[s];
            label += s + " ";
        }
        e2e::write_file(dir / "mixed.sao", mixed);
        const auto r = e2e::run_vorn(dir, {"mixed.sao", "mixed.out", "1", "0.01"});
        ASSERT_EQ(r.exit_code, 0) << label << r.err;
        const std::string out = e2e::slurp(dir / "mixed.out");
        // Name the first station whose records differ.
        std::size_t at = 0;
        for (const std::string& s : order) {
            const std::string part = out.substr(std::min(at, out.size()), alone[s].size());
            const long line = first_different_line(part, alone[s]);
            EXPECT_EQ(line, 0) << "order " << label << ": the records of " << s << " from byte " << at
                               << " differ from those of its own run, first at their line " << line;
            if (line != 0) break;
            at += alone[s].size();
        }
        EXPECT_EQ(out.size(), expected.size()) << "order " << label;
    }
}
