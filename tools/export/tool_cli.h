// Command-line conventions the export and plot tools share with vorn: --help and --version on
// standard output (exit 0), usage errors on standard error with a hint (exit 2).
#pragma once
#include <cstdio>
#include <string>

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

}  // namespace vorn::tool_cli
