#include "common/datafile.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vorn {
namespace fs = std::filesystem;

static bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

static fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::optional<std::string> find_data_file(const std::string& name) {
    // The name is one of the system's own fixed file names; refuse anything that could walk
    // out of the search folders.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    if (is_file(name)) return name;
    if (const char* env = std::getenv("VORN_DATA")) {
        std::string list(env);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string dir = list.substr(start, end - start);
            if (!dir.empty()) {
                fs::path p = fs::path(dir) / name;
                if (is_file(p)) return p.string();
            }
            start = end + 1;
        }
    }
    fs::path dir = program_dir();
    if (!dir.empty()) {
        fs::path p = dir / name;
        if (is_file(p)) return p.string();
    }
    return std::nullopt;
}

std::optional<std::vector<float>> read_le_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<float> out;
    unsigned char b[4];
    while (in.read(reinterpret_cast<char*>(b), 4)) {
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
