// The numeric conversions, written once: INT truncates toward zero, ANINT/NINT round halves
// away from zero, and a value stored into a 16-bit integer keeps its low 16 bits (modulo 2^16).
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorn {

// INT(x) into 32 bits. NaN gives 0 and out-of-range values saturate (C++ leaves both undefined).
inline int32_t f_int(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Store a 32-bit value into a 16-bit integer, keeping its low 16 bits (40000 -> -25536).
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// Store into a 16-bit integer, saturating at its limits instead of wrapping.
inline int16_t sat16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// INT(x) stored into a 16-bit integer: truncated toward zero, then kept to its low 16 bits (wrap16).
inline int16_t f_int16(double x) { return wrap16(f_int(x)); }

// ANINT in single precision: halves away from zero.
inline float f_anint(float x) { return std::round(x); }
inline double f_anint(double x) { return std::round(x); }

// NINT: nearest integer, halves away from zero.
inline int32_t f_nint(double x) { return f_int(std::round(x)); }

// "Rounded to 0.001": ANINT(x*1000)/1000 in float.
inline float round3(float x) { return std::round(x * 1000.0f) / 1000.0f; }
// "Rounded to 0.01".
inline float round2(float x) { return std::round(x * 100.0f) / 100.0f; }

// Frequency index INT((f + 0.0005)/step) computed in 32 bits and saturated to 16 bits.
inline int16_t freq_index(float f, float step) { return sat16(f_int((f + 0.0005f) / step)); }

}  // namespace vorn
