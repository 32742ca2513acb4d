// `vorn batch`: many input files, each one run exactly as the classic command line does it, on
// several threads of one process. The run state is thread-local, so each worker thread runs one
// file at a time with a state of its own. Console messages and fault reports of a file are
// collected per thread and printed together by the main thread, which also draws the progress
// line and writes the summary and the report.
#include <fnmatch.h>
#include <sched.h>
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
#include "driver/driver.h"
#include "driver/run_settings.h"
#include "driver/runstate.h"
#include "driver/temp_files.h"
#include "sao/fixedcol.h"
#include "sao/reader.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The defaults quoted in this text are set elsewhere: DHSTEP and QPTOL in Options, the patterns
// and the job count at the end of parse_options. A change there needs one here.
const char* const BATCH_USAGE =
    "usage: vorn batch [options] -o DIR PATH...\n"
    "\n"
    "Inverts many SAO files, each exactly as 'vorn INPUT OUTPUT DHSTEP QPTOL' would, several at\n"
    "once. Each PATH is a file or a folder; folders are walked recursively for *.sao and *.SAO\n"
    "files, in sorted order. Outputs keep the inputs' names and their paths relative to the\n"
    "folder given; a file given by itself keeps its relative path as given (its name alone\n"
    "when the path is absolute or holds '..').\n"
    "\n"
    "options:\n"
    "  -o, --out-dir DIR  folder of the outputs (required); folders are created as needed; an\n"
    "                     output that is its own input is refused, as is an existing file\n"
    "                     vorn did not write (unless --force)\n"
    "  -j, --jobs N       files run at once (default: every core this process may use)\n"
    "  --dhstep KM        height step of the tabulated profile, km (default 1; 0 = no table,\n"
    "                     else clamped to 1..100 as the classic DHSTEP argument)\n"
    "  --qptol TOL        tolerance of the quasi-parabolic fit (default 0.01; 0 = no fit, else\n"
    "                     clamped to 0.001..1 as the classic QPTOL argument)\n"
    "  --glob PATTERN     names taken from folders (repeatable; default *.sao and *.SAO)\n"
    "  --files-from LIST  also take the PATHs from LIST, one a line ('-' = standard input)\n"
    "  --keep-going       per file: report an unusable record, write it unchanged and go on\n"
    "  --force            replace existing outputs even when vorn did not write them\n"
    "  --resume           skip an input whose output exists, is newer than the input and holds\n"
    "                     as many records as the input\n"
    "  --report FILE      one CSV line per input: input, output, records, inverted, failures\n"
    "                     (records not inverted), exit status (0, 1, 2, skipped or not started),\n"
    "                     first error, seconds\n"
    "  --help             show this text\n"
    "\n"
    "A file's console messages are printed on standard output after a line '==> INPUT <==',\n"
    "its fault reports together on standard error. With standard error on a terminal one\n"
    "progress line shows the whole batch; a summary follows on standard error at the end.\n"
    "Ctrl-C stops starting files and lets the running ones finish; a second Ctrl-C (or\n"
    "SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) removes their temporary outputs and ends at once.\n"
    "No output name ever holds a half-written file.\n"
    "Exit status: 0 when every file ended normally, 1 when any file failed or was not run,\n"
    "2 for a usage error.\n";

// One input and where its output goes.
struct Job {
    std::string input;
    std::string output;
    // Size when the inputs were collected, 0 if it could not be read. It only orders the work and
    // weighs the time left.
    std::uintmax_t bytes = 0;
};

// What became of one input.
struct JobResult {
    // An input that no worker picked up keeps NotStarted, which is how the summary recognises the
    // files left over after an interrupt.
    enum class State { NotStarted, Done, Skipped } state = State::NotStarted;
    // Has a meaning only in state Done; a skipped file keeps 0 here and in the record counts.
    int status = 0;
    long records = 0;
    long inverted = 0;
    // Reason to number of records; the summary merges these maps over all files and the report
    // adds up their counts.
    std::map<std::string, long> not_inverted;
    std::string console;   // console messages (standard output of a single run)
    std::string reports;   // fault reports (standard error of a single run)
    double seconds = 0.0;
};

// --- signals --------------------------------------------------------------------------------

// The first SIGINT stops the scheduling; the second hands the signal to the handler it found
// (the temporary-file cleanup of driver/temp_files.h, which removes the outputs being written
// and ends the process). The other signals go to that cleanup directly.
std::atomic<int> g_interrupts{0};
// Read by each worker before it claims a file, so setting it does not disturb a run in progress.
std::atomic<bool> g_stop{false};
// Filled by batch_main before on_batch_interrupt is installed, since the handler reads it.
struct sigaction g_cleanup_int;

// Runs in signal context, so it keeps to atomics, write, sigaction and raise; stdio could deadlock
// on a lock held by the interrupted thread. On the second SIGINT the signal is still blocked here,
// so the raised one stays pending until the return.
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
    // 0 means not given; parse_options then puts in the number of usable cores.
    unsigned jobs = 0;
    float DHSTEP = 1.0f;
    float QPTOL = 0.01f;
    // Empty until a --glob is met; the first one given replaces both default patterns instead of
    // adding to them.
    std::vector<std::string> globs;
    bool keep_going = false;
    bool force = false;
    bool resume = false;
    std::string report;
    std::vector<std::string> paths;
};

// The affinity mask comes first because it respects a restriction put on the process, such as
// taskset. The fallback may itself return 0 for unknown, hence the final 1.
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

// Parses the options; returns -1 to go on, else the exit status (help, usage error).
int parse_options(int argc, char** argv, Options& o) {
    // Set by "--", after which all arguments are paths, so a name that starts with '-' can still
    // be given.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        // Acts as soon as it is met: a bad option before it still ends with 2, whatever follows it
        // is not looked at.
        if (a == "--help" || a == "-h") {
            std::fputs(BATCH_USAGE, stdout);
            return 0;
        }
        if (a == "--keep-going") {
            o.keep_going = true;
            continue;
        }
        if (a == "--resume") {
            o.resume = true;
            continue;
        }
        if (a == "--force") {
            o.force = true;
            continue;
        }
        // Options with a value: "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE".
        std::string name = a, value;
        bool have = false;
        if (a.rfind("--", 0) == 0) {
            // Splits at the first '=', so the value may hold more of them: "--report=a=b.csv"
            // gives the value "a=b.csv".
            const std::size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                have = true;
            }
        } else if (a.size() > 2) {
            // A short option is two characters long and the rest is its value: "-j8" becomes "-j"
            // and "8".
            name = a.substr(0, 2);
            value = a.substr(2);
            have = true;
        }
        static const char* const with_value[] = {"-o",      "--out-dir", "-j",     "--jobs",      "--dhstep",
                                                 "--qptol", "--glob",    "--report", "--files-from"};
        // Tested before a value is fetched, so an unknown last option is reported as unknown and
        // not as lacking a value. A flag written with a value, such as "--force=1", also ends
        // here.
        if (std::find_if(std::begin(with_value), std::end(with_value),
                         [&](const char* n) { return name == n; }) == std::end(with_value)) {
            std::fprintf(stderr, "vorn batch: unknown option '%s' (see vorn batch --help)\n", a.c_str());
            return 2;
        }
        if (!have) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vorn batch: option '%s' needs a value\n", a.c_str());
                return 2;
            }
            // Advancing i here keeps the loop from reading the value again as an option or a path.
            value = argv[++i];
        }
        if (name == "-o" || name == "--out-dir") {
            o.out_dir = value;
        } else if (name == "-j" || name == "--jobs") {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it, so an old error would otherwise
            // reject a good number. The test of *end refuses trailing text such as "4x".
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096) {
                std::fprintf(stderr, "vorn batch: --jobs wants a whole number from 1 to 4096, not '%s'\n",
                             value.c_str());
                return 2;
            }
            o.jobs = static_cast<unsigned>(n);
        } else if (name == "--dhstep" || name == "--qptol") {
            const bool dh = name == "--dhstep";
            // An empty string means the value was accepted; otherwise the string is the message to
            // print.
            const std::string why = read_run_setting(dh ? RunSetting::DHSTEP : RunSetting::QPTOL, name, value,
                                                     dh ? o.DHSTEP : o.QPTOL);
            if (!why.empty()) {
                report_printf("vorn batch: %s\n", why.c_str());
                return 2;
            }
        } else if (name == "--glob") {
            o.globs.push_back(value);
        } else if (name == "--files-from") {
            // The listed paths join o.paths at the point where the option stands, so they keep
            // their place among the paths of the command line.
            std::FILE* f = value == "-" ? stdin : std::fopen(value.c_str(), "r");
            if (f == nullptr) {
                std::fprintf(stderr, "vorn batch: cannot read the list '%s': %s\n", value.c_str(),
                             std::strerror(errno));
                return 2;
            }
            char* line = nullptr;
            std::size_t cap = 0;
            ssize_t n;
            while ((n = ::getline(&line, &cap, f)) >= 0) {
                // Line ends of both kinds, LF and CR LF, are stripped and empty lines passed over;
                // blanks within or around a name are kept.
                std::string path(line, static_cast<std::size_t>(n));
                while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
                if (!path.empty()) o.paths.push_back(path);
            }
            // getline reuses and enlarges one buffer, so a single free after the loop is enough.
            std::free(line);
            if (f != stdin) std::fclose(f);
        } else {
            // Only --report can get here. A name added to with_value needs a branch of its own
            // above, or its value would land in the report path.
            o.report = value;
        }
    }
    // Checked after the loop so that options and paths may come in any order.
    if (o.out_dir.empty()) {
        std::fprintf(stderr, "vorn batch: the output folder is missing (-o DIR; see vorn batch --help)\n");
        return 2;
    }
    if (o.paths.empty()) {
        std::fprintf(stderr, "vorn batch: no input given (see vorn batch --help)\n");
        return 2;
    }
    // Both spellings are needed because fnmatch is called without flags and so distinguishes upper
    // and lower case.
    if (o.globs.empty()) o.globs = {"*.sao", "*.SAO"};
    if (o.jobs == 0) o.jobs = usable_cores();
    return -1;
}

// --- inputs ---------------------------------------------------------------------------------

// Where a file given by itself goes below the output folder: its relative path as given, or
// its name alone when the path is absolute or climbs out with "..".
fs::path output_name(const std::string& given) {
    // Normalising first removes inner "..": "a/../b.sao" becomes "b.sao" and "x/b.sao" stays as it
    // is, while "../x/b.sao" still starts with ".." and is cut to "b.sao".
    const fs::path p = fs::path(given).lexically_normal();
    if (p.is_absolute()) return p.filename();
    for (const fs::path& part : p)
        if (part == "..") return p.filename();
    return p;
}

// The pattern must match the whole file name. Callers pass the name without its folder, so a
// pattern with a slash finds nothing.
bool name_matches(const std::string& name, const std::vector<std::string>& globs) {
    for (const std::string& g : globs)
        if (::fnmatch(g.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Collects the inputs of every PATH in a deterministic order: the PATHs as given, each folder's
// files sorted by their relative path. The output folder itself is never walked. Returns false
// (with the message printed) on a missing PATH or two inputs for one output.
std::uintmax_t size_of(const std::string& path) {
    // A failure gives 0 and no message, as the size serves only for scheduling and progress.
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Works in two passes: expand the PATHs into jobs, then drop repeats and refuse clashes.
// batch_main calls it before it creates a folder or starts a run, so a refusal leaves the output
// side untouched.
bool collect_jobs(const Options& o, std::vector<Job>& jobs) {
    std::error_code ec;
    const fs::path out_root(o.out_dir);
    for (const std::string& p : o.paths) {
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            std::fprintf(stderr, "vorn batch: no such file or folder '%s'\n", p.c_str());
            return false;
        }
        // A PATH that is not a folder is taken whatever its name; the patterns apply to files
        // found by walking.
        if (!fs::is_directory(st)) {
            jobs.push_back({p, (out_root / output_name(p)).string(), size_of(p)});
            continue;
        }
        // The relative path stands first in the pair so that the sort below goes by it.
        std::vector<std::pair<std::string, std::string>> found;  // relative path, input path
        fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            std::fprintf(stderr, "vorn batch: cannot read the folder '%s': %s\n", p.c_str(),
                         ec.message().c_str());
            return false;
        }
        // A failed increment turns the iterator into the end iterator, so the loop may stop just
        // as it does after a full walk; the test of ec after the loop tells the two apart.
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& e = *it;
            std::error_code ec2;
            if (e.is_directory(ec2)) {
                // Without this, an output folder inside the input folder would feed earlier
                // outputs back in as inputs. equivalent compares the folders themselves, not their
                // spelling, and needs both to exist.
                if (fs::exists(out_root, ec2) && fs::equivalent(e.path(), out_root, ec2))
                    it.disable_recursion_pending();
                // A symbolic link to a folder also ends here; the iterator does not enter it
                // because following links was not asked for.
                continue;
            }
            if (!e.is_regular_file(ec2)) continue;
            if (!name_matches(e.path().filename().string(), o.globs)) continue;
            found.emplace_back(fs::relative(e.path(), p, ec2).generic_string(), e.path().string());
        }
        if (ec) {
            std::fprintf(stderr, "vorn batch: cannot read the folder '%s': %s\n", p.c_str(),
                         ec.message().c_str());
            return false;
        }
        // The file system returns entries in no fixed order; sorting makes the job list and the
        // report repeatable.
        std::sort(found.begin(), found.end());
        for (const auto& [rel, in] : found)
            jobs.push_back({in, (out_root / rel).string(), size_of(in)});
    }
    // The same input met twice (a file and its folder) is run once; two inputs for one output
    // are a usage error.
    std::map<std::string, std::string> by_output;
    std::vector<Job> unique;
    for (Job& j : jobs) {
        // The output need not exist yet, so weakly_canonical resolves the part that does and
        // normalises the rest. Different spellings of one output thus get the same key.
        const std::string key = fs::weakly_canonical(j.output, ec).string();
        auto [pos, fresh] = by_output.emplace(key, j.input);
        if (!fresh) {
            // With PATHs "." and "x.sao" both jobs lead to the same output from the same input,
            // and the first is kept. Folders a and b that each hold an x.sao are a clash and
            // refused.
            if (fs::weakly_canonical(pos->second, ec) == fs::weakly_canonical(j.input, ec)) continue;
            std::fprintf(stderr, "vorn batch: '%s' and '%s' would both be written to '%s'\n",
                         pos->second.c_str(), j.input.c_str(), j.output.c_str());
            return false;
        }
        unique.push_back(std::move(j));
    }
    jobs = std::move(unique);
    return true;
}

// Number of records the SAO reader reads from a file (-1 when it cannot be opened).
long count_records(const std::string& path) {
    SaoInput in;
    if (!in.open(path)) return -1;
    // The reader works on the run state of the calling thread, so what an earlier file left there
    // is cleared before counting.
    reset_run_state();
    long n = 0;
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // Any positive status ends the count, and the read that returned it is not counted.
        if (ISTAT > 0) break;
        ++n;
    }
    return n;
}

// An output is up to date when it is newer than its input and holds as many records: a run
// that stopped early left fewer records, and the output name only ever holds a finished run.
bool up_to_date(const Job& j) {
    struct stat si, so;
    // A missing output fails here, so its input is run.
    if (::stat(j.input.c_str(), &si) != 0 || ::stat(j.output.c_str(), &so) != 0) return false;
    // Equal times count as out of date, since they do not show which file was written first. This
    // cheap test comes before both files are read through.
    if (so.st_mtim.tv_sec < si.st_mtim.tv_sec ||
        (so.st_mtim.tv_sec == si.st_mtim.tv_sec && so.st_mtim.tv_nsec <= si.st_mtim.tv_nsec))
        return false;
    const long n = count_records(j.input);
    // n > 0 keeps two unreadable files (-1 and -1) or two without records (0 and 0) from passing
    // as equal.
    return n > 0 && n == count_records(j.output);
}

// --- one file -------------------------------------------------------------------------------

void run_job(const Job& j, const Options& o, std::atomic<long>& records_done, JobResult& res) {
    const auto t0 = std::chrono::steady_clock::now();
    // Set up before the up-to-date check, so that messages from counting records there are
    // collected with the file's own.
    ReportCapture reports(res.reports);
    ConsoleRedirect console(res.console);
    res.state = JobResult::State::Done;
    if (o.resume && up_to_date(j)) {
        res.state = JobResult::State::Skipped;
    } else {
        std::error_code ec;
        const fs::path dir = fs::path(j.output).parent_path();
        if (!dir.empty()) fs::create_directories(dir, ec);
        // Several workers may create the same folder at once; an error matters only if the folder
        // is not there afterwards.
        if (ec && !fs::is_directory(dir)) {
            report_printf("vorn: cannot create the folder '%s': %s\n", dir.string().c_str(), ec.message().c_str());
            res.status = 1;
        } else {
            RunRequest req;
            req.input = j.input;
            req.output = j.output;
            req.DHSTEP = o.DHSTEP;
            req.QPTOL = o.QPTOL;
            req.keep_going = o.keep_going;
            req.progress = false;
            req.force = o.force;
            req.remove_stale = false;  // done for every output folder before the runs
            // on_record passes the running count of this file, while records_done sums over all
            // files, so only the increase is added: counts 1, 2 and 5 add 1, 1 and 3.
            long seen = 0;
            req.on_record = [&](long n) {
                records_done.fetch_add(n - seen, std::memory_order_relaxed);
                seen = n;
            };
            // run_file reports any fault of its own and ends this file only.
            const RunOutcome out = run_file(req);
            // Adds what the callback did not report, so that this file's share ends up as exactly
            // out.records.
            records_done.fetch_add(out.records - seen, std::memory_order_relaxed);
            res.status = out.status;
            res.records = out.records;
            res.inverted = out.inverted;
            res.not_inverted = out.not_inverted;
        }
    }
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// --- what the user sees ---------------------------------------------------------------------

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string clock_text(double s) {
    // Covers the -1 that draw passes while no bytes are done; the negated test catches a NaN too.
    if (!(s >= 0) || s > 1e8) return "--:--";
    // Rounds to whole seconds before splitting, so 59.6 shows as 1:00 and not 0:60; 3725 shows as
    // 1:02:05.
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
        // A quote inside a quoted field is doubled: a,"b" is written as "a,""b""".
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

bool write_report(const std::string& path, const std::vector<Job>& jobs, const std::vector<JobResult>& results) {
    // The rows go to a temporary name that is renamed once complete, so a failed write leaves an
    // earlier report in place.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs("input,output,records,inverted,failures,exit_status,first_error,seconds\n", f);
    // jobs and results run in parallel, index for index, so the rows follow the input order and
    // not the order of finishing.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobResult& r = results[i];
        long failures = 0;
        for (const auto& [kind, n] : r.not_inverted) failures += n;
        std::string status = r.state == JobResult::State::NotStarted ? "not started"
                             : r.state == JobResult::State::Skipped  ? "skipped"
                                                                     : std::to_string(r.status);
        std::fprintf(f, "%s,%s,%ld,%ld,%ld,%s,%s,%.3f\n", csv_field(jobs[i].input).c_str(),
                     csv_field(jobs[i].output).c_str(), r.records, r.inverted, failures,
                     status.c_str(), csv_field(first_line(r.reports)).c_str(), r.seconds);
    }
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // fclose stands first in the condition so that the file is closed even when the flush has
    // already failed.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(temp.c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

}  // namespace

// Parses, collects and prepares the folders, then starts the workers and becomes their only
// printer until all have ended, and finally sums up. Steps before the workers start return
// directly; after that control always reaches the join.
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
    // The folder's presence decides, not the error code of its creation.
    if (!fs::is_directory(o.out_dir, ec)) {
        std::fprintf(stderr, "vorn batch: cannot create the output folder '%s'\n", o.out_dir.c_str());
        return 1;
    }

    // Each run registers its temporary output for removal on a signal. With more jobs than the
    // registry has slots (kTempSlots) some are not registered; a later run removes those as
    // stale temporary files.
    const std::size_t nworkers = std::min<std::size_t>(o.jobs, jobs.size());
    // Temporary files left by ended runs, one pass per output folder (a run would scan its
    // folder once per file).
    {
        std::map<std::string, std::set<std::string>> by_folder;
        for (const Job& j : jobs) {
            const fs::path p(j.output);
            by_folder[p.parent_path().string()].insert(p.filename().string());
        }
        // Must be finished before the first worker starts, because the runs are told not to clean
        // up themselves and their own temporary files will appear in these folders.
        for (const auto& [folder, names] : by_folder) remove_stale_temp_files(folder, names);
    }
    // Has to precede the sigaction query below, which saves the handler now in place as the one
    // for the second Ctrl-C.
    install_temp_cleanup();
    g_interrupts.store(0);
    g_stop.store(false);
    bool own_interrupt = false;
    // If SIGINT is ignored, it stays ignored and no handler of the batch is installed.
    if (::sigaction(SIGINT, nullptr, &g_cleanup_int) == 0 && g_cleanup_int.sa_handler != SIG_IGN) {
        struct sigaction sa {};
        sa.sa_handler = on_batch_interrupt;
        sigemptyset(&sa.sa_mask);
        own_interrupt = ::sigaction(SIGINT, &sa, nullptr) == 0;
    }

    // The largest inputs start first, so that a few large files do not end the batch alone.
    std::vector<std::size_t> order(jobs.size());
    // Only this index list is sorted; jobs and results keep the input order for the summary and
    // the report. The stable sort leaves files of equal size in that order.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].bytes > jobs[b].bytes; });
    std::uintmax_t total_bytes = 0;
    for (const Job& j : jobs) total_bytes += j.bytes;

    // Sized once and not resized while threads run, so references to its elements stay valid. Each
    // element is written by the one worker that claimed its index.
    std::vector<JobResult> results(jobs.size());
    // Position in order of the next file to claim; fetch_add hands each position to a single
    // worker.
    std::atomic<std::size_t> next{0};
    std::atomic<long> records_done{0};
    std::mutex mu;
    std::condition_variable cv;
    // Indexes of finished files for the main thread, guarded by mu; SIZE_MAX stands for a worker
    // that has ended.
    std::deque<std::size_t> finished;

    std::vector<std::thread> workers;
    workers.reserve(nworkers);
    for (std::size_t w = 0; w < nworkers; ++w) {
        // Captures the locals by reference, which holds because batch_main joins all workers
        // before it leaves their scope.
        workers.emplace_back([&] {
            for (;;) {
                // Tested before claiming, so files not yet claimed at an interrupt keep the state
                // NotStarted.
                if (g_stop.load()) break;
                const std::size_t k = next.fetch_add(1);
                if (k >= order.size()) break;
                const std::size_t i = order[k];
                // The run fills a local result without the lock; mu is held just for the move and
                // the queue entry.
                JobResult res;
                run_job(jobs[i], o, records_done, res);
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
        // Takes time as proportional to bytes: 10 s for 2 MB of 6 MB leaves 10 * 4 / 2 = 20 s.
        const double left = bytes_done > 0 ? s * double(total_bytes - bytes_done) / double(bytes_done) : -1;
        // The carriage return and the erase sequence redraw the line in place, without leftovers
        // of a longer one.
        std::fprintf(stderr, "\r\033[Kvorn batch: %zu/%zu files, %ld records, %.0f per second, %s elapsed, %s left",
                     files_done, jobs.size(), recs, s > 0 ? recs / s : 0.0, clock_text(s).c_str(),
                     clock_text(left).c_str());
        std::fflush(stderr);
        line_open = true;
    };
    // Called before other text is printed, so that messages do not run into the progress line.
    auto clear = [&] {
        if (!line_open) return;
        std::fputs("\r\033[K", stderr);
        line_open = false;
    };

    std::unique_lock<std::mutex> lock(mu);
    while (workers_left > 0) {
        // The time limit lets the progress line move on even when no file finishes. The predicate
        // also covers a notification sent before this wait began.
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
            // Printing goes on without the lock, so a slow terminal does not keep workers from
            // handing in results. r can be used meanwhile because its worker finished with it
            // before queueing the index.
            lock.unlock();
            if (!r.console.empty() || !r.reports.empty()) clear();
            if (!r.console.empty()) {
                std::fprintf(stdout, "==> %s <==\n%s", show_bytes(jobs[i].input).c_str(), r.console.c_str());
                // Flushed before the fault reports go out, so the two keep their order when both
                // streams lead to the same place.
                std::fflush(stdout);
                r.console.clear();
                // clear alone would keep the buffer; in a large batch the console texts would
                // otherwise stay in memory to the end.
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
    // All end markers have been received, so the threads have no more files to run and the joins
    // are short.
    for (std::thread& t : workers) t.join();
    clear();
    // From here on the summary and the report are written under the handler saved earlier, so one
    // Ctrl-C reaches the cleanup.
    if (own_interrupt) ::sigaction(SIGINT, &g_cleanup_int, nullptr);

    // Summary.
    const double wall = elapsed();
    long records = 0, inverted = 0;
    std::size_t ok = 0, failed = 0, skipped = 0, not_started = 0;
    std::map<std::string, long> why;
    for (const JobResult& r : results) {
        records += r.records;
        inverted += r.inverted;
        for (const auto& [kind, n] : r.not_inverted) why[kind] += n;
        if (r.state == JobResult::State::NotStarted) ++not_started;
        else if (r.state == JobResult::State::Skipped) ++skipped;
        else if (r.status == 0) ++ok;
        else ++failed;
    }
    long not_inv = 0;
    std::string reasons;
    // The map lists the reasons in alphabetical order, each as its count and name, joined by
    // commas.
    for (const auto& [kind, n] : why) {
        not_inv += n;
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
    }
    std::fprintf(stderr, "vorn batch: %zu files: %zu ended normally, %zu failed", jobs.size(), ok, failed);
    if (skipped > 0) std::fprintf(stderr, ", %zu skipped (up to date)", skipped);
    if (not_started > 0) std::fprintf(stderr, ", %zu not started (interrupted)", not_started);
    std::fprintf(stderr, "\nvorn batch: %ld records, %ld inverted, %ld not inverted%s%s%s\n", records, inverted,
                 not_inv, reasons.empty() ? "" : " (", reasons.c_str(), reasons.empty() ? "" : ")");
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].state == JobResult::State::Done && results[i].status != 0)
            std::fprintf(stderr, "vorn batch: failed: %s: %s\n", show_bytes(jobs[i].input).c_str(),
                         results[i].reports.empty() ? "(no message)" : results[i].reports.c_str());
    std::fprintf(stderr, "vorn batch: %.1f s wall time, %.1f records per second, %zu jobs\n", wall,
                 wall > 0 ? records / wall : 0.0, nworkers);

    // Skipped files do not count as failures; files left over by an interrupt do.
    int status = (failed > 0 || not_started > 0) ? 1 : 0;
    // Written after an interrupt as well, with "not started" in the rows of the files left over. A
    // failure here makes the exit status 1 even if all runs went well.
    if (!o.report.empty() && !write_report(o.report, jobs, results)) {
        std::fprintf(stderr, "vorn batch: cannot write the report '%s': %s\n", o.report.c_str(),
                     std::strerror(errno));
        status = 1;
    }
    return status;
}

}  // namespace vorn
