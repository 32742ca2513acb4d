// Command-line conventions the export and plot tools share with vorn: --help and --version on
// standard output (exit 0), usage errors on standard error with a hint (exit 2), outputs checked
// before anything is read.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run/safe_output.h"

#include "common/console.h"

namespace vorn::tool_cli {

inline int usage_error(const char* tool, const std::string& why) {
    vorn::report_printf("%s: %s (see --help)\n", tool, why.c_str());
    return 2;
}

// The exit status when `arg` is --help, -h or --version (after printing the answer), else -1.
inline int help_or_version(const std::string& arg, const char* tool, const char* usage, const char* version) {
    if (arg == "--help" || arg == "-h")
        std::fputs(usage, stdout);
    else if (arg == "--version")
        std::printf("%s %s\n", tool, version);
    else
        return -1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The value after option argv[i] into `into`, stepping i over it; false when there is none.
inline bool next_value(int argc, char** argv, int& i, std::string& into) {
    if (i + 1 >= argc) return false;
    into = argv[++i];
    return true;
}

// Checks an output file before anything is read, as vorn does: an output that is one of the
// inputs (however named) is refused with 2, and so is an existing non-empty file that `ours`
// does not take for one of the tool's own (`what` says what those are) unless `force`; a folder
// is refused with 1. Returns 0 when the output may be written; the reason goes to standard error.
inline int check_output(const char* tool, const std::string& output, const std::vector<std::string>& inputs,
                        bool force, bool (*ours)(const std::string&), const char* what) {
    const std::string target = output_target(output);
    for (const auto& in : inputs) {
        if (!same_file(target, in)) continue;
        std::fprintf(stderr, "%s: output '%s' is the input file '%s'; refused, nothing was read\n", tool,
                     output.c_str(), in.c_str());
        return 2;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        std::fprintf(stderr, "%s: cannot create output file '%s': %s; nothing was read\n", tool, output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: cannot create output file '%s': it is a directory; nothing was read\n", tool,
                     output.c_str());
        return 1;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0 && !force && !ours(target)) {
        std::fprintf(stderr,
                     "%s: output '%s' exists and is not %s; not replaced, nothing was read (--force replaces it)\n",
                     tool, output.c_str(), what);
        return 2;
    }
    return 0;
}

// Reads the paths of a --files-from list (LIST "-" is standard input): one a line (a line end CR
// LF or LF; blank lines are skipped), or NUL-separated. False with the message printed when it
// cannot be read, or when a list of lines holds a NUL byte (`nul_hint`, when given, says how a
// NUL-separated list is read instead).
inline bool read_path_list(const char* tool, const std::string& name, bool nul, std::vector<std::string>& paths,
                           const char* nul_hint = nullptr) {
    std::FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        vorn::report_printf("%s: cannot read the list '%s': %s\n", tool, name.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (failed) {
        vorn::report_printf("%s: cannot read the list '%s'\n", tool, name.c_str());
        return false;
    }
    if (!nul && text.find('\0') != std::string::npos) {
        vorn::report_printf("%s: the list '%s' holds NUL bytes%s%s\n", tool, name.c_str(), nul_hint ? "; " : "",
                            nul_hint ? nul_hint : "");
        return false;
    }
    const char sep = nul ? '\0' : '\n';
    for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find(sep, p);
        if (e == std::string::npos) e = text.size();
        std::string path = text.substr(p, e - p);
        p = e + 1;
        if (!nul) {
            if (!path.empty() && path.back() == '\r') path.pop_back();
            if (path.find_first_not_of(" \t\f\v\r") == std::string::npos) continue;  // blank
        }
        if (!path.empty()) paths.push_back(path);
    }
    return true;
}

// The input files the tool's arguments name, in order: a file as given, "-" (SAO text on standard
// input), a folder walked recursively for *.sao and *.SAO (sorted by path), and the paths listed
// in each --files-from LIST (one a line, blank lines skipped; LIST "-" is standard input).
// False with the reason on standard error (a missing path or folder, an unreadable list).
inline bool expand_inputs(const char* tool, const std::vector<std::string>& given,
                          const std::vector<std::string>& lists, std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths = given;
    for (const auto& list : lists)
        if (!read_path_list(tool, list, false, paths)) return false;
    for (const auto& p : paths) {
        std::error_code ec;
        if (p == "-" || !fs::is_directory(p, ec)) {
            files.push_back(p);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ec2;
            if (!it->is_regular_file(ec2)) continue;
            const std::string ext = it->path().extension().string();
            if (ext == ".sao" || ext == ".SAO") found.push_back(it->path().string());
        }
        if (ec) {
            vorn::report_printf("%s: cannot read the folder '%s': %s\n", tool, p.c_str(), ec.message().c_str());
            return false;
        }
        if (found.empty()) std::fprintf(stderr, "%s: the folder '%s' holds no *.sao or *.SAO file\n", tool, p.c_str());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return true;
}

}  // namespace vorn::tool_cli
