// The data-file lookup of the program as installed: the working directory, VORN_DATA, the
// installed share/vorn found from the program's own folder (also after the tree is moved),
// then the program's folder.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "fixtures/sounding.h"

using namespace vorn;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

using e2e::has;

// An installed tree as `cmake --install` lays it out: P/bin/vorn, the data files and tables in
// P/share/vorn.
void install_tree(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/vorn");
    fs::copy_file(std::string(VORN_BINARY_DIR) + "/vorn", prefix / "bin/vorn");
    fs::permissions(prefix / "bin/vorn", fs::perms::owner_all);
    for (const auto& [name, path] : e2e::data_files()) fs::copy_file(path, prefix / "share/vorn" / name);
}

// A SUNSPT.ASC whose first data line is before 1749: the run stops with the program's message,
// which shows that this copy was the one found.
void bad_sunspots(const fs::path& p) { e2e::write_file(p.string(), "1700  0  10.0\n"); }

// Runs `exe` in `dir` with VORN_DATA unset, or set to `data` when given.
e2e::RunResult run_in(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
                      const char* data = nullptr) {
    return e2e::run_command(dir, (data ? "VORN_DATA=" + e2e::quote(data) + " " : std::string("env -u VORN_DATA ")) +
                                     e2e::command_line(exe, args));
}

std::string sounding() {
    fixture::Sounding s;
    s.extras = false;
    fixture::fill(s);
    return e2e::record_text(5) + e2e::record_text(5);
}

}  // namespace

TEST(DataLookup, InstalledTreeFindsItsDataAndTheOrderHolds) {
    TempDir dir;
    const fs::path P = dir.path / "prefix";
    install_tree(P);
    fs::create_directories(dir.path / "env");
    TempDir work;
    e2e::write_file(work / "in.sao", sounding());

    // The build-tree run with the shared data, for comparison.
    auto ref = e2e::run_vorn(work, {"in.sao", "ref.sao", "1", "0.01"});
    ASSERT_EQ(ref.exit_code, 0) << ref.err;

    // VORN_DATA unset, an unrelated working directory: the installed folder has everything.
    const std::string exe = (P / "bin/vorn").string();
    auto r = run_in(work, exe, {"in.sao", "out.sao", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::slurp(work / "out.sao"), e2e::slurp(work / "ref.sao"));

    // The installed folder comes before the program's folder.
    bad_sunspots(P / "bin/SUNSPT.ASC");
    r = run_in(work, exe, {"in.sao", "out.sao", "1", "0.01"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // VORN_DATA comes before the installed folder.
    bad_sunspots(dir.path / "env/SUNSPT.ASC");
    r = run_in(work, exe, {"in.sao", "out.sao"}, (dir.path / "env").c_str());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.out, "CONSTRUCTED WRONG")) << r.out;

    // The working directory comes before VORN_DATA.
    fs::copy_file(P / "share/vorn/SUNSPT.ASC", work.path / "SUNSPT.ASC");
    r = run_in(work, exe, {"in.sao", "out.sao"}, (dir.path / "env").c_str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    fs::remove(work.path / "SUNSPT.ASC");

    // Moved elsewhere, the tree still finds its data (the path is relative to the program).
    const fs::path Q = dir.path / "moved/elsewhere";
    fs::create_directories(Q.parent_path());
    fs::rename(P, Q);
    fs::remove(Q / "bin/SUNSPT.ASC");
    r = run_in(work, (Q / "bin/vorn").string(), {"in.sao", "out.sao", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e::slurp(work / "out.sao"), e2e::slurp(work / "ref.sao"));

    // Found nowhere: the program's console message, then one line listing the folders.
    fs::rename(Q / "share/vorn/SUNSPT.ASC", Q / "share/vorn/SUNSPT.OLD");
    r = run_in(work, (Q / "bin/vorn").string(), {"in.sao", "out.sao"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.out, "FILE \"SUNSPT.ASC\" IS REQUIRED IN 60Z BUT IT DOES NOT EXIST!")) << r.out;
    const std::string want = "vorn: SUNSPT.ASC not found; looked in the working directory (" + work.path.string() +
                             "), VORN_DATA (not set), the installed data folder (" + (Q / "share/vorn").string() +
                             "), the program's folder (" + (Q / "bin").string() + ")\n";
    EXPECT_TRUE(has(r.err, want)) << r.err;
}

// The bundled example as scripts/run-example makes it (VORN_EXAMPLE_OUT names its output; else
// the build's program is run as the script runs it, the tables found beside the program): every
// sounding that inverts has its TEC, B0 and B1 (before, the script built no tables and they
// came out as 9999).
TEST(Example, InvertedSoundingsHaveTecAndBottomsideParameters) {
    TempDir dir;
    std::string path;
    if (const char* given = std::getenv("VORN_EXAMPLE_OUT")) {
        path = given;
    } else {
        auto r = e2e::run_vorn(dir, {std::string(VORN_SOURCE_DIR) + "/examples/example.sao", "example-out.sao", "1", "0.01"},
                               VORN_TEST_DATA);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        path = dir / "example-out.sao";
    }
    int inverted = 0;
    const int n = e2e::read_records(e2e::slurp(path), [&](int k) {
        if (rs().SAOREC.IAFLAG(2) != 2) return;
        ++inverted;
        EXPECT_NE(rs().SAOREC.SCALED(CHAR_TEC), 9999.0f) << "TEC, record " << k;
        EXPECT_NE(rs().SAOREC.SCALED(CHAR_B0), 9999.0f) << "B0, record " << k;
        EXPECT_NE(rs().SAOREC.SCALED(CHAR_B1), 9999.0f) << "B1, record " << k;
    });
    EXPECT_EQ(n, 4) << path;
    EXPECT_GE(inverted, 3) << path;
}
