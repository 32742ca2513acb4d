#include "common/console.h"

#include <cmath>
#include <cstdio>

#include "common/runstop.h"

namespace vorn {

std::string edit_f(float x, int w, int d) {
    if (std::isnan(x)) return w >= 3 ? std::string(static_cast<std::size_t>(w - 3), ' ') + "NaN" : std::string(w, '*');
    if (std::isinf(x)) {
        const std::string t = x < 0 ? "-Infinity" : "Infinity";
        if (static_cast<int>(t.size()) <= w) return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
        const std::string u = x < 0 ? "-Inf" : "Inf";
        if (static_cast<int>(u.size()) <= w) return std::string(static_cast<std::size_t>(w) - u.size(), ' ') + u;
        return std::string(static_cast<std::size_t>(w), '*');
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(x));
    std::string s = buf;
    // The leading zero of a magnitude below 1 is dropped when the field has no room for it.
    if (static_cast<int>(s.size()) > w) {
        if (s.rfind("0.", 0) == 0)
            s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0)
            s.erase(1, 1);
    }
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string edit_i(long v, int w) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

[[noreturn]] void stop_run(const std::string& msg) {
    std::printf("%s\n", msg.c_str());
    std::fflush(stdout);
    throw RunStop(msg);
}

}  // namespace vorn
