// What became of the records of a run: written with a profile, or without one and why. The one
// definition of "inverted" that the single-file command line, the batch (summary and report)
// and Python use.
#pragma once
#include <map>
#include <string>

namespace vorn {

// The text of an inversion status (status word 2): "profile inverted", "too few F2 data
// points", ...; "" for a value the inversion does not set.
const char* inversion_status_text(int status);

struct RecordCounts {
    long records = 0;       // records written (or processed, with no output)
    long with_profile = 0;  // written with status 2 and a profile table (groups 51 and 52)
    // Records written without a profile, by reason: "status 0: no usable trace data", "status 2:
    // no table (DHSTEP 0)", or the kind of an unusable record passed through ("invalid time").
    std::map<std::string, long> without;
    // The same records by kind: written by the inversion, by status word 2 (including status 2
    // without a table), and written as read, by the kind of record.
    std::map<int, long> by_status;
    std::map<std::string, long> passed;

    long without_profile() const;
    void add(const RecordCounts& other);
    // The reasons, most frequent first: "125 status 0: no usable trace data, 20 status 12: ...".
    std::string reasons_text() const;
    // "476 records, 330 with a profile, 146 without (125 status 0: ..., ...)".
    std::string text() const;
};

// Counts the record just written: with a profile when its status word 2 is 2 and it holds
// groups 51 and 52, else under the reason its status gives.
void count_written_record(RecordCounts& c);
// Counts a record written as it was read (an unusable record passed through), under `kind`.
void count_passed_through(RecordCounts& c, const std::string& kind);

}  // namespace vorn
