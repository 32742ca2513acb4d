/*
 * Turns one record held in the SAO buffers into the shared run state that the inversion works
 * from. refill_before_read clears the inputs before the read, and blank_stale_preface tidies the
 * preface once its length is known. decode_record then runs the steps in order, passing the
 * preface style to the steps that pick characters by column, and stops at the first non-empty
 * reason. Steps already run have written to the shared state by then, so a refused record leaves
 * it partly updated.
 */
#include "driver/decode.h"

#include <cmath>

#include "common/fortran.h"
#include "driver/runstate.h"
#include "driver/sao_access.h"
#include "driver/support.h"

namespace vorn {

namespace {

constexpr float DEGRAD = 0.017453292f;

// Columns count from 1, and a column outside the buffer reads as a blank, so callers need no
// length check.
char pref(int i) {
    const std::string& p = SAOREC.PREFAC;
    return (i >= 1 && i <= static_cast<int>(p.size())) ? p[static_cast<std::size_t>(i - 1)] : ' ';
}
int32_t d(int i) { return CHAR_NUM(pref(i)); }

}  // namespace

void refill_before_read() {
    TRCDAT.ITRCF.fill(9999);
    TRCDAT.TRACEL.fill(999.9f);
    TRCDAT.FRQDAT.fill(0.0f);
    TRCDAT.HGTDAT.fill(0.0f);
    EAPAR.EAFRQ.fill(0.0f);
    EAPAR.FOEA = 0.0f;
    EAPAR.NEATAB = 0;
    // Both minima start above any real height, so the first trace point that load_trace meets
    // replaces them.
    DRVLOC.HMINF = 9999.0f;
    DRVLOC.HMINF2 = 9999.0f;
    SAOREC.SCALED.fill(0.0f);
    LAYPAR.FTOPE = -1.0f;  // set by the result hand-off when the inversion reaches it
}

void blank_stale_preface() {
    std::string& p = SAOREC.PREFAC;
    if (p.size() < 120) p.resize(120, ' ');
    int32_t n = SAOREC.IDFI(3);
    if (n < 0) n = 0;
    // Index n is the first character past the preface, since columns count from 1. A negative
    // length counts as zero and blanks the whole buffer.
    for (std::size_t i = static_cast<std::size_t>(n); i < p.size(); ++i) p[i] = ' ';
}

// Length is tested before letters: under 77 characters the preface can only be old style, even if
// it begins with F. PREOFF is what the old-style column numbers are shifted by, so "FE" finds the
// old column 1 at column 20.
std::string decode_preface_style(Preface& p) {
    p = Preface{};
    if (SAOREC.IDFI(3) < 77) {
        // An old-style preface begins with the digits of the year; a letter there marks a style
        // of its own, such as "AA" followed by the date and time only, which carries none of the
        // sounder settings.
        const unsigned char c = static_cast<unsigned char>(pref(1));
        if (c >= 'A' && c <= 'Z') {
            return "preface of unknown style \"" + SAOREC.PREFAC.substr(0, 2) + "\" (" +
                   std::to_string(SAOREC.IDFI(3)) +
                   " characters; an old-style preface begins with digits, and this one gives no frequency step, "
                   "range step or range start)";
        }
        p.PRESTY = 1;
        p.PREOFF = 0;
        return {};
    }
    if (pref(1) == 'F') {
        if (pref(2) == 'F') p.PRESTY = 2;
        if (pref(2) == 'E') p.PRESTY = 3;
        p.PREOFF = 19;
    }
    if (p.PRESTY == 0) {
        return "preface of unknown style \"" + SAOREC.PREFAC.substr(0, 2) + "\" (" +
               std::to_string(SAOREC.IDFI(3)) + " characters; expected an old-style preface of fewer than 77 characters or one beginning \"FE\" or \"FF\")";
    }
    return {};
}

// "FF" has its time in fixed columns, while the other styles share one layout shifted by PREOFF.
// The year keeps two digits. Day 366 is accepted whatever the year, and second 60 is refused.
std::string decode_time(const Preface& p) {
    int32_t yr, day, hr, mi, se;
    if (p.PRESTY == 2) {
        yr = 10 * d(5) + d(6);
        day = 100 * d(7) + 10 * d(8) + d(9);
        hr = 10 * d(14) + d(15);
        mi = 10 * d(16) + d(17);
        se = 10 * d(18) + d(19);
    } else {
        const int o = p.PREOFF;
        yr = 10 * d(o + 1) + d(o + 2);
        day = 100 * d(o + 3) + 10 * d(o + 4) + d(o + 5);
        hr = 10 * d(o + 6) + d(o + 7);
        mi = 10 * d(o + 8) + d(o + 9);
        se = 10 * d(o + 10) + d(o + 11);
    }
    RUNPAR.IYR = wrap16(yr);
    RUNPAR.IDAY = wrap16(day);
    RUNPAR.IHR = wrap16(hr);
    RUNPAR.MINU = wrap16(mi);
    RUNPAR.ISEC = wrap16(se);
    if (RUNPAR.IDAY < 1 || RUNPAR.IDAY > 366 || RUNPAR.IHR < 0 || RUNPAR.IHR > 23 || RUNPAR.MINU < 0 ||
        RUNPAR.MINU > 59 || RUNPAR.ISEC < 0 || RUNPAR.ISEC > 59) {
        return "invalid time in the preface (day of year " + std::to_string(RUNPAR.IDAY) + ", " +
               std::to_string(RUNPAR.IHR) + ":" + std::to_string(RUNPAR.MINU) + ":" +
               std::to_string(RUNPAR.ISEC) + ")";
    }
    return {};
}

void load_flags_and_characteristics() {
    for (int k = 1; k <= 20; ++k) SNDINP.IQUALE(k) = wrap16(SAOREC.IAFLAG(k));
    // collect_results copies IQUALE back into the record's status words, so a record processed
    // before could bring in a 2 here, which the output step takes as a finished F2 result.
    SNDINP.IQUALE(2) = 0;
    const auto& S = SAOREC.SCALED;
    SNDINP.FOF2 = S(1);
    // Any value above 99 becomes the one missing-value mark, 9999, which load_traces then takes as
    // no F1 layer.
    SNDINP.FOF1 = S(2) > 99.0f ? 9999.0f : S(2);
    SNDINP.FMINF = S(7);
    SNDINP.FMINE = S(8);
    SNDINP.FOE = S(9);
    SNDINP.HPF = S(11);
    LAYPAR.ZME = S(15);
    RUNPAR.FOEP = S(28);
    RUNPAR.REALIN(43) = S(28);
    RUNPAR.REALIN(44) = S(31);
    // Taken from every record: SCALED is cleared before each read, so a record without these
    // characteristics reports them as missing instead of the previous sounding's values.
    LAYPAR.ZHALF = S(34);
    RUNPAR.FOF2P = S(35);
}

void load_geophysical_constants() {
    const auto& G = SAOREC.GEOCON;
    SNDINP.FH2 = 0.5f * G(1);
    INVSTA.DIPA = DEGRAD * G(2);
    RUNPAR.REALIN(1) = G(3);
    RUNPAR.REALIN(2) = G(4);
    RUNPAR.ISSN = sat16(f_int(G(5)));
}

// Zero step, zero height step and a start of -999 mean "not decoded" and are tested at the end.
// This must succeed before load_traces, which divides by both steps.
std::string decode_sounder_settings(const Preface& p) {
    float& FQINCR = RUNPAR.FQINCR;
    float& HGRID = RUNPAR.HGRID;
    float& BASEHT = RUNPAR.BASEHT;
    FQINCR = 0.0f;
    HGRID = 0.0f;
    BASEHT = -999.0f;
    if (p.PRESTY == 2) {
        FQINCR = static_cast<float>(d(33)) + 0.1f * static_cast<float>(d(34)) + 0.01f * static_cast<float>(d(35)) +
                 0.001f * static_cast<float>(d(36));
        const int32_t m = d(47);
        // With several frequencies per coarse step, the fine step X replaces the coarse one. For a
        // coarse step of 0.1 and m = 2, X = 0 gives 0.1 / 2 = 0.05, X = 0.025 gives 0.025, and X =
        // 0.005 leaves 0.1.
        if (m > 1) {
            const float X = static_cast<float>(d(42)) + 0.1f * static_cast<float>(d(43)) +
                            0.01f * static_cast<float>(d(44)) + 0.001f * static_cast<float>(d(45));
            if (!(X > 0.0f)) {
                FQINCR = FQINCR / static_cast<float>(m);
            } else if (!(m == 2 && std::fabs(X - 0.005f) <= 0.0001f)) {
                FQINCR = X;
            }
        }
        // Rounds to 0.001, so 0.1 / 3 becomes 0.033.
        FQINCR = static_cast<float>(f_int(FQINCR * 1000.0f + 0.5f)) / 1000.0f;
        switch (pref(60)) {
            case '2': HGRID = 2.5f; break;
            case '5': HGRID = 5.0f; break;
            case 'A': HGRID = 10.0f; break;
            default: break;
        }
        // The base lies one height step below the first range, so that range gets index 1 in
        // load_trace: a start of 60 with a step of 5 gives 55, and (60 - 55) / 5 = 1.
        BASEHT = static_cast<float>(1000 * d(56) + 100 * d(57) + 10 * d(58) + d(59)) - HGRID;
    } else {
        const int o = p.PREOFF;
        switch (pref(o + 35)) {
            case '0': FQINCR = 0.2f; break;
            case '1': FQINCR = 0.1f; break;
            case '2': FQINCR = 0.05f; break;
            case '3': FQINCR = 0.025f; break;
            case '4': FQINCR = 0.01f; break;
            default: FQINCR = 0.005f; break;
        }
        switch (pref(o + 54)) {
            case '0': HGRID = 2.5f; break;
            case '1': HGRID = 5.0f; break;
            default: HGRID = 10.0f; break;
        }
        // Unlisted codes for the two steps fall back to a default, but an unlisted start code
        // leaves -999 and the record is refused.
        switch (pref(o + 55)) {
            case '0': BASEHT = 0.0f; break;
            case '1': BASEHT = 10.0f - HGRID; break;
            case '2': BASEHT = 60.0f - HGRID; break;
            case '3': BASEHT = 160.0f - HGRID; break;
            default: break;
        }
    }
    if (FQINCR == 0.0f || HGRID == 0.0f || BASEHT == -999.0f) {
        if (!(FQINCR != 0.0f)) return "sounder settings give no frequency step";
        if (!(HGRID != 0.0f)) return "sounder settings give no height step (range-step code '" + std::string(1, pref(60)) + "')";
        return "sounder settings give no range start";
    }
    return {};
}

namespace {

// Load one trace of n points lying below the critical frequency fc into column col.
// track: 0 none, 1 into HMINF/MINHF(1), 2 into HMINF2/MINHF(2).
void load_trace(int group, int32_t n, float fc, int col, int track_f2) {
    const float FQINCR = RUNPAR.FQINCR;
    // Point n sits on the last grid step not above fc, and each earlier point one step lower. With
    // fc = 5.03 and a step of 0.05, F0 is 5.00 and point n - 2 lies at 4.90. The small addition
    // keeps a value already on the grid from dropping a step through float error.
    const float F0 = static_cast<float>(f_int((fc + 0.0005f) / FQINCR)) * FQINCR;
    for (int32_t i = n; i >= 1; --i) {
        const float f = F0 - static_cast<float>(n - i) * FQINCR;
        const int32_t K = f_int(f / FQINCR + 0.001f);
        if (K < 1 || K > 2048) continue;  // no place on the frequency grid
        const float h = sao_real(group, i);
        // Points run from high to low frequency and the test is strict, so among equal lowest
        // heights the highest frequency is kept.
        if (track_f2 == 1 && h < DRVLOC.HMINF) {
            DRVLOC.HMINF = h;
            SNDINP.MINHF(1) = static_cast<i16>(K);
        } else if (track_f2 == 2 && h < DRVLOC.HMINF2) {
            DRVLOC.HMINF2 = h;
            SNDINP.MINHF(2) = static_cast<i16>(K);
        }
        TRCDAT.TRACEL(K, col) = h;
        TRCDAT.ITRCF(K, col) = sat16(f_int((h - RUNPAR.BASEHT + 0.0005f) / RUNPAR.HGRID));
    }
}

int32_t group_count(int g) {
    int32_t n = SAOREC.IDFI(g);
    if (n < 0) n = 0;
    if (n > 999) n = 999;
    return n;
}

}  // namespace

void load_traces() {
    const int32_t NE = group_count(17), NF = group_count(7), NF1 = group_count(12);
    SNDINP.IQUALE(4) = SNDINP.FOF1 < 50.0f ? 1 : 0;
    // The first minimum belongs to the lowest F trace: F1 when foF1 is present, otherwise F2.
    if (NF > 0) load_trace(7, NF, SNDINP.FOF2, 2, SNDINP.IQUALE(4) == 0 ? 1 : 2);
    // F1 shares column 2 with F2 and is loaded second, so its points win where the two overlap.
    if (NF1 > 0) load_trace(12, NF1, SNDINP.FOF1, 2, 1);
    SNDINP.IQUALE(1) = 2;
    if (NE > 0) {
        SNDINP.IQUALE(1) = 1;
        load_trace(17, NE, SNDINP.FOE, 3, 0);
    }
}

void load_ea_trace() {
    EAPAR.EAFRQ.fill(0.0f);
    const int32_t n = SAOREC.IDFI(47);
    // Frequencies and heights are paired by position, so groups of unequal length are ignored and
    // EAFRQ stays zero.
    if (n > 0 && n == SAOREC.IDFI(50)) {
        const int32_t m = n < 320 ? n : 320;
        for (int32_t i = 1; i <= m; ++i) {
            EAPAR.EAFRQ(i) = sao_real(50, i);
            EAPAR.EAHGT(i) = sao_real(47, i);
        }
    }
}

void compute_frequency_indices() {
    auto index = [](float f, float limit) -> i16 {
        // Zero, negative or too large frequencies, including the 9999 mark, get index 9999 instead
        // of a grid position.
        return (f > 0.0f && f < limit) ? freq_index(f, RUNPAR.FQINCR) : static_cast<i16>(9999);
    };
    SNDINP.IFOE = index(SNDINP.FOE, 10.0f);
    SNDINP.MINFE = index(SNDINP.FMINE, 10.0f);
    SNDINP.IFOM = index(SNDINP.FOF2, 50.0f);
    SNDINP.IFOF1 = index(SNDINP.FOF1, 50.0f);
    SNDINP.MINFF = index(SNDINP.FMINF, 50.0f);
    SNDINP.DIP = INVSTA.DIPA;
}

std::string check_finite_inputs() {
    const auto& R = SAOREC;
    auto bad = [](int g, int32_t i) {
        return "group " + std::to_string(g) + " value " + std::to_string(i) + " is not a finite number";
    };
    for (int32_t i = 1; i <= 5 && i <= R.IDFI(1); ++i)
        if (!std::isfinite(R.GEOCON(i))) return bad(1, i);
    for (int32_t i = 1; i <= group_count(4); ++i)
        if (!std::isfinite(R.SCALED(i))) return bad(4, i);
    for (int g : {7, 12, 17, 47, 50})
        for (int32_t i = 1; i <= group_count(g); ++i)
            if (!std::isfinite(sao_real(g, i))) return bad(g, i);
    return {};
}

std::string decode_record() {
    Preface p;
    std::string why = decode_preface_style(p);
    if (!why.empty()) return why;
    why = decode_time(p);
    if (!why.empty()) return why;
    // Checked before the loads, because they convert some of these values to integers, which is
    // undefined in C++ for NaN or infinity.
    why = check_finite_inputs();
    if (!why.empty()) return why;
    load_flags_and_characteristics();
    load_geophysical_constants();
    why = decode_sounder_settings(p);
    if (!why.empty()) return why;
    load_traces();
    load_ea_trace();
    compute_frequency_indices();
    return {};
}

// Matches the wording of the reasons built above, so changing a message there means changing it
// here. The non-finite text is searched for anywhere because that reason begins with its group
// number. An unmatched reason is returned as it is.
std::string unusable_kind(const std::string& why) {
    auto starts = [&](const char* p) { return why.rfind(p, 0) == 0; };
    if (starts("preface of unknown style")) return "unknown preface style";
    if (starts("invalid time")) return "invalid time";
    if (starts("sounder settings")) return "undecodable sounder settings";
    if (why.find("is not a finite number") != std::string::npos) return "non-finite value";
    return why;
}

}  // namespace vorn
