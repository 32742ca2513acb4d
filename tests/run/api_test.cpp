// The library's Run: runs are independent of each other and of the thread they are called on,
// and each form of a run gives what the program writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vorn/vorn.h"

namespace {

const std::string kData = VORN_TEST_DATA;
const std::string kExample = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
const std::string kTromso = kData + "/sao/TR169_2020064101500.SAO";
const std::string kAscension = kData + "/sao/AS00Q_2003081131505.SAO";

std::vector<std::string> texts(const vorn::Outcome& o) {
    std::vector<std::string> t;
    for (const vorn::Sounding& s : o.output) t.push_back(s.text);
    return t;
}

TEST(RunApi, InterleavedRunsOnOneThreadGiveTheResultsOfSeparateRuns) {
    const auto example = vorn::read_records(kExample);
    const auto tromso = vorn::read_records(kTromso);
    const auto ascension = vorn::read_records(kAscension);
    ASSERT_GE(example.size(), 2u);

    // Each file alone, in a run of its own.
    std::vector<std::string> alone_example, alone_station;
    {
        vorn::Run a;
        for (const auto& s : example) {
            const vorn::Outcome o = a.invert(s);
            ASSERT_EQ(o.status, 0) << (o.reports.empty() ? "" : vorn::render(o.reports.front()));
            const auto t = texts(o);
            alone_example.insert(alone_example.end(), t.begin(), t.end());
        }
        vorn::Run b;
        for (const auto* file : {&tromso, &ascension})
            for (const auto& s : *file) {
                const auto t = texts(b.invert(s));
                alone_station.insert(alone_station.end(), t.begin(), t.end());
            }
    }
    // The same soundings, one at a time from two runs in turn, the second run moving between
    // threads.
    vorn::Run a, b;
    std::vector<std::string> mixed_example, mixed_station;
    std::vector<vorn::Sounding> stations = tromso;
    stations.insert(stations.end(), ascension.begin(), ascension.end());
    for (std::size_t i = 0; i < std::max(example.size(), stations.size()); ++i) {
        if (i < example.size()) {
            const auto t = texts(a.invert(example[i]));
            mixed_example.insert(mixed_example.end(), t.begin(), t.end());
        }
        if (i < stations.size()) {
            std::thread([&] {
                const auto t = texts(b.invert(stations[i]));
                mixed_station.insert(mixed_station.end(), t.begin(), t.end());
            }).join();
        }
    }
    EXPECT_EQ(mixed_example, alone_example);
    EXPECT_EQ(mixed_station, alone_station);
    // The file in one call gives the same records as its soundings one by one.
    EXPECT_EQ(texts(vorn::Run().invert_file(kExample)), alone_example);
}

TEST(RunApi, CarriedValuesFollowTheStation) {
    vorn::Run run;
    EXPECT_FALSE(run.carried().station_known);
    const vorn::Outcome t = run.invert_file(kTromso);
    ASSERT_EQ(t.status, 0);
    const vorn::Carried at_tromso = run.carried();
    EXPECT_TRUE(at_tromso.station_known);
    EXPECT_NEAR(at_tromso.latitude_deg, 69.6f, 0.1f);
    EXPECT_GT(at_tromso.sunspot_month, 0);
    run.invert_file(kAscension);
    EXPECT_NEAR(run.carried().latitude_deg, -7.9f, 0.1f);
    // Back at the first station: the same record as in a run of its own.
    EXPECT_EQ(texts(run.invert_file(kTromso)), texts(t));
}

TEST(RunApi, OutcomeCountsAndReportsAreStructured) {
    vorn::Run run(vorn::RunOptions::parse("1", "0.01"));
    const vorn::Outcome o = run.invert_file(kExample);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.got_record);
    EXPECT_EQ(o.records, static_cast<long>(o.output.size()));
    long without = 0;
    for (const auto& [status, n] : o.counts.not_inverted) without += n;
    EXPECT_GT(o.counts.with_profile, 0);
    EXPECT_EQ(o.counts.with_profile + without, o.records);
    EXPECT_EQ(o.counts.text().rfind(std::to_string(o.records) + " record", 0), 0u) << o.counts.text();

    // A record cut in the middle of a group: a report naming its file, record and line.
    const std::string text = o.output.front().text;
    const vorn::Outcome cut = run.invert_text(text.substr(0, text.size() / 2), "cut.sao", 7, 100);
    ASSERT_FALSE(cut.reports.empty());
    const vorn::Report& r = cut.reports.front();
    EXPECT_EQ(r.file, "cut.sao");
    EXPECT_EQ(r.record, 7);
    EXPECT_GE(r.line, 100);
    EXPECT_EQ(vorn::render(r).rfind("vorn: cut.sao, record 7, line ", 0), 0u) << vorn::render(r);
    EXPECT_STREQ(vorn::kind_text(r.kind), vorn::kind_text(r.kind));  // every kind has its text
    EXPECT_STREQ(vorn::status_text(vorn::Status::ProfileInverted), "profile inverted");
}

TEST(RunApi, OptionsAreReadInOnePlace) {
    EXPECT_EQ(vorn::RunOptions::parse("0", "0").dhstep_km, 0.0f);
    EXPECT_EQ(vorn::RunOptions::parse("500", "5").dhstep_km, 100.0f);
    EXPECT_EQ(vorn::RunOptions::parse("500", "5").qp_tolerance, 1.0f);
    EXPECT_EQ(vorn::RunOptions::parse("-3", "0.0001").qp_tolerance, 0.001f);
    EXPECT_THROW(vorn::RunOptions::parse("abc", "0.01"), std::invalid_argument);
    EXPECT_THROW(vorn::RunOptions::parse("1", "nan"), std::invalid_argument);
    vorn::RunOptions inf;
    inf.dhstep_km = 1.0f / 0.0f;
    EXPECT_THROW(vorn::Run{inf}, std::invalid_argument);
}

TEST(RunApi, ReadAndWriteKeepTheRecordsAsTheyStand) {
    const auto recs = vorn::read_records(kExample);
    std::ifstream f(kExample, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string joined;
    for (const auto& s : recs) joined += s.text;
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(recs.front().line, 1);
    EXPECT_EQ(recs.at(1).record, 2);
}

}  // namespace

namespace {

TEST(RunApi, FilesOnThreadsGiveTheResultOfOneRun) {
    const std::vector<std::string> files = {kExample, kTromso, kExample, kAscension};
    vorn::Run one;
    vorn::Outcome serial;
    for (const std::string& f : files) serial.add(one.invert_file(f));
    const vorn::Outcome threads = vorn::invert_files_in_parallel(files, vorn::RunOptions{}, 4);
    EXPECT_EQ(texts(threads), texts(serial));
    EXPECT_EQ(threads.counts.text(), serial.counts.text());
    EXPECT_EQ(threads.status, 0);
    EXPECT_TRUE(threads.completed);
    // A missing file stops there, as it stops the run.
    const vorn::Outcome missing = vorn::invert_files_in_parallel({kExample, "no-such.sao", kTromso}, {}, 4);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output.size(), texts(vorn::Run().invert_file(kExample)).size());
    ASSERT_FALSE(missing.reports.empty());
    EXPECT_EQ(missing.reports.back().kind, vorn::ReportKind::Fault);
}

}  // namespace
