// The run driver: command line, files, the record loop, decoding and result collection.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorn {

// Reads the positional arguments into the run settings (DHSTEP, QPTOL clamped) and the
// input and output names, with the defaults of the command line.
void set_run_settings(const std::vector<std::string>& positional, std::string& in, std::string& out);

class SaoInput;
class SaoOutput;

struct RecordLoopResult {
    int status = 0;       // 0 normal end, 1 the run stopped at a fault or input was lost
    int32_t GOTREC = 0;   // 1 once a record was read to its end
    long records = 0;     // records written (or processed, with no output)
    long inverted = 0;    // records that went through the inversion
    std::map<std::string, long> not_inverted;  // unusable records by kind (unusable_kind)
};

// After the inversion of a record: an old-style preface rewritten in the "FE" style, the
// results collected into the record and the format version set to 5, ready for WRITSAO.
void prepare_output_record();

// The record loop on an opened input and output: read, decode, invert, collect, write, until
// the end of the input or the first fault. With `none` only the first record is inverted and
// nothing is written. Faults are reported on standard error.
RecordLoopResult process_records(SaoInput& in, SaoOutput& out, bool none, bool keep_going,
                                 const std::function<void(long)>& on_record = {});

// One run: one input file inverted into one output, as the classic command line does it.
struct RunRequest {
    std::string input;         // SAO input file
    std::string output;        // SAO output file, or NONE (only the first record, nothing written)
    float DHSTEP = 0.0f;       // km, height step of the table; clamped as the command line does
    float QPTOL = 0.0f;        // dimensionless, QP fit tolerance; clamped likewise
    bool keep_going = false;   // pass unusable records through instead of stopping
    bool progress = false;     // a progress line on standard error when it is a terminal
    // Remove the temporary output on SIGINT, SIGTERM and SIGHUP. A batch handles the signals
    // itself (several runs at once) and turns this off.
    bool handle_signals = true;
    std::function<void(long)> on_record;  // called with the count after each record written
};

struct RunOutcome {
    int status = 0;            // process exit status of the run: 0 normal end, 1 fault or loss
    int32_t GOTREC = 0;        // 1 once a record was read to its end
    long records = 0;          // records written (or processed, with no output)
    long inverted = 0;         // records that went through the inversion
    std::map<std::string, long> not_inverted;  // unusable records by kind
};

// Name of the temporary file a run writes its output to before renaming it to `out`.
std::string temp_name_for(const std::string& out);

// Runs one file from a clean run state; faults are reported on standard error.
RunOutcome run_file(const RunRequest& req);

// The whole program; returns the process exit status.
int run_main(int argc, char** argv);

// `vorn batch ...` (argv[0] is "batch"): many files, one run each, on several threads.
int batch_main(int argc, char** argv);

}  // namespace vorn
