// What became of the records of a run: written with a profile, or without one and why. The one
// definition of "inverted" that the single-file command line, the batch (summary and report)
// and Python use.
#pragma once
#include <string>

#include "vorn/vorn.h"

namespace vorn {

// The text of an inversion status (status word 2): "profile inverted", "too few F2 data
// points", ...; "" for a value the inversion does not set.
const char* inversion_status_text(int status);

using RecordCounts = Counts;

// Counts the record just written: with a profile when its status word 2 is 2 and it holds
// groups 51 and 52, else under the reason its status gives.
void count_written_record(RecordCounts& c);
// Counts a record written as it was read (an unusable record passed through), under `kind`.
void count_passed_through(RecordCounts& c, const std::string& kind);

}  // namespace vorn
