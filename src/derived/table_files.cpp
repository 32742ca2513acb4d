#include "derived/table_files.h"

#include <fstream>
#include <string_view>

#include "common/datafile.h"
#include "sao/fixedcol.h"

namespace vorn {
namespace {

// Rows of six singles from a .BIN twin; nothing when it cannot be opened.
bool read_bin(const std::string& name, std::vector<TableRow>& rows) {
    auto path = find_data_file(name);
    if (!path) return false;
    auto vals = read_le_floats(*path);
    if (!vals) return false;
    rows.clear();
    for (std::size_t i = 0; i + 6 <= vals->size(); i += 6) {
        TableRow r;
        for (std::size_t k = 0; k < 6; ++k) r[k] = (*vals)[i + k];
        rows.push_back(r);
    }
    return true;
}

bool open_text(const std::string& name, std::ifstream& in) {
    auto path = find_data_file(name);
    if (!path) return false;
    in.open(*path);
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

bool read_teccof(std::vector<TableRow>& rows) {
    if (read_bin("TECCOF.BIN", rows)) return true;
    std::ifstream in;
    if (!open_text("TECCOF.ASC", in)) return false;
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

bool read_b0b1dt(std::vector<TableRow>& recs) {
    if (read_bin("B0B1DT.BIN", recs)) return true;
    std::ifstream in;
    if (!open_text("B0B1DT.ASC", in)) return false;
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
