/*
 * Decodes the preface of the current record into the time and sounder settings held in RUNPAR.
 * decode_preface_style must come first, because the style and column offset it puts in Preface
 * steer decode_time and decode_sounder_settings. Those functions return an empty string on success
 * and a reason otherwise. A preface made of two letters and a date carries no settings, so the
 * frequency step is worked out from the record's O traces, which must already be loaded.
 * aa_preface_to_ff can then rewrite such a preface in the "FF" form, using the settings just
 * decoded.
 */
#include "sao/preface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/conversions.h"
#include "state/runstate.h"
#include "sao/support.h"

namespace vorn {

namespace {

// Columns count from 1, and a column beyond the end of the text reads as a blank, so the decoders
// below need no length checks of their own.
char pref(int i) {
    const std::string& p = rs().SAOREC.PREFAC;
    return (i >= 1 && i <= static_cast<int>(p.size())) ? p[static_cast<std::size_t>(i - 1)] : ' ';
}
int32_t d(int i) { return CHAR_NUM(pref(i)); }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Accepts any two letters followed by 17 digits YYYYDDDMMDDHHMMSS. For example
// "AA20240600229123456" is day 60 of 2024, 29 February, 12:34:56. t is written only on success. A
// stated length of 77 or more is refused, which leaves such prefaces to the other styles.
bool aa_preface_time(const std::string& PREFAC, int32_t length, PrefaceTime& t) {
    if (length < 19 || length >= 77 || PREFAC.size() < 19) return false;
    if (!is_letter(PREFAC[0]) || !is_letter(PREFAC[1])) return false;
    for (std::size_t i = 2; i < 19; ++i)
        if (PREFAC[i] < '0' || PREFAC[i] > '9') return false;
    const auto num = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = 10 * v + (PREFAC[i] - '0');
        return v;
    };
    PrefaceTime x;
    x.year = num(2, 4);
    x.day_of_year = num(6, 3);
    x.month = num(9, 2);
    x.day = num(11, 2);
    x.hour = num(13, 2);
    x.minute = num(15, 2);
    x.second = num(17, 2);
    // The month has to be checked before it indexes month_days below.
    if (x.year < 1000 || x.month < 1 || x.month > 12 || x.hour > 23 || x.minute > 59 || x.second > 59) return false;
    const bool leap = (x.year % 4 == 0 && x.year % 100 != 0) || x.year % 400 == 0;
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int in_month = month_days[x.month - 1] + (x.month == 2 && leap ? 1 : 0);
    if (x.day < 1 || x.day > in_month) return false;
    int doy = x.day;
    for (int m = 1; m < x.month; ++m) doy += month_days[m - 1] + (m == 2 && leap ? 1 : 0);
    // The date is stated twice and both forms must agree: 29 February gives 31 + 29 = 60, so the
    // day of year must read 060.
    if (doy != x.day_of_year) return false;
    t = x;
    return true;
}

// Fills p from the stated preface length and its first characters. Under 77 characters it is the
// two-letter style or the old style; otherwise it must begin "FF" (2) or "FE" (3). PRESTY still 0
// at the end means that no style matched.
std::string decode_preface_style(Preface& p) {
    p = Preface{};
    if (rs().SAOREC.IDFI(GROUP_PREFACE) < 77) {
        // An old-style preface begins with the digits of the year; a letter there marks a style
        // of its own, such as "AA" followed by the date and time only, which carries none of the
        // sounder settings.
        PrefaceTime t;
        // Tested before the letter check below, which would otherwise refuse this style as
        // unknown. The decoded time is dropped here and decode_time parses it again.
        if (aa_preface_time(rs().SAOREC.PREFAC, rs().SAOREC.IDFI(GROUP_PREFACE), t)) {
            p.PRESTY = PRESTY_AA;
            return {};
        }
        const unsigned char c = static_cast<unsigned char>(pref(1));
        if (c >= 'A' && c <= 'Z') {
            return "preface of unknown style \"" + rs().SAOREC.PREFAC.substr(0, 2) + "\" (" +
                   std::to_string(rs().SAOREC.IDFI(GROUP_PREFACE)) +
                   " characters; an old-style preface begins with digits, an \"AA\"-style one with two letters "
                   "and the 17 digits of a valid date and time, YYYYDDDMMDDHHMMSS)";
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
        return "preface of unknown style \"" + rs().SAOREC.PREFAC.substr(0, 2) + "\" (" +
               std::to_string(rs().SAOREC.IDFI(GROUP_PREFACE)) + " characters; expected an old-style preface of fewer than 77 characters or one beginning \"FE\" or \"FF\")";
    }
    return {};
}

// Sets the RUNPAR time fields. The year has four digits for the two-letter style (2024) but only
// two for the others (24), so users of IYR must cope with both.
std::string decode_time(const Preface& p) {
    int32_t yr, day, hr, mi, se;
    PrefaceTime t;
    if (p.PRESTY == PRESTY_AA && aa_preface_time(rs().SAOREC.PREFAC, rs().SAOREC.IDFI(GROUP_PREFACE), t)) {
        yr = t.year;  // four digits: taken as they stand (a year of 1000 or more is not windowed)
        day = t.day_of_year;
        hr = t.hour;
        mi = t.minute;
        se = t.second;
    } else if (p.PRESTY == 2) {
        // Columns 3 to 19 hold YYYYDDDMMDDHHMMSS. Reading starts at column 5, past the century,
        // and jumps over the month and day in columns 10 to 13.
        yr = 10 * d(5) + d(6);
        day = 100 * d(7) + 10 * d(8) + d(9);
        hr = 10 * d(14) + d(15);
        mi = 10 * d(16) + d(17);
        se = 10 * d(18) + d(19);
    } else {
        // Eleven columns YYDDDHHMMSS follow the offset: columns 1 to 11 in the old style, 20 to 30
        // in the "FE" style.
        const int o = p.PREOFF;
        yr = 10 * d(o + 1) + d(o + 2);
        day = 100 * d(o + 3) + 10 * d(o + 4) + d(o + 5);
        hr = 10 * d(o + 6) + d(o + 7);
        mi = 10 * d(o + 8) + d(o + 9);
        se = 10 * d(o + 10) + d(o + 11);
    }
    rs().RUNPAR.IYR = wrap16(yr);
    rs().RUNPAR.IDAY = wrap16(day);
    rs().RUNPAR.IHR = wrap16(hr);
    rs().RUNPAR.MINU = wrap16(mi);
    rs().RUNPAR.ISEC = wrap16(se);
    // The fields are already stored when they are checked, so after an error RUNPAR holds the
    // rejected values. The year is not checked.
    if (rs().RUNPAR.IDAY < 1 || rs().RUNPAR.IDAY > 366 || rs().RUNPAR.IHR < 0 || rs().RUNPAR.IHR > 23 || rs().RUNPAR.MINU < 0 ||
        rs().RUNPAR.MINU > 59 || rs().RUNPAR.ISEC < 0 || rs().RUNPAR.ISEC > 59) {
        return "invalid time in the preface (day of year " + std::to_string(rs().RUNPAR.IDAY) + ", " +
               std::to_string(rs().RUNPAR.IHR) + ":" + std::to_string(rs().RUNPAR.MINU) + ":" +
               std::to_string(rs().RUNPAR.ISEC) + ")";
    }
    return {};
}

namespace {

// The frequency step of an "AA" record from its O traces into FQINCR; "" or why there is none.
std::string aa_frequency_step() {
    struct Tr {
        const char* layer;
        int hgroup, fgroup;
        const SaoReal& f;
        float fc;  // critical frequency the trace ends at, MHz
    };
    const auto& S = rs().SAOREC.SCALED;  // read here, so that the tools may decode a record alone
    const Tr traces[] = {{"F2", GROUP_OF2_HEIGHTS, GROUP_OF2_FREQUENCIES, rs().SAOREC.OF2FRQ, S(CHAR_FOF2)},
                         {"F1", GROUP_OF1_HEIGHTS, 16, rs().SAOREC.OF1FRQ, S(CHAR_FOF1)},
                         {"E", GROUP_OE_HEIGHTS, 21, rs().SAOREC.OEFRQ, S(CHAR_FOE)}};
    // Two frequencies each rounded to 0.001 MHz can put their difference off by 0.001, and the
    // tolerance leaves a little more than that.
    constexpr float tol = 0.0015f;  // MHz: frequencies are written to 0.001 MHz
    const std::string pre = "sounder settings: the \"AA\" preface gives no frequency step, and ";
    float step = 0.0f;
    bool unstepped = false;  // a trace of several points without frequencies
    for (const Tr& t : traces) {
        // The count comes from the record, so it is held to 0 to 999 to stay inside the buffers.
        const int32_t n = std::min<int32_t>(std::max<int32_t>(rs().SAOREC.IDFI(t.hgroup), 0), 999);
        if (n < 2) continue;
        if (rs().SAOREC.IDFI(t.fgroup) != n) {
            unstepped = true;
            continue;
        }
        // The mean step between first and last point, against which every single step is then
        // compared. The negated comparison also rejects NaN.
        const float s = (t.f(n) - t.f(1)) / static_cast<float>(n - 1);
        for (int32_t i = 1; i < n; ++i)
            if (!(std::fabs(t.f(i + 1) - t.f(i) - s) <= tol))
                return pre + "the frequencies of group " + std::to_string(t.fgroup) + " (" + t.layer +
                       " trace) are not evenly spaced";
        // Zero means that no trace has set the step yet; an accepted step is at least 0.005, so it
        // cannot be mistaken for that. Rounding goes to the nearest 0.001 MHz: a mean of 0.0502
        // gives 50.7, cut to 50, hence 0.050.
        if (step == 0.0f) {
            step = static_cast<float>(f_int(s * 1000.0f + 0.5f)) / 1000.0f;
            if (!(step >= 0.005f && step <= 0.2f)) {
                char b[160];
                std::snprintf(b, sizeof b, "the step of group %d (%s trace, %.4f MHz) is not one of 0.005 to 0.2 MHz",
                              t.fgroup, t.layer, static_cast<double>(s));
                return pre + b;
            }
        } else if (!(std::fabs(s - step) <= tol)) {
            return pre + "the traces' frequency steps differ (group " + std::to_string(t.fgroup) + ")";
        }
    }
    // Missing frequencies matter only if no other trace gave a step. When all traces have fewer
    // than two points there is nothing to measure, and 0.005 MHz is used.
    if (step == 0.0f && unstepped) return pre + "a trace of several points has no frequencies";
    rs().RUNPAR.FQINCR = step > 0.0f ? step : 0.005f;
    // The driver places the last point of a trace at its critical frequency on the grid.
    for (const Tr& t : traces) {
        const int32_t n = std::min<int32_t>(std::max<int32_t>(rs().SAOREC.IDFI(t.hgroup), 0), 999);
        if (n < 2 || rs().SAOREC.IDFI(t.fgroup) != n || !(t.fc > 0.0f && t.fc < 99.0f)) continue;
        // The small addition keeps a critical frequency lying on the grid from falling to the
        // point below through float error. With a step of 0.05, 5.03 MHz gives 100.61, cut to 100,
        // so F0 is 5.00 and the trace must end within half a step of it, plus the tolerance.
        const float F0 = static_cast<float>(f_int((t.fc + 0.0005f) / rs().RUNPAR.FQINCR)) * rs().RUNPAR.FQINCR;
        if (!(std::fabs(t.f(n) - F0) <= 0.5f * rs().RUNPAR.FQINCR + tol)) {
            char b[200];
            std::snprintf(b, sizeof b, "the %s trace (group %d) ends at %.3f MHz, not at fo%s %.3f MHz",
                          t.layer, t.fgroup, static_cast<double>(t.f(n)), t.layer, static_cast<double>(t.fc));
            return pre + b;
        }
    }
    return {};
}

}  // namespace

// Starts from marker values (0, 0 and -999) that the final check recognises as not found. Needs a
// Preface that decode_preface_style accepted, since any other style number falls into the branch
// for styles 1 and 3.
std::string decode_sounder_settings(const Preface& p) {
    float& FQINCR = rs().RUNPAR.FQINCR;
    float& HGRID = rs().RUNPAR.HGRID;
    float& BASEHT = rs().RUNPAR.BASEHT;
    FQINCR = 0.0f;
    HGRID = 0.0f;
    BASEHT = -999.0f;
    if (p.PRESTY == PRESTY_AA) {
        HGRID = 10.0f;
        BASEHT = 0.0f;
        const std::string why = aa_frequency_step();
        if (!why.empty()) {
            FQINCR = 0.0f;
            return why;
        }
    } else if (p.PRESTY == 2) {
        // Columns 33 to 36 are the digits of d.ddd MHz, so "0050" is 0.05.
        FQINCR = static_cast<float>(d(33)) + 0.1f * static_cast<float>(d(34)) + 0.01f * static_cast<float>(d(35)) +
                 0.001f * static_cast<float>(d(36));
        const int32_t m = d(47);
        // With more than one frequency per step, the spacing in columns 42 to 45 replaces the main
        // step. If it is zero the main step is divided instead: 0.100 with m = 2 gives 0.050. A
        // pair spaced 0.005 MHz leaves the main step unchanged.
        if (m > 1) {
            const float X = static_cast<float>(d(42)) + 0.1f * static_cast<float>(d(43)) +
                            0.01f * static_cast<float>(d(44)) + 0.001f * static_cast<float>(d(45));
            if (!(X > 0.0f)) {
                FQINCR = FQINCR / static_cast<float>(m);
            } else if (!(m == 2 && std::fabs(X - 0.005f) <= 0.0001f)) {
                FQINCR = X;
            }
        }
        FQINCR = static_cast<float>(f_int(FQINCR * 1000.0f + 0.5f)) / 1000.0f;
        switch (pref(60)) {
            case '2': HGRID = 2.5f; break;
            case '5': HGRID = 5.0f; break;
            case 'A': HGRID = 10.0f; break;
            default: break;
        }
        // BASEHT lies one height step below the range start, so HGRID must be known first. A start
        // of "0080" with a 5 km step gives 75.
        BASEHT = static_cast<float>(1000 * d(56) + 100 * d(57) + 10 * d(58) + d(59)) - HGRID;
    } else {
        // Codes are in columns 35, 54 and 55 of the old style and 19 further on in the "FE" style.
        // Unlisted frequency and height codes take the default step, but an unlisted range-start
        // code leaves the marker and is reported below.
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

// Call after decode_sounder_settings, whose RUNPAR values are written into the new preface. Any
// other preface is left alone, and so is one already converted, because its length is then 77.
void aa_preface_to_ff() {
    PrefaceTime t;
    if (!aa_preface_time(rs().SAOREC.PREFAC, rs().SAOREC.IDFI(GROUP_PREFACE), t)) return;
    std::string p(77, ' ');
    p.replace(0, 2, "FF");
    p.replace(2, 17, rs().SAOREC.PREFAC.substr(2, 17));
    char b[8];
    // The remainder keeps the number to four digits, the width of the field; 0.05 MHz becomes
    // "0050".
    std::snprintf(b, sizeof b, "%04d", static_cast<int>(f_int(rs().RUNPAR.FQINCR * 1000.0f + 0.5f)) % 10000);
    p.replace(32, 4, b);  // frequency step, d.ddd MHz
    p.replace(41, 4, "0000");
    p[46] = '1';          // one frequency step
    // Adds back the height step that decoding takes off: BASEHT 0 with a 10 km step is written as
    // "0010" and decodes to 0 again.
    std::snprintf(b, sizeof b, "%04d", static_cast<int>(f_int(rs().RUNPAR.BASEHT + rs().RUNPAR.HGRID + 0.5f)) % 10000);
    p.replace(55, 4, b);  // range start, km
    p[59] = rs().RUNPAR.HGRID == 2.5f ? '2' : rs().RUNPAR.HGRID == 5.0f ? '5' : 'A';
    // Overwrites the first 77 characters and keeps whatever the buffer holds after them. The
    // stated length must change with the text, or decode_preface_style would still treat it as a
    // short preface.
    rs().SAOREC.PREFAC.replace(0, 77, p);
    rs().SAOREC.IDFI(GROUP_PREFACE) = 77;
}

}  // namespace vorn
