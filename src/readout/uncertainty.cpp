/*
 * Estimates how far noise in the scaled input moves the inverted profile, by inverting noisy
 * copies of a record again and again. run_jobs() deals the trials out to threads; invert_trial()
 * takes each through perturbed_record(), a fresh Run and a read-back of the output text, and
 * summarise() reduces a sounding's trials to spreads. Each error is a hash of seed, record, trial
 * and element instead of the next number of a running generator. No random state is therefore
 * shared, and the order in which threads pick up trials does not change the errors.
 */
#include "readout/uncertainty.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "sao/record_edit.h"

namespace vorn::uncertainty {

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr int kCharacteristicsGroup = 4;  // the scaled characteristics

// Each step can be undone, so two different inputs never give the same output. The arithmetic
// relies on unsigned wrap-around modulo 2^64.
uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A uniform deviate in (0, 1) from 53 bits of a hash.
double uniform(uint64_t h) { return (static_cast<double>(h >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

// An echo as the readout counts one: a finite height above 0, not 999.9 and below 9999.
bool echo(double h) { return std::isfinite(h) && h > 0.0 && std::fabs(h - 999.9) > 0.05 && h < 9999.0; }
// A scaled critical frequency: above 0 and not a missing-value marker.
bool scaled(double f) { return std::isfinite(f) && f > 0.0 && std::fabs(f - 999.9) > 0.05 && f < 9999.0; }

// Spread of values (NaN ignored). Deviations are taken from the first value, so that equal values
// give a spread of exactly 0.
Spread spread_of(std::vector<float> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](float x) { return !std::isfinite(x); }), v.end());
    Spread s;
    s.n = static_cast<int>(v.size());
    // A single value has a mean but no spread: the divisor n - 1 would be 0.
    if (v.size() < 2) {
        s.mean = v.empty() ? NaNf : v[0];
        s.std = s.q05 = s.q95 = NaNf;
        return s;
    }
    const double x0 = v[0];
    double sum = 0, sum2 = 0;
    for (float x : v) sum += x - x0;
    const double n = static_cast<double>(v.size());
    const double mean = sum / n;
    for (float x : v) sum2 += (x - x0 - mean) * (x - x0 - mean);
    s.mean = static_cast<float>(x0 + mean);
    s.std = static_cast<float>(std::sqrt(sum2 / (n - 1)));
    std::sort(v.begin(), v.end());
    // Needs v sorted. With 11 values, p = 0.05 gives pos = 0.5, halfway between the two lowest,
    // and p = 0.95 gives 9.5, halfway between the two highest.
    auto quantile = [&](double p) {
        const double pos = p * (n - 1);
        const std::size_t k = static_cast<std::size_t>(std::floor(pos));
        if (k + 1 >= v.size()) return v.back();
        const double t = pos - static_cast<double>(k);
        return t == 0.0 ? v[k] : static_cast<float>(v[k] + t * (static_cast<double>(v[k + 1]) - v[k]));
    };
    s.q05 = quantile(0.05);
    s.q95 = quantile(0.95);
    return s;
}

struct Trial {
    bool ok = false;
    std::vector<float> characteristics;  // characteristic_names() order
    std::vector<float> frequency_MHz;    // on the grid
};

Trial invert_trial(const Sounding& input, uint64_t record_index, int t, const RunOptions& ro, const Options& o,
                   const std::vector<float>& grid) {
    Trial r;
    // The input is shared by all trials of the job, on several threads, so the noisy text goes
    // into a copy.
    Sounding s = input;
    s.text = perturbed_record(input.text, record_index, t, o);
    // A new run per trial keeps the state of one trial out of the next; with a shared one, results
    // would hang on the order of the trials.
    Run run(ro);
    const Outcome out = run.invert(s);
    // From here on, each early return leaves ok false, which summarise() counts as a failed trial.
    if (out.output.empty()) return r;
    std::vector<soundings::Sounding> read;
    std::string err;
    if (!soundings::read_sao_text(out.output.front().text, input.file, read, err) || read.empty()) return r;
    const soundings::Sounding& x = read.front();
    if (x.inversion_status() != 2 || x.profile_height_km.empty()) return r;
    r.ok = true;
    for (const std::string& name : characteristic_names()) r.characteristics.push_back(x.characteristic(name));
    // Sized to the grid beforehand because profile_on_heights() is given a bare pointer to write
    // through.
    r.frequency_MHz.assign(grid.size(), NaNf);
    soundings::profile_on_heights(x, grid, r.frequency_MHz.data());
    return r;
}

// The spreads of a sounding's trials.
Result summarise(const std::vector<Trial>& trials, const std::vector<float>& height_km) {
    Result res;
    res.height_km = height_km;
    res.trials = static_cast<int>(trials.size());
    std::vector<float> v;
    v.reserve(trials.size());
    // A failed trial has empty vectors, so the loops below must test ok before they index into
    // one.
    for (const Trial& t : trials) res.failed += t.ok ? 0 : 1;
    for (std::size_t c = 0; c < characteristic_names().size(); ++c) {
        v.clear();
        for (const Trial& t : trials)
            if (t.ok) v.push_back(t.characteristics[c]);
        res.characteristics.push_back(spread_of(v));
    }
    for (std::size_t h = 0; h < height_km.size(); ++h) {
        v.clear();
        for (const Trial& t : trials)
            if (t.ok) v.push_back(t.frequency_MHz[h]);
        res.plasma_frequency_MHz.push_back(spread_of(v));
        // Each trial is converted before the spread is taken, since density goes with the square
        // of the frequency: 4 and 6 MHz average 5, but their squares average 26, not 25.
        // spread_of() works on its own copy, so v still holds the frequencies here.
        for (float& f : v) f = std::isfinite(f) ? static_cast<float>(soundings::electron_density_m3(f)) : f;
        res.electron_density_m3.push_back(spread_of(v));
    }
    return res;
}

}  // namespace

double gaussian(uint64_t seed, uint64_t record, uint64_t trial, uint64_t k) {
    // Box-Muller from two uniforms hashed from the four numbers; the cosine branch only, so that
    // each error depends on its own (seed, record, trial, k) alone.
    const uint64_t h = splitmix(splitmix(splitmix(splitmix(seed) ^ record) ^ trial) ^ k);
    // uniform() adds 0.5 before scaling, so u1 is at least 2^-54 and the logarithm stays finite;
    // no deviate goes beyond about 8.7 in size.
    const double u1 = uniform(splitmix(h)), u2 = uniform(splitmix(h ^ 0x5851f42d4c957f2dULL));
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::string perturbed_record(const std::string& text, uint64_t record_index, int trial, const Options& o) {
    std::vector<int> groups;
    if (o.frequency_sigma_MHz > 0) groups.push_back(kCharacteristicsGroup);
    if (o.height_sigma_km > 0) groups.insert(groups.end(), {7, 12, 17, 47});
    if (groups.empty()) return text;
    std::string out = text, error;
    const uint64_t tr = static_cast<uint64_t>(trial);
    const bool ok = sao::edit_record_values(out, groups, [&](int g, long i, double& v) {
        if (g == kCharacteristicsGroup) {
            if ((i != 1 && i != 2 && i != 9) || !scaled(v)) return false;
            // Element numbers 1, 2 and 9 serve as k here, while heights start at 700000 (group 12,
            // element 35 is 1200035), so no frequency shares a draw with a height. The floor keeps
            // a low value positive, so that it still counts as scaled.
            v = std::max(0.01, v + o.frequency_sigma_MHz * gaussian(o.seed, record_index, tr, static_cast<uint64_t>(i)));
            return true;
        }
        if (!echo(v)) return false;
        // Errors numbered by group and element: the same point gets the same error whatever else
        // the record holds.
        v = std::max(1.0, v + o.height_sigma_km * gaussian(o.seed, record_index, tr,
                                                           static_cast<uint64_t>(g) * 100000u + static_cast<uint64_t>(i)));
        return true;
    }, error);
    // Under run_jobs() this ends in the catch of the worker and costs one trial, not the whole
    // run.
    if (!ok) throw std::runtime_error(error);
    return out;
}

std::vector<float> own_grid(const soundings::Sounding& s, double step_km) {
    return soundings::grid_profiles({s}, step_km).height_km;
}

std::vector<Result> run_jobs(const std::vector<Job>& jobs, const RunOptions& run_options, const Options& o,
                             int threads) {
    // A negative count is taken as 0. Then total is 0, and the worker stops before it divides by
    // n.
    const long n = std::max(0, o.trials);
    std::vector<Result> out;
    out.reserve(jobs.size());
    // The jobs a few per thread at a time, so that the trials held (N profiles on each grid)
    // stay bounded however many soundings a file has; one task per trial, handed out in order.
    const std::size_t block = static_cast<std::size_t>(4 * std::max(1, threads));
    for (std::size_t first = 0; first < jobs.size(); first += block) {
        const std::size_t count = std::min(block, jobs.size() - first);
        std::vector<std::vector<Trial>> trials(count, std::vector<Trial>(static_cast<std::size_t>(n)));
        const long total = static_cast<long>(count) * n;
        std::atomic<long> next{0};
        auto work = [&] {
            // fetch_add gives each k to one thread. With n = 100, k = 250 is trial 50 of the third
            // sounding in the block.
            for (long k; (k = next.fetch_add(1)) < total;) {
                const std::size_t j = static_cast<std::size_t>(k / n);
                const int t = static_cast<int>(k % n);
                const Job& job = jobs[first + j];
                try {
                    // Needs no lock: the vectors have their full size before the threads start,
                    // and each slot is written by the one thread that drew its k.
                    trials[j][static_cast<std::size_t>(t)] =
                        invert_trial(job.input, job.record_index, t, run_options, o, job.height_km);
                } catch (const std::exception&) {
                    // An exception that left a thread's function would terminate the program, so
                    // it is turned into a failed trial.
                    trials[j][static_cast<std::size_t>(t)] = Trial{};
                }
            }
        };
        // No more threads than tasks, and at least one; a single one runs on the calling thread.
        const long k = std::clamp<long>(threads, 1, std::max<long>(1, total));
        if (k == 1) {
            work();
        } else {
            std::vector<std::thread> pool;
            for (long i = 0; i < k; ++i) pool.emplace_back(work);
            for (auto& th : pool) th.join();
        }
        // Runs after all joins, in job order, so that out[k] belongs to jobs[k].
        for (std::size_t j = 0; j < count; ++j) out.push_back(summarise(trials[j], jobs[first + j].height_km));
    }
    return out;
}

Result run_trials(const Sounding& input, uint64_t record_index, const RunOptions& run_options, const Options& o,
                  const std::vector<float>& height_km, int threads) {
    return run_jobs({Job{input, record_index, height_km}}, run_options, o, threads).front();
}

}  // namespace vorn::uncertainty
