// Reading of fixed-column numeric fields of the prediction data files (Iw, Fw.d, Ew.d input
// rules): blanks inside a field are ignored, an all-blank field is 0, and a real without a
// decimal point is scaled by 10^-d.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::fixed {

// Columns [first, first+width) of a line, 1-based; missing columns read as blanks.
inline std::string_view columns(std::string_view line, std::size_t first, std::size_t width) {
    if (first - 1 >= line.size()) return {};
    return line.substr(first - 1, width);
}

inline bool is_blank(std::string_view f) {
    for (char c : f)
        if (c != ' ') return false;
    return true;
}

// Integer field; nothing when it holds anything but blanks, a sign and digits.
inline std::optional<int32_t> read_int(std::string_view f) {
    std::string s;
    for (char c : f)
        if (c != ' ') s.push_back(c);
    if (s.empty()) return 0;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return 0;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483647LL) return std::nullopt;
    }
    return static_cast<int32_t>(neg ? -v : v);
}

// Real field with d implied decimals; nothing when malformed. The decimal text is converted
// to float in one correctly rounded step.
inline std::optional<float> read_real(std::string_view f, int d) {
    std::string s;
    for (char c : f)
        if (c != ' ') s.push_back(c);
    if (s.empty()) return 0.0f;
    std::string mant;
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') mant.push_back(s[i++]);
    bool point = false, digits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            mant.push_back(c);
            digits = true;
        } else if (c == '.' && !point) {
            mant.push_back(c);
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return std::nullopt;
    long exp = 0;
    if (i < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        if (c == 'E' || c == 'D' || c == 'Q') ++i;
        else if (c != '+' && c != '-') return std::nullopt;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        if (i >= s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            exp = exp * 10 + (s[i] - '0');
            if (exp > 100000) return std::nullopt;
        }
        if (neg) exp = -exp;
    }
    if (!point) exp -= d;
    std::string text = mant + "e" + std::to_string(exp);
    return std::strtof(text.c_str(), nullptr);
}

}  // namespace vorn::fixed
