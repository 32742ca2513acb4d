// Reading and writing the coefficient tables TECCOF and B0B1DT. Each table is read from its
// .BIN twin (a raw stream of little-endian singles, six per row) when that can be opened, else
// from the .ASC text; both are found by the data-file lookup.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace vorn {

using TableRow = std::array<float, 6>;

// TECCOF rows (R, C(1..5)). False when neither file can be opened. TECCOF.ASC is fixed-column,
// F5.3 + 5E14.6; a line that is not such a row ends the table.
bool read_teccof(std::vector<TableRow>& rows);

// B0B1DT records (B1, QCF(1..5)). False when neither file can be opened. B0B1DT.ASC is read
// list-directed, six numbers per record, each record starting on a new line; a malformed or
// incomplete record ends the table. A partial record at the end of the .BIN is ignored.
bool read_b0b1dt(std::vector<TableRow>& recs);

// The same tables without a copy: the rows in use, or nothing when neither file can be opened.
// A file is parsed once per process (its parsed rows are shared read-only by every run) and
// looked up again only when the one found differs from the one used before (path, inode, size
// or modification time). The rows stay valid until the next call or reset_run_state().
const std::vector<TableRow>* teccof_rows();
const std::vector<TableRow>* b0b1dt_rows();

// Write <dir>/TECCOF.BIN and <dir>/TECCOF.ASC (or the B0B1DT pair). False on a write failure.
bool write_teccof(const std::string& dir, const std::vector<TableRow>& rows);
bool write_b0b1dt(const std::string& dir, const std::vector<TableRow>& recs);

// One TECCOF.ASC line: F5.3 then five E14.6.
std::string teccof_line(const TableRow& row);

}  // namespace vorn
