// vorn-plot: a picture of one sounding or of a day of soundings from SAO files.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/safe_output.h"
#include "export/tool_cli.h"
#include "plot/companion.h"
#include "plot/plots.h"

#ifndef VORN_VERSION
// Stands in when the build passes no VORN_VERSION of its own, so that --version has something to
// print.
#define VORN_VERSION "0.0.0"
#endif

namespace {

// The text holds bare percent signs ("5-95 % band"), so it must be printed as data and not used as
// a printf format. The defaults and limits it quotes are set again in run() (picture sizes, record
// 1, the one-hour tolerance); change both together.
const char* const USAGE =
    "usage: vorn-plot -o OUT.(png|svg|pdf) [--record N | --time T | --day] [--log] [--density]\n"
    "                 [--range MIN:MAX] [--station CODE] [--compare OTHER] [--size WxH]\n"
    "                 [--uncertainty FILE.nc | --no-uncertainty] [--files-from LIST] [--force]\n"
    "                 INPUT...\n"
    "\n"
    "  --record N   one sounding: record N of the inputs taken in order (default 1): its traces\n"
    "               (virtual height against frequency), the inverted profile, the QP chain and\n"
    "               a box with its values\n"
    "  --time T     one sounding: the one nearest to UT T (2020-04-08T08:30[:00][Z]), within\n"
    "               an hour\n"
    "  --day        all records of the inputs: height-time image of the profiles, foF2 and hmF2;\n"
    "               one station (see --station); of soundings of equal station and time the\n"
    "               later input is drawn\n"
    "  --log        logarithmic frequency axis (one sounding)\n"
    "  --density    electron density instead of plasma frequency in the image (day)\n"
    "  --range MIN:MAX  colour scale of the image, MHz (m-3 with --density); default up to the\n"
    "               99th percentile of the values (day)\n"
    "  --station CODE  only the soundings of this station\n"
    "  --compare OTHER  one sounding: draw over it the profile of the same sounding (station and\n"
    "               time) from the file or folder OTHER, with its foF2, hmF2 and B0 and the\n"
    "               differences in the box (--reference OTHER is the same)\n"
    "  --uncertainty FILE.nc  the file `vorn --uncertainty` wrote beside the input (X.uncertainty.nc\n"
    "               for X): the 5-95 % band of the profile's plasma frequency over its re-inversions\n"
    "               shaded behind the profile (one sounding) or of hmF2 (day); matched by record\n"
    "               number and time. Without it X.uncertainty.nc beside an input X is used when\n"
    "               there and not older than X; a given FILE that cannot be read or is of\n"
    "               another file is an error\n"
    "  --no-uncertainty  no band, even when X.uncertainty.nc is there\n"
    "  --size WxH   picture size: a PNG in pixels (default 1200x800, from 300x200); a PDF or SVG\n"
    "               in cm, mm, in or pt (a number alone: pt), default 24cmx16.5cm, from 200x150 pt;\n"
    "               text keeps 10.5 pixels or points down to 640x480 (pt), smaller below\n"
    "  --files-from LIST  also read the files named in LIST, one a line (- = standard input)\n"
    "  --force      replace an existing OUT that is not a picture\n"
    "\n"
    "An INPUT is a file, a folder (its *.sao and *.SAO files, recursively, sorted by path) or -\n"
    "(SAO text on standard input). The picture is written under a temporary name beside OUT and\n"
    "moved into place when it is complete; an OUT that is one of the inputs is refused.\n"
    "--help and --version print to standard output.\nExit status: 0 done, 1 an input could not be read or the picture not written, 2 usage error\n"
    "or an output refused.\n";

// Binds the program name to the shared helper; run() returns the result directly as its exit
// status.
int usage_error(const std::string& why) { return vorn::tool_cli::usage_error("vorn-plot", why); }

// One side of --size: a number and a unit ("17cm", "640", "4.5in") in pixels (`vector` false:
// px or no unit) or points (`vector`: cm, mm, in, pt or no unit); false when it is not one.
bool parse_length(const std::string& v, bool vector, double& out) {
    // strtod leaves end at the first character it did not use, so the rest of the string is the
    // unit: "17cm" gives 17 and "cm".
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // An unmoved end means there was no number at all. isfinite refuses the "inf" and "nan" that
    // strtod accepts, and the last test refuses zero and negative lengths.
    if (end == v.c_str() || !std::isfinite(x) || !(x > 0)) return false;
    const std::string unit(end);
    // Stays 0 when no unit below matches, which marks the unit as unknown.
    double per = 0;
    // Both pixels and points are the base unit of their kind of picture, so a plain number needs
    // no scaling.
    if (unit.empty() || unit == "px" || (vector && unit == "pt")) per = 1;
    else if (vector && unit == "cm") per = 72.0 / 2.54;
    else if (vector && unit == "mm") per = 72.0 / 25.4;
    else if (vector && unit == "in") per = 72.0;
    // px was given a factor above whatever the kind of picture, so it has to be refused for a
    // vector one here.
    if (per == 0 || (unit == "px" && vector)) return false;
    // 17cm in a vector picture gives 17 * 72 / 2.54 = 481.9 points; the caller rounds. out is left
    // untouched on every false return.
    out = x * per;
    return true;
}

// A UT time "YYYY-MM-DDTHH:MM[:SS][Z]" as seconds since 1970; false when it is not one.
bool parse_time(const std::string& v, double& t) {
    // sec starts at 0 because the seconds are optional; n receives the number of characters read.
    int y, mo, d, h, mi, sec = 0, n = 0;
    // %n is not counted in the result of sscanf, hence 5 for five numbers. For "2020-04-08T08:30Z"
    // n becomes 16, the position of the Z.
    if (std::sscanf(v.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &n) != 5) return false;
    std::size_t k = static_cast<std::size_t>(n);
    // Seconds are read only after a colon; a colon without a number after it makes the whole text
    // invalid.
    if (k < v.size() && v[k] == ':') {
        int m = 0;
        if (std::sscanf(v.c_str() + k, ":%2d%n", &sec, &m) != 1) return false;
        // Moves past the colon and the digits: ":15" adds 3, so k goes from 16 to 19.
        k += static_cast<std::size_t>(m);
    }
    // The Z may be left out and changes nothing, since the time is taken as UT either way.
    if (k < v.size() && v[k] == 'Z') ++k;
    // k must have reached the end, so trailing text is refused. The tests for negative values are
    // needed because %2d also accepts a sign.
    if (k != v.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 ||
        sec < 0)
        return false;
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0: 2020-04 is stored as 120 and 3.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    // 2020-04-08T08:30 gives 1586334600.
    t = static_cast<double>(timegm(&tm));
    return true;
}

// What run() has decided to draw, handed to draw() as one piece. With day set, draw() uses
// day_options alone; otherwise it uses index, log, reference and the band.
struct Picture {
    bool day = false, log = false;
    std::size_t index = 0;  // the sounding drawn (one sounding)
    // Not owned: it points into the vector of comparison soundings in run(), which must stay alive
    // and unchanged until the picture is drawn.
    const vorn::soundings::Sounding* reference = nullptr;  // --compare
    vorn::plot::DayOptions day_options;
    bool banded = false;  // band holds the drawn sounding's 5-95 % band
    vorn::plot::ProfileBand band;
};

// The companion to use for a sounding: the one given, else X.uncertainty.nc beside its file X
// when there ("" for none).
std::string companion_for(const vorn::soundings::Sounding& s, const std::string& given) {
    // A given name is returned without looking whether the file exists, so that a wrong name
    // surfaces as a read error instead of as "no companion".
    if (!given.empty()) return given;
    // Standard input has no file beside it, and without companion support there is no point in
    // looking for one.
    if (s.source.empty() || s.source == "-" || !vorn::plot::companion_support()) return "";
    const std::string name = vorn::plot::companion_name(s.source);
    // The error_code form does not throw; a file that cannot be examined counts as not there.
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec) ? name : "";
}

// A companion found beside its input is written after the input; one older than the input
// belongs to an earlier run into the same file name and would show another run's band.
bool stale_companion(const std::string& path, const vorn::soundings::Sounding& s) {
    std::error_code e1, e2;
    const auto tc = std::filesystem::last_write_time(path, e1), ts = std::filesystem::last_write_time(s.source, e2);
    // When either time cannot be had, the companion is not called stale and goes on to be read and
    // matched. Equal times pass too, as on file systems with coarse time stamps.
    if (e1 || e2 || tc >= ts) return false;
    std::fprintf(stderr, "vorn-plot: '%s' is older than '%s' (left by an earlier run); drawn without a band\n",
                 path.c_str(), s.source.c_str());
    // The message has been printed by now, so a caller that goes through many soundings must
    // remember the answer for each path, as day_bands does.
    return true;
}

// The band of the sounding drawn. A given companion that cannot be read or is of another file
// is an error (false); one found beside the input that is so is said and left out; no entry
// for the sounding is no band, said for a given file.
bool sounding_band(const vorn::soundings::Sounding& s, const std::string& given, Picture& p) {
    using namespace vorn::plot;
    // The age test below applies to a companion that was found; one named by the user is used
    // whatever its age.
    const std::string path = companion_for(s, given);
    if (path.empty() || (given.empty() && stale_companion(path, s))) return true;
    Companion comp;
    std::string error;
    if (!read_companion(path, true, comp, error)) {
        std::fprintf(stderr, "vorn-plot: %s%s\n", error.c_str(), given.empty() ? "; drawn without a band" : "");
        // True, meaning go on without a band, for a file that was merely found; false, which ends
        // the run with status 1, for one the user asked for.
        return given.empty();
    }
    const CompanionMatch m = match_companion(comp, s);
    // Tested before the entry: a file that belongs to another input is a different case from the
    // right file without this sounding.
    if (m.mismatch) {
        std::fprintf(stderr, "vorn-plot: '%s' is not the uncertainty file of '%s': %s%s\n", path.c_str(),
                     s.source.c_str(), m.why.c_str(), given.empty() ? "; drawn without a band" : "");
        return given.empty();
    }
    if (m.entry < 0) {
        if (!given.empty()) std::fprintf(stderr, "vorn-plot: '%s': %s; drawn without a band\n", path.c_str(), m.why.c_str());
        return true;
    }
    // entry is not negative here, so the cast to an unsigned index holds. banded is set together
    // with band, because draw() passes the band on only when it is set.
    p.band = profile_band(comp, static_cast<std::size_t>(m.entry));
    p.banded = true;
    return true;
}

// The hmF2 band of each sounding of a day (`all`, sorted) from the given companion or those
// beside the inputs. False when a given companion cannot be read or matches no sounding.
bool day_bands(const std::vector<vorn::soundings::Sounding>& all, const std::string& given, vorn::plot::DayOptions& o) {
    using namespace vorn::plot;
    // Many soundings of a day usually come from one file, so each companion is read once and kept
    // under its path.
    std::map<std::string, Companion> read;  // by path
    std::map<std::string, bool> usable;     // by path: whether it could be read
    // One place for each sounding, at the same index as in all; NaN stays where no entry is found,
    // which DayOptions takes as no band there.
    std::vector<float> lo(all.size(), NAN), hi(all.size(), NAN);
    // matched counts the soundings that received a band; listed adds up what match_companion
    // reports as listed, and decides below whether a given file belongs to these inputs at all.
    std::size_t matched = 0, listed = 0;
    int trials = 0;
    double sigma = NAN;
    std::map<std::string, bool> said;  // companions found of another file, said once
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string path = companion_for(all[i], given);
        if (path.empty()) continue;
        // Recording the stale file as unusable keeps it from being read and its message from being
        // repeated for the next sounding of the same input.
        if (!usable.count(path) && given.empty() && stale_companion(path, all[i])) usable[path] = false;
        if (!usable.count(path)) {
            std::string error;
            // The companion is read straight into its place in the map. A failed one leaves an
            // entry there too, so usable has to be asked before read is used.
            usable[path] = read_companion(path, false, read[path], error);
            if (!usable[path]) {
                std::fprintf(stderr, "vorn-plot: %s%s\n", error.c_str(), given.empty() ? "; drawn without its band" : "");
                // Only a given companion ends the day here; one that was found costs its own
                // soundings their band and the others go on.
                if (!given.empty()) return false;
            }
        }
        if (!usable[path]) continue;
        const Companion& c = read[path];
        const CompanionMatch m = match_companion(c, all[i]);
        // With a given companion a mismatch is not reported for each sounding: it may fit some
        // inputs and not others, and the test after the loop settles it.
        if (m.mismatch && given.empty() && !said[path]) {
            std::fprintf(stderr, "vorn-plot: '%s' is not the uncertainty file of '%s': %s; drawn without its band\n",
                         path.c_str(), all[i].source.c_str(), m.why.c_str());
            said[path] = true;
        }
        listed += m.listed;
        if (m.entry < 0) continue;
        const auto e = static_cast<std::size_t>(m.entry);
        lo[i] = c.hmF2_q05_km[e];
        hi[i] = c.hmF2_q95_km[e];
        // The day has a single label for all its bands, so it carries the largest number of trials
        // met and, below, the first finite sigma.
        trials = std::max(trials, c.trials[e]);
        if (!std::isfinite(sigma)) sigma = c.height_sigma_km;
        ++matched;
    }
    // A given file that lists even one of the soundings gets past this, also when no band comes
    // out of it.
    if (!given.empty() && listed == 0) {
        std::fprintf(stderr,
                     "vorn-plot: '%s' has no entry for any sounding drawn (by record number and time): it is the "
                     "uncertainty file of another file\n",
                     given.c_str());
        return false;
    }
    // Leaves the vectors in o empty, which means no band at all, rather than filling them with
    // NaN.
    if (matched == 0) return true;
    o.hmF2_q05_km = std::move(lo);
    o.hmF2_q95_km = std::move(hi);
    // The number of failed trials is passed as 0, so the label names just the trials, in the form
    // "5–95 % band (20 trials, σ 2.5 km)".
    o.band_note = band_label(trials, 0, sigma);
    return true;
}

// Draws the picture and finishes it; false with canvas.error() set when it failed.
bool draw(vorn::plot::Canvas& canvas, const std::vector<vorn::soundings::Sounding>& all, const Picture& p) {
    // draw_day expects the soundings in time order with valid times; run() has arranged all that
    // way before a day gets here.
    if (p.day) vorn::plot::draw_day(canvas, all, p.day_options);
    else vorn::plot::draw_sounding(canvas, all[p.index], p.log, p.reference, p.banded ? &p.band : nullptr);
    // Drawing calls return nothing, so their outcome is learnt from finish(); it has to be called
    // before the canvas goes away.
    return canvas.finish();
}

// Works in stages, each of which may end the run: options, checks of their combination, the output
// name, reading, choosing what to draw, bands, and last the file. Options and output are settled
// before any sounding is read, so a refused command costs no reading. Returns the exit status.
int run(int argc, char** argv) {
    using namespace vorn;
    std::string out, station, time_text, compare, companion;
    bool no_companion = false;
    long record = 1;
    bool record_given = false, force = false, range_given = false, station_given = false;
    Picture pic;
    std::string size;
    std::vector<std::string> given, lists;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so that taking an option's value can move the loop past it.
        auto value = [&](std::string& into) { return tool_cli::next_value(argc, argv, i, into); };
        std::string v;
        // A negative result means the argument was neither --help nor --version; otherwise it is
        // the exit status. It acts as soon as the argument is met, ahead of the checks after the
        // loop.
        if (const int done = tool_cli::help_or_version(a, "vorn-plot", USAGE, VORN_VERSION); done >= 0) {
            return done;
        } else if (a == "-o" || a == "--output") {
            if (!value(out)) return usage_error("-o needs a file name");
        } else if (a == "--record") {
            if (!value(v)) return usage_error("--record needs a number");
            char* end = nullptr;
            record = std::strtol(v.c_str(), &end, 10);
            // An unmoved end means no digits, and a character left over means something like "3x";
            // both are refused, as is 0, because records count from 1.
            if (end == v.c_str() || *end != '\0' || record < 1) return usage_error("--record takes a number from 1");
            record_given = true;
        } else if (a == "--time") {
            double t = 0;
            // The parsed time is thrown away: this call only checks the text, which is kept and
            // parsed again once the soundings are read.
            if (!value(time_text) || !parse_time(time_text, t))
                return usage_error("--time takes a UT time YYYY-MM-DDTHH:MM[:SS]");
        } else if (a == "--day") {
            pic.day = true;
        } else if (a == "--log") {
            pic.log = true;
        } else if (a == "--density") {
            pic.day_options.density = true;
        } else if (a == "--range") {
            double lo = 0, hi = 0;
            char tail = 0;
            // The extra %c catches trailing text: "2:8" converts 2 items and passes, "2:8x"
            // converts 3 and "2:" only 1. Equal ends are refused because the scale would have no
            // width.
            if (!value(v) || std::sscanf(v.c_str(), "%lf:%lf%c", &lo, &hi, &tail) != 2 || !std::isfinite(lo) ||
                !std::isfinite(hi) || !(lo < hi))
                return usage_error("--range takes MIN:MAX with MIN below MAX");
            pic.day_options.range_lo = lo;
            pic.day_options.range_hi = hi;
            range_given = true;
        } else if (a == "--station") {
            if (!value(station) || station.empty()) return usage_error("--station needs a station code");
            station_given = true;
        } else if (a == "--compare" || a == "--reference") {
            if (!value(compare) || compare.empty()) return usage_error(a + " needs a file or folder");
        } else if (a == "--uncertainty") {
            if (!value(companion) || companion.empty()) return usage_error("--uncertainty needs a file name");
        } else if (a == "--no-uncertainty") {
            no_companion = true;
        } else if (a == "--files-from") {
            if (!value(v)) return usage_error("--files-from needs a file name");
            lists.push_back(v);
        } else if (a == "--force") {
            force = true;
        } else if (a == "--size") {
            if (!value(size)) return usage_error("--size needs WxH");
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            // A lone "-" also arrives here, since the option test above asks for more than one
            // character; it stands for standard input.
            given.push_back(a);
        }
    }
    const bool day = pic.day;
    // The combinations are checked after the loop so that the order of the options does not
    // matter. --record needs a flag of its own because its default of 1 looks like a given value;
    // a time that was accepted is never empty.
    if (day && (record_given || !time_text.empty())) return usage_error("--day draws all soundings: no --record or --time");
    if (record_given && !time_text.empty()) return usage_error("--record and --time exclude each other");
    if (day && pic.log) return usage_error("--log is for one sounding, not --day");
    if (!day && pic.day_options.density) return usage_error("--density is for --day");
    if (!day && range_given) return usage_error("--range is for --day");
    if (day && !compare.empty()) return usage_error("--compare is for one sounding, not --day");
    // Density is drawn on a logarithmic scale, which has no place for 0 or less.
    if (range_given && pic.day_options.density && !(pic.day_options.range_lo > 0))
        return usage_error("--range with --density takes densities above 0 (m-3)");
    if (no_companion && !companion.empty()) return usage_error("--uncertainty and --no-uncertainty exclude each other");
    if (out.empty()) return usage_error("no output file (-o OUT.png, .svg or .pdf)");
    if (given.empty() && lists.empty()) return usage_error("no input file");
    if (plot::picture_type(out).empty()) return usage_error("the output must end in .png, .svg or .pdf");
    // Decides the unit of width and height from here on: points for PDF and SVG, pixels for PNG.
    const bool vector = plot::picture_type(out) != "png";
    int width = vector ? 680 : 1200, height = vector ? 468 : 800;  // 24 x 16.5 cm in points: text 10 pt
    if (!size.empty()) {
        // "17cmx11.5cm" is split at the x into "17cm" and "11.5cm", so each side may have its own
        // unit.
        const std::size_t x = size.find('x');
        double w = 0, h = 0;
        // The lower limits are tested with half a unit to spare, because the sizes are rounded
        // afterwards: 299.6 pixels is accepted and becomes 300.
        const int lo_w = vector ? 200 : 300, lo_h = vector ? 150 : 200;
        if (x == std::string::npos || !parse_length(size.substr(0, x), vector, w) ||
            !parse_length(size.substr(x + 1), vector, h) || w < lo_w - 0.5 || h < lo_h - 0.5 || w > 10000.5 ||
            h > 10000.5)
            return usage_error(vector ? "--size for a PDF or SVG takes WxH in cm, mm, in or pt (17cmx11.5cm), from "
                                        "200x150 pt to 10000x10000 pt"
                                      : "--size for a PNG takes WxH in pixels, from 300x200 to 10000x10000");
        // 17cmx11.5cm, or 481.9 by 326.0 points, becomes 482 by 326.
        width = static_cast<int>(std::lround(w));
        height = static_cast<int>(std::lround(h));
    }
    std::vector<std::string> inputs;
    if (!tool_cli::expand_inputs("vorn-plot", given, lists, inputs)) return 1;
    // A copy, so that the --compare path counts as something read in the output check without
    // being drawn as an input.
    std::vector<std::string> read_from = inputs;
    if (!compare.empty()) read_from.push_back(compare);
    // Any result but 0 is the exit status of a refusal. --force and the picture test go in
    // together, since an existing file that is not a picture may be replaced only with --force.
    if (const int refused = tool_cli::check_output("vorn-plot", out, read_from, force, plot::is_picture,
                                                   "a picture (PNG, SVG or PDF)"))
        return refused;

    std::vector<soundings::Sounding> all;
    // An input that cannot be read does not stop the run: the picture is drawn from what was read,
    // and the 1 is returned at the end.
    int status = soundings::read_sao_files(inputs, all, "vorn-plot") ? 0 : 1;
    if (station_given) {
        std::vector<soundings::Sounding> kept;
        for (auto& s : all)
            if (s.station == station) kept.push_back(std::move(s));
        // If nothing was kept, nothing was moved out of all either, so its station names can still
        // be listed. An empty all is left to the message further down.
        if (kept.empty() && !all.empty()) {
            std::string names;
            for (const auto& c : soundings::stations_of(all)) names += " " + (c.empty() ? std::string("(none)") : c);
            std::fprintf(stderr, "vorn-plot: no sounding of station %s; the inputs hold%s\n", station.c_str(),
                         names.c_str());
            return 1;
        }
        all = std::move(kept);
    }
    if (all.empty()) {
        std::fprintf(stderr, "vorn-plot: no sounding in the input\n");
        return 1;
    }
    if (day) {
        // Soundings without a valid time have no place on a time axis. They go before the stations
        // are counted, so a station that has only such soundings does not stand in the way.
        std::vector<soundings::Sounding> timed;
        for (auto& s : all)
            if (s.time_valid) timed.push_back(std::move(s));
        if (timed.empty()) {
            std::fprintf(stderr, "vorn-plot: no sounding with a valid time\n");
            return 1;
        }
        const auto stations = soundings::stations_of(timed);
        if (stations.size() > 1) {
            std::string names;
            for (const auto& c : stations) names += " " + (c.empty() ? std::string("(none)") : c);
            std::fprintf(stderr,
                         "vorn-plot: the inputs hold soundings of %zu stations:%s; a day picture shows one station "
                         "(--station CODE); nothing is drawn\n",
                         stations.size(), names.c_str());
            return 2;
        }
        // From here the order is fixed step by step: sort, drop the repeated ones, then find the
        // bands. The bands are matched to soundings by index, so nothing may be sorted or removed
        // after them.
        soundings::sort_by_station_time(timed);
        const auto notes = soundings::drop_repeated(timed);
        for (const auto& n : notes) std::fprintf(stderr, "vorn-plot: %s\n", n.c_str());
        if (!notes.empty())
            pic.day_options.note = std::to_string(notes.size()) + (notes.size() == 1 ? " sounding" : " soundings") +
                                   " of the same station and time as a later input left out (the later input is drawn)";
        all = std::move(timed);
        if (!no_companion && !day_bands(all, companion, pic.day_options)) return 1;
    } else if (!time_text.empty()) {
        double t = 0;
        // The result needs no test, because the same text passed this function when the options
        // were read.
        parse_time(time_text, t);
        // -1 until a sounding with a valid time is met. The strict comparison keeps the earlier
        // one in input order when two are equally near.
        std::ptrdiff_t best = -1;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].time_valid &&
                (best < 0 || std::fabs(all[i].unix_seconds - t) < std::fabs(all[best].unix_seconds - t)))
                best = static_cast<std::ptrdiff_t>(i);
        constexpr double kTolerance_s = 3600.0;
        // Exactly 3600 s away is still accepted. best is tested first because it must not be used
        // as an index while it is -1.
        if (best < 0 || std::fabs(all[best].unix_seconds - t) > kTolerance_s) {
            std::fprintf(stderr, "vorn-plot: no sounding within an hour of %s%s%s\n", time_text.c_str(),
                         best < 0 ? "" : "; the nearest is at ", best < 0 ? "" : all[best].iso_time.c_str());
            return 1;
        }
        pic.index = static_cast<std::size_t>(best);
    } else {
        // record is at least 1 here, and this gives the upper bound, so the index below is in
        // range. The number counts the soundings left after --station.
        if (record > static_cast<long>(all.size())) {
            std::fprintf(stderr, "vorn-plot: record %ld asked for, the inputs hold %zu\n", record, all.size());
            return 1;
        }
        pic.index = static_cast<std::size_t>(record - 1);
    }
    // Declared out here and not inside the block, because pic.reference points into it until the
    // picture is drawn.
    std::vector<soundings::Sounding> others;
    if (!compare.empty()) {
        std::vector<std::string> other_files;
        if (!tool_cli::expand_inputs("vorn-plot", {compare}, {}, other_files)) return 1;
        // As with the inputs, an unreadable file is remembered in the status and the search goes
        // on in the rest.
        if (!soundings::read_sao_files(other_files, others, "vorn-plot")) status = 1;
        const soundings::Sounding& s = all[pic.index];
        const std::ptrdiff_t k = plot::same_sounding(others, s);
        // A missing reference ends the run, unlike a missing band: the comparison was asked for.
        if (k < 0) {
            std::fprintf(stderr, "vorn-plot: no sounding of station %s at %s in '%s'; nothing is drawn\n",
                         s.station.empty() ? "(none)" : s.station.c_str(), s.time_valid ? s.iso_time.c_str() : "(no time)",
                         compare.c_str());
            return 1;
        }
        pic.reference = &others[static_cast<std::size_t>(k)];
    }
    // The bands of a day were already found above, in the order of its soundings.
    if (!day && !no_companion && !sounding_band(all[pic.index], companion, pic)) return 1;
    const std::string target = output_target(out);
    // Done before the new temporary file is created, so the clearing cannot touch it.
    remove_stale_temp_files(target);
    SafeOutput file;
    std::string why;
    if (!file.create(target, why)) {
        std::fprintf(stderr, "vorn-plot: cannot create '%s': %s\n", out.c_str(), why.c_str());
        return 1;
    }
    {
        // Every surface is gone (its file closed) before the picture is moved into place.
        plot::Canvas canvas(out, width, height, file.path());
        if (!canvas.ok()) {
            vorn::report_printf("vorn-plot: %s\n", canvas.error().c_str());
            return 1;
        }
        // Returning here skips commit, so an unfinished picture is not moved into place.
        if (!draw(canvas, all, pic)) {
            vorn::report_printf("vorn-plot: %s; no picture is written\n", canvas.error().c_str());
            return 1;
        }
    }
    // why served for create as well; emptied so that a message can carry only the reason from
    // commit.
    why.clear();
    const std::string fault = commit_message(file.commit(why), out, why);
    // An empty text means the picture is in place.
    if (!fault.empty()) {
        vorn::report_printf("vorn-plot: %s\n", fault.c_str());
        return 1;
    }
    // May be 1 although the picture was written, when an input or a comparison file could not be
    // read.
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);  // every surface and context is gone when it returns
    // Placed here and not in run(), whose many early returns would each have to do it.
    vorn::plot::release_static_data();
    return status;
}
