#include "sao/reader.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/show_nul.h"
#include "sao/fixedcol.h"
#include "sao/layout.h"

namespace vorn {

using sao::Elem;

SaoInput::~SaoInput() { close(); }

namespace {
constexpr size_t kReadChunk = 1 << 16;
}

bool SaoInput::open(const std::string& path) {
    close();
    std::error_code ec;
    fp_ = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "rb");
    name_ = path;
    line_ = 0;
    record_ = 0;
    fault_.clear();
    raw_.clear();
    if (fp_) buf_.resize(kReadChunk);
    return fp_ != nullptr;
}

void SaoInput::open_text(std::string text, const std::string& label) {
    close();
    text_ = std::move(text);
    mem_ = true;
    base_ = text_.data();
    rpos_ = 0;
    rend_ = text_.size();
    name_ = label;
    line_ = 0;
    record_ = 0;
    fault_.clear();
    raw_.clear();
}

void SaoInput::close() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    mem_ = false;
    text_.clear();
    base_ = nullptr;
    rpos_ = rend_ = 0;
    skip_lf_ = false;
    overlong_ = false;
    has_unread_ = false;
    capture_ = false;
}

bool SaoInput::fill() {
    if (!fp_) return false;
    const size_t n = std::fread(buf_.data(), 1, buf_.size(), fp_);
    base_ = buf_.data();
    rpos_ = 0;
    rend_ = n;
    return n > 0;
}

void SaoInput::unread(std::string line) {
    unread_ = std::move(line);
    has_unread_ = true;
    --line_;
}

bool SaoInput::next_line(std::string& line) {
    if (has_unread_) {
        has_unread_ = false;
        line = std::move(unread_);
        overlong_ = false;
        ++line_;
        if (capture_) {
            raw_ += line;
            raw_ += '\n';
        }
        return true;
    }
    line.clear();
    overlong_ = false;
    bool any = false;  // a character or a line end was taken
    for (;;) {
        if (rpos_ >= rend_ && !fill()) break;
        if (skip_lf_) {
            skip_lf_ = false;
            if (base_[rpos_] == '\n') {
                ++rpos_;
                continue;
            }
        }
        if (line_ == 0 && !any && rpos_ == 0 && rend_ >= 3 && std::memcmp(base_, "\xEF\xBB\xBF", 3) == 0)
            rpos_ = 3;  // byte-order mark
        const char* b = base_ + rpos_;
        const size_t n = rend_ - rpos_;
        const char* nl = static_cast<const char*>(std::memchr(b, '\n', n));
        const size_t scan = nl ? static_cast<size_t>(nl - b) : n;
        const char* cr = static_cast<const char*>(std::memchr(b, '\r', scan));
        size_t take = scan, used = scan;
        bool end = false;
        if (cr) {
            take = static_cast<size_t>(cr - b);
            used = take + 1;
            if (used < n) {
                if (b[used] == '\n') ++used;
            } else {
                skip_lf_ = true;
            }
            end = true;
        } else if (nl) {
            used = scan + 1;
            end = true;
        }
        any = true;
        if (!overlong_) {
            if (line.size() + take > kMaxLine) overlong_ = true;
            else line.append(b, take);
        }
        rpos_ += used;
        if (end) break;
    }
    if (!any) return false;
    if (overlong_) line.clear();
    ++line_;
    if (capture_) {
        raw_ += line;
        raw_ += '\n';
    }
    return true;
}

void SaoInput::set_fault(const std::string& why) {
    const std::string w = show_nul(why);
    fault_ = fault_.empty() ? w : fault_ + "; " + w;
}

void SaoInput::capture_from(const std::string& l1, const std::string& l2) {
    raw_.clear();
    raw_ += l1;
    raw_ += '\n';
    raw_ += l2;
    raw_ += '\n';
    capture_ = true;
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
        if (in.overlong()) {
            err = "line " + std::to_string(in.line()) + " is longer than " + std::to_string(SaoInput::kMaxLine) +
                  " characters";
            return Res::Error;
        }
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

// One line of the data-file index: 40 counts in "(40I3)" into idfi(first..first+39).
bool index_line(const std::string& line, Arr1<int32_t, 80>& idfi, int first, std::string& err) {
    for (int k = 0; k < 40; ++k) {
        const size_t pos = static_cast<size_t>(3 * k);
        std::string_view field = pos < line.size() ? std::string_view(line).substr(pos, 3) : std::string_view();
        int32_t v;
        if (!fixedcol::read_int(field, v, err)) return false;
        idfi(first + k) = v;
    }
    return true;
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

    // Index: two lines that read as 40 counts each, the group-1 count 1..16. Anything else is
    // skipped one line at a time; the skip is reported as the record's fault, also when an
    // index is found after it.
    long first_skipped = 0, bad_line = 0;
    std::string first_err;
    auto note_skip = [&](long last, const char* outcome) {
        unit.set_fault("damaged index (" + first_err + " at line " + std::to_string(bad_line) + "), lines " +
                       std::to_string(first_skipped) + " to " + std::to_string(last) + " skipped" + outcome);
    };
    // Lines from `from` on are skipped; the first reason is kept for the report.
    auto skip = [&](long from, long at, const std::string& why) {
        if (first_skipped > 0) return;
        first_skipped = from;
        bad_line = at;
        first_err = why;
    };
    // A line of 40 counts into IDFI(first..), else the reason in err.
    auto counts = [&](const std::string& line, int first) {
        if (unit.overlong()) {
            err = "line longer than " + std::to_string(SaoInput::kMaxLine) + " characters";
            return false;
        }
        return index_line(line, R.IDFI, first, err);
    };
    std::string l1, l2;
    bool have_l1 = false;  // l1 holds a line of 40 counts
    bool found = false;
    long l1_line = 0;
    for (;;) {
        if (!have_l1) {
            if (!unit.next_line(l1)) break;
            l1_line = unit.line();
            if (!counts(l1, 1)) {
                skip(l1_line, l1_line, err);
                continue;
            }
            have_l1 = true;
        }
        if (!unit.next_line(l2)) break;
        if (!counts(l2, 41)) {
            // Neither line can start an index.
            skip(l1_line, unit.line(), err);
            have_l1 = false;
            continue;
        }
        if (R.IDFI(GROUP_GEOPHYSICAL) >= 1 && R.IDFI(GROUP_GEOPHYSICAL) <= 16) {
            // A short stray line of integers before an index looks like an index line 1
            // followed by a line of counts; when the second line with the line after it forms
            // an index as well, the first line is skipped. (An index line as written holds all
            // 40 fields; group 1, which follows a true index, holds reals.)
            std::string l3;
            Arr1<int32_t, 80> next;
            std::string e2;
            const size_t used = l1.find_last_not_of(' ') + 1;  // 0 for a blank line
            if (used < 118 && R.IDFI(41) >= 1 && R.IDFI(41) <= 16 && unit.next_line(l3)) {
                const bool again = !unit.overlong() && index_line(l2, next, 1, e2) && index_line(l3, next, 41, e2);
                unit.unread(std::move(l3));
                if (again) {
                    skip(l1_line, l1_line, "a line of counts before an index");
                    std::swap(l1, l2);
                    l1_line = unit.line();
                    counts(l1, 1);
                    continue;
                }
            }
            found = true;
            break;
        }
        // The second line may still be the first of an index.
        skip(l1_line, l1_line, "group 1 count " + std::to_string(R.IDFI(GROUP_GEOPHYSICAL)) + " outside 1..16");
        std::swap(l1, l2);
        l1_line = unit.line();
        counts(l1, 1);
    }
    if (!found) {
        IOSREC = -1;
        if (have_l1 && first_skipped == 0)
            unit.set_fault("the file ends inside an index (line " + std::to_string(l1_line) + ")");
        else if (first_skipped > 0)
            note_skip(unit.line(), ", no index after them");
        return;
    }
    if (first_skipped > 0) note_skip(l1_line - 1, "");
    unit.capture_from(l1, l2);
    const long index_end = unit.line();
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
        if (r == Res::Eof && unit.line() == index_end) {
            unit.set_fault("the file ends after the index");
            IOSREC = -1;
            ISTAT = 1;
            return;
        }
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
