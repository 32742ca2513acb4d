/*
 * Formats one record from the run state into a text buffer and hands it to an output that is
 * either a file or a string in memory. WRITSAO sets the format slots for the version, adjusts some
 * buffers, writes the index and then walks the groups, with a LineWriter laying out the elements
 * of each group. Values that do not fit are replaced by 9999 or make the whole record be refused.
 * The output must be opened first, and its failure state lasts until it is opened again.
 */
#include "sao/writer.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/conversions.h"
#include "common/plasma.h"
#include "sao/fixedcol.h"
#include "sao/layout.h"

namespace vorn {

using sao::Elem;

// The result of this fclose is lost; a caller that needs to know whether the last buffered bytes
// reached the file has to call close() first.
SaoOutput::~SaoOutput() {
    if (fp_) std::fclose(fp_);
}

bool SaoOutput::open(const std::string& path) {
    if (fp_) std::fclose(fp_);
    fp_ = std::fopen(path.c_str(), "w");
    mem_ = false;
    name_ = path;
    records_ = 0;
    failed_ = false;
    error_.clear();
    return fp_ != nullptr;
}

void SaoOutput::open_memory(const std::string& label) {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    mem_ = true;
    text_.clear();
    name_ = label;
    records_ = 0;
    failed_ = false;
    error_.clear();
}

// Buffered data may reach the disk only in fclose, so a write error can first show here. name_ and
// failed_ outlast the call; close_delete() needs the name afterwards.
bool SaoOutput::close() {
    bool ok = !failed_;
    if (fp_ && std::fclose(fp_) != 0) ok = false;
    fp_ = nullptr;
    mem_ = false;
    return ok;
}

void SaoOutput::close_delete() {
    // Asked before close(), which clears fp_. A memory output has a label and no file, so nothing
    // is removed for it.
    bool file = fp_ != nullptr;
    close();
    if (file) std::remove(name_.c_str());
}

void SaoOutput::write_line(std::string_view s) {
    if (fp_) {
        const int saved = errno;
        // Cleared so that fail() reports the error of this write and not an older one. After a
        // good write the caller's errno is put back.
        errno = 0;
        if (std::fwrite(s.data(), 1, s.size(), fp_) != s.size() || std::fputc('\n', fp_) == EOF) fail();
        else errno = saved;
    } else if (mem_) {
        text_.append(s);
        text_ += '\n';
    }
}

void SaoOutput::write_text(std::string_view s) {
    if (fp_) {
        const int saved = errno;
        errno = 0;
        // ferror stays set on the stream after an error, so later writes count as failed too, even
        // when their bytes are accepted.
        if (std::fwrite(s.data(), 1, s.size(), fp_) != s.size() || std::ferror(fp_)) fail();
        else errno = saved;
    } else if (mem_) {
        text_.append(s);
    }
}

void SaoOutput::fail() {
    // The text of the first failure is kept, since later ones are often just its consequence. With
    // errno still 0 there is no system text to give.
    if (!failed_) error_ = errno != 0 ? std::strerror(errno) : "write error";
    failed_ = true;
}

namespace {

// Writes the elements of one group into the record text, a line per pass of the format.
class LineWriter {
public:
    LineWriter(std::string& rec, const fixedcol::Format& fmt) : rec_(rec), fmt_(fmt), start_(rec.size()) {}
    // The descriptor of the next element (TR items are written as blanks on the way).
    const fixedcol::Edit& next_edit() {
        // A full line is ended only when another element asks for a descriptor. With 10 fields a
        // line, 20 elements give two lines: the first ends at element 11, the second at the
        // caller's last flush(), and no empty line follows.
        for (;;) {
            if (k_ == fmt_.items.size()) {
                flush();
            }
            const fixedcol::Edit& ed = fmt_.items[k_++];
            if (ed.kind == fixedcol::Edit::TR) {
                rec_.append(static_cast<size_t>(ed.w), ' ');
                continue;
            }
            return ed;
        }
    }
    // The record text, to append the next field to.
    std::string& field() {
        // Marks the line as holding a field; without this call flush() would drop the line.
        open_ = true;
        return rec_;
    }
    void flush() {
        // A line with nothing but skipped columns is taken back to its start, so blanks laid down
        // before a field that never came leave no trace.
        if (open_) rec_ += '\n';
        else rec_.resize(start_);
        start_ = rec_.size();
        k_ = 0;
        open_ = false;
    }

private:
    std::string& rec_;
    const fixedcol::Format& fmt_;
    size_t start_;
    size_t k_ = 0;
    bool open_ = false;
};

// Builds the descriptor as it would stand in a format, for messages: kind E with w 9, d 3 and e 2
// gives E9.3E2.
std::string descriptor_text(const fixedcol::Edit& ed) {
    std::string t(1, ed.kind == fixedcol::Edit::E ? 'E' : static_cast<char>(ed.kind));
    t += std::to_string(ed.w);
    if (ed.kind == fixedcol::Edit::F || ed.kind == fixedcol::Edit::E) t += "." + std::to_string(ed.d);
    if (ed.kind == fixedcol::Edit::E && ed.e > 0) t += "E" + std::to_string(ed.e);
    return t;
}

std::string value_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// A numeric field for a value of a real buffer; I descriptors (integer heights of versions 0
// and 1) take the nearest integer.
void append_real_field(std::string& out, double v, const fixedcol::Edit& ed) {
    if (ed.kind == fixedcol::Edit::I) fixedcol::append_int(out, f_nint(v), ed.w);
    else fixedcol::append_real(out, v, ed);
}

// Guards against a slot whose format belongs to another kind of data. Height is the one type that
// takes both real and integer descriptors.
bool descriptor_fits(Elem elem, const fixedcol::Edit& ed) {
    using fixedcol::Edit;
    const bool num = ed.kind == Edit::F || ed.kind == Edit::E;
    switch (elem) {
        case Elem::Int: return ed.kind == Edit::I;
        case Elem::Height: return num || ed.kind == Edit::I;
        case Elem::Real:
        case Elem::Double:
        case Elem::Discard: return num;
        case Elem::Chars:
        case Elem::Text: return ed.kind == Edit::A;
    }
    return false;
}

// Cleaning of the characteristics before group 4 is written: values not greater than 0 and
// 999 are missing, also where only the rounding to the field makes them so, and so is any
// value that the field cannot show (asterisks, Inf), which `note` then names (the first of them
// and how many more), as a value of another group that does not fit.
void clean_characteristics(Saorec& R, const fixedcol::Format* fmt, std::string& note) {
    // Covers all 50 slots whatever the group's count is. The negated comparison also catches NaN,
    // which a plain x <= 0 would let through.
    for (long k = 1; k <= 50; ++k) {
        float& x = R.SCALED(k);
        if (!(x > 0.0f) || x == 999.0f) x = 9999.0f;
    }
    // Without a format the field tests cannot be made; WRITSAO reports the undefined slot itself
    // if the group has elements.
    if (!fmt) return;
    const long n = std::min<long>(R.IDFI(GROUP_CHARACTERISTICS), 999);
    long unfit = 0, first_k = 0;
    double first_value = 0;
    const fixedcol::Edit* first_ed = nullptr;
    auto missing = [&](float& x, long k, const fixedcol::Edit& ed) {
        if (unfit++ == 0) {
            first_k = k;
            first_value = x;
            first_ed = &ed;
        }
        x = 9999.0f;
    };
    for (long k = 1; k <= n; ++k) {
        // The descriptors start over with each line: with 15 items, value 16 uses the first one
        // again.
        const fixedcol::Edit& ed = fmt->items[static_cast<size_t>((k - 1) % static_cast<long>(fmt->items.size()))];
        float& x = R.SCALED(k);
        // Positive infinity passes the first loop, being above 0 and not 999, so it is caught
        // here.
        if (!std::isfinite(x) && !std::isnan(x)) {
            missing(x, k, ed);
            continue;
        }
        const std::string field = fixedcol::write_real(x, ed);
        if (field.find('*') != std::string::npos) {
            missing(x, k, ed);
            continue;
        }
        // The value as the field shows it: one that reads back as 0 or 999 is missing too, so
        // that the record reads and writes again the same. Only a value below 1 or near 999
        // can read back so (the field is read again only then).
        if (k > 50 || !(x < 1.0f || std::fabs(x - 999.0f) < 1.0f)) continue;
        float y;
        std::string err;
        // In a field with three decimals, 998.9996 shows as 999.000 and would be read back as
        // missing, so it becomes 9999 now. Such a value is not counted in the note.
        if (fixedcol::read_real(field, ed.d, y, err) && (!(y > 0.0f) || y == 999.0f)) x = 9999.0f;
    }
    if (unfit > 0)
        note = "group " + std::to_string(GROUP_CHARACTERISTICS) + " value " + std::to_string(first_k) + " (" +
               value_text(first_value) + ")" + (unfit > 1 ? " and " + std::to_string(unfit - 1) + " more" : "") +
               " did not fit " + descriptor_text(*first_ed) + ", written as the missing value 9999";
}

}  // namespace

bool WRITSAO(SaoOutput& unit, std::string* err_out) {
    Saorec& R = rs().SAOREC;
    const int32_t version = R.IDFI(IDFI_VERSION);
    Arr1<std::string, 12>& slots = rs().SAOFMT.WRSLOT;
    sao::set_format_slots(slots, version);
    unit.start_record();
    std::string& rec = unit.record_buffer();

    // Has to come before the index is written: the zeros must appear there, or a reader would look
    // for lines that the loop below leaves out.
    R.IDFI(GROUP_OF2_TRUE_HEIGHTS) = R.IDFI(GROUP_OF1_TRUE_HEIGHTS) = R.IDFI(GROUP_OE_TRUE_HEIGHTS) = 0;

    // Index: 80 counts in "(40I3)".
    for (int l = 0; l < 2; ++l) {
        for (int k = 1; k <= 40; ++k) fixedcol::append_int(rec, R.IDFI(40 * l + k), 3);
        rec += '\n';
    }

    std::string err;
    {
        // Done ahead of the group loop, so that group 4 is formatted from the cleaned values and
        // needs no replacement there.
        const int slot = sao::group_desc(GROUP_CHARACTERISTICS, version).write_slot;
        const fixedcol::Format* f4 = sao::slot_format(slots(slot), err);
        std::string unfit;
        clean_characteristics(R, f4, unfit);
        if (!unfit.empty()) unit.note(unfit);
    }
    if (R.IDFI(GROUP_PROFILE_EDIT_FLAGS) >= 4 && R.PEFLAG(4) > 9) R.PEFLAG(4) = 9;

    // Ea table groups 58-60: the profile made for this sounding, or else the input's table.
    const bool ea_made = rs().EAPAR.FOEA > 0.0f;
    const SaoReal& eahgt = ea_made ? rs().EAPAR.EAHGT : R.EATHGT;
    const SaoReal& eafrq = ea_made ? rs().EAPAR.EAFRQ : R.EATFRQ;

    bool ok = true, refused = false;
    for (int g = 1; g <= GROUP_LAST && ok; ++g) {
        if (g == GROUP_QP_SEGMENTS && version < 2) continue;
        if (g >= GROUP_PROFILE_FREQUENCIES && g <= GROUP_PROFILE_DENSITIES && R.IDFI(GROUP_PROFILE_HEIGHTS) <= 0)
            continue;
        if (g >= GROUP_EA_HEIGHTS && R.IDFI(GROUP_EA_HEIGHTS) <= 0) break;
        // The cap keeps the element index inside the 999 elements a group buffer holds. A zero or
        // negative count writes no line.
        const long n = std::min<long>(R.IDFI(g), 999);
        if (n <= 0) continue;
        const sao::GroupDesc d = sao::group_desc(g, version);
        const fixedcol::Format* fmt = sao::slot_format(slots(d.write_slot), err);
        if (!fmt) {
            err = "group " + std::to_string(g) + ": " + err;
            // Leaves refused unset: the groups formatted so far still go out, and the call returns
            // false.
            ok = false;
            break;
        }
        LineWriter w(rec, *fmt);
        long unfit = 0, first_unfit = 0;
        double first_value = 0;
        const fixedcol::Edit* unfit_ed = nullptr;
        // A numeric field (written from `at` on) that came out as asterisks: the missing value
        // where the field shows it.
        auto numeric = [&](std::size_t at, long i, double v, const fixedcol::Edit& ed) {
            // The first character is enough to tell, because a number that fits starts with a
            // blank, sign, digit or point. The field is then cut off and 9999 written in its
            // place; F8.3 has room for 9999.000, F7.3 is one column short, and the record fails.
            // The buffer value itself is not changed.
            if (rec.size() == at || rec[at] != '*') return;
            if (unfit++ == 0) {
                first_unfit = i;
                first_value = v;
                unfit_ed = &ed;
            }
            rec.resize(at);
            if (ed.kind == fixedcol::Edit::I) fixedcol::append_int(rec, 9999, ed.w);
            else fixedcol::append_real(rec, 9999.0, ed);
            if (rec.size() > at && rec[at] == '*') {
                err = "group " + std::to_string(g) + " value " + std::to_string(i) + " (" + value_text(v) +
                      ") does not fit its field " + descriptor_text(ed) + ", which cannot show the missing value";
                ok = false;
            }
        };
        for (long i = 1; i <= n && ok; ++i) {
            const fixedcol::Edit& ed = w.next_edit();
            if (!descriptor_fits(d.elem, ed)) {
                err = "group " + std::to_string(g) + ": edit descriptor does not match the item type";
                ok = false;
                break;
            }
            std::string& out = w.field();
            // Taken after next_edit(), which may have ended a line or added blanks; an earlier
            // position would make numeric() look at the wrong character.
            const std::size_t at = out.size();
            switch (d.elem) {
                case Elem::Int: {
                    const int32_t v = sao::int_buffer(R, g)->operator()(i);
                    fixedcol::append_int(out, v, ed.w);
                    numeric(at, i, v, ed);
                    break;
                }
                case Elem::Real:
                case Elem::Height: {
                    float v;
                    if (g == GROUP_PROFILE_HEIGHTS) v = rs().TABPRF.TABHGT(i);
                    else if (g == GROUP_PROFILE_FREQUENCIES) v = rs().TABPRF.TABFRQ(i);
                    else if (g == GROUP_EA_HEIGHTS) v = eahgt(i);
                    else if (g == GROUP_EA_FREQUENCIES) v = eafrq(i);
                    else {
                        const sao::RealView b = sao::real_view(R, g);
                        v = i <= b.n ? b(i) : 0.0f;  // GEOCON holds 16
                    }
                    append_real_field(out, v, ed);
                    numeric(at, i, v, ed);
                    break;
                }
                case Elem::Discard: {
                    // Densities from plasma frequencies, per element in single precision.
                    const float f = g == GROUP_PROFILE_DENSITIES ? rs().TABPRF.TABFRQ(i) : eafrq(i);
                    // With the factor 12380, a frequency of 5 gives 12380 * 25 = 309500.
                    const float dens = kDensityPerMHz2_cm3 * (f * f);
                    fixedcol::append_real(out, dens, ed);
                    numeric(at, i, dens, ed);
                    break;
                }
                case Elem::Double:
                    fixedcol::append_real(out, R.QPBUF(i), ed);
                    numeric(at, i, R.QPBUF(i), ed);
                    break;
                case Elem::Chars: {
                    const std::string* s = sao::chars_buffer(R, g);
                    const size_t k = static_cast<size_t>(i - 1);
                    // A string shorter than the group's count is filled up with blanks instead of
                    // being read past its end.
                    const char c = k < s->size() ? (*s)[k] : ' ';
                    fixedcol::append_a(out, std::string_view(&c, 1), ed.w);
                    break;
                }
                case Elem::Text: {
                    std::string t = R.SYSTXT(i);
                    // Padded or cut on a copy, so the buffer keeps its own length.
                    t.resize(120, ' ');
                    fixedcol::append_a(out, t, ed.w);
                    break;
                }
            }
        }
        // Ends the last line, which next_edit() leaves open.
        w.flush();
        if (unfit > 0 && ok)
            unit.note("group " + std::to_string(g) + " value " + std::to_string(first_unfit) + " (" +
                      value_text(first_value) + ")" +
                      (unfit > 1 ? " and " + std::to_string(unfit - 1) + " more" : std::string()) +
                      " did not fit " + descriptor_text(*unfit_ed) + ", written as the missing value 9999");
        // A failure with unfit above 0 drops the whole record; one with unfit at 0, such as a
        // wrong descriptor at the first element, still lets the text so far go out.
        if (!ok && unfit > 0) refused = true;
    }
    if (refused) {
        // Nothing of a record that cannot be written readably goes out.
        unit.refuse();
        rec.clear();
    } else {
        unit.write_text(rec);
        unit.end_record();
        // The record has been counted by now even if its write failed. An earlier format error is
        // kept in err instead of being replaced by the write error.
        if (ok && unit.failed()) {
            err = "write error: " + unit.error();
            ok = false;
        }
    }
    if (!ok && err_out) *err_out = err;
    return ok;
}

}  // namespace vorn
