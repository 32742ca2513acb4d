// vorn as a library: SAO records inverted into electron-density profiles, as the vorn program
// inverts them, from files or from memory.
//
//   vorn::Run run(vorn::RunOptions::parse("1", "0.01"));
//   vorn::Outcome o = run.invert_file("day.sao");       // o.output: the records written
//   for (const vorn::Report& r : o.reports) std::cerr << vorn::render(r) << '\n';
//
// A Run is one run of the program: its settings, the values it carries from one sounding to the
// next (the station's field constants, the last sunspot lookup, the format texts of the last
// record) and where its messages go. Runs are independent of each other: several may live on one
// thread, and a run may move to another thread between calls (one call at a time per run).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The run's settings, read and checked in one place (the command line, `vorn batch` and Python
// all use parse).
struct RunOptions {
    float dhstep_km = 1.0f;      // height step of the profile table, km: 0 = no table, else 1..100
    float qp_tolerance = 0.01f;  // tolerance of the quasi-parabolic fit: 0 = no fit, else 0.001..1
    bool keep_going = false;     // write an unusable record unchanged and go on, instead of stopping

    // The settings from their texts as the command line gives them: a value not above 0 is 0,
    // others are clamped to the range. Throws std::invalid_argument with the usage error for a
    // text that is not a finite number.
    static RunOptions parse(std::string_view dhstep, std::string_view qptol);
    // Clamps the two values as parse does; throws std::invalid_argument for a value that is not
    // a finite number.
    RunOptions checked() const;
};

// The inversion status of a sounding (the second status word of its analysis flags).
enum class Status : int {
    NoUsableTraceData = 0,
    ProfileInverted = 2,
    ERangeError = 4,
    F2RangeError = 5,
    F1RangeError = 6,
    ETraceUnreasonable = 7,
    F2TraceUnreasonable = 8,
    F1TraceUnreasonable = 9,
    F1TooThick = 10,
    F1Oscillating = 11,
    TooFewF2Points = 12,
    F2Oscillating = 18,
    F1RootsTooSevere = 25,
    F2RootsTooSevere = 26,
};
// "profile inverted", "too few F2 data points", ...; "" for a value the inversion does not set.
const char* status_text(Status s);
const char* status_text(int status);

// What a report is about.
enum class ReportKind : int {
    Fault,           // the run stopped there
    LostInput,       // input was lost (a damaged index, a record cut by the end of its file)
    UnusableRecord,  // a record the run could not use (stopped, or written unchanged)
    DataFile,        // a data file the run looked for and did not find
    Output,          // writing or moving the output failed, or the output was refused
};
// "fault", "lost input", "unusable record", "data file", "output".
const char* kind_text(ReportKind k);

// One message of a run. `record` and `line` are 0 when it concerns no record; `text` is the
// message without the file and record it names.
struct Report {
    std::string file;
    long record = 0;
    long line = 0;
    ReportKind kind = ReportKind::Fault;
    std::string text;
};
// As the program writes it: "vorn: day.sao, record 3, line 120: ...".
std::string render(const Report& r);

// One SAO record as its text, and where it came from (its file, its number there and its first
// line). The text of a record written by a run is the record of format version 5.
struct Sounding {
    std::string file;
    long record = 0;
    long line = 0;
    std::string text;
};

// The records written, with a profile or without one and why: the one definition of "inverted"
// that the command line, the batch (summary and report) and Python use.
struct Counts {
    long records = 0;       // records written
    long with_profile = 0;  // written with status 2 and a profile table (groups 51 and 52)
    // Written without a profile, by reason: "status 0: no usable trace data", "status 2: no
    // profile table (DHSTEP 0)", or the kind of an unusable record passed through ("invalid
    // time (written as read)").
    std::map<std::string, long> without;
    // The same records by kind: written by the inversion, by status (status 2 when it wrote no
    // table), and written as read, by the kind of record ("invalid time").
    std::map<Status, long> not_inverted;
    std::map<std::string, long> passed_through;

    long without_profile() const;
    void add(const Counts& other);
    // The reasons, most frequent first: "125 status 0: no usable trace data, 20 status 12: ...".
    std::string reasons_text() const;
    // "476 records, 330 with a profile, 146 without (125 status 0: ..., ...)".
    std::string text() const;
};

// What became of a run's records. One result for every form of a run.
struct Outcome {
    int status = 0;           // as vorn's exit status: 0 normal end, 1 a fault stopped the run or
                              // input was lost, 2 refused before anything was read
    bool got_record = false;  // a record was read to its end
    bool completed = false;   // the input was read to its end: no fault stopped the run and no
                              // stop was asked
    long records = 0;         // records written (or processed, with no output), including those of
                              // an output file that could not be kept
    long unusable = 0;        // unusable records written unchanged (keep_going)
    Counts counts;            // the records of the output that stays
    std::vector<Report> reports;
    // The records written, for the forms that keep them in memory; `line` is a record's first
    // line in that output.
    std::vector<Sounding> output;
    // The console messages (what the program writes to standard output besides the records).
    std::string console;

    // Another part of the same run after this one (the next file of a run over several): its
    // records follow these in the output, its `completed` holds.
    void add(const Outcome& later);
};

// Asked before each record; true stops the run there (Ctrl-C in an interactive host).
using StopCheck = std::function<bool()>;

// What a run carries from one sounding to the next; none of it makes a result depend on the
// soundings before (a change of station computes the station's constants afresh).
struct Carried {
    bool station_known = false;  // field constants computed for a station
    float gyrofrequency_MHz = 0.0f;  // full electron gyrofrequency
    float dip_rad = 0.0f;            // magnetic dip as the group-path integrals use it
    float latitude_deg = 0.0f, longitude_deg = 0.0f;
    int sunspot_year = -1, sunspot_month = -1;  // the last sunspot lookup (-1: none)
    float sunspot_number = -1.0f;
};

class Run {
public:
    explicit Run(const RunOptions& options = {});
    ~Run();
    Run(Run&&) noexcept;
    Run& operator=(Run&&) noexcept;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const RunOptions& options() const;
    Carried carried() const;

    // One sounding: its record inverted and written (Outcome::output holds it).
    Outcome invert(const Sounding& s, const StopCheck& should_stop = {});
    // The records of an SAO text in order, numbered from `record` at `line` in `file`.
    Outcome invert_text(std::string_view text, const std::string& file, long record = 1, long line = 1,
                        const StopCheck& should_stop = {});
    // The records of a file, into memory.
    Outcome invert_file(const std::string& path, const StopCheck& should_stop = {});
    // A file into another, as `vorn INPUT OUTPUT DHSTEP QPTOL` does (written under a temporary
    // name and moved into place; OUTPUT the INPUT, or an existing file vorn did not write, is
    // refused unless `force`). "-" is standard input or output.
    Outcome invert_file(const std::string& input, const std::string& output, bool force = false);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The records of a file, into memory, inverted on `threads` threads: the output and reports of
// Run(options).invert_file(path), in less time. Chunks of consecutive soundings are inverted in
// runs of their own (what a run carries changes no result); a file whose records depend on the
// one before (group 1 with fewer than five values; version 0 or 1 records with groups 51-53 or
// 58-60), or that does not read cleanly, and every chunk from one that reports anything on, are
// inverted on the calling thread. `should_stop` is asked between chunks.
Outcome invert_file_in_parallel(const std::string& path, const RunOptions& options, int threads,
                                const StopCheck& should_stop = {});
// The same for files in order, as one run of their records (each file ending where its own
// records end): the result of Run(options).invert_file of each in turn with one Run.
Outcome invert_files_in_parallel(const std::vector<std::string>& paths, const RunOptions& options, int threads,
                                 const StopCheck& should_stop = {});

// The records of an SAO file or text as they stand (nothing inverted). Throws std::runtime_error
// naming the file, record and line of a record that cannot be read.
std::vector<Sounding> read_records(const std::string& path);
// The records written one after the other into `path` (through a temporary file, moved into
// place when complete). Throws std::runtime_error when writing fails.
void write_records(const std::string& path, const std::vector<Sounding>& records);

}  // namespace vorn
