// The library's Run: a run state of its own, bound to the calling thread for each call, and the
// record loop of the program over files or memory.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/run_context.h"
#include "run/driver.h"
#include "run/parallel.h"
#include "run/run_settings.h"
#include "run/safe_output.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "state/outcome.h"
#include "state/runstate.h"
#include "vorn/vorn.h"

namespace vorn {

// Starts from the default options. The first setting that cannot be read decides the message;
// qptol is not looked at once dhstep has failed.
RunOptions RunOptions::parse(std::string_view dhstep, std::string_view qptol) {
    RunOptions o;
    std::string why = read_run_setting(RunSetting::DHSTEP, "dhstep", std::string(dhstep), o.dhstep_km);
    if (why.empty()) why = read_run_setting(RunSetting::QPTOL, "qptol", std::string(qptol), o.qp_tolerance);
    if (!why.empty()) throw std::invalid_argument(why);
    return o;
}

// Finiteness is tested before clamping, because comparisons with NaN are false and a clamp may let
// it through. The object itself stays as it is; the corrected copy is returned.
RunOptions RunOptions::checked() const {
    RunOptions o = *this;
    if (!std::isfinite(o.dhstep_km)) throw std::invalid_argument("dhstep is not a finite number");
    if (!std::isfinite(o.qp_tolerance)) throw std::invalid_argument("qptol is not a finite number");
    clamp_run_settings(o.dhstep_km, o.qp_tolerance);
    return o;
}


const char* kind_text(ReportKind k) {
    switch (k) {
        case ReportKind::Fault: return "fault";
        case ReportKind::LostInput: return "lost input";
        case ReportKind::UnusableRecord: return "unusable record";
        case ReportKind::DataFile: return "data file";
        case ReportKind::Output: return "output";
    }
    return "";
}

std::string render(const Report& r) {
    // A record number of 0 marks a report about no particular record, such as an input file that
    // cannot be opened; the place is then left out.
    if (r.record <= 0) return "vorn: " + r.text;
    return "vorn: " + r.file + ", record " + std::to_string(r.record) + ", line " + std::to_string(r.line) + ": " +
           r.text;
}

namespace {

// The whole lines of `text` from line `from` (1-based) up to line `to`, as SaoInput counts lines
// (LF, CR LF or CR alone ends a line).
class LineCutter {
public:
    explicit LineCutter(std::string_view text) : text_(text) {}
    std::string take_to(long to) {
        const std::size_t start = pos_;
        while (line_ < to && pos_ < text_.size()) {
            const char c = text_[pos_++];
            // In CR LF the CR is passed over and the LF counts, so the pair makes one line; a CR
            // at the very end of the text counts by itself.
            if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'))) ++line_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }
    long line() const { return line_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    long line_ = 0;
};

}  // namespace

struct Run::Impl {
    RunOptions options;
    // Lives as long as the Run, so what one call leaves in the state is there for the next;
    // carried() reads it from here.
    std::unique_ptr<RunState> state = std::make_unique<RunState>();
    bool started = false;

    // Binds the run for one call: its settings in place, its reports and console messages into
    // `o`.
    struct Call {
        Impl& run;
        Outcome& out;
        RunBinding bound;
        std::string console, reports;
        // The settings are written anew at each call. The state receives pointers to this object's
        // own strings and to o.reports, so the Call must neither move nor be outlived by their
        // use.
        Call(Impl& r, Outcome& o) : run(r), out(o), bound(*r.state) {
            RunState& s = *r.state;
            s.RUNPAR.IDEBUG = 0;
            s.TABPRF.DHSTEP = r.options.dhstep_km;
            s.QPSEG.QPTOL = r.options.qp_tolerance;
            s.console_file = nullptr;
            s.console_buffer = &console;
            s.report_buffer = &reports;
            s.report_log = &o.reports;
        }
        // The state outlives the Call, so the pointers have to be cleared before the strings go,
        // also when an exception ends the call. The Outcome must be declared before the Call,
        // because it is still written to here.
        ~Call() {
            RunState& s = *run.state;
            s.console_buffer = nullptr;
            s.report_buffer = nullptr;
            s.report_log = nullptr;
            out.console += console;
        }
    };

    // The record loop over `in` into memory, each record written kept with its origin.
    void loop(SaoInput& in, Outcome& o, const StopCheck& should_stop) {
        SaoOutput out;
        out.open_memory(in.name());
        long lines = 0;  // lines written so far
        const auto take = [&](long) {
            Sounding s{in.name(), in.record(), lines + 1, out.take_text()};
            lines += static_cast<long>(std::count(s.text.begin(), s.text.end(), '\n'));
            o.output.push_back(std::move(s));
        };
        RecordLoopResult r = process_records(in, out, false, options.keep_going, take, should_stop);
        // The records and reports are already in `o`, through `take` and the report log; cleared
        // here, they are not handed to o.add() a second time.
        r.reports.clear();  // (kept in o.reports as they came)
        r.output.clear();
        o.add(r);
    }
};

Run::Run(const RunOptions& options) : impl_(std::make_unique<Impl>()) { impl_->options = options.checked(); }
// Destructor and moves are defaulted here, where Impl is a complete type, as unique_ptr needs it
// to delete one. A moved-from Run holds no Impl, and its other methods must not be called before
// it is assigned again.
Run::~Run() = default;
Run::Run(Run&&) noexcept = default;
Run& Run::operator=(Run&&) noexcept = default;

const RunOptions& Run::options() const { return impl_->options; }

// A snapshot by value; later calls on the Run do not change it.
Carried Run::carried() const {
    const RunState& s = *impl_->state;
    Carried c;
    c.station_known = s.SEQCTL.FLDSET;
    c.gyrofrequency_MHz = s.SEQCTL.FLDSTN[0];
    c.dip_rad = s.SEQCTL.FLDSTN[1];
    c.latitude_deg = s.SEQCTL.FLDSTN[2];
    c.longitude_deg = s.SEQCTL.FLDSTN[3];
    c.sunspot_year = s.PREDST.IYRSAV;
    c.sunspot_month = s.PREDST.MONSAV;
    c.sunspot_number = s.PREDST.SSNV;
    return c;
}

Outcome Run::invert(const Sounding& s, const StopCheck& should_stop) {
    // Unset numbers become 1, so that reports have a record above 0 and render() prints their
    // place.
    return invert_text(s.text, s.file, s.record > 0 ? s.record : 1, s.line > 0 ? s.line : 1, should_stop);
}

Outcome Run::invert_text(std::string_view text, const std::string& file, long record, long line,
                         const StopCheck& should_stop) {
    Outcome o;
    Impl::Call call(*impl_, o);
    SaoInput in;
    in.open_text(std::string(text), file);
    // Lets text cut from the middle of a file be reported with the record and line numbers of that
    // file; invert_files_in_parallel() relies on this for the rest of a file.
    in.number_from(record, line);
    impl_->loop(in, o, should_stop);
    return o;
}

Outcome Run::invert_file(const std::string& path, const StopCheck& should_stop) {
    Outcome o;
    Impl::Call call(*impl_, o);
    SaoInput in;
    if (!in.open(path)) {
        o.status = 1;
        o.reports.push_back(Report{path, 0, 0, ReportKind::Fault,
                                   "cannot open input file '" + path + "': " + std::strerror(errno)});
        return o;
    }
    impl_->loop(in, o, should_stop);
    return o;
}

// Unlike the other overload, this hands run_file() the settings but not this Run's state, so
// nothing kept from earlier calls is passed along.
Outcome Run::invert_file(const std::string& input, const std::string& output, bool force) {
    Outcome o;
    RunRequest req;
    req.input = input;
    req.output = output;
    req.DHSTEP = impl_->options.dhstep_km;
    req.QPTOL = impl_->options.qp_tolerance;
    req.keep_going = impl_->options.keep_going;
    req.force = force;
    std::vector<Report> reports;
    // Logged into a separate vector because the assignment below replaces the whole of `o`, its
    // reports included.
    req.report_log = &reports;
    o = run_file(req);
    o.reports = std::move(reports);
    return o;
}

Outcome invert_file_in_parallel(const std::string& path, const RunOptions& options, int threads,
                                const StopCheck& should_stop) {
    return invert_files_in_parallel({path}, options, threads, should_stop);
}

Outcome invert_files_in_parallel(const std::vector<std::string>& paths, const RunOptions& options, int threads,
                                 const StopCheck& should_stop) {
    // What is not inverted in chunks goes to one run, in order: a file that cannot be cut, and
    // every part from a chunk that reported anything on. A message said once a run is then said
    // by that run once, as by a run over all the files: chunks before it reported nothing, and a
    // chunk after it that repeats the message is not clean and goes to that run too.
    std::optional<Run> serial;
    // Created when first needed and then kept for all remaining files, so that its state passes
    // from one serial part to the next.
    auto in_serial = [&]() -> Run& {
        if (!serial) serial.emplace(options);
        return *serial;
    };
    Outcome all;
    all.completed = true;
    for (const std::string& path : paths) {
        if (should_stop && should_stop()) {
            all.completed = false;
            break;
        }
        std::string text;
        std::optional<std::vector<RecordSpan>> spans;
        // With one thread, or a file that cannot be read here, spans stays empty and the serial
        // run takes the file; its invert_file() also makes the report when the file does not open.
        if (threads > 1) {
            std::ifstream f(path, std::ios::binary);
            if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            if (f && !f.bad()) spans = independent_records(text, path);
        }
        if (!spans) {
            all.add(in_serial().invert_file(path, should_stop));
        } else {
            // A stop and a chunk with reports both end the parallel part early. The flag tells
            // them apart; without it, a stop would send the remaining records to the serial run.
            bool stopped = false;
            const std::size_t resume = invert_in_parallel(
                text, path, *spans, options.checked(), threads, [&](std::size_t, std::size_t, Outcome& o) {
                    if (should_stop && should_stop()) {
                        stopped = true;
                        return false;
                    }
                    all.add(o);
                    return true;
                });
            if (stopped) {
                all.completed = false;
                break;
            }
            // resume is the first span whose outcome was not taken over. With 100 spans and resume
            // = 40, the text from span 40 to the end of the file goes to the serial run, under its
            // own record and line numbers.
            if (resume < spans->size()) {
                const RecordSpan& from = (*spans)[resume];
                all.add(in_serial().invert_text(std::string_view(text).substr(from.offset), path, from.record,
                                                from.first_line, should_stop));
            }
        }
        if (!all.completed) break;
    }
    return all;
}

std::vector<Sounding> read_records(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw std::runtime_error("cannot read '" + path + "'");
    ScopedRun run;
    SaoInput in;
    in.open_text(text, path);
    // Views `text`, which therefore has to stay unchanged until the loop is done.
    LineCutter lines(text);
    std::vector<Sounding> out;
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // A positive status means no record was returned: with a fault it is an error, without one
        // the plain end of the input.
        if (ISTAT > 0) {
            if (!in.fault().empty()) throw std::runtime_error(in.where() + ": " + in.fault());
            break;
        }
        if (!in.fault().empty()) throw std::runtime_error(in.where() + ": " + in.fault());
        const long first = lines.line() + 1;  // the lines before the record belong to it
        out.push_back(Sounding{path, in.record(), first, lines.take_to(in.line())});
        // Tested after the push, so that a record delivered together with the end mark is kept.
        if (IOSREC < 0) break;
    }
    return out;
}

// Nothing is put between the texts, so each must bring its own line ends. Records from
// read_records() are adjoining pieces and join up again as they stood in the file.
void write_records(const std::string& path, const std::vector<Sounding>& records) {
    std::string all;
    for (const Sounding& s : records) all += s.text;
    std::string why;
    if (!write_file_safely(path, all, why)) throw std::runtime_error("writing '" + path + "' failed: " + why);
}

}  // namespace vorn
