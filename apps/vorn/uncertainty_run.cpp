/*
 * Reads the options of the perturbed runs and writes their spreads into a companion file beside
 * the output of a finished run. The output is read back for its heights and statuses, the input
 * for the traces, and the two are matched by position in their files. Soundings that have a
 * profile become jobs, whose results are laid back over the full list, put into station and time
 * order and handed to the netCDF writer. Without the export library the option reader and the file
 * name still work, while the writer returns 2.
 */
#include "vorn/uncertainty_run.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>

#include "common/console.h"
#include "readout/sounding_data.h"
#if VORN_WATCH_EXPORT
#include "export/export_out.h"
#endif

namespace vorn {

bool uncertainty_available() { return VORN_WATCH_EXPORT != 0; }

std::string uncertainty_name(const std::string& output) { return output + ".uncertainty.nc"; }

// Any name other than --uncertainty, --seed and --height-sigma sets the frequency sigma, so the
// caller must pass none but the four options. `o` is left as it was when a message is returned.
std::string read_uncertainty_option(const std::string& name, const std::string& v, uncertainty::Options& o) {
    char* end = nullptr;
    errno = 0;
    if (name == "--uncertainty" || name == "--seed") {
        const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        // strtoull takes a sign and wraps a negative number round to a huge one, hence the test of
        // the first character. "12x" is refused because `end` stops at the x, and a number too
        // large for the type because errno is set. The limit of 100000 also keeps the cast to int
        // below in range.
        const bool bad = v.empty() || v[0] == '-' || v[0] == '+' || *end != '\0' || errno != 0 ||
                         (name == "--uncertainty" && (n < 1 || n > 100000));
        if (bad)
            return name + " '" + v + "' is not " +
                   (name == "--seed" ? "a whole number from 0" : "a number of trials from 1 to 100000");
        if (name == "--seed") o.seed = n;
        else o.trials = static_cast<int>(n);
        return "";
    }
    const double x = std::strtod(v.c_str(), &end);
    // Written as negated comparisons so that "nan", which strtod accepts, is refused too: it
    // compares false with both limits.
    if (v.empty() || *end != '\0' || errno != 0 || !(x >= 0.0) || !(x <= 1000.0))
        return name + " '" + v + "' is not a number from 0 to 1000";
    (name == "--height-sigma" ? o.height_sigma_km : o.frequency_sigma_MHz) = x;
    return "";
}

int write_uncertainty(const RunRequest& req, const uncertainty::Options& o, const std::string& history, bool quiet) {
#if VORN_WATCH_EXPORT
    const std::string name = uncertainty_name(req.output);
    try {
        // The soundings as written (the grid and the coordinates of vorn-export) and as read (what
        // the trials perturb); record k of the output is record k of the input.
        std::vector<soundings::Sounding> written;
        // Filled by the reader of the output and again by the netCDF writer, each time before it
        // is printed.
        std::string error;
        if (!soundings::read_sao_file(req.output, written, error)) {
            report_printf("vorn: %s: cannot read the output back: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        const std::vector<Sounding> input = read_records(req.input);
        // One set of heights for all soundings: each job is evaluated on it and the file stores it
        // once, so the spreads of different soundings share an axis.
        const soundings::ProfileGrid grid = soundings::grid_profiles(written, 1.0);
        if (!grid.error.empty()) {
            report_printf("vorn: %s: no common height grid: %s\n", name.c_str(), grid.error.c_str());
            return 1;
        }
        std::vector<uncertainty::Job> jobs;
        // of_job[j] is the index in `written` of the sounding behind job j. With soundings 0 and 2
        // taken and 1 passed over it holds 0, 2, and done[1] goes to results[2].
        std::vector<std::size_t> of_job;
        for (std::size_t i = 0; i < written.size() && i < input.size(); ++i) {
            if (written[i].inversion_status() != 2 || written[i].profile_height_km.empty()) continue;
            jobs.push_back({input[i], static_cast<uint64_t>(input[i].record), grid.height_km});
            of_job.push_back(i);
        }
        RunOptions ro;
        ro.dhstep_km = req.DHSTEP;
        ro.qp_tolerance = req.QPTOL;
        ro.keep_going = req.keep_going;
        // One entry for each sounding written; those without a job keep a default Result, so the
        // list stays as long as `written`.
        std::vector<uncertainty::Result> results(written.size());
        const std::vector<uncertainty::Result> done = uncertainty::run_jobs(jobs, ro, o, req.threads);
        long failed = 0;
        for (std::size_t j = 0; j < done.size(); ++j) {
            results[of_job[j]] = done[j];
            failed += done[j].failed;
        }
        // In the order of vorn-export: by station and time (the results follow their soundings).
        std::map<long, uncertainty::Result> by_record;
        // Sorting moves the soundings but not `results`, so the results are parked under their
        // record numbers first and fetched back in the new order. If records 1, 2, 3 are sorted to
        // 3, 1, 2, results[0] becomes that of record 3. The record numbers must differ from each
        // other, as one number has one place in the map.
        for (std::size_t i = 0; i < written.size(); ++i) by_record[written[i].record] = std::move(results[i]);
        soundings::sort_by_station_time(written);
        for (std::size_t i = 0; i < written.size(); ++i) results[i] = std::move(by_record[written[i].record]);
        exporter::UncertaintyFile f;
        f.output = name;
        f.history = history;
        f.options = o;
        f.height_km = grid.height_km;
        if (!exporter::write_uncertainty_netcdf(written, results, f, error)) {
            report_printf("vorn: %s\n", error.c_str());
            return 1;
        }
        if (!quiet)
            report_printf("vorn: %s: %zu soundings x %d trials, %ld trials without a profile\n", name.c_str(),
                          jobs.size(), o.trials, failed);
        return 0;
    } catch (const std::exception& e) {
        report_printf("vorn: %s: %s\n", name.c_str(), e.what());
        return 1;
    }
#else
    (void)req;
    (void)o;
    (void)history;
    (void)quiet;
    return 2;
#endif
}

}  // namespace vorn
