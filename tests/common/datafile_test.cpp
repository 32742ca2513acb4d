// The data-file lookup: its order, what it refuses, and the note of a file found nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/datafile.h"
#include "fixtures/scratch_dir.h"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// A working folder with data folders a/ and b/ inside, VORN_DATA=a:b, restored afterwards.
class LookupDir : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path();
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
        setenv("VORN_DATA", ((root_ / "a").string() + "::" + (root_ / "b").string() + ":").c_str(), 1);
        reset_data_file_log();
    }
    void TearDown() override { reset_data_file_log(); }
    void put(const fs::path& p) { std::ofstream(root_ / p) << "x\n"; }
    test::ScratchDir scratch_{false};
    fs::path root_;
};

}  // namespace

TEST_F(LookupDir, WorkingDirectoryThenEachVornDataFolderInOrder) {
    const std::string name = "VORNTEST.ASC";
    put(name);
    put("a/" + name);
    put("b/" + name);
    EXPECT_EQ(find_data_file(name), name);
    fs::remove(root_ / name);
    EXPECT_EQ(find_data_file(name), (root_ / "a" / name).string());
    fs::remove(root_ / "a" / name);
    EXPECT_EQ(find_data_file(name), (root_ / "b" / name).string());
    fs::remove(root_ / "b" / name);
    EXPECT_EQ(find_data_file(name), std::nullopt);
}

TEST_F(LookupDir, FoldersAreSearchedInTheDocumentedOrder) {
    const std::vector<DataFolder> f = data_folders();
    ASSERT_EQ(f.size(), 5u);  // the empty entries of VORN_DATA are left out
    EXPECT_EQ(f[0].role, "working directory");
    EXPECT_EQ(f[1].path, (root_ / "a").string());
    EXPECT_EQ(f[2].path, (root_ / "b").string());
    EXPECT_EQ(f[3].role, "installed");
    EXPECT_EQ(f[4].role, "program folder");
    // The installed folder is share/vorn of the program's prefix, relative to its folder.
    EXPECT_EQ(f[3].path, installed_data_folder(f[4].path));
    EXPECT_EQ(installed_data_folder("/opt/vorn/bin"), "/opt/vorn/share/vorn");
    EXPECT_EQ(installed_data_folder("/moved/elsewhere/bin"), "/moved/elsewhere/share/vorn");
}

// Only vorn's own plain file names are looked up, and only regular files are taken.
TEST_F(LookupDir, RefusesNamesWithFoldersAndSkipsWhatIsNotAFile) {
    put("a/VORNTEST.ASC");
    fs::create_directories(root_ / "sub");
    put("sub/VORNTEST.ASC");
    for (const std::string bad : {"", ".", "..", "sub/VORNTEST.ASC", "../a/VORNTEST.ASC", "/etc/passwd"})
        EXPECT_EQ(find_data_file(bad), std::nullopt) << bad;
    // A folder of that name in the working directory is not the file.
    fs::create_directories(root_ / "VORNTEST.ASC");
    EXPECT_EQ(find_data_file("VORNTEST.ASC"), (root_ / "a/VORNTEST.ASC").string());
}

// A file whose every form was looked for in vain gets one note, once a run, naming the
// folders searched; a form found afterwards clears it.
TEST_F(LookupDir, MissingFileNoteNamesTheFoldersOnceARun) {
    EXPECT_EQ(find_data_file("VORNT.BIN"), std::nullopt);
    EXPECT_EQ(find_data_file("VORNT.ASC"), std::nullopt);
    std::vector<std::string> notes = take_missing_data_notes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string& n = notes[0];
    EXPECT_EQ(n.rfind("VORNT.BIN or VORNT.ASC not found; looked in the working directory (", 0), 0u) << n;
    EXPECT_NE(n.find("VORN_DATA (" + (root_ / "a").string() + ", " + (root_ / "b").string() + ")"),
              std::string::npos)
        << n;
    EXPECT_NE(n.find("the installed data folder ("), std::string::npos) << n;
    EXPECT_NE(n.find("the program's folder ("), std::string::npos) << n;
    // Once a run.
    find_data_file("VORNT.BIN");
    find_data_file("VORNT.ASC");
    EXPECT_TRUE(take_missing_data_notes().empty());
    reset_data_file_log();
    find_data_file("VORNT.ASC");
    EXPECT_EQ(take_missing_data_notes().size(), 1u);
    // The .BIN missing but the .ASC there: nothing is missing.
    put("b/VORNU.ASC");
    find_data_file("VORNU.BIN");
    find_data_file("VORNU.ASC");
    EXPECT_TRUE(take_missing_data_notes().empty());
    // VORN_DATA not set is said so.
    unsetenv("VORN_DATA");
    find_data_file("VORNV.ASC");
    notes = take_missing_data_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("VORN_DATA (not set)"), std::string::npos) << notes[0];
}
