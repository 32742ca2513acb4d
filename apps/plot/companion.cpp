// Reading the companion file of `vorn --uncertainty` with the netCDF library, where the build has it.
#include "plot/companion.h"

#include <cstdio>

#if VORN_PLOT_NETCDF
#include <netcdf.h>
#endif

namespace vorn::plot {

using soundings::Sounding;

// The label counts the trials that gave a profile: 20 trials of which 3 failed read "17 of 20
// trials", while with no failure the plain total stands alone. The height error follows only when
// it is finite, so a file without that attribute just gets the shorter label.
std::string band_label(int trials, int failed, double height_sigma_km) {
    const int good = trials - failed;
    // The literal is split after \x93 because a hex escape takes in every hex digit that follows,
    // so "95" in the same literal would become part of the escape.
    std::string t = "5\xe2\x80\x93" "95 % band (";
    t += failed > 0 ? std::to_string(good) + " of " + std::to_string(trials) : std::to_string(trials);
    t += trials == 1 ? " trial" : " trials";
    if (std::isfinite(height_sigma_km)) {
        char b[48];
        std::snprintf(b, sizeof b, ", \xcf\x83\xc2\xa0%g\xc2\xa0km", height_sigma_km);  // no break inside
        t += b;
    }
    return t + ")";
}

#if VORN_PLOT_NETCDF

bool companion_support() { return true; }

namespace {

// An open file, closed when it goes; the first fault of any call names the variable.
struct NcIn {
    // -1 means no file is open, and the destructor then closes nothing.
    int id = -1;
    std::string error;
    ~NcIn() {
        if (id >= 0) nc_close(id);
    }
    // Later faults still return false but do not replace the stored message, so the text shown is
    // that of the first cause and not of what followed from it.
    bool ok(int st, const std::string& what) {
        if (st != NC_NOERR && error.empty()) error = what + ": " + nc_strerror(st);
        return st == NC_NOERR;
    }
    // Gives 0 when the dimension is absent or unreadable. The stored error then makes each later
    // read() return early, so the 0 is not taken for a real length.
    std::size_t dim(const char* name) {
        int d = -1;
        std::size_t n = 0;
        if (ok(nc_inq_dimid(id, name, &d), std::string("dimension ") + name)) ok(nc_inq_dimlen(id, d, &n), name);
        return n;
    }
    // Variable `name` whose length is n (the product of its dimensions), read as T.
    template <class T, class Get>
    void read(const std::string& name, std::size_t n, std::vector<T>& out, Get get) {
        // The vector gets its full length before anything can fail, so the per-entry vectors of a
        // Companion stay equally long even when reading stops halfway.
        out.assign(n, T{});
        int v = -1;
        // Once an error is stored nothing more is read. That lets read_companion call one read
        // after another and test the error a single time at the end.
        if (!error.empty() || !ok(nc_inq_varid(id, name.c_str(), &v), "variable " + name)) return;
        int nd = 0;
        std::vector<int> dims(NC_MAX_VAR_DIMS);
        std::size_t len = 1;
        if (!ok(nc_inq_varndims(id, v, &nd), name) || !ok(nc_inq_vardimid(id, v, dims.data()), name)) return;
        for (int i = 0; i < nd; ++i) {
            std::size_t l = 0;
            ok(nc_inq_dimlen(id, dims[static_cast<std::size_t>(i)], &l), name);
            len *= l;
        }
        // Only the product of the dimensions is compared: 96 soundings on 200 heights must give
        // 19200 values. The test comes before the read because the netCDF call writes the whole
        // variable into `out`, which has room for n values.
        if (len != n) {
            if (error.empty()) error = "variable " + name + " has " + std::to_string(len) + " values, not " + std::to_string(n);
            return;
        }
        if (n > 0) ok(get(id, v, out.data()), name);
    }
    void floats(const std::string& name, std::size_t n, std::vector<float>& out) { read(name, n, out, nc_get_var_float); }
    // A missing attribute gives NaN and stores no error, so the noise model is optional while the
    // variables are required.
    double attribute(const char* name) {
        double x = NAN;
        if (nc_get_att_double(id, NC_GLOBAL, name, &x) != NC_NOERR) x = NAN;
        return x;
    }
};

}  // namespace

// The two dimensions are read first because they size every variable after them. On failure `c`
// may be partly filled, so it is to be used only after a true return.
bool read_companion(const std::string& path, bool profiles, Companion& c, std::string& error) {
    c = Companion{};
    c.path = path;
    NcIn nc;
    if (const int st = nc_open(path.c_str(), NC_NOWRITE, &nc.id); st != NC_NOERR) {
        // Back to -1, so that the destructor does not close a file that was never opened.
        nc.id = -1;
        error = "cannot read '" + path + "': " + nc_strerror(st);
        return false;
    }
    const std::size_t N = nc.dim("time"), H = nc.dim("height");
    nc.floats("height", H, c.height_km);
    nc.read("time", N, c.time_s, nc_get_var_double);
    nc.read("record", N, c.record, nc_get_var_long);
    nc.read("uncertainty_trials", N, c.trials, nc_get_var_int);
    nc.read("uncertainty_failed", N, c.failed, nc_get_var_int);
    nc.floats("hmF2_q05", N, c.hmF2_q05_km);
    nc.floats("hmF2_q95", N, c.hmF2_q95_km);
    if (profiles) {
        nc.floats("plasma_frequency_q05", N * H, c.f_q05_MHz);
        nc.floats("plasma_frequency_q95", N * H, c.f_q95_MHz);
    }
    c.height_sigma_km = nc.attribute("height_sigma_km");
    c.frequency_sigma_MHz = nc.attribute("frequency_sigma_MHz");
    if (!nc.error.empty()) {
        error = "'" + path + "' is not an uncertainty file of vorn: " + nc.error;
        return false;
    }
    return true;
}

#else

bool companion_support() { return false; }

bool read_companion(const std::string& path, bool, Companion& c, std::string& error) {
    c = Companion{};
    error = "cannot read '" + path + "': this vorn-plot was built without netCDF";
    return false;
}

#endif

// The first entry with the sounding's record number decides, and the search does not go on to a
// later one. If either side lacks a time, the number alone is enough.
CompanionMatch match_companion(const Companion& c, const Sounding& s) {
    CompanionMatch m;
    for (std::size_t i = 0; i < c.record.size(); ++i) {
        if (c.record[i] != s.record) continue;
        const bool timed = s.time_valid && std::isfinite(c.time_s[i]);
        // Half a second of tolerance lets rounded times agree, while a real difference marks the
        // companion as belonging to another file.
        if (timed && std::fabs(c.time_s[i] - s.unix_seconds) > 0.5) {
            m.mismatch = true;
            m.why = "its record " + std::to_string(s.record) + " is of another time than the sounding (" +
                    (s.iso_time.empty() ? "no time" : s.iso_time) + ")";
            return m;
        }
        // Set before the trial counts are looked at, so a caller can tell an entry without a
        // usable band from one that is absent.
        m.listed = true;
        if (c.trials[i] <= 0) {
            m.why = "record " + std::to_string(s.record) + " was not re-inverted (it has no profile)";
            return m;
        }
        if (c.trials[i] - c.failed[i] <= 0) {
            m.why = "none of the " + std::to_string(c.trials[i]) + " re-inversions of record " +
                    std::to_string(s.record) + " gave a profile";
            return m;
        }
        m.entry = static_cast<std::ptrdiff_t>(i);
        return m;
    }
    m.why = "no entry for record " + std::to_string(s.record);
    return m;
}

// `entry` must be a valid index, such as match_companion gives when it finds one; its -1 must not
// be passed on.
ProfileBand profile_band(const Companion& c, std::size_t entry) {
    ProfileBand b;
    const std::size_t H = c.height_km.size();
    b.height_km = c.height_km;
    // The quantiles lie entry after entry, so with 200 heights entry 2 takes values 400 to 599.
    // When the companion was read without profiles these vectors are empty, and the band gets NaN
    // at each height but keeps its hmF2 limits.
    if (c.f_q05_MHz.size() >= (entry + 1) * H && c.f_q95_MHz.size() >= (entry + 1) * H) {
        b.q05_MHz.assign(c.f_q05_MHz.begin() + static_cast<std::ptrdiff_t>(entry * H),
                         c.f_q05_MHz.begin() + static_cast<std::ptrdiff_t>((entry + 1) * H));
        b.q95_MHz.assign(c.f_q95_MHz.begin() + static_cast<std::ptrdiff_t>(entry * H),
                         c.f_q95_MHz.begin() + static_cast<std::ptrdiff_t>((entry + 1) * H));
    } else {
        b.q05_MHz.assign(H, NAN);
        b.q95_MHz.assign(H, NAN);
    }
    b.hmF2_q05_km = c.hmF2_q05_km[entry];
    b.hmF2_q95_km = c.hmF2_q95_km[entry];
    b.trials = c.trials[entry];
    b.failed = c.failed[entry];
    b.height_sigma_km = c.height_sigma_km;
    return b;
}

}  // namespace vorn::plot
