/*
 * Turns SAO records into Sounding values and prepares lists of them for export and plotting.
 * Control runs from the file or text readers into a loop that calls READSAO, which leaves one
 * record in the thread's run state; extract then copies that record out, so it has to run before
 * the next READSAO call. Group counts are consulted before group elements are taken, and missing
 * markers become NaN for the named characteristics. Profile tables are cleaned during extraction,
 * before the quasi-parabolic chain is compared with them. The later steps work only on the
 * finished list: sort by station and time, drop repeats, then interpolate the profiles onto a
 * common height grid.
 */
#include "readout/sounding_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "common/console.h"
#include "sao/preface.h"
#include "state/outcome.h"
#include "state/runstate.h"
#include "sao/reader.h"

namespace vorn::soundings {

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The position of a row is also the position of its value in Sounding::characteristics, because
// extract walks this table in order. Group numbers must be ones group_value handles (4, 42 or 57);
// a row with another group would read as NaN.
const std::vector<CharacteristicDef> DEFS = {
    {"foF2", "foF2_MHz", "MHz", "critical frequency of the F2 layer", 4, 1},
    {"foF1", "foF1_MHz", "MHz", "critical frequency of the F1 layer", 4, 2},
    {"foE", "foE_MHz", "MHz", "critical frequency of the E layer", 4, 9},
    {"fminF", "fminF_MHz", "MHz", "lowest frequency of the F trace", 4, 7},
    {"fminE", "fminE_MHz", "MHz", "lowest frequency of the E trace", 4, 8},
    {"hpF", "hpF_km", "km", "minimum virtual height of the F trace (h'F)", 4, 11},
    {"hmF2", "hmF2_km", "km", "peak height of the F2 layer", 4, 32},
    {"hmF1", "hmF1_km", "km", "peak height of the F1 layer", 4, 33},
    {"hmE", "hmE_km", "km", "peak height of the E layer", 4, 15},
    {"yF2", "yF2_km", "km", "semi-thickness of the F2 layer", 4, 37},
    {"yF1", "yF1_km", "km", "semi-thickness of the F1 layer", 4, 38},
    {"yE", "yE_km", "km", "semi-thickness of the E layer", 4, 16},
    {"zhalf", "zhalf_km", "km", "true height at half the F2 peak density", 4, 34},
    {"TEC", "TEC_TECU", "1e16 m-2", "total electron content", 4, 39},
    {"scale_height", "scale_height_km", "km", "scale height at the F2 peak", 4, 40},
    {"B0", "B0_km", "km", "IRI bottomside thickness parameter B0", 4, 41},
    {"B1", "B1", "1", "IRI bottomside shape parameter B1", 4, 42},
    {"D1", "D1", "1", "IRI F1 shape parameter D1", 4, 43},
    {"foEp", "foEp_MHz", "MHz", "predicted foE", 4, 28},
    {"foF1p", "foF1p_MHz", "MHz", "predicted foF1", 4, 31},
    {"foF2p", "foF2p_MHz", "MHz", "predicted foF2", 4, 35},
    {"valley_width", "valley_width_km", "km", "width of the E-F valley", 42, 1},
    {"valley_depth", "valley_depth_MHz", "MHz", "depth of the E-F valley below foE", 42, 2},
    {"foEa", "foEa_MHz", "MHz", "critical frequency of the Ea layer", 57, 2},
    {"hmEa", "hmEa_km", "km", "peak height of the Ea layer", 57, 3},
};

// The markers are compared with a tolerance because 999.9 has no exact float form. The margin
// around 999.9 is narrow, so a value such as 999.95 still counts as real.
bool missing_value(float v) {
    return !std::isfinite(v) || std::fabs(v - 9999.0f) < 0.01f || std::fabs(v - 999.9f) < 0.0005f;
}

// Clamping turns a negative count into 0 and caps a damaged one at 999, so loops and index tests
// built on it stay bounded.
int32_t count(int g) { return std::clamp<int32_t>(rs().SAOREC.IDFI(g), 0, 999); }

// Positions are 1-based. Anything outside the declared count or the stored text reads as a blank,
// which digits then rejects, so a short preface cannot yield a partial number.
char pref(int i) {
    const std::string& p = rs().SAOREC.PREFAC;
    if (i < 1 || i > count(GROUP_PREFACE) || i > static_cast<int>(p.size())) return ' ';
    return p[static_cast<std::size_t>(i - 1)];
}

// Digits of the preface at positions a..b; -1 when one of them is not a digit.
int digits(int a, int b) {
    int v = 0;
    for (int i = a; i <= b; ++i) {
        const char c = pref(i);
        if (c < '0' || c > '9') return -1;
        v = 10 * v + (c - '0');
    }
    return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the given civil date.
long days_from_civil(int y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and
    // doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, so yoe stays within
    // 0 to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void decode_time(Sounding& s) {
    // Every field starts at -1, the same value digits returns on failure, so one range test
    // further down catches both an unknown layout and an unreadable field.
    int y = -1, doy = -1, hh = -1, mm = -1, ss = -1;
    const bool styled = count(GROUP_PREFACE) >= 77 && pref(1) == 'F' && (pref(2) == 'E' || pref(2) == 'F');
    PrefaceTime aa;
    // Three layouts are tried in turn: the one aa_preface_time recognises, the styled one with a
    // four-digit year, then the short one with a two-digit year. The first that matches decides; a
    // bad field in it does not lead to trying the next.
    if (aa_preface_time(rs().SAOREC.PREFAC, count(GROUP_PREFACE), aa)) {
        y = aa.year;
        doy = aa.day_of_year;
        hh = aa.hour;
        mm = aa.minute;
        ss = aa.second;
    } else if (styled) {
        y = digits(3, 6);
        doy = digits(7, 9);
        hh = digits(14, 15);
        mm = digits(16, 17);
        ss = digits(18, 19);
    } else if (count(GROUP_PREFACE) >= 11) {
        const int yy = digits(1, 2);
        // Two-digit years pivot at 50: 50 becomes 1950 and 49 becomes 2049.
        if (yy >= 0) y = yy >= 50 ? 1900 + yy : 2000 + yy;
        doy = digits(3, 5);
        hh = digits(6, 7);
        mm = digits(8, 9);
        ss = digits(10, 11);
    }
    // Nothing has been written to the sounding yet, so a rejected time leaves time_valid false and
    // iso_time empty. Day 366 passes only in a leap year, which also guarantees that the month
    // search below ends by December.
    if (y < 0 || doy < 1 || doy > (leap(y) ? 366 : 365) || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
        ss > 59)
        return;
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 1, d = doy;
    // Month lengths are subtracted until the rest fits. Day 172 of 2020 loses 31, 29, 31, 30 and
    // 31, leaving 20 in month 6, so 20 June.
    while (m <= 12) {
        const int n = mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
        if (d <= n) break;
        d -= n;
        ++m;
    }
    s.time_valid = true;
    s.year = y;
    s.month = m;
    s.day = d;
    s.day_of_year = doy;
    s.hour = hh;
    s.minute = mm;
    s.second = ss;
    s.unix_seconds = static_cast<double>(days_from_civil(y, m, d)) * 86400.0 + hh * 3600.0 + mm * 60.0 + ss;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, hh, mm, ss);
    s.iso_time = buf;
}

float group_value(int g, int i) {
    // An element beyond the group's count is absent whatever its buffer holds, so the count is
    // tested before the buffer is read. The index itself must be at least 1.
    if (i > count(g)) return NaNf;
    float v = NaNf;
    switch (g) {
        case 4: v = rs().SAOREC.SCALED(i); break;
        case 42: v = rs().SAOREC.VALLEY(i); break;
        case 57: v = rs().SAOREC.EADESC(i); break;
        default: break;
    }
    return missing_value(v) ? NaNf : v;
}

bool echo(float h) { return std::isfinite(h) && h > 0.0f && std::fabs(h - 999.9f) > 0.05f && h < 9999.0f; }

// Frequency step of the record's preface (MHz), 0 when it cannot be decoded.
float frequency_step() {
    Preface p;
    // Both decoders must return an empty string before the step is taken from the run state. A
    // step of 0 makes add_trace give up on a trace that has no frequencies of its own.
    if (!decode_preface_style(p).empty()) return 0.0f;
    if (!decode_sounder_settings(p).empty()) return 0.0f;
    return rs().RUNPAR.FQINCR;
}

void add_trace(Sounding& s, Layer layer, const SaoReal& heights, int hgroup, const SaoReal& freqs, int fgroup,
               float critical) {
    const int32_t n = count(hgroup);
    if (n == 0) return;
    // The frequency group is used only when its count equals the height count; with any other
    // count the pairing would be uncertain, and the frequencies are rebuilt from the grid.
    const bool have_freqs = count(fgroup) == n;
    float step = 0.0f, top = 0.0f;
    if (!have_freqs) {
        // Without a frequency group the points end at the critical frequency on the ionogram's
        // frequency grid, one step apart, as the inversion reads them.
        step = frequency_step();
        // The negated comparisons also catch NaN. The Es and Ea traces are passed a NaN critical
        // frequency, so without a matching frequency group they are left out.
        if (!(step > 0.0f) || !(critical > 0.0f) || missing_value(critical)) return;
        // The critical frequency is rounded down to the grid; the small addition keeps one that
        // already lies on the grid from slipping a whole step through rounding. With 7.23 MHz and
        // a step of 0.05 the top is 7.20, and three points get 7.10, 7.15 and 7.20.
        top = std::floor((critical + 0.0005f) / step) * step;
    }
    Trace t{layer, {}, {}};
    for (int32_t i = 1; i <= n; ++i) {
        const float h = heights(i);
        // The rebuilt frequency depends on the point's index, not on how many points were kept, so
        // a skipped echo leaves a gap and does not shift its neighbours.
        const float f = have_freqs ? freqs(i) : top - static_cast<float>(n - i) * step;
        if (!echo(h) || !(f > 0.0f) || !std::isfinite(f)) continue;
        t.frequency_MHz.push_back(f);
        t.virtual_height_km.push_back(h);
    }
    if (!t.frequency_MHz.empty()) s.traces.push_back(std::move(t));
}

Sounding extract(const std::string& path, long record) {
    const Saorec& R = rs().SAOREC;
    Sounding s;
    s.source = path;
    s.record = record;
    s.version = R.IDFI(IDFI_VERSION);
    s.latitude = count(GROUP_GEOPHYSICAL) >= GEOCON_LAT ? R.GEOCON(GEOCON_LAT) : NaNf;
    s.longitude = count(GROUP_GEOPHYSICAL) >= GEOCON_LON ? R.GEOCON(GEOCON_LON) : NaNf;
    s.gyrofrequency_MHz = count(GROUP_GEOPHYSICAL) >= GEOCON_GYROFREQ ? R.GEOCON(GEOCON_GYROFREQ) : NaNf;
    s.dip_deg = count(GROUP_GEOPHYSICAL) >= GEOCON_DIP ? R.GEOCON(GEOCON_DIP) : NaNf;
    s.station = station_code(count(GROUP_SYSTEM_TEXT) >= 1 ? R.SYSTXT(1) : std::string(), path);
    decode_time(s);
    // NaN keeps an undecoded time from passing for 1970-01-01, which is what the default of 0
    // would mean.
    if (!s.time_valid) s.unix_seconds = NaN;
    for (int k = 1; k <= IQUALE_WORDS; ++k) s.status_words[k - 1] = k <= count(GROUP_ANALYSIS_FLAGS) ? R.IAFLAG(k) : -1;
    s.characteristics.reserve(DEFS.size());
    for (const auto& d : DEFS) s.characteristics.push_back(group_value(d.group, d.index));

    if (count(GROUP_PROFILE_HEIGHTS) > 0 && count(GROUP_PROFILE_FREQUENCIES) > 0) {
        const int32_t n = std::min(count(GROUP_PROFILE_HEIGHTS), count(GROUP_PROFILE_FREQUENCIES));
        for (int32_t i = 1; i <= n; ++i) {
            s.profile_height_km.push_back(rs().TABPRF.TABHGT(i));
            s.profile_frequency_MHz.push_back(rs().TABPRF.TABFRQ(i));
        }
    }
    if (count(GROUP_EA_HEIGHTS) > 0 && count(GROUP_EA_FREQUENCIES) > 0) {
        const int32_t n = std::min(count(GROUP_EA_HEIGHTS), count(GROUP_EA_FREQUENCIES));
        for (int32_t i = 1; i <= n; ++i) {
            s.ea_height_km.push_back(R.EATHGT(i));
            s.ea_frequency_MHz.push_back(R.EATFRQ(i));
        }
    }
    const std::string where = path + ": record " + std::to_string(record) + ": ";
    // Both calls edit the sounding's vectors in place and finish before the loop body starts. They
    // must come before qp_origin, which compares the chain with the cleaned profile table.
    for (const std::string& note :
         {validate_profile(s.profile_height_km, s.profile_frequency_MHz, GROUP_PROFILE_HEIGHTS, GROUP_PROFILE_FREQUENCIES),
          validate_profile(s.ea_height_km, s.ea_frequency_MHz, GROUP_EA_HEIGHTS, GROUP_EA_FREQUENCIES)})
        if (!note.empty()) s.notes.push_back(where + note);
    s.qp_earth_radius_km = NaN;
    // The group holds six values per segment and then one Earth radius, so 7 is the smallest
    // useful count. A count of 19 gives (19 - 1) / 6 = 3 segments in elements 1 to 18 and the
    // radius in element 19.
    if (s.version >= 2 && count(GROUP_QP_SEGMENTS) >= 7) {
        const int32_t nseg = (count(GROUP_QP_SEGMENTS) - 1) / 6;
        for (int32_t i = 1; i <= nseg; ++i) {
            QpSegment q;
            q.lower_radius_km = R.QPBUF(6 * i - 5);
            q.upper_radius_km = R.QPBUF(6 * i - 4);
            q.A = R.QPBUF(6 * i - 3);
            q.B = R.QPBUF(6 * i - 2);
            q.C = R.QPBUF(6 * i - 1);
            q.max_error = R.QPBUF(6 * i);
            s.qp.push_back(q);
        }
        s.qp_earth_radius_km = R.QPBUF(6 * nseg + 1);
    }
    // This needs the segments, the radius and the profile table already in place. The stamp is
    // considered only from format version 5 on.
    s.qp_origin = qp_origin(s, s.version >= 5 && count(GROUP_SYSTEM_TEXT) >= 1 && has_vorn_stamp(R.SYSTXT(1)));

    const float foF2 = group_value(4, 1), foF1 = group_value(4, 2), foE = group_value(4, 9);
    // The calls follow the order of the Layer values, and that alone puts the traces in Layer
    // order, since each call appends at the end.
    add_trace(s, Layer::E, R.OEVH, 17, R.OEFRQ, 21, foE);
    add_trace(s, Layer::F1, R.OF1VH, 12, R.OF1FRQ, 16, foF1);
    add_trace(s, Layer::F2, R.OF2VH, 7, R.OF2FRQ, 11, foF2);
    add_trace(s, Layer::Es, R.OESVH, 43, R.OESFRQ, 46, NaNf);
    add_trace(s, Layer::Ea, R.OEAVH, 47, R.OEAFRQ, 50, NaNf);
    return s;
}

}  // namespace

const std::vector<CharacteristicDef>& characteristic_defs() { return DEFS; }

// Works in place with a write position that never passes the read position, so no point is
// overwritten before it has been examined. The two vectors are kept at equal length throughout.
std::string validate_profile(std::vector<float>& H, std::vector<float>& F, int hgroup, int fgroup) {
    const std::size_t n = std::min(H.size(), F.size());
    H.resize(n);
    F.resize(n);
    std::size_t kept = 0, dropped = 0;
    std::string first;  // the first point left out
    auto marker = [](float v) { return std::fabs(v - 9999.0f) < 0.01f; };
    auto shown = [](float v) {
        char b[48];
        std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
        return std::string(b);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const float h = H[i], f = F[i];
        // The tests run in order and the first that fails supplies the reason. The marker comes
        // before the range test, since 9999 also lies above the top height and would be reported
        // as out of range. Heights are compared with the last kept point: of 100, 90 and 110 only
        // 90 is dropped, because 110 is measured against 100.
        std::string why;
        if (marker(h)) why = "group " + std::to_string(hgroup) + ": height missing (9999)";
        else if (!std::isfinite(h) || h < 0.0f || h > kProfileTopKm)
            why = "group " + std::to_string(hgroup) + ": height " + shown(h) + " km outside 0 to " +
                  shown(kProfileTopKm) + " km";
        else if (kept > 0 && !(h > H[kept - 1]))
            why = "group " + std::to_string(hgroup) + ": height " + shown(h) + " km not above the " +
                  shown(H[kept - 1]) + " km before it";
        else if (marker(f)) why = "group " + std::to_string(fgroup) + ": frequency missing (9999)";
        else if (!std::isfinite(f) || f < 0.0f)
            why = "group " + std::to_string(fgroup) + ": frequency " + shown(f) + " MHz not a finite value from 0";
        if (why.empty()) {
            H[kept] = h;
            F[kept] = f;
            ++kept;
            continue;
        }
        // Only the first reason is stored, with a 1-based point number referring to the table as
        // read; later ones are just counted.
        if (dropped++ == 0) first = why + " (point " + std::to_string(i + 1) + ")";
    }
    H.resize(kept);
    F.resize(kept);
    if (dropped == 0) return {};
    std::string note = first + " left out";
    if (dropped > 1) note += ", " + std::to_string(dropped) + " points left out in all";
    if (kept < kProfileMinPoints) {
        note += "; fewer than " + std::to_string(kProfileMinPoints) + " good points remain, so the table is taken as absent";
        H.clear();
        F.clear();
    }
    return note;
}

int characteristic_index(const std::string& name) {
    for (std::size_t i = 0; i < DEFS.size(); ++i)
        if (name == DEFS[i].name) return static_cast<int>(i);
    return -1;
}

const char* layer_name(Layer l) {
    switch (l) {
        case Layer::E: return "E";
        case Layer::F1: return "F1";
        case Layer::F2: return "F2";
        case Layer::Es: return "Es";
        case Layer::Ea: return "Ea";
    }
    return "?";
}

const char* status_text(int status) { return inversion_status_text(status); }

float Sounding::characteristic(const std::string& name) const {
    const int i = characteristic_index(name);
    // The size test covers a Sounding that was not filled by extract, whose characteristics vector
    // may be empty or short.
    return i < 0 || static_cast<std::size_t>(i) >= characteristics.size() ? NaNf : characteristics[i];
}

std::string station_code(const std::string& system_text, const std::string& path) {
    auto code_like = [](const std::string& w) {
        // Three to eight letters or digits make a plausible code. The characters are taken as
        // unsigned char because std::isalnum is undefined for negative values.
        if (w.size() < 3 || w.size() > 8) return false;
        return std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    };
    const std::size_t k = system_text.find("STATION ");
    if (k != std::string::npos) {
        std::size_t a = k + 8;
        while (a < system_text.size() && system_text[a] == ' ') ++a;
        std::size_t b = a;
        while (b < system_text.size() && system_text[b] != ' ' && system_text[b] != ',') ++b;
        const std::string w = system_text.substr(a, b - a);
        // A word after "STATION " that does not look like a code is not final; the search goes on
        // with paths in the text and then the file name.
        if (code_like(w)) return w;
    }
    // A path in the text names the station by its last part (".../TR169").
    std::string from_path;
    for (std::size_t k = system_text.find('/'); k != std::string::npos; k = system_text.find('/', k + 1)) {
        std::size_t b = k + 1;
        while (b < system_text.size() && system_text[b] != ' ' && system_text[b] != ',' && system_text[b] != '/') ++b;
        const std::string w = system_text.substr(k + 1, b - k - 1);
        // A code has a letter ("TR169"), so a date in the text ("04/05/2020") is none.
        const bool letter = std::any_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
        // Later matches replace earlier ones, and a part followed by another slash is a directory,
        // not the end of a path. In "/data/TR169 x" the part "data" is passed over and "TR169" is
        // taken.
        if (code_like(w) && letter && (b >= system_text.size() || system_text[b] != '/')) from_path = w;
    }
    if (!from_path.empty()) return from_path;
    const std::string stem = std::filesystem::path(path).filename().string();
    const std::size_t u = stem.find('_');
    // Only the part before the first underscore counts, so "TR169_2020172.SAO" gives "TR169". A
    // name without an underscore gives no code.
    if (u != std::string::npos && code_like(stem.substr(0, u))) return stem.substr(0, u);
    return {};
}

bool has_vorn_stamp(const std::string& t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The stamp is seven characters long. Writing the bound as k + 7 <= size keeps every index
    // inside the text and avoids the unsigned wrap that size - 7 would have on a shorter one.
    for (std::size_t k = 0; k + 7 <= t.size(); ++k)
        if (t.compare(k, 3, "VR ") == 0 && digit(t[k + 3]) && t[k + 4] == '.' && digit(t[k + 5]) && digit(t[k + 6]))
            return true;
    return false;
}

Sounding::QpOrigin qp_origin(const Sounding& s, bool stamped) {
    using O = Sounding::QpOrigin;
    if (s.qp.empty()) return O::none;
    if (!stamped || s.profile_height_km.empty() || !std::isfinite(s.qp_earth_radius_km)) return O::writer;
    // Each segment against the table heights it spans, within a tolerance relative to the
    // largest fN^2 of those heights (near the foot of a layer a small difference is a large
    // part of the local value).
    std::size_t checked = 0;
    for (const QpSegment& q : s.qp) {
        double peak = 0, worst = 0;
        for (std::size_t i = 0; i < s.profile_height_km.size(); ++i) {
            const double r = s.qp_earth_radius_km + s.profile_height_km[i];
            // Both ends are inclusive, so a table height on the joint of two segments is tested
            // against each of them.
            if (!(r >= q.lower_radius_km && r <= q.upper_radius_km)) continue;
            const double f2 = static_cast<double>(s.profile_frequency_MHz[i]) * s.profile_frequency_MHz[i];
            const double fit = q.A / (r * r) + q.B / r + q.C;
            peak = std::max(peak, f2);
            // A non-finite fit is turned into infinity because std::max would keep the old worst
            // value when given a NaN second, and the bad segment would pass.
            worst = std::max(worst, std::isfinite(fit) ? std::fabs(fit - f2) : INFINITY);
            ++checked;
        }
        // With a peak of 50 MHz^2 and a segment error of 0.01 the allowance is (0.02 + 0.02) * 50
        // + 0.05 = 2.05 MHz^2. The negated test also fails a segment whose max_error is NaN.
        if (!(worst <= (2.0 * std::fabs(q.max_error) + 0.02) * peak + 0.05)) return O::writer;
    }
    // A segment that spans no table height passes the loop untested, so at least one real
    // comparison is required before the chain is credited to the profile.
    return checked > 0 ? O::profile : O::writer;
}

const char* qp_origin_name(Sounding::QpOrigin o) {
    switch (o) {
        case Sounding::QpOrigin::profile: return "profile";
        case Sounding::QpOrigin::writer: return "writer";
        case Sounding::QpOrigin::none: break;
    }
    return "";
}

void sort_by_station_time(std::vector<Sounding>& s) {
    std::stable_sort(s.begin(), s.end(), [](const Sounding& a, const Sounding& b) {
        if (a.station != b.station) return a.station < b.station;
        // Validity is settled before the times are compared, because an undecoded time is NaN and
        // would break the ordering. Two invalid times compare as equal and so keep their input
        // order.
        if (a.time_valid != b.time_valid) return a.time_valid;
        return a.time_valid && a.unix_seconds < b.unix_seconds;
    });
}

std::vector<std::string> drop_repeated(std::vector<Sounding>& s) {
    std::vector<std::string> notes;
    std::vector<Sounding> kept;
    kept.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only neighbours are compared, hence the need for a sorted list. Soundings without a
        // valid time are never treated as repeats of each other.
        const bool same_as_next = i + 1 < s.size() && s[i].time_valid && s[i + 1].time_valid &&
                                  s[i].station == s[i + 1].station && s[i].unix_seconds == s[i + 1].unix_seconds;
        if (!same_as_next) {
            kept.push_back(std::move(s[i]));
            continue;
        }
        // Finds the end of the run of equal keys. For times T, T, T, U this stops at index 2:
        // entries 0 and 1 get a note, entry 2 is kept, and the outer loop resumes at 3.
        std::size_t last = i + 1;
        while (last + 1 < s.size() && s[last + 1].time_valid && s[last + 1].station == s[i].station &&
               s[last + 1].unix_seconds == s[i].unix_seconds)
            ++last;
        // The notes quote fields of both the dropped and the kept sounding, so they must be built
        // before the kept one is moved away below.
        for (std::size_t j = i; j < last; ++j)
            notes.push_back(s[j].source + " record " + std::to_string(s[j].record) + " (" +
                            (s[j].station.empty() ? std::string("no station") : s[j].station) + " " + s[j].iso_time +
                            "): left out, " + s[last].source + " record " +
                            std::to_string(s[last].record) + " (the later input) is kept instead");
        kept.push_back(std::move(s[last]));
        i = last;
    }
    s = std::move(kept);
    return notes;
}

std::vector<std::string> stations_of(const std::vector<Sounding>& s) {
    std::vector<std::string> out;
    for (const auto& x : s)
        if (std::find(out.begin(), out.end(), x.station) == out.end()) out.push_back(x.station);
    return out;
}

bool read_sao_files(const std::vector<std::string>& paths, std::vector<Sounding>& out, const char* tool) {
    bool ok = true;
    for (const auto& path : paths) {
        std::string err;
        // Marks where this input's soundings begin, so the loop at the end prints each note once
        // and does not repeat those of earlier inputs.
        const std::size_t before = out.size();
        bool read;
        if (path == "-") {
            // SAO text on standard input.
            std::string text;
            char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
            // The text is parsed only when standard input was read to its end without error; a
            // partial read reports the failure and adds no soundings.
            read = !std::ferror(stdin) && read_sao_text(text, "-", out, err);
            if (std::ferror(stdin)) err = "cannot read standard input";
        } else {
            read = read_sao_file(path, out, err);
        }
        // A failed input does not stop the others. Soundings it delivered before the fault stay in
        // the list, and their notes are still printed.
        if (!read) {
            report_printf("%s: %s\n", tool, err.c_str());
            ok = false;
        }
        for (std::size_t i = before; i < out.size(); ++i)
            for (const std::string& note : out[i].notes) std::fprintf(stderr, "%s: %s\n", tool, note.c_str());
    }
    return ok;
}

namespace {

// Every record of an opened input, named `path`, appended to `out`.
bool read_records(SaoInput& in, const std::string& path, std::vector<Sounding>& out, std::string& error) {
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    bool ok = true;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // A positive status means there is no record to extract. It is the normal end of the input
        // unless a fault is also set; in both cases the records already appended stay.
        if (ISTAT > 0) {
            if (!in.fault().empty()) {
                error = in.where() + ": " + in.fault();
                ok = false;
            }
            break;
        }
        if (!in.fault().empty()) {
            // A record found after damaged lines, or cut by the end of the file: kept with the
            // groups read, and reported.
            error = in.where() + ": " + in.fault();
            ok = false;
        }
        out.push_back(extract(path, in.record()));
        // A negative IOSREC after a delivered record ends the reading, so the test comes after the
        // record has been appended. If several records had faults, the error text is that of the
        // last one.
        if (IOSREC < 0) break;
    }
    in.close();
    return ok;
}

}  // namespace

Sounding extract_record(const std::string& path, long record) { return extract(path, record); }

bool read_sao_file(const std::string& path, std::vector<Sounding>& out, std::string& error) {
    // Declared before the input so that it is destroyed after it; it has to stay alive while
    // read_records works on the run state.
    ScopedRun run;
    SaoInput in;
    if (!in.open(path)) {
        error = "cannot open '" + path + "'";
        return false;
    }
    return read_records(in, path, out, error);
}

bool read_sao_text(const std::string& text, const std::string& label, std::vector<Sounding>& out,
                   std::string& error) {
    ScopedRun run;
    SaoInput in;
    in.open_text(text, label);
    return read_records(in, label, out, error);
}

void profile_on_heights(const Sounding& s, const std::vector<float>& heights_km, float* row) {
    const auto& H = s.profile_height_km;
    const auto& F = s.profile_frequency_MHz;
    if (H.empty() || F.size() < H.size()) return;
    // The segment index only moves forward, so table and grid are each walked once. This is why
    // the grid heights must ascend.
    std::size_t j = 0;  // table segment [j, j+1] holding the grid height
    for (std::size_t h = 0; h < heights_km.size(); ++h) {
        const float z = heights_km[h];
        if (!(z >= H.front() && z <= H.back())) continue;
        while (j + 1 < H.size() && H[j + 1] < z) ++j;
        // At a table point, or at the last one, the stored value is used directly and nothing
        // beyond the table is read.
        if (j + 1 >= H.size() || H[j] == z) {
            row[h] = F[j];
            continue;
        }
        const float h0 = H[j], h1 = H[j + 1];
        // With heights 100, 110, 120 and frequencies 2, 3, 5, a grid height of 115 lands in the
        // second segment with t = 0.5 and gives 4. Equal heights would divide by zero, so t is
        // then 0.
        const float t = h1 > h0 ? (z - h0) / (h1 - h0) : 0.0f;
        row[h] = F[j] + t * (F[j + 1] - F[j]);
    }
}

ProfileGrid grid_profiles(const std::vector<Sounding>& soundings, double step_km) {
    ProfileGrid g;
    g.rows = soundings.size();
    if (!(step_km > 0.0) || !std::isfinite(step_km)) return g;
    // The extent: the table heights a grid may hold (validate_profile keeps no others in a
    // sounding as read; a sounding made otherwise may hold any).
    auto usable = [](float h) { return std::isfinite(h) && h >= 0.0f && h <= kProfileTopKm; };
    // Starting from an inverted range makes lo <= hi false when no usable height was found, which
    // ends in an empty grid without an error text.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& s : soundings) {
        for (float h : s.profile_height_km) {
            if (!usable(h)) continue;
            lo = std::min(lo, static_cast<double>(h));
            hi = std::max(hi, static_cast<double>(h));
        }
    }
    if (!(lo <= hi)) return g;
    // Step numbers of the lowest and highest grid height, checked before they become integers.
    const double q0 = std::ceil(lo / step_km - 1e-9), q1 = std::floor(hi / step_km + 1e-9);
    // The grid has q1 - q0 + 1 heights, so the strict comparison allows exactly kGridMaxHeights.
    // For heights 93.2 to 250 km and a step of 5 the step numbers are 19 and 50, giving 32 heights
    // from 95 to 250. The second limit keeps step numbers small enough to be exact in a double.
    if (!(q1 - q0 < static_cast<double>(kGridMaxHeights)) || !(q1 < 1e15)) {
        char b[160];
        std::snprintf(b, sizeof b, "a grid step of %g km gives more than %zu heights from %g to %g km", step_km,
                      kGridMaxHeights, lo, hi);
        g.error = b;
        return g;
    }
    const long k0 = static_cast<long>(q0), k1 = static_cast<long>(q1);
    // Each height is a product, not a running sum, so rounding errors do not build up along the
    // grid.
    for (long k = k0; k <= k1; ++k) g.height_km.push_back(static_cast<float>(k * step_km));
    const std::size_t nh = g.height_km.size();
    // The NaN fill is what marks heights outside a table, since profile_on_heights leaves those
    // cells untouched. Row r starts at r * nh, the layout ProfileGrid::at expects.
    g.frequency_MHz.assign(g.rows * nh, NaNf);
    for (std::size_t r = 0; r < g.rows; ++r) profile_on_heights(soundings[r], g.height_km, &g.frequency_MHz[r * nh]);
    return g;
}

}  // namespace vorn::soundings
