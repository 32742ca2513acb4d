// The run driver: command line, files, the record loop, decoding and result collection.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "state/outcome.h"
#include "vorn/vorn.h"

namespace vorn {

// Reads the positional arguments into the run settings (DHSTEP, QPTOL clamped) and the
// input and output names, with the defaults of the command line. Returns "" or a usage error:
// more than four arguments, or a third or fourth argument that is not a finite number (read by
// read_run_setting; the settings are still set, an unreadable one as 0).
std::string set_run_settings(const std::vector<std::string>& positional, std::string& in, std::string& out);

class SaoInput;
class SaoOutput;

// The run's Outcome (vorn/vorn.h: status 0 or 1, the records written and their counts), and
// what the caller of the loop needs besides.
struct RecordLoopResult : Outcome {
    bool write_failed = false;  // writing the output failed: what was written is incomplete
};

// After the inversion of a record: an old-style preface rewritten in the "FE" style, the
// results collected into the record and the format version set to 5, ready for WRITSAO.
void prepare_output_record();

// The record loop on an opened input and output: read, decode, invert, collect, write, until
// the end of the input or the first fault. With `none` only the first record is inverted and
// nothing is written. Faults are reported on standard error; any exception (the run stop, an
// index check, an exhausted memory, one thrown by on_record) ends the loop with one line naming
// the file, the record and the reason. `on_record` is called after each record written.
// `should_stop` is asked before each record is read; true ends the loop there, with no report.
RecordLoopResult process_records(SaoInput& in, SaoOutput& out, bool none, bool keep_going,
                                 const std::function<void(long)>& on_record = {},
                                 const std::function<bool()>& should_stop = {});

// One run: one input file inverted into one output, as `vorn INPUT OUTPUT DHSTEP QPTOL` does it.
struct RunRequest {
    std::string input;         // SAO input file, or "-" for standard input
    std::string output;        // SAO output file, "-" for standard output (the console messages
                               // then go to standard error), or NONE (only the first record,
                               // nothing written)
    float DHSTEP = 0.0f;       // km, height step of the table; clamped as the command line does
    float QPTOL = 0.0f;        // dimensionless, QP fit tolerance; clamped likewise
    bool keep_going = false;   // pass unusable records through instead of stopping
    // Threads that invert the soundings of the file (run/parallel.h): the bytes and messages of
    // one thread, whatever the number.
    int threads = 1;
    bool progress = false;     // a progress line on standard error when it is a terminal
    bool force = false;        // replace an existing output that this program did not write
    // Remove the stale temporary files of the output first (a batch does it once per folder).
    bool remove_stale = true;
    // Where the run's console messages and fault reports go: collected into these when set
    // (a batch prints each file's together), else standard output and standard error.
    std::string* console_buffer = nullptr;
    std::string* report_buffer = nullptr;
    // Every report also kept here as a Report when set (vorn/vorn.h).
    std::vector<Report>* report_log = nullptr;
    // Called after each record written, with the count so far (progress of a batch, tests); an
    // exception it throws ends the run as any fault does.
    std::function<void(long)> on_record;
};

// What run_file gives: the Outcome of vorn/vorn.h, whose status is the process exit status (2:
// refused before anything was read, OUTPUT being the INPUT or an existing file this program did
// not write, without force) and whose counts are those of the output that stays.
using RunOutcome = Outcome;

// Runs one file from a clean run state; faults are reported on standard error. The output is
// written under a temporary name beside it (see run/temp_files.h) and moved into place at
// the end only when the run wrote a complete record: an existing file of that name is never
// replaced or deleted otherwise. Refused before the input is read: OUTPUT naming the INPUT file
// (device and inode), an existing regular OUTPUT whose first record lacks this program's
// version stamp in group 2 (unless `force`), OUTPUT a directory, an OUTPUT that cannot be
// created. An OUTPUT that exists and is not a regular file (a device, a pipe) is written
// directly. Uses no process-global state but the signal-time registry of temporary files, so
// several runs may go on at once in threads (each with its own run state).
RunOutcome run_file(const RunRequest& req);

}  // namespace vorn
