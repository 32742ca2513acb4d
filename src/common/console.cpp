#include "common/console.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/runstop.h"
#include "common/show_bytes.h"

namespace vorn {

namespace {
// This thread's console target: a buffer when set, else the stream (nullptr = standard output).
thread_local std::FILE* t_console_file = nullptr;
thread_local std::string* t_console_buffer = nullptr;
// This thread's report buffer; nullptr = standard error.
thread_local std::string* t_report_buffer = nullptr;

void append_vprintf(std::string& to, const char* fmt, va_list ap) {
    char small[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        to.append(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, again);
        big.pop_back();
        to.append(big);
    }
    va_end(again);
}
}  // namespace

void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (t_console_buffer != nullptr) {
        append_vprintf(*t_console_buffer, fmt, ap);
    } else {
        std::vfprintf(t_console_file != nullptr ? t_console_file : stdout, fmt, ap);
    }
    va_end(ap);
}

void console_flush() {
    if (t_console_buffer == nullptr) std::fflush(t_console_file != nullptr ? t_console_file : stdout);
}

ConsoleRedirect::ConsoleRedirect(std::FILE* to) : prev_file_(t_console_file), prev_buffer_(t_console_buffer) {
    t_console_file = to;
    t_console_buffer = nullptr;
}

ConsoleRedirect::ConsoleRedirect(std::string& buffer)
    : prev_file_(t_console_file), prev_buffer_(t_console_buffer) {
    t_console_buffer = &buffer;
}

ConsoleRedirect::~ConsoleRedirect() {
    t_console_file = prev_file_;
    t_console_buffer = prev_buffer_;
}

void report_vprintf(const char* fmt, va_list ap) {
    std::string text;
    append_vprintf(text, fmt, ap);
    text = show_bytes(text, true);
    if (t_report_buffer != nullptr)
        *t_report_buffer += text;
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
}

void report_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_vprintf(fmt, ap);
    va_end(ap);
}

bool report_to_stderr() { return t_report_buffer == nullptr; }

ReportCapture::ReportCapture(std::string& buffer) : prev_(t_report_buffer) { t_report_buffer = &buffer; }

ReportCapture::~ReportCapture() { t_report_buffer = prev_; }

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
    console_printf("%s\n", msg.c_str());
    console_flush();
    throw RunStop(msg);
}

}  // namespace vorn
