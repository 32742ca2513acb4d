// SAO reader: READSAO reads the next record of an opened SAO text file into the record buffers
// of the run state (SAOREC, with groups 51/52 into TABPRF.TABHGT/TABFRQ and groups 58/59 into
// EAPAR.EAHGT/EAFRQ as well as SAOREC.EATHGT/EATFRQ).
//
// Outcomes (ISTAT, IOSREC, GOTREC):
//   record read to its end                          0,  0, 1
//   end of file before or inside the index, or
//   right after the index                           1, -1, unchanged
//   end of file inside the groups                   0, -1, unchanged
//   a damaged record and no valid index after it    1, -1, unchanged
// (a damaged record with a valid index after it is skipped: the record there is read instead).
// An index is two lines of 40 three-column integers whose group-1 count is 1..16. Anything
// else where an index should start is skipped line by line until two lines form an index; the
// skipped lines are reported in fault() (with ISTAT = 0 when an index was found after them).
// An index with nothing after it is reported as such (ISTAT = 1, IOSREC = -1). A first record
// whose index is never found is reported as a file that is not an SAO file.
// A line longer than SaoInput::kMaxLine is a damaged line: a failed index line, or a formatting
// error inside a group.
// Damage inside a record: a field that is not a number of its kind, a line of a numeric group
// whose length is not that of its fields (blanks beyond them are allowed; lines of character
// groups may be of any length), a line that starts a valid index where the record still has
// numbers to read, or a line too many (after the record a line that reads as its last group's
// last line once more, and not a copy of it, with a valid index after it). The record is dropped and reported with its lines, and the reader goes on
// at the next line after the record's first that starts a valid index: two lines of exactly 40
// three-column integers, group-1 count 1..16, whose group walk fits the lines that follow (up
// to the end of the file). With no such line, ISTAT = 1 and IOSREC = -1.
// At the end of the file inside the groups, the count of the group being read and of every
// later group is set to 0, so no group of an earlier record is taken for this one.
// Every group buffer holds 999 elements, and group 2 keeps all its IDFI(2) lines.
// Groups 47 and 51 to 60 need the slots of version 2 or later: in a version-0/1 record they are
// damaged unless an earlier version-2+ record left slots K/L defined (group 47 is always
// damaged there: its slot holds integers).
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "state/runstate.h"

namespace vorn {

// An SAO input: an opened text file (or an in-memory text) read line by line. Line ends LF,
// CR LF or CR alone; a UTF-8 byte-order mark at the start is skipped. Keeps the position for
// fault reports, and the lines of the record being read (from its index on) so that a record
// can be passed through as it was read.
class SaoInput {
public:
    // Longest line kept; the rest of a longer line is read past and the line is marked damaged.
    static constexpr size_t kMaxLine = 65536;

    SaoInput() = default;
    ~SaoInput();
    SaoInput(const SaoInput&) = delete;
    SaoInput& operator=(const SaoInput&) = delete;

    // Open an existing file for reading; false when it cannot be opened.
    bool open(const std::string& path);
    // Read from a text held in memory (tests, benchmarks); `label` names it in fault reports.
    void open_text(std::string text, const std::string& label = "<text>");
    // Number the records of the input from `record` and its lines from `line` in fault reports
    // (a record taken out of a file keeps its place in that file). Call after opening.
    void number_from(long record, long line) { record_ = record - 1; line_ = line - 1; }
    void close();
    bool is_open() const { return fp_ != nullptr || mem_; }

    // Next line without its line end; false at the end of the input. A line longer than
    // kMaxLine comes back empty with overlong() set.
    bool next_line(std::string& line);
    bool overlong() const { return overlong_; }
    // Give back the line just read: the next next_line() returns it again.
    void unread(std::string line);
    // A line not yet read, k lines ahead (0 = the one next_line() returns next); nullptr at the
    // end of the input. The pointer is valid until the next call that reads or gives back.
    struct Line {
        std::string text;
        bool overlong = false;
    };
    const Line* peek(size_t k);

    const std::string& name() const { return name_; }
    long line() const { return line_; }      // number of the last line read (0 before any)
    long record() const { return record_; }  // number of the record READSAO last started (1-based)
    // Text of the faults READSAO met in the current record ("" when none): what was wrong, in
    // which group.
    const std::string& fault() const { return fault_; }
    // "<file>, record <n>, line <l>" for a fault report.
    std::string where() const;

    // The lines of the record READSAO last read, from its index on, each ended by LF.
    const std::string& record_text() const { return raw_; }

    // Used by READSAO. A NUL byte in a fault text is shown as \0.
    void start_record() {
        next_record();
        fault_.clear();
    }
    // The next record, keeping the faults met so far (a damaged record skipped before it).
    void next_record();
    void set_fault(const std::string& why);
    // Start keeping the record's lines with the two index lines already read, the first of
    // them line `first`.
    void capture_from(const std::string& l1, const std::string& l2, long first);
    // Number of the record's first line (its first index line).
    long record_first_line() const { return first_line_; }
    // Give back every line of the record after its first, so that they are read again.
    void rewind_record();

private:
    bool fill();
    bool read_source(std::string& line, bool& overlong);
    void keep(const std::string& line, bool overlong);
    std::FILE* fp_ = nullptr;
    bool mem_ = false;
    std::string text_;   // in-memory input
    std::string buf_;    // read buffer of a file input
    const char* base_ = nullptr;
    size_t rpos_ = 0, rend_ = 0;
    bool skip_lf_ = false;  // the last line ended with CR: an LF right after it belongs to it
    bool overlong_ = false;
    bool bom_checked_ = false;  // the start of the input was looked at for a byte-order mark
    std::deque<Line> ahead_;  // lines read from the source or given back, not yet taken
    bool capture_ = false;
    std::string raw_;
    std::vector<size_t> raw_overlong_;  // lines of raw_ (0-based) that were too long
    size_t raw_lines_ = 0;
    long first_line_ = 0;
    std::string name_;
    long line_ = 0;
    long record_ = 0;
    std::string fault_;
};

// Read the next record from `unit` into the record buffers. The format slots are kept in
// SAOFMT.RDSLOT between calls.
void READSAO(int32_t& IOSREC, SaoInput& unit, int32_t& GOTREC, int16_t& ISTAT);

}  // namespace vorn
