#include "run/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/run_context.h"
#include "common/datafile.h"
#include "common/runstop.h"
#include "run/collect.h"
#include "run/decode.h"
#include "run/inversion_call.h"
#include "run/parallel.h"
#include "run/run_settings.h"
#include "state/runstate.h"
#include "run/safe_output.h"
#include "state/slots.h"
#include "sao/support.h"
#include "run/temp_files.h"
#include "sao/fixedcol.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "vorn/vorn.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

const char* const BATCH_HINT = "to process several files use: vorn batch -o DIR FILE...";

bool is_none(const std::string& name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s == "NONE";
}


// A message on standard error, on a line of its own after any progress line; or into the run's
// report buffer when one is set (a batch collects each file's reports). When the run keeps a
// report log (the library's Run), the message is kept there too, without its "vorn: " and with
// the record it concerns.
void put_report(const std::string& text) {
    if (!report_to_stderr()) {
        report_printf("%s", text.c_str());
        return;
    }
    if (t_bound_run != nullptr && t_bound_run->progress_open) {
        std::fputc('\n', stderr);
        t_bound_run->progress_open = false;
    }
    report_printf("%s", text.c_str());
}

void log_report(ReportKind kind, const std::string& file, long record, long line, std::string text) {
    if (t_bound_run == nullptr || t_bound_run->report_log == nullptr) return;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    t_bound_run->report_log->push_back(Report{file, record, line, kind, std::move(text)});
}

std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, again);
    va_end(again);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    return s;
}

// A message of the run as a whole: "vorn: TEXT".
__attribute__((format(printf, 2, 3))) void report(ReportKind kind, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    put_report(text);
    log_report(kind, {}, 0, 0, text.rfind("vorn: ", 0) == 0 ? text.substr(6) : text);
}

// A message about record `record` of `file`, whose last line read is `line`: "vorn: FILE,
// record N, line L: TEXT".
void report_record(ReportKind kind, const std::string& file, long record, long line, const std::string& text) {
    put_report("vorn: " + file + ", record " + std::to_string(record) + ", line " + std::to_string(line) + ": " + text);
    log_report(kind, file, record, line, text);
}

// A message about the record at `in`.
__attribute__((format(printf, 3, 4))) void report_at(ReportKind kind, const SaoInput& in, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    report_record(kind, in.name(), in.record(), in.line(), text);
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
        rs().progress_open = true;
    }
    void tick(long records) {
        count = records;
        if (!on || records < 300) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(250)) return;
        last = now;
        show(now);
    }
    // The closing line, once a progress line was shown: the records with and without a profile.
    void done(const RecordCounts& c) {
        if (!shown) return;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r\033[Kvorn: %s; %.0f per second\n", c.text().c_str(), s > 0 ? c.records / s : 0.0);
        rs().progress_open = false;
    }
};

}  // namespace

std::string set_run_settings(const std::vector<std::string>& positional, std::string& in, std::string& out) {
    rs().RUNPAR.IDEBUG = 0;
    rs().TABPRF.DHSTEP = 0.0f;
    rs().QPSEG.QPTOL = 0.0f;
    in.clear();
    out = "NONE";
    std::string error;
    if (positional.empty()) {
        in = "INSAO.SAO";
        out = "OUTSAO.SAO";
    }
    if (positional.size() > 4) {
        error = "too many arguments (" + std::to_string(positional.size()) +
                "; at most INPUT OUTPUT DHSTEP QPTOL); " + BATCH_HINT;
    }
    for (std::size_t k = 0; k < positional.size() && k < 4; ++k) {
        const std::string& arg = positional[k];
        if (k == 0) {
            in = arg;
            out = "NONE";
        } else if (k == 1) {
            out = arg;
        } else {
            const bool dh = k == 2;
            const std::string why = read_run_setting(dh ? RunSetting::DHSTEP : RunSetting::QPTOL,
                                                     dh ? "DHSTEP" : "QPTOL", arg, dh ? rs().TABPRF.DHSTEP : rs().QPSEG.QPTOL);
            if (!why.empty() && error.empty()) error = why + "; " + BATCH_HINT;
        }
    }
    return error;
}

void prepare_output_record() {
    PrefaceTime aa;
    if (aa_preface_time(rs().SAOREC.PREFAC, rs().SAOREC.IDFI(GROUP_PREFACE), aa)) {
        aa_preface_to_ff();  // the settings the run took are written down with the time
    } else if (rs().SAOREC.PREFAC.compare(0, 2, "FF") != 0 && rs().SAOREC.PREFAC.compare(0, 2, "FE") != 0) {
        rs().SAOREC.IDFI(GROUP_PREFACE) = 77;  // the preface length of the "FE" style
        PREFCONV(rs().SAOREC.PREFAC, rs().RUNPAR.IYEAR4, rs().RUNPAR.IDAY, rs().RUNPAR.IMONTH, rs().RUNPAR.IDMON, rs().RUNPAR.IHR,
                 rs().RUNPAR.MINU, rs().RUNPAR.ISEC);
    }
    collect_results();
    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
}

RecordLoopResult process_records(SaoInput& in, SaoOutput& out, bool none, bool keep_going,
                                 const std::function<void(long)>& on_record,
                                 const std::function<bool()>& should_stop) {
    RecordLoopResult r;
    int32_t IOSREC = 0, gotrec = 0;
    // The data files found missing while the record was inverted: one line each, once a run.
    auto missing_files = [] {
        for (const std::string& note : take_missing_data_notes()) report(ReportKind::DataFile, "vorn: %s\n", note.c_str());
    };
    auto stop = [&](const char* why) {
        report_at(ReportKind::Fault, in, "%s; the run stops here\n", why);
        missing_files();
        r.status = 1;
    };
    // Writes the record; false when the run stops. Values written as missing are reported; a
    // record the writer refuses (a value its field cannot show) is unusable: with --keep-going
    // its lines go out as they were read (not those of a record cut by the end of the input,
    // whose lines are not whole). `counted`: the record is already counted as unusable.
    bool as_read = false;  // the last record written went out as it was read
    auto write_record = [&](bool counted) {
        std::string err;
        as_read = false;
        const bool ok = WRITSAO(out, &err);
        if (!out.notes().empty()) {
            report_at(ReportKind::Output, in, "%s\n", out.notes().c_str());
            r.status = 1;
        }
        if (!ok && out.refused() && keep_going && IOSREC == 0) {
            out.write_text(in.record_text());
            out.end_record();
            report_at(ReportKind::UnusableRecord, in, "unusable record: %s; written as read\n", err.c_str());
            as_read = true;
            if (!counted) ++r.unusable;
            if (!out.failed()) return true;
        }
        if (out.failed()) {
            r.write_failed = true;
            stop(("cannot write the output: " + out.error()).c_str());
            return false;
        }
        if (ok) return true;
        if (out.refused()) {
            report_at(ReportKind::Fault, in, "unusable record: %s; the run stops here\n", err.c_str());
            rs().RUNPAR.ISTAT = 1;
        } else {
            report_at(ReportKind::Fault, in, "cannot write the record: %s; the run stops here\n", err.c_str());
        }
        r.status = 1;
        return false;
    };
    try {
        for (;;) {
            if (should_stop && should_stop()) break;
            refill_before_read();
            READSAO(IOSREC, in, gotrec, rs().RUNPAR.ISTAT);
            r.got_record = gotrec != 0;
            if (rs().RUNPAR.ISTAT > 0) {
                if (!in.fault().empty()) {
                    report_at(ReportKind::Fault, in, "%s; the run stops here\n", in.fault().c_str());
                    r.status = 1;
                } else {
                    r.completed = true;
                }
                break;
            }
            // A record found after a damaged index, or cut by the end of the file: the record
            // is processed with what was read; the run's exit status reports the loss.
            if (!in.fault().empty()) {
                report_at(ReportKind::LostInput, in, "%s%s\n", in.fault().c_str(),
                       IOSREC < 0 ? "; the record keeps only the groups before it" : "");
                r.status = 1;
            }
            blank_stale_preface();
            const std::string why = decode_record();
            if (!why.empty()) {
                if (keep_going) {
                    report_at(ReportKind::UnusableRecord, in, "unusable record: %s; written unchanged\n",
                           why.c_str());
                    ++r.unusable;
                    if (none) break;
                    rs().SAOREC.IDFI(IDFI_VERSION) = 5;
                    if (!write_record(true)) break;
                    ++r.records;
                    count_passed_through(r.counts, unusable_kind(why));
                    if (on_record) on_record(r.records);
                    continue;
                }
                report_at(ReportKind::Fault, in, "unusable record: %s; the run stops here\n",
                       why.c_str());
                rs().RUNPAR.ISTAT = 1;
                r.status = 1;
                break;
            }
            invert_sounding();
            missing_files();
            if (none) break;
            prepare_output_record();
            if (!write_record(false)) break;
            ++r.records;
            if (as_read) count_passed_through(r.counts, "unwritable value");
            else count_written_record(r.counts);
            if (on_record) on_record(r.records);
        }
    } catch (const std::bad_alloc&) {
        stop("out of memory");
    } catch (const std::exception& e) {
        stop(e.what());
    } catch (...) {
        stop("unknown fault");
    }
    return r;
}


namespace {

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A line of at most `max` characters (the rest of a longer line is skipped); false at the end.
bool bounded_line(std::FILE* f, std::string& line, std::size_t max) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            const int d = std::fgetc(f);
            if (d != '\n' && d != EOF) std::ungetc(d, f);
            break;
        }
        if (line.size() < max) line.push_back(static_cast<char>(c));
    }
    return any;
}

// True when the first record of the file carries this program's version stamp in its first
// group-2 line: the index (two lines), group 1 (one line of at most 16 values), then group 2.
bool written_by_vorn(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::string l1, l2, g1, g2, err;
    const bool have = bounded_line(f, l1, 256) && bounded_line(f, l2, 256) && bounded_line(f, g1, 1024) &&
                      bounded_line(f, g2, 1024);
    std::fclose(f);
    if (!have) return false;
    int32_t n1 = 0, n2 = 0;
    if (l1.size() < 6 || !fixedcol::read_int(l1.substr(0, 3), n1, err) ||
        !fixedcol::read_int(l1.substr(3, 3), n2, err))
        return false;
    if (n1 < 1 || n1 > 16 || n2 < 1) return false;
    return has_version_stamp(g2);
}

// Standard output through the in-memory writer: each record is handed on as soon as it is
// written, so the output streams and a write error ends the run at once.
struct StdoutDrain {
    SaoOutput& out;
    bool failed = false;
    void operator()() {
        const std::string& t = out.text();
        if (t.empty() || failed) return;
        const bool ok = std::fwrite(t.data(), 1, t.size(), stdout) == t.size() && std::fflush(stdout) == 0;
        const int e = errno;
        out.open_memory("<standard output>");
        if (!ok) {
            failed = true;
            throw std::runtime_error("cannot write to standard output: " + std::string(std::strerror(e)));
        }
    }
};

// The records of the file INNAME inverted on req.threads threads (run/parallel.h) and written in
// order into `out`, with the bytes and messages of process_records; none when the file cannot
// be taken that way (then nothing was written). The records from a chunk that reported
// anything on are taken by this thread's run, as process_records takes them.
std::optional<RecordLoopResult> process_records_in_parallel(const std::string& INNAME, SaoOutput& out,
                                                            const RunRequest& req,
                                                            const std::function<void(long)>& on_record) {
    std::string text;
    {
        std::ifstream f(INNAME, std::ios::binary);
        if (!f) return std::nullopt;
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) return std::nullopt;
    }
    const std::optional<std::vector<RecordSpan>> spans = independent_records(text, INNAME);
    if (!spans) return std::nullopt;
    RunOptions options;
    options.dhstep_km = rs().TABPRF.DHSTEP;
    options.qp_tolerance = rs().QPSEG.QPTOL;
    options.keep_going = req.keep_going;
    RecordLoopResult r;
    const std::size_t resume =
        invert_in_parallel(text, INNAME, *spans, options, req.threads, [&](std::size_t first, std::size_t count, Outcome& o) {
            for (std::size_t i = 0; i < count; ++i) {
                out.write_text(o.output[i].text);
                out.end_record();
                if (out.failed()) {
                    const RecordSpan& s = (*spans)[first + i];
                    r.write_failed = true;
                    r.status = 1;
                    report_record(ReportKind::Fault, INNAME, s.record, s.last_line,
                                  "cannot write the output: " + out.error() + "; the run stops here\n");
                    return false;
                }
                r.got_record = true;
                ++r.records;
                on_record(r.records);
            }
            r.counts.add(o.counts);
            return true;
        });
    if (r.write_failed) return r;
    if (resume == spans->size()) {
        r.completed = true;
        return r;
    }
    // The rest on this thread, in this run (which has inverted nothing yet).
    const RecordSpan& from = (*spans)[resume];
    SaoInput rest;
    rest.open_text(text.substr(from.offset), INNAME);
    rest.number_from(from.record, from.first_line);
    const long before = r.records;
    const RecordLoopResult tail =
        process_records(rest, out, false, req.keep_going, [&](long n) { on_record(before + n); });
    r.status = std::max(r.status, tail.status);
    r.got_record = r.got_record || tail.got_record;
    r.completed = tail.completed;
    r.records += tail.records;
    r.unusable += tail.unusable;
    r.counts.add(tail.counts);
    r.write_failed = tail.write_failed;
    return r;
}

RunOutcome run_file_checked(const RunRequest& req) {
    rs().TABPRF.DHSTEP = req.DHSTEP;
    rs().QPSEG.QPTOL = req.QPTOL;
    clamp_run_settings(rs().TABPRF.DHSTEP, rs().QPSEG.QPTOL);
    const std::string& INNAME = req.input;
    const std::string& OUTNAME = req.output;
    RunOutcome outcome;
    outcome.status = 1;
    // The input cannot be opened or the output cannot be made: the run ends before reading.
    auto cannot_open = [&](const char* why) {
        report(ReportKind::Fault, "vorn: cannot open input file '%s': %s\n", INNAME.c_str(), why);
        return outcome;
    };
    auto cannot_create = [&](const char* why) {
        report(ReportKind::Output, "vorn: cannot create output file '%s': %s; nothing was read\n", OUTNAME.c_str(), why);
        return outcome;
    };

    // The input: a name that can be opened, not a folder; standard input for "-".
    const bool from_stdin = INNAME == "-";
    struct stat in_st {};
    if (from_stdin ? ::fstat(STDIN_FILENO, &in_st) != 0 : ::stat(INNAME.c_str(), &in_st) != 0) {
        return cannot_open(std::strerror(errno));
    }
    if (S_ISDIR(in_st.st_mode)) {
        return cannot_open("it is a directory");
    }
    const Identity in_id = identity_of(in_st);
    SaoInput in;
    if (!in.open(from_stdin ? "/dev/stdin" : INNAME)) {
        return cannot_open(std::strerror(errno));
    }

    // The output, checked and created before anything is read.
    const bool none = is_none(OUTNAME);
    const bool to_stdout = OUTNAME == "-";
    const std::string target = none || to_stdout ? OUTNAME : output_target(OUTNAME);
    bool existed = false;  // a regular file of the output's name was there before the run
    bool direct = false;   // an existing device or pipe: written directly, no temporary file
    if (to_stdout) {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && identity_of(st) == in_id) {
            report(ReportKind::Output, "vorn: standard output is the input file '%s'; refused, nothing was read\n", INNAME.c_str());
            outcome.status = 2;
            return outcome;
        }
    } else if (!none) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (identity_of(st) == in_id) {
                report(ReportKind::Output, "vorn: output '%s' is the input file '%s'; refused, nothing was read\n", OUTNAME.c_str(),
                       INNAME.c_str());
                outcome.status = 2;
                return outcome;
            }
            if (S_ISDIR(st.st_mode)) {
                return cannot_create("it is a directory");
            }
            if (!S_ISREG(st.st_mode)) {
                direct = true;
            } else {
                existed = true;
                if (st.st_size > 0 && !req.force && !written_by_vorn(target)) {
                    report(ReportKind::Output, "vorn: output '%s' exists and was not written by vorn (its first record has no "
                           "\"VR\" version stamp in group 2); not replaced, nothing was read (--force "
                           "replaces it)\n",
                           OUTNAME.c_str());
                    outcome.status = 2;
                    return outcome;
                }
            }
        } else if (errno != ENOENT) {
            return cannot_create(std::strerror(errno));
        }
    }

    // Declared before the writer, so the file is closed before the temporary name is removed.
    SafeOutput temp;
    SaoOutput out;
    std::optional<ConsoleRedirect> console_to_stderr;
    std::optional<StdoutDrain> drain;
    if (to_stdout) {
        out.open_memory("<standard output>");
        console_to_stderr.emplace(stderr);
        drain.emplace(StdoutDrain{out, false});
    } else if (direct) {
        if (!out.open(target)) {
            return cannot_create(std::strerror(errno));
        }
    } else if (!none) {
        if (req.remove_stale) remove_stale_temp_files(target);
        std::string why;
        if (!temp.create(target, why)) {
            return cannot_create(why.c_str());
        }
        if (!out.open(temp.path())) {
            return cannot_create(std::strerror(errno));
        }
    }

    Progress progress;
    progress.on = progress.on && req.progress;
    const auto on_record = [&](long n) {
        if (drain) (*drain)();
        progress.tick(n);
        if (req.on_record) req.on_record(n);
    };
    std::optional<RecordLoopResult> in_parallel;
    if (req.threads > 1 && !from_stdin && !none && S_ISREG(in_st.st_mode))
        in_parallel = process_records_in_parallel(INNAME, out, req, on_record);
    const RecordLoopResult r = in_parallel ? *in_parallel : process_records(in, out, none, req.keep_going, on_record);
    in.close();
    // The records of the output that stays (none when it is removed below).
    RecordCounts kept = r.counts;
    int status = r.status;
    const std::string shown = from_stdin ? "standard input" : INNAME;
    if (!r.got_record && r.status == 0)
        report(ReportKind::LostInput, "vorn: %s: no complete record in the input%s\n", shown.c_str(),
               none || to_stdout || direct ? ""
               : existed                   ? "; the existing output is kept as it was"
                                           : "; no output file is kept");
    if (r.unusable > 0) {
        report(ReportKind::UnusableRecord, "vorn: %s: %ld unusable record%s passed through unchanged\n", shown.c_str(), r.unusable,
               r.unusable == 1 ? "" : "s");
        status = 1;
    }

    if (to_stdout) {
        try {
            (*drain)();
        } catch (const std::exception& e) {
            report(ReportKind::Output, "vorn: %s\n", e.what());
            status = 1;
        }
    } else if (direct) {
        if (!out.close() && !r.write_failed) {
            report(ReportKind::Output, "vorn: writing '%s' failed: %s\n", OUTNAME.c_str(), std::strerror(errno));
            status = 1;
        }
    } else if (!none) {
        // Moved into place only when this run wrote a complete record and every write went
        // through; otherwise the temporary file goes and an existing output stays as it was.
        const bool complete = r.got_record && r.records > 0 && !r.write_failed;
        bool write_failed = r.write_failed;
        if (complete && !out.close()) {
            report(ReportKind::Output, "vorn: writing '%s' failed: %s\n", OUTNAME.c_str(), std::strerror(errno));
            status = 1;
            write_failed = true;
        }
        SafeOutput::Commit c = SafeOutput::Commit::not_flushed;
        if (complete && !write_failed) {
            std::string why;
            const std::string left = temp.path();
            c = temp.commit(why, true);
            if (c == SafeOutput::Commit::not_flushed) {
                report(ReportKind::Output, "vorn: writing '%s' failed: %s\n", OUTNAME.c_str(), why.c_str());
                write_failed = true;
            } else if (c == SafeOutput::Commit::not_moved) {
                report(ReportKind::Output, "vorn: cannot move the output into place as '%s': %s (left as '%s')\n", OUTNAME.c_str(),
                       why.c_str(), left.c_str());
            } else if (c == SafeOutput::Commit::folder) {
                report(ReportKind::Output, "vorn: '%s' is in place, but its folder could not be flushed to the disk: %s\n",
                       OUTNAME.c_str(), why.c_str());
            }
            if (c != SafeOutput::Commit::done) status = 1;
        }
        if (c == SafeOutput::Commit::not_flushed) {
            out.close();
            temp.discard();
            kept = RecordCounts{};
            const std::string kept =
                existed ? "the existing '" + OUTNAME + "' is kept as it was" : "no output file is left";
            if (write_failed)
                report(ReportKind::Output, "vorn: the output could not be written completely; %s\n", kept.c_str());
            else if (existed && !(!r.got_record && r.status == 0))  // (that case has said so)
                report(ReportKind::Output, "vorn: no complete record was written; %s\n", kept.c_str());
        }
    }
    outcome.status = status;
    outcome.got_record = r.got_record;
    outcome.records = r.records;
    outcome.unusable = r.unusable;
    outcome.counts = kept;
    progress.done(kept);
    return outcome;
}

}  // namespace

RunOutcome run_file(const RunRequest& req) {
    ScopedRun run;
    run.state().console_buffer = req.console_buffer;
    run.state().report_buffer = req.report_buffer;
    run.state().report_log = req.report_log;
    try {
        return run_file_checked(req);
    } catch (const std::bad_alloc&) {
        report(ReportKind::Fault, "vorn: %s: out of memory; the run stops here\n", req.input.c_str());
    } catch (const std::exception& e) {
        report(ReportKind::Fault, "vorn: %s: %s; the run stops here\n", req.input.c_str(), e.what());
    } catch (...) {
        report(ReportKind::Fault, "vorn: %s: unknown fault; the run stops here\n", req.input.c_str());
    }
    RunOutcome failed;
    failed.status = 1;
    return failed;
}

}  // namespace vorn
