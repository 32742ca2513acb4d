// CSV tables and the JSON document.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "common/text_fields.h"
#include "run/safe_output.h"
#include "export/export_out.h"

namespace vorn::exporter {

using soundings::Sounding;

// Gives the shortest text that reads back as the same float; NaN and infinity give an empty
// string, which the CSV writers use as an empty field and json_number turns into null. The float
// overload matters: 0.1f comes out as 0.1, but widened to double first it would come out as
// 0.10000000149011612.
std::string number(float v) {
    if (!std::isfinite(v)) return {};
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Same contract as the float overload. The longest shortest-form double takes 24 characters, so
// the buffer cannot overflow and the conversion result needs no check.
std::string number(double v) {
    if (!std::isfinite(v)) return {};
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Subtracts and rounds to the decimals of the more precise operand, so binary noise from the
// subtraction stays out of the text. With 6471.25 and 6371.2 the decimals are 2 and 1, the result
// is formatted with 2, and 100.05 is returned. If either operand is not finite the result is
// empty.
std::string difference(double a, double b) {
    const std::string ta = number(a), tb = number(b);
    if (ta.empty() || tb.empty()) return {};
    // Decimals of a value's shortest text (no exponent in the values this is used for).
    auto decimals = [](const std::string& t) {
        // Counting characters after the point means nothing once there is an exponent; -1 makes
        // the caller fall back to the unrounded shortest text.
        if (t.find_first_of("eE") != std::string::npos) return -1;
        const std::size_t dot = t.find('.');
        return dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
    };
    const int da = decimals(ta), db = decimals(tb);
    if (da < 0 || db < 0) return number(a - b);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, a - b, std::chars_format::fixed, std::max(da, db));
    std::string t(buf, r.ptr);
    // Zeros are stripped only behind a decimal point, otherwise 100 would shrink to 1. The point
    // itself stops the loop, and is then dropped if nothing follows it: 100.0 becomes 100.
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    // A negative zero, or a tiny negative difference rounded to zero, would otherwise show its
    // sign.
    return t == "-0" ? "0" : t;
}

// Puts the table name between stem and extension and keeps the folder: out/day.csv with traces
// gives out/day_traces.csv. Only the last extension counts, so a.b.csv gives a.b_traces.csv.
std::string side_name(const std::string& out, const std::string& table) {
    namespace fs = std::filesystem;
    fs::path p(out);
    const std::string ext = p.extension().string();
    p.replace_filename(p.stem().string() + "_" + table + ext);
    return p.string();
}

namespace {

// JSON has no NaN or infinity, so the empty text of number becomes null. Being a template keeps
// the float or double type of the argument, and with it the matching overload of number.
template <class T>
std::string json_number(T v) {
    const std::string s = number(v);
    return s.empty() ? "null" : s;
}

// Joined with spaces, not commas, so that the 20 words stay within one CSV field. Negative words
// are written as they are here, while json_document writes them as null.
std::string status_words(const Sounding& s) {
    std::string w;
    for (int k = 0; k < 20; ++k) {
        if (k) w += ' ';
        w += std::to_string(s.status_words[k]);
    }
    return w;
}

std::string opt_int(int v) { return v < 0 ? std::string() : std::to_string(v); }

// With `scaled` (--scaled-from) the scaled foF2 and foF1 of each sounding follow its columns.
void characteristics_table(std::ostream& o, const std::vector<Sounding>& all,
                           const std::vector<std::array<float, 2>>* scaled = nullptr) {
    const auto& defs = soundings::characteristic_defs();
    // written_by_export compares a file's first line with this header, so a changed column name or
    // order also changes which existing files are recognised.
    o << "sounding,file,record,station,latitude_degN,longitude_degE,time,version,status,status_words";
    for (const auto& d : defs) o << ',' << d.column;
    for (const auto& c : soundings::fit_columns()) o << ',' << c.column;
    if (scaled) o << ",foF2_scaled_MHz,foF1_scaled_MHz";
    o << '\n';
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Sounding& s = all[i];
        o << i + 1 << ',' << csv_text(s.source) << ',' << s.record << ',' << csv_text(s.station) << ','
          << number(s.latitude) << ',' << number(s.longitude) << ',' << s.iso_time << ',' << s.version << ','
          << opt_int(s.inversion_status()) << ',' << status_words(s);
        // These loops run over the values while the header runs over the definitions; the columns
        // line up only as long as both have the same length and order.
        for (float v : s.characteristics) o << ',' << number(v);
        for (float v : soundings::fit_values(soundings::trace_fit(s))) o << ',' << number(v);
        if (scaled) {
            // The scaled list may be shorter than the soundings. The NAN pair then gives two empty
            // fields, so the row keeps its full number of columns.
            const std::array<float, 2> v = i < scaled->size() ? (*scaled)[i] : std::array<float, 2>{NAN, NAN};
            o << ',' << number(v[0]) << ',' << number(v[1]);
        }
        o << '\n';
    }
}

// Both kinds of profile share one header and differ only in the vectors read. A sounding without
// points adds no rows but still uses up its number, so numbers agree between tables. The frequency
// vector must be at least as long as the height vector, which sets the row count.
void profile_table(std::ostream& o, const std::vector<Sounding>& all, bool ea) {
    o << "sounding,time,height_km,plasma_frequency_MHz,electron_density_m-3\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Sounding& s = all[i];
        const auto& H = ea ? s.ea_height_km : s.profile_height_km;
        const auto& F = ea ? s.ea_frequency_MHz : s.profile_frequency_MHz;
        for (std::size_t k = 0; k < H.size(); ++k)
            o << i + 1 << ',' << s.iso_time << ',' << number(H[k]) << ',' << number(F[k]) << ','
              << number(static_cast<float>(soundings::electron_density_m3(F[k]))) << '\n';
    }
}

void qp_table(std::ostream& o, const std::vector<Sounding>& all) {
    o << "sounding,time,segment,lower_radius_km,upper_radius_km,lower_height_km,upper_height_km,A_MHz2km2,"
         "B_MHz2km,C_MHz2,max_rel_error,earth_radius_km,made_by\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Sounding& s = all[i];
        // Heights are derived from the radii by subtracting this radius through difference, which
        // avoids long noisy decimals; the radius is also written so that a reader can undo the
        // step.
        const double R = s.qp_earth_radius_km;
        for (std::size_t k = 0; k < s.qp.size(); ++k) {
            const auto& q = s.qp[k];
            o << i + 1 << ',' << s.iso_time << ',' << k + 1 << ',' << number(q.lower_radius_km) << ','
              << number(q.upper_radius_km) << ',' << difference(q.lower_radius_km, R) << ','
              << difference(q.upper_radius_km, R) << ',' << number(q.A) << ',' << number(q.B) << ',' << number(q.C)
              << ',' << number(q.max_error) << ',' << number(R) << ',' << soundings::qp_origin_name(s.qp_origin)
              << '\n';
        }
    }
}

void trace_table(std::ostream& o, const std::vector<Sounding>& all) {
    o << "sounding,time,layer,frequency_MHz,virtual_height_km,predicted_virtual_height_km\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Sounding& s = all[i];
        // The fit is worked out once per sounding and the predictions once per trace. Predictions
        // and heights are read at the index of the frequency, so both need an entry for each
        // frequency.
        const soundings::TraceFit fit = soundings::trace_fit(s);
        for (const auto& t : s.traces) {
            const std::vector<float> p = soundings::predicted_heights(fit, t);
            for (std::size_t k = 0; k < t.frequency_MHz.size(); ++k)
                o << i + 1 << ',' << s.iso_time << ',' << soundings::layer_name(t.layer) << ','
                  << number(t.frequency_MHz[k]) << ',' << number(t.virtual_height_km[k]) << ',' << number(p[k])
                  << '\n';
        }
    }
}

// The tables of a request in file order: name and the writer of its text.
using TableFill = void (*)(std::ostream&, const std::vector<Sounding>&);
std::vector<std::pair<const char*, TableFill>> tables_of(const Selection& what) {
    std::vector<std::pair<const char*, TableFill>> t;
    // The lambda is needed because a function pointer does not carry the default for the third
    // parameter. It captures nothing, so it converts to TableFill.
    if (what.characteristics)
        t.emplace_back("characteristics", [](std::ostream& o, const std::vector<Sounding>& s) { characteristics_table(o, s); });
    if (what.profiles) {
        t.emplace_back("profiles", [](std::ostream& o, const std::vector<Sounding>& s) { profile_table(o, s, false); });
        t.emplace_back("ea_profiles", [](std::ostream& o, const std::vector<Sounding>& s) { profile_table(o, s, true); });
        t.emplace_back("qp_segments", qp_table);
    }
    if (what.traces) t.emplace_back("traces", trace_table);
    return t;
}

// The first bytes of a file (up to `n`).
std::string head_of(const std::string& path, std::size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string b(n, '\0');
    f.read(b.data(), static_cast<std::streamsize>(n));
    // A file shorter than n sets the fail state but still reports the bytes read, and a file that
    // cannot be opened reports 0, which gives an empty string.
    b.resize(static_cast<std::size_t>(std::max<std::streamsize>(f.gcount(), 0)));
    return b;
}

void json_column(std::ostream& o, const char* key, const std::vector<float>& v) {
    o << '"' << key << "\":[";
    for (std::size_t k = 0; k < v.size(); ++k) o << (k ? "," : "") << json_number(v[k]);
    o << ']';
}

// Starts with a comma, so it may only follow another member of an open object. Density is computed
// from the frequencies and narrowed to float, as in the CSV table, so both formats show the same
// digits.
void json_profile(std::ostream& o, const char* key, const std::vector<float>& H, const std::vector<float>& F) {
    std::vector<float> N;
    N.reserve(F.size());
    for (float f : F) N.push_back(static_cast<float>(soundings::electron_density_m3(f)));
    o << ",\n   \"" << key << "\":{";
    json_column(o, "height_km", H);
    o << ',';
    json_column(o, "plasma_frequency_MHz", F);
    o << ',';
    json_column(o, "electron_density_m-3", N);
    o << '}';
}

}  // namespace

// Must yield the same paths in the same order as csv_tables; both get this from tables_of and the
// rule that the first table takes the plain output path. A CSV request with no table selected
// gives an empty list.
std::vector<std::string> output_names(const Request& r) {
    if (r.format != "csv") return {r.output};
    std::vector<std::string> names;
    for (const auto& [name, fill] : tables_of(r.what)) names.push_back(names.empty() ? r.output : side_name(r.output, name));
    return names;
}

// Recognises a file by its content, not its name: first the JSON opening, then the CSV headers,
// then the netCDF test. An unreadable file gives an empty head, which matches neither text form.
bool written_by_export(const std::string& path) {
    const std::string head = head_of(path, 8192);
    // Searching backwards from position 0 can only match at the very start. The text must stay
    // identical to the opening that json_document writes.
    if (head.rfind("{\"format\":\"vorn-export\"", 0) == 0) return true;
    const std::size_t eol = head.find('\n');
    if (eol != std::string::npos) {
        const std::string line = head.substr(0, eol + 1);
        for (const auto& [name, fill] : tables_of({true, true, true})) {
            // With no soundings a table writer emits just its header line, so the expected text
            // comes from the same code that writes the files. The comparison includes the newline,
            // so a header ending in CR LF does not match.
            std::ostringstream o;
            fill(o, {});
            if (o.str() == line) return true;
        }
        std::ostringstream o;
        // The header with scaled columns is not among the tables of tables_of. The pointer only
        // has to be non-null for those columns to appear; the list itself may be empty.
        const std::vector<std::array<float, 2>> none;
        characteristics_table(o, {}, &none);
        if (o.str() == line) return true;
    }
    return written_by_export_netcdf(path, head);
}

std::vector<std::pair<std::string, std::string>> csv_tables(const std::vector<Sounding>& s, const Request& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, fill] : tables_of(r.what)) {
        std::ostringstream o;
        // TableFill has no room for the scaled values, so this one table is picked out by name.
        // The name is wrapped in std::string because comparing two char pointers would compare
        // addresses.
        if (r.scaled && std::string(name) == "characteristics") characteristics_table(o, s, &r.scaled_values);
        else fill(o, s);
        out.emplace_back(out.empty() ? r.output : side_name(r.output, name), o.str());
    }
    return out;
}

bool write_csv(const std::vector<Sounding>& s, const Request& r, std::vector<std::string>& written,
               std::string& error) {
    // Every table written in full before the first is moved into place, so that a fault leaves
    // all of the files that were there as they were.
    const auto tables = csv_tables(s, r);
    std::vector<std::unique_ptr<SafeOutput>> files;
    for (const auto& [path, text] : tables) {
        files.push_back(std::make_unique<SafeOutput>());
        std::string why;
        if (!files.back()->create(path, why)) {
            error = "cannot create '" + path + "': " + why;
            return false;
        }
        if (!files.back()->write(text, why)) {
            error = "writing '" + path + "' failed: " + why;
            return false;
        }
    }
    // Commits run one by one, so a failure at the second table leaves the first already replaced;
    // written tells the caller which paths took effect.
    for (std::size_t k = 0; k < tables.size(); ++k) {
        std::string why;
        const SafeOutput::Commit c = files[k]->commit(why);
        error = commit_message(c, tables[k].first, why);
        // The folder outcome counts the file as written yet still ends the loop with false, so a
        // path can be listed in written although the call failed.
        if (c == SafeOutput::Commit::done || c == SafeOutput::Commit::folder) written.push_back(tables[k].first);
        if (c != SafeOutput::Commit::done) return false;
    }
    return true;
}

std::string json_document(const std::vector<Sounding>& all, const Request& r) {
    std::ostringstream o;
    const auto& defs = soundings::characteristic_defs();
    o << "{\"format\":\"vorn-export\",\"schema_version\":1,\"soundings\":[";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Sounding& s = all[i];
        o << (i ? ",\n" : "\n") << " {\"sounding\":" << i + 1 << ",\"file\":" << json_text(s.source)
          << ",\"record\":" << s.record << ",\"station\":" << json_text(s.station)
          << ",\"latitude_degN\":" << json_number(s.latitude) << ",\"longitude_degE\":" << json_number(s.longitude)
          << ",\"time\":" << (s.time_valid ? json_text(s.iso_time) : "null") << ",\"version\":" << s.version
          << ",\"status\":" << (s.inversion_status() < 0 ? "null" : std::to_string(s.inversion_status()))
          << ",\"status_words\":[";
        for (int k = 0; k < 20; ++k)
            o << (k ? "," : "") << (s.status_words[k] < 0 ? "null" : std::to_string(s.status_words[k]));
        o << "],\n   \"characteristics\":{";
        for (std::size_t k = 0; k < defs.size(); ++k)
            o << (k ? "," : "") << '"' << defs[k].column << "\":" << json_number(s.characteristics[k]);
        o << '}';
        // Kept outside the block below because the traces section uses the same fit for its
        // predicted heights.
        const soundings::TraceFit fit = soundings::trace_fit(s);
        {
            const auto& cols = soundings::fit_columns();
            const std::vector<float> v = soundings::fit_values(fit);
            o << ",\n   \"trace_fit\":{";
            for (std::size_t k = 0; k < cols.size(); ++k)
                o << (k ? "," : "") << '"' << cols[k].column << "\":" << json_number(v[k]);
            o << '}';
        }
        if (r.scaled) {
            const std::array<float, 2> v = i < r.scaled_values.size() ? r.scaled_values[i] : std::array<float, 2>{NAN, NAN};
            o << ",\"scaled\":{\"foF2_MHz\":" << json_number(v[0]) << ",\"foF1_MHz\":" << json_number(v[1]) << '}';
        }
        if (r.what.profiles) {
            json_profile(o, "profile", s.profile_height_km, s.profile_frequency_MHz);
            json_profile(o, "ea_profile", s.ea_height_km, s.ea_frequency_MHz);
            o << ",\n   \"qp_segments\":[";
            for (std::size_t k = 0; k < s.qp.size(); ++k) {
                const auto& q = s.qp[k];
                o << (k ? "," : "") << "{\"lower_radius_km\":" << json_number(q.lower_radius_km)
                  << ",\"upper_radius_km\":" << json_number(q.upper_radius_km) << ",\"A_MHz2km2\":" << json_number(q.A)
                  << ",\"B_MHz2km\":" << json_number(q.B) << ",\"C_MHz2\":" << json_number(q.C)
                  << ",\"max_rel_error\":" << json_number(q.max_error) << '}';
            }
            // The radius is written even when there are no segments, but the origin is then null,
            // since there is nothing for it to describe.
            o << "],\"qp_earth_radius_km\":" << json_number(s.qp_earth_radius_km) << ",\"qp_made_by\":"
              << (s.qp.empty() ? std::string("null") : json_text(soundings::qp_origin_name(s.qp_origin)));
        }
        if (r.what.traces) {
            o << ",\n   \"traces\":[";
            for (std::size_t k = 0; k < s.traces.size(); ++k) {
                const auto& t = s.traces[k];
                o << (k ? "," : "") << "{\"layer\":\"" << soundings::layer_name(t.layer) << "\",";
                json_column(o, "frequency_MHz", t.frequency_MHz);
                o << ',';
                json_column(o, "virtual_height_km", t.virtual_height_km);
                o << ',';
                json_column(o, "predicted_virtual_height_km", soundings::predicted_heights(fit, t));
                o << '}';
            }
            o << ']';
        }
        o << '}';
    }
    o << "\n]}\n";
    return o.str();
}

// The whole document is built in memory before the output is touched, so the write receives
// complete text.
bool write_json(const std::vector<Sounding>& all, const Request& r, std::string& error) {
    return write_file_safely(r.output, json_document(all, r), error);
}

}  // namespace vorn::exporter
