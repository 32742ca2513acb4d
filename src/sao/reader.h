// SAO reader: READSAO reads the next record of an opened SAO text file into the record buffers
// of the run state (SAOREC, with groups 51/52 into TABPRF.TABHGT/TABFRQ and groups 58/59 into
// EAPAR.EAHGT/EAFRQ as well as SAOREC.EATHGT/EATFRQ).
//
// Outcomes (ISTAT, IOSREC, GOTREC):
//   record read to its end                          0,  0, 1
//   end of file before or inside the index          1, -1, unchanged
//   end of file inside the groups                   0, -1, unchanged
//   formatting error in a group, group-1 count
//   outside 1..16                                   1, unchanged, unchanged
// A damaged index is skipped: after a failed index line one more line is read and discarded
// and the index is tried again from the line after it. The skipped lines are reported in
// fault() (with ISTAT = 0 when an index was found after them).
// At the end of the file inside the groups, the count of the group being read and of every
// later group is set to 0, so no group of an earlier record is taken for this one.
// Every group buffer holds 999 elements, and group 2 keeps all its IDFI(2) lines.
// Groups 47 and 51 to 60 need the slots of version 2 or later: in a version-0/1 record they are
// a formatting error unless an earlier version-2+ record left slots K/L defined (group 47 is
// always an error there: its slot holds integers).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/runstate.h"

namespace vorn {

// An SAO input: an opened text file (or an in-memory text) read line by line. Line ends LF or
// CR LF; the CR is dropped. Keeps the position for fault reports.
class SaoInput {
public:
    SaoInput() = default;
    ~SaoInput();
    SaoInput(const SaoInput&) = delete;
    SaoInput& operator=(const SaoInput&) = delete;

    // Open an existing file for reading; false when it cannot be opened.
    bool open(const std::string& path);
    // Read from a text held in memory (tests, benchmarks); `label` names it in fault reports.
    void open_text(std::string text, const std::string& label = "<text>");
    void close();
    bool is_open() const { return fp_ != nullptr || mem_; }

    // Next line without its line end; false at the end of the input.
    bool next_line(std::string& line);

    const std::string& name() const { return name_; }
    long line() const { return line_; }      // number of the last line read (0 before any)
    long record() const { return record_; }  // number of the record READSAO last started (1-based)
    // Text of the faults READSAO met in the current record ("" when none): what was wrong, in
    // which group.
    const std::string& fault() const { return fault_; }
    // "<file>, record <n>, line <l>" for a fault report.
    std::string where() const;

    // Used by READSAO.
    void start_record() { ++record_; fault_.clear(); }
    void set_fault(const std::string& why) { fault_ = fault_.empty() ? why : fault_ + "; " + why; }

private:
    std::FILE* fp_ = nullptr;
    bool mem_ = false;
    std::string text_;
    size_t tpos_ = 0;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    std::string name_;
    long line_ = 0;
    long record_ = 0;
    std::string fault_;
};

// Read the next record from `unit` into the record buffers. The format slots are kept in
// SAOFMT.RDSLOT between calls.
void READSAO(int32_t& IOSREC, SaoInput& unit, int32_t& GOTREC, int16_t& ISTAT);

}  // namespace vorn
