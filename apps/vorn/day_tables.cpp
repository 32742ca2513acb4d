// The day tables and pictures of `vorn watch` (day_tables.h).
#include "vorn/day_tables.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "readout/sounding_data.h"
#include "run/safe_output.h"
#if VORN_WATCH_EXPORT
#include "export/export_out.h"
#endif
#if VORN_WATCH_PLOT
#include "plot/plots.h"
#endif

namespace vorn::watch {

using soundings::Sounding;

// The build must define both macros with a value: an undefined one would pass as 0 in #if but
// would not compile in these expressions.
bool tables_built() { return VORN_WATCH_EXPORT != 0; }
bool pictures_built() { return VORN_WATCH_PLOT != 0; }

// Does nothing in a build without pictures, so callers need no condition of their own.
void release_drawing() {
#if VORN_WATCH_PLOT
    plot::release_static_data();
#endif
}

// Keeps ASCII letters, digits, - and _, and replaces each other character, so a station name from
// a file forms one path component: "../x" becomes "___x". Names that differ just in replaced
// characters share a folder.
std::string station_folder(const std::string& station) {
    std::string s;
    for (const char c : station) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        s += keep ? c : '_';
    }
    return s.empty() ? "unknown" : s;
}

namespace {

// Zero padding gives names that sort by date, such as 2024-03-07. The remainders bound each
// field's width so that the text fits the buffer.
DayKey day_of(const Sounding& s) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", s.year % 10000, s.month % 100, s.day % 100);
    return {station_folder(s.station), day};
}

// "HHMMSS": the name of a sounding's picture in its day's folder.
[[maybe_unused]] std::string time_name(const Sounding& s) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d%02d%02d", s.hour % 100, s.minute % 100, s.second % 100);
    return t;
}

// The soundings of output `key` that have a valid time; false with the fault in `notes`.
bool read_output(const fs::path& root, const std::string& key, std::vector<Sounding>& out,
                 std::vector<std::string>& notes) {
    // Soundings read before a fault are still passed on; the fault is noted beside them. One
    // without a valid time is dropped because it belongs to no day.
    std::vector<Sounding> all;
    std::string err;
    const bool ok = soundings::read_sao_file((root / key).string(), all, err);
    if (!ok) notes.push_back(key + ": " + err);
    for (Sounding& s : all) {
        if (!s.time_valid) continue;
        s.source = key;  // the tables name the output by its path in the folder
        s.notes.clear();
        out.push_back(std::move(s));
    }
    return ok;
}

// A file that cannot be examined gives -1, which is older than a real modification time;
// output_known relies on this to find missing tables.
long long mtime_ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

#if VORN_WATCH_PLOT
// Draws one picture into `target` through a temporary file; false with the fault in `err`.
template <class Draw>
bool write_picture(const std::string& target, Draw draw, std::string& err) {
    SafeOutput file;
    if (!file.create(target, err)) return false;
    {
        // The inner block ends the canvas's life before the commit, so nothing still holds the
        // temporary file when it takes the target's name. An early return leaves the commit
        // undone.
        plot::Canvas canvas(target, 1200, 800, file.path());
        if (!canvas.ok()) {
            err = canvas.error();
            return false;
        }
        draw(canvas);
        if (!canvas.finish()) {
            err = canvas.error();
            return false;
        }
    }
    std::string why;
    // An empty message stands for success, which is what the return value tests.
    err = commit_message(file.commit(why), target, why);
    return err.empty();
}
#endif

bool make_folder(const fs::path& dir, std::vector<std::string>& notes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An error is passed over when the folder exists all the same.
    if (ec && !fs::is_directory(dir)) {
        notes.push_back("cannot create the folder '" + dir.string() + "': " + ec.message());
        return false;
    }
    return true;
}

}  // namespace

std::set<DayKey> DayTables::days_of(const std::string& key) const {
    const auto it = days_of_output_.find(key);
    return it == days_of_output_.end() ? std::set<DayKey>{} : it->second;
}

// Keeps two maps inverse to each other: the days of an output and the outputs of a day. The key is
// first taken out of its old days, which become dirty, then entered under those it holds now. New
// days are not marked here; that is left to the caller. If an output moves from 03-01 to 03-02,
// this marks the first and output_changed the second.
bool DayTables::index(const std::string& key, bool write_pictures, std::vector<std::string>& notes) {
    std::vector<Sounding> s;
    read_output(root_, key, s, notes);
    std::set<DayKey>& days = days_of_output_[key];
    for (const DayKey& d : days) {  // the days it held before
        outputs_of_day_[d].erase(key);
        dirty_.insert(d);
    }
    days.clear();
    for (const Sounding& x : s) {
        const DayKey d = day_of(x);
        days.insert(d);
        outputs_of_day_[d].insert(key);
    }
#if VORN_WATCH_PLOT
    if (write_pictures) {
        for (const Sounding& x : s) {
            const DayKey d = day_of(x);
            const fs::path dir = root_ / d.station / d.day;
            // Pictures go to STATION/DAY/HHMMSS.svg, beside the day's own files STATION/DAY.*. A
            // fault costs one picture and the loop goes on.
            if (!make_folder(dir, notes)) continue;
            std::string err;
            const std::string target = (dir / (time_name(x) + ".svg")).string();
            if (!write_picture(target, [&](const plot::Canvas& c) { plot::draw_sounding(c, x, false); }, err))
                notes.push_back(err);
        }
    }
#else
    (void)write_pictures;
#endif
    return !s.empty();
}

void DayTables::output_changed(const std::string& key, std::vector<std::string>& notes) {
    index(key, true, notes);
    for (const DayKey& d : days_of_output_[key]) dirty_.insert(d);
}

void DayTables::output_known(const std::string& key, std::vector<std::string>& notes) {
    std::vector<std::string> ignored;  // the days were done before; a fault shows when it is redone
    // index() may mark days dirty; restoring the set leaves the decision to the file times below.
    const std::set<DayKey> before = dirty_;
    index(key, false, ignored);
    dirty_ = before;
    const long long made = mtime_ns(root_ / key);
    for (const DayKey& d : days_of_output_[key]) {
        const long long table = mtime_ns(root_ / d.station / (d.day + ".csv"));
        // The .csv stands for all files of its day. A missing one has time -1, less than the
        // output's, so the day is redone; equal times count as up to date.
        if (table < made) dirty_.insert(d);
    }
    (void)notes;
}

std::size_t DayTables::rebuild(std::vector<std::string>& notes) {
    std::size_t written = 0;
    // The set is taken over before any work, and cleared because a moved-from set has no specified
    // content. A day whose files fail is therefore not retried until something marks it again.
    const std::set<DayKey> days = std::move(dirty_);
    dirty_.clear();
    for (const DayKey& d : days) {
        std::vector<Sounding> all;
        // Every output of the day is read afresh and filtered by day, since one output can span
        // several: soundings at 23:45 and 00:15 go to two tables.
        for (const std::string& key : outputs_of_day_[d]) {
            std::vector<Sounding> s;
            read_output(root_, key, s, notes);
            for (Sounding& x : s)
                if (day_of(x) == d) all.push_back(std::move(x));
        }
        if (all.empty()) continue;  // every output of the day is gone: its files stay as they were
        // Time order; soundings of one time in the order of their outputs' names.
        std::stable_sort(all.begin(), all.end(),
                         [](const Sounding& a, const Sounding& b) { return a.unix_seconds < b.unix_seconds; });
        const fs::path dir = root_ / d.station;
        if (!make_folder(dir, notes)) continue;
        // Extensions are appended to this text, giving for example STATION/2024-03-07.csv.
        const std::string base = (dir / d.day).string();
#if VORN_WATCH_EXPORT
        exporter::Request r;
        r.what.characteristics = true;
        r.history = "vorn watch";
        std::string err;
        std::vector<std::string> files;
        r.output = base + ".csv";
        if (!exporter::write_csv(all, r, files, err)) notes.push_back(err);
        // The same request serves both formats, so the format and output name are changed between
        // the calls. A fault in one does not stop the other.
        r.format = "netcdf";
        r.output = base + ".nc";
        if (!exporter::write_netcdf(all, r, err)) notes.push_back(err);
#endif
#if VORN_WATCH_PLOT
        std::string perr;
        if (!write_picture(base + ".svg", [&](const plot::Canvas& c) { plot::draw_day(c, all, false); }, perr))
            notes.push_back(perr);
#endif
        // Counts days worked through, including one with a fault in a file, which the notes then
        // tell.
        ++written;
    }
    return written;
}

}  // namespace vorn::watch
