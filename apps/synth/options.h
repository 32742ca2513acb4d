// Command-line and list-file options of vorn-synth, and the varied profiles of --vary.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "synth/sounding.h"
#include "synth/virtual_height.h"

namespace vorn::synth {

struct RunOptions {
    std::string output;              // SAO file to write
    std::string profile_path;        // true-profile CSV; "" = derived from output, "none" = skip
    std::string truth_path;          // layer-parameter summary CSV; "" = none
    double profile_step = 0.5;       // height step of the profile CSV, km
    std::string list_path;           // one record per line
    int records = 1;
    bool vary = false;
    uint32_t seed = 1;               // of --vary's profiles and, apart from them, of the noise
    Noise noise;                     // measurement errors of the written values (seed above)
    Quadrature quad;
    bool check = false;              // report the change on doubling the integration points
    bool help = false;
    bool version = false;
};

// The sounding used when no option changes it: E 3.2 MHz at 110 km (semi-thickness 20 km)
// and F2 8.0 MHz at 300 km, both parabolic.
SoundingDesc default_sounding();

// Apply the options in args to d (sounding options) and, when run is given, to run (run
// options; positional arguments go to run->output). Returns "" or what is wrong.
std::string parse_options(const std::vector<std::string>& args, SoundingDesc& d, RunOptions* run);

// Split a list-file line into words; "" and comment lines (starting with #) give none.
std::vector<std::string> split_line(const std::string& line);

// A day or night profile drawn at random around mid-latitude values (record recno of a run),
// keeping the station, grid and field of base. Even records are daytime, odd ones night.
SoundingDesc varied_sounding(const SoundingDesc& base, std::mt19937& rng, int recno);

// The profile file name used when none is given: the output name with its extension replaced.
std::string default_profile_path(const std::string& output);

std::string usage_text();

}  // namespace vorn::synth
