/*
 * Searches a fixed order of folders for data files by bare name, remembers failed lookups in the
 * run bound to the thread, and converts raw float streams. find_data_file walks data_folders and
 * hands each outcome to note_lookup; take_missing_data_notes later turns what is still pending
 * into text and empties it. The folder list is rebuilt for each lookup, so a changed environment
 * or working directory counts from the next one. The float functions touch none of this state.
 */
#include "common/datafile.h"

#include "common/run_context.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#ifndef VORN_INSTALL_DATA_RELDIR
#define VORN_INSTALL_DATA_RELDIR "../share/vorn"
#endif

namespace vorn {
namespace fs = std::filesystem;

namespace {

// With the error_code overload a folder that is absent or cannot be examined gives false instead
// of an exception, so the search goes on to the next one.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The link names the running binary whatever the working directory is. An empty result means it
// could not be read, and callers then leave out both folders that depend on it.
std::string program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

// The folders of VORN_DATA in order, empty entries left out.
std::vector<std::string> env_folders() {
    std::vector<std::string> out;
    const char* env = std::getenv("VORN_DATA");
    if (!env) return out;
    std::string list(env);
    std::size_t start = 0;
    // For "a::b" the pieces are "a", an empty one that is skipped, and "b"; start then becomes 5,
    // past the size of 4, and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Lookups without success per data file (its name up to the first '.'), since one of its forms
// was last found; and the files already reported in this run.

std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

void note_lookup(const std::string& name, bool found) {
    if (t_bound_run == nullptr) return;  // a lookup outside a run is nobody's to report
    RunContext& log = *t_bound_run;
    const std::string stem = stem_of(name);
    if (found) {
        // One form found clears its siblings too: after TECCOF.BIN failed, finding TECCOF.ASC
        // erases the whole TECCOF entry.
        log.lookups_pending.erase(stem);
        return;
    }
    // Creates the list on the first failure. It holds each name once, in the order tried, which is
    // the order the note prints.
    auto& tried = log.lookups_pending[stem];
    for (const auto& t : tried)
        if (t == name) return;
    tried.push_back(name);
}

}  // namespace

std::string installed_data_folder(const std::string& program_dir) {
    // Normalising works on the text alone, so the folder need not exist: with the default,
    // /opt/x/bin gives /opt/x/share/vorn.
    return (fs::path(program_dir) / VORN_INSTALL_DATA_RELDIR).lexically_normal().string();
}

std::vector<DataFolder> data_folders() {
    std::vector<DataFolder> out;
    out.push_back({"", "working directory"});
    for (const auto& d : env_folders()) out.push_back({d, "VORN_DATA"});
    const std::string dir = program_dir();
    if (!dir.empty()) {
        out.push_back({installed_data_folder(dir), "installed"});
        out.push_back({dir, "program folder"});
    }
    return out;
}

std::optional<std::string> find_data_file(const std::string& name) {
    // The name is one of vorn's own fixed file names; refuse anything that could walk
    // out of the search folders.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    for (const DataFolder& f : data_folders()) {
        const fs::path p = f.path.empty() ? fs::path(name) : fs::path(f.path) / name;
        if (is_file(p)) {
            note_lookup(name, true);
            return p.string();
        }
    }
    note_lookup(name, false);
    return std::nullopt;
}

std::vector<std::string> take_missing_data_notes() {
    if (t_bound_run == nullptr) return {};
    RunContext& log = *t_bound_run;
    std::vector<std::string> notes;
    if (log.lookups_pending.empty()) return notes;
    std::string where;
    auto add = [&](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    add("the working directory" + (ec ? std::string() : " (" + cwd.string() + ")"));
    const std::vector<std::string> env = env_folders();
    std::string envs;
    for (const auto& d : env) envs += (envs.empty() ? "" : ", ") + d;
    add("VORN_DATA (" + (!env.empty() ? envs : std::getenv("VORN_DATA") ? "empty" : "not set") + ")");
    const std::string dir = program_dir();
    if (!dir.empty()) {
        add("the installed data folder (" + installed_data_folder(dir) + ")");
        add("the program's folder (" + dir + ")");
    }
    for (const auto& [stem, tried] : log.lookups_pending) {
        // A stem already reported in this run stays silent, even if it has failed again since.
        if (!log.lookups_noted.insert(stem).second) continue;
        std::string names;
        for (const auto& t : tried) names += (names.empty() ? "" : " or ") + t;
        notes.push_back(names + " not found; looked in " + where);
    }
    log.lookups_pending.clear();
    return notes;
}

void reset_data_file_log() {
    if (t_bound_run == nullptr) return;
    t_bound_run->lookups_pending.clear();
    t_bound_run->lookups_noted.clear();
}

std::optional<std::vector<float>> read_le_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<float> out;
    unsigned char b[4];
    // A tail shorter than four bytes fails the read and is dropped, so 10 bytes give two values.
    while (in.read(reinterpret_cast<char*>(b), 4)) {
        // Shifts make the result independent of the host's byte order: 00 00 80 3f becomes
        // 0x3f800000, which is 1.0.
        uint32_t u = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        out.push_back(std::bit_cast<float>(u));
    }
    return out;
}

bool write_le_floats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (float f : values) {
        uint32_t u = std::bit_cast<uint32_t>(f);
        unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    }
    return static_cast<bool>(out);
}

}  // namespace vorn
