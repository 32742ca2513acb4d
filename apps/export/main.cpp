// vorn-export: soundings of SAO files as CSV tables, one JSON document or one netCDF file.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/export_out.h"
#include "export/tool_cli.h"

#ifndef VORN_VERSION
#define VORN_VERSION "0.0.0"
#endif

namespace {

// Printed through help_or_version. The option names and defaults in this text are kept in step by
// hand with the parse loop in main and with the defaults of Request, such as csv and a 1 km grid.
const char* const USAGE =
    "usage: vorn-export [--format csv|json|netcdf] [--what characteristics|profiles|traces|all]\n"
    "                   [--grid KM] [--keep-order] [--files-from LIST] [--force] -o OUT INPUT...\n"
    "\n"
    "Writes the soundings of SAO files (any format version) as tables; several inputs go into\n"
    "one output, sorted by station and time. An INPUT is a file, a folder (its *.sao and *.SAO\n"
    "files, recursively, sorted by path) or - (SAO text on standard input).\n"
    "\n"
    "  --format   csv (default), json or netcdf\n"
    "  --what     characteristics (default): one row per sounding with its named values;\n"
    "             profiles: true height, plasma frequency and density, the Ea table, the QP chain;\n"
    "             traces: the scaled virtual-height traces; all: everything\n"
    "  --grid KM  height step of the common height grid of the netCDF profiles (default 1)\n"
    "  --keep-order  soundings in input order instead of by station and time\n"
    "  --scaled-from INPUT  also write the scaled foF2 and foF1 of each sounding, as INPUT (a\n"
    "             file or folder the soundings were inverted from) holds them for the same\n"
    "             station and time: in a vorn output foF2 and foF1 are the peak frequencies\n"
    "             of the fitted profile, which may differ from the scaled ones by tens of kHz\n"
    "  --files-from LIST  also read the files named in LIST, one a line (- = standard\n"
    "             input), after the INPUTs\n"
    "  -o OUT     output file; CSV tables after the first go to OUT_<table>.csv\n"
    "  --force    replace an existing OUT that is not a file vorn-export wrote\n"
    "\n"
    "Each output is written under a temporary name beside it and moved into place when it is\n"
    "complete; an OUT that is one of the inputs is refused.\n"
    "Missing values are empty (CSV), null (JSON) or NaN (netCDF). See docs/export-schema.md.\n"
    "Profile points whose height or frequency cannot be a value are left out with a message.\n"
    "--help and --version print to standard output.\nExit status: 0 done, 1 an input could not be read completely or the output not written,\n"
    "2 usage error or an output refused.\n";

int usage_error(const std::string& why) { return vorn::tool_cli::usage_error("vorn-export", why); }

}  // namespace

// Runs in a fixed order: parse, check the request, expand the inputs, check the outputs, read,
// sort, match the scaled values, write. Each stage that finds a fault returns at once, so a wrong
// argument or a refused output ends the run before an SAO file is read.
int main(int argc, char** argv) {
    using namespace vorn;
    std::string what = "characteristics";
    bool force = false;
    exporter::Request req;
    // A reference into the request, so --format stores its value directly where the writers look
    // for it.
    std::string& format = req.format;
    std::vector<std::string> given, lists, scaled_from;
    bool keep_order = false;
    req.history = "vorn-export";
    for (int i = 1; i < argc; ++i) req.history += std::string(" ") + argv[i];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The loop advances by one argument, so stepping over an option's value is left to
        // next_value, which is handed i for that purpose.
        auto value = [&](std::string& into) { return tool_cli::next_value(argc, argv, i, into); };
        // A negative result means the argument is neither --help nor --version. Arguments are
        // taken left to right, so a faulty one before --help is reported instead of the help text.
        if (const int done = tool_cli::help_or_version(a, "vorn-export", USAGE, VORN_VERSION); done >= 0) {
            return done;
        } else if (a == "--format") {
            if (!value(format)) return usage_error("--format needs a value");
        } else if (a == "--what") {
            if (!value(what)) return usage_error("--what needs a value");
        } else if (a == "--grid") {
            std::string g;
            if (!value(g)) return usage_error("--grid needs a value");
            char* end = nullptr;
            req.grid_km = std::strtod(g.c_str(), &end);
            // end == g.c_str() catches text without a number and *end catches a tail, as in "2km".
            // The test is written as !(x > 0) so that NaN fails too; "inf" fails the upper bound.
            if (end == g.c_str() || *end != '\0' || !(req.grid_km > 0.0) || req.grid_km > 1000.0)
                return usage_error("--grid takes a height step in km above 0 and up to 1000");
        } else if (a == "-o" || a == "--output") {
            if (!value(req.output)) return usage_error("-o needs a file name");
        } else if (a == "--force") {
            force = true;
        } else if (a == "--scaled-from") {
            std::string f;
            if (!value(f)) return usage_error("--scaled-from needs a file or folder");
            scaled_from.push_back(f);
        } else if (a == "--keep-order") {
            keep_order = true;
        } else if (a == "--files-from") {
            std::string l;
            if (!value(l)) return usage_error("--files-from needs a file name");
            lists.push_back(l);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            given.push_back(a);
        }
    }
    // Checked after the loop, so that the last --format given counts and its place among the
    // options does not matter.
    if (format != "csv" && format != "json" && format != "netcdf")
        return usage_error("unknown format '" + format + "'");
    if (what == "characteristics") req.what.characteristics = true;
    else if (what == "profiles") req.what.profiles = true;
    else if (what == "traces") req.what.traces = true;
    else if (what == "all") req.what = {true, true, true};
    else return usage_error("unknown selection '" + what + "'");
    if (req.output.empty()) return usage_error("no output file (-o OUT)");
    if (given.empty() && lists.empty()) return usage_error("no input file");
    std::vector<std::string> inputs;
    if (!tool_cli::expand_inputs("vorn-export", given, lists, inputs)) return 1;
    if (inputs.empty()) {
        std::fprintf(stderr, "vorn-export: no input file found; nothing is written\n");
        return 1;
    }

    // CSV can have several outputs. All of them are checked before any reading, so one refused
    // side table stops the whole export.
    const std::vector<std::string> outputs = exporter::output_names(req);
    for (const auto& o : outputs) {
        const int refused = tool_cli::check_output("vorn-export", o, inputs, force, exporter::written_by_export,
                                                   "a file vorn-export wrote (a CSV table, JSON document or netCDF file of its own)");
        if (refused != 0) return refused;
    }
    // A loop of its own after the checks: a refusal of the second output leaves the temporary
    // files of the first alone as well.
    for (const auto& o : outputs) remove_stale_temp_files(output_target(o));

    std::vector<soundings::Sounding> all;
    // A partly failed read is remembered in status and the export goes on with the soundings that
    // were read. It gives up here only if there are none, so that an unreadable input does not
    // replace a good output with an empty one.
    int status = soundings::read_sao_files(inputs, all, "vorn-export") ? 0 : 1;
    if (all.empty() && status != 0) {
        std::fprintf(stderr, "vorn-export: no sounding could be read; nothing is written, an existing output is "
                             "kept as it was\n");
        return 1;
    }
    if (all.empty()) std::fprintf(stderr, "vorn-export: no sounding in the input; the output holds none\n");
    // Has to come before the scaled values are matched: scaled_values is filled in the order of
    // `all` and later read by index.
    if (!keep_order) soundings::sort_by_station_time(all);
    if (!scaled_from.empty()) {
        std::vector<std::string> files;
        if (!tool_cli::expand_inputs("vorn-export", scaled_from, {}, files)) return 1;
        std::vector<soundings::Sounding> src;
        // A fault here does not stop the export; it shows in the exit status, and the soundings
        // that could be read still serve as matches.
        if (!soundings::read_sao_files(files, src, "vorn-export")) status = 1;
        // The scaled values by station and time (the last such input); a sounding without a
        // match has none.
        std::map<std::pair<std::string, double>, std::array<float, 2>> by_key;
        // The key compares station and time exactly, so a sounding one second away is no match.
        // One without a valid time gets no key, because its unix_seconds says nothing.
        for (const auto& s : src)
            if (s.time_valid) by_key[{s.station, s.unix_seconds}] = {s.characteristic("foF2"), s.characteristic("foF1")};
        req.scaled = true;
        std::size_t unmatched = 0;
        for (const auto& s : all) {
            const auto it = s.time_valid ? by_key.find({s.station, s.unix_seconds}) : by_key.end();
            unmatched += it == by_key.end();
            // One entry is pushed for each sounding, matched or not. Leaving out the unmatched
            // ones would shift the values of all later soundings.
            req.scaled_values.push_back(it == by_key.end() ? std::array<float, 2>{NAN, NAN} : it->second);
        }
        if (unmatched > 0)
            std::fprintf(stderr, "vorn-export: %zu of %zu soundings have no sounding of the same station and time in "
                                 "--scaled-from; their scaled values are missing\n", unmatched, all.size());
    }
    std::string err;
    bool ok = false;
    if (format == "csv") {
        std::vector<std::string> written;
        ok = exporter::write_csv(all, req, written, err);
    } else if (format == "json") {
        ok = exporter::write_json(all, req, err);
    } else {
        ok = exporter::write_netcdf(all, req, err);
    }
    if (!ok) {
        vorn::report_printf("vorn-export: %s\n", err.c_str());
        return 1;
    }
    // Can be 1 although the output was written: then some input could not be read completely.
    return status;
}
