// The former name of show_bytes (common/show_bytes.h), which escapes NUL and every other byte
// a terminal would act on or cannot show.
#pragma once
#include "common/show_bytes.h"

namespace vorn {

inline std::string show_nul(std::string_view s) { return show_bytes(s); }

}  // namespace vorn
