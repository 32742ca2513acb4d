// The output routine every program writes through: the target changes only at a commit, keeps
// its permission bits, and a discarded output leaves nothing; devices are written directly.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run/safe_output.h"
#include "e2e/e2e_util.h"

using namespace vorn;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SafeOutput, TheTargetChangesOnlyAtTheCommit) {
    TempDir dir;
    const std::string target = dir / "out.txt";
    e2e::write_file(target, "old\n");
    ::chmod(target.c_str(), 0640);
    std::string err;
    {
        SafeOutput o;
        ASSERT_TRUE(o.create(target, err)) << err;
        EXPECT_NE(o.path(), target);
        EXPECT_EQ(fs::path(o.path()).parent_path(), fs::path(target).parent_path());
        ASSERT_TRUE(o.write("new\n", err)) << err;
        EXPECT_EQ(e2e::slurp(target), "old\n");
        EXPECT_EQ(o.commit(err), SafeOutput::Commit::done) << err;
    }
    EXPECT_EQ(e2e::slurp(target), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    {
        SafeOutput o;  // gone without a commit: a fault on the way
        ASSERT_TRUE(o.create(target, err)) << err;
        ASSERT_TRUE(o.write("half", err)) << err;
    }
    EXPECT_EQ(e2e::slurp(target), "new\n");
    EXPECT_EQ(entries(dir.path), 1u);  // no temporary file left
    EXPECT_TRUE(write_file_safely(dir / "fresh.txt", "x", err)) << err;
    EXPECT_EQ(e2e::slurp(dir / "fresh.txt"), "x");

    SafeOutput folder;
    EXPECT_FALSE(folder.create(dir.path.string(), err));
    EXPECT_EQ(err, "it is a directory");
    SafeOutput device;
    ASSERT_TRUE(device.create("/dev/null", err)) << err;
    EXPECT_TRUE(device.direct());
    EXPECT_TRUE(device.write("anything", err)) << err;
    EXPECT_EQ(device.commit(err), SafeOutput::Commit::done) << err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
