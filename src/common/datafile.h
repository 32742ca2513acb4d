// Lookup of the data files (SUNSPT.ASC, URSInn, TECCOF, B0B1DT): the working directory first,
// then each folder of the VORN_DATA environment variable (':'-separated), then the folder of the
// running program (where the build puts the generated tables).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Full path of the first existing regular file called `name`, or nothing.
std::optional<std::string> find_data_file(const std::string& name);

// Whole content of a little-endian IEEE single stream; nothing when the file cannot be opened.
std::optional<std::vector<float>> read_le_floats(const std::string& path);

// Write a little-endian IEEE single stream; false on failure.
bool write_le_floats(const std::string& path, const std::vector<float>& values);

}  // namespace vorn
