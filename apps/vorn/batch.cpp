// `vorn batch`: many input files, each run exactly as `vorn INPUT OUTPUT DHSTEP QPTOL` runs it, on
// several threads of one process. The run state is thread-local, so each worker thread runs one
// file at a time with a state of its own. Console messages and fault reports of a file are
// collected per thread and printed together by the main thread, which also draws the progress
// line and writes the summary, the report and the manifest. A batch holds the lock of its output
// folder for its whole run.
#include <fcntl.h>
#include <fnmatch.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/show_bytes.h"
#include "run/driver.h"
#include "vorn/cli.h"
#include "run/run_settings.h"
#include "run/safe_output.h"
#include "state/runstate.h"
#include "run/temp_files.h"
#include "sao/fixedcol.h"
#include "sao/reader.h"

#ifndef VORN_VERSION
#define VORN_VERSION "0.0.0"
#endif

namespace vorn {

namespace fs = std::filesystem;

namespace {

const char* const BATCH_USAGE =
    "usage: vorn batch [options] -o DIR PATH...\n"
    "\n"
    "Inverts many SAO files, each exactly as 'vorn INPUT OUTPUT DHSTEP QPTOL' would, several at\n"
    "once. Each PATH is a file or a folder; folders are walked recursively for *.sao and *.SAO\n"
    "files, in sorted order. Outputs keep the inputs' names and their paths relative to the\n"
    "folder given, as walked (a link is never resolved to make the path); a file given by itself\n"
    "keeps its relative path as given (its name alone when the path is absolute or holds '..').\n"
    "An output that would lie outside DIR (through a link in DIR) is not written: that file fails.\n"
    "\n"
    "options:\n"
    "  -o, --out-dir DIR  folder of the outputs (required); folders are created as needed; an\n"
    "                     output that is its own input is refused, as is an existing file\n"
    "                     vorn did not write (unless --force)\n"
    "  -j, --jobs N       files run at once (default and most: every core this process may\n"
    "                     use, and no more than the files)\n"
    "  --dhstep KM        height step of the tabulated profile, km (default 1; 0 = no table,\n"
    "                     else clamped to 1..100 as the DHSTEP argument is)\n"
    "  --qptol TOL        tolerance of the quasi-parabolic fit (default 0.01; 0 = no fit, else\n"
    "                     clamped to 0.001..1 as the QPTOL argument is)\n"
    "  --glob PATTERN     names taken from folders (repeatable; default *.sao and *.SAO)\n"
    "  --files-from LIST  also take the PATHs from LIST, one a line ('-' = standard input);\n"
    "                     blank lines are skipped; a listed file that is missing fails\n"
    "  --files-from0 LIST the same for a list of NUL-separated paths (find -print0)\n"
    "  -0                 every --files-from LIST is NUL-separated\n"
    "  --keep-going       per file: report an unusable record, write it unchanged and go on\n"
    "  --force            replace existing outputs even when vorn did not write them\n"
    "  --resume           skip an input whose output the manifest of DIR shows as made by this\n"
    "                     version with these settings from this input (same size and time),\n"
    "                     ended normally and unchanged since (same size and checksum)\n"
    "  --shared           share DIR with other batches of the same settings (the tasks of a\n"
    "                     cluster job each doing its part of one file list)\n"
    "  --report FILE      one CSV line per input: input, output, records, records with a\n"
    "                     profile, records without one, why (by status), exit status (0, 1, 2,\n"
    "                     skipped or not started), first error, seconds\n"
    "  --help             show this text\n"
    "\n"
    "A batch locks DIR for its whole run: a second batch on DIR stops (exit status 1) naming\n"
    "the process that holds it, unless both are --shared with the same settings. DIR keeps\n"
    "the lock file .vorn-batch.lock and the manifest .vorn-batch.manifest (one line per output:\n"
    "input, its size and time, output size and checksum, settings, version, exit status).\n"
    "A record counts as having a profile when it was written with status 2 and a profile\n"
    "table (groups 51 and 52).\n"
    "A file's console messages are printed on standard output after a line '==> INPUT <==',\n"
    "its fault reports together on standard error. With standard error on a terminal one\n"
    "progress line shows the whole batch; a summary follows on standard error at the end.\n"
    "Ctrl-C stops starting files and lets the running ones finish; a second Ctrl-C (or\n"
    "SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) removes their temporary outputs and ends at once.\n"
    "No output name ever holds a half-written file.\n"
    "Exit status: 0 when every file ended normally, 1 when any file failed or was not run or\n"
    "DIR is locked by another batch, 2 for a usage error.\n";

// One input and where its output goes.
struct Job {
    std::string input;
    std::string output;
    std::string key;  // the output's path relative to the output folder (the manifest's key)
    std::uintmax_t bytes = 0;
};

// What became of one input.
struct JobResult {
    enum class State { NotStarted, Done, Skipped } state = State::NotStarted;
    Outcome run;  // what run_file gave (status 1 also for a file the batch refused itself)
    long long out_bytes = -1;  // size of the output this run made (-1: none, or the run failed)
    std::string out_sum;       // its checksum
    std::string console;   // console messages (standard output of a single run)
    std::string reports;   // fault reports (standard error of a single run)
    double seconds = 0.0;
};

// --- signals --------------------------------------------------------------------------------

// The first SIGINT stops the scheduling; the second hands the signal to the handler it found
// (the temporary-file cleanup of run/temp_files.h, which removes the outputs being written
// and ends the process). The other signals go to that cleanup directly.
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_stop{false};
struct sigaction g_cleanup_int;

extern "C" void on_batch_interrupt(int) {
    if (g_interrupts.fetch_add(1) == 0) {
        g_stop.store(true);
        const char msg[] =
            "\nvorn batch: interrupted; no more files are started, the running ones finish "
            "(Ctrl-C again ends them now)\n";
        ssize_t w = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)w;
        return;
    }
    ::sigaction(SIGINT, &g_cleanup_int, nullptr);
    ::raise(SIGINT);  // delivered to the cleanup once this handler returns
}

// --- options --------------------------------------------------------------------------------

struct Options {
    std::string out_dir;
    unsigned jobs = 0;   // 0 until -j is given
    float DHSTEP = 1.0f;
    float QPTOL = 0.01f;
    std::vector<std::string> globs;
    bool keep_going = false;
    bool force = false;
    bool resume = false;
    bool shared = false;
    bool nul_lists = false;  // -0: every --files-from list is NUL-separated
    std::string report;
    struct Path {
        std::string path;
        bool listed = false;  // from a --files-from list: missing, it is a failed file
    };
    std::vector<Path> paths;
    struct List {
        std::string name;
        bool nul = false;     // NUL-separated (--files-from0)
        std::size_t at = 0;   // its paths go before paths[at]
    };
    std::vector<List> lists;

    // The settings that make an output what it is, as the manifest keeps them.
    std::string settings() const {
        char buf[128];
        std::snprintf(buf, sizeof buf, "dhstep=%.9g qptol=%.9g keep-going=%d", static_cast<double>(DHSTEP),
                      static_cast<double>(QPTOL), keep_going ? 1 : 0);
        return buf;
    }
};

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
// skipped), or NUL-separated. False with the message printed when it cannot be read, or when a
// list of lines holds a NUL byte (a list of find -print0 given without -0).
bool read_list(const std::string& name, bool nul, std::vector<Options::Path>& paths) {
    std::FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        report_printf("vorn batch: cannot read the list '%s': %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (failed) {
        report_printf("vorn batch: cannot read the list '%s'\n", name.c_str());
        return false;
    }
    if (!nul && text.find('\0') != std::string::npos) {
        std::fprintf(stderr,
                     "vorn batch: the list '%s' holds NUL bytes; a list written by find -print0 is read "
                     "with --files-from0 LIST (or -0)\n",
                     name.c_str());
        return false;
    }
    const char sep = nul ? '\0' : '\n';
    for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find(sep, p);
        if (e == std::string::npos) e = text.size();
        std::string path = text.substr(p, e - p);
        p = e + 1;
        if (!nul) {
            if (!path.empty() && path.back() == '\r') path.pop_back();
            if (path.find_first_not_of(" \t\f\v\r") == std::string::npos) continue;  // blank
        }
        if (!path.empty()) paths.push_back({path, true});
    }
    return true;
}

// Parses the options; returns -1 to go on, else the exit status (help, usage error).
int parse_options(int argc, char** argv, Options& o) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back({a, false});
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(BATCH_USAGE, stdout);
            return 0;
        }
        const std::pair<const char*, bool*> flags[] = {{"--keep-going", &o.keep_going}, {"--resume", &o.resume},
                                                       {"--force", &o.force},           {"--shared", &o.shared},
                                                       {"-0", &o.nul_lists}};
        bool* flag = nullptr;
        for (const auto& [word, target] : flags)
            if (a == word) flag = target;
        if (flag != nullptr) {
            *flag = true;
            continue;
        }
        // Options with a value: "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE".
        std::string name = a, value;
        bool have = false;
        if (a.rfind("--", 0) == 0) {
            const std::size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                have = true;
            }
        } else if (a.size() > 2) {
            name = a.substr(0, 2);
            value = a.substr(2);
            have = true;
        }
        static const char* const with_value[] = {"-o",      "--out-dir", "-j",     "--jobs",      "--dhstep",
                                                 "--qptol", "--glob",    "--report", "--files-from",
                                                 "--files-from0"};
        if (std::find_if(std::begin(with_value), std::end(with_value),
                         [&](const char* n) { return name == n; }) == std::end(with_value)) {
            report_printf("vorn batch: unknown option '%s' (see vorn batch --help)\n", a.c_str());
            return 2;
        }
        if (!have) {
            if (i + 1 >= argc) {
                report_printf("vorn batch: option '%s' needs a value\n", a.c_str());
                return 2;
            }
            value = argv[++i];
        }
        if (name == "-o" || name == "--out-dir") {
            o.out_dir = value;
        } else if (name == "-j" || name == "--jobs") {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096) {
                report_printf("vorn batch: --jobs wants a whole number from 1 to 4096, not '%s'\n",
                             value.c_str());
                return 2;
            }
            o.jobs = static_cast<unsigned>(n);
        } else if (name == "--dhstep" || name == "--qptol") {
            const bool dh = name == "--dhstep";
            const std::string why = read_run_setting(dh ? RunSetting::DHSTEP : RunSetting::QPTOL, name, value,
                                                     dh ? o.DHSTEP : o.QPTOL);
            if (!why.empty()) {
                report_printf("vorn batch: %s\n", why.c_str());
                return 2;
            }
        } else if (name == "--glob") {
            o.globs.push_back(value);
        } else if (name == "--files-from" || name == "--files-from0") {
            o.lists.push_back({value, name == "--files-from0", o.paths.size()});
        } else {
            o.report = value;
        }
    }
    // The lists' paths in their places among the PATHs given.
    std::vector<Options::Path> given = std::move(o.paths);
    o.paths.clear();
    std::size_t next = 0;
    for (const Options::List& l : o.lists) {
        for (; next < l.at; ++next) o.paths.push_back(given[next]);
        if (!read_list(l.name, l.nul || o.nul_lists, o.paths)) return 2;
    }
    for (; next < given.size(); ++next) o.paths.push_back(given[next]);
    if (o.out_dir.empty()) {
        std::fprintf(stderr, "vorn batch: the output folder is missing (-o DIR; see vorn batch --help)\n");
        return 2;
    }
    if (o.paths.empty()) {
        std::fprintf(stderr, "vorn batch: no input given (see vorn batch --help)\n");
        return 2;
    }
    if (o.globs.empty()) o.globs = {"*.sao", "*.SAO"};
    return -1;
}

// --- inputs ---------------------------------------------------------------------------------

// Where a file given by itself goes below the output folder: its relative path as given, or
// its name alone when the path is absolute or climbs out with "..".
fs::path output_name(const std::string& given) {
    const fs::path p = fs::path(given).lexically_normal();
    if (p.is_absolute()) return p.filename();
    for (const fs::path& part : p)
        if (part == "..") return p.filename();
    return p;
}

bool name_matches(const std::string& name, const std::vector<std::string>& globs) {
    for (const std::string& g : globs)
        if (::fnmatch(g.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Collects the inputs of every PATH in a deterministic order: the PATHs as given, each folder's
// files sorted by their path relative to it as walked (links are followed to read a file but
// never resolved to name its output). The output folder itself is never walked. Returns false
// (with the message printed) on a missing PATH given on the command line or two inputs for one
// output; a missing file of a list stays a job, which fails.
bool collect_jobs(const Options& o, std::vector<Job>& jobs) {
    std::error_code ec;
    const fs::path out_root(o.out_dir);
    auto add = [&](const std::string& in, const fs::path& rel) {
        jobs.push_back({in, (out_root / rel).string(), rel.generic_string(), size_of(in)});
    };
    for (const Options::Path& given : o.paths) {
        const std::string& p = given.path;
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            if (given.listed) {
                add(p, output_name(p));
                continue;
            }
            report_printf("vorn batch: no such file or folder '%s'\n", p.c_str());
            return false;
        }
        if (!fs::is_directory(st)) {
            add(p, output_name(p));
            continue;
        }
        std::vector<std::pair<fs::path, std::string>> found;  // relative path, input path
        fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            report_printf("vorn batch: cannot read the folder '%s': %s\n", p.c_str(),
                         ec.message().c_str());
            return false;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& e = *it;
            std::error_code ec2;
            if (e.is_directory(ec2)) {
                if (fs::exists(out_root, ec2) && fs::equivalent(e.path(), out_root, ec2))
                    it.disable_recursion_pending();
                continue;
            }
            if (!e.is_regular_file(ec2)) continue;
            if (!name_matches(e.path().filename().string(), o.globs)) continue;
            // The path as walked below PATH: the iterator joins names to PATH, so this is lexical.
            found.emplace_back(e.path().lexically_relative(p), e.path().string());
        }
        if (ec) {
            report_printf("vorn batch: cannot read the folder '%s': %s\n", p.c_str(),
                         ec.message().c_str());
            return false;
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first.generic_string() < b.first.generic_string(); });
        for (const auto& [rel, in] : found) add(in, rel);
    }
    // The same input met twice (a file and its folder) is run once; two inputs for one output
    // are a usage error.
    std::map<std::string, std::string> by_output;
    std::vector<Job> unique;
    for (Job& j : jobs) {
        const std::string key = fs::weakly_canonical(j.output, ec).string();
        auto [pos, fresh] = by_output.emplace(key, j.input);
        if (!fresh) {
            if (fs::weakly_canonical(pos->second, ec) == fs::weakly_canonical(j.input, ec)) continue;
            report_printf("vorn batch: '%s' and '%s' would both be written to '%s'\n",
                         pos->second.c_str(), j.input.c_str(), j.output.c_str());
            return false;
        }
        unique.push_back(std::move(j));
    }
    jobs = std::move(unique);
    return true;
}

// Why `output` would not lie inside the output folder (`root` as given, `root_real` resolved):
// "" when it does. Checked lexically, and with every link of its existing part resolved.
std::string outside_reason(const fs::path& root, const fs::path& root_real, const std::string& output) {
    auto inside = [](const fs::path& base, const fs::path& p) {
        const fs::path rel = p.lexically_relative(base);
        return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    if (!inside(root.lexically_normal(), fs::path(output).lexically_normal()))
        return "its path leads out of the output folder";
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(output, ec);
    if (ec) return "its path cannot be resolved: " + ec.message();
    if (!inside(root_real, real)) return "a link leads it out of the output folder, to '" + real.string() + "'";
    return {};
}

// --- the lock of the output folder -------------------------------------------------------------

// An advisory lock (flock) on DIR/.vorn-batch.lock, held while the batch runs: exclusive, or
// shared by --shared batches of the same settings. The file lists its holders, one a line
// ("PID<TAB>HOST<TAB>SETTINGS"). The kernel releases the lock when the process ends however it
// ends, so a lock whose holder is gone never blocks.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Takes the lock; false with the reason in `err`. `first`: no other batch holds it.
    bool take(const fs::path& dir, bool shared, const std::string& settings, bool& first, std::string& err) {
        path_ = (dir / ".vorn-batch.lock").string();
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
            first = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (first) break;
            if (errno != EWOULDBLOCK) {
                err = "cannot be locked: " + std::string(std::strerror(errno));
                return false;
            }
            if (shared && ::flock(fd_, LOCK_SH | LOCK_NB) == 0) break;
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
            if (!shared) return true;
            // (Not atomic: an exclusive batch may take the lock in between; it then holds it.)
            if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) return true;
            err = busy_text("another batch");
            return false;
        }
        // Shared: listed first, then the others read, so of two batches of other settings that
        // join at once at least one sees the other.
        const int af = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const bool wrote = af >= 0 && ::write(af, me.data(), me.size()) == static_cast<ssize_t>(me.size());
        if (af >= 0) ::close(af);
        if (!wrote) {
            err = "cannot be locked: cannot write '" + path_ + "': " + std::strerror(errno);
            return false;
        }
        for (const Holder& h : holders()) {
            if (h.settings == settings) continue;
            err = "is in use by a batch of other settings (process " + h.pid + (h.host.empty() ? "" : " on " + h.host) +
                  ": " + h.settings + ")";
            return false;
        }
        return true;
    }

private:
    struct Holder {
        std::string pid, host, settings;
    };

    static std::string host_name() {
        char h[256] = {};
        if (::gethostname(h, sizeof h - 1) != 0) return {};
        return h;
    }
    static std::string holder_line(const std::string& settings) {
        return std::to_string(::getpid()) + "\t" + host_name() + "\t" + settings + "\n";
    }

    // The other holders listed whose process is alive (on another host: assumed alive).
    std::vector<Holder> holders() const {
        std::vector<Holder> out;
        std::FILE* f = std::fopen(path_.c_str(), "r");
        if (f == nullptr) return out;
        char line[1024];
        const std::string self = std::to_string(::getpid()), host = host_name();
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::string l(line);
            if (l.empty() || l.back() != '\n') continue;
            l.pop_back();
            const std::size_t t1 = l.find('\t'), t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
            if (t2 == std::string::npos) continue;
            Holder h{l.substr(0, t1), l.substr(t1 + 1, t2 - t1 - 1), l.substr(t2 + 1)};
            if (h.pid.empty() || h.pid.size() > 9 || h.pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (h.host == host) {
                if (h.pid == self) continue;
                if (::kill(static_cast<pid_t>(std::stol(h.pid)), 0) != 0 && errno == ESRCH) continue;
                h.host.clear();
            }
            out.push_back(h);
        }
        std::fclose(f);
        return out;
    }

    std::string busy_text(const std::string& who) const {
        std::string pids;
        for (const Holder& h : holders())
            pids += (pids.empty() ? "" : ", ") + h.pid + (h.host.empty() ? "" : " on " + h.host);
        return "is in use by " + who + " (process " + (pids.empty() ? std::string("unknown") : pids) + ")";
    }

    std::string path_;
    int fd_ = -1;
};

// --- the manifest ----------------------------------------------------------------------------

// DIR/.vorn-batch.manifest: one line per output a batch ran, appended (one write) as each file
// ends; a later line of the same output replaces an earlier one, a line cut short is ignored.
// Fields (tab-separated, tab, line end and backslash escaped): output (relative to DIR), input
// (absolute, links not resolved), input size (bytes) and modification time (ns), output size
// (bytes, -1 when none was made) and checksum, settings, program version, exit status.
struct ManifestEntry {
    std::string input;
    long long in_bytes = -1, in_mtime_ns = -1, out_bytes = -1;
    std::string out_sum, settings, version;
    int status = -1;
};

const char* const kManifestName = ".vorn-batch.manifest";
const char* const kManifestHead =
    "# vorn batch manifest: output, input, input bytes, input mtime ns, output bytes, output fnv1a64, "
    "settings, version, exit status\n";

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
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        const char c = s[++i];
        o += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return o;
}

std::string manifest_line(const std::string& key, const ManifestEntry& e) {
    return escape_field(key) + "\t" + escape_field(e.input) + "\t" + std::to_string(e.in_bytes) + "\t" +
           std::to_string(e.in_mtime_ns) + "\t" + std::to_string(e.out_bytes) + "\t" + e.out_sum + "\t" +
           escape_field(e.settings) + "\t" + escape_field(e.version) + "\t" + std::to_string(e.status) + "\n";
}

bool to_ll(const std::string& s, long long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

std::map<std::string, ManifestEntry> read_manifest(const fs::path& dir) {
    std::map<std::string, ManifestEntry> m;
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
        m[unescape_field(f9[0])] = me;
    }
    return m;
}

// Rewrites the manifest with one line per output (a new file renamed over the old one).
bool compact_manifest(const fs::path& dir, const std::map<std::string, ManifestEntry>& m) {
    std::string text = kManifestHead;
    for (const auto& [key, e] : m) text += manifest_line(key, e);
    std::string err;
    return write_file_safely((dir / kManifestName).string(), text, err);
}

// FNV-1a (64 bits) of a file's bytes, as 16 hex digits; "" when it cannot be read.
std::string file_checksum(const std::string& path, long long& bytes) {
    bytes = -1;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::uint64_t h = 14695981039346656037ull;
    unsigned char buf[65536];
    std::size_t n;
    long long total = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        total += static_cast<long long>(n);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return {};
    bytes = total;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The input as the manifest names it: absolute, lexically normal, links not resolved; with its
// size and modification time (false when it cannot be read).
bool input_identity(const std::string& input, ManifestEntry& e) {
    std::error_code ec;
    e.input = fs::absolute(input, ec).lexically_normal().string();
    if (ec) e.input = input;
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return false;
    e.in_bytes = static_cast<long long>(st.st_size);
    e.in_mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// An output is up to date when the manifest says that this version made it with these settings
// from this input as it is now, the run ended normally, and the file is as it was written.
bool up_to_date(const Job& j, const Options& o, const std::map<std::string, ManifestEntry>& manifest) {
    const auto it = manifest.find(j.key);
    if (it == manifest.end()) return false;
    const ManifestEntry& m = it->second;
    ManifestEntry now;
    if (m.status != 0 || m.out_bytes < 0 || m.settings != o.settings() || m.version != VORN_VERSION ||
        !input_identity(j.input, now) || now.input != m.input || now.in_bytes != m.in_bytes ||
        now.in_mtime_ns != m.in_mtime_ns)
        return false;
    struct stat so {};
    if (::stat(j.output.c_str(), &so) != 0 || !S_ISREG(so.st_mode) || so.st_size != m.out_bytes) return false;
    long long bytes = -1;
    return file_checksum(j.output, bytes) == m.out_sum && bytes == m.out_bytes;
}

// --- one file -------------------------------------------------------------------------------

struct BatchContext {
    const Options& o;
    fs::path out_root, out_real;  // the output folder as given and resolved
    std::map<std::string, ManifestEntry> manifest;  // as read at the start (not changed after)
};

// Creates the folder of an output (not for an input that is missing: that run fails without
// leaving a folder); false with the fault reported.
bool make_folder(const fs::path& dir, bool input_exists) {
    if (dir.empty() || !input_exists) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir)) {
        report_printf("vorn: cannot create the folder '%s': %s\n", dir.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

void run_job(const Job& j, const BatchContext& b, std::atomic<long>& records_done, JobResult& res) {
    const Options& o = b.o;
    const auto t0 = std::chrono::steady_clock::now();
    // The batch's own reports about this file go with the run's, into the file's result.
    ScopedRun batch_run;
    batch_run.state().report_buffer = &res.reports;
    batch_run.state().console_buffer = &res.console;
    res.state = JobResult::State::Done;
    std::error_code ec;
    const fs::path dir = fs::path(j.output).parent_path();
    const bool input_exists = fs::exists(j.input, ec);
    if (const std::string why = outside_reason(b.out_root, b.out_real, j.output); !why.empty()) {
        report_printf("vorn batch: the output '%s' of '%s' is not written: %s\n", j.output.c_str(), j.input.c_str(),
                      why.c_str());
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
            records_done.fetch_add(n - seen, std::memory_order_relaxed);
            seen = n;
        };
        // run_file reports any fault of its own and ends this file only.
        const RunOutcome out = run_file(req);
        records_done.fetch_add(out.records - seen, std::memory_order_relaxed);
        res.run = out;
        // The output this run made, for the manifest.
        if (out.status == 0 && out.records > 0) res.out_sum = file_checksum(j.output, res.out_bytes);
    }
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// --- what the user sees ---------------------------------------------------------------------

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string clock_text(double s) {
    if (!(s >= 0) || s > 1e8) return "--:--";
    const long t = static_cast<long>(s + 0.5);
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    return buf;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

bool write_report(const std::string& path, const std::vector<Job>& jobs, const std::vector<JobResult>& results) {
    std::string text =
        "input,output,records,with_profile,without_profile,without_profile_why,exit_status,first_error,seconds\n";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobResult& r = results[i];
        std::string status = r.state == JobResult::State::NotStarted ? "not started"
                             : r.state == JobResult::State::Skipped  ? "skipped"
                                                                     : std::to_string(r.run.status);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        text += csv_field(jobs[i].input) + ',' + csv_field(jobs[i].output) + ',' + std::to_string(r.run.counts.records) +
                ',' + std::to_string(r.run.counts.with_profile) + ',' + std::to_string(r.run.counts.without_profile()) + ',' +
                csv_field(r.run.counts.reasons_text()) + ',' + status + ',' + csv_field(first_line(r.reports)) + ',' +
                seconds + '\n';
    }
    std::string err;
    return write_file_safely(path, text, err);
}

}  // namespace

int batch_main(int argc, char** argv) {
    Options o;
    if (const int rc = parse_options(argc, argv, o); rc >= 0) return rc;
    std::vector<Job> jobs;
    if (!collect_jobs(o, jobs)) return 2;
    if (jobs.empty()) {
        std::fprintf(stderr, "vorn batch: no input files found\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    if (!fs::is_directory(o.out_dir, ec)) {
        report_printf("vorn batch: cannot create the output folder '%s'\n", o.out_dir.c_str());
        return 1;
    }
    // The lock is held until this function returns (or the process ends).
    FolderLock folder_lock;
    bool alone = false;
    if (std::string why; !folder_lock.take(o.out_dir, o.shared, o.settings(), alone, why)) {
        report_printf("vorn batch: the output folder '%s' %s; nothing was run\n", o.out_dir.c_str(),
                     why.c_str());
        return 1;
    }
    BatchContext ctx{o, fs::path(o.out_dir), fs::canonical(o.out_dir, ec), read_manifest(o.out_dir)};
    if (ec) {
        report_printf("vorn batch: cannot resolve the output folder '%s': %s\n", o.out_dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    // The manifest, one line per output, and then a line appended for each file that ends. With
    // other --shared batches at work it is only appended to.
    if (alone && !ctx.manifest.empty() && !compact_manifest(o.out_dir, ctx.manifest))
        report_printf("vorn batch: cannot rewrite the manifest in '%s': %s\n", o.out_dir.c_str(),
                     std::strerror(errno));
    const std::string manifest_path = (fs::path(o.out_dir) / kManifestName).string();
    const int manifest_fd = ::open(manifest_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (manifest_fd < 0) {
        report_printf("vorn batch: cannot open the manifest '%s': %s\n", manifest_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } manifest_closer{manifest_fd};
    bool manifest_ok = true;
    if (struct stat st {}; ::fstat(manifest_fd, &st) == 0 && st.st_size == 0)
        manifest_ok = ::write(manifest_fd, kManifestHead, std::strlen(kManifestHead)) ==
                      static_cast<ssize_t>(std::strlen(kManifestHead));
    auto note_in_manifest = [&](const Job& j, const JobResult& r) {
        ManifestEntry e;
        input_identity(j.input, e);
        e.out_bytes = r.out_sum.empty() ? -1 : r.out_bytes;
        e.out_sum = r.out_sum.empty() ? "-" : r.out_sum;
        e.settings = o.settings();
        e.version = VORN_VERSION;
        e.status = r.run.status;
        const std::string line = manifest_line(j.key, e);
        if (::write(manifest_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) manifest_ok = false;
    };

    // As many runs at once as there are files and cores, at most. Each run registers its
    // temporary output for removal on a signal: the registry holds a slot for each.
    const std::size_t nworkers =
        std::min<std::size_t>({o.jobs > 0 ? o.jobs : SIZE_MAX, jobs.size(), usable_cores()});
    reserve_temp_slots(static_cast<int>(nworkers));
    // Temporary files left by ended runs, one pass per output folder (a run would scan its
    // folder once per file).
    {
        std::map<std::string, std::set<std::string>> by_folder;
        for (const Job& j : jobs) {
            const fs::path p(j.output);
            by_folder[p.parent_path().string()].insert(p.filename().string());
        }
        for (const auto& [folder, names] : by_folder) remove_stale_temp_files(folder, names);
    }
    install_temp_cleanup();
    g_interrupts.store(0);
    g_stop.store(false);
    bool own_interrupt = false;
    if (::sigaction(SIGINT, nullptr, &g_cleanup_int) == 0 && g_cleanup_int.sa_handler != SIG_IGN) {
        struct sigaction sa {};
        sa.sa_handler = on_batch_interrupt;
        sigemptyset(&sa.sa_mask);
        own_interrupt = ::sigaction(SIGINT, &sa, nullptr) == 0;
    }

    // The largest inputs start first, so that a few large files do not end the batch alone.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].bytes > jobs[b].bytes; });
    std::uintmax_t total_bytes = 0;
    for (const Job& j : jobs) total_bytes += j.bytes;

    std::vector<JobResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<long> records_done{0};
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::size_t> finished;

    std::vector<std::thread> workers;
    workers.reserve(nworkers);
    for (std::size_t w = 0; w < nworkers; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                if (g_stop.load()) break;
                const std::size_t k = next.fetch_add(1);
                if (k >= order.size()) break;
                const std::size_t i = order[k];
                JobResult res;
                run_job(jobs[i], ctx, records_done, res);
                std::lock_guard<std::mutex> lock(mu);
                results[i] = std::move(res);
                finished.push_back(i);
                cv.notify_one();
            }
            std::lock_guard<std::mutex> lock(mu);
            finished.push_back(SIZE_MAX);  // this worker has ended
            cv.notify_one();
        });
    }

    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    bool line_open = false;
    std::size_t files_done = 0, workers_left = nworkers;
    std::uintmax_t bytes_done = 0;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto draw = [&] {
        const double s = elapsed();
        const long recs = records_done.load(std::memory_order_relaxed);
        const double left = bytes_done > 0 ? s * double(total_bytes - bytes_done) / double(bytes_done) : -1;
        std::fprintf(stderr, "\r\033[Kvorn batch: %zu/%zu files, %ld records, %.0f per second, %s elapsed, %s left",
                     files_done, jobs.size(), recs, s > 0 ? recs / s : 0.0, clock_text(s).c_str(),
                     clock_text(left).c_str());
        std::fflush(stderr);
        line_open = true;
    };
    auto clear = [&] {
        if (!line_open) return;
        std::fputs("\r\033[K", stderr);
        line_open = false;
    };

    std::unique_lock<std::mutex> lock(mu);
    while (workers_left > 0) {
        cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return !finished.empty(); });
        while (!finished.empty()) {
            const std::size_t i = finished.front();
            finished.pop_front();
            if (i == SIZE_MAX) {
                --workers_left;
                continue;
            }
            JobResult& r = results[i];
            ++files_done;
            bytes_done += jobs[i].bytes;
            lock.unlock();
            if (r.state == JobResult::State::Done) note_in_manifest(jobs[i], r);
            if (!r.console.empty() || !r.reports.empty()) clear();
            if (!r.console.empty()) {
                std::fprintf(stdout, "==> %s <==\n%s", show_bytes(jobs[i].input).c_str(), r.console.c_str());
                std::fflush(stdout);
                r.console.clear();
                r.console.shrink_to_fit();
            }
            if (!r.reports.empty()) {
                std::fputs(r.reports.c_str(), stderr);
                std::fflush(stderr);
                // Only the first line stays, for the summary and the report.
                r.reports = first_line(r.reports);
            }
            lock.lock();
        }
        if (tty) {
            lock.unlock();
            draw();
            lock.lock();
        }
    }
    lock.unlock();
    for (std::thread& t : workers) t.join();
    clear();
    if (own_interrupt) ::sigaction(SIGINT, &g_cleanup_int, nullptr);

    // Summary.
    const double wall = elapsed();
    RecordCounts counts;
    std::size_t ok = 0, failed = 0, skipped = 0, not_started = 0;
    for (const JobResult& r : results) {
        counts.add(r.run.counts);
        if (r.state == JobResult::State::NotStarted) ++not_started;
        else if (r.state == JobResult::State::Skipped) ++skipped;
        else if (r.run.status == 0) ++ok;
        else ++failed;
    }
    std::fprintf(stderr, "vorn batch: %zu files: %zu ended normally, %zu failed", jobs.size(), ok, failed);
    if (skipped > 0) std::fprintf(stderr, ", %zu skipped (up to date)", skipped);
    if (not_started > 0) std::fprintf(stderr, ", %zu not started (interrupted)", not_started);
    std::fprintf(stderr, "\nvorn batch: %s\n", counts.text().c_str());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].state == JobResult::State::Done && results[i].run.status != 0)
            std::fprintf(stderr, "vorn batch: failed: %s: %s\n", show_bytes(jobs[i].input).c_str(),
                         results[i].reports.empty() ? "(no message)" : results[i].reports.c_str());
    std::fprintf(stderr, "vorn batch: %.1f s wall time, %.1f records per second, %zu job%s%s\n", wall,
                 wall > 0 ? records_done.load() / wall : 0.0, nworkers, nworkers == 1 ? "" : "s",
                 nworkers < o.jobs ? " (as many as files and cores allow)" : "");
    if (!manifest_ok)
        report_printf("vorn batch: the manifest '%s' could not be written completely; --resume redoes "
                     "what it lacks\n", manifest_path.c_str());

    int status = (failed > 0 || not_started > 0) ? 1 : 0;
    if (!o.report.empty() && !write_report(o.report, jobs, results)) {
        report_printf("vorn batch: cannot write the report '%s': %s\n", o.report.c_str(),
                     std::strerror(errno));
        status = 1;
    }
    return status;
}

}  // namespace vorn
