// The preface of a record read into the SAO buffers: its style, its time and the sounder
// settings it gives, decoded into the run state. Needs the run state and sao/support.h only
// (the library vorn_preface), so that the tools that read records link it without the inversion.
#pragma once
#include <cstdint>
#include <string>

namespace vorn {

// Preface styles: 1 old style, 2 "FF", 3 "FE", 4 "AA" (see aa_preface_time), 0 none of these.
struct Preface {
    int32_t PRESTY = 0;
    int32_t PREOFF = 0;
};
inline constexpr int32_t PRESTY_AA = 4;

// The time of a preface of the "AA" style that other sounder systems write: fewer than 77
// characters, two letters, then 17 digits YYYY DDD MM DD HH MM SS (year, day of year, month,
// day of month, hour, minute, second) that form a valid date and time of the years 1000..9999
// whose day of year is that month and day. False for any other preface. `length` is the
// preface's character count (group 3).
struct PrefaceTime {
    int year = 0, day_of_year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool aa_preface_time(const std::string& PREFAC, int32_t length, PrefaceTime& t);

// Each step returns an empty string on success, else why the record is unusable.
std::string decode_preface_style(Preface& p);
std::string decode_time(const Preface& p);
// An "AA" preface carries no sounder settings: the range step is 10 km and the range start 0
// (BASEHT 0), as an old-style preface without those codes gives, and the frequency step is the
// one the record's O traces show (groups 11, 16, 21), rounded to 0.001 MHz; a record whose
// traces give none takes 0.005 MHz. Refused: traces whose frequencies are not evenly spaced,
// disagree on the step, give a step outside 0.005..0.2 MHz or do not end at their layer's
// critical frequency (the driver places point i of n at n - i steps below it), and traces of
// several points without frequencies when no trace gives the step.
std::string decode_sounder_settings(const Preface& p);
// For an "AA" record before it is written: the preface in the "FF" style (77 characters) with
// the record's time and the sounder settings the run used, so that the output decodes to them.
void aa_preface_to_ff();

}  // namespace vorn
