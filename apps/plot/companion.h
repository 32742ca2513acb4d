// The companion file `vorn --uncertainty` writes beside its output (OUT.uncertainty.nc), as
// vorn-plot reads it: per sounding of OUT its record number and time, the 5 and 95 % quantiles of
// hmF2 and of the plasma frequency on the common height grid over the re-inversions, and the noise
// model of the trials.
#pragma once
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "plot/plots.h"
#include "readout/sounding_data.h"

namespace vorn::plot {

struct Companion {
    std::string path;
    double height_sigma_km = NAN;      // σ of the errors given to the scaled virtual heights
    double frequency_sigma_MHz = NAN;  // σ of the errors given to foE, foF1, foF2
    std::vector<float> height_km;      // the common height grid
    // One entry per sounding of the file the companion belongs to.
    std::vector<double> time_s;        // seconds since 1970
    std::vector<long> record;          // record number in that file
    std::vector<int> trials, failed;   // re-inversions made, and those without a profile
    std::vector<float> hmF2_q05_km, hmF2_q95_km;
    // Entry-major, height_km.size() per entry, NaN outside the profile; empty unless read with
    // the profiles.
    std::vector<float> f_q05_MHz, f_q95_MHz;
};

// Whether this build reads companion files (it needs netCDF).
bool companion_support();
// The companion vorn writes for the output file `sao`.
inline std::string companion_name(const std::string& sao) { return sao + ".uncertainty.nc"; }
// Reads the companion at `path` (`profiles`: with the plasma-frequency quantiles); false with
// `error` set when it cannot be read or lacks a variable.
bool read_companion(const std::string& path, bool profiles, Companion& c, std::string& error);

// The entry of a companion for a sounding of the file it belongs to: the one of the sounding's
// record number, and of its time when both have one. `entry` -1 with `why` set when there is
// none or its trials gave no profile (`listed`: the entry is there); `mismatch` when the
// companion's entry of that record is of another time (the companion is of another file).
struct CompanionMatch {
    std::ptrdiff_t entry = -1;
    bool listed = false;
    bool mismatch = false;
    std::string why;
};
CompanionMatch match_companion(const Companion& c, const soundings::Sounding& s);

// The band of entry `entry` (read with its profiles).
ProfileBand profile_band(const Companion& c, std::size_t entry);

}  // namespace vorn::plot
