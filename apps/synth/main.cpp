// vorn-synth: synthetic ionograms for tests, benchmarks and examples (vorn-synth --help).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/console.h"
#include "state/runstate.h"
#include "sao/writer.h"
#include "synth/options.h"
#include "synth/sounding.h"

using namespace vorn::synth;

namespace {

// Largest change of a written height when the integration points are doubled.
double doubling_change(const SoundingDesc& d, const Sounding& s, const Quadrature& q) {
    Sounding s2;
    // A failure at the finer quadrature counts as an infinite change, so it shows in the result
    // instead of being passed over.
    if (!make_sounding(d, q.doubled(), s2).empty()) return INFINITY;
    double worst = 0;
    auto cmp = [&](const Trace& a, const Trace& b) {
        // Heights are compared index by index, which makes sense only if both traces agree in k;
        // otherwise the change is reported as infinite.
        if (a.k != b.k) { worst = INFINITY; return; }
        for (std::size_t i = 0; i < a.h.size(); ++i) worst = std::max(worst, std::fabs(a.h[i] - b.h[i]));
    };
    cmp(s.e, s2.e);
    cmp(s.f1, s2.f1);
    cmp(s.f2, s2.f2);
    cmp(s.ea, s2.ea);
    return worst;
}

}  // namespace

// Exit codes: 2 for bad options, 1 for a failed file or record, 0 otherwise. Options and the list
// file are read in full before an output is opened, so a mistake there leaves existing files
// untouched.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    SoundingDesc base = default_sounding();
    RunOptions run;
    std::string err = parse_options(args, base, &run);
    // Tested before err, so help and version are answered even when another option is wrong.
    if (run.help) {
        std::fputs(usage_text().c_str(), stdout);
        // Output is buffered and a full disk may show only at the flush, so the flush decides the
        // exit code.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (run.version) {
        std::printf("vorn-synth %s\n", VORN_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (err.empty() && run.output.empty()) err = "no output file given";
    if (err.empty() && !run.list_path.empty() && run.vary) err = "--list and --vary exclude each other";
    if (!err.empty()) {
        vorn::report_printf("vorn-synth: %s\n%s", err.c_str(), "Try vorn-synth --help.\n");
        return 2;
    }
    const bool to_stdout = run.output == "-";

    // The soundings to write.
    std::vector<SoundingDesc> descs;
    if (!run.list_path.empty()) {
        std::ifstream in(run.list_path);
        if (!in) {
            vorn::report_printf("vorn-synth: cannot open %s\n", run.list_path.c_str());
            return 1;
        }
        std::string line;
        int lineno = 0;
        while (std::getline(in, line)) {
            // Counts skipped lines too, so the number in a message matches the line in the file.
            ++lineno;
            const std::vector<std::string> words = split_line(line);
            if (words.empty()) continue;
            // Starts again from the base for each line, so options on one line do not carry over
            // to the next.
            SoundingDesc d = base;
            err = parse_options(words, d, nullptr);
            if (!err.empty()) {
                vorn::report_printf("vorn-synth: %s, line %d: %s\n", run.list_path.c_str(), lineno, err.c_str());
                return 1;
            }
            descs.push_back(d);
        }
    } else if (run.vary) {
        // A single generator serves the whole run, and its start depends only on the seed.
        std::mt19937 rng(run.seed);
        for (int i = 0; i < run.records; ++i) descs.push_back(varied_sounding(base, rng, i));
    } else {
        descs.assign(static_cast<std::size_t>(run.records), base);
    }

    vorn::ScopedRun run_state;
    vorn::SaoOutput out;
    if (to_stdout) {
        // Records are collected in memory and sent to standard output after the loop.
        out.open_memory("<standard output>");
    } else if (!out.open(run.output)) {
        vorn::report_printf("vorn-synth: cannot create %s\n", run.output.c_str());
        return 1;
    }
    std::FILE* prof = nullptr;
    std::FILE* truth = nullptr;
    // An explicit path wins. With standard output there is no file name to derive one from, so the
    // profile file is off unless asked for; "none" switches it off in either case.
    const std::string prof_path = !run.profile_path.empty() ? run.profile_path
                                  : to_stdout               ? std::string("none")
                                                            : default_profile_path(run.output);
    if (prof_path != "none") {
        prof = std::fopen(prof_path.c_str(), "w");
        if (!prof) {
            vorn::report_printf("vorn-synth: cannot create %s\n", prof_path.c_str());
            return 1;
        }
        write_profile_header(prof);
    }
    if (!run.truth_path.empty()) {
        truth = std::fopen(run.truth_path.c_str(), "w");
        if (!truth) {
            vorn::report_printf("vorn-synth: cannot create %s\n", run.truth_path.c_str());
            return 1;
        }
        write_truth_header(truth);
    }

    run.noise.seed = run.seed;
    int status = 0;
    double worst = 0;
    for (std::size_t i = 0; i < descs.size(); ++i) {
        const int recno = static_cast<int>(i) + 1;
        Sounding s;
        err = make_sounding(descs[i], run.quad, s);
        // Leaves the loop rather than the program, so the records already written are still closed
        // or sent out and counted.
        if (!err.empty()) {
            vorn::report_printf("vorn-synth: record %d: %s\n", recno, err.c_str());
            status = 1;
            break;
        }
        if (run.check) worst = std::max(worst, doubling_change(descs[i], s, run.quad));
        // Noise goes only into the SAO record; the check, the profile file and the truth file use
        // the sounding s as computed. WRITSAO is not handed the record, so it has to be filled
        // just before the call.
        fill_sao_record(descs[i], with_noise(descs[i], s, run.noise, recno), recno);
        std::string werr;
        if (!vorn::WRITSAO(out, &werr)) {
            vorn::report_printf("vorn-synth: record %d: %s\n", recno, werr.c_str());
            status = 1;
            break;
        }
        if (prof) write_profile_rows(prof, s.profile, recno, run.profile_step);
        if (truth) write_truth_row(truth, descs[i], s, recno);
    }
    const long written = out.records();
    if (to_stdout) {
        const std::string& t = out.text();
        // Both the write and the flush are tested, because fwrite may only have filled the buffer.
        if (std::fwrite(t.data(), 1, t.size(), stdout) != t.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "vorn-synth: writing standard output failed\n");
            status = 1;
        }
    } else if (written == 0) {
        out.close_delete();  // nothing worth keeping
    } else if (!out.close()) {
        vorn::report_printf("vorn-synth: writing %s failed\n", run.output.c_str());
        status = 1;
    }
    // Closing flushes the last buffered rows, so an error here means an incomplete file.
    if (prof && std::fclose(prof) != 0) status = 1;
    if (truth && std::fclose(truth) != 0) status = 1;
    vorn::report_printf("vorn-synth: %ld record(s) written to %s\n", written,
                 to_stdout ? "standard output" : run.output.c_str());
    // Goes to stderr so that it cannot mix with records on standard output.
    if (run.check) std::fprintf(stderr, "vorn-synth: largest change on doubling the points: %.3g km\n", worst);
    return status;
}
