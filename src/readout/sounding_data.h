// SAO records as named values: the characteristics by name and unit, the profile table, the Ea
// table, the quasi-parabolic chain and the scaled traces of each sounding, read with the
// project's SAO reader. Shared by vorn-export, vorn-plot and the Python binding.
//
// All access to the reader's record buffers lives in sounding_data.cpp. Reading goes through the
// calling thread's run state (reset at the start of each file): one reading at a time per
// thread, never inside a driver run on the same thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/plasma.h"

namespace vorn::soundings {

// Density of electrons for a plasma frequency, per cubic metre, f in MHz.
inline double electron_density_m3(double f_MHz) { return kDensityPerMHz2_m3 * f_MHz * f_MHz; }

// One named characteristic of a sounding.
struct CharacteristicDef {
    const char* name;       // usual name, also the netCDF variable name ("foF2", "hpF" for h'F)
    const char* column;     // CSV column and JSON key: name and unit ("foF2_MHz", "B1")
    const char* units;      // UDUNITS spelling ("MHz", "km", "1e16 m-2", "1")
    const char* long_name;  // what it is, in words
    int group;              // SAO group it comes from (4 scaled, 42 valley, 57 Ea description)
    int index;              // element of that group (1-based)
};

// The characteristics in export order (the order of the CSV columns).
const std::vector<CharacteristicDef>& characteristic_defs();
// Position of a characteristic in characteristic_defs() by its name, -1 when unknown.
int characteristic_index(const std::string& name);

// Layers of the scaled traces (ordinary wave), in the order they are listed.
enum class Layer : int8_t { E = 1, F1 = 2, F2 = 3, Es = 4, Ea = 5 };
const char* layer_name(Layer l);

struct Trace {
    Layer layer;
    std::vector<float> frequency_MHz;      // ascending as scaled
    std::vector<float> virtual_height_km;  // same length; points without an echo left out
};

// One quasi-parabolic segment: fN^2 = A/r^2 + B/r + C between two geocentric radii.
struct QpSegment {
    double lower_radius_km = 0, upper_radius_km = 0;
    double A = 0;          // MHz^2 km^2
    double B = 0;          // MHz^2 km
    double C = 0;          // MHz^2
    double max_error = 0;  // largest relative error of the segment in fN^2
};

// Missing real values are NaN; missing integers are -1.
struct Sounding {
    std::string source;  // input file as given
    long record = 0;     // record number in that file (1-based)
    std::string station; // station code ("" when the record names none)
    float latitude = 0, longitude = 0;  // degrees north, degrees east (group 1)
    float gyrofrequency_MHz = 0, dip_deg = 0;
    // UT of the sounding from the preface; time_valid false when it cannot be decoded.
    bool time_valid = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, day_of_year = 0;
    double unix_seconds = 0;  // seconds since 1970-01-01T00:00:00Z
    std::string iso_time;     // "2020-06-20T18:00:00Z"; "" when time_valid is false
    int version = 0;          // format version of the record (index word 80)
    std::array<int, 20> status_words{};  // analysis flags 1..20 (group 5); -1 when absent
    int inversion_status() const { return status_words[1]; }  // word 2: 2 = profile inverted
    std::vector<float> characteristics;  // NaN for 9999, 999.9 or absent; characteristic_defs() order
    // Profile table (groups 51 and 52): true heights, km, and plasma frequencies, MHz.
    std::vector<float> profile_height_km, profile_frequency_MHz;
    // Ea profile table (groups 58 and 59).
    std::vector<float> ea_height_km, ea_frequency_MHz;
    // Quasi-parabolic chain (group 40 of version 2 and later) and the Earth radius it is based on.
    std::vector<QpSegment> qp;
    double qp_earth_radius_km = 0;  // NaN when the record has no chain
    // Who made the chain: the record's own profile (a vorn record, see qp_origin()) or the system
    // that wrote the record before (a chain left as read when vorn wrote none).
    enum class QpOrigin : int8_t { none = 0, profile = 1, writer = 2 };
    QpOrigin qp_origin = QpOrigin::none;
    std::vector<Trace> traces;      // layers with at least one point, in Layer order
    // Values of the record left out when it was read ("FILE: record N: group G: ..."), one line
    // each; the tools print them on standard error.
    std::vector<std::string> notes;

    float characteristic(const std::string& name) const;  // NaN when unknown or missing
};

// The points a profile table (true heights in km, plasma frequencies in MHz) must have to enter
// a grid or a picture: a finite height from 0 to kProfileTopKm, above the height of the point
// kept before it, and a finite, non-negative frequency; the missing-value marker (9999) is
// missing, never a value. A table with fewer than kProfileMinPoints such points is no profile.
inline constexpr float kProfileTopKm = 5000.0f;
inline constexpr std::size_t kProfileMinPoints = 2;
// Leaves out the points of H and F (heights of group `hgroup`, frequencies of `fgroup`; the
// longer one cut to the shorter) that break those rules, and empties both when too few remain.
// Returns "" when every point was kept, else one line naming the group and value of the first
// point left out and how many were.
std::string validate_profile(std::vector<float>& H, std::vector<float>& F, int hgroup, int fgroup);

// Reads every record of an SAO file (any format version) and appends one Sounding per record.
// Returns false with `error` set when the file cannot be opened or a record cannot be read;
// the soundings read before the fault are kept.
bool read_sao_file(const std::string& path, std::vector<Sounding>& out, std::string& error);
// The same for SAO text in memory named `label`, which stands for the file name (the station
// code may come from it).
bool read_sao_text(const std::string& text, const std::string& label, std::vector<Sounding>& out,
                   std::string& error);

// The record that READSAO last read on the calling thread, as a Sounding named `path`, record
// `record` (for callers that drive the reader themselves, one record at a time).
Sounding extract_record(const std::string& path, long record);

// Reads the files in order into one list; each fault, and each value left out (Sounding::notes),
// goes to standard error as "TOOL: fault"; "-" reads SAO text from standard input. Returns false when any file could not be read whole
// (values left out do not count).
bool read_sao_files(const std::vector<std::string>& paths, std::vector<Sounding>& out, const char* tool);

// Profiles on one height grid: heights from the lowest to the highest table height of all
// soundings in steps of `step_km` (grid heights are multiples of the step); the plasma frequency
// linearly interpolated in height, NaN outside a sounding's table. Only heights from 0 to
// kProfileTopKm bound the grid, and it holds at most kGridMaxHeights heights: a finer step gives
// no grid and says so in `error`.
inline constexpr std::size_t kGridMaxHeights = 100001;  // 0 to 5000 km in steps of 0.05 km
struct ProfileGrid {
    std::vector<float> height_km;
    std::vector<float> frequency_MHz;  // soundings x heights, one row per sounding
    std::size_t rows = 0;
    std::string error;  // why there is no grid ("" when there is one, or no profile to grid)
    float at(std::size_t sounding, std::size_t h) const { return frequency_MHz[sounding * height_km.size() + h]; }
};
ProfileGrid grid_profiles(const std::vector<Sounding>& soundings, double step_km);
// One sounding's plasma frequency at ascending `heights_km`, interpolated as grid_profiles does,
// into row[0..heights_km.size()-1]; heights outside its table are left as they are.
void profile_on_heights(const Sounding& s, const std::vector<float>& heights_km, float* row);

// Meaning of an inversion status (status word 2) as vorn sets it: "profile inverted" for
// 2, a short reason for the other codes, "" for codes it does not set.
const char* status_text(int status);

// Station code from the system text ("STATION XXXXX ...", else the last ".../XXXXX" in it) or
// the file name ("XXXXX_YYYYDDD...").
std::string station_code(const std::string& system_text, const std::string& path);

// Whether the system text carries vorn's version stamp ("VR d.dd").
bool has_vorn_stamp(const std::string& system_text);
// Who made the chain of a record: `profile` when the record is one vorn wrote (format version 5
// and its version stamp), holds a profile table, and the chain reproduces that table (at the
// table heights a segment spans, fN^2 within twice its own largest error plus 2 % of the largest
// fN^2 there, plus 0.05 MHz^2); `writer` for any other chain; `none` without one.
Sounding::QpOrigin qp_origin(const Sounding& s, bool stamped);
const char* qp_origin_name(Sounding::QpOrigin o);  // "", "profile", "writer"

// Soundings in (station, time) order, those without a valid time after the others of their
// station in input order; stable, so equal keys keep their input order.
void sort_by_station_time(std::vector<Sounding>& s);
// After sort_by_station_time: of soundings of equal station and time only the last (the later
// input) is kept. Returns one line per sounding left out ("FILE record N (STATION TIME): left
// out, FILE record M (the later input) is kept instead").
std::vector<std::string> drop_repeated(std::vector<Sounding>& s);
// The station codes of the soundings in order of first appearance ("" for none named).
std::vector<std::string> stations_of(const std::vector<Sounding>& s);

}  // namespace vorn::soundings
