#include "sao/writer.h"

#include <cmath>
#include <cstdio>

#include "common/fortran.h"
#include "sao/fixedcol.h"
#include "sao/layout.h"

namespace vorn {

using sao::Elem;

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
}

bool SaoOutput::close() {
    bool ok = !failed_;
    if (fp_ && std::fclose(fp_) != 0) ok = false;
    fp_ = nullptr;
    mem_ = false;
    return ok;
}

void SaoOutput::close_delete() {
    bool file = fp_ != nullptr;
    close();
    if (file) std::remove(name_.c_str());
}

void SaoOutput::write_line(std::string_view s) {
    if (fp_) {
        if (std::fwrite(s.data(), 1, s.size(), fp_) != s.size() || std::fputc('\n', fp_) == EOF) failed_ = true;
    } else if (mem_) {
        text_.append(s);
        text_ += '\n';
    }
}

namespace {

// Writes the elements of one group, a line per pass of the format.
class LineWriter {
public:
    LineWriter(SaoOutput& out, const fixedcol::Format& fmt) : out_(out), fmt_(fmt) {}
    // The descriptor of the next element (TR items are written as blanks on the way).
    const fixedcol::Edit& next_edit() {
        for (;;) {
            if (k_ == fmt_.items.size()) {
                flush();
            }
            const fixedcol::Edit& ed = fmt_.items[k_++];
            if (ed.kind == fixedcol::Edit::TR) {
                line_.append(static_cast<size_t>(ed.w), ' ');
                continue;
            }
            return ed;
        }
    }
    void put(const std::string& field) {
        line_ += field;
        open_ = true;
    }
    void flush() {
        if (open_) out_.write_line(line_);
        line_.clear();
        k_ = 0;
        open_ = false;
    }

private:
    SaoOutput& out_;
    const fixedcol::Format& fmt_;
    std::string line_;
    size_t k_ = 0;
    bool open_ = false;
};

// A numeric field for a value of a real buffer; I descriptors (integer heights of versions 0
// and 1) take the nearest integer.
std::string real_field(double v, const fixedcol::Edit& ed) {
    if (ed.kind == fixedcol::Edit::I) return fixedcol::write_int(f_nint(v), ed.w);
    return fixedcol::write_real(v, ed);
}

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
// 999 are missing, and so is any value that the field cannot show (asterisks, Inf).
void clean_characteristics(Saorec& R, const fixedcol::Format* fmt) {
    for (long k = 1; k <= 50; ++k) {
        float& x = R.SCALED(k);
        if (!(x > 0.0f) || x == 999.0f) x = 9999.0f;
    }
    if (!fmt) return;
    const long n = std::min<long>(R.IDFI(GROUP_CHARACTERISTICS), 999);
    for (long k = 1; k <= n; ++k) {
        const fixedcol::Edit& ed = fmt->items[static_cast<size_t>((k - 1) % static_cast<long>(fmt->items.size()))];
        float& x = R.SCALED(k);
        if (!std::isfinite(x) && !std::isnan(x)) {
            x = 9999.0f;
            continue;
        }
        if (fixedcol::write_real(x, ed).find('*') != std::string::npos) x = 9999.0f;
    }
}

}  // namespace

bool WRITSAO(SaoOutput& unit, std::string* err_out) {
    Saorec& R = SAOREC;
    const int32_t version = R.IDFI(IDFI_VERSION);
    Arr1<std::string, 12>& slots = SAOFMT.WRSLOT;
    sao::set_format_slots(slots, version);

    R.IDFI(GROUP_OF2_TRUE_HEIGHTS) = R.IDFI(GROUP_OF1_TRUE_HEIGHTS) = R.IDFI(GROUP_OE_TRUE_HEIGHTS) = 0;

    // Index: 80 counts in "(40I3)".
    for (int l = 0; l < 2; ++l) {
        std::string line;
        line.reserve(120);
        for (int k = 1; k <= 40; ++k) line += fixedcol::write_int(R.IDFI(40 * l + k), 3);
        unit.write_line(line);
    }

    std::string err;
    {
        const int slot = sao::group_desc(GROUP_CHARACTERISTICS, version).write_slot;
        const fixedcol::Format* f4 = sao::slot_format(slots(slot), err);
        clean_characteristics(R, f4);
    }
    if (R.IDFI(GROUP_PROFILE_EDIT_FLAGS) >= 4 && R.PEFLAG(4) > 9) R.PEFLAG(4) = 9;

    // Ea table groups 58-60: the profile made for this sounding, or else the input's table.
    const bool ea_made = EAPAR.FOEA > 0.0f;
    const SaoReal& eahgt = ea_made ? EAPAR.EAHGT : R.EATHGT;
    const SaoReal& eafrq = ea_made ? EAPAR.EAFRQ : R.EATFRQ;

    bool ok = true;
    for (int g = 1; g <= GROUP_LAST && ok; ++g) {
        if (g == GROUP_QP_SEGMENTS && version < 2) continue;
        if (g >= GROUP_EA_HEIGHTS && R.IDFI(GROUP_EA_HEIGHTS) <= 0) break;
        const long n = std::min<long>(R.IDFI(g), 999);
        if (n <= 0) continue;
        const sao::GroupDesc d = sao::group_desc(g, version);
        const fixedcol::Format* fmt = sao::slot_format(slots(d.write_slot), err);
        if (!fmt) {
            err = "group " + std::to_string(g) + ": " + err;
            ok = false;
            break;
        }
        LineWriter w(unit, *fmt);
        for (long i = 1; i <= n && ok; ++i) {
            const fixedcol::Edit& ed = w.next_edit();
            if (!descriptor_fits(d.elem, ed)) {
                err = "group " + std::to_string(g) + ": edit descriptor does not match the item type";
                ok = false;
                break;
            }
            switch (d.elem) {
                case Elem::Int: w.put(fixedcol::write_int(sao::int_buffer(R, g)->operator()(i), ed.w)); break;
                case Elem::Real:
                case Elem::Height: {
                    float v;
                    if (g == GROUP_PROFILE_HEIGHTS) v = TABPRF.TABHGT(i);
                    else if (g == GROUP_PROFILE_FREQUENCIES) v = TABPRF.TABFRQ(i);
                    else if (g == GROUP_EA_HEIGHTS) v = eahgt(i);
                    else if (g == GROUP_EA_FREQUENCIES) v = eafrq(i);
                    else {
                        const sao::RealView b = sao::real_view(R, g);
                        v = i <= b.n ? b(i) : 0.0f;  // GEOCON holds 16
                    }
                    w.put(real_field(v, ed));
                    break;
                }
                case Elem::Discard: {
                    // Densities from plasma frequencies, per element in single precision.
                    const float f = g == GROUP_PROFILE_DENSITIES ? TABPRF.TABFRQ(i) : eafrq(i);
                    const float dens = 12380.0f * (f * f);
                    w.put(fixedcol::write_real(dens, ed));
                    break;
                }
                case Elem::Double: w.put(fixedcol::write_real(R.QPBUF(i), ed)); break;
                case Elem::Chars: {
                    const std::string* s = sao::chars_buffer(R, g);
                    const size_t k = static_cast<size_t>(i - 1);
                    w.put(fixedcol::write_a(std::string(1, k < s->size() ? (*s)[k] : ' '), ed.w));
                    break;
                }
                case Elem::Text: {
                    std::string t = R.SYSTXT(i);
                    t.resize(120, ' ');
                    w.put(fixedcol::write_a(t, ed.w));
                    break;
                }
            }
        }
        w.flush();
    }
    unit.end_record();
    if (!ok && err_out) *err_out = err;
    return ok;
}

}  // namespace vorn
