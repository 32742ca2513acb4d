// Console output of the system's own messages: fixed-column numbers as the messages write them,
// and the stop of the whole run with a message.
#pragma once
#include <string>

namespace vorn {

// Fw.d: right-justified, the leading zero dropped when there is no room, asterisks when the
// value does not fit; NaN and infinities spelled as the Fortran runtime does.
std::string edit_f(float x, int w, int d);
// Iw: right-justified, asterisks when the value does not fit.
std::string edit_i(long v, int w);

// Print the message on standard output as one line and end the run (throws RunStop).
[[noreturn]] void stop_run(const std::string& msg);

}  // namespace vorn
