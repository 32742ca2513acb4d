// Text from files and names as a message shows it: what a terminal would act on or cannot show
// is written as an escape, so that a file's bytes never reach the user's terminal raw and a
// message printed as a C string does not end early. NUL is shown as \0; every other control
// byte (0x01..0x1f, 0x7f), every control character U+0080..U+009F and every byte that is not
// part of valid UTF-8 is shown as \xHH (lower-case hex). Valid UTF-8 text stays as it is.
#pragma once
#include <string>
#include <string_view>

namespace vorn {

// `keep_line_ends`: a line feed stays as it is (a whole message of several lines); otherwise
// it is shown as \x0a like the other control bytes (a value quoted inside a message).
std::string show_bytes(std::string_view s, bool keep_line_ends = false);

}  // namespace vorn
