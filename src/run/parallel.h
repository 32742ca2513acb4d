// The soundings of one file inverted on several threads and handed out in order, with the bytes
// of a run on one thread.
//
// What a run carries from one sounding to the next changes no result (state/runstate.h lists it),
// with two exceptions that depend on the record before: group 1 holding fewer than five values
// (the rest is the previous record's), and a record of format version 0 or 1 with groups 51 to 53
// or 58 to 60 (read with the format texts of the last record of version 2 or later). A file with
// neither, whose every record reads without a fault, is cut into chunks of records, and each
// chunk is inverted by a run of its own. The messages stay those of a single run: a chunk that
// reports anything (a fault, a missing data file, a console message) is taken again, from its
// first record on, by the caller's run on one thread.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace vorn {

// One record of a text: its bytes, its number and its lines (1-based, as SaoInput counts them).
struct RecordSpan {
    std::size_t offset = 0, size = 0;
    long record = 0, first_line = 0, last_line = 0;
};

// The records of `text` when each can be inverted in a run of its own (see above); none when
// one cannot or the text does not read cleanly to its end.
std::optional<std::vector<RecordSpan>> independent_records(const std::string& text, const std::string& name);

// Inverts the records on `threads` threads, in chunks of consecutive records. `emit` is called on
// the calling thread for each chunk in order with its Outcome (its records in `output`), until it
// returns false or a chunk reports anything: that chunk's index is returned (the records from its
// first on are the caller's to run), or spans.size() when every chunk was emitted. Chunks are
// handed out while the earlier ones are emitted, at most a few per thread ahead.
std::size_t invert_in_parallel(const std::string& text, const std::string& name, const std::vector<RecordSpan>& spans,
                               const RunOptions& options, int threads,
                               const std::function<bool(std::size_t first, std::size_t count, Outcome&)>& emit);

}  // namespace vorn
