// Decoding of one record read into the SAO buffers into the shared run state: the refill of the
// trace arrays, preface style, time, sounder settings, characteristics, geophysical constants,
// traces and frequency indices.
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

// Clear the trace arrays and per-record inputs before a record is read.
void refill_before_read();

// Blank the preface buffer past the record's preface length, so that a short or absent
// preface never shows characters of an earlier record.
void blank_stale_preface();

// Each step returns an empty string on success, else why the record is unusable.
std::string decode_preface_style(Preface& p);
std::string decode_time(const Preface& p);
void load_flags_and_characteristics();
void load_geophysical_constants();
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
// The values the driver takes from the record (geophysical constants, characteristics, the
// heights of the F2, F1, E and Ea traces and the Ea frequencies) must be finite: the reader
// accepts "NaN", "Inf" and "Infinity" (any case, signed) in a real field.
std::string check_finite_inputs();
void load_traces();
void load_ea_trace();
void compute_frequency_indices();

// All of the above in the driver's order; empty string when the record can be inverted.
std::string decode_record();

// The kind of a reason decode_record gave, without the record's particulars ("unknown preface
// style", "invalid time", "undecodable sounder settings", "non-finite value").
std::string unusable_kind(const std::string& why);

}  // namespace vorn
