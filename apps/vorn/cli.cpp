/*
 * Turns one command line into one run and returns its exit status. A first word of batch, watch or
 * serve hands everything to that command; otherwise the words are sorted into options, which fill
 * a run request and the uncertainty options, and positional words, which become the input, the
 * output and the two numeric settings held in the run state. Conflicts between options are judged
 * after the last word, so their order on the line does not matter. The file is then run, and with
 * --uncertainty a companion file is written after a run that ended normally.
 */
#include "vorn/cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "run/driver.h"
#include "state/runstate.h"
#include "vorn/serve.h"
#include "vorn/uncertainty_run.h"

#ifndef VORN_VERSION
// Used when the build passes no version of its own, so that --version still compiles and prints
// something.
#define VORN_VERSION "0.0.0"
#endif

namespace vorn {

namespace {

// The ranges quoted here are text, not shared constants: the 1..256 threads, for instance, are
// tested again in run_main, so change both together.
const char* const USAGE =
    "usage: vorn [options] [INPUT [OUTPUT [DHSTEP [QPTOL]]]]\n"
    "\n"
    "Inverts the scaled ionograms of an SAO file into electron-density profiles and writes\n"
    "every sounding again as an SAO record of format version 5.\n"
    "\n"
    "  INPUT    SAO input file (default INSAO.SAO when no argument is given); - reads\n"
    "           standard input\n"
    "  OUTPUT   SAO output file, or NONE to invert only the first record and write nothing\n"
    "           (default OUTSAO.SAO with no argument, NONE with one argument); - writes\n"
    "           standard output, and the console messages then go to standard error\n"
    "  DHSTEP   height step of the tabulated profile, km: 0 = no table, else 1..100\n"
    "           (a value not above 0 is 0, others are clamped to the range)\n"
    "  QPTOL    tolerance of the quasi-parabolic fit: 0 = no fit, else 0.001..1 (likewise)\n"
    "\n"
    "options:\n"
    "  --keep-going  report an unusable record, write it unchanged and go on with the next\n"
    "                (the exit status is then 1)\n"
    "  --force       replace an existing OUTPUT even if it is not a file vorn wrote\n"
    "  -j N, --threads N\n"
    "                invert the soundings of INPUT on N threads (1..256; default 1): the same\n"
    "                output bytes and messages as one thread\n"
    "  --uncertainty N\n"
    "                invert each sounding N more times (1..100000) with its scaled virtual\n"
    "                heights perturbed, and write the spread of its characteristics and\n"
    "                profile to OUTPUT.uncertainty.nc (netCDF); OUTPUT is unchanged by it\n"
    "  --height-sigma KM     standard deviation of the virtual-height errors (default 2.5)\n"
    "  --frequency-sigma MHZ standard deviation of the errors of foF2, foF1, foE (default 0)\n"
    "  --seed S      seed of the errors (default 0): the same seed, the same file\n"
    "  --help        show this text\n"
    "  --version     show the program version\n"
    "  --            end of the options (an INPUT whose name starts with -)\n"
    "\n"
    "To process several files use: vorn batch -o DIR FILE...\n"
    "To process files as they arrive: vorn watch INDIR -o DIR; to view the results: vorn serve DIR\n"
    "\n"
    "The output is written under a temporary name beside it and renamed when the run ends;\n"
    "an existing OUTPUT is kept when the run writes no complete record. OUTPUT must not be the\n"
    "INPUT file, nor a plain number that names no existing file (a forgotten OUTPUT: write\n"
    "./1 for a file named 1). A DHSTEP or QPTOL that is not a finite number is a usage error.\n"
    "Data files (SUNSPT.ASC, URSI11..URSI22, TECCOF, B0B1DT) are looked for in the working\n"
    "directory, then in each folder of VORN_DATA (':'-separated), then in the installed data\n"
    "folder (../share/vorn from the program's folder), then beside the program.\n"
    "Exit status: 0 after a normal end, 1 when a fault stopped the run, a file could not be\n"
    "opened or input was lost, 2 for a usage error or a refused OUTPUT.\n";

// A word starting with '-' that is a number (a negative DHSTEP), not an option.
bool is_number_word(const std::string& a) {
    // A single character cannot be a sign followed by a number; a lone - stands for standard input
    // or output.
    if (a.size() < 2) return false;
    char* end = nullptr;
    std::strtod(a.c_str(), &end);
    // The whole word must be consumed: "-5" and "-1e3" are numbers, "-5x" stops at the x and is
    // treated as an option. strtod also accepts "-inf" and "-nan", which therefore become
    // positional words instead of unknown options.
    return end != nullptr && *end == '\0' && end != a.c_str();
}

// A plain decimal number such as 1, -3, 0.01, .5 or 1e-3 (what a forgotten OUTPUT leaves in
// its place: the DHSTEP after it).
bool is_plain_number(const std::string& a) {
    // One cursor, i, moves through sign, digits, fraction and exponent, and the word is a number
    // if the cursor ends at its last character. Unlike strtod this takes no "inf", "nan",
    // hexadecimal or leading blanks, so such words remain usable as output names.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') ++i;
        return i - from;
    };
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
    std::size_t n = digits();
    if (i < a.size() && a[i] == '.') {
        ++i;
        n += digits();
    }
    // At least one digit is needed before or after the point: ".5" counts 0 + 1 and passes, while
    // "." or "-" counts 0 and is an ordinary name.
    if (n == 0) return false;
    if (i < a.size() && (a[i] == 'e' || a[i] == 'E')) {
        ++i;
        if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
        // An exponent needs digits of its own, so "1e-3" is a number and "1e" is a file name.
        if (digits() == 0) return false;
    }
    return i == a.size();
}

}  // namespace

const char* usage_text() { return USAGE; }

int run_main(int argc, char** argv) {
    // Passing argv + 1 makes the command's name its argv[0], as its parser expects. The test looks
    // at the first word alone, so an input file named batch has to be given as ./batch.
    if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return batch_main(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "watch") == 0) return watch_main(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return serve_main(argc - 1, argv + 1);
    ScopedRun run;  // the settings as the command line gives them
    std::vector<std::string> positional;
    RunRequest req;
    bool options_done = false;
    uncertainty::Options unc;
    bool unc_detail = false;  // a sigma or the seed was given
    // The value of option `a` ("--name V" or "--name=V"), false after a usage message.
    auto option_value = [&](int& i, const std::string& a, const std::string& name, std::string& v) {
        // In the two-word form the index is advanced past the value, which is why i is taken by
        // reference. In the other form the name and its "=" are cut off: "--seed=7" drops 6 + 1
        // characters and leaves "7".
        if (a == name) {
            if (i + 1 >= argc) {
                report_printf("vorn: %s needs a value (see vorn --help)\n", name.c_str());
                return false;
            }
            v = argv[++i];
        } else {
            v = a.substr(name.size() + 1);
        }
        return true;
    };
    // Requires the exact name or the name followed by "=", so a longer word that merely begins
    // with an option's name falls through to the unknown-option message.
    auto is_option = [](const std::string& a, const char* name) {
        return a == name || a.rfind(std::string(name) + "=", 0) == 0;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Tested before the options so that - (a standard stream), an empty word and a negative
        // number such as -5 for DHSTEP are kept as positional words. After -- every remaining word
        // comes here too.
        if (options_done || a == "-" || a.empty() || a[0] != '-' || is_number_word(a)) {
            positional.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            // Flushing here brings out a failed write, such as a full disk behind a redirection,
            // as exit status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == "--version") {
            std::printf("vorn %s (inversion %s)\n", VORN_VERSION, rs().RUNPAR.VERSN.c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == "--keep-going") {
            req.keep_going = true;
        } else if (a == "--force") {
            req.force = true;
        } else if (a == "-j" || a == "--threads" || a.rfind("-j", 0) == 0 || a.rfind("--threads=", 0) == 0) {
            std::string v;
            if (a == "-j" || a == "--threads") {
                if (i + 1 >= argc) {
                    report_printf("vorn: %s needs a number of threads (see vorn --help)\n", a.c_str());
                    return 2;
                }
                v = argv[++i];
            } else {
                // "-j4" loses 2 characters and "--threads=4" loses 10, both leaving "4". The two
                // prefixes cannot be confused, because the second character differs.
                v = a.rfind("-j", 0) == 0 ? a.substr(2) : a.substr(10);
            }
            char* end = nullptr;
            // strtol sets errno on overflow but does not reset it on success, so an old value
            // would otherwise refuse a good number.
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            // "4x" is refused because parsing stops at the x, and "0" and "257" because they are
            // out of range.
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 256) {
                report_printf("vorn: %s '%s' is not a number of threads from 1 to 256\n", a.c_str(), v.c_str());
                return 2;
            }
            req.threads = static_cast<int>(n);
        } else if (is_option(a, "--uncertainty") || is_option(a, "--height-sigma") ||
                   is_option(a, "--frequency-sigma") || is_option(a, "--seed")) {
            // With no "=" in the word, find gives npos and substr keeps the whole word, so both
            // forms yield the bare option name.
            const std::string name = a.substr(0, a.find('='));
            std::string v;
            if (!option_value(i, a, name, v)) return 2;
            if (const std::string why = read_uncertainty_option(name, v, unc); !why.empty()) {
                report_printf("vorn: %s\n", why.c_str());
                return 2;
            }
            unc_detail = unc_detail || name != "--uncertainty";
        } else {
            report_printf("vorn: unknown option '%s' (see vorn --help)\n", a.c_str());
            return 2;
        }
    }
    // Checked after the loop so that --seed may come before --uncertainty on the command line.
    if (unc_detail && unc.trials == 0) {
        report_printf("vorn: --height-sigma, --frequency-sigma and --seed go with --uncertainty N\n");
        return 2;
    }
    if (unc.trials > 0 && !uncertainty_available()) {
        report_printf("vorn: --uncertainty is not available in this build (it needs the netCDF export library)\n");
        return 2;
    }

    // Fills in the input and output names, defaults included, so the checks below see the names
    // the run will use. It has to come before DHSTEP and QPTOL are read back from the run state.
    const std::string usage_error = set_run_settings(positional, req.input, req.output);
    if (!usage_error.empty()) {
        report_printf("vorn: %s\n", usage_error.c_str());
        return 2;
    }
    // Catches a left-out OUTPUT: in "vorn A.SAO 5" the 5 lands in the output's place, and with no
    // file named 5 the run is refused. The size test limits this to outputs the user typed.
    if (positional.size() >= 2 && is_plain_number(req.output)) {
        struct stat st {};
        if (::stat(req.output.c_str(), &st) != 0) {
            report_printf("vorn: OUTPUT looks like a number: did you forget OUTPUT? (use ./%s to write a file of that "
                   "name)\n",
                   req.output.c_str());
            return 2;
        }
    }
    // With no words at all the default input name applies; a missing file is reported here with a
    // pointer to --help. The status is 1, as for other files that cannot be opened, not 2.
    if (positional.empty()) {
        struct stat st {};
        if (::stat(req.input.c_str(), &st) != 0) {
            report_printf("vorn: cannot open input file '%s': %s; see vorn --help\n", req.input.c_str(),
                   std::strerror(errno));
            return 1;
        }
    }
    // Has to follow set_run_settings, since a single positional word makes the output NONE by
    // default. The trials work from the records of both files once the run is over, and a stream
    // cannot be read a second time.
    if (unc.trials > 0 && (req.input == "-" || req.output == "-" || req.output == "NONE")) {
        report_printf("vorn: --uncertainty needs an INPUT file and an OUTPUT file (not - or NONE)\n");
        return 2;
    }
    // Taken from the run state and not from the words, so the request carries the values as
    // set_run_settings settled them.
    req.DHSTEP = rs().TABPRF.DHSTEP;
    req.QPTOL = rs().QPSEG.QPTOL;
    req.progress = true;
    const int status = run_file(req).status;
    if (unc.trials == 0) return status;
    // The trials pair record k of the output with record k of the input, which holds only after
    // a normal end; after any other the companion is not made, and that is said.
    if (status != 0) {
        report_printf("vorn: %s not written: the run did not end normally\n", uncertainty_name(req.output).c_str());
        return status;
    }
    // The command line, words joined by single spaces without quoting, is handed on as the
    // companion's history.
    std::string history;
    for (int i = 0; i < argc; ++i) history += (i ? " " : "") + std::string(argv[i]);
    // Its status becomes the program's, so a fault in the companion shows in the exit status
    // although OUTPUT was already written.
    return write_uncertainty(req, unc, history);
}

}  // namespace vorn
