// The SAO record layout: the group table (element type, format slots, stated capacity) and the
// format-slot texts by format version.
#pragma once
#include <cstdint>
#include <string>

#include "state/runstate.h"
#include "sao/fixedcol.h"

namespace vorn::sao {

// Format slots A..L as indices 1..12.
enum Slot : int { A = 1, B, C, D, E, F, G, H, I, J, K, L, NSLOT = 12 };

// Element type of a group's buffer.
enum class Elem : char {
    Int,      // 32-bit integer buffer
    Real,     // single-precision buffer
    Height,   // single-precision buffer of trace heights: integer fields (versions 0/1) are converted
    Double,   // double-precision buffer (group 40 from version 2)
    Text,     // 120-character lines (group 2)
    Chars,    // one character per element (groups 3, 54, 55)
    Discard,  // read and dropped (groups 53, 60); derived on output
};

struct GroupDesc {
    Elem elem;
    int read_slot;   // slot of the reader
    int write_slot;  // slot of the writer
    int capacity;    // capacity the layout states (the buffers hold 999 regardless)
};

// Group g = 1..60 as laid out in records of format version `version`.
GroupDesc group_desc(int g, int32_t version);

// Set the twelve slot texts from a record's format version. Versions below 0 take the
// version-0 texts. Slots K and L are left as they were in versions 0 and 1.
void set_format_slots(Arr1<std::string, 12>& slots, int32_t version);

// The parsed format of a slot text; nullptr with a reason when the slot is undefined or bad.
const fixedcol::Format* slot_format(const std::string& text, std::string& err);

// Buffers of the record by group number (nullptr when the group has no buffer of that type).
// Groups 51/52 live in TABPRF and 58/59 in EAPAR/SAOREC and are not returned here.
// A real buffer as a pointer and its size (GEOCON holds 16 elements, the others 999).
struct RealView {
    float* p = nullptr;
    long n = 0;
    explicit operator bool() const { return p != nullptr; }
    float& operator()(long i) const {
        if (i < 1 || i > n) index_fault(i, n);
        return p[i - 1];
    }
};
RealView real_view(Saorec& r, int g);
// The 999-element real buffer of a group (nullptr for group 1, whose GEOCON holds 16).
SaoReal* real_buffer(Saorec& r, int g);
SaoInt* int_buffer(Saorec& r, int g);
std::string* chars_buffer(Saorec& r, int g);

}  // namespace vorn::sao
