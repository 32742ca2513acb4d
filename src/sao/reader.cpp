#include "sao/reader.h"

#include <cstdlib>
#include <filesystem>

#include "sao/fixedcol.h"
#include "sao/layout.h"

namespace vorn {

using sao::Elem;

SaoInput::~SaoInput() {
    close();
    std::free(buf_);
}

bool SaoInput::open(const std::string& path) {
    close();
    std::error_code ec;
    fp_ = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "r");
    name_ = path;
    line_ = 0;
    record_ = 0;
    fault_.clear();
    return fp_ != nullptr;
}

void SaoInput::open_text(std::string text, const std::string& label) {
    close();
    text_ = std::move(text);
    tpos_ = 0;
    mem_ = true;
    name_ = label;
    line_ = 0;
    record_ = 0;
    fault_.clear();
}

void SaoInput::close() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    mem_ = false;
    text_.clear();
    tpos_ = 0;
}

bool SaoInput::next_line(std::string& line) {
    if (fp_) {
        ssize_t n = ::getline(&buf_, &cap_, fp_);
        if (n < 0) return false;
        size_t len = static_cast<size_t>(n);
        if (len > 0 && buf_[len - 1] == '\n') --len;
        if (len > 0 && buf_[len - 1] == '\r') --len;
        line.assign(buf_, len);
    } else if (mem_) {
        if (tpos_ >= text_.size()) return false;
        size_t e = text_.find('\n', tpos_);
        size_t end = e == std::string::npos ? text_.size() : e;
        size_t len = end - tpos_;
        if (len > 0 && text_[end - 1] == '\r') --len;
        line.assign(text_, tpos_, len);
        tpos_ = e == std::string::npos ? text_.size() : e + 1;
    } else {
        return false;
    }
    ++line_;
    return true;
}

std::string SaoInput::where() const {
    return name_ + ", record " + std::to_string(record_) + ", line " + std::to_string(line_);
}

namespace {

enum class Res { Ok, Eof, Error };

// Destination of one group's elements.
struct Sink {
    Elem elem = Elem::Discard;
    sao::RealView real;
    sao::RealView real2;  // second copy (Ea table groups)
    SaoInt* ints = nullptr;
    Arr1<double, 999>* dbl = nullptr;
    std::string* chars = nullptr;
    Arr1<std::string, 999>* text = nullptr;
};

// Store element i (1-based) from its field; false with a reason on a formatting error.
bool store(const Sink& s, long i, std::string_view field, const fixedcol::Edit& ed, std::string& err) {
    using fixedcol::Edit;
    const bool num = ed.kind == Edit::F || ed.kind == Edit::E;
    switch (s.elem) {
        case Elem::Int: {
            if (ed.kind != Edit::I) break;
            int32_t v;
            if (!fixedcol::read_int(field, v, err)) return false;
            (*s.ints)(i) = v;
            return true;
        }
        case Elem::Height:
            if (ed.kind == Edit::I) {
                int32_t v;
                if (!fixedcol::read_int(field, v, err)) return false;
                s.real(i) = static_cast<float>(v);
                return true;
            }
            [[fallthrough]];
        case Elem::Real:
        case Elem::Discard: {
            if (!num) break;
            float v;
            if (!fixedcol::read_real(field, ed.d, v, err)) return false;
            if (s.real) s.real(i) = v;
            if (s.real2) s.real2(i) = v;
            return true;
        }
        case Elem::Double: {
            if (!num) break;
            double v;
            if (!fixedcol::read_real(field, ed.d, v, err)) return false;
            (*s.dbl)(i) = v;
            return true;
        }
        case Elem::Chars: {
            if (ed.kind != Edit::A) break;
            // Aw into one character: the rightmost column of the field.
            (*s.chars)[static_cast<size_t>(i - 1)] = field.empty() ? ' ' : field.back();
            return true;
        }
        case Elem::Text: {
            if (ed.kind != Edit::A) break;
            std::string t(field);
            t.resize(120, ' ');
            (*s.text)(i) = std::move(t);
            return true;
        }
    }
    err = std::string("edit descriptor ") + static_cast<char>(ed.kind) + " does not match the item type";
    return false;
}

// Read n elements with format `fmt`, starting on a new line and going on to further lines.
Res read_items(SaoInput& in, const fixedcol::Format& fmt, long n, const Sink& sink, std::string& err) {
    static_assert(sizeof(long) >= 4);
    std::string line;
    long i = 0;
    while (i < n) {
        if (!in.next_line(line)) return Res::Eof;
        size_t pos = 0;
        for (const fixedcol::Edit& ed : fmt.items) {
            if (i >= n) break;
            size_t w = static_cast<size_t>(ed.w);
            if (ed.kind == fixedcol::Edit::TR) {
                pos += w;
                continue;
            }
            // Columns beyond the end of a short line read as blanks.
            std::string_view field;
            std::string padded;
            if (pos + w <= line.size()) {
                field = std::string_view(line).substr(pos, w);
            } else {
                padded = pos < line.size() ? line.substr(pos) : std::string();
                padded.resize(w, ' ');
                field = padded;
            }
            pos += w;
            ++i;
            if (!store(sink, i, field, ed, err)) return Res::Error;
        }
    }
    return Res::Ok;
}

// The data-file index: 80 counts in "(40I3)", two lines.
Res read_index(SaoInput& in, Arr1<int32_t, 80>& idfi, std::string& err) {
    std::string line;
    for (int l = 0; l < 2; ++l) {
        if (!in.next_line(line)) return Res::Eof;
        for (int k = 0; k < 40; ++k) {
            size_t pos = static_cast<size_t>(3 * k);
            std::string field = pos < line.size() ? line.substr(pos, 3) : std::string();
            int32_t v;
            if (!fixedcol::read_int(field, v, err)) return Res::Error;
            idfi(40 * l + k + 1) = v;
        }
    }
    return Res::Ok;
}

sao::RealView view(SaoReal& b) { return {b.data(), b.size()}; }

// The buffer a group is read into.
Sink sink_for(int g, const sao::GroupDesc& d) {
    Saorec& R = SAOREC;
    Sink s;
    s.elem = d.elem;
    switch (d.elem) {
        case Elem::Int: s.ints = sao::int_buffer(R, g); break;
        case Elem::Real:
        case Elem::Height:
            if (g == GROUP_PROFILE_HEIGHTS) s.real = view(TABPRF.TABHGT);
            else if (g == GROUP_PROFILE_FREQUENCIES) s.real = view(TABPRF.TABFRQ);
            else if (g == GROUP_EA_HEIGHTS) s.real = view(EAPAR.EAHGT), s.real2 = view(R.EATHGT);
            else if (g == GROUP_EA_FREQUENCIES) s.real = view(EAPAR.EAFRQ), s.real2 = view(R.EATFRQ);
            else s.real = sao::real_view(R, g);
            break;
        case Elem::Double: s.dbl = &R.QPBUF; break;
        case Elem::Chars:
            s.chars = sao::chars_buffer(R, g);
            if (s.chars->size() < 999) s.chars->resize(999, ' ');
            break;
        case Elem::Text: s.text = &R.SYSTXT; break;
        case Elem::Discard: break;
    }
    return s;
}

}  // namespace

void READSAO(int32_t& IOSREC, SaoInput& unit, int32_t& GOTREC, int16_t& ISTAT) {
    Saorec& R = SAOREC;
    ISTAT = 1;
    unit.start_record();
    std::string err;

    // Index; a damaged one is skipped by reading on. The skip is reported as the record's
    // fault, also when an index is found after it.
    long first_skipped = 0, bad_line = 0, last_skipped = 0;
    std::string first_err;
    auto note_skip = [&](const char* outcome) {
        unit.set_fault("damaged index (" + first_err + " at line " + std::to_string(bad_line) + "), lines " +
                       std::to_string(first_skipped) + " to " + std::to_string(last_skipped) + " skipped" + outcome);
    };
    for (;;) {
        const long start = unit.line() + 1;
        Res r = read_index(unit, R.IDFI, err);
        if (r == Res::Eof) {
            last_skipped = unit.line();
            if (first_skipped > 0) note_skip(", no index after them");
            IOSREC = -1;
            return;
        }
        if (r == Res::Ok) break;
        if (first_skipped == 0) {
            first_skipped = start;
            bad_line = unit.line();
            first_err = err;
        }
        std::string line;
        const bool more = unit.next_line(line);
        last_skipped = unit.line();
        if (!more) {
            note_skip(", no index after them");
            IOSREC = -1;
            return;
        }
        line.resize(120, ' ');
        R.SYSTXT(1) = line;
    }
    if (first_skipped > 0) note_skip("");
    if (R.IDFI(GROUP_GEOPHYSICAL) < 1 || R.IDFI(GROUP_GEOPHYSICAL) > 16) {
        unit.set_fault("group 1 count " + std::to_string(R.IDFI(GROUP_GEOPHYSICAL)) + " outside 1..16");
        return;
    }
    ISTAT = 0;
    const int32_t version = R.IDFI(IDFI_VERSION);
    Arr1<std::string, 12>& slots = SAOFMT.RDSLOT;
    sao::set_format_slots(slots, version);

    for (int g = 1; g <= GROUP_LAST; ++g) {
        // The table groups come in blocks headed by groups 51 and 58.
        const bool profile_table = g >= GROUP_PROFILE_HEIGHTS && g <= GROUP_PROFILE_DENSITIES;
        if (profile_table && R.IDFI(GROUP_PROFILE_HEIGHTS) <= 0) continue;
        if (g == GROUP_EA_HEIGHTS && R.IDFI(GROUP_EA_HEIGHTS) < 1) break;
        const long n = R.IDFI(g);
        if (n <= 0) continue;
        const sao::GroupDesc d = sao::group_desc(g, version);
        const fixedcol::Format* fmt = sao::slot_format(slots(d.read_slot), err);
        Res r = Res::Error;
        if (fmt) r = read_items(unit, *fmt, n, sink_for(g, d), err);
        if (r == Res::Eof) {
            // Nothing of this group or of any later one belongs to this record.
            for (int k = g; k <= 79; ++k) R.IDFI(k) = 0;
            unit.set_fault("end of file inside group " + std::to_string(g));
            IOSREC = -1;
            return;
        }
        if (r == Res::Error) {
            unit.set_fault("group " + std::to_string(g) + ": " + err);
            ISTAT = 1;
            return;
        }
    }
    GOTREC = 1;
    IOSREC = 0;
}

}  // namespace vorn
