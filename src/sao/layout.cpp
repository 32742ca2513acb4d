/*
 * Describes how each numbered group of a record is stored and where its values live. Going from a
 * group number and format version, group_desc gives the element type and the slots to read and
 * write with; set_format_slots fills those slots with format texts, and slot_format turns a slot's
 * text into a parsed format. The buffer functions then map the same group number to a member of
 * the record passed in. The element type decides which buffer function applies, so the switches
 * here have to agree with one another. The only state kept is a constant table of parsed formats.
 */
#include "sao/layout.h"

#include <array>
#include <utility>

namespace vorn::sao {

// Irregular groups are settled in the switch and the regular trace groups by arithmetic after it.
// The switch runs first, so its entries win: group 47 is in the trace range and would come out as
// Height, but the switch makes it plain Real.
GroupDesc group_desc(int g, int32_t version) {
    switch (g) {
        case 1: case 6: return {Elem::Real, B, B, 16};
        case 2: return {Elem::Text, C, C, 2};
        case 3: case 54: case 55: return {Elem::Chars, D, D, 120};
        case 4: return {Elem::Real, E, E, 50};
        case 5: return {Elem::Int, F, F, 60};
        case 34: case 35: case 36: return {Elem::Int, F, F, 20};
        case 8: case 13: case 18: return {Elem::Height, A, A, 1000};
        case 37: case 38: case 39: case 42: case 57: return {Elem::Real, I, I, 20};
        case 40:
            if (version >= 2) return {Elem::Double, L, L, 121};
            return {Elem::Real, I, I, 20};
        case 41: case 56: return {Elem::Int, G, G, 120};
        case 47: return {Elem::Real, A, A, 320};
        // These groups are read with the text of slot K but written with that of slot A, so a
        // reader and a writer must each take their own slot from the descriptor.
        case 51: case 52: case 58: case 59: return {Elem::Real, K, A, 999};
        case 53: case 60: return {Elem::Discard, K, K, 999};
        default: break;
    }
    if ((g >= 7 && g <= 33) || (g >= 43 && g <= 50)) {
        // Trace groups: the O-traces 7-21 run in fives (heights, true heights, amplitudes,
        // Doppler, frequencies), the X-traces 22-33 and the Es/Ea traces 43-50 in fours.
        int cap = (g <= 11 || (g >= 22 && g <= 25)) ? 400 : 320;
        // k is the position inside a run. Group 16 gives (16 - 7) % 5 = 4, which the O-trace
        // branch lowers to 3 to skip the true heights, so it ends as Real in slot H. Group 25
        // gives (25 - 22) % 4 = 3 and ends the same way.
        int k = g <= 21 ? (g - 7) % 5 : (g <= 33 ? (g - 22) % 4 : (g - 43) % 4);
        if (g <= 21) {
            if (k == 0) return {Elem::Height, A, A, cap};
            if (k == 1) return {Elem::Height, A, A, 1000};
            k -= 1;
        }
        if (k == 0) return {Elem::Height, A, A, cap};
        if (k == 1) return {Elem::Int, J, J, cap};
        if (k == 2) return {Elem::Int, G, G, cap};
        return {Elem::Real, H, H, cap};
    }
    // Reached only for numbers outside 1 to 60. Slot 0 is not a valid slot, so callers must not
    // look up a format with it.
    return {Elem::Discard, 0, 0, 0};
}

void set_format_slots(Arr1<std::string, 12>& s, int32_t version) {
    const bool v2 = version >= 2;
    // The version changes how many lines a group takes: 100 heights need 3 lines of "(40I3)" but 7
    // lines of "(15F8.3)".
    s(A) = v2 ? "(15F8.3)" : "(40I3)";
    s(B) = "(16F7.3)";
    s(C) = "(A120)";
    s(D) = "(120A1)";
    s(E) = "(15F8.3)";
    s(F) = "(60I2)";
    s(G) = "(120I1)";
    s(H) = v2 ? "(15F8.3)" : "(20F6.3)";
    s(I) = version == 1 || v2 ? "(10E11.6E1)" : "(13E9.4E1)";
    s(J) = v2 ? "(40I3)" : "(60I2)";
    // An array reused after a version 2 record still carries these two texts when an older record
    // follows; only an empty slot makes slot_format report it as undefined.
    if (v2) {
        s(K) = "(15E8.3E1)";
        s(L) = "(6E20.12)";
    }
}

namespace {
struct Parsed {
    std::string text;
    fixedcol::Format fmt;
};
// The slot texts of every version, parsed once (a constant table).
const std::array<Parsed, 12>& known_formats() {
    // Built on the first call and never changed afterwards, so the pointers slot_format hands out
    // stay valid. A new text in set_format_slots must be added here too, or slot_format will
    // refuse it.
    static const std::array<Parsed, 12> table = [] {
        const char* texts[12] = {"(40I3)",   "(15F8.3)",    "(16F7.3)",   "(A120)",    "(120A1)",
                                 "(60I2)",   "(120I1)",     "(20F6.3)",   "(13E9.4E1)", "(10E11.6E1)",
                                 "(15E8.3E1)", "(6E20.12)"};
        std::array<Parsed, 12> t;
        for (int i = 0; i < 12; ++i) {
            std::string err;
            t[i].text = texts[i];
            fixedcol::parse_format(texts[i], t[i].fmt, err);
        }
        return t;
    }();
    return table;
}
}  // namespace

// The text is compared character by character with the table, so a well-formed format that is not
// listed, such as "(20I3)", is refused. The caller does not own the result.
const fixedcol::Format* slot_format(const std::string& text, std::string& err) {
    if (text.empty()) {
        err = "format slot not defined for this format version";
        return nullptr;
    }
    for (const Parsed& p : known_formats())
        if (p.text == text) return &p.fmt;
    err = "unknown format \"" + text + "\"";
    return nullptr;
}

// Group 1 is answered first because GEOCON has its own size and real_buffer does not know it. A
// group without a real buffer gives an empty view, which tests as false.
RealView real_view(Saorec& r, int g) {
    if (g == 1) return {r.GEOCON.data(), r.GEOCON.size()};
    SaoReal* b = real_buffer(r, g);
    if (!b) return {};
    return {b->data(), b->size()};
}

// The version is not known here. Group 40 yields VALLEY, shared with group 42, even where
// group_desc calls it Double, so check the element type before using the result.
SaoReal* real_buffer(Saorec& r, int g) {
    SaoReal* b = nullptr;
    switch (g) {
        case 4: b = &r.SCALED; break;
        case 6: b = &r.DOPTAB; break;
        case 7: b = &r.OF2VH; break;
        case 8: b = &r.OF2TH; break;
        case 11: b = &r.OF2FRQ; break;
        case 12: b = &r.OF1VH; break;
        case 13: b = &r.OF1TH; break;
        case 16: b = &r.OF1FRQ; break;
        case 17: b = &r.OEVH; break;
        case 18: b = &r.OETH; break;
        case 21: b = &r.OEFRQ; break;
        case 22: b = &r.XF2VH; break;
        case 25: b = &r.XF2FRQ; break;
        case 26: b = &r.XF1VH; break;
        case 29: b = &r.XF1FRQ; break;
        case 30: b = &r.XEVH; break;
        case 33: b = &r.XEFRQ; break;
        case 37: b = &r.F2THC; break;
        case 38: b = &r.F1THC; break;
        case 39: b = &r.ETHC; break;
        case 40: b = &r.VALLEY; break;  // versions 0 and 1
        case 42: b = &r.VALLEY; break;
        case 43: b = &r.OESVH; break;
        case 46: b = &r.OESFRQ; break;
        case 47: b = &r.OEAVH; break;
        case 50: b = &r.OEAFRQ; break;
        case 57: b = &r.EADESC; break;
        default: return nullptr;
    }
    return b;
}

// The cases are exactly the groups that group_desc marks as Int; keep the two in step.
SaoInt* int_buffer(Saorec& r, int g) {
    switch (g) {
        case 5: return &r.IAFLAG;
        case 9: return &r.OF2AMP;
        case 10: return &r.OF2DOP;
        case 14: return &r.OF1AMP;
        case 15: return &r.OF1DOP;
        case 19: return &r.OEAMP;
        case 20: return &r.OEDOP;
        case 23: return &r.XF2AMP;
        case 24: return &r.XF2DOP;
        case 27: return &r.XF1AMP;
        case 28: return &r.XF1DOP;
        case 31: return &r.XEAMP;
        case 32: return &r.XEDOP;
        case 34: return &r.MEDAF;
        case 35: return &r.MEDAE;
        case 36: return &r.MEDAES;
        case 41: return &r.EDFLAG;
        case 44: return &r.OESAMP;
        case 45: return &r.OESDOP;
        case 48: return &r.OEAAMP;
        case 49: return &r.OEADOP;
        case 56: return &r.PEFLAG;
        default: return nullptr;
    }
}

std::string* chars_buffer(Saorec& r, int g) {
    switch (g) {
        case 3: return &r.PREFAC;
        case 54: return &r.QLETR;
        case 55: return &r.DLETR;
        default: return nullptr;
    }
}

}  // namespace vorn::sao
