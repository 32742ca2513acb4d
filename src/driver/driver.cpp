/*
 * Drives an inversion run from the command line to the finished output file. run_main turns the
 * arguments into a RunRequest, run_file opens the files and looks after the temporary output, and
 * process_records takes each record through reading, decoding, inversion, collection and writing.
 * Data passes between these steps mostly in the thread-local records of runstate.h, so run_file
 * resets them first and the steps in the loop must keep their order. Output is written under a
 * temporary name and gets its final name only after a successful close.
 */
#include "driver/driver.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/runstop.h"
#include "driver/collect.h"
#include "driver/decode.h"
#include "driver/inversion_call.h"
#include "driver/runstate.h"
#include "driver/support.h"
#include "sao/fixedcol.h"
#include "sao/reader.h"
#include "sao/writer.h"

#ifndef VORN_VERSION
#define VORN_VERSION "0.0.0"
#endif

namespace vorn {

namespace {

namespace fs = std::filesystem;

const char* const USAGE =
    "usage: vorn [options] [INPUT [OUTPUT [DHSTEP [QPTOL]]]]\n"
    "\n"
    "Inverts the scaled ionograms of an SAO file into electron-density profiles and writes\n"
    "every sounding again as an SAO record of format version 5.\n"
    "\n"
    "  INPUT    SAO input file (default INSAO.SAO when no argument is given)\n"
    "  OUTPUT   SAO output file, or NONE to invert only the first record and write nothing\n"
    "           (default OUTSAO.SAO with no argument, NONE with one argument)\n"
    "  DHSTEP   height step of the tabulated profile, km: 0 = no table, else 1..100\n"
    "  QPTOL    tolerance of the quasi-parabolic fit: 0 = no fit, else 0.001..1\n"
    "\n"
    "options:\n"
    "  --keep-going  report an unusable record, write it unchanged and go on with the next\n"
    "  --help        show this text\n"
    "  --version     show the program version\n"
    "\n"
    "Data files (SUNSPT.ASC, URSI11..URSI22, TECCOF, B0B1DT) are looked for in the working\n"
    "directory, then in each folder of VORN_DATA (':'-separated), then beside the program.\n"
    "Exit status: 0 after a normal end, 1 when a fault stopped the run or a file could not be\n"
    "opened, 2 for a usage error.\n";

// Name of the temporary output file while the run writes; removed on a signal.
char g_temp_path[4096] = {0};

// Removes the unfinished output, then restores the default action and raises the signal again, so
// the process still ends by that signal and its parent can see which one. An empty g_temp_path
// means there is nothing to remove.
extern "C" void on_signal(int sig) {
    if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Trailing blanks are ignored but case counts: "NONE  " matches, while "none" is an ordinary file
// name.
bool is_none(const std::string& name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s == "NONE";
}

// The negated tests send zero, negative values and NaN alike to 0, which switches the table or the
// fit off; a positive value outside the range moves to the nearest limit. DHSTEP 0.4 becomes 1 and
// 250 becomes 100; QPTOL 0.0002 becomes 0.001.
void clamp_settings(float& DHSTEP, float& QPTOL) {
    if (!(DHSTEP > 0.0f)) DHSTEP = 0.0f;
    else if (DHSTEP < 1.0f) DHSTEP = 1.0f;
    else if (DHSTEP > 100.0f) DHSTEP = 100.0f;
    if (!(QPTOL > 0.0f)) QPTOL = 0.0f;
    else if (QPTOL < 0.001f) QPTOL = 0.001f;
    else if (QPTOL > 1.0f) QPTOL = 1.0f;
}

// err is dropped, so text from which the reader stores no number counts as 0, the value that turns
// the table or the fit off.
float list_value(const std::string& arg) {
    float v = 0.0f;
    std::string err;
    fixedcol::read_list_number(arg, v, err);
    return v;
}

// True while this thread's progress line stands on the terminal without its line end.
thread_local bool g_progress_open = false;

// A message on standard error, on a line of its own after any progress line; or into this
// thread's report buffer when one is set (a batch collects each file's reports).
__attribute__((format(printf, 1, 2))) void report(const char* fmt, ...) {
    if (!report_to_stderr()) {
        va_list ap;
        va_start(ap, fmt);
        report_vprintf(fmt, ap);
        va_end(ap);
        return;
    }
    if (g_progress_open) {
        std::fputc('\n', stderr);
        g_progress_open = false;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Progress on a terminal: records done and the rate, on one line of standard error.
struct Progress {
    bool on = ::isatty(STDERR_FILENO) == 1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool shown = false;

    long count = 0;

    void show(std::chrono::steady_clock::time_point now) {
        double s = std::chrono::duration<double>(now - start).count();
        std::fprintf(stderr, "\rvorn: %ld records, %.0f per second", count, s > 0 ? count / s : 0.0);
        std::fflush(stderr);
        shown = true;
        g_progress_open = true;
    }
    void tick(long records) {
        count = records;
        if (!on || records < 300) return;
        auto now = std::chrono::steady_clock::now();
        // last starts equal to start, so the first line appears no sooner than 250 ms into the
        // run, even past 300 records.
        if (now - last < std::chrono::milliseconds(250)) return;
        last = now;
        show(now);
    }
    // The final count, once a progress line was shown.
    void done() {
        if (!shown) return;
        show(std::chrono::steady_clock::now());
        std::fputc('\n', stderr);
        g_progress_open = false;
    }
};

}  // namespace

// Puts the temporary file in the output's own directory, so the later rename stays within one file
// system; the process id keeps two processes apart. For "data/OUT.SAO" and process 123 it gives
// "data/.OUT.SAO.vorn-123.tmp".
std::string temp_name_for(const std::string& out) {
    fs::path p(out);
    fs::path dir = p.parent_path();
    std::string base = "." + p.filename().string() + ".vorn-" + std::to_string(::getpid()) + ".tmp";
    return (dir.empty() ? fs::path(base) : dir / base).string();
}

// With no arguments both default names apply; a single one, such as "A.SAO", leaves out at NONE,
// so only the first record is inverted. Arguments past the fourth are ignored, and each one used
// is cut to 256 characters. The two numbers go straight into TABPRF and QPSEG, so a later
// reset_run_state() loses them.
void set_run_settings(const std::vector<std::string>& positional, std::string& in, std::string& out) {
    RUNPAR.IDEBUG = 0;
    TABPRF.DHSTEP = 0.0f;
    QPSEG.QPTOL = 0.0f;
    in.clear();
    out = "NONE";
    if (positional.empty()) {
        in = "INSAO.SAO";
        out = "OUTSAO.SAO";
    }
    for (std::size_t k = 0; k < positional.size() && k < 4; ++k) {
        std::string arg = positional[k].substr(0, 256);
        if (k == 0) {
            in = arg;
            out = "NONE";
        } else if (k == 1) {
            out = arg;
        } else if (k == 2) {
            TABPRF.DHSTEP = list_value(arg);
        } else {
            QPSEG.QPTOL = list_value(arg);
        }
    }
    clamp_settings(TABPRF.DHSTEP, QPSEG.QPTOL);
}

void prepare_output_record() {
    // A preface that already starts with FF or FE is left alone; another goes to PREFCONV with the
    // date and time held in RUNPAR, which must therefore belong to this record.
    if (SAOREC.PREFAC.compare(0, 2, "FF") != 0 && SAOREC.PREFAC.compare(0, 2, "FE") != 0) {
        SAOREC.IDFI(3) = 77;
        PREFCONV(SAOREC.PREFAC, RUNPAR.IYEAR4, RUNPAR.IDAY, RUNPAR.IMONTH, RUNPAR.IDMON, RUNPAR.IHR,
                 RUNPAR.MINU, RUNPAR.ISEC);
    }
    collect_results();
    SAOREC.IDFI(80) = 5;
}

RecordLoopResult process_records(SaoInput& in, SaoOutput& out, bool none, bool keep_going,
                                 const std::function<void(long)>& on_record) {
    // Declared outside the try block, so that a RunStop thrown by a step still returns the counts
    // gathered up to then.
    RecordLoopResult r;
    int32_t IOSREC = 0;
    try {
        for (;;) {
            refill_before_read();
            READSAO(IOSREC, in, r.GOTREC, RUNPAR.ISTAT);
            if (RUNPAR.ISTAT > 0) {
                if (!in.fault().empty()) {
                    report("vorn: %s: %s; the run stops here\n", in.where().c_str(), in.fault().c_str());
                    r.status = 1;
                }
                break;
            }
            // A record found after a damaged index, or cut by the end of the file: the record
            // is processed with what was read; the run's exit status reports the loss.
            if (!in.fault().empty()) {
                report("vorn: %s: %s%s\n", in.where().c_str(), in.fault().c_str(),
                       IOSREC < 0 ? "; the record keeps only the groups before it" : "");
                r.status = 1;
            }
            blank_stale_preface();
            const std::string why = decode_record();
            if (!why.empty()) {
                ++r.not_inverted[unusable_kind(why)];
                if (keep_going) {
                    report("vorn: %s: unusable record: %s; written unchanged\n", in.where().c_str(),
                           why.c_str());
                    if (none) break;
                    // This path skips prepare_output_record(), so the record gets neither the
                    // preface conversion nor collected results; only the format version is set.
                    SAOREC.IDFI(80) = 5;
                    WRITSAO(out);
                    ++r.records;
                    if (on_record) on_record(r.records);
                    continue;
                }
                report("vorn: %s: unusable record: %s; the run stops here\n", in.where().c_str(),
                       why.c_str());
                RUNPAR.ISTAT = 1;
                r.status = 1;
                break;
            }
            invert_sounding();
            ++r.inverted;
            if (none) break;
            prepare_output_record();
            std::string err;
            if (!WRITSAO(out, &err)) {
                report("vorn: %s: cannot write the record: %s; the run stops here\n",
                       in.where().c_str(), err.c_str());
                r.status = 1;
                break;
            }
            ++r.records;
            if (on_record) on_record(r.records);
        }
    } catch (const RunStop& stop) {
        report("vorn: %s: %s; the run stops here\n", in.where().c_str(), stop.what());
        r.status = 1;
    }
    return r;
}

int run_main(int argc, char** argv) {
    // Batch mode is chosen by the first argument alone; an input file of that name can be given as
    // "vorn -- batch". Passing argv + 1 makes "batch" the argv[0] of batch_main.
    if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return batch_main(argc - 1, argv + 1);
    std::vector<std::string> positional;
    bool keep_going = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && (a == "--help" || a == "-h")) {
            std::fputs(USAGE, stderr);
            return 0;
        } else if (!options_done && a == "--version") {
            report("vorn %s (inversion %s)\n", VORN_VERSION, RUNPAR.VERSN.c_str());
            return 0;
        } else if (!options_done && a == "--keep-going") {
            keep_going = true;
        } else if (!options_done && a.size() > 1 && a[0] == '-' && a[1] == '-') {
            report("vorn: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        } else {
            // Other arguments with a single dash land here too, so "-5" is positional, as is
            // whatever follows "--".
            positional.push_back(a);
        }
    }

    reset_run_state();
    RunRequest req;
    set_run_settings(positional, req.input, req.output);
    // run_file resets the shared records once more, so the clamped settings have to travel in the
    // request.
    req.DHSTEP = TABPRF.DHSTEP;
    req.QPTOL = QPSEG.QPTOL;
    req.keep_going = keep_going;
    req.progress = true;
    return run_file(req).status;
}

RunOutcome run_file(const RunRequest& req) {
    // The reset must come before the settings are stored, as it clears TABPRF and QPSEG. Clamping
    // here serves callers that fill a RunRequest themselves; values already clamped pass through
    // unchanged.
    reset_run_state();
    TABPRF.DHSTEP = req.DHSTEP;
    QPSEG.QPTOL = req.QPTOL;
    clamp_settings(TABPRF.DHSTEP, QPSEG.QPTOL);
    const bool keep_going = req.keep_going;
    const std::string& INNAME = req.input;
    const std::string& OUTNAME = req.output;
    RunOutcome outcome;
    int32_t GOTREC = 0;
    int status = 0;

    SaoInput in;
    if (!in.open(INNAME)) {
        report("vorn: cannot open input file '%s': %s\n", INNAME.c_str(), std::strerror(errno));
        outcome.status = 1;
        return outcome;
    }

    const bool none = is_none(OUTNAME);
    SaoOutput out;
    std::string temp;
    if (!none) {
        temp = temp_name_for(OUTNAME);
        // The size test leaves room for the terminating NUL; with a longer name the handlers are
        // not installed. The name is stored before they are, so a signal finds it complete.
        if (req.handle_signals && temp.size() < sizeof g_temp_path) {
            std::strcpy(g_temp_path, temp.c_str());
            std::signal(SIGINT, on_signal);
            std::signal(SIGTERM, on_signal);
            std::signal(SIGHUP, on_signal);
        }
        if (!out.open(temp)) {
            report("vorn: cannot create output file '%s': %s; records are processed but not written\n",
                   OUTNAME.c_str(), std::strerror(errno));
            if (req.handle_signals) g_temp_path[0] = '\0';
            status = 1;
        }
    }

    Progress progress;
    progress.on = progress.on && req.progress;
    const RecordLoopResult r = process_records(in, out, none, keep_going,
                                               [&](long n) {
                                                   progress.tick(n);
                                                   if (req.on_record) req.on_record(n);
                                               });
    progress.done();
    GOTREC = r.GOTREC;
    if (r.status != 0) status = r.status;
    // Tests r.status rather than status: a fault in the loop has already been reported, while a
    // failed opening of the output must not hide this message.
    if (GOTREC == 0 && r.status == 0)
        report("vorn: %s: no complete record in the input%s\n", INNAME.c_str(),
               none ? "" : "; no output file is kept");

    in.close();
    if (!none && out.is_open()) {
        if (GOTREC == 0) {
            // Without a complete record the temporary file goes, and so does a file already
            // standing under the output name.
            out.close_delete();
            std::error_code ec;
            fs::remove(OUTNAME, ec);
        } else if (!out.close()) {
            report("vorn: writing '%s' failed: %s\n", OUTNAME.c_str(), std::strerror(errno));
            std::error_code ec;
            fs::remove(temp, ec);
            status = 1;
        } else {
            std::error_code ec;
            // The output appears under its final name only here, replacing an older file in one
            // step. A run stopped by a fault after its first complete record also arrives here, so
            // the records written before the fault are kept.
            fs::rename(temp, OUTNAME, ec);
            if (ec) {
                report("vorn: cannot move the output into place as '%s': %s (left as '%s')\n",
                       OUTNAME.c_str(), ec.message().c_str(), temp.c_str());
                status = 1;
            }
        }
    }
    // The handlers stay installed after the run; the empty name keeps them from unlinking
    // anything.
    if (req.handle_signals) g_temp_path[0] = '\0';
    outcome.status = status;
    outcome.GOTREC = GOTREC;
    outcome.records = r.records;
    outcome.inverted = r.inverted;
    outcome.not_inverted = r.not_inverted;
    return outcome;
}

}  // namespace vorn
