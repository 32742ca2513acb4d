// vorn-export as a user runs it: the bundled example inverted by vorn, the real samples as they
// come and inverted, exported as CSV, JSON and netCDF, and every value read back compared with
// the SAO groups it came from (read here with the project's reader).
#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>

#include <gtest/gtest.h>

#include "common/plasma.h"
#include "e2e/e2e_util.h"
#include "export/export_out.h"
#include "readout/trace_fit.h"

using namespace vorn;
using e2e::TempDir;

namespace {

// Stands for "missing" on both sides of a comparison: an empty CSV cell, a JSON null and a netCDF
// NaN are all brought to it. NaN never equals itself, so values that may be missing are compared
// through same(), not directly.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A characteristic column and where the record holds it (group, element).
struct Col {
    // Names the value in the CSV header and in the JSON "characteristics" object, and is the key
    // of Got::chars whichever format was read.
    const char* column;
    const char* nc;
    // The element counts from 1, as in the SAO groups, while the vectors of Ref count from 0;
    // expected() takes the 1 off.
    int group, index;
};
// The readers of all three formats and check() loop over this table, so a row added here is tested
// everywhere at once. Example: hmF2_km has group 4, element 32, and is compared with scaled[31]. A
// group other than 4, 42 or 57 would also need a branch in expected(), which takes whatever is
// neither 4 nor 42 from eadesc.
const Col COLS[] = {
    {"foF2_MHz", "foF2", 4, 1},        {"foF1_MHz", "foF1", 4, 2},         {"foE_MHz", "foE", 4, 9},
    {"fminF_MHz", "fminF", 4, 7},      {"fminE_MHz", "fminE", 4, 8},       {"hpF_km", "hpF", 4, 11},
    {"hmF2_km", "hmF2", 4, 32},        {"hmF1_km", "hmF1", 4, 33},         {"hmE_km", "hmE", 4, 15},
    {"yF2_km", "yF2", 4, 37},          {"yF1_km", "yF1", 4, 38},           {"yE_km", "yE", 4, 16},
    {"zhalf_km", "zhalf", 4, 34},      {"TEC_TECU", "TEC", 4, 39},         {"scale_height_km", "scale_height", 4, 40},
    {"B0_km", "B0", 4, 41},            {"B1", "B1", 4, 42},                {"D1", "D1", 4, 43},
    {"foEp_MHz", "foEp", 4, 28},       {"foF1p_MHz", "foF1p", 4, 31},      {"foF2p_MHz", "foF2p", 4, 35},
    {"valley_width_km", "valley_width", 42, 1}, {"valley_depth_MHz", "valley_depth", 42, 2},
    {"foEa_MHz", "foEa", 57, 2},       {"hmEa_km", "hmEa", 57, 3},
};

// One record as the reader leaves it in the buffers.
struct Ref {
    // Used in failure labels, to tell which input a sounding came from.
    std::string file;
    // One slot more than the 80 group counts, so that idfi[g] can be indexed with the group number
    // itself; slot 0 stays zero.
    std::array<int32_t, 81> idfi{};
    std::vector<float> geocon, scaled, valley, eadesc, tabh, tabf, eah, eaf;
    std::vector<int32_t> flags;
    std::vector<double> qp;
    // Layer, frequencies, heights of the O-traces with an echo.
    std::vector<std::tuple<std::string, std::vector<float>, std::vector<float>>> traces;
};

// Copies elements 1 to n of a 1-based buffer into a 0-based vector, so a(1) lands in v[0]. A count
// of zero or less gives an empty vector. The copy matters because the next READSAO works on the
// same run state.
template <class A>
std::vector<float> take(const A& a, int32_t n) {
    std::vector<float> v;
    for (int32_t i = 1; i <= n; ++i) v.push_back(a(i));
    return v;
}

// Gives the records of one file in file order. The reader leaves each record in the buffers behind
// rs(), which are shared by the whole process; they are reset first so that nothing from a file
// read earlier shows up here.
std::vector<Ref> read_refs(const std::string& path) {
    std::vector<Ref> out;
    reset_run_state();
    SaoInput in;
    EXPECT_TRUE(in.open(path)) << path;
    // These live outside the loop because READSAO is handed the same variables on each turn; a
    // fresh IOSREC per record would lose what the previous call left in it.
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    for (;;) {
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // Tested before anything is copied: a positive status means this call gave no record to
        // keep, so nothing is appended.
        if (ISTAT > 0) break;
        const Saorec& R = rs().SAOREC;
        Ref r;
        r.file = path;
        for (int g = 1; g <= 80; ++g) r.idfi[g] = R.IDFI(g);
        r.geocon = take(R.GEOCON, R.IDFI(GROUP_GEOPHYSICAL));
        r.scaled = take(R.SCALED, R.IDFI(GROUP_CHARACTERISTICS));
        r.valley = take(R.VALLEY, R.IDFI(GROUP_VALLEY));
        r.eadesc = take(R.EADESC, R.IDFI(GROUP_EA_DESCRIPTION));
        for (int k = 1; k <= R.IDFI(GROUP_ANALYSIS_FLAGS); ++k) r.flags.push_back(R.IAFLAG(k));
        // Without profile heights both vectors stay empty, and check() then expects the export to
        // give no profile points either. The two lengths come from their own group counts.
        if (R.IDFI(GROUP_PROFILE_HEIGHTS) > 0) {
            r.tabh = take(rs().TABPRF.TABHGT, R.IDFI(GROUP_PROFILE_HEIGHTS));
            r.tabf = take(rs().TABPRF.TABFRQ, R.IDFI(GROUP_PROFILE_FREQUENCIES));
        }
        if (R.IDFI(GROUP_EA_HEIGHTS) > 0) {
            r.eah = take(R.EATHGT, R.IDFI(GROUP_EA_HEIGHTS));
            r.eaf = take(R.EATFRQ, R.IDFI(GROUP_EA_FREQUENCIES));
        }
        // Below version 2 the group is not read at all, and qp stays empty.
        if (R.IDFI(IDFI_VERSION) >= 2)
            for (int k = 1; k <= R.IDFI(GROUP_QP_SEGMENTS); ++k) r.qp.push_back(R.QPBUF(k));
        // Each row ties a layer name to its height and frequency buffers and to the group whose
        // count bounds both. The order E, F1, F2, Es, Ea matters: check() compares the traces as a
        // sequence, so the exports must list the layers in this order too.
        const std::tuple<const char*, const SaoReal*, const SaoReal*, int> layers[] = {
            {"E", &R.OEVH, &R.OEFRQ, 17},  {"F1", &R.OF1VH, &R.OF1FRQ, 12}, {"F2", &R.OF2VH, &R.OF2FRQ, 7},
            {"Es", &R.OESVH, &R.OESFRQ, 43}, {"Ea", &R.OEAVH, &R.OEAFRQ, 47}};
        for (const auto& [name, h, f, g] : layers) {
            std::vector<float> fs, hs;
            for (int i = 1; i <= R.IDFI(g); ++i) {
                const float v = (*h)(i);
                // A point counts as an echo when its height is above 0, below 9999 and not within
                // 0.05 of 999.9. So 350 is kept, while 0, 999.9 and 9999 are dropped. The
                // frequency is pushed together with the height, which keeps the two vectors
                // aligned when points in between fall out.
                if (v > 0 && std::fabs(v - 999.9f) > 0.05f && v < 9999) fs.push_back((*f)(i)), hs.push_back(v);
            }
            // A layer whose points were all dropped leaves no entry, so an empty layer and an
            // absent one look the same.
            if (!fs.empty()) r.traces.emplace_back(name, fs, hs);
        }
        out.push_back(std::move(r));
        // A negative IOSREC is tested after the record was stored: the call that sets it can still
        // have delivered a record, and leaving earlier would lose that one.
        if (IOSREC < 0) break;
    }
    return out;
}

// The value a characteristic column must hold: NaN when the record has none.
double expected(const Ref& r, const Col& c) {
    // Reading the group from the column's row keeps check() free of special cases.
    const std::vector<float>& g = c.group == 4 ? r.scaled : c.group == 42 ? r.valley : r.eadesc;
    // Groups may be shorter than the table expects. With 31 elements in group 4, hmF2 (element 32)
    // does not exist and must come out as missing rather than be read past the end.
    if (c.index > static_cast<int>(g.size())) return NaN;
    const float v = g[c.index - 1];
    // 9999 and 999.9 are the values that mean "no reading". The tolerances absorb float rounding
    // and are narrow enough for a neighbour such as 999.8 to stay a real value.
    if (std::fabs(v - 9999.0f) < 0.01f || std::fabs(v - 999.9f) < 0.0005f) return NaN;
    return v;
}

// One sounding as an export gives it back.
struct Got {
    // The starting values are ones a reader must overwrite: a coordinate it forgets stays NaN and
    // a version stays -1, and both then differ from a real record.
    double lat = NaN, lon = NaN;
    int version = -1;
    // Twenty per sounding, with -1 where the record has no such word; from_json() turns null into
    // that same -1.
    std::vector<int> words;
    std::map<std::string, double> chars;  // by CSV column
    std::vector<float> ph, pf, pn, eah, eaf;
    std::vector<double> qp;  // lower, upper, A, B, C, error per segment, then the Earth radius
    // One entry per point, while Ref groups the points by layer; check() flattens the Ref side
    // before it compares.
    std::vector<std::tuple<std::string, float, float>> traces;
};

// Both sides are narrowed to float because the records hold floats. The text 8.001 read as a
// double differs from the float 8.001 widened to double, but after the cast they are equal. A
// value missing where one is wanted fails as well, since NaN equals nothing.
void same(double want, double got, const std::string& what) {
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what << " should be missing, is " << got;
    else EXPECT_EQ(static_cast<float>(want), static_cast<float>(got)) << what;
}

// Compares one exported sounding with the record it came from. The ASSERTs leave this function
// alone, so the caller goes on to the next sounding. The record must have at least four
// geophysical constants, because latitude and longitude are taken from the third and fourth.
void check(const Ref& r, const Got& g, const std::string& label, bool profiles, bool traces) {
    same(r.geocon[2], g.lat, label + " latitude");
    same(r.geocon[3], g.lon, label + " longitude");
    EXPECT_EQ(r.idfi[80], g.version) << label;
    // Fatal, because the loop below indexes twenty words without looking at the size again.
    ASSERT_EQ(g.words.size(), 20u) << label;
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(k < static_cast<int>(r.flags.size()) ? r.flags[k] : -1, g.words[k]) << label << " word " << k + 1;
    for (const Col& c : COLS) {
        // A column that is absent is reported by name here; without this, at() would throw and end
        // the whole test.
        ASSERT_TRUE(g.chars.count(c.column)) << label << " " << c.column;
        same(expected(r, c), g.chars.at(c.column), label + " " + c.column);
    }
    if (profiles) {
        // Exact equality, not a tolerance: the export has to write enough digits for the same
        // float to come back from text.
        EXPECT_EQ(r.tabh, g.ph) << label;
        EXPECT_EQ(r.tabf, g.pf) << label;
        // Fatal, since the loop indexes tabf with positions of pn.
        ASSERT_EQ(g.pn.size(), r.tabf.size());
        // The density is derived rather than stored, so it is recomputed as the constant times the
        // frequency squared: 10 MHz gives 100 times kDensityPerMHz2_m3. Being computed, it is
        // compared with the few-ulp tolerance of EXPECT_FLOAT_EQ.
        for (std::size_t i = 0; i < g.pn.size(); ++i)
            EXPECT_FLOAT_EQ(kDensityPerMHz2_m3 * r.tabf[i] * r.tabf[i], g.pn[i]) << label << " density " << i;
        EXPECT_EQ(r.eah, g.eah) << label;
        EXPECT_EQ(r.eaf, g.eaf) << label;
        // Compared as doubles, bit for bit in value. The layout, six numbers per segment and then
        // the radius, has to be rebuilt by each reader for this to hold.
        EXPECT_EQ(r.qp, g.qp) << label;
    }
    if (traces) {
        // Turns each layer's parallel vectors into one triple per point: F2 with three echoes
        // becomes three ("F2", f, h) entries, the form the readers produce.
        std::vector<std::tuple<std::string, float, float>> want;
        for (const auto& [name, f, h] : r.traces)
            for (std::size_t i = 0; i < f.size(); ++i) want.emplace_back(name, f[i], h[i]);
        EXPECT_EQ(want, g.traces) << label;
    }
}

// Empty fields are kept, so "a,,b" gives "a", "" and "b", and a trailing comma gives a last empty
// field. Quotes are not understood: a comma inside a quoted field would split it, which read_csv()
// notices by the field count.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == ',') f.push_back(cur), cur.clear();
        else cur += c;
    }
    f.push_back(cur);
    return f;
}
// An empty cell is a missing value, not zero; strtod alone would return 0 for it.
double num(const std::string& s) { return s.empty() ? NaN : std::strtod(s.c_str(), nullptr); }

// A CSV table as header -> column index and rows.
struct Table {
    // Cells are looked up by header name, so the tests do not depend on the column order. An
    // unknown name throws from at(); the row number is not checked.
    std::map<std::string, std::size_t> col;
    std::vector<std::vector<std::string>> rows;
    const std::string& at(std::size_t r, const std::string& c) const { return rows[r][col.at(c)]; }
};
Table read_csv(const std::string& path) {
    Table t;
    std::istringstream in(e2e::slurp(path));
    std::string line;
    EXPECT_TRUE(std::getline(in, line)) << path;
    const auto head = split(line);
    for (std::size_t i = 0; i < head.size(); ++i) t.col[head[i]] = i;
    while (std::getline(in, line)) {
        t.rows.push_back(split(line));
        // Table::at() indexes a row with positions taken from the header, so each row must be as
        // wide as the header.
        EXPECT_EQ(t.rows.back().size(), head.size()) << path << ": " << line;
    }
    return t;
}

// Joins the five tables of one export back into soundings. It reads fixed names, so all.csv must
// have been written with --what all in this folder before. The main table decides how many
// soundings there are; rows of the other four find theirs by the 1-based "sounding" number.
std::vector<Got> from_csv(const TempDir& d) {
    const Table c = read_csv(d / "all.csv"), p = read_csv(d / "all_profiles.csv"), e = read_csv(d / "all_ea_profiles.csv"),
                q = read_csv(d / "all_qp_segments.csv"), t = read_csv(d / "all_traces.csv");
    std::vector<Got> out(c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        Got& g = out[i];
        // The other tables refer to soundings by this number, so it must agree with the row
        // position before they can be joined.
        EXPECT_EQ(c.at(i, "sounding"), std::to_string(i + 1));
        g.lat = num(c.at(i, "latitude_degN"));
        g.lon = num(c.at(i, "longitude_degE"));
        g.version = std::stoi(c.at(i, "version"));
        // The words share one cell, separated by blanks; extraction stops at the end of the cell,
        // and check() then wants exactly twenty.
        std::istringstream w(c.at(i, "status_words"));
        for (int x; w >> x;) g.words.push_back(x);
        for (const Col& k : COLS) g.chars[k.column] = num(c.at(i, k.column));
    }
    // Number in the file to index in the vector: "1" becomes 0. The callers go through out.at(),
    // so a number beyond the soundings throws instead of writing outside.
    auto sounding = [&](const Table& tb, std::size_t r) { return std::stoul(tb.at(r, "sounding")) - 1; };
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        Got& g = out.at(sounding(p, r));
        // strtof goes from text straight to the nearest float. Reading a double and narrowing it
        // would round twice, and check() compares these values exactly.
        g.ph.push_back(std::strtof(p.at(r, "height_km").c_str(), nullptr));
        g.pf.push_back(std::strtof(p.at(r, "plasma_frequency_MHz").c_str(), nullptr));
        g.pn.push_back(std::strtof(p.at(r, "electron_density_m-3").c_str(), nullptr));
    }
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
        Got& g = out.at(sounding(e, r));
        g.eah.push_back(std::strtof(e.at(r, "height_km").c_str(), nullptr));
        g.eaf.push_back(std::strtof(e.at(r, "plasma_frequency_MHz").c_str(), nullptr));
    }
    // The table repeats the Earth radius on each segment row while the record has it once, after
    // the last segment. It is put aside here and appended when all rows are in.
    std::vector<double> radius(out.size(), NaN);
    for (std::size_t r = 0; r < q.rows.size(); ++r) {
        const std::size_t s = sounding(q, r);
        // The order of these names is the order of the numbers within a segment of Ref::qp.
        for (const char* k : {"lower_radius_km", "upper_radius_km", "A_MHz2km2", "B_MHz2km", "C_MHz2", "max_rel_error"})
            out.at(s).qp.push_back(num(q.at(r, k)));
        radius[s] = num(q.at(r, "earth_radius_km"));
        // The height as the radius is written, not its binary difference (90.016, not 90.0159999996).
        const std::string lr = q.at(r, "lower_radius_km"), lh = q.at(r, "lower_height_km");
        // The first check ties the height to the radius by value, the second by its number of
        // decimals, counted from the point. With radius 6461.216 and Earth radius 6371.2, "90.016"
        // gives 6 - 2 = 4 and "6461.216" gives 8 - 4 = 4, which passes; "90.0159999996" would give
        // 11 and fail. Without a point find() returns npos, min() picks the size, and the count is
        // 0.
        EXPECT_NEAR(num(lh), num(lr) - radius[s], 1e-9) << lh;
        EXPECT_LE(lh.size() - std::min(lh.size(), lh.find('.')), lr.size() - std::min(lr.size(), lr.find('.'))) << lh;
    }
    // Soundings without segments keep an empty qp; a lone radius there would differ from the
    // record's empty group.
    for (std::size_t s = 0; s < out.size(); ++s)
        if (!out[s].qp.empty()) out[s].qp.push_back(radius[s]);
    for (std::size_t r = 0; r < t.rows.size(); ++r)
        out.at(sounding(t, r)).traces.emplace_back(t.at(r, "layer"), std::strtof(t.at(r, "frequency_MHz").c_str(), nullptr),
                                                   std::strtof(t.at(r, "virtual_height_km").c_str(), nullptr));
    return out;
}

// Null is how the JSON document writes a missing value. Reading null as a double would throw.
double jnum(const nlohmann::json& j) { return j.is_null() ? NaN : j.get<double>(); }
// For arrays without nulls, since get<double>() throws on one. The cast returns to the float
// precision of the records.
std::vector<float> jfloats(const nlohmann::json& a) {
    std::vector<float> v;
    for (const auto& x : a) v.push_back(static_cast<float>(x.get<double>()));
    return v;
}

// Members are fetched with at(), so a section that is absent throws and fails the test instead of
// reading as empty. The document must hold the profiles, segments and traces, as --what all writes
// them.
std::vector<Got> from_json(const std::string& path) {
    const auto doc = nlohmann::json::parse(e2e::slurp(path));
    EXPECT_EQ(doc.at("format"), "vorn-export");
    std::vector<Got> out;
    for (const auto& s : doc.at("soundings")) {
        Got g;
        g.lat = jnum(s.at("latitude_degN"));
        g.lon = jnum(s.at("longitude_degE"));
        g.version = s.at("version").get<int>();
        // Null marks a word the record does not have, and becomes the -1 that check() expects.
        for (const auto& w : s.at("status_words")) g.words.push_back(w.is_null() ? -1 : w.get<int>());
        for (const Col& k : COLS) g.chars[k.column] = jnum(s.at("characteristics").at(k.column));
        g.ph = jfloats(s.at("profile").at("height_km"));
        g.pf = jfloats(s.at("profile").at("plasma_frequency_MHz"));
        g.pn = jfloats(s.at("profile").at("electron_density_m-3"));
        g.eah = jfloats(s.at("ea_profile").at("height_km"));
        g.eaf = jfloats(s.at("ea_profile").at("plasma_frequency_MHz"));
        for (const auto& q : s.at("qp_segments"))
            for (const char* k : {"lower_radius_km", "upper_radius_km", "A_MHz2km2", "B_MHz2km", "C_MHz2", "max_rel_error"})
                g.qp.push_back(q.at(k).get<double>());
        // The radius is asked for after a segment was found, so a sounding without segments need
        // not have the key. It goes last, as in the record.
        if (!g.qp.empty()) g.qp.push_back(s.at("qp_earth_radius_km").get<double>());
        for (const auto& t : s.at("traces")) {
            // Parallel arrays: position i of both is one point, and the length of the frequencies
            // drives the loop.
            const auto f = jfloats(t.at("frequency_MHz")), h = jfloats(t.at("virtual_height_km"));
            for (std::size_t i = 0; i < f.size(); ++i) g.traces.emplace_back(t.at("layer").get<std::string>(), f[i], h[i]);
        }
        out.push_back(std::move(g));
    }
    return out;
}

// netCDF reading helpers.
struct NcFile {
    int id = -1;
    // The constructor opens the file and the destructor closes it, so a test that leaves early
    // through an ASSERT does not keep it open. Pass the object by reference: a copy would close
    // the same id again.
    explicit NcFile(const std::string& p) { EXPECT_EQ(nc_open(p.c_str(), NC_NOWRITE, &id), NC_NOERR) << p; }
    ~NcFile() {
        if (id >= 0) nc_close(id);
    }
    int var(const char* name) const {
        int v = -1;
        EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
        return v;
    }
    std::size_t dim(const char* name) const {
        int d;
        std::size_t n = 0;
        EXPECT_EQ(nc_inq_dimid(id, name, &d), NC_NOERR) << name;
        nc_inq_dimlen(id, d, &n);
        return n;
    }
    template <class T>
    std::vector<T> get(const char* name, std::size_t n) const {
        // nc_get_var_* reads the whole variable whatever n is, so n has to be its full element
        // count, such as N * 20 for status_words. A smaller one would let the library write past
        // the vector.
        std::vector<T> v(n);
        // Leaves before the name is looked up, so the variable of an empty set is not required to
        // exist.
        if (n == 0) return v;
        int st;
        // The element type picks the library call, and netCDF converts from the stored type. Types
        // other than float, double and int fall through to signed char, as the layer codes need.
        if constexpr (std::is_same_v<T, float>) st = nc_get_var_float(id, var(name), v.data());
        else if constexpr (std::is_same_v<T, double>) st = nc_get_var_double(id, var(name), v.data());
        else if constexpr (std::is_same_v<T, int>) st = nc_get_var_int(id, var(name), v.data());
        else st = nc_get_var_schar(id, var(name), v.data());
        EXPECT_EQ(st, NC_NOERR) << name;
        return v;
    }
    std::string text(int v, const char* att) const {
        std::size_t n = 0;
        if (nc_inq_attlen(id, v, att, &n) != NC_NOERR) return "<none>";
        // netCDF text attributes carry a length and need no terminating null, so the string is
        // sized from that length first.
        std::string s(n, '\0');
        nc_get_att_text(id, v, att, s.data());
        return s;
    }
};

std::vector<Got> from_netcdf(const std::string& path) {
    NcFile f(path);
    const std::size_t N = f.dim("time");
    std::vector<Got> out(N);
    const auto lat = f.get<float>("latitude", N), lon = f.get<float>("longitude", N);
    // The words form a table of N rows by 20, read as one flat vector; sounding i has the elements
    // from 20i up to 20i + 19, so i = 2 has 40 to 59.
    const auto ver = f.get<int>("format_version", N), words = f.get<int>("status_words", N * 20);
    for (std::size_t i = 0; i < N; ++i) {
        out[i].lat = lat[i];
        out[i].lon = lon[i];
        out[i].version = ver[i];
        out[i].words.assign(words.begin() + 20 * i, words.begin() + 20 * (i + 1));
    }
    for (const Col& k : COLS) {
        // Read under the netCDF name but stored under the CSV one, so that check() finds the same
        // keys for each format.
        const auto v = f.get<float>(k.nc, N);
        for (std::size_t i = 0; i < N; ++i) out[i].chars[k.column] = v[i];
    }
    // Ragged arrays: the counts cut the sample dimension into runs, sounding after sounding.
    auto runs = [&](const char* count, auto&& each) {
        const auto c = f.get<int>(count, N);
        // Stands outside the loop and runs on from sounding to sounding. Counts 3, 0, 2 give
        // samples 0 to 2 to the first, none to the second, and 3 and 4 to the third.
        std::size_t at = 0;
        for (std::size_t i = 0; i < N; ++i) {
            for (int k = 0; k < c[i]; ++k) each(i, at++);
        }
    };
    const auto ph = f.get<float>("profile_height", f.dim("profile_point"));
    const auto pf = f.get<float>("profile_plasma_frequency", f.dim("profile_point"));
    const auto pn = f.get<float>("profile_electron_density", f.dim("profile_point"));
    runs("profile_count", [&](std::size_t i, std::size_t k) {
        out[i].ph.push_back(ph[k]);
        out[i].pf.push_back(pf[k]);
        out[i].pn.push_back(pn[k]);
    });
    const auto eh = f.get<float>("ea_height", f.dim("ea_point")), ef = f.get<float>("ea_plasma_frequency", f.dim("ea_point"));
    runs("ea_count", [&](std::size_t i, std::size_t k) {
        out[i].eah.push_back(eh[k]);
        out[i].eaf.push_back(ef[k]);
    });
    const std::size_t nq = f.dim("qp_segment");
    // The file holds one array per coefficient, the record all six numbers of a segment together.
    // The arrays are collected here, and the run over qp_count takes element k of each in turn,
    // which restores the record's order.
    std::vector<std::vector<double>> q;
    for (const char* n : {"qp_lower_radius", "qp_upper_radius", "qp_A", "qp_B", "qp_C", "qp_max_rel_error"})
        q.push_back(f.get<double>(n, nq));
    runs("qp_count", [&](std::size_t i, std::size_t k) {
        for (const auto& col : q) out[i].qp.push_back(col[k]);
    });
    const auto R = f.get<double>("qp_earth_radius", N);
    // Done after all segments are in, because the radius closes the list; the file holds one
    // radius per sounding, used here where there are segments.
    for (std::size_t i = 0; i < N; ++i)
        if (!out[i].qp.empty()) out[i].qp.push_back(R[i]);
    const std::size_t nt = f.dim("trace_point");
    const auto tl = f.get<signed char>("trace_layer", nt);
    const auto tf = f.get<float>("trace_frequency", nt), th = f.get<float>("trace_virtual_height", nt);
    // Indexed by the stored layer code, which has to lie within 0 to 5. Code 0 yields "?", a name
    // no Ref carries, so such a point fails the comparison.
    const char* names[] = {"?", "E", "F1", "F2", "Es", "Ea"};
    runs("trace_count", [&](std::size_t i, std::size_t k) { out[i].traces.emplace_back(names[tl[k]], tf[k], th[k]); });
    return out;
}

// The inputs of every test: the example and the real samples inverted by vorn, and the real
// samples as they come (version 4, no profile).
class ExportTest : public ::testing::Test {
protected:
    // Runs once for the suite, because each inversion starts vorn. The order is relied on by index
    // in the tests: inputs_[0] is the inverted example, 1 to 3 are the inverted samples and 4 to 6
    // the samples as they come. In refs_ that makes 0 to 3 the example's records, 4 to 6 the
    // inverted samples and 7 to 9 the originals.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // The ASSERT leaves just this lambda, before the push: a failed inversion adds no input,
        // and the count of ten records in the first test then shows it.
        auto invert = [](const std::string& in, const std::string& out) {
            const auto r = e2e::run_vorn(*dir_, {in, *dir_ / out, "1", "0.01"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            inputs_.push_back(*dir_ / out);
        };
        invert(std::string(VORN_SOURCE_DIR) + "/examples/example.sao", "example-out.sao");
        const std::string sao = std::string(VORN_TEST_DATA) + "/sao/";
        const char* samples[] = {"AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO", "TR169_2020064101500.SAO"};
        for (const char* s : samples) invert(sao + s, std::string(s) + ".out.sao");
        for (const char* s : samples) inputs_.push_back(sao + s);
        // Read after inputs_ is complete and in its order, so that refs_[i] belongs to the i-th
        // sounding of an export with --keep-order.
        for (const auto& in : inputs_)
            for (auto& r : read_refs(in)) refs_.push_back(std::move(r));
    }
    // The lists are emptied as well as the folder removed, since set-up appends to them; a suite
    // repeated in the same process would otherwise see each input twice.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        inputs_.clear();
        refs_.clear();
    }
    // In input order, as refs_ holds the records (the default order is tested on its own).
    static e2e::RunResult run_export(std::vector<std::string> args) {
        args.push_back("--keep-order");
        // All inputs follow the options. A test that wants other inputs has to call
        // e2e::run_vorn() with the tool's path itself.
        for (const auto& in : inputs_) args.push_back(in);
        return e2e::run_vorn(*dir_, args, "", std::string(VORN_BINARY_DIR) + "/vorn-export");
    }
    static void check_all(const std::vector<Got>& got, const std::string& format, bool profiles, bool traces) {
        // Fatal, since the loop pairs got[i] with refs_[i]; with one sounding missing, all later
        // pairs would be wrong.
        ASSERT_EQ(got.size(), refs_.size()) << format;
        for (std::size_t i = 0; i < got.size(); ++i)
            check(refs_[i], got[i], format + " sounding " + std::to_string(i + 1) + " (" + refs_[i].file + ")", profiles,
                  traces);
    }
    // Static because GoogleTest builds a new fixture object for each test, while these have to
    // outlive them all.
    static TempDir* dir_;
    static std::vector<std::string> inputs_;
    static std::vector<Ref> refs_;
};
TempDir* ExportTest::dir_ = nullptr;
std::vector<std::string> ExportTest::inputs_;
std::vector<Ref> ExportTest::refs_;

TEST_F(ExportTest, EveryFormatGivesBackTheGroups) {
    // The example has four soundings (one with an Ea layer), each sample one.
    ASSERT_EQ(refs_.size(), 10u);
    // The file name is not free: from_csv() looks for all.csv and the tables named after it.
    ASSERT_EQ(run_export({"--what", "all", "-o", *dir_ / "all.csv"}).exit_code, 0);
    check_all(from_csv(*dir_), "csv", true, true);
    ASSERT_EQ(run_export({"--format", "json", "--what", "all", "-o", *dir_ / "all.json"}).exit_code, 0);
    check_all(from_json(*dir_ / "all.json"), "json", true, true);
    ASSERT_EQ(run_export({"--format", "netcdf", "--what", "all", "-o", *dir_ / "all.nc"}).exit_code, 0);
    check_all(from_netcdf(*dir_ / "all.nc"), "netcdf", true, true);
    // The fixtures hold what the checks are meant to see.
    std::size_t with_qp = 0, with_ea = 0, with_es = 0;
    // Two empty vectors compare equal, so the checks above would also pass on inputs without
    // segments, Ea tables or Es traces. Counting them shows that there was something to compare.
    for (const auto& r : refs_) {
        with_qp += !r.qp.empty();
        with_ea += !r.eah.empty();
        for (const auto& t : r.traces) with_es += std::get<0>(t) == "Es";
    }
    EXPECT_GE(with_qp, 4u);
    EXPECT_GE(with_ea, 1u);
    EXPECT_GE(with_es, 1u);
}

TEST_F(ExportTest, CsvRowsCarryStationTimeAndStatus) {
    ASSERT_EQ(run_export({"-o", *dir_ / "chars.csv"}).exit_code, 0);
    // Without --what the characteristics are written and no further table.
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "chars_profiles.csv"));
    const Table t = read_csv(*dir_ / "chars.csv");
    ASSERT_EQ(t.rows.size(), 10u);
    EXPECT_EQ(t.at(0, "time"), "2020-06-20T18:00:00Z");
    EXPECT_EQ(t.at(0, "station"), "");
    EXPECT_EQ(t.at(0, "status"), "2");
    // "record" counts within its file, unlike "sounding", which counts over the whole export; the
    // fourth row is the fourth record of the example.
    EXPECT_EQ(t.at(0, "record"), "1");
    EXPECT_EQ(t.at(3, "record"), "4");
    // "FE" and "FF" prefaces of the samples; station codes from the system text.
    EXPECT_EQ(t.at(7, "time"), "2003-03-22T13:15:05Z");
    EXPECT_EQ(t.at(7, "station"), "AS00Q");
    // Row 9 is the last original sample. Its file name gives day 064 of 2020, a leap year: 31 + 29
    // = 60 days before March, so day 64 is 4 March, at 10:15:00.
    EXPECT_EQ(t.at(9, "time"), "2020-03-04T10:15:00Z");
    EXPECT_EQ(t.at(9, "station"), "TR169");
    EXPECT_EQ(t.at(9, "version"), "4");
    EXPECT_EQ(t.at(9, "hmF2_km"), "");  // a sample that did not come with a profile
}

TEST_F(ExportTest, NetcdfFollowsTheConventions) {
    ASSERT_EQ(run_export({"--format", "netcdf", "--what", "all", "--grid", "2", "-o", *dir_ / "cf.nc"}).exit_code, 0);
    NcFile f(*dir_ / "cf.nc");
    EXPECT_EQ(f.text(NC_GLOBAL, "Conventions"), "CF-1.8");
    EXPECT_EQ(f.text(NC_GLOBAL, "station"), "AS00Q BC840 TR169");
    int nvars = 0;
    nc_inq_nvars(f.id, &nvars);
    // Variable ids run from 0 to nvars - 1, so this covers each variable in the file, including
    // ones added later: a new one without units or long name fails here.
    for (int v = 0; v < nvars; ++v) {
        // NC_MAX_NAME leaves out the terminating null, hence one more.
        char name[NC_MAX_NAME + 1];
        nc_inq_varname(f.id, v, name);
        EXPECT_NE(f.text(v, "units"), "<none>") << name;
        EXPECT_NE(f.text(v, "long_name"), "<none>") << name;
    }
    const std::map<std::string, std::string> coords = {{"time", "time"},          {"latitude", "latitude"},
                                                       {"longitude", "longitude"}, {"height", "altitude"},
                                                       {"profile_height", "altitude"}};
    for (const auto& [v, sn] : coords) EXPECT_EQ(f.text(f.var(v.c_str()), "standard_name"), sn) << v;
    EXPECT_EQ(f.text(f.var("foF2"), "standard_name"), "<none>");
    EXPECT_EQ(f.text(f.var("TEC"), "units"), "1e16 m-2");
    EXPECT_EQ(f.text(f.var("profile_count"), "sample_dimension"), "profile_point");
    // `time` is the record (first unlimited) dimension; coordinate variables have no fill value.
    int unlim = -1, d_time = -1;
    nc_inq_unlimdim(f.id, &unlim);
    nc_inq_dimid(f.id, "time", &d_time);
    EXPECT_EQ(unlim, d_time);
    for (const char* v : {"time", "height"}) EXPECT_EQ(f.text(f.var(v), "_FillValue"), "<none>") << v;

    // The grid: multiples of 2 km over all tables; each row the table linearly interpolated,
    // NaN outside it.
    const std::size_t N = f.dim("time"), H = f.dim("height");
    const auto h = f.get<float>("height", H);
    // Rows are soundings and columns heights, flattened: sounding i at height k is element i * H +
    // k.
    const auto grid = f.get<float>("plasma_frequency", N * H);
    const auto dens = f.get<float>("electron_density", N * H);
    const auto t = f.get<double>("time", N);
    EXPECT_EQ(t[0], 1592676000.0);  // 2020-06-20T18:00:00Z
    // Fatal, because h[0] and h[1] are read next.
    ASSERT_GT(H, 100u);
    EXPECT_EQ(std::fmod(h[0], 2.0f), 0.0f);
    EXPECT_EQ(h[1] - h[0], 2.0f);
    for (std::size_t i = 0; i < N; ++i) {
        const auto& r = refs_[i];
        for (std::size_t k = 0; k < H; ++k) {
            const float v = grid[i * H + k];
            // The empty table is tested first, as front() and back() need at least one element.
            // Heights equal to the first or last table point count as inside.
            if (r.tabh.empty() || h[k] < r.tabh.front() || h[k] > r.tabh.back()) {
                EXPECT_TRUE(std::isnan(v)) << i << " at " << h[k];
                continue;
            }
            // Walks to the table interval around h[k]; the heights must ascend. With 90, 95, 100
            // and a grid height of 96, 95 is below 96 so j becomes 1, 100 is not, and the interval
            // is 95 to 100.
            std::size_t j = 0;
            while (j + 1 < r.tabh.size() && r.tabh[j + 1] < h[k]) ++j;
            // A linear interpolation lies between its two end points, and that is what is checked,
            // with 1e-4 for rounding. Minimum and maximum are needed because the frequency may
            // also fall with height. The inner min() keeps j + 1 inside the table at its last
            // point.
            const float lo = std::min(r.tabf[j], r.tabf[std::min(j + 1, r.tabf.size() - 1)]);
            const float hi = std::max(r.tabf[j], r.tabf[std::min(j + 1, r.tabf.size() - 1)]);
            EXPECT_GE(v, lo - 1e-4f) << i << " at " << h[k];
            EXPECT_LE(v, hi + 1e-4f) << i << " at " << h[k];
            // Derived from the gridded frequency v, not from an interpolation of densities, which
            // would give another value between table points.
            EXPECT_FLOAT_EQ(dens[i * H + k], static_cast<float>(kDensityPerMHz2_m3 * v * v));
        }
    }
}

TEST_F(ExportTest, SelectionDecidesWhatIsWritten) {
    namespace fs = std::filesystem;
    ASSERT_EQ(run_export({"--what", "profiles", "-o", *dir_ / "p.csv"}).exit_code, 0);
    // With profiles alone, the profile table takes the name given to -o; its first 17 characters
    // tell it from the characteristics table.
    EXPECT_EQ(e2e::slurp(*dir_ / "p.csv").substr(0, 17), "sounding,time,hei");
    EXPECT_TRUE(fs::exists(*dir_ / "p_ea_profiles.csv"));
    EXPECT_TRUE(fs::exists(*dir_ / "p_qp_segments.csv"));
    EXPECT_FALSE(fs::exists(*dir_ / "p_traces.csv"));
    EXPECT_FALSE(fs::exists(*dir_ / "p_characteristics.csv"));

    ASSERT_EQ(run_export({"--format", "json", "-o", *dir_ / "c.json"}).exit_code, 0);
    const auto doc = nlohmann::json::parse(e2e::slurp(*dir_ / "c.json"));
    EXPECT_TRUE(doc["soundings"][0].contains("characteristics"));
    EXPECT_FALSE(doc["soundings"][0].contains("profile"));
    EXPECT_FALSE(doc["soundings"][0].contains("traces"));

    ASSERT_EQ(run_export({"--format", "netcdf", "--what", "traces", "-o", *dir_ / "t.nc"}).exit_code, 0);
    NcFile f(*dir_ / "t.nc");
    int d;
    // Asked from the library directly, since NcFile::dim() would report a failure for a dimension
    // that is rightly absent.
    EXPECT_EQ(nc_inq_dimid(f.id, "trace_point", &d), NC_NOERR);
    EXPECT_NE(nc_inq_dimid(f.id, "height", &d), NC_NOERR);
    EXPECT_NE(nc_inq_dimid(f.id, "profile_point", &d), NC_NOERR);
    EXPECT_EQ(f.dim("time"), 10u);

    // Soundings without any Ea table or profile: those sets have no dimension (a dimension of
    // length 0 would be unlimited and taken for the time axis), only their counts.
    std::vector<std::string> plain = {"--format", "netcdf", "--what", "all", "-o", *dir_ / "plain.nc"};
    // From index 4 on are the three samples as they come, which is why the time dimension below is
    // 3. run_export() would add the other inputs, so the tool is started directly.
    for (std::size_t i = 4; i < inputs_.size(); ++i) plain.push_back(inputs_[i]);
    ASSERT_EQ(e2e::run_vorn(*dir_, plain, "", std::string(VORN_BINARY_DIR) + "/vorn-export").exit_code, 0);
    NcFile g(*dir_ / "plain.nc");
    int nunlim = 0, ids[8];
    nc_inq_unlimdims(g.id, &nunlim, ids);
    EXPECT_EQ(nunlim, 1);
    for (const char* dim : {"ea_point", "profile_point", "qp_segment", "height"})
        EXPECT_NE(nc_inq_dimid(g.id, dim, &d), NC_NOERR) << dim;
    EXPECT_EQ(g.dim("time"), 3u);
    EXPECT_EQ(g.dim("trace_point") > 0, true);
    EXPECT_EQ(g.text(g.var("ea_count"), "sample_dimension"), "<none>");
}

// By default the soundings go out by station, then time; the same day given newest first comes
// out oldest first, so that a time axis is monotonic.
TEST_F(ExportTest, SortedByStationAndTimeUnlessKeepOrder) {
    std::vector<std::string> args = {"-o", *dir_ / "sorted.csv"};
    // Last input first, so the sorting has something to do and an export in input order would
    // fail.
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) args.push_back(*it);
    ASSERT_EQ(e2e::run_vorn(*dir_, args, "", std::string(VORN_BINARY_DIR) + "/vorn-export").exit_code, 0);
    const Table t = read_csv(*dir_ / "sorted.csv");
    ASSERT_EQ(t.rows.size(), 10u);
    for (std::size_t i = 1; i < t.rows.size(); ++i) {
        // Pairs compare by station first and time second. The times all have the same ISO layout,
        // so comparing them as text also orders them in time.
        const auto a = std::make_pair(t.at(i - 1, "station"), t.at(i - 1, "time"));
        const auto b = std::make_pair(t.at(i, "station"), t.at(i, "time"));
        EXPECT_LE(a, b) << "row " << i + 1;
        // The numbers are given after the sorting: they follow the rows of the output, not the
        // order of reading.
        EXPECT_EQ(t.at(i, "sounding"), std::to_string(i + 1));
    }
    EXPECT_EQ(t.at(0, "station"), "");  // the example names no station
    EXPECT_EQ(t.at(0, "time"), "2020-06-20T07:00:00Z");
    EXPECT_EQ(t.at(4, "station"), "AS00Q");
    // Of equal keys the input order stays: the inverted sample was given after the original here.
    EXPECT_NE(t.at(4, "file").find("AS00Q_2003081131505.SAO"), std::string::npos);
    EXPECT_EQ(t.at(4, "file").find(".out.sao"), std::string::npos);
    // The insertion moves the rest by one, so args[2] is now the path that stood after -o.
    args.insert(args.begin(), "--keep-order");
    args[2] = *dir_ / "kept.csv";
    ASSERT_EQ(e2e::run_vorn(*dir_, args, "", std::string(VORN_BINARY_DIR) + "/vorn-export").exit_code, 0);
    const Table k = read_csv(*dir_ / "kept.csv");
    // The inputs were given in reverse, so with the order kept the first row is the last original
    // sample, the one without .out.sao in its name.
    EXPECT_NE(k.at(0, "file").find("TR169_2020064101500.SAO"), std::string::npos);
    EXPECT_EQ(k.at(0, "file").find(".out.sao"), std::string::npos);
}

// Folders (recursively, *.sao and *.SAO, sorted), --files-from lists and - (standard input)
// name the same soundings as the files given one by one.
TEST_F(ExportTest, FoldersListsAndStandardInput) {
    namespace fs = std::filesystem;
    const fs::path tree = dir_->path / "tree";
    fs::create_directories(tree / "b");
    // One file lies in a subfolder with the extension in capitals and one at the top in small
    // letters, so both the recursion and both spellings are needed to reach the row count below.
    fs::copy_file(inputs_[1], tree / "b" / "one.SAO", fs::copy_options::overwrite_existing);
    fs::copy_file(inputs_[2], tree / "two.sao", fs::copy_options::overwrite_existing);
    std::ofstream(tree / "notes.txt") << "not an SAO file\n";
    // The list ends its line with CR LF and has a blank line: the CR must not become part of the
    // name, nor the blank line an input.
    std::ofstream(dir_->path / "list.txt") << inputs_[3] << "\r\n\n";
    const std::string tool = std::string(VORN_BINARY_DIR) + "/vorn-export";
    // Goes through the shell because "-" needs the example redirected to standard input. The list
    // is named before the folder, yet its file is expected last, after the other inputs.
    const auto r = e2e::run_command(*dir_, "(" + e2e::command_line(tool, {"--keep-order", "-o", *dir_ / "tree.csv",
                                                                    "--files-from", *dir_ / "list.txt", tree.string(),
                                                                    "-"}) +
                                               " < " + e2e::quote(inputs_[0]) + ")");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Table t = read_csv(*dir_ / "tree.csv");
    ASSERT_EQ(t.rows.size(), 7u);  // b/one.SAO, two.sao, the example's 4 on standard input, the listed file
    EXPECT_EQ(t.at(0, "file"), (tree / "b" / "one.SAO").string());
    EXPECT_EQ(t.at(1, "file"), (tree / "two.sao").string());
    EXPECT_EQ(t.at(2, "file"), "-");
    // Standard input fills rows 2 to 5, so row 5 is the fourth record read from it.
    EXPECT_EQ(t.at(5, "record"), "4");
    EXPECT_EQ(t.at(6, "file"), inputs_[3]);
    const auto bad = e2e::run_vorn(*dir_, {"-o", *dir_ / "x.csv", "--files-from", *dir_ / "no-list.txt"}, "", tool);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("cannot read the list"), std::string::npos) << bad.err;
}

// --scaled-from: the scaled foF2 and foF1 of the input beside the fitted ones of the output,
// matched by station and time; a sounding without a match has them empty.
TEST_F(ExportTest, ScaledValuesFromTheInput) {
    const std::string tool = std::string(VORN_BINARY_DIR) + "/vorn-export";
    const std::string example = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
    // Four soundings from the example and one from the AS00Q sample, which the example cannot
    // match: that gives the "1 of 5" in the message.
    const auto r = e2e::run_vorn(*dir_, {"-o", *dir_ / "sc.csv", "--scaled-from", example, inputs_[0], inputs_[1]}, "",
                                 tool);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("1 of 5 soundings have no sounding of the same station and time"), std::string::npos) << r.err;
    const Table t = read_csv(*dir_ / "sc.csv");
    ASSERT_EQ(t.rows.size(), 5u);
    const std::vector<Ref> scaled = read_refs(example);
    for (std::size_t i = 0; i < 4; ++i) {  // the example's four, by time: records 3, 1, 4, 2
        // The rows are sorted by time, so the row number does not lead to the source record; the
        // "record" column does, less 1 for the index.
        const std::size_t rec = std::stoul(t.at(i, "record")) - 1;
        EXPECT_EQ(num(t.at(i, "foF2_scaled_MHz")), scaled[rec].scaled[0]) << i;
        EXPECT_NE(t.at(i, "foF2_MHz"), "") << i;
    }
    EXPECT_EQ(t.at(1, "foF2_MHz"), "8.001");          // fitted
    EXPECT_EQ(t.at(1, "foF2_scaled_MHz"), "8");       // scaled
    EXPECT_EQ(t.at(4, "foF2_scaled_MHz"), "");        // AS00Q: not in the example
    ASSERT_EQ(e2e::run_vorn(*dir_, {"--format", "json", "-o", *dir_ / "sc.json", "--scaled-from", example, inputs_[0]},
                            "", tool)
                  .exit_code,
              0);
    const auto doc = nlohmann::json::parse(e2e::slurp(*dir_ / "sc.json"));
    // Compared as a double, so the document has to say 4.6; the float widened to double, about
    // 4.5999999, would fail.
    EXPECT_EQ(doc["soundings"][1]["scaled"]["foF1_MHz"], 4.6);
}

TEST_F(ExportTest, UsageAndInputFaults) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"--format", "xml", "-o", *dir_ / "x"}, 2},
        {{"--what", "everything", "-o", *dir_ / "x"}, 2},
        {{"--grid", "0", "-o", *dir_ / "x"}, 2},
        {{"--bogus"}, 2},
        {{}, 2},  // no -o
    };
    // Exit code 2 is for a faulty command line, 1 for an input that cannot be read. run_export()
    // adds the inputs in each case, so the empty argument list lacks nothing but -o.
    for (const auto& c : cases) EXPECT_EQ(run_export(c.args).exit_code, c.code) << testing::PrintToString(c.args);
    const auto missing = e2e::run_vorn(*dir_, {"-o", *dir_ / "m.csv", *dir_ / "none.sao"}, "",
                                       std::string(VORN_BINARY_DIR) + "/vorn-export");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

}  // namespace

// The trace fit reaches every format with the same values: the characteristics table, the JSON
// document and the netCDF variables (with units and long names), and the predicted virtual
// height of every trace point; records without a profile table have none.
TEST_F(ExportTest, TraceFitIsTheSameInEveryFormat) {
    // The reference is computed in this process from the same files in the same order as
    // run_export() names them, so index i is the same sounding in all[i] and in the three exports.
    std::vector<vorn::soundings::Sounding> all;
    for (const auto& in : inputs_) {
        std::string error;
        ASSERT_TRUE(vorn::soundings::read_sao_file(in, all, error)) << error;
    }
    // The fit columns stand in the characteristics table and the points in the traces table, so
    // CSV needs "all"; for JSON and netCDF "traces" is enough to get both.
    ASSERT_EQ(run_export({"--what", "all", "-o", *dir_ / "fit.csv"}).exit_code, 0);
    ASSERT_EQ(run_export({"--format", "json", "--what", "traces", "-o", *dir_ / "fit.json"}).exit_code, 0);
    ASSERT_EQ(run_export({"--format", "netcdf", "--what", "traces", "-o", *dir_ / "fit.nc"}).exit_code, 0);
    const Table c = read_csv(*dir_ / "fit.csv"), t = read_csv(*dir_ / "fit_traces.csv");
    const auto doc = nlohmann::json::parse(e2e::slurp(*dir_ / "fit.json"));
    NcFile f(*dir_ / "fit.nc");
    const std::size_t N = f.dim("time");
    ASSERT_EQ(N, all.size());
    ASSERT_EQ(c.rows.size(), N);
    const auto nc_fit = f.get<float>("trace_fit", N), nc_f2 = f.get<float>("F2_fit_median", N);
    const auto nc_poor = f.get<int>("trace_fit_poor", N);
    EXPECT_EQ(f.text(f.var("trace_fit"), "units"), "km");
    EXPECT_NE(f.text(f.var("F2_fit_max"), "long_name"), "<none>");
    int with_fit = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const auto fit = vorn::soundings::trace_fit(all[i]);
        const auto& js = doc["soundings"][i]["trace_fit"];
        // A reason in "unavailable" means there is no fit, and each format has its own way to say
        // so: empty cell, null, NaN, and -1 for the integer flag, which has no NaN.
        if (!fit.unavailable.empty()) {
            EXPECT_EQ(c.at(i, "trace_fit_km"), "") << i;
            EXPECT_TRUE(js["trace_fit_km"].is_null()) << i;
            EXPECT_TRUE(std::isnan(nc_fit[i])) << i;
            EXPECT_EQ(nc_poor[i], -1) << i;
            continue;
        }
        ++with_fit;
        EXPECT_FLOAT_EQ(num(c.at(i, "trace_fit_km")), fit.trace_fit_km) << i;
        EXPECT_FLOAT_EQ(js["trace_fit_km"].get<double>(), fit.trace_fit_km) << i;
        EXPECT_FLOAT_EQ(nc_fit[i], fit.trace_fit_km) << i;
        EXPECT_FLOAT_EQ(nc_f2[i], fit.layer(vorn::soundings::Layer::F2)->misfit.median_km) << i;
        EXPECT_EQ(num(c.at(i, "F2_fit_points")), fit.layer(vorn::soundings::Layer::F2)->misfit.points) << i;
        // Three states in one integer: 1 poor, 0 not poor, and the -1 above for no fit, so that
        // "no fit" is not read as a good one.
        EXPECT_EQ(nc_poor[i], fit.poor ? 1 : 0) << i;
    }
    EXPECT_EQ(with_fit, 7);  // the example's 4 records and the 3 samples after vorn; not the samples as read
    // Predicted heights: one per trace point, the same in CSV and netCDF.
    const std::size_t nt = f.dim("trace_point");
    // Fatal, as r indexes both the CSV rows and the netCDF points from here on; both list the
    // points in the same order.
    ASSERT_EQ(t.rows.size(), nt);
    const auto tp = f.get<float>("trace_predicted_virtual_height", nt);
    std::size_t predicted = 0;
    for (std::size_t r = 0; r < nt; ++r) {
        const std::string& v = t.at(r, "predicted_virtual_height_km");
        // A prediction has to be missing in both formats or in neither.
        EXPECT_EQ(v.empty(), std::isnan(tp[r])) << r;
        if (v.empty()) continue;
        EXPECT_FLOAT_EQ(num(v), tp[r]) << r;
        ++predicted;
    }
    // Guards against a run in which all predictions are missing, which would pass the loop without
    // comparing a number.
    EXPECT_GT(predicted, nt / 3);
}

// The netCDF library is not safe on two threads at once; files built side by side (as the batch
// and the watch build them) each come out whole.
TEST(NetcdfThreads, FilesBuiltSideBySide) {
    std::vector<soundings::Sounding> all;
    std::string error;
    ASSERT_TRUE(soundings::read_sao_file(std::string(VORN_TEST_DATA) + "/sao/TR169_2020064101500.SAO", all, error))
        << error;
    exporter::Request r;
    r.format = "netcdf";
    r.output = "x.nc";
    std::string alone;
    // Built before any thread starts, to have an undisturbed image whose size the others are
    // measured against.
    ASSERT_TRUE(exporter::netcdf_image(all, r, alone, error)) << error;
    // The threads just count their failures here, atomically, and the main thread makes the
    // assertion after they are done.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 8 threads times 25 gives 200 builds, enough overlap for the calls to meet. Each turn
            // has its own image and error text; the soundings and the request are shared. The size
            // is compared, not the bytes.
            for (int i = 0; i < 25; ++i) {
                std::string image, why;
                if (!exporter::netcdf_image(all, r, image, why) || image.size() != alone.size()) ++bad;
            }
        });
    // Joined before the count is read, and before the locals the threads refer to go away;
    // destroying a thread that was not joined would end the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}
