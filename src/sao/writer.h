// SAO writer: WRITSAO writes one record from the record buffers of the run state in the format
// version IDFI(80) gives (the driver sets 5).
//
// Before writing it sets IDFI(8) = IDFI(13) = IDFI(18) = 0 (true heights are never written),
// sets each of characteristics 1..50 that is not greater than 0 or equals 999 to 9999 (judged
// also on the value as its field shows it: 0.0004 shows as 0.000), and any characteristic that
// does not fit its F8.3 field (or is infinite) to 9999; word 4 of group 56
// above 9 becomes 9 (an I1 field). These changes stay in the buffers.
// Groups with count 0 take no line; group 2 writes all its IDFI(2) lines of 120 columns.
// Groups 51/52 come from TABPRF.TABHGT/TABFRQ and 53 is 12380*TABFRQ(i)**2. Groups 58/59 come
// from EAPAR.EAHGT/EAFRQ when EAPAR.FOEA > 0 (an Ea profile was made), otherwise from the
// input's own SAOREC.EATHGT/EATFRQ; 60 is 12380*f**2 of the group-59 values written. Groups
// 52 and 53 are written only with group 51, as the reader reads them only then.
//
// Every line written can be read again: a numeric value that does not fit its field (it would
// be asterisks) is written as the missing value 9999 where the field can show 9999, and noted
// in SaoOutput::notes(); where it cannot (an integer field, F7.3), nothing of the record is
// written and WRITSAO fails with SaoOutput::refused() set.
// A record is formatted whole and then written with one transfer, so that a failing write is
// seen at the record that meets it.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "state/runstate.h"

namespace vorn {

// An SAO output: a text file created or replaced, or an in-memory text (tests, benchmarks).
// Writing to an output that is not open does nothing.
class SaoOutput {
public:
    SaoOutput() = default;
    ~SaoOutput();
    SaoOutput(const SaoOutput&) = delete;
    SaoOutput& operator=(const SaoOutput&) = delete;

    // Create or replace the file; false when it cannot be opened.
    bool open(const std::string& path);
    // Collect the output in memory (text()).
    void open_memory(const std::string& label = "<memory>");
    bool is_open() const { return fp_ != nullptr || mem_; }
    // Close keeping the file; false when a write or the close failed.
    bool close();
    // Close and delete the file.
    void close_delete();

    void write_line(std::string_view s);
    // Text of whole lines, each ended by LF.
    void write_text(std::string_view s);

    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }
    // The text collected so far, handed over: the memory output starts empty again.
    std::string take_text() { return std::exchange(text_, std::string()); }
    long records() const { return records_; }  // records written so far
    bool failed() const { return failed_; }    // a write failed
    const std::string& error() const { return error_; }  // why the first failed write failed
    // Of the last WRITSAO: the values written as missing ("" when none), and whether the
    // record was refused because a value fits neither its field nor as the missing value.
    const std::string& notes() const { return notes_; }
    bool refused() const { return refused_; }

    void end_record() { ++records_; }

    // Used by WRITSAO.
    std::string& record_buffer() { return rec_; }
    void start_record() {
        notes_.clear();
        refused_ = false;
        rec_.clear();
    }
    void note(const std::string& s) { notes_ = notes_.empty() ? s : notes_ + "; " + s; }
    void refuse() { refused_ = true; }

private:
    void fail();
    std::FILE* fp_ = nullptr;
    bool mem_ = false;
    std::string text_;
    std::string name_;
    long records_ = 0;
    bool failed_ = false;
    std::string error_;
    std::string notes_;
    bool refused_ = false;
    std::string rec_;
};

// Write one record on `unit`. Returns false (text in `err` when given) on a fault: an undefined
// format slot for a group that must be written (the record is then cut at that group), a value
// that cannot be written (nothing of the record is written, refused()), or a failed write.
bool WRITSAO(SaoOutput& unit, std::string* err = nullptr);

}  // namespace vorn
