// A full disk: the write that fails is reported at its record and the run stops there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;

TEST(WriteFaults, AFullDiskStopsTheRunAtTheRecordThatMeetsIt) {
    TempDir dir;
    const std::string disk = dir / "disk";
    const e2e::SmallDisk small(disk, "size=64k");
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small tmpfs";

    fixture::Sounding s;
    s.extras = false;
    fixture::fill(s);
    const std::string rec = e2e::record_text(5);
    std::string text;
    for (int i = 0; i < 400; ++i) text += rec;  // far more than 64 KiB of output
    e2e::write_file(dir / "in.sao", text);
    auto r = e2e::run_vorn(dir, {"in.sao", "disk/out.sao"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string said = "cannot write the output: No space left on device; the run stops here";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The record named is the one that filled the disk, not the last of the input.
    const std::size_t rp = r.err.rfind("record ", at);
    ASSERT_NE(rp, std::string::npos) << r.err;
    const long record = std::atol(r.err.c_str() + rp + 7);
    EXPECT_GT(record, 5) << r.err;
    EXPECT_LT(record, 100) << r.err;
}
