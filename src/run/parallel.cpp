/*
 * Splits a text into record spans by a trial read, then inverts chunks of them on a pool of
 * threads. Workers claim chunk numbers from a shared counter and leave each result in that chunk's
 * slot; the calling thread takes the slots in order and passes them to `emit`. One mutex guards
 * the slots, the counters and the stop flag, and one condition variable serves both sides. The
 * first chunk that is not clean, or that `emit` declines, ends the work, and its first record is
 * returned.
 */
#include "run/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "sao/reader.h"
#include "state/runstate.h"
#include "state/slots.h"

namespace vorn {

std::optional<std::vector<RecordSpan>> independent_records(const std::string& text, const std::string& name) {
    ScopedRun scratch;
    SaoInput in;
    in.open_text(text, name);
    std::vector<RecordSpan> spans;
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    std::size_t pos = 0;
    long line = 0;
    // A reference, so the checks below see the group counts of the record just read.
    const auto& IDFI = rs().SAOREC.IDFI;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // A positive ISTAT ends the reading: with a fault the whole text is refused, without one
        // it is the end of input.
        if (ISTAT > 0) {
            if (!in.fault().empty()) return std::nullopt;
            break;
        }
        if (!in.fault().empty() || IOSREC < 0) return std::nullopt;
        if (IDFI(GROUP_GEOPHYSICAL) < 5) return std::nullopt;
        if (IDFI(IDFI_VERSION) < 2) {
            for (int g : {51, 52, 53, 58, 59, 60})
                if (IDFI(g) > 0) return std::nullopt;
        }
        RecordSpan s;
        s.offset = pos;
        s.record = in.record();
        s.first_line = line + 1;
        // The record's bytes: its lines up to the last one read (LF, CR LF or CR ends a line).
        while (line < in.line() && pos < text.size()) {
            const char c = text[pos++];
            // The CR of a CR LF pair is not counted, its LF is, so the pair makes one line.
            if (c == '\n' || (c == '\r' && (pos >= text.size() || text[pos] != '\n'))) ++line;
        }
        s.last_line = line;
        s.size = pos - s.offset;
        spans.push_back(s);
    }
    // Anything after the last record (blank lines) belongs to no record: leave it to one thread.
    if (spans.empty() || pos != text.size()) return std::nullopt;
    return spans;
}

std::size_t invert_in_parallel(const std::string& text, const std::string& name, const std::vector<RecordSpan>& spans,
                               const RunOptions& options, int threads,
                               const std::function<bool(std::size_t, std::size_t, Outcome&)>& emit) {
    const std::size_t n = spans.size();
    threads = std::max(1, threads);
    // Chunks small enough to keep every thread busy to the end, large enough that a fresh run per
    // chunk costs nothing beside the inversions.
    const std::size_t per = std::clamp<std::size_t>(n / (static_cast<std::size_t>(threads) * 8), 1, 16);
    const std::size_t chunks = (n + per - 1) / per;
    const std::size_t ahead = static_cast<std::size_t>(threads) * 4;  // chunks done but not yet emitted, at most

    struct Slot {
        bool done = false;
        Outcome outcome;
        std::exception_ptr fault;
    };
    std::vector<Slot> slots(chunks);
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0, emitted = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(m);
                // The window bounds the results held in memory: with 4 threads, chunk 16 waits
                // until chunk 0 has been emitted.
                cv.wait(lock, [&] { return stop || next >= chunks || next < emitted + ahead; });
                if (stop || next >= chunks) return;
                k = next++;
            }
            Slot result;
            try {
                const RecordSpan& a = spans[k * per];
                const RecordSpan& b = spans[std::min(n, (k + 1) * per) - 1];
                Run run(options);
                result.outcome = run.invert_text(std::string_view(text).substr(a.offset, b.offset + b.size - a.offset),
                                                 name, a.record, a.first_line);
            } catch (...) {
                // An exception leaving a thread's function would terminate the process; kept here,
                // it only marks the chunk as not clean.
                result.fault = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m);
                slots[k] = std::move(result);
                // Set after the move, which overwrites the slot with the result's own false flag.
                slots[k].done = true;
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);

    std::size_t resume = n;
    for (std::size_t k = 0; k < chunks; ++k) {
        Slot got;
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return slots[k].done; });
            // Moving the result out under the lock leaves `emit` to run without holding up the
            // workers.
            got = std::move(slots[k]);
        }
        const std::size_t first = k * per, count = std::min(n, first + per) - first;
        const Outcome& o = got.outcome;
        const bool clean = !got.fault && o.status == 0 && o.completed && o.reports.empty() && o.console.empty() &&
                           o.output.size() == count && o.unusable == 0;
        if (!clean || !emit(first, count, got.outcome)) {
            resume = first;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m);
            emitted = k + 1;
        }
        cv.notify_all();
    }
    {
        // Reached on early and normal ends alike. Workers waiting for the window wake and leave;
        // one in the middle of a chunk finishes it first, so the joins may take that long.
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    for (std::thread& t : pool) t.join();
    return resume;
}

}  // namespace vorn
