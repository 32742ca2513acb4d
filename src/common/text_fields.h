// Text fields of the tables and of JSON: quoting for CSV and JSON, splitting a CSV line.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// A CSV field: as it is, or in double quotes (inner quotes doubled) when it holds a comma, a quote,
// a line feed or a carriage return.
std::string csv_text(const std::string& t);

// The fields of one CSV line as csv_text writes them (quoted fields unquoted).
std::vector<std::string> csv_split(const std::string& line);

// How json_text writes characters beyond the ones JSON must escape.
enum class JsonText {
    plain,       // other bytes as they are (UTF-8 passes through)
    ascii_html,  // also '<', '>', '&' and every byte from 0x7f as \u00XX: safe inside a page
};

// A JSON string literal of `t`, quotes included.
std::string json_text(const std::string& t, JsonText mode = JsonText::plain);

}  // namespace vorn
