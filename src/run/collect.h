// Result collection: copy the inversion's results from the run state into the SAO record
// buffers before the record is written.
#pragma once
#include <string>

namespace vorn {

// The whole step, in its order: characteristics, coefficient groups, QP segments, edit flags,
// valley, table counts, analysis flags, version stamp, Ea groups.
void collect_results();

// Version stamp of the first system-text line (120 columns) with the four characters v.
void stamp_version(std::string& line, const std::string& v);

// True when a system-text line carries the stamp stamp_version writes: "VR " and a version of
// the form d.dd (the search of stamp_version, columns 1..114), as every record this program
// writes does.
bool has_version_stamp(const std::string& line);

}  // namespace vorn
