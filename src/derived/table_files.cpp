#include "derived/table_files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/console.h"
#include "common/datafile.h"
#include "common/file_identity.h"
#include "common/shared_cache.h"
#include "state/runstate.h"
#include "sao/fixedcol.h"

namespace vorn {
namespace {

using CacheEntry = TableFileCache::Entry;

// Outcome of reading a table file.
enum class Load { Ok, CannotOpen, Malformed };

// What a table must hold for its lookups: TECCOF rows in increasing ratio from 0 to 1, B0B1DT
// at least two shapes; every value a number.
enum class Kind { Teccof, B0b1dt };

// Checks the rows read; "" when they are usable, else what is wrong. `where(k)` names row k
// (0-based) in the file.
template <class Where>
std::string check_rows(Kind kind, const std::vector<TableRow>& rows, Where where) {
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (float v : rows[k])
            if (!std::isfinite(v)) return where(k) + " holds a value that is not a number";
    if (kind == Kind::B0b1dt) {
        if (rows.size() < 2)
            return "it holds " + std::to_string(rows.size()) + (rows.size() == 1 ? " shape" : " shapes") +
                   ", fewer than the two a fit needs";
        return {};
    }
    if (rows.empty()) return "it holds no row";
    for (std::size_t k = 1; k < rows.size(); ++k)
        if (!(rows[k][0] > rows[k - 1][0]))
            return where(k) + ": ratio " + std::to_string(rows[k][0]) + " does not follow " +
                   std::to_string(rows[k - 1][0]) + " in increasing order";
    if (!(rows.front()[0] <= 0.0f) || !(rows.back()[0] >= 1.0f))
        return "its ratios run from " + std::to_string(rows.front()[0]) + " to " + std::to_string(rows.back()[0]) +
               ", not over 0 to 1";
    return {};
}

// One line on standard error for a table file that is not used.
void report_malformed(const std::string& path, const std::string& why) {
    report_printf("vorn: %s: malformed table: %s; the file is not used\n", path.c_str(), why.c_str());
}

// Rows of the table file `name` through the cache entry: the rows in use while the file found for
// `name` is unchanged, else the process's parsed copy of it, parsed here by `load(path, rows,
// why)` when no run has parsed it yet. Nothing when no file of that name is found, it cannot be
// read, or it is malformed. Only a usable table is shared, so that every run reads and reports
// a malformed one (once while the file is unchanged) as a run of its own would.
template <class LoadFn>
const std::vector<TableRow>* cached(const std::string& name, CacheEntry& entry, LoadFn load) {
    auto path = find_data_file(name);
    if (!path) return nullptr;
    const std::optional<FileIdentity> id = file_identity(*path);
    if (id && entry.valid && entry.id == *id) return entry.rows.get();
    Load r = Load::Ok;
    std::string why;
    auto rows = shared_files().get<std::vector<TableRow>>(id, [&]() -> std::shared_ptr<const std::vector<TableRow>> {
        std::vector<TableRow> parsed;
        r = load(*path, parsed, why);
        if (r != Load::Ok) return nullptr;
        return std::make_shared<const std::vector<TableRow>>(std::move(parsed));
    });
    if (r == Load::CannotOpen) return nullptr;
    entry.malformed = r == Load::Malformed;
    if (entry.malformed) report_malformed(*path, why);
    entry.rows = std::move(rows);
    // A file that cannot be examined is read again next time.
    entry.valid = id.has_value();
    if (id) entry.id = *id;
    return entry.rows.get();
}

// Rows of six singles from a .BIN twin.
Load load_bin(Kind kind, const std::string& path, std::vector<TableRow>& rows, std::string& why) {
    auto vals = read_le_floats(path);
    if (!vals) return Load::CannotOpen;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes % 24 != 0) {
        why = std::to_string(bytes) + " bytes are not a whole number of 24-byte rows (" + std::to_string(bytes / 24) +
              " rows and " + std::to_string(bytes % 24) + " bytes)";
        return Load::Malformed;
    }
    rows.clear();
    for (std::size_t i = 0; i + 6 <= vals->size(); i += 6) {
        TableRow r;
        for (std::size_t k = 0; k < 6; ++k) r[k] = (*vals)[i + k];
        rows.push_back(r);
    }
    why = check_rows(kind, rows, [](std::size_t k) {
        return "row " + std::to_string(k + 1) + " (byte " + std::to_string(24 * k) + ")";
    });
    return why.empty() ? Load::Ok : Load::Malformed;
}

Load load_teccof_bin(const std::string& path, std::vector<TableRow>& rows, std::string& why) {
    return load_bin(Kind::Teccof, path, rows, why);
}
Load load_b0b1dt_bin(const std::string& path, std::vector<TableRow>& rows, std::string& why) {
    return load_bin(Kind::B0b1dt, path, rows, why);
}

bool open_text(const std::string& path, std::ifstream& in) {
    in.open(path);
    return static_cast<bool>(in);
}

class StreamLines : public fixedcol::LineSource {
public:
    explicit StreamLines(std::istream& in) : in_(in) {}
    bool next_line(std::string& line) override {
        if (!std::getline(in_, line)) return false;
        ++count_;
        return true;
    }
    long count() const { return count_; }

private:
    std::istream& in_;
    long count_ = 0;
};

bool write_bin(const std::string& path, const std::vector<TableRow>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * 6);
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    return write_le_floats(path, flat);
}

}  // namespace

namespace {

// Rows of F5.3 + 5E14.6, one per line; blank lines may only end the file.
Load load_teccof_text(const std::string& path, std::vector<TableRow>& rows, std::string& why) {
    std::ifstream in;
    if (!open_text(path, in)) return Load::CannotOpen;
    rows.clear();
    std::vector<long> line_of;
    std::string line, err;
    long lineno = 0, blank = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (blank == 0) blank = lineno;
            continue;
        }
        if (blank > 0) {
            why = "line " + std::to_string(blank) + " is blank and rows follow it";
            return Load::Malformed;
        }
        std::string_view v(line);
        TableRow r;
        bool ok = v.size() >= 75;
        if (!ok) err = "it has " + std::to_string(v.size()) + " of the 75 columns of a row";
        if (ok) ok = fixedcol::read_real(v.substr(0, 5), 3, r[0], err);
        for (std::size_t i = 0; ok && i < 5; ++i) ok = fixedcol::read_real(v.substr(5 + 14 * i, 14), 6, r[i + 1], err);
        if (!ok) {
            why = "line " + std::to_string(lineno) + " is not a row: " + err;
            return Load::Malformed;
        }
        rows.push_back(r);
        line_of.push_back(lineno);
    }
    why = check_rows(Kind::Teccof, rows, [&](std::size_t k) { return "line " + std::to_string(line_of[k]); });
    return why.empty() ? Load::Ok : Load::Malformed;
}

// Records of six list-directed numbers, each starting on a new line, to the end of the file.
Load load_b0b1dt_text(const std::string& path, std::vector<TableRow>& recs, std::string& why) {
    std::ifstream in;
    if (!open_text(path, in)) return Load::CannotOpen;
    recs.clear();
    std::vector<long> line_of;
    StreamLines src(in);
    fixedcol::ListRecordReader rd(src);
    std::string err;
    for (;;) {
        TableRow r{};
        rd.begin_record();
        const long before = src.count();
        std::size_t got = 0;
        fixedcol::ListStatus st = fixedcol::ListStatus::Ok;
        for (; got < 6; ++got) {
            st = rd.get(r[got], err);
            if (st != fixedcol::ListStatus::Ok) break;
        }
        if (st == fixedcol::ListStatus::End && got == 0) break;
        if (st == fixedcol::ListStatus::End) {
            why = "the file ends inside a record (" + std::to_string(got) + " of its 6 numbers, line " +
                  std::to_string(src.count()) + ")";
            return Load::Malformed;
        }
        if (st == fixedcol::ListStatus::Error) {
            why = "line " + std::to_string(src.count()) + ": " + err;
            return Load::Malformed;
        }
        recs.push_back(r);
        line_of.push_back(before + 1);
    }
    why = check_rows(Kind::B0b1dt, recs, [&](std::size_t k) { return "the record of line " + std::to_string(line_of[k]); });
    return why.empty() ? Load::Ok : Load::Malformed;
}

}  // namespace

const std::vector<TableRow>* teccof_rows() {
    auto& C = rs().TABCACHE;
    if (auto* rows = cached("TECCOF.BIN", C.TECCOF_BIN, load_teccof_bin)) return rows;
    return cached("TECCOF.ASC", C.TECCOF_ASC, load_teccof_text);
}

const std::vector<TableRow>* b0b1dt_rows() {
    auto& C = rs().TABCACHE;
    if (auto* recs = cached("B0B1DT.BIN", C.B0B1DT_BIN, load_b0b1dt_bin)) return recs;
    return cached("B0B1DT.ASC", C.B0B1DT_ASC, load_b0b1dt_text);
}

bool read_teccof(std::vector<TableRow>& rows) {
    const auto* t = teccof_rows();
    if (!t) return false;
    rows = *t;
    return true;
}

bool read_b0b1dt(std::vector<TableRow>& recs) {
    const auto* t = b0b1dt_rows();
    if (!t) return false;
    recs = *t;
    return true;
}

std::string teccof_line(const TableRow& row) {
    std::string s = fixedcol::write_f(row[0], 5, 3);
    for (std::size_t i = 1; i < 6; ++i) s += fixedcol::write_e(row[i], 14, 6, 0);
    return s;
}

bool write_teccof(const std::string& dir, const std::vector<TableRow>& rows) {
    if (!write_bin(dir + "/TECCOF.BIN", rows)) return false;
    std::ofstream out(dir + "/TECCOF.ASC", std::ios::trunc);
    for (const auto& r : rows) out << teccof_line(r) << '\n';
    return static_cast<bool>(out);
}

bool write_b0b1dt(const std::string& dir, const std::vector<TableRow>& recs) {
    if (!write_bin(dir + "/B0B1DT.BIN", recs)) return false;
    std::ofstream out(dir + "/B0B1DT.ASC", std::ios::trunc);
    for (const auto& r : recs) {
        std::string s = fixedcol::write_f(r[0], 6, 3);
        for (std::size_t i = 1; i < 6; ++i) s += fixedcol::write_e(r[i], 16, 8, 0);
        out << s << '\n';
    }
    return static_cast<bool>(out);
}

}  // namespace vorn
