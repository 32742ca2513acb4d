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

#include "common/text_fields.h"
#include "common/console.h"
#include "common/show_bytes.h"
#include "export/tool_cli.h"
#include "readout/trace_fit.h"
#include "run/driver.h"
#include "vorn/batch_rules.h"
#include "vorn/cli.h"
#include "vorn/uncertainty_run.h"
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

using batch::Job;
using batch::JobResult;
using batch::first_line;

// Printed by --help. Nothing ties this text to the option tables in parse_options, so a new option
// has to be described here by hand.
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
    "  --uncertainty N    also invert each sounding N more times with perturbed virtual heights\n"
    "                     and write the spreads to OUTPUT.uncertainty.nc beside each output\n"
    "                     (--height-sigma KM, --frequency-sigma MHZ, --seed S as for vorn)\n"
    "  --report FILE      one CSV line per input: input, output, records, records with a\n"
    "                     profile, records without one, why (by status), exit status (0, 1, 2,\n"
    "                     skipped or not started), first error, seconds, profiles with a\n"
    "                     trace fit, of them those that do not explain their traces\n"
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

// --- signals --------------------------------------------------------------------------------

// The first SIGINT stops the scheduling; the second hands the signal to the handler it found
// (the temporary-file cleanup of run/temp_files.h, which removes the outputs being written
// and ends the process). The other signals go to that cleanup directly.
std::atomic<int> g_interrupts{0};
// Set by the first SIGINT. Each worker reads it before it claims a file, so a file already running
// is not cut short by it.
std::atomic<bool> g_stop{false};
// The SIGINT action in force before the batch installs its own. batch_main must fill it before
// on_batch_interrupt can run, since the second Ctrl-C reinstates it, and batch_main puts it back
// at the end.
struct sigaction g_cleanup_int;

// Runs in signal context, so it keeps to lock-free flags and async-signal-safe calls. The counter
// tells the first interrupt from later ones: fetch_add returns 0 once, and each later call goes on
// to the cleanup.
extern "C" void on_batch_interrupt(int) {
    if (g_interrupts.fetch_add(1) == 0) {
        g_stop.store(true);
        const char msg[] =
            "\nvorn batch: interrupted; no more files are started, the running ones finish "
            "(Ctrl-C again ends them now)\n";
        // write rather than stdio, whose locks the interrupted thread may hold. The - 1 leaves out
        // the terminating NUL.
        ssize_t w = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)w;
        return;
    }
    ::sigaction(SIGINT, &g_cleanup_int, nullptr);
    ::raise(SIGINT);  // delivered to the cleanup once this handler returns
}

// --- options --------------------------------------------------------------------------------

struct Options : batch::JobSettings {
    std::string out_dir;
    // With 0 the number of workers is bounded by the files and the usable cores alone.
    unsigned jobs = 0;   // 0 until -j is given
    std::vector<std::string> globs;
    bool shared = false;
    bool nul_lists = false;  // -0: every --files-from list is NUL-separated
    std::string report;
    struct Path {
        std::string path;
        bool listed = false;  // from a --files-from list: missing, it is a failed file
    };
    // While parsing, this holds the PATHs of the command line. parse_options then rebuilds it with
    // the lists' paths merged in, so collect_jobs sees one ordered sequence.
    std::vector<Path> paths;
    struct List {
        std::string name;
        bool nul = false;     // NUL-separated (--files-from0)
        std::size_t at = 0;   // its paths go before paths[at]
    };
    std::vector<List> lists;
};

// Reads the paths of a --files-from list (export/tool_cli.h): one a line, or NUL-separated.
bool read_list(const std::string& name, bool nul, std::vector<Options::Path>& paths) {
    std::vector<std::string> got;
    if (!tool_cli::read_path_list("vorn batch", name, nul, got,
                                  "a list written by find -print0 is read with --files-from0 LIST (or -0)"))
        return false;
    // Marked as listed, so that collect_jobs turns a missing one into a failing job instead of
    // ending the batch.
    for (std::string& p : got) paths.push_back({std::move(p), true});
    return true;
}

// Parses the options; returns -1 to go on, else the exit status (help, usage error).
int parse_options(int argc, char** argv, Options& o) {
    bool options_done = false;
    // Remembered here and checked after the loop, so --seed may come before or after
    // --uncertainty.
    bool unc_detail = false;  // a sigma or the seed was given
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument count as paths, as does everything after "--".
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
        // Switches are matched as whole words. "--force=1" therefore does not match here and ends
        // as an unknown option below.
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
            // "--dhstep=5" splits into "--dhstep" and "5", and "-j4" into "-j" and "4". A plain
            // "-j" leaves have false, and its value comes from the next argument.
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
                                                 "--files-from0", "--uncertainty", "--height-sigma",
                                                 "--frequency-sigma", "--seed"};
        // The name is checked before a value is fetched, so an unknown option is reported as such
        // and not as one lacking its value.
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
            // The next argument is taken whatever it looks like, even when it starts with "-".
            value = argv[++i];
        }
        if (name == "-o" || name == "--out-dir") {
            o.out_dir = value;
        } else if (std::string why; batch::read_shared_option(name, value, o, o.jobs, o.globs, why)) {
            // The call returned true, so the option was one it handles. A text in why then means
            // the value was refused.
            if (!why.empty()) {
                report_printf("vorn batch: %s\n", why.c_str());
                return 2;
            }
        } else if (name == "--uncertainty" || name == "--height-sigma" || name == "--frequency-sigma" ||
                   name == "--seed") {
            if (const std::string why = read_uncertainty_option(name, value, o.uncertainty); !why.empty()) {
                report_printf("vorn batch: %s\n", why.c_str());
                return 2;
            }
            unc_detail = unc_detail || name != "--uncertainty";
        } else if (name == "--files-from" || name == "--files-from0") {
            // The current length of paths marks the list's place. For "a.sao --files-from L b.sao"
            // it is 1: after a.sao and before b.sao.
            o.lists.push_back({value, name == "--files-from0", o.paths.size()});
        } else {
            // Whatever the branches above leave is taken as --report, so a name added to
            // with_value needs a branch of its own.
            o.report = value;
        }
    }
    if (unc_detail && o.uncertainty.trials == 0) {
        report_printf("vorn batch: --height-sigma, --frequency-sigma and --seed go with --uncertainty N\n");
        return 2;
    }
    if (o.uncertainty.trials > 0 && !uncertainty_available()) {
        report_printf("vorn batch: --uncertainty is not available in this build (it needs the netCDF export library)\n");
        return 2;
    }
    // The lists' paths in their places among the PATHs given.
    std::vector<Options::Path> given = std::move(o.paths);
    o.paths.clear();
    // Merges in one pass. For "a.sao --files-from L b.sao" the first loop copies given[0], then
    // L's paths follow, and the loop after the lists copies given[1]. This relies on the lists
    // being stored with non-decreasing places, as parsing does.
    std::size_t next = 0;
    for (const Options::List& l : o.lists) {
        for (; next < l.at; ++next) o.paths.push_back(given[next]);
        // -0 is applied only now, so it also covers lists named before it on the command line.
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
    // A --glob replaces these defaults instead of adding to them.
    if (o.globs.empty()) o.globs = {"*.sao", "*.SAO"};
    return -1;
}

// --- inputs ---------------------------------------------------------------------------------

// Where a file given by itself goes below the output folder: its relative path as given, or
// its name alone when the path is absolute or climbs out with "..".
fs::path output_name(const std::string& given) {
    // Normalising first removes the ".." that cancel out: "a/../b.sao" becomes "b.sao" and stays
    // relative. "../x/b.sao" still holds "..", so only "b.sao" is kept and the output cannot climb
    // out of the folder by its name.
    const fs::path p = fs::path(given).lexically_normal();
    if (p.is_absolute()) return p.filename();
    for (const fs::path& part : p)
        if (part == "..") return p.filename();
    return p;
}

// Collects the inputs of every PATH in a deterministic order: the PATHs as given, each folder's
// files sorted by their path relative to it as walked (links are followed to read a file but
// never resolved to name its output). The output folder itself is never walked. Returns false
// (with the message printed) on a missing PATH given on the command line or two inputs for one
// output; a missing file of a list stays a job, which fails.
bool collect_jobs(const Options& o, std::vector<Job>& jobs) {
    std::error_code ec;
    const fs::path out_root(o.out_dir);
    // Both kinds of PATH end here. The size is taken now because batch_main orders the files and
    // estimates the time left by it.
    auto add = [&](const std::string& in, const fs::path& rel) {
        jobs.push_back({in, (out_root / rel).string(), rel.generic_string(), batch::size_of(in)});
    };
    for (const Options::Path& given : o.paths) {
        const std::string& p = given.path;
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            // A listed path that is missing still gets an output name and becomes a job, so the
            // rest of a long list runs. The same path typed on the command line stops everything
            // before any file has started.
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
            // A separate error code for the queries on each entry. ec must keep the error of the
            // walk itself until it is tested after the loop.
            std::error_code ec2;
            if (e.is_directory(ec2)) {
                // Without this, outputs of an earlier batch below PATH would be taken as inputs.
                // The existence test comes first because equivalent reports an error when the
                // folder has not been created yet.
                if (fs::exists(out_root, ec2) && fs::equivalent(e.path(), out_root, ec2))
                    it.disable_recursion_pending();
                continue;
            }
            // The test follows links, so a link to a file is taken. A linked folder was passed
            // over above, and the iterator does not descend into it, since following folder links
            // was not asked for.
            if (!e.is_regular_file(ec2)) continue;
            if (!batch::name_matches(e.path().filename().string(), o.globs)) continue;
            // The path as walked below PATH: the iterator joins names to PATH, so this is lexical.
            found.emplace_back(e.path().lexically_relative(p), e.path().string());
        }
        // A failed increment moves the iterator to its end and stops the loop, so the error has to
        // be looked at here. Otherwise a folder read only in part would pass for a complete one.
        if (ec) {
            report_printf("vorn batch: cannot read the folder '%s': %s\n", p.c_str(),
                         ec.message().c_str());
            return false;
        }
        // Directory iteration has no defined order. Sorting by the relative path makes the job
        // order, and with it the report, the same from run to run.
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first.generic_string() < b.first.generic_string(); });
        for (const auto& [rel, in] : found) add(in, rel);
    }
    // The same input met twice (a file and its folder) is run once; two inputs for one output
    // are a usage error.
    std::map<std::string, std::string> by_output;
    // Rebuilt in the same order, keeping the first job for each output.
    std::vector<Job> unique;
    for (Job& j : jobs) {
        // Compared in resolved form, so two spellings of one output meet under one key. The weak
        // form is needed because the output usually does not exist yet.
        const std::string key = fs::weakly_canonical(j.output, ec).string();
        auto [pos, fresh] = by_output.emplace(key, j.input);
        if (!fresh) {
            // PATHs "." and "a.sao" both lead from one input to DIR/a.sao, and the second is
            // dropped. Folders x and y that each hold an a.sao lead to the same output from
            // different inputs, which is refused.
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

// --- what the user sees ---------------------------------------------------------------------

std::string clock_text(double s) {
    // Written as a negated comparison so that NaN is caught too. The progress line passes -1 while
    // it has nothing to estimate from.
    if (!(s >= 0) || s > 1e8) return "--:--";
    // Rounded to the nearest second: 75.4 gives "1:15" and 3725 gives "1:02:05".
    const long t = static_cast<long>(s + 0.5);
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    return buf;
}

// Writes one row per job in the order of jobs, not in the order they finished, which needs results
// to be indexed like jobs. Paths, reasons and messages go through csv_text because they can hold
// any characters. The whole text is built first and written in one call.
bool write_report(const std::string& path, const std::vector<Job>& jobs, const std::vector<JobResult>& results) {
    std::string text =
        "input,output,records,with_profile,without_profile,without_profile_why,exit_status,first_error,seconds,"
        "trace_fit_checked,trace_fit_poor\n";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobResult& r = results[i];
        // The exit status is shown only for a job that ran. For the other two states a number
        // would look like a result.
        std::string status = r.state == JobResult::State::NotStarted ? "not started"
                             : r.state == JobResult::State::Skipped  ? "skipped"
                                                                     : std::to_string(r.run.status);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        text += csv_text(jobs[i].input) + ',' + csv_text(jobs[i].output) + ',' + std::to_string(r.run.counts.records) +
                ',' + std::to_string(r.run.counts.with_profile) + ',' + std::to_string(r.run.counts.without_profile()) + ',' +
                csv_text(r.run.counts.reasons_text()) + ',' + status + ',' + csv_text(first_line(r.reports)) + ',' +
                seconds + ',' + std::to_string(r.fit_checked) + ',' + std::to_string(r.fit_poor) + '\n';
    }
    std::string err;
    return write_file_safely(path, text, err);
}

}  // namespace

// Parses the options, collects the jobs and opens the output folder, each of which can end the
// batch before any file is run. Worker threads then claim jobs from a shared counter and hand back
// results through a queue, while this thread alone prints, notes finished jobs in the manifest and
// draws the progress line. Once every worker has signed off, it joins them, restores SIGINT and
// writes the summary and the report.
int batch_main(int argc, char** argv) {
    Options o;
    if (const int rc = parse_options(argc, argv, o); rc >= 0) return rc;
    std::vector<Job> jobs;
    if (!collect_jobs(o, jobs)) return 2;
    if (jobs.empty()) {
        std::fprintf(stderr, "vorn batch: no input files found\n");
        return 2;
    }
    // The lock is held until this function returns (or the process ends).
    batch::OutputFolder folder;
    if (const int rc = folder.open("vorn batch", o.out_dir, o.shared, o.settings()); rc >= 0) return rc;
    // One constant context lent to all workers by reference. It has to outlive them, which the
    // join further down ensures.
    const batch::RunContext ctx{o, folder.root(), folder.real(), folder.manifest(), "vorn batch"};
    const std::string& manifest_path = folder.manifest_path();
    auto note_in_manifest = [&](const Job& j, const JobResult& r) { folder.note(j, r, o.settings()); };

    // As many runs at once as there are files and cores, at most. Each run registers its
    // temporary output for removal on a signal: the registry holds a slot for each.
    const std::size_t nworkers =
        std::min<std::size_t>({o.jobs > 0 ? o.jobs : SIZE_MAX, jobs.size(), batch::usable_cores()});
    // Has to come before the first worker starts, with the final number of workers.
    reserve_temp_slots(static_cast<int>(nworkers));
    // Temporary files left by ended runs, one pass per output folder (a run would scan its
    // folder once per file).
    {
        // Grouped by folder so that each folder is scanned once with all its output names. This
        // happens before the workers start, while this batch has no temporary output of its own.
        std::map<std::string, std::set<std::string>> by_folder;
        for (const Job& j : jobs) {
            const fs::path p(j.output);
            by_folder[p.parent_path().string()].insert(p.filename().string());
        }
        for (const auto& [folder, names] : by_folder) remove_stale_temp_files(folder, names);
    }
    // Must come before SIGINT is queried below: the action found there is what the second Ctrl-C
    // falls back on, and it has to be this cleanup.
    install_temp_cleanup();
    // Cleared so that a second call in the same process does not begin in the interrupted state.
    g_interrupts.store(0);
    g_stop.store(false);
    bool own_interrupt = false;
    // If SIGINT is being ignored, as for a job started in the background by some shells, it stays
    // ignored and no handler is installed.
    if (::sigaction(SIGINT, nullptr, &g_cleanup_int) == 0 && g_cleanup_int.sa_handler != SIG_IGN) {
        struct sigaction sa {};
        sa.sa_handler = on_batch_interrupt;
        sigemptyset(&sa.sa_mask);
        own_interrupt = ::sigaction(SIGINT, &sa, nullptr) == 0;
    }

    // The largest inputs start first, so that a few large files do not end the batch alone.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the indices are sorted; jobs keeps its order for the summary and the report. The stable
    // sort leaves files of equal size in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].bytes > jobs[b].bytes; });
    std::uintmax_t total_bytes = 0;
    for (const Job& j : jobs) total_bytes += j.bytes;

    // One slot for each job, sized once and never resized, so references into it stay valid. A job
    // that no worker claims keeps its default-constructed result.
    std::vector<JobResult> results(jobs.size());
    // Hands out positions in order. fetch_add gives each position to exactly one worker. The
    // counter can run past the end, since each worker may step beyond it once before it leaves.
    std::atomic<std::size_t> next{0};
    std::atomic<long> records_done{0};
    std::mutex mu;
    std::condition_variable cv;
    // Indices of jobs whose results are ready, and one SIZE_MAX from each worker that ends.
    // Guarded by mu.
    std::deque<std::size_t> finished;

    std::vector<std::thread> workers;
    workers.reserve(nworkers);
    for (std::size_t w = 0; w < nworkers; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                // Tested before a position is claimed, so that a stop leaves the remaining jobs
                // unclaimed instead of dropping one already taken.
                if (g_stop.load()) break;
                const std::size_t k = next.fetch_add(1);
                if (k >= order.size()) break;
                const std::size_t i = order[k];
                JobResult res;
                // Runs without the lock and into a local result, so workers do not wait for each
                // other during the inversion. Only the handover below is serialised.
                batch::run_job(jobs[i], ctx, records_done, res);
                std::lock_guard<std::mutex> lock(mu);
                // The result is stored before its index is queued, both under mu, so the main
                // thread finds it complete when it takes the index.
                results[i] = std::move(res);
                finished.push_back(i);
                cv.notify_one();
            }
            std::lock_guard<std::mutex> lock(mu);
            // SIZE_MAX cannot be a job index. The main loop counts these marks to know when no
            // more results can come.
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
        // Relaxed order is enough, as the count is only displayed and no other data depends on it.
        const long recs = records_done.load(std::memory_order_relaxed);
        // Assumes the time goes with the input size: after 10 s with 20 of 100 MB done, 10 * 80 /
        // 20 gives 40 s left. Until some bytes are done it is -1, shown as "--:--".
        const double left = bytes_done > 0 ? s * double(total_bytes - bytes_done) / double(bytes_done) : -1;
        std::fprintf(stderr, "\r\033[Kvorn batch: %zu/%zu files, %ld records, %.0f per second, %s elapsed, %s left",
                     files_done, jobs.size(), recs, s > 0 ? recs / s : 0.0, clock_text(s).c_str(),
                     clock_text(left).c_str());
        std::fflush(stderr);
        line_open = true;
    };
    // Wipes the progress line before other text is printed, so that messages do not start behind
    // it. Does nothing when no line is on the screen.
    auto clear = [&] {
        if (!line_open) return;
        std::fputs("\r\033[K", stderr);
        line_open = false;
    };

    std::unique_lock<std::mutex> lock(mu);
    while (workers_left > 0) {
        // The time limit lets the progress line move while no file finishes. The predicate guards
        // against spurious wakeups and against results queued before the wait began.
        cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return !finished.empty(); });
        while (!finished.empty()) {
            const std::size_t i = finished.front();
            finished.pop_front();
            if (i == SIZE_MAX) {
                --workers_left;
                continue;
            }
            // Stays usable after the unlock below: the worker that filled this slot has finished
            // with it, and no other worker claims the same index.
            JobResult& r = results[i];
            ++files_done;
            bytes_done += jobs[i].bytes;
            // The manifest and the terminal can be slow, so they are used without the lock and
            // workers can go on handing over results.
            lock.unlock();
            // A skipped or unstarted job made no new output, so it adds no line to the manifest.
            if (r.state == JobResult::State::Done) note_in_manifest(jobs[i], r);
            if (!r.console.empty() || !r.reports.empty()) clear();
            if (!r.console.empty()) {
                std::fprintf(stdout, "==> %s <==\n%s", show_bytes(jobs[i].input).c_str(), r.console.c_str());
                std::fflush(stdout);
                // Frees the text as soon as it is printed. Otherwise the messages of every file
                // would stay in memory until the batch ends.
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
        // Drawn after the queue is empty, at most once per wakeup, and only on a terminal, so a
        // redirected log gets no control sequences.
        if (tty) {
            lock.unlock();
            draw();
            lock.lock();
        }
    }
    lock.unlock();
    // Every worker has queued its end mark by now, so the joins do not wait for any file.
    for (std::thread& t : workers) t.join();
    clear();
    // Done once no worker is left, and only if the batch's own handler was really installed.
    if (own_interrupt) ::sigaction(SIGINT, &g_cleanup_int, nullptr);

    // Summary.
    const double wall = elapsed();
    RecordCounts counts;
    std::size_t ok = 0, failed = 0, skipped = 0, not_started = 0;
    long fit_checked = 0, fit_poor = 0;
    for (const JobResult& r : results) {
        counts.add(r.run.counts);
        fit_checked += r.fit_checked;
        fit_poor += r.fit_poor;
        // The state is tested before the status, because run.status means something only for a job
        // that ran.
        if (r.state == JobResult::State::NotStarted) ++not_started;
        else if (r.state == JobResult::State::Skipped) ++skipped;
        else if (r.run.status == 0) ++ok;
        else ++failed;
    }
    std::fprintf(stderr, "vorn batch: %zu files: %zu ended normally, %zu failed", jobs.size(), ok, failed);
    if (skipped > 0) std::fprintf(stderr, ", %zu skipped (up to date)", skipped);
    if (not_started > 0) std::fprintf(stderr, ", %zu not started (interrupted)", not_started);
    std::fprintf(stderr, "\nvorn batch: %s\n", counts.text().c_str());
    if (fit_checked > 0)
        std::fprintf(stderr, "vorn batch: trace fit: %ld profile%s checked, %ld over %g km (the profile does not explain "
                     "its traces)\n", fit_checked, fit_checked == 1 ? "" : "s", fit_poor, double(tracefit::kPoorFitKm));
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].state == JobResult::State::Done && results[i].run.status != 0)
            std::fprintf(stderr, "vorn batch: failed: %s: %s\n", show_bytes(jobs[i].input).c_str(),
                         results[i].reports.empty() ? "(no message)" : results[i].reports.c_str());
    std::fprintf(stderr, "vorn batch: %.1f s wall time, %.1f records per second, %zu job%s%s\n", wall,
                 wall > 0 ? records_done.load() / wall : 0.0, nworkers, nworkers == 1 ? "" : "s",
                 nworkers < o.jobs ? " (as many as files and cores allow)" : "");
    // Reported at the end and without changing the exit status: the outputs are not affected, only
    // what a later --resume can skip.
    if (!folder.manifest_ok())
        report_printf("vorn batch: the manifest '%s' could not be written completely; --resume redoes "
                     "what it lacks\n", manifest_path.c_str());

    // Skipped files do not count against the batch, but files left out by an interrupt do.
    int status = (failed > 0 || not_started > 0) ? 1 : 0;
    if (!o.report.empty() && !write_report(o.report, jobs, results)) {
        report_printf("vorn batch: cannot write the report '%s': %s\n", o.report.c_str(),
                     std::strerror(errno));
        // A report that cannot be written makes the exit status 1 even when every file ended
        // normally.
        status = 1;
    }
    return status;
}

}  // namespace vorn
