// Decoding of one record read into the SAO buffers into the shared run state: the refill of the
// trace arrays, preface style, time, sounder settings, characteristics, geophysical constants,
// traces and frequency indices. The preface itself is decoded in sao/preface.h.
#pragma once
#include <cstdint>
#include <string>

#include "sao/preface.h"

namespace vorn {

// Clear the trace arrays and per-record inputs before a record is read.
void refill_before_read();

// Blank the preface buffer past the record's preface length, so that a short or absent
// preface never shows characters of an earlier record.
void blank_stale_preface();

void load_flags_and_characteristics();
void load_geophysical_constants();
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
