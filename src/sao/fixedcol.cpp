/*
 * Reads and writes numbers in fixed-width text columns described by Fortran-style formats, and
 * reads list-directed (free-form) input. parse_format() turns a format into a flat list of Edit
 * items; field_columns() and lines_for() derive the layout from it, and append_real() picks the
 * writer for an item. Reading reduces a field to digits and a decimal exponent before strtof or
 * strtod converts it. Writing tries a fast exact-enough path first and falls back to snprintf
 * where rounding could differ. ListRecordReader keeps its position, pending repeats and end mark
 * between get() calls, so begin_record() must separate records.
 */
#include "sao/fixedcol.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vorn::fixedcol {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Reads an unsigned decimal number at s[i..]; false when there is no digit.
bool take_uint(std::string_view s, size_t& i, int& out) {
    // Works on a copy of the index, so `i` and `out` stay untouched when the function fails and
    // the caller can look at the same character again.
    size_t j = i;
    long v = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
        v = v * 10 + (s[j] - '0');
        // Numbers above 100000 are refused as well. The check after each digit keeps v small, so a
        // long run of digits cannot overflow it.
        if (v > 100000) return false;
        ++j;
    }
    if (j == i) return false;
    out = static_cast<int>(v);
    i = j;
    return true;
}

// Special values accepted in a real field: NaN, Inf, Infinity (any case, signed).
bool special_real(std::string_view t, double& out) {
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    // A sign before NaN is accepted but has no effect on the result.
    if (equals_nocase(t, "NAN")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (equals_nocase(t, "INF") || equals_nocase(t, "INFINITY")) {
        out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// A real number with the blanks already removed, in C form ("-12345e-3") for strtof/strtod.
// `implied` is the number of implied decimals when there is no point; `need_digit` makes a
// number without any mantissa digit an error (list-directed input).
enum class Num { Ok, Zero, Bad };
// Collects the digits without their point and moves the scale into the exponent. "1.5+3" has
// digits 15, one decimal and exponent 3, giving "15e2"; "-12345" with three implied decimals gives
// "-12345e-3". As the result holds no point, the conversion does not depend on the decimal
// character of the locale. Num::Zero means that there was no mantissa digit at all, not that the
// value is zero: "0.0" comes back as Ok.
Num normalise_real(std::string_view t, int implied, bool need_digit, std::string& c) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    std::string digits;
    int frac = 0;
    bool point = false;
    while (i < t.size()) {
        char ch = t[i];
        if (std::isdigit(static_cast<unsigned char>(ch))) {
            digits += ch;
            if (point) ++frac;
        } else if (ch == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++i;
    }
    long exp10 = 0;
    bool has_exp = false;
    if (i < t.size()) {
        char ch = upper(t[i]);
        if (ch == 'E' || ch == 'D' || ch == 'Q') {
            ++i;
            has_exp = true;
        } else if (ch == '+' || ch == '-') {
            // An exponent may come without its letter, as append_e() writes it for three-digit
            // exponents. The sign is not consumed here, because the code below reads it.
            has_exp = true;
        } else {
            return Num::Bad;
        }
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            eneg = t[i] == '-';
            ++i;
        }
        size_t j = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            // Stops growing once it reaches 100000, so exp10 stays below a million however many
            // digits follow. That is already far outside the range of a double.
            if (exp10 < 100000) exp10 = exp10 * 10 + (t[i] - '0');
            ++i;
        }
        // An exponent needs at least one digit and must end the text, so "1.5E" and "1E5x" are
        // both bad.
        if (i == j || i != t.size()) return Num::Bad;
        if (eneg) exp10 = -exp10;
    }
    if (digits.empty()) {
        if (need_digit || has_exp) return Num::Bad;
        c = neg ? "-0" : "0";
        return Num::Zero;
    }
    // A written point overrides the implied decimals; without one they apply even beside an
    // exponent. "12345E2" with three implied decimals becomes 12345e-1.
    long e = exp10 - (point ? frac : implied);
    c.clear();
    if (neg) c += '-';
    c += digits;
    c += 'e';
    c += std::to_string(e);
    return Num::Ok;
}

// A float is converted straight from the decimal text. Going through double would round twice and
// could end on a neighbouring float.
template <typename T>
T convert(const std::string& c) {
    if constexpr (std::is_same_v<T, float>)
        return std::strtof(c.c_str(), nullptr);
    else
        return std::strtod(c.c_str(), nullptr);
}

// Shared body of the read_real() overloads. Blanks are dropped wherever they stand, so "1 2" reads
// as 12, and a wholly blank field reads as zero. On an error `out` keeps its value.
template <typename T>
bool read_real_t(std::string_view field, int d, T& out, std::string& err) {
    std::string t;
    t.reserve(field.size());
    for (char ch : field)
        if (!is_blank(ch)) t += ch;
    if (t.empty()) {
        out = 0;
        return true;
    }
    double sp;
    if (special_real(t, sp)) {
        out = static_cast<T>(sp);
        return true;
    }
    std::string c;
    Num n = normalise_real(t, d, false, c);
    if (n == Num::Bad) {
        err = "bad real number \"" + std::string(field) + "\"";
        return false;
    }
    // A field without digits, such as "-" or ".", is zero here; the sign is kept, so "-" gives
    // negative zero.
    out = n == Num::Zero ? (c[0] == '-' ? -T(0) : T(0)) : convert<T>(c);
    return true;
}

std::string stars(int w) { return std::string(static_cast<size_t>(w > 0 ? w : 0), '*'); }

// Right-justifies text that is already built, or fills the field with asterisks when the text is
// longer than w.
std::string right(const std::string& s, int w) {
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// NaN and the infinities in a numeric field of width w: "Infinity" where it fits, else "Inf".
std::string write_special(double v, int w) {
    // The sign of a NaN is not written. The widths below are the lengths of the words: 8 for
    // "Infinity", 9 with its minus sign.
    if (std::isnan(v)) return w >= 3 ? right("NaN", w) : stars(w);
    if (v > 0) return w >= 8 ? right("Infinity", w) : w >= 3 ? right("Inf", w) : stars(w);
    return w >= 9 ? right("-Infinity", w) : w >= 4 ? right("-Inf", w) : stars(w);
}

}  // namespace

// Builds the flat item list: repeats are written out, so "(2X,3F8.3)" becomes one TR item of width
// 2 and three F items, with data_per_line 3. Blanks and letter case do not matter. `out` is reset
// first and may hold the items read so far when a later one is bad, so it is usable only after a
// true result.
bool parse_format(std::string_view text, Format& out, std::string& err) {
    out = Format{};
    std::string s;
    for (char ch : text)
        if (!is_blank(ch)) s += upper(ch);
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') {
        err = "format \"" + std::string(text) + "\" is not in parentheses";
        return false;
    }
    std::string_view b(s);
    b = b.substr(1, b.size() - 2);
    size_t i = 0;
    while (i < b.size()) {
        int rep = 1;
        // A repeat count is optional. If there is none, `i` has not moved and rep stays 1.
        bool has_rep = take_uint(b, i, rep);
        if (i >= b.size()) {
            err = "format \"" + std::string(text) + "\": item expected";
            return false;
        }
        Edit ed;
        char k = b[i++];
        bool ok = true;
        if (k == 'X') {
            ed.kind = Edit::TR;
            // The number before X is a distance rather than a repeat, so it becomes the width of a
            // single item and rep goes back to 1.
            ed.w = has_rep ? rep : 1;
            rep = 1;
        } else if (k == 'T' && i < b.size() && b[i] == 'R') {
            ++i;
            ed.kind = Edit::TR;
            ok = take_uint(b, i, ed.w);
        } else if (k == 'I') {
            ed.kind = Edit::I;
            ok = take_uint(b, i, ed.w);
        } else if (k == 'A') {
            ed.kind = Edit::A;
            // The width after A is optional; append_a() takes a width of zero as "the whole text".
            if (i < b.size() && std::isdigit(static_cast<unsigned char>(b[i]))) ok = take_uint(b, i, ed.w);
        } else if (k == 'F' || k == 'E' || k == 'D') {
            // D shares the kind of E, but only E may carry an exponent width, as in E12.4E3.
            ed.kind = k == 'F' ? Edit::F : Edit::E;
            ok = take_uint(b, i, ed.w) && i < b.size() && b[i] == '.';
            if (ok) {
                ++i;
                ok = take_uint(b, i, ed.d);
            }
            if (ok && k == 'E' && i < b.size() && b[i] == 'E') {
                ++i;
                ok = take_uint(b, i, ed.e) && ed.e > 0;
            }
        } else {
            ok = false;
        }
        // Zero widths and zero repeats are refused, so apart from A an accepted item covers at
        // least one column.
        if (!ok || (ed.w <= 0 && ed.kind != Edit::A) || rep <= 0) {
            err = "format \"" + std::string(text) + "\": bad edit descriptor";
            return false;
        }
        for (int r = 0; r < rep; ++r) {
            out.items.push_back(ed);
            if (ed.is_data()) ++out.data_per_line;
        }
        if (i < b.size()) {
            if (b[i] != ',') {
                err = "format \"" + std::string(text) + "\": ',' expected";
                return false;
            }
            ++i;
        }
    }
    if (out.data_per_line == 0) {
        err = "format \"" + std::string(text) + "\" has no data item";
        return false;
    }
    return true;
}

// Blanks are skipped anywhere in the field, and a blank field gives 0. One sign is allowed, before
// the first digit. `out` is set only on success.
bool read_int(std::string_view field, int32_t& out, std::string& err) {
    bool neg = false, sign = false, digit = false;
    int64_t v = 0;
    for (char ch : field) {
        if (is_blank(ch)) continue;
        if ((ch == '+' || ch == '-') && !sign && !digit) {
            sign = true;
            neg = ch == '-';
        } else if (std::isdigit(static_cast<unsigned char>(ch))) {
            digit = true;
            v = v * 10 + (ch - '0');
            // Tested at each digit, so v cannot overflow 64 bits. The limit is one above the
            // largest int32_t because -2147483648 is valid; the positive 2147483648 is caught
            // after the sign is applied.
            if (v > 2147483648LL) {
                err = "integer overflow in \"" + std::string(field) + "\"";
                return false;
            }
        } else {
            err = "bad integer \"" + std::string(field) + "\"";
            return false;
        }
    }
    if (sign && !digit) {
        err = "bad integer \"" + std::string(field) + "\"";
        return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL) {
        err = "integer overflow in \"" + std::string(field) + "\"";
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

bool read_real(std::string_view field, int d, float& out, std::string& err) {
    return read_real_t(field, d, out, err);
}
bool read_real(std::string_view field, int d, double& out, std::string& err) {
    return read_real_t(field, d, out, err);
}

namespace {

// Appends the w characters of a field whose text is s[0..n): right-justified, or asterisks when
// it does not fit.
void append_right(std::string& out, const char* s, size_t n, int w) {
    if (w <= 0) return;
    const size_t width = static_cast<size_t>(w);
    if (n > width) {
        out.append(width, '*');
        return;
    }
    out.append(width - n, ' ');
    out.append(s, n);
}

// Writes the decimal digits of q ending just before `end`; returns their start.
char* digits_before(char* end, uint64_t q) {
    do {
        *--end = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q > 0);
    return end;
}

}  // namespace

void append_int(std::string& out, int64_t v, int w) {
    char buf[24];
    char* end = buf + sizeof buf;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
    // positive int64_t.
    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char* p = digits_before(end, mag);
    if (v < 0) *--p = '-';
    append_right(out, p, static_cast<size_t>(end - p), w);
}

std::string write_int(int64_t v, int w) {
    std::string s;
    append_int(s, v, w);
    return s;
}

namespace {
// Digits of |v| with d decimals for a value that is exactly a float: v·10^d is then exact in
// double (24 + 27 bits), so rounding it to the nearest integer, ties to even, rounds the exact
// binary value as printf does. False when the fast path does not apply.
bool fixed_digits_of_float(double v, int d, char* buf, int& n) {
    static const double p10[9] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (d < 0 || d > 8 || static_cast<double>(static_cast<float>(v)) != v) return false;
    double s = std::fabs(v) * p10[d];
    // Below 1e15 the scaled value is under 2^53, so the rounded integer is exact in a double and
    // fits q.
    if (s >= 1e15) return false;
    uint64_t q = static_cast<uint64_t>(std::nearbyint(s));
    char tmp[32];
    int k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q > 0);
    while (k <= d) tmp[k++] = '0';  // at least one digit before the point
    n = 0;
    for (int i = k - 1; i >= 0; --i) {
        if (i == d - 1) buf[n++] = '.';
        buf[n++] = tmp[i];
    }
    if (d == 0) buf[n++] = '.';
    return true;
}

// Powers of ten that extended precision holds exactly (5^27 < 2^63).
constexpr int kExactPow10 = 27;
constexpr long double kPow10[kExactPow10 + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The d significant digits (1 <= d <= 17) of a > 0 rounded as "%.*e" rounds them, and the
// decimal exponent k of the first: a·10^(d-1-k) scaled by an exact power of ten in extended
// precision (one rounding, relative error below 2^-64) and rounded to an integer. False when
// the scaled value lies so near a rounding tie or a decade boundary that the one rounding could
// decide it; printf then does the work.
bool e_digits_of(double a, int d, uint64_t& digits, long& k) {
    // The error bound needs at least 64 mantissa bits in long double; where the platform has
    // fewer, the caller uses printf. The limit of 17 digits keeps 10^d within uint64_t.
    if (std::numeric_limits<long double>::digits < 64 || d < 1 || d > 17) return false;
    const long double* p10 = kPow10;
    // log10 is itself rounded, so near a power of ten this estimate can be one off. The loop
    // corrects it by comparing q with its decade.
    long k0 = static_cast<long>(std::floor(std::log10(a)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long s = d - 1 - k0;
        // Past 10^27 the table has no exact power, and a second rounding would break the error
        // bound.
        if (s > kExactPow10 || s < -kExactPow10) return false;
        const long double q = s >= 0 ? static_cast<long double>(a) * p10[s] : static_cast<long double>(a) / p10[-s];
        const long double lower = p10[d - 1], upper = p10[d];
        if (q < lower) {
            --k0;
            continue;
        }
        if (q >= upper) {
            ++k0;
            continue;
        }
        // Four times the error bound of 2^-64, as a margin. An exact power of ten also takes the
        // slow path: a = 1 with d = 3 gives q = 100, which is the lower edge itself.
        const long double err = q * 0x1p-62L;
        if (q - lower <= err || upper - q <= err) return false;
        const long double whole = std::floor(q);
        const long double frac = q - whole;  // exact: the fraction bits of q
        if (std::fabs(frac - 0.5L) <= err) return false;
        uint64_t r = static_cast<uint64_t>(whole) + (frac > 0.5L ? 1u : 0u);
        // With a = 9.996 and d = 3, q is 999.6 and r becomes 1000, which has four digits. It is
        // stored as 100 with the exponent raised from 0 to 1.
        if (r == static_cast<uint64_t>(upper)) {
            // Rounded up into the next decade.
            r = static_cast<uint64_t>(lower);
            ++k0;
        }
        digits = r;
        k = k0;
        return true;
    }
    return false;
}
}  // namespace

// Writes v with d decimals in w columns, with the digits built from |v| and the sign added last. A
// value that rounds to zero keeps its sign: -0.001 with d = 2 and w = 5 gives "-0.00".
void append_f(std::string& out, double v, int w, int d) {
    if (!std::isfinite(v)) {
        out += write_special(v, w);
        return;
    }
    char buf[512];
    // This spare byte before the digits lets the sign be put in front without moving them.
    buf[0] = '-';
    char* body = buf + 1;
    int n = 0;
    if (!fixed_digits_of_float(v, d, body, n)) {
        // The # flag keeps the point when d is 0, matching the fast path.
        n = std::snprintf(body, sizeof buf - 1, "%#.*f", d, std::fabs(v));
        if (n < 0 || n >= static_cast<int>(sizeof buf) - 1) {
            out.append(static_cast<size_t>(w > 0 ? w : 0), '*');
            return;
        }
    }
    const int sign = std::signbit(v) ? 1 : 0;
    // The zero before the point is dropped only when the field is too narrow for it: -0.5 with w =
    // 3 and d = 1 becomes "-.5".
    if (sign + n > w && n > 1 && body[0] == '0' && body[1] == '.') {
        ++body;
        --n;
    }
    if (sign) *--body = '-';
    append_right(out, body, static_cast<size_t>(n + sign), w);
}

std::string write_f(double v, int w, int d) {
    std::string s;
    append_f(s, v, w, d);
    return s;
}

// Writes the form 0.ddd with an exponent. For 1234.5 with w = 10, d = 3 and e = 0 the digits are
// 123 and the exponent is 4, giving " 0.123E+04". An exponent or a total that does not fit turns
// the whole field into asterisks.
void append_e(std::string& out, double v, int w, int d, int e) {
    if (!std::isfinite(v)) {
        out += write_special(v, w);
        return;
    }
    const auto fail = [&] { out.append(static_cast<size_t>(w > 0 ? w : 0), '*'); };
    // The significant digits (d of them) and the exponent of the form 0.ddd.
    char digits[512];
    int nd = 0;
    long ex = 0;
    if (v == 0) {
        // Zero has no leading digit to scale, so it gets d zeros and exponent 0.
        nd = d > 0 && d < static_cast<int>(sizeof digits) ? d : 0;
        std::memset(digits, '0', static_cast<size_t>(nd));
    } else {
        uint64_t r = 0;
        long k = 0;
        if (e_digits_of(std::fabs(v), d, r, k)) {
            char* end = digits + 32;
            char* p = digits_before(end, r);
            nd = static_cast<int>(end - p);
            // The digits were built backwards from position 32, so they are moved to the front;
            // memmove is needed because the two ranges may overlap.
            std::memmove(digits, p, static_cast<size_t>(nd));
            // The first digit moves from before the point to after it, which raises the exponent
            // by one. The printf branch adds 1 for the same reason.
            ex = k + 1;
        } else {
            char buf[512];
            // printf puts one digit before the point, so d - 1 decimals give d significant digits.
            int n = std::snprintf(buf, sizeof buf, "%.*e", d > 0 ? d - 1 : 0, std::fabs(v));
            if (n < 0 || n >= static_cast<int>(sizeof buf)) return fail();
            const char* epos = std::strchr(buf, 'e');
            for (const char* c = buf; c < epos; ++c)
                if (*c != '.') digits[nd++] = *c;
            ex = std::strtol(epos + 1, nullptr, 10) + 1;
        }
        if (d == 0) nd = 0;
    }
    const long aex = ex < 0 ? -ex : ex;
    const char esign = ex < 0 ? '-' : '+';
    char expo[8];
    int ne = 0;
    std::string long_expo;  // Ee with more digits than expo holds
    if (e > 0) {
        // aex < 10^e, else no room (aex has at most 4 digits)
        if (e < 5) {
            long lim = 1;
            for (int i = 0; i < e; ++i) lim *= 10;
            if (aex >= lim) return fail();
        }
        char tmp[24];
        char* end = tmp + sizeof tmp;
        char* p = digits_before(end, static_cast<uint64_t>(aex));
        const int na = static_cast<int>(end - p);
        if (e + 2 > static_cast<int>(sizeof expo)) {
            long_expo = std::string("E") + esign + std::string(static_cast<size_t>(e - na), '0') + std::string(p, end);
        } else {
            expo[ne++] = 'E';
            expo[ne++] = esign;
            // Pads the exponent to exactly e digits: 4 with e = 3 is written "E+004".
            for (int i = na; i < e; ++i) expo[ne++] = '0';
            std::memcpy(expo + ne, p, static_cast<size_t>(na));
            ne += na;
        }
    } else if (aex <= 99) {
        expo[ne++] = 'E';
        expo[ne++] = esign;
        expo[ne++] = static_cast<char>('0' + aex / 10);
        expo[ne++] = static_cast<char>('0' + aex % 10);
    } else if (aex <= 999) {
        // With three digits the letter E gives way, so the exponent still takes four characters:
        // 1.5e120 with d = 3 is written "0.150+121". normalise_real() accepts this form.
        expo[ne++] = esign;
        expo[ne++] = static_cast<char>('0' + aex / 100);
        expo[ne++] = static_cast<char>('0' + aex / 10 % 10);
        expo[ne++] = static_cast<char>('0' + aex % 10);
    } else {
        return fail();
    }
    const char* ex_text = long_expo.empty() ? expo : long_expo.data();
    if (!long_expo.empty()) ne = static_cast<int>(long_expo.size());
    const int sign = std::signbit(v) ? 1 : 0;
    // sign, "0." (the 0 only where the field has room), digits, exponent
    const bool zero = sign + 2 + nd + ne <= w;
    const int n = sign + (zero ? 2 : 1) + nd + ne;
    if (w <= 0) return;
    if (n > w) return fail();
    out.append(static_cast<size_t>(w - n), ' ');
    if (sign) out += '-';
    if (zero) out += '0';
    out += '.';
    out.append(digits, static_cast<size_t>(nd));
    out.append(ex_text, static_cast<size_t>(ne));
}

std::string write_e(double v, int w, int d, int e) {
    std::string s;
    append_e(s, v, w, d, e);
    return s;
}

std::string write_a(std::string_view s, int w) {
    std::string out;
    append_a(out, s, w);
    return out;
}

// Text longer than the field keeps its leftmost w characters, and shorter text is right-justified:
// "abc" gives "ab" for w = 2 and "  abc" for w = 5. Without a width the text goes out whole.
void append_a(std::string& out, std::string_view s, int w) {
    if (w <= 0) {
        out.append(s);
    } else if (static_cast<int>(s.size()) >= w) {
        out.append(s.substr(0, static_cast<size_t>(w)));
    } else {
        out.append(static_cast<size_t>(w) - s.size(), ' ');
        out.append(s);
    }
}

void append_real(std::string& out, double v, const Edit& ed) {
    switch (ed.kind) {
        case Edit::F: return append_f(out, v, ed.w, ed.d);
        case Edit::E: return append_e(out, v, ed.w, ed.d, ed.e);
        // An item that is not a real format has no rule for a real value, so its field is filled
        // with asterisks.
        default: out += stars(ed.w);
    }
}

std::string write_real(double v, const Edit& ed) {
    std::string s;
    append_real(s, v, ed);
    return s;
}

// Gives the zero-based start and the width of each data item; skipped columns move the position
// without an entry. "(2X,I3,F8.3)" gives {2,3} and {5,8}.
std::vector<std::pair<int, int>> field_columns(const Format& fmt) {
    std::vector<std::pair<int, int>> cols;
    int pos = 0;
    for (const Edit& ed : fmt.items) {
        if (ed.kind == Edit::TR) {
            pos += ed.w;
        } else {
            cols.emplace_back(pos, ed.w);
            pos += ed.w;
        }
    }
    return cols;
}

int lines_for(const Format& fmt, int n) {
    if (n <= 0 || fmt.data_per_line <= 0) return 0;
    // Rounds up, so a partly filled last line counts: 7 values at 3 per line need 3 lines.
    return (n + fmt.data_per_line - 1) / fmt.data_per_line;
}

// ---- List-directed input.

namespace {

bool is_sep(char c) { return c == ',' || c == '/' || is_blank(c); }

// Parses a list-directed real constant (no implied decimals).
template <typename T>
bool list_real(std::string_view tok, T& v) {
    double sp;
    if (special_real(tok, sp)) {
        v = static_cast<T>(sp);
        return true;
    }
    std::string c;
    Num n = normalise_real(tok, 0, true, c);
    // The value is not touched on failure, and a token without a mantissa digit is an error here,
    // unlike in a fixed field.
    if (n != Num::Ok) return false;
    // A point must be followed by digits or stand after them; "1.e" and "1.5e+" are rejected
    // by the exponent rule above.
    v = convert<T>(c);
    return true;
}

bool list_value(std::string_view tok, float& v) { return list_real(tok, v); }
bool list_value(std::string_view tok, double& v) { return list_real(tok, v); }
bool list_value(std::string_view tok, int32_t& v) {
    std::string err;
    if (tok.empty()) return false;
    // read_int() would skip blanks and take empty text as 0. A list token must be a real constant,
    // so both are refused before the call.
    for (char ch : tok)
        if (is_blank(ch)) return false;
    return read_int(tok, v, err);
}

// Splits "r*c" into its repeat count and constant; false when the token has no valid repeat.
bool split_repeat(std::string_view tok, int& r, std::string_view& rest) {
    size_t star = tok.find('*');
    if (star == std::string_view::npos) return false;
    size_t i = 0;
    if (!take_uint(tok.substr(0, star), i, r) || i != star || r <= 0) return false;
    rest = tok.substr(star + 1);
    return true;
}

// Reads just the first value of `text` and ignores what follows it. A null value returns Ok with
// `value` unchanged, so the caller has to set its default beforehand. A repeat count is accepted
// but yields its constant once.
template <typename T>
ListStatus read_one(std::string_view text, T& value, std::string& err) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) {
        err = "end of input";
        return ListStatus::End;
    }
    if (text[i] == ',' || text[i] == '/') return ListStatus::Ok;  // null value or end of list
    size_t j = i;
    while (j < text.size() && !is_sep(text[j])) ++j;
    std::string_view tok = text.substr(i, j - i);
    int r;
    std::string_view rest;
    if (split_repeat(tok, r, rest)) {
        if (rest.empty()) return ListStatus::Ok;  // r* : null values
        tok = rest;
    }
    T v;
    if (!list_value(tok, v)) {
        err = "bad number \"" + std::string(tok) + "\"";
        return ListStatus::Error;
    }
    value = v;
    return ListStatus::Ok;
}

}  // namespace

ListStatus read_list_number(std::string_view text, float& value, std::string& err) {
    return read_one(text, value, err);
}
ListStatus read_list_number(std::string_view text, double& value, std::string& err) {
    return read_one(text, value, err);
}

// Starts a record on a fresh line: the unread rest of the current line, pending repeats and the
// mark left by a slash are all dropped.
void ListRecordReader::begin_record() {
    have_line_ = false;
    ended_ = false;
    repeat_left_ = 0;
    after_value_ = false;
    line_.clear();
    pos_ = 0;
}

bool ListRecordReader::fill() {
    if (!src_.next_line(line_)) return false;
    // Removes the carriage return of a CRLF line end, which would otherwise become part of the
    // last token.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    pos_ = 0;
    have_line_ = true;
    return true;
}

// The next value token of the record. A separator after a value is consumed with it, so two
// commas in a row (or a comma at the start of the record) make a null value.
ListRecordReader::Tok ListRecordReader::next_token(std::string& tok) {
    // After a slash the remaining items of the record get the same answer, without reading more
    // input, until begin_record().
    if (ended_) return Tok::Slash;
    for (;;) {
        if (!have_line_) {
            if (!fill()) return Tok::End;
        }
        while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
        if (pos_ >= line_.size()) {
            // The line end is a separator: a pending comma needs no second one.
            have_line_ = false;
            continue;
        }
        char c = line_[pos_];
        if (c == '/') {
            ++pos_;
            ended_ = true;
            return Tok::Slash;
        }
        if (c == ',') {
            ++pos_;
            // The first comma after a value merely closes it. In "1,,2" the first comma clears the
            // flag, the second one is a null, and the items are 1, null and 2.
            if (after_value_) {
                after_value_ = false;
                continue;
            }
            return Tok::Null;
        }
        size_t j = pos_;
        while (j < line_.size() && !is_sep(line_[j])) ++j;
        tok = line_.substr(pos_, j - pos_);
        pos_ = j;
        after_value_ = true;
        return Tok::Value;
    }
}

// Serves one item, taking pending repeats before any new token. The repeated constant is kept as
// text and parsed again for each item, because the next get() may ask for another type. `v`
// changes only when a value was parsed.
template <typename T>
ListStatus ListRecordReader::get_t(T& v, std::string& err) {
    std::string tok;
    if (repeat_left_ > 0) {
        --repeat_left_;
        if (repeat_null_) return ListStatus::Ok;
        tok = repeat_tok_;
    } else {
        switch (next_token(tok)) {
            case Tok::Value: break;
            case Tok::Null:
            case Tok::Slash: return ListStatus::Ok;  // the item keeps its value
            case Tok::End:
                err = "end of input inside a list-directed record";
                return ListStatus::End;
        }
        int r;
        std::string_view rest;
        if (split_repeat(tok, r, rest)) {
            repeat_null_ = rest.empty();
            // Copied before `tok` is reassigned, since `rest` is a view into it.
            repeat_tok_ = std::string(rest);
            // The current item uses one of the repeats: "3*1.5" leaves 2 for the following calls.
            repeat_left_ = r - 1;
            if (repeat_null_) return ListStatus::Ok;
            tok = repeat_tok_;
        }
    }
    T x;
    if (!list_value(tok, x)) {
        err = "bad number \"" + tok + "\"";
        return ListStatus::Error;
    }
    v = x;
    return ListStatus::Ok;
}

ListStatus ListRecordReader::get(float& v, std::string& err) { return get_t(v, err); }
ListStatus ListRecordReader::get(double& v, std::string& err) { return get_t(v, err); }
ListStatus ListRecordReader::get(int32_t& v, std::string& err) { return get_t(v, err); }

}  // namespace vorn::fixedcol
