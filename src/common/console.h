// Console output of vorn's own messages: fixed-column numbers as the messages write them,
// and the stop of the whole run with a message.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vorn {

struct RunContext;

// vorn's console messages go to standard output, unless the run bound to the calling thread
// (common/run_context.h) redirects them: to another stream (standard error when the SAO output itself goes to standard output)
// or into a buffer (a batch collects each file's messages and prints them together).
__attribute__((format(printf, 1, 2))) void console_printf(const char* fmt, ...);
void console_flush();

// Redirects the bound run's console messages while it lives; nests, restores the previous
// target. Throws std::logic_error when no run is bound.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::FILE* to);
    explicit ConsoleRedirect(std::string& buffer);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    RunContext* run_;
    std::FILE* prev_file_ = nullptr;
    std::string* prev_buffer_ = nullptr;
};

// A run's fault reports go to standard error, unless the run collects them into a buffer (its
// RunContext::report_buffer, or while a ReportCapture lives) (a batch prints each file's reports together). Bytes a
// terminal would act on are shown escaped (common/show_bytes.h); line ends stay.
void report_vprintf(const char* fmt, va_list ap);
__attribute__((format(printf, 1, 2))) void report_printf(const char* fmt, ...);
// True when the reports of the calling thread's run (or of no run) go to standard error itself.
bool report_to_stderr();

class ReportCapture {
public:
    explicit ReportCapture(std::string& buffer);
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

private:
    RunContext* run_;
    std::string* prev_ = nullptr;
};

// Fw.d: right-justified, the leading zero dropped when there is no room, asterisks when the
// value does not fit; NaN as "NaN", infinities as "Infinity" ("Inf" in a narrower field).
std::string edit_f(float x, int w, int d);
// Iw: right-justified, asterisks when the value does not fit.
std::string edit_i(long v, int w);

// Print the message on standard output as one line and end the run (throws RunStop).
[[noreturn]] void stop_run(const std::string& msg);

}  // namespace vorn
