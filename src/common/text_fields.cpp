/*
 * Quotes text for CSV and JSON and splits CSV lines, each in one pass with no state kept between
 * calls.
 */
#include "common/text_fields.h"

#include <cstdio>

namespace vorn {

std::string csv_text(const std::string& t) {
    if (t.find_first_of(",\"\n\r") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::vector<std::string> csv_split(const std::string& line) {
    std::vector<std::string> f;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote yields one and skips its partner, while a single one
            // closes the quoted part: "a""b",c splits into a"b and c.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cur += '"', ++i;
            else if (c == '"') quoted = false;
            else cur += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no comma after it, so it is added here; an empty line gives one empty
    // field.
    f.push_back(cur);
    return f;
}

std::string json_text(const std::string& t, JsonText mode) {
    const bool html = mode == JsonText::ascii_html;
    std::string q = "\"";
    // Unsigned matters: as negative chars, bytes from 0x80 would pass the c < 0x20 test and be
    // escaped in plain mode too.
    for (const unsigned char c : t) {
        switch (c) {
            case '"': q += "\\\""; break;
            case '\\': q += "\\\\"; break;
            case '\n': q += "\\n"; break;
            case '\t': q += "\\t"; break;
            default:
                if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&' || c >= 0x7f))) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    q += b;
                } else {
                    q += static_cast<char>(c);
                }
        }
    }
    return q + "\"";
}

}  // namespace vorn
