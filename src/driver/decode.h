// Decoding of one record read into the SAO buffers into the shared run state: the refill of the
// trace arrays, preface style, time, sounder settings, characteristics, geophysical constants,
// traces and frequency indices.
#pragma once
#include <cstdint>
#include <string>

namespace vorn {

// Preface styles: 1 old style, 2 "FF", 3 "FE", 0 none of these.
struct Preface {
    int32_t PRESTY = 0;
    int32_t PREOFF = 0;
};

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
std::string decode_sounder_settings(const Preface& p);
// The values the driver takes from the record (geophysical constants, characteristics, the
// heights of the F2, F1, E and Ea traces and the Ea frequencies) must be finite: the reader
// accepts "NaN" and "Infinity" as the Fortran runtime does.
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
