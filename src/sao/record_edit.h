// Values of one SAO record changed in its text: each element rewritten in its own field, with the
// field's edit descriptor, every other byte of the record left as it was.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vorn::sao {

// Calls `change(g, i, v)` for every element i (1-based) of each group g of `groups` that the
// record holds, v the element's value as read; when it returns true the field is rewritten with
// the new v (rounded to an integer for an integer field). A value that would not fit its field
// keeps the field as it was. Only groups up to 50 can be edited (the later groups' formats of
// format versions 0 and 1 come from an earlier record). Returns false with `error` set when the
// record's index or one of the fields walked cannot be read; `text` is then unchanged.
bool edit_record_values(std::string& text, const std::vector<int>& groups,
                        const std::function<bool(int g, long i, double& v)>& change, std::string& error);

}  // namespace vorn::sao
