// vorn-plot: a picture of one sounding or of a day of soundings from SAO files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/safe_output.h"
#include "export/tool_cli.h"
#include "plot/plots.h"

#ifndef VORN_VERSION
#define VORN_VERSION "0.0.0"
#endif

namespace {

const char* const USAGE =
    "usage: vorn-plot -o OUT.(png|svg|pdf) [--record N | --day] [--log] [--density]\n"
    "                 [--size WxH] [--force] INPUT.sao...\n"
    "\n"
    "  --record N   one sounding: record N of the inputs taken in order (default 1): its traces\n"
    "               (virtual height against frequency), the inverted profile, the QP chain and\n"
    "               a box with its values\n"
    "  --day        all records of the inputs: height-time image of the profiles, foF2 and hmF2\n"
    "  --log        logarithmic frequency axis (sounding)\n"
    "  --density    electron density instead of plasma frequency in the image (day)\n"
    "  --size WxH   picture size in pixels (default 1200x800)\n"
    "  --force      replace an existing OUT that is not a picture\n"
    "\n"
    "The picture is written under a temporary name beside OUT and moved into place when it is\n"
    "complete; an OUT that is one of the inputs is refused.\n"
    "--help and --version print to standard output.\nExit status: 0 done, 1 an input could not be read or the picture not written, 2 usage error\n"
    "or an output refused.\n";

int usage_error(const std::string& why) { return vorn::tool_cli::usage_error("vorn-plot", why); }

// Draws the picture and finishes it; false with canvas.error() set when it failed.
bool draw(vorn::plot::Canvas& canvas, std::vector<vorn::soundings::Sounding>& all, bool day, long record, bool log,
          bool density) {
    if (day) {
        std::vector<vorn::soundings::Sounding> sorted;
        for (auto& s : all)
            if (s.time_valid) sorted.push_back(std::move(s));
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.unix_seconds < b.unix_seconds; });
        vorn::plot::draw_day(canvas, sorted, density);
    } else {
        vorn::plot::draw_sounding(canvas, all[static_cast<std::size_t>(record - 1)], log);
    }
    return canvas.finish();
}

int run(int argc, char** argv) {
    using namespace vorn;
    std::string out;
    long record = 1;
    bool day = false, log = false, density = false, record_given = false, force = false;
    int width = 1200, height = 800;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) { return tool_cli::next_value(argc, argv, i, into); };
        std::string v;
        if (const int done = tool_cli::help_or_version(a, "vorn-plot", USAGE, VORN_VERSION); done >= 0) {
            return done;
        } else if (a == "-o" || a == "--output") {
            if (!value(out)) return usage_error("-o needs a file name");
        } else if (a == "--record") {
            if (!value(v)) return usage_error("--record needs a number");
            char* end = nullptr;
            record = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || record < 1) return usage_error("--record takes a number from 1");
            record_given = true;
        } else if (a == "--day") {
            day = true;
        } else if (a == "--log") {
            log = true;
        } else if (a == "--density") {
            density = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--size") {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2 || width < 300 || height < 200 ||
                width > 10000 || height > 10000)
                return usage_error("--size takes WxH, from 300x200 to 10000x10000");
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            inputs.push_back(a);
        }
    }
    if (day && record_given) return usage_error("--record and --day exclude each other");
    if (out.empty()) return usage_error("no output file (-o OUT.png, .svg or .pdf)");
    if (inputs.empty()) return usage_error("no input file");
    if (plot::picture_type(out).empty()) return usage_error("the output must end in .png, .svg or .pdf");
    if (const int refused = tool_cli::check_output("vorn-plot", out, inputs, force, plot::is_picture,
                                                   "a picture (PNG, SVG or PDF)"))
        return refused;

    std::vector<soundings::Sounding> all;
    int status = soundings::read_sao_files(inputs, all, "vorn-plot") ? 0 : 1;
    if (all.empty()) {
        std::fprintf(stderr, "vorn-plot: no sounding in the input\n");
        return 1;
    }
    if (!day && record > static_cast<long>(all.size())) {
        std::fprintf(stderr, "vorn-plot: record %ld asked for, the inputs hold %zu\n", record, all.size());
        return 1;
    }
    if (day && std::none_of(all.begin(), all.end(), [](const auto& s) { return s.time_valid; })) {
        std::fprintf(stderr, "vorn-plot: no sounding with a valid time\n");
        return 1;
    }
    const std::string target = output_target(out);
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
        if (!draw(canvas, all, day, record, log, density)) {
            vorn::report_printf("vorn-plot: %s; no picture is written\n", canvas.error().c_str());
            return 1;
        }
    }
    why.clear();
    const std::string fault = commit_message(file.commit(why), out, why);
    if (!fault.empty()) {
        vorn::report_printf("vorn-plot: %s\n", fault.c_str());
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);  // every surface and context is gone when it returns
    vorn::plot::release_static_data();
    return status;
}
