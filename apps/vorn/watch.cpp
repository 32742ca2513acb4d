// `vorn watch INDIR -o OUTDIR`: inverts each SAO file that arrives in INDIR (recursively) once it
// is complete, by the rules of `vorn batch` (batch_rules.h), and keeps the day tables and
// pictures of each station up to date (day_tables.h). Files are found with inotify, or by
// walking INDIR every --poll seconds. A file is complete after a close-after-write or a rename
// into place, or when its size and time have not changed for --settle seconds. At the start
// every file that the manifest does not vouch for is done (what `batch --resume` does).
//
// The main thread watches, decides and writes the manifest, the log and the tables; worker
// threads run the files, one file each at a time with a run state of their own.
#include <poll.h>
#include <sys/inotify.h>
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
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text_fields.h"
#include "readout/trace_fit.h"
#include "common/console.h"
#include "common/show_bytes.h"
#include "run/run_settings.h"
#include "run/temp_files.h"
#include "vorn/batch_rules.h"
#include "vorn/cli.h"
#include "vorn/day_tables.h"
#include "vorn/serve.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

using batch::Job;
using batch::JobResult;
using Clock = std::chrono::steady_clock;

// The defaults told here, 5 seconds for --settle and 1 for --jobs, are repeated from Options, and
// the options with a value from the list in parse_options; they have to be changed together.
const char* const WATCH_USAGE =
    "usage: vorn watch [options] INDIR -o OUTDIR\n"
    "\n"
    "Watches INDIR (recursively) for new and changed *.sao and *.SAO files and inverts each one\n"
    "once it is complete, as 'vorn batch -o OUTDIR INDIR' would: the same output names and\n"
    "bytes, the output folder's lock and manifest. A file is complete after it was closed from\n"
    "writing or renamed into place, or when its size and time have not changed for --settle\n"
    "seconds. At the start every file that arrived while no watch ran is done (as with\n"
    "'vorn batch --resume'). Per station and UT day the characteristics table\n"
    "OUTDIR/STATION/YYYY-MM-DD.csv, its netCDF file .nc, the day picture .svg and a picture of\n"
    "each sounding in OUTDIR/STATION/YYYY-MM-DD/HHMMSS.svg are kept up to date (where this\n"
    "build has the export and plot libraries).\n"
    "\n"
    "options:\n"
    "  -o, --out-dir DIR  folder of the outputs (required)\n"
    "  --poll SECONDS     walk INDIR every SECONDS instead of waiting for the kernel's events\n"
    "                     (file systems without them, such as network mounts)\n"
    "  --settle SECONDS   a file unchanged this long is complete (default 5)\n"
    "  -j, --jobs N       files run at once (default 1)\n"
    "  --dhstep KM, --qptol TOL, --keep-going, --force, --glob PATTERN\n"
    "                     as for vorn batch\n"
    "  --report FILE      one CSV line per file run, appended (the columns of vorn batch's report)\n"
    "  --serve ADDR:PORT  also serve the web view of OUTDIR (vorn serve) on ADDR:PORT\n"
    "  --help             show this text\n"
    "\n"
    "One line per file goes to standard error: time, file, records, records with a profile, the\n"
    "trace fit (profiles checked, how many over the limit), and\n"
    "the exit status with the first error when the run failed; a file's console messages go to\n"
    "standard output after a line '==> INPUT <=='. A file removed before it was run, and INDIR\n"
    "missing (it is looked for again every few seconds), are said once.\n"
    "SIGINT or SIGTERM stops the watch: the files running are finished, the tables written,\n"
    "then it ends with exit status 0 (a second signal ends it at once, removing the temporary\n"
    "outputs). Exit status: 1 when OUTDIR cannot be used (locked by a batch or another watch),\n"
    "2 for a usage error.\n";

// Derives from the batch settings so that the same object can go to read_shared_option and
// up_to_date, and be copied into the settings of the workers.
struct Options : batch::JobSettings {
    std::string in_dir, out_dir;
    // The user cannot give 0, since parse_options asks for at least 0.01; 0 therefore always means
    // that --poll was not given.
    double poll_s = 0;     // seconds between walks of INDIR; 0: kernel events
    double settle_s = 5;   // seconds a file must stay unchanged
    unsigned jobs = 1;
    std::vector<std::string> globs;
    std::string report;
    std::string serve;     // ADDR:PORT of the web view; "" for none
};

// --- signals --------------------------------------------------------------------------------

// The first SIGINT or SIGTERM asks the watch to stop after the files in hand; the second goes to
// the temporary-file cleanup found installed (run/temp_files.h), which ends the process.
std::atomic<int> g_signals{0};
// Set by the signal handler, and by run() itself when the web view cannot listen; the main loop
// looks at it once a round.
std::atomic<bool> g_stop{false};
// The actions found when run() installs its own handler. They are filled by those sigaction calls,
// and put back by the second signal or at the end of run().
struct sigaction g_cleanup_int, g_cleanup_term;

// Runs in signal context, so it keeps to atomics, write, sigaction and raise, and leaves all the
// work of stopping to the main loop. fetch_add returns the count before the call, so 0 marks the
// first signal. On the second the saved actions are put back before raise; the signal is blocked
// while its handler runs, so it is delivered to the restored action once this one returns.
extern "C" void on_watch_signal(int sig) {
    if (g_signals.fetch_add(1) == 0) {
        g_stop.store(true);
        // An array and not a pointer, so that sizeof gives the length; the closing zero byte is
        // taken off for write.
        const char msg[] = "vorn watch: stopping; the files in hand are finished (a second signal ends it now)\n";
        ssize_t w = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)w;
        return;
    }
    ::sigaction(SIGINT, &g_cleanup_int, nullptr);
    ::sigaction(SIGTERM, &g_cleanup_term, nullptr);
    ::raise(sig);
}

// --- options --------------------------------------------------------------------------------

bool read_seconds(const std::string& name, const std::string& v, double lo, double& out) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // !(x >= lo) refuses "nan" as well, which x < lo would let through. The upper limit of one day
    // also refuses "inf" and keeps the later conversion to milliseconds small, at most 86400000.
    if (v.empty() || *end != '\0' || !(x >= lo) || x > 86400) {
        report_printf("vorn watch: %s wants a number of seconds from %g to 86400, not '%s'\n", name.c_str(), lo,
                      v.c_str());
        return false;
    }
    out = x;
    return true;
}

// Returns -1 when the watch should start, else the exit status: 0 or 1 after --help, 2 after a
// usage message. watch_main goes on for negative values alone.
int parse_options(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(WATCH_USAGE, stdout);
            // The flush brings out a write error, such as a full disk behind a redirected stdout,
            // which then becomes exit status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (a == "--keep-going") {
            o.keep_going = true;
            continue;
        }
        if (a == "--force") {
            o.force = true;
            continue;
        }
        std::string name = a, value;
        bool have = false;
        // Splits "--poll=2" into "--poll" and "2". Short options are not split, so "-o=DIR" stays
        // whole and is refused as unknown.
        if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            have = true;
        }
        static const char* const with_value[] = {"-o",      "--out-dir", "--poll",   "--settle", "-j",   "--jobs",
                                                 "--dhstep", "--qptol",   "--glob",   "--report", "--serve"};
        // Checked before the value is taken, so an unknown option is reported as such and not as
        // one lacking its value. The message shows `a`, the argument as typed.
        if (std::none_of(std::begin(with_value), std::end(with_value), [&](const char* n) { return name == n; })) {
            report_printf("vorn watch: unknown option '%s' (see vorn watch --help)\n", a.c_str());
            return 2;
        }
        if (!have) {
            if (i + 1 >= argc) {
                report_printf("vorn watch: option '%s' needs a value\n", a.c_str());
                return 2;
            }
            // Takes the next argument whatever it looks like, so a value may begin with '-'.
            value = argv[++i];
        }
        if (name == "-o" || name == "--out-dir") {
            o.out_dir = value;
        } else if (name == "--poll") {
            if (!read_seconds(name, value, 0.01, o.poll_s)) return 2;
        } else if (name == "--settle") {
            // 0 is allowed here: a file is then looked at again without a wait.
            if (!read_seconds(name, value, 0, o.settle_s)) return 2;
        } else if (std::string why; batch::read_shared_option(name, value, o, o.jobs, o.globs, why)) {
            if (!why.empty()) {
                report_printf("vorn watch: %s\n", why.c_str());
                return 2;
            }
        } else if (name == "--report") {
            o.report = value;
        } else {
            // Reached by --serve, as the list above lets no unknown name through and the branches
            // before take the others. An option added to the list needs a branch of its own before
            // this one, or its value lands here.
            o.serve = value;
        }
    }
    if (positional.size() != 1) {
        report_printf("vorn watch: %s (see vorn watch --help)\n",
                      positional.empty() ? "the folder to watch is missing" : "watch one folder (INDIR) only");
        return 2;
    }
    // Trailing slashes are dropped, down to a lone "/", because add_watch stores this very text
    // and read_events compares a folder's path with it to tell that INDIR itself is gone.
    o.in_dir = positional[0];
    while (o.in_dir.size() > 1 && o.in_dir.back() == '/') o.in_dir.pop_back();
    if (o.out_dir.empty()) {
        report_printf("vorn watch: the output folder is missing (-o DIR; see vorn watch --help)\n");
        return 2;
    }
    if (o.globs.empty()) o.globs = {"*.sao", "*.SAO"};
    // Refused here, before OUTDIR is opened and locked.
    if (!o.serve.empty() && !serve_built()) {
        report_printf("vorn watch: --serve: %s\n", serve_missing_text());
        return 2;
    }
    return -1;
}

// --- the log --------------------------------------------------------------------------------

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// %g leaves out trailing zeros: 2.0 gives "2" and 0.5 gives "0.5".
std::string seconds_text(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", s);
    return b;
}

void log_line(const std::string& text) {
    std::fprintf(stderr, "%s vorn watch: %s\n", utc_now().c_str(), text.c_str());
    std::fflush(stderr);
}

// --- the runs -------------------------------------------------------------------------------

// Worker threads that run jobs handed to them, one at a time each.
class Workers {
public:
    // `ctx` is kept by reference and must outlive the workers; Watch declares workers_ after ctx_,
    // so it is destroyed first.
    Workers(unsigned n, const batch::RunContext& ctx) : ctx_(ctx) {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    // Closing does not drop jobs: work() returns only when the queue is empty, so the joins wait
    // until the queued jobs are run as well. Results not taken by then are lost, which is why
    // run() collects them before it resets the workers.
    ~Workers() {
        {
            std::lock_guard<std::mutex> l(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void push(const Job& j) {
        {
            std::lock_guard<std::mutex> l(mu_);
            todo_.push_back(j);
            // Counted together with the queueing under one lock, so busy() covers waiting jobs as
            // well as running ones.
            ++busy_;
        }
        cv_.notify_one();
    }
    // The jobs ended since the last call.
    std::vector<std::pair<Job, JobResult>> take_done() {
        // The results are moved out under the lock and handled by the caller without it, so that
        // the slow work of finish() does not hold up the workers.
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::pair<Job, JobResult>> d(std::make_move_iterator(done_.begin()),
                                                 std::make_move_iterator(done_.end()));
        done_.clear();
        return d;
    }
    std::size_t busy() {
        std::lock_guard<std::mutex> l(mu_);
        return busy_;
    }

private:
    void work() {
        for (;;) {
            Job j;
            {
                std::unique_lock<std::mutex> l(mu_);
                // The condition is tested again after each wake-up, so a notify sent before the
                // wait or a spurious wake-up does no harm.
                cv_.wait(l, [&] { return closing_ || !todo_.empty(); });
                // An empty queue here means closing_ is set; while jobs are left they are still
                // run.
                if (todo_.empty()) return;
                j = std::move(todo_.front());
                todo_.pop_front();
            }
            JobResult r;
            std::atomic<long> records{0};
            // Run without the lock, so that other workers and the main thread can go on meanwhile.
            batch::run_job(j, ctx_, records, r);
            std::lock_guard<std::mutex> l(mu_);
            // The result is stored and busy_ lowered under the same lock. Whoever sees busy()
            // return 0 can therefore rely on the results of all jobs being in done_; run() builds
            // its ending on this.
            done_.emplace_back(std::move(j), std::move(r));
            --busy_;
        }
    }
    const batch::RunContext& ctx_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> todo_;
    std::deque<std::pair<Job, JobResult>> done_;
    std::size_t busy_ = 0;  // jobs pushed and not yet done
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// --- watching -------------------------------------------------------------------------------

// A file seen changing, not yet run.
struct Pending {
    // -1 matches no real file, so an entry whose stamp could not be read counts as changed at the
    // next look.
    long long bytes = -1, mtime_ns = -1;  // as last seen
    Clock::time_point due;                // when to look at it again
    // Lets look_at_pending skip the comparison of size and time. A later write event clears it
    // again through seen().
    bool closed = false;                  // closed after writing, or renamed into place
};

// Size and time together tell a changed file from an unchanged one; the contents are not read for
// it.
struct FileStamp {
    long long bytes = -1, mtime_ns = -1;
    bool operator==(const FileStamp&) const = default;
};

// stat follows symbolic links, so a link to a regular file passes. On false `s` is untouched.
bool stamp_of(const std::string& path, FileStamp& s) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    s.bytes = static_cast<long long>(st.st_size);
    // Seconds and nanoseconds in one number, 2 s and 5 ns giving 2000000005, so that two writes
    // within the same second can still differ.
    s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// All members are used by the main thread; the workers get copies of jobs and the run context, and
// hand results back through take_done(). A file goes from pending_ to running_ to manifest_:
// look_at_pending makes the first step, finish the second. A path can be in pending_ and running_
// at once when it changes during its run.
class Watch {
public:
    Watch(const Options& o, batch::OutputFolder& folder)
        : o_(o),
          folder_(folder),
          manifest_(folder.manifest()),
          ctx_{run_settings_, folder.root(), folder.real(), empty_manifest_, "vorn watch"},
          tables_(folder.root()) {
        // Copies the batch part of the options, so that `resume` can be turned off for the workers
        // without touching o_.
        run_settings_ = o;
        run_settings_.resume = false;  // the watch asks the manifest itself, before a file is run
        std::error_code ec;
        // The weak form also accepts a path whose last parts do not exist; in_out_dir tests for
        // existence before it compares.
        out_real_ = fs::weakly_canonical(o.out_dir, ec);
    }

    int run();

private:
    // The input's job; false when it is not one (a name not matched, below OUTDIR).
    bool job_of(const std::string& path, Job& j) const {
        // With INDIR "in" and the path "in/a/b.sao" the relative path is "a/b.sao": the output is
        // that path below OUTDIR, and the key the same with forward slashes. lexically_relative
        // works on the text alone; it gives an empty path or a leading ".." when the file is not
        // below INDIR.
        const fs::path p(path);
        if (!batch::name_matches(p.filename().string(), o_.globs)) return false;
        const fs::path rel = p.lexically_relative(o_.in_dir);
        if (rel.empty() || *rel.begin() == "..") return false;
        j.input = path;
        j.output = (folder_.root() / rel).string();
        j.key = rel.generic_string();
        j.bytes = batch::size_of(path);
        return true;
    }
    bool in_out_dir(const fs::path& dir) const {
        // Compares the folders themselves and not their names, so OUTDIR is recognised through a
        // link or another spelling. When it lies inside INDIR the walks must not enter it, or the
        // outputs, which keep the names of their inputs, would be taken as new inputs.
        std::error_code ec;
        return fs::exists(out_real_, ec) && fs::equivalent(dir, out_real_, ec);
    }

    // Called for each event or changed stamp of a file. It makes the entry or renews it, so a
    // burst of events leaves one entry with the latest due time.
    void seen(const std::string& path, bool closed, Clock::time_point now) {
        Job j;
        if (!job_of(path, j)) return;
        Pending& p = pending_[path];
        // Overwritten and not merged: a file closed and then written again is open work once more
        // and waits for the settle time or its next close.
        p.closed = closed;
        FileStamp st;
        if (stamp_of(path, st)) {
            p.bytes = st.bytes;
            p.mtime_ns = st.mtime_ns;
        }
        // A closed file is looked at after a moment (more events of a burst arrive together).
        p.due = now + (closed ? std::chrono::milliseconds(200)
                              : std::chrono::milliseconds(static_cast<long>(o_.settle_s * 1000)));
    }
    void gone(const std::string& path) {
        // Files that are not waiting, such as those already run or with names not matched, leave
        // without a message.
        if (pending_.erase(path) > 0) log_line(show_bytes(path) + ": removed before it was run");
    }

    // Walks a folder: every file becomes pending (ready now when it has not changed for the
    // settle time), and with inotify every folder is watched. False when it cannot be read.
    bool walk(const std::string& dir, bool catch_up, Clock::time_point now);
    bool add_watch(const std::string& dir);
    void drop_watches();
    bool start_inotify(Clock::time_point now);
    void read_events(Clock::time_point now);
    void poll_walk(Clock::time_point now);
    void look_at_pending(Clock::time_point now);
    void finish(const Job& j, JobResult& r);
    void write_tables(bool force);

    const Options& o_;
    batch::OutputFolder& folder_;
    batch::Manifest manifest_;  // as read, and each file noted since
    // What the workers are given in place of manifest_, which the main thread changes while they
    // run.
    const batch::Manifest empty_manifest_;
    batch::JobSettings run_settings_;
    batch::RunContext ctx_;
    watch::DayTables tables_;
    fs::path out_real_;
    std::map<std::string, Pending> pending_;
    // Inputs handed to the workers and not yet finished; it keeps one file from being run by two
    // workers at once.
    std::set<std::string> running_;
    std::map<std::string, FileStamp> polled_;  // --poll: the files as last walked
    int ifd_ = -1;
    // Events name their folder by watch descriptor only; this gives the path back.
    std::map<int, std::string> wd_dir_;
    // Set where INDIR is found gone, cleared by a successful begin() in run().
    bool in_missing_ = false;
    Clock::time_point next_look_{}, last_tables_{};
    std::unique_ptr<Workers> workers_;
    std::size_t caught_up_ = 0, skipped_ = 0;
    std::FILE* report_ = nullptr;
};

// May be called again for a folder already watched: the kernel returns the same descriptor, and
// the map takes the new path. A folder renamed within INDIR gets its new name this way. IN_ONLYDIR
// makes the call fail if the path is no longer a folder.
bool Watch::add_watch(const std::string& dir) {
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_MODIFY | IN_DELETE |
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(ifd_, dir.c_str(), mask);
    if (wd < 0) {
        // Only a full watch table is reported, since the user can act on it; other failures are
        // left to the caller, such as a folder that vanished in the meantime.
        if (errno == ENOSPC)
            log_line("cannot watch '" + show_bytes(dir) + "': the limit of inotify watches is reached "
                     "(fs.inotify.max_user_watches; or use --poll)");
        return false;
    }
    wd_dir_[wd] = dir;
    return true;
}

void Watch::drop_watches() {
    // Events still queued for these descriptors find no entry in wd_dir_ afterwards and are
    // skipped by read_events. When polling the map is empty and the loop does nothing.
    for (const auto& [wd, dir] : wd_dir_) ::inotify_rm_watch(ifd_, wd);
    wd_dir_.clear();
}

bool Watch::walk(const std::string& dir, bool catch_up, Clock::time_point now) {
    std::error_code ec;
    // The watch is set before the folder is listed. A file that arrives in between is then listed,
    // announced by an event, or both, and pending_ merges the double; the other way round it could
    // be missed.
    if (ifd_ >= 0 && !add_watch(dir) && !fs::is_directory(dir, ec)) return false;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    const auto settle = std::chrono::milliseconds(static_cast<long>(o_.settle_s * 1000));
    const std::time_t wall = std::time(nullptr);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code ec2;
        if (e.is_directory(ec2)) {
            // Not entered and not watched. For other folders the watch is again set first, as the
            // iterator reads them at its next step.
            if (in_out_dir(e.path())) it.disable_recursion_pending();
            else if (ifd_ >= 0) add_watch(e.path().string());
            continue;
        }
        if (!e.is_regular_file(ec2)) continue;
        const std::string path = e.path().string();
        Job j;
        if (!job_of(path, j)) continue;
        FileStamp st;
        if (!stamp_of(path, st)) continue;
        if (o_.poll_s > 0) polled_[path] = st;
        // The manifest is asked here so that the log can tell files to do from those up to date.
        // Without catch_up the file goes to pending_, and look_at_pending asks before running it.
        if (catch_up && batch::up_to_date(j, o_, manifest_)) {
            ++skipped_;
            continue;
        }
        // An entry already there keeps its `closed` flag; its stamp and due time are renewed.
        Pending& p = pending_[path];
        p.bytes = st.bytes;
        p.mtime_ns = st.mtime_ns;
        // Unchanged for the settle time already: ready now.
        const double age = static_cast<double>(wall) - static_cast<double>(st.mtime_ns) / 1e9;
        // The age is measured on the wall clock, like the file's time, while `due` is on the
        // steady clock. With a settle time of 5 s, a file changed 60 s ago is due now, and one
        // changed 1 s ago is due in 5 s.
        p.due = age >= o_.settle_s ? now : now + settle;
        if (catch_up) ++caught_up_;
    }
    // False also when the listing broke off part way; the files found until then stay pending.
    return !ec;
}

bool Watch::start_inotify(Clock::time_point now) {
    // Starts from no watches, so descriptors of an INDIR that was removed and made again do not
    // linger.
    drop_watches();
    return walk(o_.in_dir, true, now);
}

// Empties the queue: the descriptor is non-blocking, so read fails at once when nothing is left
// and the loop ends there.
void Watch::read_events(Clock::time_point now) {
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = ::read(ifd_, buf, sizeof buf);
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Moved on before the event is handled, so each `continue` below goes to the next one.
            // Events differ in length: the header has 16 bytes and `len` counts the name with its
            // padding, so a `len` of 16 puts the next event 32 bytes further.
            p += sizeof(inotify_event) + ev->len;
            // Tested before the descriptor is looked up, because this event belongs to no folder
            // and carries wd -1. Events were lost, so the whole tree is walked, with files the
            // manifest vouches for left out.
            if (ev->mask & IN_Q_OVERFLOW) {
                log_line("too many events at once; INDIR is walked again");
                walk(o_.in_dir, true, now);
                continue;
            }
            const auto w = wd_dir_.find(ev->wd);
            if (w == wd_dir_.end()) continue;
            // A copy, as the entry may be erased just below and walk() changes the map.
            const std::string dir = w->second;
            // The kernel has dropped this watch, for example after its folder was deleted, so the
            // descriptor is of no more use. For INDIR itself the main loop starts looking for it.
            if (ev->mask & IN_IGNORED) {
                wd_dir_.erase(w);
                if (dir == o_.in_dir) in_missing_ = true;
                continue;
            }
            // The entry is left in the map here; IN_IGNORED takes it out when the watch ends.
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (dir == o_.in_dir) in_missing_ = true;
                continue;
            }
            if (ev->len == 0) continue;
            const std::string path = (fs::path(dir) / ev->name).string();
            if (ev->mask & IN_ISDIR) {
                // A new folder may hold files and folders from before its watch was set, which
                // cause no events; the walk finds them and watches the folders below.
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && !in_out_dir(path)) walk(path, false, now);
                continue;
            }
            // A rename into place gives IN_MOVED_FROM for the old name and IN_MOVED_TO for the new
            // one. If the old name does not match the patterns it was not pending, and gone()
            // stays silent.
            if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) gone(path);
            else if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) seen(path, true, now);
            else if (ev->mask & (IN_CREATE | IN_MODIFY)) seen(path, false, now);
        }
    }
}

// Compares the files with those of the walk before. There are no close events here, so `closed`
// stays false and a file has to pass the settle time.
void Watch::poll_walk(Clock::time_point now) {
    std::error_code ec;
    if (!fs::is_directory(o_.in_dir, ec)) {
        in_missing_ = true;
        return;
    }
    // The old stamps are kept aside and the map built anew, so a path left in `before` alone is a
    // file that disappeared. The check of INDIR comes first, so its loss is not taken for the
    // removal of each file.
    std::map<std::string, FileStamp> before = std::move(polled_);
    polled_.clear();
    fs::recursive_directory_iterator it(o_.in_dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code ec2;
        if (e.is_directory(ec2)) {
            if (in_out_dir(e.path())) it.disable_recursion_pending();
            continue;
        }
        Job j;
        FileStamp st;
        const std::string path = e.path().string();
        if (!job_of(path, j) || !stamp_of(path, st)) continue;
        polled_[path] = st;
        const auto b = before.find(path);
        // An unchanged file keeps the due time it has. With --poll 2 and a settle time of 5 s, a
        // file first seen at 0 s is due at 5 s; if the walk at 2 s finds it grown, it is due at 7
        // s.
        if (b != before.end() && b->second == st) continue;
        seen(path, false, now);
    }
    for (const auto& [path, st] : before)
        if (!polled_.count(path)) gone(path);
}

// Hands the files that are due and complete to the workers. Entries are erased while the map is
// walked, so each branch either steps on or takes the iterator that erase returns.
void Watch::look_at_pending(Clock::time_point now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        // A copy, because the key goes with the erased entry and the path is needed afterwards.
        const std::string path = it->first;
        Pending& p = it->second;
        if (p.due > now || running_.count(path)) {  // a file changed while it runs is run again after
            ++it;
            continue;
        }
        // Read anew and not taken from the last event, as the file may have changed or gone since.
        FileStamp st;
        if (!stamp_of(path, st)) {
            log_line(show_bytes(path) + ": removed before it was run");
            it = pending_.erase(it);
            continue;
        }
        // Still changing, and not closed: look again after the settle time.
        if (!p.closed && (st.bytes != p.bytes || st.mtime_ns != p.mtime_ns)) {
            // The new stamp becomes the one to compare with, so the file must stay the same for a
            // full settle time from now.
            p.bytes = st.bytes;
            p.mtime_ns = st.mtime_ns;
            p.due = now + std::chrono::milliseconds(static_cast<long>(o_.settle_s * 1000));
            ++it;
            continue;
        }
        // Built again so that the size in the job is that of the complete file.
        Job j;
        const bool job = job_of(path, j);
        it = pending_.erase(it);
        // Events can come for a file whose contents are already done, such as one run during
        // catch-up; the manifest keeps it from being run twice.
        if (!job || batch::up_to_date(j, o_, manifest_)) continue;
        running_.insert(path);
        workers_->push(j);
    }
}

// Runs on the main thread, so the manifest, the log, the report and the tables need no lock.
void Watch::finish(const Job& j, JobResult& r) {
    // From here look_at_pending may start the file again if it changed during its run.
    running_.erase(j.input);
    // The folder's record and the copy in memory are changed together; up_to_date reads the copy,
    // and without the second line a repeated event would run the file again. A job in another
    // state leaves no entry, so the manifest does not vouch for it.
    if (r.state == JobResult::State::Done) {
        folder_.note(j, r, o_.settings());
        manifest_[j.key] = batch::manifest_entry(j, r, o_.settings());
    }
    if (!r.console.empty()) {
        std::fprintf(stdout, "==> %s <==\n%s", show_bytes(j.input).c_str(), r.console.c_str());
        std::fflush(stdout);
    }
    if (!r.reports.empty()) {
        std::fputs(r.reports.c_str(), stderr);
        std::fflush(stderr);
    }
    // The messages of the run were printed above in full; this line repeats just the first of
    // them, so that one line tells how the file went.
    std::string line = show_bytes(j.input) + ": " + std::to_string(r.run.counts.records) + " record" +
                       (r.run.counts.records == 1 ? "" : "s") + ", " + std::to_string(r.run.counts.with_profile) +
                       " with a profile";
    if (r.fit_checked > 0) {
        char fit[96];
        std::snprintf(fit, sizeof fit, ", trace fit: %ld checked, %ld over %g km", r.fit_checked, r.fit_poor,
                      double(tracefit::kPoorFitKm));
        line += fit;
    }
    if (r.run.status != 0)
        line += ", exit status " + std::to_string(r.run.status) + ": " +
                (r.reports.empty() ? std::string("(no message)") : batch::first_line(r.reports));
    log_line(line);
    if (report_ != nullptr) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        // The order of the fields must stay that of the heading that run() writes.
        const std::string row = csv_text(j.input) + ',' + csv_text(j.output) + ',' +
                                std::to_string(r.run.counts.records) + ',' + std::to_string(r.run.counts.with_profile) + ',' +
                                std::to_string(r.run.counts.without_profile()) + ',' +
                                csv_text(r.run.counts.reasons_text()) + ',' + std::to_string(r.run.status) + ',' +
                                csv_text(batch::first_line(r.reports)) + ',' + seconds + '\n';
        std::fputs(row.c_str(), report_);
        // Flushed after each row, so the report can be read while the watch goes on.
        std::fflush(report_);
    }
    std::error_code ec;
    // The output must exist as well, since the tables are made from it. This only marks what
    // changed; write_tables does the writing.
    if (r.state == JobResult::State::Done && fs::is_regular_file(j.output, ec)) {
        std::vector<std::string> notes;
        tables_.output_changed(j.key, notes);
        for (const std::string& n : notes) log_line(show_bytes(n));
    }
}

void Watch::write_tables(bool force) {
    // Called each round of the main loop and returns at once when no output changed. With tables
    // written at 0 s and outputs arriving at 1 to 4 s, the next writing comes at 5 s, or earlier
    // as soon as no job is left.
    const auto now = Clock::now();
    if (!tables_.dirty()) return;
    // While files keep coming the tables are rewritten every few seconds, not after each file.
    if (!force && workers_->busy() > 0 && now - last_tables_ < std::chrono::seconds(5)) return;
    std::vector<std::string> notes;
    tables_.rebuild(notes);
    for (const std::string& n : notes) log_line(show_bytes(n));
    last_tables_ = now;
}

int Watch::run() {
    if (!watch::tables_built() || !watch::pictures_built())
        log_line(std::string("this build has no ") +
                 (!watch::tables_built() && !watch::pictures_built() ? "export and plot libraries"
                  : !watch::tables_built()                           ? "export library"
                                                                     : "plot library") +
                 ": the day " + (!watch::tables_built() ? "tables" : "pictures") +
                 (!watch::tables_built() && !watch::pictures_built() ? " and pictures" : "") + " are not written");
    if (!o_.report.empty()) {
        report_ = std::fopen(o_.report.c_str(), "a");
        if (report_ == nullptr) {
            report_printf("vorn watch: cannot open the report '%s': %s\n", o_.report.c_str(), std::strerror(errno));
            return 1;
        }
        // The heading goes in at position 0 alone, so a report continued from an earlier watch
        // does not get a second one.
        if (std::ftell(report_) == 0)
            std::fputs("input,output,records,with_profile,without_profile,without_profile_why,exit_status,first_error,"
                       "seconds\n",
                       report_);
    }
    // The tables of the outputs made before.
    {
        std::vector<std::string> notes;
        // Makes the outputs of earlier runs known, so that a day table rebuilt for one new file
        // also holds the day's other soundings. Failed runs and outputs deleted since are left
        // out.
        for (const auto& [key, e] : manifest_) {
            std::error_code ec;
            if (e.status == 0 && fs::is_regular_file(folder_.root() / key, ec)) tables_.output_known(key, notes);
        }
    }
    reserve_temp_slots(static_cast<int>(o_.jobs));
    // Must come before the sigaction calls below, which save the actions they find: the second
    // signal relies on the cleanup being among them.
    install_temp_cleanup();
    g_signals.store(0);
    g_stop.store(false);
    struct sigaction sa {};
    sa.sa_handler = on_watch_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &g_cleanup_int);
    ::sigaction(SIGTERM, &sa, &g_cleanup_term);

    workers_ = std::make_unique<Workers>(o_.jobs, ctx_);
    if (o_.poll_s <= 0) {
        // Non-blocking because read_events reads until nothing is left and would otherwise hang on
        // its last read.
        ifd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ifd_ < 0) {
            log_line(std::string("inotify is not available (") + std::strerror(errno) + "); INDIR is walked every 2 s");
        }
    }
    const double poll_s = o_.poll_s > 0 ? o_.poll_s : 2.0;  // inotify missing: poll
    // True with --poll and also when inotify could not be opened; the rest of run() goes by this
    // and not by o_.poll_s.
    bool polling = ifd_ < 0;
    const auto start = Clock::now();
    auto next_walk = start;
    auto next_missing_check = start;
    bool started = false;
    // Used at the start and each time a missing INDIR is looked for. It catches up with the files
    // there, and returns false without a message when the folder cannot be walked, so the caller
    // decides what to log.
    auto begin = [&](Clock::time_point now) {
        caught_up_ = skipped_ = 0;
        bool ok;
        if (polling) {
            ok = fs::is_directory(o_.in_dir);
            if (ok) ok = walk(o_.in_dir, true, now);
        } else {
            ok = fs::is_directory(o_.in_dir) && start_inotify(now);
        }
        if (!ok) return false;
        log_line(std::string(started ? "INDIR is back: " : "watching '" + show_bytes(o_.in_dir) + "'") +
                 (polling ? " (walked every " + seconds_text(poll_s) + " s)" : "") +
                 "; " + std::to_string(caught_up_) + " file" + (caught_up_ == 1 ? "" : "s") + " to do, " +
                 std::to_string(skipped_) + " up to date");
        started = true;
        in_missing_ = false;
        return true;
    };
    if (!begin(start)) {
        in_missing_ = true;
        log_line("'" + show_bytes(o_.in_dir) + "' is missing; looking for it every 2 s");
    }
    // Remembers that the loss was logged, so it is told once and not at every check. It is cleared
    // when INDIR is back, and a later loss is told again.
    bool said_missing = in_missing_;
    // Held until run() returns, so the web view stays up while the last files are finished and the
    // last tables written.
    const std::unique_ptr<ServeHandle> server =
        o_.serve.empty() ? nullptr : start_serving(o_.out_dir, o_.serve);
    if (!o_.serve.empty() && !server) {
        // The main loop is then not entered and no file is run, but the ending below is still gone
        // through, with exit status 1.
        g_stop.store(true);
    }

    while (!g_stop.load()) {
        auto now = Clock::now();
        if (in_missing_) {
            if (!said_missing) {
                log_line("'" + show_bytes(o_.in_dir) + "' is gone; looking for it every 2 s");
                said_missing = true;
            }
            if (now >= next_missing_check) {
                next_missing_check = now + std::chrono::seconds(2);
                // Old watches belong to the folder that went away, even if one of the same name is
                // there now.
                drop_watches();
                if (begin(now)) said_missing = false;
            }
        }
        if (polling && !in_missing_ && now >= next_walk) {
            poll_walk(now);
            next_walk = now + std::chrono::milliseconds(static_cast<long>(poll_s * 1000));
        }
        if (ifd_ >= 0 && !polling) {
            // Waits at most 100 ms, so that a stop, files falling due and finished jobs are
            // noticed soon even when no events come.
            pollfd pfd{ifd_, POLLIN, 0};
            ::poll(&pfd, 1, 100);
            // Read again after the wait, since the due times set from now on are counted from it.
            now = Clock::now();
            if (pfd.revents & POLLIN) read_events(now);
        } else {
            ::usleep(100000);
            now = Clock::now();
        }
        // Events come first, so a file just written again is put off before it is looked at. A
        // file that changed during its run is taken in the round after finish(), by when the
        // manifest holds the new entry.
        look_at_pending(now);
        for (auto& [j, r] : workers_->take_done()) finish(j, r);
        write_tables(false);
    }
    // Stopping: the files in hand are finished, then the tables written.
    while (workers_->busy() > 0) {
        ::usleep(20000);
        for (auto& [j, r] : workers_->take_done()) finish(j, r);
    }
    // The last job may end after take_done() but before busy() is asked; its result is then still
    // waiting here.
    for (auto& [j, r] : workers_->take_done()) finish(j, r);
    workers_.reset();
    // Forced, since the wait between writings would otherwise leave out the last outputs.
    write_tables(true);
    if (ifd_ >= 0) ::close(ifd_);
    if (report_ != nullptr) std::fclose(report_);
    ::sigaction(SIGINT, &g_cleanup_int, nullptr);
    ::sigaction(SIGTERM, &g_cleanup_term, nullptr);
    if (!o_.serve.empty() && !server) return 1;
    // What is left in pending_ was not started; it has no manifest entry for its present state, so
    // the catch-up of the next start finds it.
    log_line(pending_.empty() ? "stopped" : "stopped; " + std::to_string(pending_.size()) +
                                                " file(s) seen but not yet complete are done at the next start");
    return 0;
}

}  // namespace

int watch_main(int argc, char** argv) {
    Options o;
    if (const int rc = parse_options(argc, argv, o); rc >= 0) return rc;
    batch::OutputFolder folder;
    if (const int rc = folder.open("vorn watch", o.out_dir, false, o.settings()); rc >= 0) return rc;
    int status;
    {
        // The inner block ends the Watch, with its tables and workers, before the drawing
        // resources are released. `folder` is declared outside because the Watch refers to it.
        Watch w(o, folder);
        status = w.run();
    }
    watch::release_drawing();
    return status;
}

}  // namespace vorn
