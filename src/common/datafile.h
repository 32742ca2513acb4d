// Lookup of the data files (SUNSPT.ASC, URSInn, TECCOF, B0B1DT), in this order: the working
// directory, each folder of the VORN_DATA environment variable (':'-separated), the installed
// data folder (share/vorn of the program's prefix, found relative to the running program, so a
// moved installation still finds it), then the folder of the running program (where the build
// puts the generated tables).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Full path of the first existing regular file called `name`, or nothing. A name holding a
// '/' (or empty, "." or "..") is refused: nothing is found.
std::optional<std::string> find_data_file(const std::string& name);

// One folder of the lookup and why it is searched.
struct DataFolder {
    std::string path;   // as it is searched ("" for the working directory)
    std::string role;   // "working directory", "VORN_DATA", "installed", "program folder"
};
// The folders find_data_file searches, in order (folders that cannot be known, such as the
// program's own when /proc is missing, are left out).
std::vector<DataFolder> data_folders();

// The installed data folder for a program at `program_dir`: program_dir/<the compiled-in path
// from the installed bin folder to share/vorn>, normally program_dir/../share/vorn.
std::string installed_data_folder(const std::string& program_dir);

// Lookups that found nothing. A data file whose every form (TECCOF.BIN and TECCOF.ASC, say)
// was looked for without success since the last time one of its forms was found is "missing";
// take_missing_data_notes() gives one line of text for each file missing since the last call
// (once per run and file: "TECCOF.BIN or TECCOF.ASC not found; looked in ..."), the caller
// prints them. Kept per run (common/run_context.h), none outside a run; reset_data_file_log()
// starts the bound run's afresh (reset_run_state calls it).
std::vector<std::string> take_missing_data_notes();
void reset_data_file_log();

// Whole content of a little-endian IEEE single stream; nothing when the file cannot be opened.
std::optional<std::vector<float>> read_le_floats(const std::string& path);

// Write a little-endian IEEE single stream; false on failure.
bool write_le_floats(const std::string& path, const std::vector<float>& values);

}  // namespace vorn
