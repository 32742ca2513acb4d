/*
 * Formats text and routes it through two separate channels, console messages and fault reports,
 * chosen by the run bound to the calling thread. The redirect and capture objects swap the targets
 * stored in that run and put the old ones back on destruction, so nested ones must end in reverse
 * order. For console text a buffer takes precedence over a stream, and with neither set it goes to
 * stdout. The number editors only build strings of a fixed width, which callers can pass on to the
 * printing functions.
 */
#include "common/console.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "common/run_context.h"
#include "common/runstop.h"
#include "common/show_bytes.h"

namespace vorn {

namespace {
void append_vprintf(std::string& to, const char* fmt, va_list ap) {
    char small[512];
    va_list again;
    // The first vsnprintf consumes ap, so a second pass over the arguments needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        to.append(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // n excludes the terminating NUL that vsnprintf writes, hence one extra byte, popped again
        // below. A text of 512 characters already takes this path, since small holds 511 plus the
        // NUL. A negative n appends nothing.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, again);
        big.pop_back();
        to.append(big);
    }
    va_end(again);
}
}  // namespace

namespace {
std::string* console_buffer() { return t_bound_run != nullptr ? t_bound_run->console_buffer : nullptr; }
std::FILE* console_file() {
    return t_bound_run != nullptr && t_bound_run->console_file != nullptr ? t_bound_run->console_file : stdout;
}
std::string* report_buffer() { return t_bound_run != nullptr ? t_bound_run->report_buffer : nullptr; }
}  // namespace

void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (std::string* b = console_buffer()) {
        append_vprintf(*b, fmt, ap);
    } else {
        std::vfprintf(console_file(), fmt, ap);
    }
    va_end(ap);
}

void console_flush() {
    if (console_buffer() == nullptr) std::fflush(console_file());
}

ConsoleRedirect::ConsoleRedirect(std::FILE* to) : run_(t_bound_run) {
    if (run_ == nullptr) throw std::logic_error("console redirected outside a run");
    prev_file_ = run_->console_file;
    prev_buffer_ = run_->console_buffer;
    run_->console_file = to;
    // The buffer would win over the stream, so an outer buffer redirect must be cleared for this
    // one to take effect.
    run_->console_buffer = nullptr;
}

ConsoleRedirect::ConsoleRedirect(std::string& buffer) : run_(t_bound_run) {
    if (run_ == nullptr) throw std::logic_error("console redirected outside a run");
    prev_file_ = run_->console_file;
    prev_buffer_ = run_->console_buffer;
    // console_file can stay as it is, because it is not consulted while a buffer is set.
    run_->console_buffer = &buffer;
}

ConsoleRedirect::~ConsoleRedirect() {
    run_->console_file = prev_file_;
    run_->console_buffer = prev_buffer_;
}

void report_vprintf(const char* fmt, va_list ap) {
    std::string text;
    append_vprintf(text, fmt, ap);
    // Escaping runs on the formatted text, so bytes that came in through the arguments are covered
    // too.
    text = show_bytes(text, true);
    if (std::string* b = report_buffer())
        *b += text;
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
}

void report_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_vprintf(fmt, ap);
    va_end(ap);
}

bool report_to_stderr() { return report_buffer() == nullptr; }

ReportCapture::ReportCapture(std::string& buffer) : run_(t_bound_run) {
    if (run_ == nullptr) throw std::logic_error("reports captured outside a run");
    prev_ = run_->report_buffer;
    run_->report_buffer = &buffer;
}

ReportCapture::~ReportCapture() { run_->report_buffer = prev_; }

std::string edit_f(float x, int w, int d) {
    if (std::isnan(x)) return w >= 3 ? std::string(static_cast<std::size_t>(w - 3), ' ') + "NaN" : std::string(w, '*');
    if (std::isinf(x)) {
        // With w = 8, "Infinity" just fits, while "-Infinity" needs 9 and becomes "-Inf" after
        // four blanks.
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
        // 0.25 with w = 3, d = 2 gives ".25"; -0.25 with w = 4 gives "-.25".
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
    // This follows any active redirect, and flushing before the throw gets streamed text out
    // before the stack unwinds.
    console_printf("%s\n", msg.c_str());
    console_flush();
    throw RunStop(msg);
}

}  // namespace vorn
