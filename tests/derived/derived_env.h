// Test environment of the derived parameters: a fresh working directory that either holds the
// generated tables (copied from the build) or nothing at all, with VORN_DATA cleared so that no
// other table can be found; and capture of the console.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "state/runstate.h"

namespace vorn::test {

class TableDir {
public:
    enum Contents { kEmpty, kGenerated };
    explicit TableDir(Contents c) {
        namespace fs = std::filesystem;
        old_cwd_ = fs::current_path();
        if (const char* v = std::getenv("VORN_DATA")) old_data_ = v;
        ::unsetenv("VORN_DATA");
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("vorn_derived_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c == kGenerated) {
            for (const char* name : {"TECCOF.BIN", "TECCOF.ASC", "B0B1DT.BIN", "B0B1DT.ASC"}) {
                fs::path src = fs::path(VORN_BINARY_DIR) / name;
                EXPECT_TRUE(fs::exists(src)) << src << " (built by the vorn_tables target)";
                std::error_code ec;
                fs::copy_file(src, dir_ / name, ec);
            }
        }
        fs::current_path(dir_);
    }
    ~TableDir() {
        namespace fs = std::filesystem;
        fs::current_path(old_cwd_);
        if (old_data_) ::setenv("VORN_DATA", old_data_->c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void remove(const char* name) { std::filesystem::remove(dir_ / name); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_, old_cwd_;
    std::optional<std::string> old_data_;
};

// The lookup's last resort is the folder of the running program: when a build puts the test
// programs next to the generated tables, "no table anywhere" cannot be set up.
inline bool tables_beside_program() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    return !ec && (fs::exists(dir / "TECCOF.BIN") || fs::exists(dir / "TECCOF.ASC") ||
                   fs::exists(dir / "B0B1DT.BIN") || fs::exists(dir / "B0B1DT.ASC"));
}

// Console output of f().
template <typename F>
std::string console_of(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace vorn::test
