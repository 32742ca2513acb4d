#include "derived/table_files.h"

#include <fstream>
#include <string_view>

#include "common/datafile.h"
#include "common/file_identity.h"
#include "common/shared_cache.h"
#include "driver/runstate.h"
#include "sao/fixedcol.h"

namespace vorn {
namespace {

using CacheEntry = TableFileCache::Entry;

// Rows of the table file `name` through the cache entry: the remembered rows while the file found
// for `name` is unchanged, else `load(path, rows)` (false: the file cannot be read; nothing is
// remembered then). Nothing when no file of that name is found or it cannot be read.
template <class Load>
const std::vector<TableRow>* cached(const std::string& name, CacheEntry& entry, Load load) {
    auto path = find_data_file(name);
    if (!path) return nullptr;
    const std::optional<FileIdentity> id = file_identity(*path);
    if (id && entry.valid && entry.id == *id) return &entry.rows;
    // Rows another run of the process already parsed from this very file.
    static SharedFileCache<std::vector<TableRow>> shared;
    if (id) {
        if (auto known = shared.find(*id)) {
            entry.rows = *known;
            entry.valid = true;
            entry.id = *id;
            return &entry.rows;
        }
    }
    std::vector<TableRow> rows;
    if (!load(*path, rows)) return nullptr;
    if (id) shared.put(*id, rows);
    entry.rows = std::move(rows);
    // A file that cannot be examined is read again next time.
    entry.valid = id.has_value();
    if (id) entry.id = *id;
    return &entry.rows;
}

// Rows of six singles from a .BIN twin; false when it cannot be opened.
bool load_bin(const std::string& path, std::vector<TableRow>& rows) {
    auto vals = read_le_floats(path);
    if (!vals) return false;
    rows.clear();
    for (std::size_t i = 0; i + 6 <= vals->size(); i += 6) {
        TableRow r;
        for (std::size_t k = 0; k < 6; ++k) r[k] = (*vals)[i + k];
        rows.push_back(r);
    }
    return true;
}

bool open_text(const std::string& path, std::ifstream& in) {
    in.open(path);
    return static_cast<bool>(in);
}

class StreamLines : public fixedcol::LineSource {
public:
    explicit StreamLines(std::istream& in) : in_(in) {}
    bool next_line(std::string& line) override { return static_cast<bool>(std::getline(in_, line)); }

private:
    std::istream& in_;
};

bool write_bin(const std::string& path, const std::vector<TableRow>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * 6);
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    return write_le_floats(path, flat);
}

}  // namespace

namespace {

bool load_teccof_text(const std::string& path, std::vector<TableRow>& rows) {
    std::ifstream in;
    if (!open_text(path, in)) return false;
    rows.clear();
    std::string line, err;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) break;  // a blank line ends the rows
        std::string_view v(line);
        auto field = [&](std::size_t start, std::size_t w) {
            return start >= v.size() ? std::string_view{} : v.substr(start, w);
        };
        TableRow r;
        bool ok = fixedcol::read_real(field(0, 5), 3, r[0], err);
        for (std::size_t i = 0; ok && i < 5; ++i) ok = fixedcol::read_real(field(5 + 14 * i, 14), 6, r[i + 1], err);
        if (!ok) break;
        rows.push_back(r);
    }
    return true;
}

bool load_b0b1dt_text(const std::string& path, std::vector<TableRow>& recs) {
    std::ifstream in;
    if (!open_text(path, in)) return false;
    recs.clear();
    StreamLines src(in);
    fixedcol::ListRecordReader rd(src);
    std::string err;
    for (;;) {
        TableRow r{};
        if (rd.read_record(r.data(), 6, err) != fixedcol::ListStatus::Ok) break;
        recs.push_back(r);
    }
    return true;
}

}  // namespace

const std::vector<TableRow>* teccof_rows() {
    auto& C = TABCACHE;
    if (auto* rows = cached("TECCOF.BIN", C.TECCOF_BIN, load_bin)) return rows;
    return cached("TECCOF.ASC", C.TECCOF_ASC, load_teccof_text);
}

const std::vector<TableRow>* b0b1dt_rows() {
    auto& C = TABCACHE;
    if (auto* recs = cached("B0B1DT.BIN", C.B0B1DT_BIN, load_bin)) return recs;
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
