// Fixed-column formatted I/O with edit descriptors, and list-directed number reading.
//
// Formats are texts such as "(15F8.3)", "(40I3)", "(A120)", "(120A1)", "(10E11.6E1)",
// "(6E20.12)" or "(I3,TR2,F8.3)": a parenthesised, comma-separated list of items, each an
// optional repeat count and one of Iw, Fw.d, Ew.d, Ew.dEe, Dw.d, Aw, TRn, nX. The items of a
// format make one line; a transfer with more elements than the format has data items goes on
// to further lines, restarting the format (so 40 values in "(15F8.3)" take lines of 15, 15, 10).
//
// Input editing: blanks inside a numeric field are ignored, an all-blank field and the columns
// missing from a short line read as zero (blanks for A), a real field without a decimal point
// takes the implied decimals of its descriptor, F and E fields accept each other's forms and the
// exponent letter may be left out ("1.5+2" = 150). Anything else is a formatting error, reported
// through the return value and an error text; nothing here throws on bad input.
//
// Output editing: right-justified fields, asterisks when the value does not fit, the 0 before
// the point only where the field has room, exact binary values rounded to nearest (ties to
// even), NaN as "NaN", infinities as "Infinity" ("Inf" in a narrower field).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fixedcol {

// One edit descriptor. For TR and X, w is the number of columns skipped.
struct Edit {
    enum Kind : char { I = 'I', F = 'F', E = 'E', A = 'A', TR = 'T' };
    Kind kind = I;
    int w = 0;  // field width (0 for an A without width: the variable's length)
    int d = 0;  // decimals (F, E)
    int e = 0;  // exponent digits (E); 0 = the default form (two digits, letter dropped above 99)
    bool is_data() const { return kind != TR; }
};

// A parsed format: the items of one line, repeat counts expanded.
struct Format {
    std::vector<Edit> items;
    int data_per_line = 0;  // number of data items (not TR/X) on one line
};

// Parse a format text. False (with a reason in err) when the text is not a format.
bool parse_format(std::string_view text, Format& out, std::string& err);

// ---- Input of single fields. `field` is the field's columns (shorter means blank-padded).

// Iw: optional sign and digits, blanks ignored; all blank = 0.
bool read_int(std::string_view field, int32_t& out, std::string& err);
// Fw.d / Ew.d: d is the descriptor's decimals, used when the field has no point.
bool read_real(std::string_view field, int d, float& out, std::string& err);
bool read_real(std::string_view field, int d, double& out, std::string& err);

// ---- Output of single fields; every result is exactly w characters.
std::string write_int(int64_t v, int w);
std::string write_f(double v, int w, int d);
// e = 0: the default exponent form of Ew.d ("E+03", or "+123" beyond two digits).
std::string write_e(double v, int w, int d, int e);
std::string write_a(std::string_view s, int w);
// Any data descriptor (I for integers only, F/E for reals, A for text).
std::string write_real(double v, const Edit& ed);
// The same fields appended to `out`.
void append_int(std::string& out, int64_t v, int w);
void append_f(std::string& out, double v, int w, int d);
void append_e(std::string& out, double v, int w, int d, int e);
void append_a(std::string& out, std::string_view s, int w);
void append_real(std::string& out, double v, const Edit& ed);

// ---- Lines: split one line into the fields of one pass of the format and join output fields.

// Column positions of the data items of one line of `fmt`, as (start, width) pairs, 0-based.
std::vector<std::pair<int, int>> field_columns(const Format& fmt);

// Number of lines a transfer of n elements takes with this format (n = 0 takes none here).
int lines_for(const Format& fmt, int n);

// ---- List-directed input.

// Outcome of a list-directed read.
enum class ListStatus {
    Ok,     // value stored (or a null value / slash left it unchanged)
    End,    // input exhausted before a value (end of file / empty text)
    Error,  // malformed value
};

// Read one real from a text as a list-directed READ of one item does: "1+2" = 100, "1d2" =
// 100, "2*5" = 5, "3,5" -> 3, "5 km" -> 5, "/" and a null value leave `value` unchanged, "NaN"
// and "inf" accepted; "0.4abc" and "T" are errors. On End or Error `value` is unchanged.
ListStatus read_list_number(std::string_view text, float& value, std::string& err);
ListStatus read_list_number(std::string_view text, double& value, std::string& err);

// Source of lines for a list-directed record that may span lines.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Next line without its line end; false at end of input.
    virtual bool next_line(std::string& line) = 0;
};

// List-directed READ of one record: the values are taken from as many lines as needed, a null
// value (",," or "r*") keeps the previous contents of its item, "/" ends the record leaving the
// remaining items unchanged, and the rest of the last line used is skipped.
class ListRecordReader {
public:
    explicit ListRecordReader(LineSource& src) : src_(src) {}
    // Start a new record (the next read begins on a fresh line).
    void begin_record();
    // Next item of the current record.
    ListStatus get(float& v, std::string& err);
    ListStatus get(double& v, std::string& err);
    ListStatus get(int32_t& v, std::string& err);
    // Read n items into v[0..n-1] as one record (begin_record + n gets).
    template <typename T>
    ListStatus read_record(T* v, int n, std::string& err) {
        begin_record();
        for (int i = 0; i < n; ++i) {
            ListStatus s = get(v[i], err);
            if (s != ListStatus::Ok) return s;
        }
        return ListStatus::Ok;
    }

private:
    enum class Tok { Value, Null, Slash, End };
    Tok next_token(std::string& tok);
    template <typename T>
    ListStatus get_t(T& v, std::string& err);
    bool fill();
    LineSource& src_;
    std::string line_;
    size_t pos_ = 0;
    bool have_line_ = false;
    bool ended_ = false;      // a slash ended the record
    int repeat_left_ = 0;     // remaining copies of a repeated value
    bool repeat_null_ = false;
    std::string repeat_tok_;
    bool after_value_ = false;  // a value was taken since the last separator
};

}  // namespace vorn::fixedcol
