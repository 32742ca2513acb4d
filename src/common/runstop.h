// The one exception that ends the whole run (a missing or malformed prediction data file, or a
// fault the driver cannot continue from). main() catches it, closes the files and exits non-zero.
#pragma once
#include <stdexcept>
#include <string>

namespace vorn {

struct RunStop : std::runtime_error {
    explicit RunStop(const std::string& why) : std::runtime_error(why) {}
};

}  // namespace vorn
