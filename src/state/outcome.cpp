/*
 * Tallies how each record of a run ended and turns the tallies into readable text. The two
 * counting functions each add one to the record total and one to either the profile count or a
 * reason in the map of records without a profile, so those two sides sum to the total. Partial
 * tallies and outcomes are merged by addition, and the summary text is built from the merged maps
 * on demand.
 */
#include "state/outcome.h"

#include <algorithm>
#include <vector>

#include "state/runstate.h"
#include "state/slots.h"

namespace vorn {

const char* inversion_status_text(int status) {
    switch (status) {
        case 0: return "no usable trace data";
        case 2: return "profile inverted";
        case 4: return "E-region frequency range error";
        case 5: return "F2-region frequency range error";
        case 6: return "F1-region frequency range error";
        case 7: return "E trace physically unreasonable";
        case 8: return "foF2 beyond the frequency lines or F2 trace unreasonable";
        case 9: return "F1 trace unreasonable";
        case 10: return "F1 layer solution too thick";
        case 11: return "oscillating F1 layer solution";
        case 12: return "too few F2 data points";
        case 18: return "oscillating F2 layer solution";
        case 25: return "F1 layer roots too severe to correct";
        case 26: return "F2 layer roots too severe to correct";
        default: return "";
    }
}

long Counts::without_profile() const {
    long n = 0;
    for (const auto& [why, k] : without) n += k;
    return n;
}

void Counts::add(const Counts& o) {
    records += o.records;
    with_profile += o.with_profile;
    for (const auto& [why, k] : o.without) without[why] += k;
    for (const auto& [s, k] : o.not_inverted) not_inverted[s] += k;
    for (const auto& [why, k] : o.passed_through) passed_through[why] += k;
}

std::string Counts::reasons_text() const {
    std::vector<std::pair<std::string, long>> v(without.begin(), without.end());
    // Largest count first; the stable sort leaves equal counts in the map's own order. The result
    // reads like "3 status 12: too few F2 data points, 1 status 0: no usable trace data".
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string s;
    for (const auto& [why, k] : v) s += (s.empty() ? "" : ", ") + std::to_string(k) + " " + why;
    return s;
}

std::string Counts::text() const {
    std::string s = std::to_string(records) + (records == 1 ? " record, " : " records, ") +
                    std::to_string(with_profile) + " with a profile, " + std::to_string(without_profile()) +
                    " without";
    if (!without.empty()) s += " (" + reasons_text() + ")";
    return s;
}

void count_written_record(RecordCounts& c) {
    ++c.records;
    // Group buffers keep the previous record's values, so the flag is read only when this record's
    // count reaches it; otherwise the status counts as 0.
    const int status = rs().SAOREC.IDFI(GROUP_ANALYSIS_FLAGS) >= IQUALE_STATUS ? rs().SAOREC.IAFLAG(IQUALE_STATUS) : 0;
    const bool table = rs().SAOREC.IDFI(GROUP_PROFILE_HEIGHTS) > 0 && rs().SAOREC.IDFI(GROUP_PROFILE_FREQUENCIES) > 0;
    if (status == 2 && table) {
        ++c.with_profile;
        return;
    }
    std::string why = "status " + std::to_string(status);
    // Status 2 gets here only without a table, so the reason tells a zero height step from a table
    // that was not written.
    if (status == 2) {
        why += rs().TABPRF.DHSTEP > 0.0f ? ": profile inverted, no table written" : ": no profile table (DHSTEP 0)";
    } else if (const char* t = inversion_status_text(status); *t != '\0') {
        why += std::string(": ") + t;
    }
    ++c.without[why];
    // Status 2 without a table is entered here too, despite the map's name.
    ++c.not_inverted[static_cast<Status>(status)];
}

void count_passed_through(RecordCounts& c, const std::string& kind) {
    ++c.records;
    ++c.without[kind + " (written as read)"];
    ++c.passed_through[kind];
}

void Outcome::add(const Outcome& o) {
    status = std::max(status, o.status);
    got_record = got_record || o.got_record;
    // Taken from the outcome added last, unlike the status, which keeps the highest value; the
    // order of merging therefore matters.
    completed = o.completed;
    records += o.records;
    unusable += o.unusable;
    counts.add(o.counts);
    reports.insert(reports.end(), o.reports.begin(), o.reports.end());
    long lines = 0;
    for (const Sounding& s : output) lines += static_cast<long>(std::count(s.text.begin(), s.text.end(), '\n'));
    for (Sounding s : o.output) {
        s.line += lines;
        output.push_back(std::move(s));
    }
    console += o.console;
}

const char* status_text(int status) { return inversion_status_text(status); }
const char* status_text(Status s) { return inversion_status_text(static_cast<int>(s)); }

}  // namespace vorn
