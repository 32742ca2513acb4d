/*
 * Turns command-line words and list-file lines into a sounding description and run settings, and
 * draws random soundings for runs that vary them. parse_options walks the words in order and hands
 * each value to small readers, which report failure instead of guessing. Errors travel upward as
 * strings, with an empty one meaning success, and the first error ends the walk. The same walk
 * serves both sources: a null run pointer shuts out the run options. Layer values are only read as
 * numbers here; whether they form a possible profile is decided later by Profile::build.
 */
#include "synth/options.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vorn::synth {

namespace {

// Succeeds only when strtod consumes the whole string, so "3.2km", "nan" and "inf" are refused
// while "1e3" is read. v may be overwritten even on failure ("12x" leaves 12 in it), so callers
// must test the result before using v.
bool to_double(const std::string& s, double& v) {
    // Without this test an empty string would pass as a number, because strtod stops at its start,
    // which is already the terminator.
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v);
}

bool to_int(const std::string& s, int& v) {
    double x;
    // Reading through double accepts "2.0" and "1e3" as whole numbers. The 1e9 limit keeps the
    // cast inside the range of a 32-bit int, and v stays untouched on failure.
    if (!to_double(s, x) || x != std::floor(x) || std::fabs(x) > 1e9) return false;
    v = static_cast<int>(x);
    return true;
}

// Empty fields are kept, so "8.0,,60" gives three fields and the number readers then refuse the
// middle one. The result has at least one field, even for an empty string.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// "FO,HM[,THICK][,SHAPE]" or "none".
std::string parse_layer(const std::string& name, const std::string& arg, LayerDesc& L) {
    // "none" resets the whole layer, thickness and shape included, not just its present flag.
    if (arg == "none") {
        L = LayerDesc{};
        return {};
    }
    // The layer is assembled apart and copied to L at the end, so a bad argument leaves L as it
    // was. It also starts from defaults: a new option replaces the earlier layer completely, and
    // an omitted THICK becomes 0 rather than the former value.
    LayerDesc out;
    out.present = true;
    std::vector<double> nums;
    // Shape words may stand anywhere among the numbers, which keep their own order: "8,c,300"
    // reads as FO 8, HM 300, Chapman.
    for (const std::string& t : split(arg, ',')) {
        double v;
        if (t == "parabolic" || t == "p") out.shape = Shape::Parabolic;
        else if (t == "chapman" || t == "c") out.shape = Shape::Chapman;
        else if (to_double(t, v)) nums.push_back(v);
        else return "--" + name + ": cannot read \"" + t + "\"";
    }
    // THICK is optional for every layer here, because only Profile::build knows which layer is the
    // lowest and must have one.
    if (nums.size() < 2 || nums.size() > 3) return "--" + name + " needs FO,HM[,THICK][,SHAPE] or none";
    out.fo = nums[0];
    out.hm = nums[1];
    if (nums.size() == 3) out.thick = nums[2];
    L = out;
    return {};
}

// "YYYY-DDD[THH:MM[:SS]]" or "YYYY-MM-DD[THH:MM[:SS]]".
std::string parse_time(const std::string& arg, SoundingDesc& d) {
    const std::string bad = "--time needs YYYY-DDD[THH:MM[:SS]] or YYYY-MM-DD[THH:MM[:SS]]";
    const std::size_t tpos = arg.find('T');
    // The number of dash-separated fields selects the format: two mean year and day of year, three
    // mean year, month and day. Without a 'T', tpos is npos and substr takes the whole argument.
    const std::vector<std::string> date = split(arg.substr(0, tpos), '-');
    int y = 0, doy = 0;
    if (date.size() == 2) {
        if (!to_int(date[0], y) || !to_int(date[1], doy)) return bad;
    } else if (date.size() == 3) {
        int m = 0, dm = 0;
        // The month range must be checked before before[m - 1] is read, as it indexes a table of
        // 12 entries.
        if (!to_int(date[0], y) || !to_int(date[1], m) || !to_int(date[2], dm) || m < 1 || m > 12) return bad;
        static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The table counts the days before each month of a common year, so a leap year adds one
        // from March on: 2020-06-20 gives 151 + 20 + 1 = 172.
        doy = before[m - 1] + dm + (leap && m > 2 ? 1 : 0);
    } else {
        return bad;
    }
    int hh = 0, mm = 0, ss = 0;
    // A date without a time part means 00:00:00; the hour already held in d is not kept.
    if (tpos != std::string::npos) {
        const std::vector<std::string> t = split(arg.substr(tpos + 1), ':');
        if (t.size() < 2 || t.size() > 3 || !to_int(t[0], hh) || !to_int(t[1], mm) ||
            (t.size() == 3 && !to_int(t[2], ss))) {
            return bad;
        }
    }
    // d is written only after every field has been read, so a refused argument changes nothing in
    // it.
    d.year = y;
    d.doy = doy;
    d.hour = hh;
    d.minute = mm;
    d.second = ss;
    return {};
}

// Takes exactly one 32-bit draw per call and divides it by 2^32, giving a fraction from 0 up to
// but not including 1. The scaling is done by hand because the standard fixes the output of
// mt19937 but not the algorithm of its distributions, so a seed gives the same draws with another
// library.
double uniform(std::mt19937& rng, double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0);
}

// Round to 0.001 so that the varied values print as they are used.
double q3(double v) { return std::round(v * 1000.0) / 1000.0; }

}  // namespace

SoundingDesc default_sounding() {
    SoundingDesc d;
    d.profile.e = {true, 3.2, 110, 20, Shape::Parabolic};
    // The F2 thickness of 0 is not used while an E layer lies below, since Profile::build derives
    // it from the join. If the E layer is removed, F2 becomes the lowest layer and build then
    // refuses the 0.
    d.profile.f2 = {true, 8.0, 300, 0, Shape::Parabolic};
    return d;
}

std::vector<std::string> split_line(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        // Only a '#' opening the first word makes the line a comment; a later word starting with
        // '#' is kept. Words are cut at white space with no quoting, so a value in a list line
        // cannot contain a space.
        if (out.empty() && w[0] == '#') break;
        out.push_back(w);
    }
    return out;
}

// Later options override earlier ones. Changes are made directly in d and run, so after an error
// both may hold the options read before it.
std::string parse_options(const std::vector<std::string>& args, SoundingDesc& d, RunOptions* run) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as an output name, not as an option. Past this test a word has at
        // least two characters, which the look at a[1] below relies on.
        if (a == "-" || a.empty() || a[0] != '-') {
            if (!run) return "unexpected word \"" + a + "\"";
            if (!run->output.empty()) return "more than one output file given";
            run->output = a;
            continue;
        }
        // Negative values such as the -62 in "--dip -62" do not arrive here, because an option
        // takes the next word along with it.
        if (a[1] != '-') return "unknown option " + a + (run ? "" : " (in a list line)");
        const std::string o = a.substr(2);
        // Flags without a value.
        if (o == "no-e-trace") { d.e_trace = false; continue; }
        if (o == "no-hpf") { d.write_hpf = false; continue; }
        // The run flags also test run, so in a list line they fall through and are reported as
        // unknown.
        if (o == "help" && run) { run->help = true; continue; }
        if (o == "version" && run) { run->version = true; continue; }
        if (o == "vary" && run) { run->vary = true; continue; }
        if (o == "check" && run) { run->check = true; continue; }
        // Names are checked before a value is fetched, so a mistyped last option is called unknown
        // rather than short of a value. A new option with a value must be added both to one of
        // these lists and to the chain of branches below.
        static const char* const sounding_opts[] = {
            "e", "f1", "f2", "ea", "valley", "station", "time", "gyro", "dip", "ssn", "fstep", "hgrid",
            "fmin", "hmax", "e-points", "f1-points", "f2-points", "ea-points"};
        static const char* const run_opts[] = {"profile", "truth", "profile-step", "list", "records",
                                               "seed", "points-per-octave", "height-noise",
                                               "frequency-noise"};
        bool known = false;
        for (const char* k : sounding_opts) known = known || o == k;
        for (const char* k : run_opts) known = known || (run && o == k);
        if (!known) return "unknown option " + a + (run ? "" : " (in a list line)");
        if (i + 1 >= args.size()) return a + " needs a value";
        // The next word is taken as the value whatever it looks like, even with leading dashes;
        // ++i keeps the loop from reading it again as an option.
        const std::string& v = args[++i];
        double x = 0;
        int n = 0;
        std::string err;
        if (o == "e") err = parse_layer(o, v, d.profile.e);
        else if (o == "f1") err = parse_layer(o, v, d.profile.f1);
        else if (o == "f2") err = parse_layer(o, v, d.profile.f2);
        else if (o == "ea") err = parse_layer(o, v, d.ea);
        else if (o == "valley") {
            if (v == "none") {
                d.profile.valley = ValleyDesc{};
            } else {
                const std::vector<std::string> t = split(v, ',');
                double w = 0, dp = 0;
                // Only the form is checked here; the limits on width and depth depend on the E
                // layer, which a later option may still change, so Profile::build tests them.
                if (t.size() != 2 || !to_double(t[0], w) || !to_double(t[1], dp)) return "--valley needs WIDTH,DEPTH or none";
                d.profile.valley = {true, w, dp};
            }
        } else if (o == "station") {
            const std::vector<std::string> t = split(v, ',');
            if (t.size() != 2 || !to_double(t[0], d.lat) || !to_double(t[1], d.lon)) return "--station needs LAT,LON";
        } else if (o == "time") err = parse_time(v, d);
        else if (o == "gyro") { if (!to_double(v, d.gyro)) err = "--gyro needs a number"; }
        else if (o == "dip") { if (!to_double(v, d.dip)) err = "--dip needs a number"; }
        else if (o == "ssn") { if (!to_double(v, d.ssn)) err = "--ssn needs a number"; }
        else if (o == "fstep") { if (!to_double(v, d.fstep)) err = "--fstep needs a number"; }
        else if (o == "hgrid") { if (!to_double(v, d.hgrid)) err = "--hgrid needs a number"; }
        else if (o == "fmin") { if (!to_double(v, d.fmin)) err = "--fmin needs a number"; }
        else if (o == "hmax") { if (!to_double(v, d.hmax)) err = "--hmax needs a number"; }
        else if (o == "e-points" || o == "f1-points" || o == "f2-points" || o == "ea-points") {
            // The conditional expression below yields the chosen member itself, so one assignment
            // serves all four counts.
            if (!to_int(v, n) || n < 0) return a + " needs a count";
            (o == "e-points" ? d.e_points : o == "f1-points" ? d.f1_points : o == "f2-points" ? d.f2_points : d.ea_points) = n;
        } else if (run && o == "profile") run->profile_path = v;
        else if (run && o == "truth") run->truth_path = v;
        else if (run && o == "profile-step") {
            if (!to_double(v, x) || !(x > 0)) return "--profile-step needs a positive number";
            run->profile_step = x;
        } else if (run && o == "list") run->list_path = v;
        else if (run && o == "records") {
            if (!to_int(v, n) || n < 1) return "--records needs a positive count";
            run->records = n;
        } else if (run && o == "seed") {
            // to_int stops at 1e9, so the cast to uint32_t cannot wrap; larger seeds are refused.
            if (!to_int(v, n) || n < 0) return "--seed needs a non-negative integer";
            run->seed = static_cast<uint32_t>(n);
        } else if (run && (o == "height-noise" || o == "frequency-noise")) {
            if (!to_double(v, x) || !(x >= 0)) return a + " needs a non-negative number";
            (o == "height-noise" ? run->noise.height_km : run->noise.frequency_MHz) = x;
        } else if (run && o == "points-per-octave") {
            if (!to_int(v, n) || n < 1 || n > 64) return "--points-per-octave needs 1..64";
            run->quad.panels_per_octave = n;
        } else {
            // Reached only if a name stands in one of the lists above but has no branch in this
            // chain.
            return "unknown option " + a + (run ? "" : " (in a list line)");
        }
        if (!err.empty()) return err;
    }
    return {};
}

// The number and order of draws are part of the result: rng is shared by successive calls, so an
// added, removed or moved uniform call changes what a seed gives for this record and those after
// it. The ranges are chosen so that Profile::build's order checks on frequency and height hold.
SoundingDesc varied_sounding(const SoundingDesc& base, std::mt19937& rng, int recno) {
    SoundingDesc d = base;
    // Layers and valley of base are dropped, so layer options given on the command line have no
    // effect here; fields not assigned below, such as the year, are kept.
    d.ea = LayerDesc{};
    d.profile = ProfileDesc{};
    d.e_trace = true;
    const bool day = (recno % 2) == 0;
    // The cast drops the fraction, giving days 1 to 365, which exist in every year.
    d.doy = static_cast<int>(uniform(rng, 1, 366));
    // Local solar time near noon or near midnight; UT from the station longitude.
    const double lt = day ? uniform(rng, 10.0, 14.0) : uniform(rng, 22.0, 27.0);
    // Adding 48 keeps the dividend positive, since fmod keeps its sign. At longitude 255 and local
    // time 12 this is 12 - 17 + 48 = 43, which leaves 19 h UT. Night times up to 27 wrap in the
    // same way.
    double ut = std::fmod(lt - d.lon / 15.0 + 48.0, 24.0);
    // The remainder guards against a product that rounds up to 86400, which would give hour 24.
    const int secs = static_cast<int>(ut * 3600.0) % 86400;
    d.hour = secs / 3600;
    d.minute = (secs / 60) % 60;
    d.second = 0;
    ProfileDesc& P = d.profile;
    if (day) {
        // Braced lists are evaluated left to right, so the draws happen in the order written;
        // arguments of a function call would not promise that.
        P.e = {true, q3(uniform(rng, 2.7, 3.6)), q3(uniform(rng, 105, 115)), q3(uniform(rng, 15, 25)), Shape::Parabolic};
        double below = P.e.fo, hbelow = P.e.hm;
        // This draw is made for every day record, but the two for F1 only when it passes, so day
        // records differ in how many draws they use.
        if (uniform(rng, 0, 1) < 0.6) {
            P.f1 = {true, q3(P.e.fo + uniform(rng, 1.0, 1.8)), q3(uniform(rng, 170, 200)), 0, Shape::Parabolic};
            below = P.f1.fo;
            hbelow = P.f1.hm;
        }
        // F2 is placed relative to the layer just below it, F1 or E, so it always has the higher
        // frequency and peak. Thickness 0 is enough because build derives it.
        P.f2 = {true, q3(below + uniform(rng, 1.5, 5.0)), q3(hbelow + uniform(rng, 80, 140)), 0,
                uniform(rng, 0, 1) < 0.5 ? Shape::Parabolic : Shape::Chapman};
    } else {
        // At night F2 is the lowest layer, so it needs a real thickness; the base lies at 260 -
        // 110 = 150 km or higher.
        P.f2 = {true, q3(uniform(rng, 2.5, 6.0)), q3(uniform(rng, 260, 360)), q3(uniform(rng, 60, 110)), Shape::Parabolic};
    }
    return d;
}

std::string default_profile_path(const std::string& output) {
    std::string stem = output;
    const std::size_t slash = stem.find_last_of('/');
    const std::size_t dot = stem.find_last_of('.');
    // A dot counts only after the last slash: "runs.d/out" becomes "runs.d/out.profile.csv", while
    // "a/out.sao" becomes "a/out.profile.csv".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
    return stem + ".profile.csv";
}

// The defaults and ranges in this text are typed by hand, so a change to default_sounding,
// RunOptions or varied_sounding must be repeated here.
std::string usage_text() {
    return R"(usage: vorn-synth [options] OUTPUT.sao   (OUTPUT - writes standard output)

Writes synthetic soundings as an SAO file of format version 5: ordinary-wave virtual heights
of a model profile on the ionogram's frequency grid (full magneto-ionic group index, direct
integration in height), and the true profile beside it as a CSV file.

Profile (layers are parabolic or Chapman; THICK is the semi-thickness or scale height, km):
  --e FO,HM,THICK[,SHAPE] | none   E layer (default 3.2,110,20,parabolic)
  --f1 FO,HM[,SHAPE] | none        F1 layer (default none)
  --f2 FO,HM[,THICK][,SHAPE]       F2 layer (default 8.0,300,parabolic)
  --valley WIDTH,DEPTH | none      valley above the E peak, km and MHz below foE (default none)
  --ea FO,HM,THICK[,SHAPE] | none  separate Ea layer with a trace of its own (default none)
      The lowest layer starts at its base (fN = 0, or 4 scale heights below a Chapman peak) and
      needs THICK; every layer above starts at the top of the one below (its peak, or the end
      of the valley) and takes the thickness that joins it there, so THICK is ignored for it.
      SHAPE is parabolic (p) or chapman (c).
  --no-e-trace                     keep the E layer in the profile but write no E trace
  --e-points N, --f1-points N, --f2-points N, --ea-points N
                                   keep only the top N points with an echo of that trace
                                   (the inversion needs at least 3 F2 points)
Station, time and ionogram:
  --station LAT,LON                degrees north and east (default 40,255)
  --gyro MHZ                       electron gyrofrequency (default 1.3)
  --dip DEG                        magnetic dip (default 62; kept within +-89.9)
  --ssn N                          sunspot number written into the record (default 100)
  --time YYYY-DDD[THH:MM[:SS]] or YYYY-MM-DD[THH:MM[:SS]]   UT (default 2020-172T18:00:00)
  --fstep MHZ                      frequency step: 0.2 0.1 0.05 0.025 0.01 0.005 (default 0.05)
  --hgrid KM                       range step: 2.5 5 10 (default 5); ranges start at 60 km
  --fmin MHZ                       lowest sounding frequency (default 1.0)
  --hmax KM                        highest virtual height kept below the top of a trace
                                   (default 1000): cuts the points next to the cusps
  --no-hpf                         leave h'F out of the characteristics
Output:
  --profile FILE | none            true profile: record,height_km,fn_mhz from the base to the
                                   F2 peak (default OUTPUT with extension .profile.csv)
  --profile-step KM                height step of the profile file (default 0.5)
  --truth FILE                     one line per record with the layer parameters as built
Several records:
  --list FILE                      one record per line, each line holding sounding options
                                   (the ones above) applied on top of the command line's;
                                   empty lines and lines starting with # are skipped
  --records N --vary [--seed S]    N records of randomly varied profiles at the command line's
                                   station: even records daytime (E, F1 in 60% of them, F2),
                                   odd records night (F2 alone, no E trace); S (default 1)
                                   also seeds the measurement errors below
  --records N                      without --vary: N copies of the command line's sounding
                                   (--records is ignored with --list)
Measurement errors (default none; the SAO file only: profile and truth stay exact):
  --height-noise KM                independent Gaussian errors of this standard deviation added
                                   to every written virtual height with an echo; the heights
                                   stay within the range grid (60 km up to the top of its 512
                                   ranges) and are written to 0.001 km like exact ones, and
                                   h'F is the lowest F height after the errors
  --frequency-noise MHZ            the same for the written foE, foF1 and foF2, truncated to
                                   0.001 MHz like exact ones and kept at least one frequency
                                   step; the trace points, placed by a reader from the critical
                                   frequency down, move with it when it crosses a grid line
      The errors come from a stream of their own derived from --seed: a value's error depends
      only on the seed, the record number and the value's place in the record, so the same
      seed writes the same file and adding errors does not change which profiles --vary draws.
Accuracy:
  --points-per-octave M            integration panels per halving of the distance to the
                                   reflection point (default 2)
  --check                          also integrate with twice the points and report the
                                   largest change of any written height on stderr

Traces: point i of a trace of n points lies n - i grid lines below the grid line of the
layer's critical frequency, which is written truncated to 0.001 MHz. When that top line is
not below the true peak (a critical frequency on the grid) it has no echo and is written with
height 0, which readers skip. The F1 trace starts above foE and the F2 trace above foF1 (or
foE); E and F traces start at --fmin. The Ea trace (groups 47 and 50) carries its own
frequencies. h'F is the lowest F virtual height; predicted values are left missing.
  --help                           show this text
  --version                        show the program version
The files are written whole; vorn-synth prints its summary and errors on stderr and exits
with 0, 1 (a file could not be read or written, a bad list line, a sounding that could not be
made) or 2 (a usage error: an unknown option, a bad value, no OUTPUT). With OUTPUT - the SAO
text goes to standard output and no profile file is written unless --profile names one.
)";
}

}  // namespace vorn::synth
