/*
 * Turns the record held in the SAO buffers into the inversion's inputs in the shared run state.
 * The clearing steps run around the read: refill_before_read before it, blank_stale_preface after
 * it. decode_record then runs the decoding steps and stops at the first one that gives a reason.
 * Their order matters, because load_traces and compute_frequency_indices work from the critical
 * frequencies that load_flags_and_characteristics stores, and load_traces overwrites two of the
 * status words copied there.
 */
#include "run/decode.h"

#include <cmath>

#include "common/conversions.h"
#include "common/show_bytes.h"
#include "state/runstate.h"
#include "state/sao_access.h"

namespace vorn {

namespace {

constexpr float DEGRAD = 0.017453292f;

}  // namespace

void refill_before_read() {
    rs().TRCDAT.ITRCF.fill(9999);
    rs().TRCDAT.TRACEL.fill(999.9f);
    rs().TRCDAT.FRQDAT.fill(0.0f);
    rs().TRCDAT.HGTDAT.fill(0.0f);
    rs().EAPAR.EAFRQ.fill(0.0f);
    rs().EAPAR.FOEA = 0.0f;
    rs().EAPAR.NEATAB = 0;
    // Both minima start high, so that the first lower height load_trace meets replaces them.
    rs().DRVLOC.HMINF = 9999.0f;
    rs().DRVLOC.HMINF2 = 9999.0f;
    rs().SAOREC.SCALED.fill(0.0f);
    rs().LAYPAR.FTOPE = -1.0f;  // set by the result hand-off when the inversion reaches it
}

void blank_stale_preface() {
    std::string& p = rs().SAOREC.PREFAC;
    if (p.size() < 120) p.resize(120, ' ');
    int32_t n = rs().SAOREC.IDFI(GROUP_PREFACE);
    if (n < 0) n = 0;
    // A length of 77 blanks indices 77 to 119 of a 120-character buffer; a length at or past the
    // buffer's size blanks nothing.
    for (std::size_t i = static_cast<std::size_t>(n); i < p.size(); ++i) p[i] = ' ';
}

void load_flags_and_characteristics() {
    for (int k = 1; k <= IQUALE_WORDS; ++k) rs().SNDINP.IQUALE(k) = wrap16(rs().SAOREC.IAFLAG(k));
    // The status copied from the record belongs to an earlier analysis; left in place, a 2 could
    // make collect_results report layers this run did not fit.
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 0;
    const auto& S = rs().SAOREC.SCALED;
    rs().SNDINP.FOF2 = S(CHAR_FOF2);
    // Any value above 99 becomes the one missing mark 9999, which the limits of 50 further down
    // reject.
    rs().SNDINP.FOF1 = S(CHAR_FOF1) > 99.0f ? 9999.0f : S(CHAR_FOF1);
    rs().SNDINP.FMINF = S(CHAR_FMINF);
    rs().SNDINP.FMINE = S(CHAR_FMINE);
    rs().SNDINP.FOE = S(CHAR_FOE);
    rs().SNDINP.HPF = S(CHAR_HPF);
    rs().LAYPAR.ZME = S(CHAR_HME);
    rs().RUNPAR.FOEP = S(CHAR_FOEP);
    rs().RUNPAR.REALIN(REALIN_FOEP) = S(CHAR_FOEP);
    rs().RUNPAR.REALIN(REALIN_FOF1P) = S(CHAR_FOF1P);
    // Taken from every record: SCALED is cleared before each read, so a record without these
    // characteristics reports them as missing instead of the previous sounding's values.
    rs().LAYPAR.ZHALF = S(CHAR_HHALF);
    rs().RUNPAR.FOF2P = S(CHAR_FOF2P);
}

void load_geophysical_constants() {
    const auto& G = rs().SAOREC.GEOCON;
    rs().SNDINP.FH2 = 0.5f * G(GEOCON_GYROFREQ);
    rs().INVSTA.DIPA = DEGRAD * G(GEOCON_DIP);
    rs().RUNPAR.REALIN(REALIN_LAT) = G(GEOCON_LAT);
    rs().RUNPAR.REALIN(REALIN_LON) = G(GEOCON_LON);
    rs().RUNPAR.ISSN = sat16(f_int(G(GEOCON_SSN)));
}

namespace {

// Load one trace of n points lying below the critical frequency fc into column col.
// track: 0 none, 1 into HMINF/MINHF(1), 2 into HMINF2/MINHF(2).
void load_trace(int group, int32_t n, float fc, int col, int track_f2) {
    // The trace's frequencies are rebuilt from fc: point n lies on the last grid step not above
    // fc, and each earlier point one step lower. With fc 5.03, step 0.05 and n = 3, F0 is 5.00 and
    // the points fall on K = 100, 99, 98. FQINCR and HGRID must be nonzero here.
    const float FQINCR = rs().RUNPAR.FQINCR;
    const float F0 = static_cast<float>(f_int((fc + 0.0005f) / FQINCR)) * FQINCR;
    for (int32_t i = n; i >= 1; --i) {
        const float f = F0 - static_cast<float>(n - i) * FQINCR;
        const int32_t K = f_int(f / FQINCR + 0.001f);
        if (K < 1 || K > 2048) continue;  // no place on the frequency grid
        const float h = sao_real(group, i);
        // The comparison is strict and i runs downward, so of equal lowest heights the one at the
        // highest frequency keeps its index.
        if (track_f2 == 1 && h < rs().DRVLOC.HMINF) {
            rs().DRVLOC.HMINF = h;
            rs().SNDINP.MINHF(1) = static_cast<i16>(K);
        } else if (track_f2 == 2 && h < rs().DRVLOC.HMINF2) {
            rs().DRVLOC.HMINF2 = h;
            rs().SNDINP.MINHF(2) = static_cast<i16>(K);
        }
        rs().TRCDAT.TRACEL(K, col) = h;
        // Height in grid steps above BASEHT: with base 60 and step 5, h = 100 gives 8. The 0.0005
        // keeps rounding error from dropping a step.
        rs().TRCDAT.ITRCF(K, col) = sat16(f_int((h - rs().RUNPAR.BASEHT + 0.0005f) / rs().RUNPAR.HGRID));
    }
}

int32_t group_count(int g) {
    int32_t n = rs().SAOREC.IDFI(g);
    if (n < 0) n = 0;
    if (n > 999) n = 999;
    return n;
}

}  // namespace

void load_traces() {
    const int32_t NE = group_count(GROUP_OE_HEIGHTS), NF = group_count(GROUP_OF2_HEIGHTS),
                  NF1 = group_count(GROUP_OF1_HEIGHTS);
    rs().SNDINP.IQUALE(IQUALE_F1_SCALED) = rs().SNDINP.FOF1 < 50.0f ? 1 : 0;
    // F2 and F1 share column 2, so F1, loaded second, wins where both have a point. With F1
    // scaled, the F2 minimum goes to HMINF2 and leaves HMINF to F1.
    if (NF > 0)
        load_trace(GROUP_OF2_HEIGHTS, NF, rs().SNDINP.FOF2, 2, rs().SNDINP.IQUALE(IQUALE_F1_SCALED) == 0 ? 1 : 2);
    if (NF1 > 0) load_trace(GROUP_OF1_HEIGHTS, NF1, rs().SNDINP.FOF1, 2, 1);
    rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 2;
    if (NE > 0) {
        rs().SNDINP.IQUALE(IQUALE_E_SOURCE) = 1;
        load_trace(GROUP_OE_HEIGHTS, NE, rs().SNDINP.FOE, 3, 0);
    }
}

void load_ea_trace() {
    rs().EAPAR.EAFRQ.fill(0.0f);
    const int32_t n = rs().SAOREC.IDFI(GROUP_OEA_HEIGHTS);
    // Heights and frequencies pair by position, so unequal counts leave the trace empty, with
    // EAFRQ all zero.
    if (n > 0 && n == rs().SAOREC.IDFI(GROUP_OEA_FREQUENCIES)) {
        const int32_t m = n < 320 ? n : 320;
        for (int32_t i = 1; i <= m; ++i) {
            rs().EAPAR.EAFRQ(i) = sao_real(GROUP_OEA_FREQUENCIES, i);
            rs().EAPAR.EAHGT(i) = sao_real(GROUP_OEA_HEIGHTS, i);
        }
    }
}

void compute_frequency_indices() {
    // 9999 stands for no index: zero, negative and missing frequencies get it, as does one equal
    // to the limit.
    auto index = [](float f, float limit) -> i16 {
        return (f > 0.0f && f < limit) ? freq_index(f, rs().RUNPAR.FQINCR) : static_cast<i16>(9999);
    };
    rs().SNDINP.IFOE = index(rs().SNDINP.FOE, 10.0f);
    rs().SNDINP.MINFE = index(rs().SNDINP.FMINE, 10.0f);
    rs().SNDINP.IFOM = index(rs().SNDINP.FOF2, 50.0f);
    rs().SNDINP.IFOF1 = index(rs().SNDINP.FOF1, 50.0f);
    rs().SNDINP.MINFF = index(rs().SNDINP.FMINF, 50.0f);
    rs().SNDINP.DIP = rs().INVSTA.DIPA;
}

std::string check_finite_inputs() {
    const auto& R = rs().SAOREC;
    auto bad = [](int g, int32_t i) {
        return "group " + std::to_string(g) + " value " + std::to_string(i) + " is not a finite number";
    };
    for (int32_t i = 1; i <= 5 && i <= R.IDFI(GROUP_GEOPHYSICAL); ++i)
        if (!std::isfinite(R.GEOCON(i))) return bad(GROUP_GEOPHYSICAL, i);
    for (int32_t i = 1; i <= group_count(GROUP_CHARACTERISTICS); ++i)
        if (!std::isfinite(R.SCALED(i))) return bad(GROUP_CHARACTERISTICS, i);
    // Frequencies are checked for Ea alone, since load_trace computes those of the other traces.
    for (int g :
         {GROUP_OF2_HEIGHTS, GROUP_OF1_HEIGHTS, GROUP_OE_HEIGHTS, GROUP_OEA_HEIGHTS, GROUP_OEA_FREQUENCIES})
        for (int32_t i = 1; i <= group_count(g); ++i)
            if (!std::isfinite(sao_real(g, i))) return bad(g, i);
    return {};
}

std::string decode_record() {
    Preface p;
    std::string why = decode_preface_style(p);
    if (!why.empty()) return show_bytes(why);
    why = decode_time(p);
    if (!why.empty()) return show_bytes(why);
    // Checked before anything is loaded, as a NaN would slip past tests such as FOF1 > 99. This
    // reason holds only fixed words and numbers, so it skips show_bytes.
    why = check_finite_inputs();
    if (!why.empty()) return why;
    load_flags_and_characteristics();
    load_geophysical_constants();
    why = decode_sounder_settings(p);
    if (!why.empty()) return show_bytes(why);
    load_traces();
    load_ea_trace();
    compute_frequency_indices();
    return {};
}

// Matches on the wording of the reasons, so a changed message must be changed here too; an
// unmatched one comes back whole.
std::string unusable_kind(const std::string& why) {
    auto starts = [&](const char* p) { return why.rfind(p, 0) == 0; };
    if (starts("preface of unknown style")) return "unknown preface style";
    if (starts("invalid time")) return "invalid time";
    if (starts("sounder settings")) return "undecodable sounder settings";
    if (why.find("is not a finite number") != std::string::npos) return "non-finite value";
    return why;
}

}  // namespace vorn
