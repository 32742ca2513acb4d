// The netCDF file: CF-1.8, soundings along `time`, profiles as contiguous ragged arrays and on a
// common height grid.
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "run/safe_output.h"
#include "export/export_out.h"

namespace vorn::exporter {

using soundings::Sounding;

namespace {

// Missing values in the float and double variables: both the fill value declared in Nc::var and
// the value put where a sounding has no data.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The file being written and the first fault of any call on it. A file still open when this
// goes (a fault on the way) is aborted, so the library's exit handler never meets an open file.
struct Nc {
    // Zero or more while a file is open, else -1. The destructor relies on this to decide whether
    // there is something to abort.
    int id = -1;
    // Keeps the first fault; later ones do not replace it. Most members do nothing once it is set,
    // so a long run of definitions can be checked once at its end.
    int status = NC_NOERR;
    std::string where;
    std::vector<std::size_t> lengths;  // the length of each dimension by id, as it is written
    int record_dim = -1;               // the unlimited dimension `time`

    Nc() = default;
    Nc(const Nc&) = delete;
    Nc& operator=(const Nc&) = delete;
    ~Nc() {
        if (id >= 0) nc_abort(id);
    }
    bool good() const { return status == NC_NOERR; }
    // Closes the file; a close that fails aborts it.
    bool close() {
        // id is cleared whatever the outcome, since after a close or an abort the destructor must
        // not abort the same id again.
        const int st = nc_close(id);
        if (st != NC_NOERR) nc_abort(id);
        id = -1;
        return ok(st, "close");
    }

    // The result tells about this call alone, while good() tells about all calls so far: after an
    // earlier fault a successful call still returns true here. `where` is kept from the same call
    // as `status`, so that the message names the right place.
    bool ok(int st, const char* what) {
        if (st != NC_NOERR && status == NC_NOERR) {
            status = st;
            where = what;
        }
        return st == NC_NOERR;
    }
    void text(int var, const char* name, const std::string& v) {
        // The length goes in without the terminating null, which is why written_by_export_netcdf
        // can compare the text it reads with a plain string.
        if (good()) ok(nc_put_att_text(id, var, name, v.size(), v.c_str()), name);
    }
    // A dimension of length n. A dimension of length 0 can only be unlimited in netCDF: an empty
    // ragged set is defined after `time`, so that `time` stays the first unlimited dimension (the
    // record dimension readers take).
    int dim(const char* name, std::size_t n, bool unlimited = false) {
        int d = -1;
        // Returns -1 on a fault. The caller can pass that on without a check, because var() then
        // finds good() false and defines nothing.
        if (!good() || !ok(nc_def_dim(id, name, unlimited || n == 0 ? NC_UNLIMITED : n, &d), name)) return -1;
        // Indexed by dimension id, so the vector grows to the id just given. With `time` as id 0
        // and `status_word` as id 1 it holds {N, 20}.
        if (lengths.size() <= static_cast<std::size_t>(d)) lengths.resize(static_cast<std::size_t>(d) + 1, 0);
        lengths[static_cast<std::size_t>(d)] = n;
        // Set only for a dimension asked for as unlimited, not for one that became unlimited
        // because its length is 0.
        if (unlimited) record_dim = d;
        return d;
    }
    // Start and count of the whole of variable v, with the lengths the dimensions are written to.
    bool whole(int v, std::vector<std::size_t>& start, std::vector<std::size_t>& count) {
        int nd = 0;
        if (!ok(nc_inq_varndims(id, v, &nd), "inq_varndims")) return false;
        std::vector<int> d(static_cast<std::size_t>(nd));
        if (nd > 0 && !ok(nc_inq_vardimid(id, v, d.data()), "inq_vardimid")) return false;
        start.assign(d.size(), 0);
        count.clear();
        // The lengths come from our own table and not from the library, which reports for an
        // unlimited dimension the records written so far: 0 before the first write, so nothing
        // would be written.
        for (int x : d) count.push_back(x >= 0 && static_cast<std::size_t>(x) < lengths.size() ? lengths[x] : 0);
        return true;
    }
    // Writes the whole of variable v through fn, one of the nc_put_vara functions. n only tells
    // whether there is data; the amount read from `data` is the product of the dimension lengths,
    // so the vector must have exactly that size, N * 20 for status_words. A v of -1 is skipped,
    // which lets callers put variables that were not defined for this request.
    template <class T, class Put>
    void put(int v, const T* data, std::size_t n, Put fn, const char* what) {
        if (v < 0 || n == 0 || !good()) return;
        std::vector<std::size_t> start, count;
        if (whole(v, start, count)) ok(fn(id, v, start.data(), count.data(), data), what);
    }
    // A variable with its units, long_name and (optional) standard_name; floats and doubles get a
    // NaN fill value (coordinate variables none: CF allows none there), integers -1 only when
    // they can be missing (else readers turn them into floats to mask them).
    int var(const char* name, nc_type type, std::initializer_list<int> dims, const char* units,
            const char* long_name, const char* standard_name = nullptr, bool int_fill = false,
            bool coordinate = false) {
        int v = -1;
        std::vector<int> d(dims);
        if (!good() || !ok(nc_def_var(id, name, type, static_cast<int>(d.size()), d.data(), &v), name)) return -1;
        // record_dim is set by dim() alone. The uncertainty file defines its dimensions without
        // it, so this block is passed over there.
        if (!d.empty() && d[0] == record_dim) {
            // Along the record dimension the library's default chunks are far larger than the
            // variable: one chunk holds it whole.
            std::vector<std::size_t> chunk;
            // A chunk length of 0 is not allowed, hence at least 1 when there are no soundings.
            // For 500 soundings status_words gets one chunk of 500 x 20.
            for (int x : d) chunk.push_back(std::max<std::size_t>(1, lengths[static_cast<std::size_t>(x)]));
            ok(nc_def_var_chunking(id, v, NC_CHUNKED, chunk.data()), name);
        }
        if (coordinate) {
            // The third argument is the library's no_fill flag: 1 here switches filling off for
            // the variable, 0 in the branches below sets the given fill value.
            ok(nc_def_var_fill(id, v, 1, nullptr), name);
        } else if (type == NC_FLOAT) {
            const float f = NaNf;
            ok(nc_def_var_fill(id, v, 0, &f), name);
        } else if (type == NC_DOUBLE) {
            const double f = NaN;
            ok(nc_def_var_fill(id, v, 0, &f), name);
        } else if (type == NC_INT && int_fill) {
            const int f = -1;
            ok(nc_def_var_fill(id, v, 0, &f), name);
        }
        text(v, "units", units);
        text(v, "long_name", long_name);
        if (standard_name) text(v, "standard_name", standard_name);
        return v;
    }
    // The per-sounding count of a contiguous ragged array along `sample_dim`.
    // (`samples` false: the set is empty in the whole file and has no such dimension).
    int count(const char* name, int d_time, const char* long_name, const char* sample_dim, bool samples) {
        // The counts are what cuts the flat sample variables into soundings: those of sounding i
        // begin at the sum of the counts before it. With counts 3, 0, 2 the third sounding has
        // samples 3 and 4.
        const int v = var(name, NC_INT, {d_time}, "1", long_name);
        if (samples) text(v, "sample_dimension", sample_dim);
        return v;
    }
    // A chunked, compressed 1-D or 2-D variable (the large ones).
    void compress(int v) { ok(nc_def_var_deflate(id, v, 1, 1, 1), "deflate"); }
};

// One value per sounding in the order of the soundings, which is what a variable along `time`
// needs. The cast turns the size_t of the table lengths into the int that is written.
template <class T, class F>
std::vector<T> per_sounding(const std::vector<Sounding>& s, F f) {
    std::vector<T> v;
    v.reserve(s.size());
    for (const auto& x : s) v.push_back(static_cast<T>(f(x)));
    return v;
}

// Stations in the order they first appear, with empty codes left out: AA, BB, AA gives "AA BB".
std::string join_unique(const std::vector<Sounding>& s) {
    std::string out;
    std::set<std::string> seen;
    for (const auto& x : s) {
        if (x.station.empty() || !seen.insert(x.station).second) continue;
        if (!out.empty()) out += ' ';
        out += x.station;
    }
    return out;
}

}  // namespace

namespace {

// The netCDF library (and HDF5 under it) is not safe to call from two threads at once, and the
// batch and the watch write files side by side: every use of the library holds this lock. One of
// the process-wide services listed in state/runstate.h.
std::mutex& netcdf_lock() {
    // A static inside a function is initialised once even when two threads arrive together. The
    // mutex is not recursive, so code that holds it must not call a function here that takes it.
    static std::mutex m;  // process-wide on purpose
    return m;
}

}  // namespace

bool written_by_export_netcdf(const std::string& path, const std::string& head) {
    // The leading bytes are tested before the lock is taken, so a file of another kind neither
    // waits for a running export nor reaches the library.
    const bool hdf = head.rfind("\x89HDF\r\n\x1a\n", 0) == 0;
    // The byte after "CDF" is the format number: 1 classic, 2 with 64-bit offsets, 5 with 64-bit
    // data. The size test comes first because head may be shorter than four bytes.
    const bool classic = head.size() >= 4 && head.rfind("CDF", 0) == 0 && (head[3] == 1 || head[3] == 2 || head[3] == 5);
    if (!hdf && !classic) return false;
    const std::lock_guard<std::mutex> lock(netcdf_lock());
    int id = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return false;
    std::size_t n = 0;
    std::string source;
    // The bound keeps a foreign file with a huge attribute from being loaded; the text looked for
    // has 11 characters. The string is sized first, because the library writes n bytes into it
    // without a terminator.
    if (nc_inq_attlen(id, NC_GLOBAL, "source", &n) == NC_NOERR && n < 256) {
        source.resize(n);
        if (nc_get_att_text(id, NC_GLOBAL, "source", source.data()) != NC_NOERR) source.clear();
    }
    if (nc_close(id) != NC_NOERR) nc_abort(id);
    // Has to stay equal to the `source` attribute set in netcdf_file, or the tool no longer
    // recognises its own output and asks for --force. A file of write_uncertainty_netcdf carries
    // another source and gives false.
    return source == "vorn-export";
}

bool write_netcdf(const std::vector<Sounding>& all, const Request& r, std::string& error) {
    // Built in memory and written as one block of bytes: the library never meets a full disk,
    // and the file goes through the same checked writes as every other output.
    std::string image;
    // If the image cannot be built, write_file_safely is not called and r.output is left as it
    // was.
    return netcdf_image(all, r, image, error) && write_file_safely(r.output, image, error);
}

namespace {

bool netcdf_file(const std::vector<Sounding>& all, const Request& r, const std::string& file, std::string& error);
struct Scratch;
bool read_scratch(const Scratch& scratch, std::string& image, std::string& error);

// A scratch file in the memory-backed folder /dev/shm (else in TMPDIR or /tmp), removed when it
// goes (and by a signal). The library writes there as to any file: a write it cannot finish
// leaves it unable to close the file, and its exit handler then crashes, so the output itself,
// on a disk that may be full, is written by the checked writes of write_file_safely.
struct Scratch {
    std::string path;
    int slot = -1;
    Scratch() {
        // Done before the file exists, so the cleanup is already in place when the name is
        // registered.
        install_temp_cleanup();
        const char* tmp = std::getenv("TMPDIR");
        // The second folder is tried only when no file can be made in the first. An empty TMPDIR
        // counts as unset.
        for (std::string dir : {std::string("/dev/shm"), std::string(tmp && *tmp ? tmp : "/tmp")}) {
            std::string t = dir + "/.vorn-export-XXXXXX";
            // mkstemp replaces the X characters in t itself and creates the file. The descriptor
            // is not needed, since the library opens the file by name, but the file stays and
            // keeps the name taken.
            const int fd = ::mkstemp(t.data());
            if (fd < 0) continue;
            ::close(fd);
            // Set only on success. When both folders fail, path stays empty; the callers test for
            // that and report the errno of the last attempt.
            path = t;
            slot = register_temp_file(path);
            return;
        }
    }
    ~Scratch() {
        // Removed before it is unregistered: the other way round, a signal between the two steps
        // would leave the file behind.
        if (!path.empty()) ::unlink(path.c_str());
        unregister_temp_file(slot);
    }
};

}  // namespace

bool netcdf_image(const std::vector<Sounding>& all, const Request& r, std::string& image, std::string& error) {
    Scratch scratch;
    if (scratch.path.empty()) {
        error = "cannot make a scratch file in /dev/shm or the temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    {
        // The lock covers the library work alone. The Nc object lives inside netcdf_file, so its
        // close or abort also happens before the lock is released; reading the bytes back needs no
        // lock.
        const std::lock_guard<std::mutex> lock(netcdf_lock());
        if (!netcdf_file(all, r, scratch.path, error)) return false;
    }
    // Reads a finished file, because netcdf_file returns true only after a successful close.
    return read_scratch(scratch, image, error);
}

namespace {

bool read_scratch(const Scratch& scratch, std::string& image, std::string& error) {
    std::ifstream in(scratch.path, std::ios::binary);
    std::ostringstream o;
    // The whole file is held in memory, first in the stream and then in image, so the size of the
    // export bounds what this needs.
    o << in.rdbuf();
    if (!in) {
        error = "cannot read the netCDF file back from " + scratch.path;
        return false;
    }
    // image is assigned at the very end, so a failed read leaves the caller's string unchanged.
    image = o.str();
    return true;
}

// The file written at `file`; messages name r.output.
bool netcdf_file(const std::vector<Sounding>& all, const Request& r, const std::string& file, std::string& error) {
    const std::string& path = r.output;
    // The grid first: a grid that cannot be made creates no file.
    soundings::ProfileGrid grid;
    if (r.what.profiles) {
        grid = soundings::grid_profiles(all, r.grid_km);
        if (!grid.error.empty()) {
            error = "no common height grid: " + grid.error + " (see --grid)";
            return false;
        }
    }
    // What follows has two halves, all definitions up to nc_enddef and then all data. Most calls
    // in them are not checked singly: Nc keeps the first fault, and it is looked at once after
    // each half.
    Nc nc;
    // Returns false, so that a fault can be reported and passed on in one return statement. It
    // reads nc.where and nc.status and so makes sense only after a failed call.
    auto fault = [&] {
        error = "netCDF error in '" + path + "' at " + nc.where + ": " + nc_strerror(nc.status);
        return false;
    };
    if (!nc.ok(nc_create(file.c_str(), NC_CLOBBER | NC_NETCDF4, &nc.id), "create")) {
        // No file is open after a failed create; the reset keeps the destructor from aborting an
        // id that does not exist.
        nc.id = -1;
        error = "cannot create '" + path + "': " + nc_strerror(nc.status);
        return false;
    }
    // The variables are written whole, so filling them beforehand would be wasted work. Variables
    // that need a fill value set one for themselves in Nc::var.
    nc.ok(nc_set_fill(nc.id, NC_NOFILL, nullptr), "set_fill");
    const std::size_t N = all.size();
    int d_time, d_word;
    // `time` is the record dimension, so that a reader takes the soundings as time steps.
    d_time = nc.dim("time", N, true);
    d_word = nc.dim("status_word", 20);

    // Global attributes.
    const int G = NC_GLOBAL;
    nc.text(G, "Conventions", "CF-1.8");
    nc.text(G, "title", "Ionospheric soundings: scaled characteristics, traces and electron-density profiles");
    nc.text(G, "source", "vorn-export");
    nc.text(G, "history", r.history);
    nc.text(G, "station", join_unique(all));
    {
        // Each range starts inverted, so the first finite value replaces both ends. With no finite
        // latitude la0 stays above la1 and none of the position attributes is written.
        float la0 = INFINITY, la1 = -INFINITY, lo0 = INFINITY, lo1 = -INFINITY;
        double t0 = INFINITY, t1 = -INFINITY;
        std::string ts0, ts1;
        for (const auto& s : all) {
            if (std::isfinite(s.latitude)) la0 = std::min(la0, s.latitude), la1 = std::max(la1, s.latitude);
            if (std::isfinite(s.longitude)) lo0 = std::min(lo0, s.longitude), lo1 = std::max(lo1, s.longitude);
            // Two separate tests, since one sounding can be both the earliest and the latest, as
            // in a file with a single record. The ISO text is stored together with the number it
            // belongs to.
            if (s.time_valid && s.unix_seconds < t0) t0 = s.unix_seconds, ts0 = s.iso_time;
            if (s.time_valid && s.unix_seconds > t1) t1 = s.unix_seconds, ts1 = s.iso_time;
        }
        if (la0 <= la1) {
            auto put = [&](const char* name, const float& v, const char* what) {
                nc.ok(nc_put_att_float(nc.id, G, name, NC_FLOAT, 1, &v), what);
            };
            put("geospatial_lat_min", la0, "lat");
            put("geospatial_lat_max", la1, "lat");
            put("geospatial_lon_min", lo0, "lon");
            put("geospatial_lon_max", lo1, "lon");
            // Exact equality: these two are written when all finite positions are one and the
            // same, not when they merely lie close together.
            if (la0 == la1 && lo0 == lo1) {
                put("station_latitude", la0, "lat");
                put("station_longitude", lo0, "lon");
            }
        }
        // Empty when no sounding had a valid time; the file then has no time coverage.
        if (!ts0.empty()) {
            nc.text(G, "time_coverage_start", ts0);
            nc.text(G, "time_coverage_end", ts1);
        }
    }

    // Per-sounding variables.
    const int v_time = nc.var("time", NC_DOUBLE, {d_time}, "seconds since 1970-01-01 00:00:00", "time (UT)", "time",
                              false, true);
    nc.text(v_time, "calendar", "standard");
    nc.text(v_time, "axis", "T");
    const int v_lat = nc.var("latitude", NC_FLOAT, {d_time}, "degrees_north", "station latitude", "latitude");
    const int v_lon = nc.var("longitude", NC_FLOAT, {d_time}, "degrees_east", "station longitude", "longitude");
    // Variable-length strings exist only in the netCDF-4 format, which is one reason the file is
    // created with NC_NETCDF4.
    const int v_station = nc.var("station", NC_STRING, {d_time}, "1", "station code");
    const int v_file = nc.var("file", NC_STRING, {d_time}, "1", "input file");
    const int v_record = nc.var("record", NC_INT, {d_time}, "1", "record number in the input file");
    const int v_version = nc.var("format_version", NC_INT, {d_time}, "1", "format version of the record");
    const int v_status = nc.var("status", NC_INT, {d_time}, "1", "inversion status (2 = profile inverted)",
                                nullptr, true);
    const int v_words = nc.var("status_words", NC_INT, {d_time, d_word}, "1", "status words 1-20 (analysis flags)",
                               nullptr, true);
    // Defined for each request: r.what.characteristics is not consulted here. v_chars gets its ids
    // in the order of defs, and the data loop relies on that order.
    const auto& defs = soundings::characteristic_defs();
    std::vector<int> v_chars;
    for (const auto& d : defs) {
        const int v = nc.var(d.name, NC_FLOAT, {d_time}, d.units, d.long_name);
        nc.text(v, "coordinates", "time latitude longitude");
        v_chars.push_back(v);
    }
    // The trace fit of each sounding's profile.
    const std::vector<soundings::TraceFit> fits = trace_fits(all);
    const auto& fcols = soundings::fit_columns();
    std::vector<int> v_fits;
    // Count columns are stored as integers with -1 for missing, the others as floats with NaN; the
    // data half makes the same distinction.
    for (const auto& c : fcols) {
        const int v = nc.var(c.name.c_str(), c.count ? NC_INT : NC_FLOAT, {d_time}, c.units, c.long_name.c_str(),
                             nullptr, c.count);
        nc.text(v, "coordinates", "time latitude longitude");
        if (c.name == "trace_fit_poor") {
            const int flags[2] = {0, 1};
            nc.ok(nc_put_att_int(nc.id, v, "flag_values", NC_INT, 2, flags), "flag_values");
            nc.text(v, "flag_meanings", "explained_by_profile poor_trace_fit");
        }
        v_fits.push_back(v);
    }

    // Stay at -1 without --scaled-from; then neither variable is in the file.
    int v_scaled[2] = {-1, -1};
    if (r.scaled) {
        v_scaled[0] = nc.var("foF2_scaled", NC_FLOAT, {d_time}, "MHz", "foF2 as scaled in the input (--scaled-from)");
        v_scaled[1] = nc.var("foF1_scaled", NC_FLOAT, {d_time}, "MHz", "foF1 as scaled in the input (--scaled-from)");
        for (int v : v_scaled) nc.text(v, "coordinates", "time latitude longitude");
    }

    // Profiles: the common grid and the ragged tables.
    int v_height = -1, v_fgrid = -1, v_ngrid = -1, v_pcount = -1, v_ph = -1, v_pf = -1, v_pn = -1;
    int v_ecount = -1, v_eh = -1, v_ef = -1, v_en = -1;
    int v_qcount = -1, v_q[6] = {-1, -1, -1, -1, -1, -1}, v_qr = -1, v_qo = -1;
    // Totals over all soundings, which become the lengths of the sample dimensions. The vectors
    // flattened in the data half must reach the same sizes, since Nc::put takes its counts from
    // the dimensions. Profile and Ea points are counted by their heights, so each height needs its
    // frequency.
    std::size_t npoint = 0, nea = 0, nqp = 0, ntrace = 0;
    for (const auto& s : all) {
        npoint += s.profile_height_km.size();
        nea += s.ea_height_km.size();
        nqp += s.qp.size();
        for (const auto& t : s.traces) ntrace += t.frequency_MHz.size();
    }
    // An empty set (no heights, points or segments in the whole file) has no dimension and no
    // variables of its own, only its count (all 0): a dimension of length 0 could only be
    // unlimited, and readers take the first such for the time axis or cannot make an axis of it.
    if (r.what.profiles) {
        if (!grid.height_km.empty()) {
            const int d_h = nc.dim("height", grid.height_km.size());
            v_height = nc.var("height", NC_FLOAT, {d_h}, "km", "true height", "altitude", false, true);
            nc.text(v_height, "positive", "up");
            nc.text(v_height, "axis", "Z");
            v_fgrid = nc.var("plasma_frequency", NC_FLOAT, {d_time, d_h}, "MHz",
                             "plasma frequency on the common height grid (NaN outside the profile)");
            v_ngrid = nc.var("electron_density", NC_FLOAT, {d_time, d_h}, "m-3",
                             "electron density on the common height grid (NaN outside the profile)");
            // Replaces the single chunk that var() chose. Up to 64 soundings by the full height
            // grid keeps a block small enough to read alone: 1000 soundings on 400 heights give
            // chunks of 64 x 400 floats, about 100 kB. The lower bound 1 serves a file without
            // soundings.
            const std::size_t chunk[2] = {std::clamp<std::size_t>(N, 1, 64), grid.height_km.size()};
            for (int v : {v_fgrid, v_ngrid}) {
                nc.ok(nc_def_var_chunking(nc.id, v, NC_CHUNKED, chunk), "chunking");
                // Follows the chunking, because only chunked variables can be compressed. It
                // shuffles the bytes and deflates at level 1, the fastest.
                nc.compress(v);
            }
        }
        v_pcount = nc.count("profile_count", d_time, "number of profile-table points of the sounding", "profile_point",
                            npoint > 0);
        if (npoint > 0) {
            const int d_p = nc.dim("profile_point", npoint);
            v_ph = nc.var("profile_height", NC_FLOAT, {d_p}, "km", "true height of the profile table", "altitude");
            nc.text(v_ph, "positive", "up");
            v_pf = nc.var("profile_plasma_frequency", NC_FLOAT, {d_p}, "MHz", "plasma frequency of the profile table");
            v_pn = nc.var("profile_electron_density", NC_FLOAT, {d_p}, "m-3", "electron density of the profile table");
        }
        v_ecount = nc.count("ea_count", d_time, "number of Ea-table points of the sounding", "ea_point", nea > 0);
        if (nea > 0) {
            const int d_e = nc.dim("ea_point", nea);
            v_eh = nc.var("ea_height", NC_FLOAT, {d_e}, "km", "true height of the Ea table", "altitude");
            nc.text(v_eh, "positive", "up");
            v_ef = nc.var("ea_plasma_frequency", NC_FLOAT, {d_e}, "MHz", "plasma frequency of the Ea table");
            v_en = nc.var("ea_electron_density", NC_FLOAT, {d_e}, "m-3", "electron density of the Ea table");
        }
        v_qcount = nc.count("qp_count", d_time, "number of quasi-parabolic segments of the sounding", "qp_segment",
                            nqp > 0);
        if (nqp > 0) {
            const int d_q = nc.dim("qp_segment", nqp);
            v_q[0] = nc.var("qp_lower_radius", NC_DOUBLE, {d_q}, "km", "geocentric radius of the segment's lower boundary");
            v_q[1] = nc.var("qp_upper_radius", NC_DOUBLE, {d_q}, "km", "geocentric radius of the segment's upper boundary");
            v_q[2] = nc.var("qp_A", NC_DOUBLE, {d_q}, "MHz2 km2", "coefficient A of fN^2 = A/r^2 + B/r + C");
            v_q[3] = nc.var("qp_B", NC_DOUBLE, {d_q}, "MHz2 km", "coefficient B of fN^2 = A/r^2 + B/r + C");
            v_q[4] = nc.var("qp_C", NC_DOUBLE, {d_q}, "MHz2", "coefficient C of fN^2 = A/r^2 + B/r + C");
            v_q[5] = nc.var("qp_max_rel_error", NC_DOUBLE, {d_q}, "1", "largest relative error of the segment in fN^2");
        }
        // These two run along `time` and not along the segments, so they are defined even when no
        // sounding has a segment.
        v_qr = nc.var("qp_earth_radius", NC_DOUBLE, {d_time}, "km", "Earth radius the segment radii are based on");
        v_qo = nc.var("qp_origin", NC_BYTE, {d_time}, "1", "who made the quasi-parabolic chain");
        // The values of s.qp_origin, cast to a number in the data half, must follow this numbering
        // and the order of the names in flag_meanings. The attribute has the byte type of its
        // variable, as CF asks.
        const signed char origins[3] = {0, 1, 2};
        nc.ok(nc_put_att_schar(nc.id, v_qo, "flag_values", NC_BYTE, 3, origins), "flag_values");
        nc.text(v_qo, "flag_meanings", "no_chain record_profile writing_system");
        nc.text(v_qo, "comment",
                "record_profile: the chain of the record's own profile (a vorn record whose chain reproduces its "
                "profile table); writing_system: a chain the system that wrote the record made, left as read");
    }
    int v_tcount = -1, v_tl = -1, v_tf = -1, v_th = -1, v_tp = -1;
    if (r.what.traces) {
        v_tcount = nc.count("trace_count", d_time, "number of trace points of the sounding", "trace_point", ntrace > 0);
        if (ntrace > 0) {
            const int d_t = nc.dim("trace_point", ntrace);
            v_tl = nc.var("trace_layer", NC_BYTE, {d_t}, "1", "layer of the trace point (ordinary wave)");
            // Layer numbers 1 to 5 pair with the five names in order, so 3 is F2. t.layer is
            // written as a bare number and has to keep this numbering.
            const signed char flags[5] = {1, 2, 3, 4, 5};
            nc.ok(nc_put_att_schar(nc.id, v_tl, "flag_values", NC_BYTE, 5, flags), "flag_values");
            nc.text(v_tl, "flag_meanings", "E F1 F2 Es Ea");
            v_tf = nc.var("trace_frequency", NC_FLOAT, {d_t}, "MHz", "sounding frequency of the trace point");
            v_th = nc.var("trace_virtual_height", NC_FLOAT, {d_t}, "km", "virtual height of the trace point");
            v_tp = nc.var("trace_predicted_virtual_height", NC_FLOAT, {d_t}, "km",
                          "virtual height the profile predicts at the trace point (ordinary wave; NaN where the "
                          "profile does not reflect it, for Es and without a profile table)");
        }
    }
    // The one check for all definitions above. Without it a file lacking a variable would go on to
    // the data half.
    if (!nc.good()) return fault();
    if (!nc.ok(nc_enddef(nc.id), "enddef")) return fault();

    // Data.
    if (N > 0) {
        auto put_f = [&](int v, const std::vector<float>& x) { nc.put(v, x.data(), x.size(), nc_put_vara_float, "put"); };
        auto put_d = [&](int v, const std::vector<double>& x) { nc.put(v, x.data(), x.size(), nc_put_vara_double, "put"); };
        auto put_i = [&](int v, const std::vector<int>& x) { nc.put(v, x.data(), x.size(), nc_put_vara_int, "put"); };
        put_d(v_time, per_sounding<double>(all, [](const Sounding& s) { return s.unix_seconds; }));
        put_f(v_lat, per_sounding<float>(all, [](const Sounding& s) { return s.latitude; }));
        put_f(v_lon, per_sounding<float>(all, [](const Sounding& s) { return s.longitude; }));
        // Pointers into the strings of `all`, not copies. They hold because `all` is const and
        // outlives the call.
        std::vector<const char*> st, fi;
        for (const auto& s : all) {
            st.push_back(s.station.c_str());
            fi.push_back(s.source.c_str());
        }
        // The library's parameter lacks a const that our data has. The cast only fits the types
        // together; the strings are read, not changed.
        auto put_s = [](int ncid, int v, const std::size_t* start, const std::size_t* n, const char* const* d) {
            return nc_put_vara_string(ncid, v, start, n, const_cast<const char**>(d));
        };
        nc.put(v_station, st.data(), st.size(), put_s, "station");
        nc.put(v_file, fi.data(), fi.size(), put_s, "file");
        put_i(v_record, per_sounding<int>(all, [](const Sounding& s) { return s.record; }));
        put_i(v_version, per_sounding<int>(all, [](const Sounding& s) { return s.version; }));
        put_i(v_status, per_sounding<int>(all, [](const Sounding& s) { return s.inversion_status(); }));
        std::vector<int> words;
        // Row after row, the order netCDF expects with `time` as the first dimension: word w of
        // sounding i lies at i * 20 + w, so the third sounding starts at 40.
        for (const auto& s : all) words.insert(words.end(), s.status_words.begin(), s.status_words.end());
        put_i(v_words, words);
        // s.characteristics is indexed like defs, so both must list the characteristics in the
        // same order.
        for (std::size_t k = 0; k < defs.size(); ++k)
            put_f(v_chars[k], per_sounding<float>(all, [k](const Sounding& s) { return s.characteristics[k]; }));
        {
            std::vector<std::vector<float>> fv;
            // One row of values per sounding, indexed by the same k as fcols.
            for (const auto& f : fits) fv.push_back(soundings::fit_values(f));
            for (std::size_t k = 0; k < fcols.size(); ++k) {
                if (fcols[k].count) {
                    std::vector<int> x;
                    // Casting NaN to int is undefined, so it is tested first and becomes -1, the
                    // fill value of the count columns.
                    for (const auto& v : fv) x.push_back(std::isfinite(v[k]) ? static_cast<int>(v[k]) : -1);
                    put_i(v_fits[k], x);
                } else {
                    std::vector<float> x;
                    for (const auto& v : fv) x.push_back(v[k]);
                    put_f(v_fits[k], x);
                }
            }
        }

        for (int k = 0; k < 2 && r.scaled; ++k) {
            std::vector<float> v;
            // A list shorter than the soundings leaves the rest missing instead of reading past
            // its end.
            for (std::size_t i = 0; i < N; ++i) v.push_back(i < r.scaled_values.size() ? r.scaled_values[i][k] : NaNf);
            put_f(v_scaled[k], v);
        }
        if (r.what.profiles) {
            put_f(v_height, grid.height_km);
            if (!grid.height_km.empty()) {
                put_f(v_fgrid, grid.frequency_MHz);
                // The frequencies are one flat block with a row per sounding. The density is
                // worked out cell by cell at the same index, so both variables share one layout.
                std::vector<float> dens(grid.frequency_MHz.size());
                for (std::size_t k = 0; k < dens.size(); ++k)
                    dens[k] = static_cast<float>(soundings::electron_density_m3(grid.frequency_MHz[k]));
                put_f(v_ngrid, dens);
            }
            // Flat columns over all soundings. Those of one table are extended in the same pass,
            // so index j means the same point in each of them and the counts alone divide them.
            std::vector<float> ph, pf, pn, eh, ef, en;
            std::vector<double> q[6];
            for (const auto& s : all) {
                ph.insert(ph.end(), s.profile_height_km.begin(), s.profile_height_km.end());
                pf.insert(pf.end(), s.profile_frequency_MHz.begin(), s.profile_frequency_MHz.end());
                for (float f : s.profile_frequency_MHz)
                    pn.push_back(static_cast<float>(soundings::electron_density_m3(f)));
                eh.insert(eh.end(), s.ea_height_km.begin(), s.ea_height_km.end());
                ef.insert(ef.end(), s.ea_frequency_MHz.begin(), s.ea_frequency_MHz.end());
                for (float f : s.ea_frequency_MHz) en.push_back(static_cast<float>(soundings::electron_density_m3(f)));
                for (const auto& seg : s.qp) {
                    // The order of q is that of the ids in v_q, lower radius first and largest
                    // error last; the two are joined by index alone.
                    q[0].push_back(seg.lower_radius_km);
                    q[1].push_back(seg.upper_radius_km);
                    q[2].push_back(seg.A);
                    q[3].push_back(seg.B);
                    q[4].push_back(seg.C);
                    q[5].push_back(seg.max_error);
                }
            }
            put_i(v_pcount, per_sounding<int>(all, [](const Sounding& s) { return s.profile_height_km.size(); }));
            put_f(v_ph, ph);
            put_f(v_pf, pf);
            put_f(v_pn, pn);
            put_i(v_ecount, per_sounding<int>(all, [](const Sounding& s) { return s.ea_height_km.size(); }));
            put_f(v_eh, eh);
            put_f(v_ef, ef);
            put_f(v_en, en);
            put_i(v_qcount, per_sounding<int>(all, [](const Sounding& s) { return s.qp.size(); }));
            for (int k = 0; k < 6; ++k) put_d(v_q[k], q[k]);
            put_d(v_qr, per_sounding<double>(all, [](const Sounding& s) { return s.qp_earth_radius_km; }));
            // The enumeration goes through int and is then narrowed to the byte the variable
            // stores.
            const auto qo = per_sounding<signed char>(all, [](const Sounding& s) { return static_cast<int>(s.qp_origin); });
            nc.put(v_qo, qo.data(), qo.size(), nc_put_vara_schar, "qp_origin");
        }
        if (r.what.traces) {
            std::vector<signed char> tl;
            std::vector<float> tf, th, tp;
            std::vector<int> tc;
            for (std::size_t i = 0; i < N; ++i) {
                const Sounding& s = all[i];
                int n = 0;
                for (const auto& t : s.traces) {
                    // Has to yield one value per point of the trace, NaN where there is no
                    // prediction. A missing one would shift the predictions of all later points
                    // against their frequencies.
                    const std::vector<float> p = soundings::predicted_heights(fits[i], t);
                    tp.insert(tp.end(), p.begin(), p.end());
                    // The layer is repeated for each point: a trace of three points in layer 2
                    // adds 2, 2, 2.
                    tl.insert(tl.end(), t.frequency_MHz.size(), static_cast<signed char>(t.layer));
                    tf.insert(tf.end(), t.frequency_MHz.begin(), t.frequency_MHz.end());
                    th.insert(th.end(), t.virtual_height_km.begin(), t.virtual_height_km.end());
                    // Counts the points of all traces of the sounding together. Two traces of 10
                    // and 15 points give 25, and a reader tells them apart by trace_layer.
                    n += static_cast<int>(t.frequency_MHz.size());
                }
                tc.push_back(n);
            }
            put_i(v_tcount, tc);
            nc.put(v_tl, tl.data(), tl.size(), nc_put_vara_schar, "trace_layer");
            put_f(v_tf, tf);
            put_f(v_th, th);
            put_f(v_tp, tp);
        }
    }
    if (!nc.good()) return fault();
    // Buffered data may reach the file only now, so the close can fail although each put
    // succeeded. Its result counts like any other.
    if (!nc.close()) return fault();
    return true;
}

}  // namespace

namespace {

// The companion file at `file`; messages name f.output.
bool uncertainty_file(const std::vector<Sounding>& all, const std::vector<uncertainty::Result>& res,
                      const UncertaintyFile& f, const std::string& file, std::string& error) {
    Nc nc;
    auto fault = [&] {
        error = "netCDF error in '" + f.output + "' at " + nc.where + ": " + nc_strerror(nc.status);
        return false;
    };
    if (!nc.ok(nc_create(file.c_str(), NC_CLOBBER | NC_NETCDF4, &nc.id), "create")) {
        nc.id = -1;
        error = "cannot create '" + f.output + "': " + nc_strerror(nc.status);
        return false;
    }
    nc.ok(nc_set_fill(nc.id, NC_NOFILL, nullptr), "set_fill");
    const std::size_t N = all.size(), H = f.height_km.size();
    int d_time, d_h;
    // Defined directly and not through Nc::dim: `time` has a fixed length here, and record_dim and
    // lengths stay unset. Nc::put would therefore find counts of 0, which is why the data below
    // goes through nc_put_var calls that write a whole variable by themselves.
    nc.ok(nc_def_dim(nc.id, "time", N, &d_time), "time");
    nc.ok(nc_def_dim(nc.id, "height", H, &d_h), "height");
    const int G = NC_GLOBAL;
    nc.text(G, "Conventions", "CF-1.8");
    nc.text(G, "title", "Uncertainty of ionospheric electron-density profiles by re-inversion");
    nc.text(G, "source", "vorn --uncertainty");
    nc.text(G, "history", f.history);
    nc.text(G, "station", join_unique(all));
    nc.text(G, "uncertainty_method",
            "each sounding inverted again uncertainty_trials times, its scaled ordinary-wave virtual heights (E, F1, "
            "F2, Ea traces) perturbed by independent Gaussian errors of standard deviation height_sigma_km and its "
            "scaled critical frequencies foE, foF1, foF2 by errors of frequency_sigma_MHz; _std is the sample "
            "standard deviation and _q05/_q95 the 5 % and 95 % quantiles over the trials that gave a profile");
    {
        // Local copies, because the library takes the attribute values by pointer and in exactly
        // these types.
        const int n = f.options.trials;
        const double hs = f.options.height_sigma_km, fs = f.options.frequency_sigma_MHz;
        nc.ok(nc_put_att_int(nc.id, G, "uncertainty_trials", NC_INT, 1, &n), "uncertainty_trials");
        nc.ok(nc_put_att_double(nc.id, G, "height_sigma_km", NC_DOUBLE, 1, &hs), "height_sigma_km");
        nc.ok(nc_put_att_double(nc.id, G, "frequency_sigma_MHz", NC_DOUBLE, 1, &fs), "frequency_sigma_MHz");
        const unsigned long long seed = f.options.seed;
        nc.ok(nc_put_att_ulonglong(nc.id, G, "seed", NC_UINT64, 1, &seed), "seed");
    }
    const int v_time = nc.var("time", NC_DOUBLE, {d_time}, "seconds since 1970-01-01 00:00:00", "time (UT)", "time");
    nc.text(v_time, "calendar", "standard");
    nc.text(v_time, "axis", "T");
    const int v_lat = nc.var("latitude", NC_FLOAT, {d_time}, "degrees_north", "station latitude", "latitude");
    const int v_lon = nc.var("longitude", NC_FLOAT, {d_time}, "degrees_east", "station longitude", "longitude");
    const int v_record = nc.var("record", NC_INT, {d_time}, "1", "record number in the output file");
    const int v_trials = nc.var("uncertainty_trials", NC_INT, {d_time}, "1", "re-inversions made of the sounding");
    const int v_failed = nc.var("uncertainty_failed", NC_INT, {d_time}, "1",
                                "re-inversions that gave no profile table");
    const int v_height = nc.var("height", NC_FLOAT, {d_h}, "km", "true height", "altitude");
    nc.text(v_height, "positive", "up");
    nc.text(v_height, "axis", "Z");

    // A value and its three ancillaries.
    struct Four {
        // Index 0 is the value itself, 1 to 3 are its _std, _q05 and _q95. `kinds`, `words` and
        // `field` keep the same order.
        int v[4] = {-1, -1, -1, -1};
    };
    const char* kinds[3] = {"_std", "_q05", "_q95"};
    const char* words[3] = {"standard deviation over the re-inversions of ", "5 % quantile over the re-inversions of ",
                            "95 % quantile over the re-inversions of "};
    // Defines the four variables of one quantity and links them: foF2 gets the ancillary_variables
    // text "foF2_std foF2_q05 foF2_q95", by which CF readers find the spread that belongs to the
    // value.
    auto define = [&](const std::string& name, std::initializer_list<int> dims, const char* units,
                      const std::string& long_name, bool coords) {
        Four x;
        x.v[0] = nc.var(name.c_str(), NC_FLOAT, dims, units, long_name.c_str());
        std::string anc;
        for (int k = 0; k < 3; ++k) {
            const std::string n = name + kinds[k];
            x.v[k + 1] = nc.var(n.c_str(), NC_FLOAT, dims, units, (words[k] + long_name).c_str());
            anc += (k ? " " : "") + n;
        }
        nc.text(x.v[0], "ancillary_variables", anc);
        if (coords)
            for (int v : x.v) nc.text(v, "coordinates", "time latitude longitude");
        return x;
    };
    const auto& names = uncertainty::characteristic_names();
    const auto& defs = soundings::characteristic_defs();
    std::vector<Four> v_chars;
    for (const auto& name : names) {
        // Turns the name into a position in defs to borrow its units and long name. Each name must
        // be a known characteristic, since the index is used without a check.
        const auto& d = defs[static_cast<std::size_t>(soundings::characteristic_index(name))];
        v_chars.push_back(define(d.name, {d_time}, d.units, d.long_name, true));
    }
    const Four v_f = define("plasma_frequency", {d_time, d_h}, "MHz",
                            "plasma frequency on the common height grid (NaN outside the profile)", false);
    const Four v_n = define("electron_density", {d_time, d_h}, "m-3",
                            "electron density on the common height grid (NaN outside the profile)", false);
    // Chunk lengths of 0 are not allowed, so an empty file or an empty grid keeps the library's
    // own layout.
    if (N > 0 && H > 0) {
        const std::size_t chunk[2] = {std::min<std::size_t>(N, 64), H};
        for (const Four* x : {&v_f, &v_n})
            for (int v : x->v) {
                nc.ok(nc_def_var_chunking(nc.id, v, NC_CHUNKED, chunk), "chunking");
                nc.compress(v);
            }
    }
    if (!nc.good()) return fault();
    if (!nc.ok(nc_enddef(nc.id), "enddef")) return fault();

    if (N > 0) {
        // The library reads as many values as the variable has, whatever the size of x. The
        // vectors must therefore hold N values, H for the height, or N * H on the grid.
        auto put_f = [&](int v, const std::vector<float>& x) {
            if (!x.empty() && nc.good()) nc.ok(nc_put_var_float(nc.id, v, x.data()), "put");
        };
        auto put_i = [&](int v, const std::vector<int>& x) {
            if (!x.empty() && nc.good()) nc.ok(nc_put_var_int(nc.id, v, x.data()), "put");
        };
        const std::vector<double> t = per_sounding<double>(all, [](const Sounding& s) { return s.unix_seconds; });
        if (nc.good()) nc.ok(nc_put_var_double(nc.id, v_time, t.data()), "put");
        put_f(v_lat, per_sounding<float>(all, [](const Sounding& s) { return s.latitude; }));
        put_f(v_lon, per_sounding<float>(all, [](const Sounding& s) { return s.longitude; }));
        put_i(v_record, per_sounding<int>(all, [](const Sounding& s) { return s.record; }));
        // Null for a sounding beyond the end of res. Such a sounding is written with 0 trials, 0
        // failures and NaN spreads.
        auto result = [&](std::size_t i) -> const uncertainty::Result* { return i < res.size() ? &res[i] : nullptr; };
        std::vector<int> tr, fa;
        for (std::size_t i = 0; i < N; ++i) {
            tr.push_back(result(i) ? result(i)->trials : 0);
            fa.push_back(result(i) ? result(i)->failed : 0);
        }
        put_i(v_trials, tr);
        put_i(v_failed, fa);
        put_f(v_height, f.height_km);
        // k counts from 1 here, matching the places in Four::v after the value itself.
        auto field = [](const uncertainty::Spread& s, int k) { return k == 1 ? s.std : k == 2 ? s.q05 : s.q95; };
        for (std::size_t c = 0; c < names.size(); ++c) {
            // The value is that of the sounding, not a mean over the trials. It is looked up by
            // name because c counts `names`, whose positions differ from those in defs.
            put_f(v_chars[c].v[0], per_sounding<float>(all, [&](const Sounding& s) { return s.characteristic(names[c]); }));
            for (int k = 1; k <= 3; ++k) {
                std::vector<float> x;
                for (std::size_t i = 0; i < N; ++i) {
                    const auto* r = result(i);
                    x.push_back(r && c < r->characteristics.size() ? field(r->characteristics[c], k) : NaNf);
                }
                put_f(v_chars[c].v[k], x);
            }
        }
        if (H > 0) {
            // Filled with NaN beforehand, so that cells outside a profile stay missing if nothing
            // is stored in them. Row i begins at i * H: with 400 heights the third sounding starts
            // at 800.
            std::vector<float> fv(N * H, NaNf), nv(N * H, NaNf);
            for (std::size_t i = 0; i < N; ++i) soundings::profile_on_heights(all[i], f.height_km, &fv[i * H]);
            // The density is worked out for finite frequencies alone; the other cells keep the NaN
            // they were made with.
            for (std::size_t k = 0; k < fv.size(); ++k)
                if (std::isfinite(fv[k])) nv[k] = static_cast<float>(soundings::electron_density_m3(fv[k]));
            put_f(v_f.v[0], fv);
            put_f(v_n.v[0], nv);
            for (int k = 1; k <= 3; ++k) {
                std::vector<float> xf(N * H, NaNf), xn(N * H, NaNf);
                for (std::size_t i = 0; i < N; ++i) {
                    const auto* r = result(i);
                    // A result on a grid of another size, or without one, cannot be laid beside
                    // these heights; its row stays NaN. The density spreads are taken to be as
                    // many as the frequency spreads, the only length tested.
                    if (!r || r->plasma_frequency_MHz.size() != H) continue;
                    for (std::size_t h = 0; h < H; ++h) {
                        xf[i * H + h] = field(r->plasma_frequency_MHz[h], k);
                        xn[i * H + h] = field(r->electron_density_m3[h], k);
                    }
                }
                put_f(v_f.v[k], xf);
                put_f(v_n.v[k], xn);
            }
        }
    }
    if (!nc.good()) return fault();
    if (!nc.close()) return fault();
    return true;
}

}  // namespace

bool write_uncertainty_netcdf(const std::vector<Sounding>& all, const std::vector<uncertainty::Result>& results,
                              const UncertaintyFile& f, std::string& error) {
    Scratch scratch;
    if (scratch.path.empty()) {
        error = "cannot make a scratch file in /dev/shm or the temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    {
        // The same lock as in netcdf_image, released before the file is read back and the output
        // written, so a slow disk does not hold up other threads.
        const std::lock_guard<std::mutex> lock(netcdf_lock());
        if (!uncertainty_file(all, results, f, scratch.path, error)) return false;
    }
    std::string image;
    // f.output is touched only once the complete image is in memory; a failure before that leaves
    // an existing file in place.
    return read_scratch(scratch, image, error) && write_file_safely(f.output, image, error);
}

}  // namespace vorn::exporter
