// The rules `vorn batch` and `vorn watch` share (batch_rules.h).
#include "vorn/batch_rules.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/console.h"
#include "readout/sounding_data.h"
#include "readout/trace_fit.h"
#include "run/driver.h"
#include "run/run_settings.h"
#include "run/safe_output.h"
#include "state/runstate.h"
#include "vorn/uncertainty_run.h"

#ifndef VORN_VERSION
// Used when the build passes no version of its own. The string goes into each manifest entry and
// up_to_date compares it, so a build under a different version text redoes outputs that were
// finished before.
#define VORN_VERSION "0.0.0"
#endif

namespace vorn::batch {

// The text is an identity as well as a report: the folder lock and up_to_date compare it with ==,
// so a change of wording or number format makes earlier manifest entries stale. Nine significant
// digits keep two different floats apart; 0.1f comes out as 0.100000001. resume and force are left
// out, so changing them does not invalidate an output.
std::string JobSettings::settings() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "dhstep=%.9g qptol=%.9g keep-going=%d", static_cast<double>(DHSTEP),
                  static_cast<double>(QPTOL), keep_going ? 1 : 0);
    std::string s = buf;
    // With no trials the sigmas and the seed have no effect, so they stay out of the text and
    // cannot make two equal runs look different.
    if (uncertainty.trials > 0) {
        std::snprintf(buf, sizeof buf, " uncertainty=%d height-sigma=%.9g frequency-sigma=%.9g seed=%llu",
                      uncertainty.trials, uncertainty.height_sigma_km, uncertainty.frequency_sigma_MHz,
                      static_cast<unsigned long long>(uncertainty.seed));
        s += buf;
    }
    return s;
}

// Counts the CPUs this process may run on, which can be fewer than the machine has when it was
// started with a restricted affinity mask. The thread library's figure is the fallback, and the
// result is at least 1.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? h : 1;
}

// Reads the paths of a --files-from list: one a line (a line end CR LF or LF; blank lines are

bool name_matches(const std::string& name, const std::vector<std::string>& globs) {
    for (const std::string& g : globs)
        if (::fnmatch(g.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Gives 0 when the size cannot be read, so a caller cannot tell a missing file from an empty one
// by this value.
std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Returns an empty string if the output lies inside the folder, otherwise the reason it does not.
// The first test works on the path text alone, the second follows links on disk; root_real must
// already be resolved for the second to compare like with like.
std::string outside_reason(const fs::path& root, const fs::path& root_real, const std::string& output) {
    auto inside = [](const fs::path& base, const fs::path& p) {
        const fs::path rel = p.lexically_relative(base);
        // An empty result means the two paths have no relative form, such as one absolute and one
        // relative; "." is the folder itself. For root "out" and output "out/../x", the normal
        // form "x" gives "../x", which starts with ".." and is refused.
        return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    if (!inside(root.lexically_normal(), fs::path(output).lexically_normal()))
        return "its path leads out of the output folder";
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and keeps the rest as text, so an
    // output not yet written can be checked too.
    const fs::path real = fs::weakly_canonical(output, ec);
    if (ec) return "its path cannot be resolved: " + ec.message();
    if (!inside(root_real, real)) return "a link leads it out of the output folder, to '" + real.string() + "'";
    return {};
}

namespace {

std::string host_name() {
    // The last byte is never offered to gethostname, so the name stays terminated even if it is
    // cut.
    char h[256] = {};
    if (::gethostname(h, sizeof h - 1) != 0) return {};
    return h;
}

// One line of the lock file: pid, host and settings, parted by tabs. holders() splits at the first
// two tabs, so the settings come last and take the remainder.
std::string holder_line(const std::string& settings) {
    return std::to_string(::getpid()) + "\t" + host_name() + "\t" + settings + "\n";
}

}  // namespace

// Closing the descriptor releases the flock. The lock file itself stays in the folder, and its old
// lines are cleared by the next batch that gets the lock exclusively.
FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Locks the folder for this batch; on false, err completes a sentence that begins with the
// folder's name. An exclusive batch needs the flock alone, while shared ones hold it together if
// their settings are equal. first reports that no other batch held the lock at that moment, and
// the caller relies on it before rewriting the manifest.
bool FolderLock::take(const fs::path& dir, bool shared, const std::string& settings, bool& first, std::string& err) {
    path_ = (dir / ".vorn-batch.lock").string();
    // Close-on-exec keeps a program started from here from inheriting the descriptor, which would
    // hold the lock after this process has ended.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        err = "cannot be locked: cannot open '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    const std::string me = holder_line(settings);
    // A --shared batch waits a moment for another --shared one that is just starting (it
    // holds the lock exclusively while it writes the list afresh): the tasks of an array
    // start at once.
    for (int attempt = 0;; ++attempt) {
        // Even a shared batch tries for the exclusive lock first: getting it proves that nobody
        // else is there and that the old list may be cleared.
        first = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        if (first) break;
        // EWOULDBLOCK means that someone holds the lock; other errors will not pass by waiting.
        if (errno != EWOULDBLOCK) {
            err = "cannot be locked: " + std::string(std::strerror(errno));
            return false;
        }
        if (shared && ::flock(fd_, LOCK_SH | LOCK_NB) == 0) break;
        // An exclusive batch gives up at once. A shared one makes up to 101 attempts 10 ms apart,
        // so it waits about a second.
        if (!shared || attempt >= 100) {
            err = busy_text(shared ? "a batch that does not share it" : "another batch");
            return false;
        }
        ::usleep(10000);
    }
    if (first) {
        // No other holder: the list starts afresh with this batch.
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size())) {
            err = "cannot be locked: cannot write '" + path_ + "': " + std::strerror(errno);
            return false;
        }
        // An exclusive batch keeps LOCK_EX until the destructor; a shared one goes on to turn its
        // lock into LOCK_SH so that others can join.
        if (!shared) return true;
        // (Not atomic: an exclusive batch may take the lock in between; it then holds it.)
        if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) return true;
        err = busy_text("another batch");
        return false;
    }
    // Shared: listed first, then the others read, so of two batches of other settings that
    // join at once at least one sees the other.
    const int af = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Append mode puts the line after those of the other sharers. The list cannot be truncated
    // meanwhile, because that takes LOCK_EX and this batch already holds LOCK_SH.
    const bool wrote = af >= 0 && ::write(af, me.data(), me.size()) == static_cast<ssize_t>(me.size());
    if (af >= 0) ::close(af);
    if (!wrote) {
        err = "cannot be locked: cannot write '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    // holders() leaves out this process and, on this host, those that have ended, so a mismatch
    // here comes from another batch's entry.
    for (const Holder& h : holders()) {
        if (h.settings == settings) continue;
        err = "is in use by a batch of other settings (process " + h.pid + (h.host.empty() ? "" : " on " + h.host) +
              ": " + h.settings + ")";
        return false;
    }
    return true;
}

// Lists the other batches named in the lock file. Batches do not remove their lines when they end,
// so each line of this host is checked against the running processes. A file that cannot be opened
// gives an empty list.
std::vector<FolderLock::Holder> FolderLock::holders() const {
    std::vector<Holder> out;
    std::FILE* f = std::fopen(path_.c_str(), "r");
    if (f == nullptr) return out;
    char line[1024];
    const std::string self = std::to_string(::getpid()), host = host_name();
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        // A line without its end is still being written or was longer than the buffer, so it is
        // not trusted as an entry.
        if (l.empty() || l.back() != '\n') continue;
        l.pop_back();
        const std::size_t t1 = l.find('\t'), t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        Holder h{l.substr(0, t1), l.substr(t1 + 1, t2 - t1 - 1), l.substr(t2 + 1)};
        // At most nine digits keeps the number within the range of pid_t and lets std::stol
        // convert it without throwing.
        if (h.pid.empty() || h.pid.size() > 9 || h.pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (h.host == host) {
            if (h.pid == self) continue;
            // Signal 0 sends nothing and just tests whether the process exists. Only ESRCH drops
            // the entry; a refusal for lack of permission means the process is there.
            if (::kill(static_cast<pid_t>(std::stol(h.pid)), 0) != 0 && errno == ESRCH) continue;
            // An empty host marks an entry of this machine, and the messages then leave out " on
            // <host>". A process on another host cannot be probed from here, so its entry is kept
            // as it is.
            h.host.clear();
        }
        out.push_back(h);
    }
    std::fclose(f);
    return out;
}

std::string FolderLock::busy_text(const std::string& who) const {
    std::string pids;
    for (const Holder& h : holders())
        pids += (pids.empty() ? "" : ", ") + h.pid + (h.host.empty() ? "" : " on " + h.host);
    return "is in use by " + who + " (process " + (pids.empty() ? std::string("unknown") : pids) + ")";
}

const char* const kManifestName = ".vorn-batch.manifest";
const char* const kManifestHead =
    "# vorn batch manifest: output, input, input bytes, input mtime ns, output bytes, output fnv1a64, "
    "settings, version, exit status\n";

namespace {

// Keeps tabs and line ends out of a manifest field, since they part fields and entries. The
// backslash is doubled so that a name holding a literal backslash and t does not come back as a
// tab.
std::string escape_field(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '\\': o += "\\\\"; break;
            case '\t': o += "\\t"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            default: o += c;
        }
    }
    return o;
}

std::string unescape_field(const std::string& s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        const char c = s[++i];
        // Reverses escape_field; a character other than t, n or r stands for itself, which also
        // turns a doubled backslash back into one.
        o += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return o;
}

}  // namespace

// Writes the nine fields in the order read_manifest takes them apart, f9[0] to f9[8]; a change
// here needs the same change there. The checksum goes in unescaped, being hex digits or "-".
std::string manifest_line(const std::string& key, const ManifestEntry& e) {
    return escape_field(key) + "\t" + escape_field(e.input) + "\t" + std::to_string(e.in_bytes) + "\t" +
           std::to_string(e.in_mtime_ns) + "\t" + std::to_string(e.out_bytes) + "\t" + e.out_sum + "\t" +
           escape_field(e.settings) + "\t" + escape_field(e.version) + "\t" + std::to_string(e.status) + "\n";
}

namespace {

bool to_ll(const std::string& s, long long& v) {
    // strtoll would take an empty string as 0 with no error, so it is refused here. The end check
    // below refuses trailing text such as "12x", and errno refuses values out of range.
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

}  // namespace

// Reads the entries by output key. A missing manifest gives an empty map, and a malformed line is
// skipped, so at worst the file it stood for is run again.
Manifest read_manifest(const fs::path& dir) {
    Manifest m;
    std::FILE* f = std::fopen((dir / kManifestName).c_str(), "rb");
    if (f == nullptr) return m;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t e = text.find('\n', p);
        if (e == std::string::npos) break;  // a line cut short
        const std::string line = text.substr(p, e - p);
        p = e + 1;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f9;
        for (std::size_t a = 0;;) {
            const std::size_t t = line.find('\t', a);
            // Empty fields are kept: "a", two tabs and "b" give three fields, so the count of nine
            // below stays meaningful.
            f9.push_back(line.substr(a, t == std::string::npos ? std::string::npos : t - a));
            if (t == std::string::npos) break;
            a = t + 1;
        }
        ManifestEntry me;
        long long st = -1;
        if (f9.size() != 9 || !to_ll(f9[2], me.in_bytes) || !to_ll(f9[3], me.in_mtime_ns) ||
            !to_ll(f9[4], me.out_bytes) || !to_ll(f9[8], st))
            continue;
        me.input = unescape_field(f9[1]);
        me.out_sum = f9[5];
        me.settings = unescape_field(f9[6]);
        me.version = unescape_field(f9[7]);
        me.status = static_cast<int>(st);
        // Lines are appended as files end, so a key can occur several times; the later line
        // replaces the earlier and the newest result counts.
        m[unescape_field(f9[0])] = me;
    }
    return m;
}

// Rewrites the manifest with one line for each key, dropping superseded and malformed lines. Lines
// that another batch appends after the map was read would be lost, so the caller does this only
// when it was alone in the folder.
bool compact_manifest(const fs::path& dir, const Manifest& m) {
    std::string text = kManifestHead;
    for (const auto& [key, e] : m) text += manifest_line(key, e);
    std::string err;
    return write_file_safely((dir / kManifestName).string(), text, err);
}

std::string file_checksum(const std::string& path, long long& bytes) {
    // Stays -1 until the whole file has been read, so a failed read cannot pass for an empty file,
    // which gives 0 bytes and a checksum.
    bytes = -1;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::uint64_t h = 14695981039346656037ull;
    unsigned char buf[65536];
    std::size_t n;
    long long total = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        total += static_cast<long long>(n);
        // This is 64-bit FNV-1a: XOR the byte in first, then multiply, with the product wrapping
        // modulo 2^64. The sum notices changed files but is no cryptographic hash.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return {};
    bytes = total;
    char hex[17];
    // Padding to 16 digits gives each sum one spelling, as the sums are compared as text.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// Fills in what identifies an input: its absolute path, size and modification time. The path is
// set before the stat, so an entry for a missing input still names it although the result is
// false.
bool input_identity(const std::string& input, ManifestEntry& e) {
    std::error_code ec;
    e.input = fs::absolute(input, ec).lexically_normal().string();
    if (ec) e.input = input;
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return false;
    e.in_bytes = static_cast<long long>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 500000000 ns give 2500000000. A file
    // changed twice within a second can thus still be told apart where the file system keeps finer
    // times.
    e.in_mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// Decides whether a resumed batch may skip a job: the last recorded run succeeded with the same
// settings, version and input, and the output is still what that run left. The cheap comparisons
// come first, and the output is read in full only when they all hold.
bool up_to_date(const Job& j, const JobSettings& o, const Manifest& manifest) {
    const auto it = manifest.find(j.key);
    if (it == manifest.end()) return false;
    const ManifestEntry& m = it->second;
    ManifestEntry now;
    if (m.status != 0 || m.out_bytes < 0 || m.settings != o.settings() || m.version != VORN_VERSION ||
        !input_identity(j.input, now) || now.input != m.input || now.in_bytes != m.in_bytes ||
        now.in_mtime_ns != m.in_mtime_ns)
        return false;
    struct stat so {};
    // Comparing the size first avoids reading an output that has plainly changed.
    if (::stat(j.output.c_str(), &so) != 0 || !S_ISREG(so.st_mode) || so.st_size != m.out_bytes) return false;
    long long bytes = -1;
    return file_checksum(j.output, bytes) == m.out_sum && bytes == m.out_bytes;
}

ManifestEntry manifest_entry(const Job& j, const JobResult& r, const std::string& settings) {
    ManifestEntry e;
    input_identity(j.input, e);
    // Without a checksum the entry gets -1 and "-". up_to_date refuses a negative size, so a run
    // that ended with status 0 but no records is run again on resume.
    e.out_bytes = r.out_sum.empty() ? -1 : r.out_bytes;
    e.out_sum = r.out_sum.empty() ? "-" : r.out_sum;
    e.settings = settings;
    e.version = VORN_VERSION;
    e.status = r.run.status;
    return e;
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns -1 when the folder is ready and 1, with the fault reported, when the batch must not
// start. The lock comes before the manifest is read or rewritten, so another batch cannot claim
// the folder in between.
int OutputFolder::open(const char* tool, const std::string& dir, bool shared, const std::string& settings) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The result of create_directories is not looked at, because what matters is that the folder
    // is there afterwards.
    if (!fs::is_directory(dir, ec)) {
        report_printf("%s: cannot create the output folder '%s'\n", tool, dir.c_str());
        return 1;
    }
    // The lock is held until this object goes (or the process ends).
    bool alone = false;
    if (std::string why; !lock_.take(dir, shared, settings, alone, why)) {
        report_printf("%s: the output folder '%s' %s; nothing was run\n", tool, dir.c_str(), why.c_str());
        return 1;
    }
    root_ = fs::path(dir);
    real_ = fs::canonical(dir, ec);
    manifest_ = read_manifest(dir);
    if (ec) {
        report_printf("%s: cannot resolve the output folder '%s': %s\n", tool, dir.c_str(), ec.message().c_str());
        return 1;
    }
    // The manifest, one line per output, and then a line appended for each file that ends. With
    // other --shared batches at work it is only appended to.
    if (alone && !manifest_.empty() && !compact_manifest(dir, manifest_))
        report_printf("%s: cannot rewrite the manifest in '%s': %s\n", tool, dir.c_str(), std::strerror(errno));
    manifest_path_ = (fs::path(dir) / kManifestName).string();
    // Opened after the compaction, so new lines follow the manifest as that left it. O_APPEND
    // makes each write go to the current end, also when other shared batches are adding theirs.
    fd_ = ::open(manifest_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        report_printf("%s: cannot open the manifest '%s': %s\n", tool, manifest_path_.c_str(), std::strerror(errno));
        return 1;
    }
    // Only an empty manifest gets the heading. read_manifest skips lines that begin with '#', so a
    // second heading from a batch starting at the same time does no harm.
    if (struct stat st {}; ::fstat(fd_, &st) == 0 && st.st_size == 0)
        manifest_ok_ = ::write(fd_, kManifestHead, std::strlen(kManifestHead)) ==
                       static_cast<ssize_t>(std::strlen(kManifestHead));
    return -1;
}

// Each entry goes out in a single write rather than in pieces, so that lines of batches sharing
// the manifest do not mix. After a failure manifest_ok_ stays false, even if later lines succeed.
bool OutputFolder::note(const Job& j, const JobResult& r, const std::string& settings) {
    const std::string line = manifest_line(j.key, manifest_entry(j, r, settings));
    const bool ok = ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok) manifest_ok_ = false;
    return ok;
}

namespace {

// Creates the folder of an output (not for an input that is missing: that run fails without
// leaving a folder); false with the fault reported.
bool make_folder(const fs::path& dir, bool input_exists) {
    if (dir.empty() || !input_exists) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An error does not count if the folder exists all the same, for example because another
    // worker has just made it.
    if (ec && !fs::is_directory(dir)) {
        report_printf("vorn: cannot create the folder '%s': %s\n", dir.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

// Returns whether the name is an option handled here, not whether its value was good: a bad value
// gives true with error filled. False leaves the name to the caller.
bool read_shared_option(const std::string& name, const std::string& value, JobSettings& settings, unsigned& jobs,
                        std::vector<std::string>& globs, std::string& error) {
    error.clear();
    if (name == "-j" || name == "--jobs") {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        // "8x" stops at the x and is refused, as are an empty value, 0 and 4097; jobs then keeps
        // its former value.
        if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096)
            error = "--jobs wants a whole number from 1 to 4096, not '" + value + "'";
        else
            jobs = static_cast<unsigned>(n);
    } else if (name == "--dhstep" || name == "--qptol") {
        const bool dh = name == "--dhstep";
        error = read_run_setting(dh ? RunSetting::DHSTEP : RunSetting::QPTOL, name, value,
                                 dh ? settings.DHSTEP : settings.QPTOL);
    } else if (name == "--glob") {
        globs.push_back(value);
    } else {
        return false;
    }
    return true;
}

// The trace fit of the profiles an output holds (readout/trace_fit.h): how many have one, and
// how many of them do not explain their traces.
void count_trace_fits(const std::string& output, JobResult& res) {
    std::vector<soundings::Sounding> all;
    std::string error;
    soundings::read_sao_file(output, all, error);
    for (const soundings::Sounding& s : all) {
        const soundings::TraceFit f = soundings::trace_fit(s);
        // Profiles without a usable fit count in neither number, so fit_poor is to be read against
        // fit_checked and not against all profiles.
        if (!f.unavailable.empty() || f.used == 0) continue;
        ++res.fit_checked;
        res.fit_poor += f.poor;
    }
}

// Runs one job and leaves its whole result in res: refused, skipped or run. The tests go in that
// order, so an output that leads outside the folder is neither read for resume nor given a folder.
void run_job(const Job& j, const RunContext& b, std::atomic<long>& records_done, JobResult& res) {
    const JobSettings& o = b.settings;
    const auto t0 = std::chrono::steady_clock::now();
    // The batch's own reports about this file go with the run's, into the file's result.
    ScopedRun batch_run;
    batch_run.state().report_buffer = &res.reports;
    batch_run.state().console_buffer = &res.console;
    // Done also covers refused and failed jobs; the status tells them from good ones. Only the
    // resume case below changes the state.
    res.state = JobResult::State::Done;
    std::error_code ec;
    const fs::path dir = fs::path(j.output).parent_path();
    const bool input_exists = fs::exists(j.input, ec);
    if (const std::string why = outside_reason(b.out_root, b.out_real, j.output); !why.empty()) {
        report_printf("%s: the output '%s' of '%s' is not written: %s\n", b.tool, j.output.c_str(),
                      j.input.c_str(), why.c_str());
        res.run.status = 1;
    } else if (o.resume && up_to_date(j, o, b.manifest)) {
        res.state = JobResult::State::Skipped;
    } else if (!make_folder(dir, input_exists)) {
        res.run.status = 1;
    } else {
        RunRequest req;
        req.input = j.input;
        req.output = j.output;
        req.DHSTEP = o.DHSTEP;
        req.QPTOL = o.QPTOL;
        req.keep_going = o.keep_going;
        req.progress = false;
        req.force = o.force;
        req.console_buffer = &res.console;
        req.report_buffer = &res.reports;
        req.remove_stale = false;  // done for every output folder before the runs
        long seen = 0;
        req.on_record = [&](long n) {
            // The callback gets a running total, but records_done is shared by all jobs and needs
            // the increase. Calls with 3 and then 7 add 3 and 4; if the outcome says 10, the line
            // after the run adds the last 3. Relaxed order is enough for a plain count.
            records_done.fetch_add(n - seen, std::memory_order_relaxed);
            seen = n;
        };
        // run_file reports any fault of its own and ends this file only.
        const RunOutcome out = run_file(req);
        records_done.fetch_add(out.records - seen, std::memory_order_relaxed);
        res.run = out;
        // The output this run made, for the manifest.
        if (out.status == 0 && out.records > 0) res.out_sum = file_checksum(j.output, res.out_bytes);
        if (out.records > 0 && o.DHSTEP > 0.0f) count_trace_fits(j.output, res);
        // The companion file, its trials on this worker (the batch runs files side by side).
        if (o.uncertainty.trials > 0 && out.status == 0 && out.records > 0 &&
            write_uncertainty(req, o.uncertainty, std::string(b.tool) + " " + j.input, true) != 0)
            res.run.status = 1;
    }
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Without a line end, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace vorn::batch
