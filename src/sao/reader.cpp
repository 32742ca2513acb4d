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
    bom_checked_ = false;
    ahead_.clear();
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
    ahead_.push_front({std::move(line), false});
    --line_;
}

const SaoInput::Line* SaoInput::peek(size_t k) {
    while (ahead_.size() <= k) {
        Line l;
        if (!read_source(l.text, l.overlong)) return nullptr;
        ahead_.push_back(std::move(l));
    }
    return &ahead_[k];
}

bool SaoInput::next_line(std::string& line) {
    if (!ahead_.empty()) {
        line = std::move(ahead_.front().text);
        overlong_ = ahead_.front().overlong;
        ahead_.pop_front();
    } else if (!read_source(line, overlong_)) {
        return false;
    }
    ++line_;
    if (capture_) keep(line, overlong_);
    return true;
}

void SaoInput::keep(const std::string& line, bool overlong) {
    if (overlong) raw_overlong_.push_back(raw_lines_);
    ++raw_lines_;
    raw_ += line;
    raw_ += '\n';
}

bool SaoInput::read_source(std::string& line, bool& overlong) {
    line.clear();
    overlong = false;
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
        if (!bom_checked_) {
            bom_checked_ = true;
            if (rend_ - rpos_ >= 3 && std::memcmp(base_ + rpos_, "\xEF\xBB\xBF", 3) == 0) rpos_ += 3;  // byte-order mark
        }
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
        if (!overlong) {
            if (line.size() + take > kMaxLine) overlong = true;
            else line.append(b, take);
        }
        rpos_ += used;
        if (end) break;
    }
    if (!any) return false;
    if (overlong) line.clear();
    return true;
}

void SaoInput::next_record() {
    ++record_;
    raw_.clear();
    raw_overlong_.clear();
    raw_lines_ = 0;
    capture_ = false;
}

void SaoInput::rewind_record() {
    std::deque<Line> back;
    size_t pos = 0, k = 0, next_long = 0;
    while (pos < raw_.size()) {
        const size_t nl = raw_.find('\n', pos);
        const bool overlong = next_long < raw_overlong_.size() && raw_overlong_[next_long] == k;
        if (overlong) ++next_long;
        if (k > 0) back.push_back({raw_.substr(pos, nl - pos), overlong});
        pos = nl + 1;
        ++k;
    }
    line_ -= static_cast<long>(back.size());
    ahead_.insert(ahead_.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
    raw_.clear();
    raw_overlong_.clear();
    raw_lines_ = 0;
    capture_ = false;
}

void SaoInput::set_fault(const std::string& why) {
    const std::string w = show_nul(why);
    fault_ = fault_.empty() ? w : fault_ + "; " + w;
}

void SaoInput::capture_from(const std::string& l1, const std::string& l2, long first) {
    raw_.clear();
    raw_overlong_.clear();
    raw_lines_ = 0;
    keep(l1, false);
    keep(l2, false);
    first_line_ = first;
    capture_ = true;
}

std::string SaoInput::where() const {
    return name_ + ", record " + std::to_string(record_) + ", line " + std::to_string(line_);
}

namespace {

enum class Res { Ok, Eof, Damaged };

// Destination of one group's elements; with no buffer (a check of the lines only) the fields
// are parsed and dropped.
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
            if (s.ints) (*s.ints)(i) = v;
            return true;
        }
        case Elem::Height:
            if (ed.kind == Edit::I) {
                int32_t v;
                if (!fixedcol::read_int(field, v, err)) return false;
                if (s.real) s.real(i) = static_cast<float>(v);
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
            if (s.dbl) (*s.dbl)(i) = v;
            return true;
        }
        case Elem::Chars: {
            if (ed.kind != Edit::A) break;
            // Aw into one character: the rightmost column of the field.
            if (s.chars) (*s.chars)[static_cast<size_t>(i - 1)] = field.empty() ? ' ' : field.back();
            return true;
        }
        case Elem::Text: {
            if (ed.kind != Edit::A) break;
            if (s.text) {
                std::string t(field);
                t.resize(120, ' ');
                (*s.text)(i) = std::move(t);
            }
            return true;
        }
    }
    err = std::string("edit descriptor ") + static_cast<char>(ed.kind) + " does not match the item type";
    return false;
}

// One line of a group: elements i+1.. (at most the format's items of one line, and no more
// than n in all) stored from `line`; i is advanced. A line of numeric fields must end with its
// last field (blanks may follow); a short line of character fields reads as blanks. False with
// a reason on a formatting error.
bool read_line(const std::string& line, bool overlong, long number, const fixedcol::Format& fmt, long& i, long n,
               const Sink& sink, std::string& err) {
    if (overlong) {
        err = "line " + std::to_string(number) + " is longer than " + std::to_string(SaoInput::kMaxLine) +
              " characters";
        return false;
    }
    size_t pos = 0;
    bool numeric = false;
    for (const fixedcol::Edit& ed : fmt.items) {
        if (i >= n) break;
        size_t w = static_cast<size_t>(ed.w);
        if (ed.kind == fixedcol::Edit::TR) {
            pos += w;
            continue;
        }
        numeric = ed.kind != fixedcol::Edit::A;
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
        if (!store(sink, i, field, ed, err)) {
            err += " at line " + std::to_string(number);
            return false;
        }
    }
    if (numeric && (line.size() < pos || line.find_first_not_of(' ', pos) != std::string::npos)) {
        err = "line " + std::to_string(number) + " holds " + std::to_string(line.size()) + " characters where its " +
              "fields take " + std::to_string(pos);
        return false;
    }
    return true;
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

// The groups a record with index `idfi` holds, in the order they are read: f(g, n) for each
// group g with n > 0 elements; stops when f returns false (and returns false then).
template <typename F>
bool walk_groups(const Arr1<int32_t, 80>& idfi, F&& f) {
    for (int g = 1; g <= GROUP_LAST; ++g) {
        // The table groups come in blocks headed by groups 51 and 58.
        const bool profile_table = g >= GROUP_PROFILE_HEIGHTS && g <= GROUP_PROFILE_DENSITIES;
        if (profile_table && idfi(GROUP_PROFILE_HEIGHTS) <= 0) continue;
        if (g == GROUP_EA_HEIGHTS && idfi(GROUP_EA_HEIGHTS) < 1) break;
        const long n = idfi(g);
        if (n > 0 && !f(g, n)) return false;
    }
    return true;
}

// A line as a full index line: exactly 40 three-column counts (blanks may follow).
bool full_index_line(const SaoInput::Line* l, Arr1<int32_t, 80>& idfi, int first) {
    if (!l || l->overlong || l->text.size() < 120 || l->text.find_first_not_of(' ', 120) != std::string::npos)
        return false;
    if (l->text.find_first_not_of(" 0123456789+-") < 120) return false;  // most data lines, at once
    std::string err;
    return index_line(l->text, idfi, first, err);
}

// Whether the line k lines ahead starts a valid index: two full index lines, the group-1 count
// 1..16, and every group the index names reads from the lines after it (a file that ends on the
// way is a record cut by its end). `slots` are the reader's format slots, which the record's
// version would set. Nothing is stored.
bool index_ahead(SaoInput& in, size_t k, const Arr1<std::string, 12>& slots) {
    Arr1<int32_t, 80> idfi;
    if (!full_index_line(in.peek(k), idfi, 1)) return false;
    if (idfi(GROUP_GEOPHYSICAL) < 1 || idfi(GROUP_GEOPHYSICAL) > 16) return false;
    if (!full_index_line(in.peek(k + 1), idfi, 41)) return false;
    Arr1<std::string, 12> own = slots;
    const int32_t version = idfi(IDFI_VERSION);
    sao::set_format_slots(own, version);
    size_t at = k + 2;
    bool cut = false;
    std::string err;
    return walk_groups(idfi, [&](int g, long n) {
        if (cut) return true;
        const sao::GroupDesc d = sao::group_desc(g, version);
        const fixedcol::Format* fmt = sao::slot_format(own(d.read_slot), err);
        if (!fmt) return false;
        Sink dry;
        dry.elem = d.elem;
        for (long i = 0; i < n;) {
            const SaoInput::Line* l = in.peek(at++);
            if (!l) {
                cut = true;
                return true;
            }
            if (!read_line(l->text, l->overlong, 0, *fmt, i, n, dry, err)) return false;
        }
        return true;
    });
}

bool numeric_format(const fixedcol::Format& fmt) {
    for (const fixedcol::Edit& ed : fmt.items)
        if (ed.is_data() && ed.kind != fixedcol::Edit::A) return true;
    return false;
}

// After a record read to its end: whether the record holds one line more than its index says.
// An extra line inside it shifts the lines after it by one, so that its last group ends a line
// early: the next line then is no index but reads as that group's last line once more (and is
// not a copy of it: a doubled last line costs nothing, nor does the first line of an index cut
// short), and an index follows it. Only a group of numbers can tell.
bool line_left_over(SaoInput& in, const fixedcol::Format& fmt, Elem elem, long n, const std::string& last,
                    const Arr1<std::string, 12>& slots) {
    if (!numeric_format(fmt) || fmt.data_per_line <= 0) return false;
    const SaoInput::Line* l = in.peek(0);
    if (!l || l->text == last) return false;
    // The next index, or the first line of one cut short (the walk of a whole record is left
    // to the case where the line read as the group's).
    Arr1<int32_t, 80> idfi;
    if (full_index_line(l, idfi, 1) && idfi(GROUP_GEOPHYSICAL) >= 1 && idfi(GROUP_GEOPHYSICAL) <= 16) return false;
    const long per = fmt.data_per_line;
    long i = (n - 1) / per * per;  // the elements before the group's last line
    std::string err;
    Sink dry;
    dry.elem = elem;
    if (!read_line(l->text, l->overlong, 0, fmt, i, n, dry, err)) return false;
    return index_ahead(in, 1, slots);
}

// Read n elements with format `fmt`, starting on a new line and going on to further lines.
// A line that starts a valid index is not taken for numbers: the record is damaged. (Text takes
// any line; a text line that turns into an index line once written padded to its width must
// not make the record written unreadable.)
// `line` holds the last line read.
Res read_items(SaoInput& in, const fixedcol::Format& fmt, long n, const Sink& sink,
               const Arr1<std::string, 12>& slots, std::string& line, std::string& err) {
    static_assert(sizeof(long) >= 4);
    const bool numeric = numeric_format(fmt);
    long i = 0;
    while (i < n) {
        if (numeric && index_ahead(in, 0, slots)) {
            err = "the next record's index at line " + std::to_string(in.line() + 1);
            return Res::Damaged;
        }
        if (!in.next_line(line)) return Res::Eof;
        if (!read_line(line, in.overlong(), in.line(), fmt, i, n, sink, err)) return Res::Damaged;
    }
    return Res::Ok;
}

sao::RealView view(SaoReal& b) { return {b.data(), b.size()}; }

// The buffer a group is read into.
Sink sink_for(int g, const sao::GroupDesc& d) {
    Saorec& R = rs().SAOREC;
    Sink s;
    s.elem = d.elem;
    switch (d.elem) {
        case Elem::Int: s.ints = sao::int_buffer(R, g); break;
        case Elem::Real:
        case Elem::Height:
            if (g == GROUP_PROFILE_HEIGHTS) s.real = view(rs().TABPRF.TABHGT);
            else if (g == GROUP_PROFILE_FREQUENCIES) s.real = view(rs().TABPRF.TABFRQ);
            else if (g == GROUP_EA_HEIGHTS) s.real = view(rs().EAPAR.EAHGT), s.real2 = view(R.EATHGT);
            else if (g == GROUP_EA_FREQUENCIES) s.real = view(rs().EAPAR.EAFRQ), s.real2 = view(R.EATFRQ);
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

// Outcome of reading one record.
enum class Rec { Done, Damaged };

// One record: its index (skipping damaged lines before it) and its groups. Rec::Damaged with
// the reason in `why` when a group's lines do not read where the index puts them.
Rec read_record(int32_t& IOSREC, SaoInput& unit, int32_t& GOTREC, int16_t& ISTAT, std::string& why) {
    Saorec& R = rs().SAOREC;
    ISTAT = 1;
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
    auto skip = [&](long from, long at, const std::string& reason) {
        if (first_skipped > 0) return;
        first_skipped = from;
        bad_line = at;
        first_err = reason;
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
        else if (first_skipped > 0 && unit.record() == 1)
            unit.set_fault("not an SAO file (no record index in its " + std::to_string(unit.line()) +
                           (unit.line() == 1 ? " line)" : " lines)"));
        else if (first_skipped > 0)
            note_skip(unit.line(), ", no index after them");
        return Rec::Done;
    }
    if (first_skipped > 0) note_skip(l1_line - 1, "");
    unit.capture_from(l1, l2, l1_line);
    const long index_end = unit.line();
    ISTAT = 0;
    const int32_t version = R.IDFI(IDFI_VERSION);
    Arr1<std::string, 12>& slots = rs().SAOFMT.RDSLOT;
    sao::set_format_slots(slots, version);

    Res r = Res::Ok;
    int at = 0;  // the group being read
    long at_n = 0;
    Elem at_elem = Elem::Discard;
    const fixedcol::Format* at_fmt = nullptr;
    std::string line;
    walk_groups(R.IDFI, [&](int g, long n) {
        at = g;
        at_n = n;
        const sao::GroupDesc d = sao::group_desc(g, version);
        at_elem = d.elem;
        at_fmt = sao::slot_format(slots(d.read_slot), err);
        r = at_fmt ? read_items(unit, *at_fmt, n, sink_for(g, d), slots, line, err) : Res::Damaged;
        return r == Res::Ok;
    });
    if (r == Res::Ok && at_fmt && line_left_over(unit, *at_fmt, at_elem, at_n, line, slots)) {
        err = "one line more than the index holds, line " + std::to_string(unit.line() + 1) + " read as its last";
        r = Res::Damaged;
    }
    if (r == Res::Eof && unit.line() == index_end) {
        unit.set_fault("the file ends after the index");
        IOSREC = -1;
        ISTAT = 1;
        return Rec::Done;
    }
    if (r == Res::Eof) {
        // Nothing of this group or of any later one belongs to this record.
        for (int k = at; k <= 79; ++k) R.IDFI(k) = 0;
        unit.set_fault("end of file inside group " + std::to_string(at));
        IOSREC = -1;
        return Rec::Done;
    }
    if (r == Res::Damaged) {
        why = "group " + std::to_string(at) + ": " + err;
        ISTAT = 1;
        return Rec::Damaged;
    }
    GOTREC = 1;
    IOSREC = 0;
    return Rec::Done;
}

}  // namespace

void READSAO(int32_t& IOSREC, SaoInput& unit, int32_t& GOTREC, int16_t& ISTAT) {
    unit.start_record();
    for (;;) {
        std::string why;
        if (read_record(IOSREC, unit, GOTREC, ISTAT, why) == Rec::Done) return;
        // A damaged record: dropped, and the reading goes on at the next valid index after its
        // first line (its own lines included, which may hold the index it lost its place to).
        const long first = unit.record_first_line();
        const long record = unit.record();
        unit.rewind_record();
        std::string line;
        bool found = false;
        for (;;) {
            if (index_ahead(unit, 0, rs().SAOFMT.RDSLOT)) {
                found = true;
                break;
            }
            if (!unit.next_line(line)) break;
        }
        unit.set_fault("record " + std::to_string(record) + " damaged (" + why + "), lines " + std::to_string(first) +
                       " to " + std::to_string(unit.line()) + " skipped" + (found ? "" : ", no index after them"));
        if (!found) {
            IOSREC = -1;
            ISTAT = 1;
            return;
        }
        unit.next_record();
    }
}

}  // namespace vorn
