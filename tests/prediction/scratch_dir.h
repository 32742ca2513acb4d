// A private working folder for a test: the test runs inside it, and the data search sees only
// it (plus, optionally, the shared data folder) while it lives.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vorn::test {

// Only the first entry of a colon-separated VORN_DATA counts: "/a:/b" gives "/a". Without a colon,
// find returns npos and substr keeps the whole string.
inline std::string shared_data_dir() {
    if (const char* d = std::getenv("VORN_DATA")) {
        std::string s(d);
        return s.substr(0, s.find(':'));
    }
    return VORN_TEST_DATA;
}

class ScratchDir {
public:
    explicit ScratchDir(bool with_shared_data) {
        namespace fs = std::filesystem;
        // Read before the setenv below, which would otherwise make this return the scratch folder
        // itself.
        shared_ = shared_data_dir();
        if (const char* d = std::getenv("VORN_DATA")) saved_env_ = d;
        std::string tmpl = (fs::temp_directory_path() / "vorn-pred-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the writable buffer of tmpl.
        dir_ = mkdtemp(tmpl.data());
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        setenv("VORN_DATA", with_shared_data ? shared_.c_str() : dir_.c_str(), 1);
    }
    ~ScratchDir() {
        namespace fs = std::filesystem;
        // Leave the folder before deleting it, so the process is not left in a removed directory.
        fs::current_path(old_cwd_);
        if (saved_env_) setenv("VORN_DATA", saved_env_->c_str(), 1);
        else unsetenv("VORN_DATA");
        // With an error code, remove_all reports a failed deletion there instead of throwing out
        // of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, flushing the text before a test
        // reads it.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    const std::string& shared() const { return shared_; }

private:
    std::string dir_, shared_;
    std::filesystem::path old_cwd_;
    // Empty when VORN_DATA was unset, which the destructor restores by unsetting it again.
    std::optional<std::string> saved_env_;
};

}  // namespace vorn::test
