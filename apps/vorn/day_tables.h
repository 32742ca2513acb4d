// The tables and pictures `vorn watch` keeps per station and UT day below its output folder:
// OUTDIR/STATION/YYYY-MM-DD.csv (the characteristics table of vorn-export), .nc (its netCDF
// file) and .svg (the day picture of vorn-plot), and OUTDIR/STATION/YYYY-MM-DD/HHMMSS.svg (the
// picture of each sounding). Every file is written under a temporary name and moved into
// place when complete. Built with the export library (tables) and the plot library (pictures)
// where this build has them; without them the parts missing are left out.
#pragma once
#include <compare>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorn::watch {

namespace fs = std::filesystem;

// Whether this build writes the tables (export library) and the pictures (plot library).
bool tables_built();
bool pictures_built();
// Releases the caches of the drawing library at the end of a watch (leak checkers then see only
// the program's own memory); no picture may be drawn after it.
void release_drawing();

// A station code as a folder name: letters, digits, '-' and '_' kept, every other byte '_';
// "unknown" for an empty code.
std::string station_folder(const std::string& station);

struct DayKey {
    std::string station;  // as station_folder() gives it
    std::string day;      // "YYYY-MM-DD", UT
    auto operator<=>(const DayKey&) const = default;
};

class DayTables {
public:
    explicit DayTables(fs::path out_root) : root_(std::move(out_root)) {}

    // The SAO output `key` (relative to the output folder) was written or rewritten: reads it,
    // writes the pictures of its soundings and marks its days (old and new) for a rebuild.
    // Faults go into `notes`, one line each.
    void output_changed(const std::string& key, std::vector<std::string>& notes);
    // An output made before this watch started: indexed; its days are rebuilt only when their
    // table is missing or older than the output.
    void output_known(const std::string& key, std::vector<std::string>& notes);
    // Writes the tables and day pictures of the days marked; returns the number written.
    std::size_t rebuild(std::vector<std::string>& notes);
    bool dirty() const { return !dirty_.empty(); }
    // The days of an output as indexed (tests).
    std::set<DayKey> days_of(const std::string& key) const;

private:
    bool index(const std::string& key, bool write_pictures, std::vector<std::string>& notes);
    fs::path root_;
    std::map<std::string, std::set<DayKey>> days_of_output_;
    std::map<DayKey, std::set<std::string>> outputs_of_day_;
    std::set<DayKey> dirty_;
};

}  // namespace vorn::watch
