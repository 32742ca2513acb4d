// Helpers of the end-to-end tests: temporary folders, running the vorn program, SAO fixtures
// written with the project's own writer.
#pragma once
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "state/runstate.h"
#include "sao/reader.h"
#include "fixtures/sounding.h"
#include "sao/writer.h"

namespace e2e {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorn-e2e-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// A tmpfs of `size` (a mount option such as "size=16k") mounted on the new folder `at` while it
// lives; `mounted` is false where no tmpfs can be mounted.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    SmallDisk(const fs::path& folder, const char* size) : at(folder) {
        fs::create_directory(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

struct RunResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// The program and its arguments, each quoted for the shell.
inline std::string command_line(const std::string& exe, const std::vector<std::string>& args) {
    std::string cmd = quote(exe);
    for (const auto& a : args) cmd += " " + quote(a);
    return cmd;
}

// Run a shell command in `dir` with empty standard input; its exit status and both outputs.
inline RunResult run_command(const TempDir& dir, const std::string& command) {
    const std::string cmd = "cd " + quote(dir.path.string()) + " && " + command + " >" + quote(dir / ".stdout") +
                            " 2>" + quote(dir / ".stderr") + " </dev/null";
    RunResult r;
    int rc = std::system(cmd.c_str());
    r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(dir / ".stdout");
    r.err = slurp(dir / ".stderr");
    return r;
}

// Run the program in `dir` with the arguments; VORN_DATA points at the shared data and the build
// unless `data` names other folders, and `program` may name another copy of the binary.
inline RunResult run_vorn(const TempDir& dir, const std::vector<std::string>& args, const std::string& data = "",
                          const std::string& program = "") {
    const std::string folders = data.empty() ? std::string(VORN_TEST_DATA) + ":" + VORN_BINARY_DIR : data;
    const std::string exe = program.empty() ? std::string(VORN_BINARY_DIR) + "/vorn" : program;
    return run_command(dir, "VORN_DATA=" + quote(folders) + " " + command_line(exe, args));
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream o(path, std::ios::binary);
    o << text;
}

// The data files of a run, (name, path): the shared files and the tables the build generates.
inline std::vector<std::pair<std::string, std::string>> data_files() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(VORN_TEST_DATA))
        if (e.is_regular_file()) files.push_back({e.path().filename().string(), e.path().string()});
    for (const char* t : {"TECCOF.ASC", "TECCOF.BIN", "B0B1DT.ASC", "B0B1DT.BIN"})
        files.push_back({t, std::string(VORN_BINARY_DIR) + "/" + t});
    return files;
}

// A data folder of links to the data files, less the names in `left_out`.
inline void data_folder(const fs::path& dir, const std::vector<std::string>& left_out) {
    fs::create_directories(dir);
    for (const auto& [name, path] : data_files()) {
        bool skip = false;
        for (const auto& l : left_out) skip |= name == l;
        if (!skip) fs::create_symlink(path, dir / name);
    }
}

// A copy of the program in dir/bin, beside no tables.
inline std::string program_copy(const TempDir& dir) {
    fs::create_directories(dir.path / "bin");
    const fs::path exe = dir.path / "bin/vorn";
    fs::copy_file(std::string(VORN_BINARY_DIR) + "/vorn", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    return exe.string();
}

using vorn::fixture::record_text;

// Read every record of a text; calls f after each complete or partial record.
template <typename F>
inline int read_records(const std::string& text, F f) {
    vorn::SaoInput in;
    in.open_text(text);
    int32_t ios = 0, got = 0;
    int16_t istat = 0;
    int n = 0;
    for (;;) {
        READSAO(ios, in, got, istat);
        if (istat > 0) break;
        ++n;
        f(n);
    }
    return n;
}

inline int count_records(const std::string& text) { return read_records(text, [](int) {}); }

}  // namespace e2e
