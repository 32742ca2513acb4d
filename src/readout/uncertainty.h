// Uncertainty of a sounding's profile by re-inversion: its scaled ordinary-wave virtual heights
// (the F2, F1, E and Ea traces) perturbed by independent Gaussian errors, and optionally its
// scaled critical frequencies foF2, foF1 and foE, each trial inverted by a fresh run with the
// run's settings; the spread of the trials' characteristics and of their profiles on a height
// grid. The sounding's own output record is not touched: the trials are inverted from copies of
// its input record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readout/sounding_data.h"
#include "vorn/vorn.h"

namespace vorn::uncertainty {

// The noise model and the number of trials.
struct Options {
    int trials = 0;                    // re-inversions per sounding (0: off)
    double height_sigma_km = 2.5;      // standard deviation of the virtual-height errors, km
    double frequency_sigma_MHz = 0.0;  // standard deviation of the critical-frequency errors, MHz
    uint64_t seed = 0;                 // with the record index and the trial, fixes every error drawn
};

// The spread of one value over the trials that gave it (NaN when fewer than two did).
struct Spread {
    int n = 0;                  // trials with a finite value
    float mean = 0;
    float std = 0;              // sample standard deviation (n - 1)
    float q05 = 0, q95 = 0;     // 5 % and 95 % quantiles (linear between order statistics)
};

// The characteristics whose spread is given, by their names in soundings::characteristic_defs().
inline const std::vector<std::string>& characteristic_names() {
    static const std::vector<std::string> names = {"hmF2", "hmF1", "hmE", "yF2", "B0",
                                                   "B1",   "TEC",  "foF2", "foF1", "foE"};
    return names;
}

struct Result {
    int trials = 0;             // trials made
    int failed = 0;             // trials whose record was not inverted into a profile table
    std::vector<Spread> characteristics;  // characteristic_names() order
    std::vector<float> height_km;         // the grid
    std::vector<Spread> plasma_frequency_MHz, electron_density_m3;  // per grid height
};

// A standard normal deviate, the same on every platform for (seed, record, trial, k): the k-th
// error of a trial.
double gaussian(uint64_t seed, uint64_t record, uint64_t trial, uint64_t k);

// The input record of trial `trial` (0-based): the values of the O-trace virtual-height groups
// (7, 12, 17, 47) that are echoes, plus errors of height_sigma_km, and the critical frequencies
// (group 4, elements 1, 2, 9) that are scaled, plus errors of frequency_sigma_MHz. A sigma of 0
// leaves its values as they are. Throws std::runtime_error when the record cannot be walked.
std::string perturbed_record(const std::string& text, uint64_t record_index, int trial, const Options& o);

// The trials of one sounding (its input record `input`, `record_index` the index that seeds its
// errors, usually its record number in the file), on `threads` threads, their profiles on the
// ascending grid `height_km` (own_grid of the sounding's normal output, or the grid of a file).
// A trial whose record cannot be edited or inverted into a profile table counts as failed. The
// result does not depend on the threads.
Result run_trials(const Sounding& input, uint64_t record_index, const RunOptions& run_options, const Options& o,
                  const std::vector<float>& height_km, int threads = 1);

// Several soundings at once, their trials shared out over `threads` threads: results[k] is
// run_trials(inputs[k], record_indices[k], ..., grids[k], ...).
struct Job {
    Sounding input;
    uint64_t record_index = 0;
    std::vector<float> height_km;
};
std::vector<Result> run_jobs(const std::vector<Job>& jobs, const RunOptions& run_options, const Options& o,
                             int threads);

// The grid of grid_profiles for one sounding's profile table (its heights only).
std::vector<float> own_grid(const soundings::Sounding& s, double step_km);

}  // namespace vorn::uncertainty
