/*
 * Changes chosen numbers in the text of one SAO record while its other bytes stay in place. The
 * text is cut into lines, the two index lines give the group counts and the format version, and
 * the version sets the format slots. Groups are then walked in order, because a group's place
 * follows only from the line counts of those before it. Edits go into the cut lines and the
 * caller's text is replaced at the very end, so a failure on the way leaves it untouched.
 */
#include "sao/record_edit.h"

#include <algorithm>
#include <cmath>

#include "sao/fixedcol.h"
#include "sao/layout.h"

namespace vorn::sao {

namespace {

// The lines of a text, without their ends ("\n", or "\r\n" kept as its "\r").
std::vector<std::string> split_lines(const std::string& text) {
    // A final LF adds no empty line: two lines with or without a last LF both give two entries, so
    // the caller has to remember the difference itself.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace

bool edit_record_values(std::string& text, const std::vector<int>& groups,
                        const std::function<bool(int g, long i, double& v)>& change, std::string& error) {
    std::vector<std::string> lines = split_lines(text);
    const bool ends_with_lf = !text.empty() && text.back() == '\n';
    if (lines.size() < 2) {
        error = "no record index";
        return false;
    }
    // The index: 80 counts of three columns on two lines.
    int32_t idfi[81] = {};
    for (int k = 0; k < 80; ++k) {
        const std::string& l = lines[static_cast<std::size_t>(k / 40)];
        // Count 46 has k = 45: second line, offset 15. A line that stops short of the field gives
        // an empty field, not an access past its end.
        const std::size_t pos = static_cast<std::size_t>(3 * (k % 40));
        const std::string_view field = pos < l.size() ? std::string_view(l).substr(pos, 3) : std::string_view();
        if (!fixedcol::read_int(field, idfi[k + 1], error)) {
            error = "record index: " + error;
            return false;
        }
    }
    const int32_t version = idfi[80];
    Arr1<std::string, 12> slots;
    set_format_slots(slots, version);
    // The walk ends at the highest group asked for, so damage in later groups goes unnoticed.
    const int last = groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end());
    if (last > 50) {
        error = "group " + std::to_string(last) + " cannot be edited";
        return false;
    }
    std::size_t at = 2;  // first line of the group being walked
    for (int g = 1; g <= last; ++g) {
        const long n = idfi[g];
        if (n <= 0) continue;
        const GroupDesc d = group_desc(g, version);
        const fixedcol::Format* fmt = slot_format(slots(d.read_slot), error);
        if (!fmt) {
            error = "group " + std::to_string(g) + ": " + error;
            return false;
        }
        const int nlines = fixedcol::lines_for(*fmt, static_cast<int>(n));
        // Tested before an element is touched: the line lookups below rely on all nlines lines
        // being there.
        if (at + static_cast<std::size_t>(nlines) > lines.size()) {
            error = "group " + std::to_string(g) + ": the record ends inside it";
            return false;
        }
        if (std::find(groups.begin(), groups.end(), g) != groups.end()) {
            const auto cols = fixedcol::field_columns(*fmt);
            // Items that carry no data are left out, so that edits[k] and cols[k] describe the
            // same field.
            std::vector<const fixedcol::Edit*> edits;
            for (const auto& e : fmt->items)
                if (e.is_data()) edits.push_back(&e);
            for (long i = 0; i < n; ++i) {
                // With 10 fields a line, i = 23 is the fourth field (k = 3) of the group's third
                // line.
                std::string& line = lines[at + static_cast<std::size_t>(i / fmt->data_per_line)];
                const std::size_t k = static_cast<std::size_t>(i % fmt->data_per_line);
                const fixedcol::Edit& ed = *edits[k];
                const std::size_t start = static_cast<std::size_t>(cols[k].first), w = static_cast<std::size_t>(cols[k].second);
                const std::string_view field = start < line.size() ? std::string_view(line).substr(start, w) : std::string_view();
                double v = 0;
                if (ed.kind == fixedcol::Edit::I) {
                    int32_t iv = 0;
                    if (!fixedcol::read_int(field, iv, error)) return error = "group " + std::to_string(g) + ": " + error, false;
                    v = iv;
                } else if (ed.kind == fixedcol::Edit::F || ed.kind == fixedcol::Edit::E) {
                    if (!fixedcol::read_real(field, ed.d, v, error))
                        return error = "group " + std::to_string(g) + ": " + error, false;
                } else {
                    error = "group " + std::to_string(g) + " holds no numbers";
                    return false;
                }
                if (!change(g, i + 1, v)) continue;
                const std::string out = ed.kind == fixedcol::Edit::I
                                            ? fixedcol::write_int(static_cast<int64_t>(std::llround(v)), ed.w)
                                            : fixedcol::write_real(v, ed);
                // The test on v itself matters for integer fields, where rounding an infinity or
                // NaN could still give printable digits. The width test keeps the later columns
                // from shifting.
                if (!std::isfinite(v) || out.find('*') != std::string::npos || out.size() != w) continue;
                if (line.size() < start + w) line.resize(start + w, ' ');
                line.replace(start, w, out);
            }
        }
        // Groups that are not edited move the position too, or the next group would be read from
        // the wrong lines.
        at += static_cast<std::size_t>(nlines);
    }
    std::string joined;
    joined.reserve(text.size() + 16);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        joined += lines[k];
        if (k + 1 < lines.size() || ends_with_lf) joined += '\n';
    }
    text = std::move(joined);
    return true;
}

}  // namespace vorn::sao
