// Message texts that quote file contents: a NUL byte shown as \0, so that a message printed
// as a C string does not end there.
#pragma once
#include <string>
#include <string_view>

namespace vorn {

inline std::string show_nul(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

}  // namespace vorn
