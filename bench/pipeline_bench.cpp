// Throughput of the whole program on a file of soundings: the record loop of the driver, timed
// per stage: reading (READSAO and decoding), the inversion proper, tabulation, TEC and scale
// height, B0/B1/D1, QP fit (the four timed inside PROFIL1 by the run's stage clock) and writing
// (result collection and WRITSAO).
//
//   pipeline_bench [--dhstep D] [--qptol Q] [--repeat N] [--records N] [--seed S]
//                  [--samples [--mix]] [--output OUT.sao] [INPUT.sao]
//
// Without INPUT it builds a file of synthetic soundings (3000 unless --records says otherwise)
// in a temporary folder, the varied profiles of vorn-synth --vary: even records daytime (E,
// F1 in most of them, F2), odd records night (F2 alone). With --samples the file is built from
// the sample soundings of the data folder's sao/ (VORN_DATA, else the shared data folder beside the project) instead:
// one block per sample, its hour and minute varied so that day and night soundings mix; with
// --mix the samples alternate and the day of year varies too, so that every sounding changes
// station and month (the month's sunspot number and the predictions are then looked up for
// every sounding). The output goes to a temporary file unless --output names one (to compare
// it with the program's).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/datafile.h"
#include "common/runstop.h"
#include "run/decode.h"
#include "run/driver.h"
#include "run/inversion_call.h"
#include "state/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "synth/options.h"
#include "synth/sounding.h"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::string> data_folders() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("VORN_DATA")) {
        std::stringstream ss(env);
        std::string d;
        while (std::getline(ss, d, ':'))
            if (!d.empty()) out.push_back(d);
    }
    out.push_back(VORN_BENCH_DATA);
    return out;
}

// Sets the day of year (doy > 0; else the record's own), month, day of month, hour and minute
// of a sounding's preface (both time fields of an "FE" preface).
void set_time(std::string& rec, int doy, int hr, int mi) {
    std::istringstream in(rec);
    std::ostringstream out;
    std::string line;
    bool done = false;
    bool first = true;
    while (std::getline(in, line)) {
        if (!first) out << '\n';
        first = false;
        if (!done && line.size() >= 30 && line[0] == 'F' && (line[1] == 'E' || line[1] == 'F')) {
            const int year = std::atoi(line.substr(2, 4).c_str());
            if (doy <= 0) doy = std::atoi(line.substr(6, 3).c_str());
            int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            if (year % 4 == 0) mdays[1] = 29;
            int m = 0, d = doy;
            while (d > mdays[m]) d -= mdays[m++];
            char buf[16];
            std::snprintf(buf, sizeof buf, "%03d%02d%02d%02d%02d", doy, m + 1, d, hr, mi);
            line.replace(6, 11, buf);
            if (line[1] == 'E') {
                std::snprintf(buf, sizeof buf, "%03d%02d%02d", doy, hr, mi);
                line.replace(21, 7, buf);
            }
            done = true;
        }
        out << line;
    }
    if (!rec.empty() && rec.back() == '\n') out << '\n';
    rec = out.str();
}

// Builds `n` soundings from the sample files; empty when none is found.
std::string build_input(const fs::path& dir, long n, bool mix) {
    std::vector<std::string> samples;
    for (const auto& d : data_folders()) {
        std::error_code ec;
        const fs::path sao = fs::path(d) / "sao";
        if (!fs::is_directory(sao, ec)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(sao, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            samples.push_back(ss.str());
        }
        if (!samples.empty()) break;
    }
    if (samples.empty()) return {};
    const fs::path path = dir / "soundings.sao";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(7);
    const long ns = static_cast<long>(samples.size());
    const long block = (n + ns - 1) / ns;
    for (long k = 0; k < n; ++k) {
        const long s = mix ? k % ns : k / block;
        const bool first = mix ? k < ns : k % block == 0;
        std::string rec = samples[static_cast<std::size_t>(s)];
        if (!first) {
            const int doy = mix ? std::uniform_int_distribution<int>(1, 365)(rng) : 0;
            set_time(rec, doy, std::uniform_int_distribution<int>(0, 23)(rng), std::uniform_int_distribution<int>(0, 59)(rng));
        }
        out << rec;
    }
    return path.string();
}

// Builds `n` varied synthetic soundings; empty when one cannot be made.
std::string build_synthetic(const fs::path& dir, int n, unsigned seed) {
    const fs::path path = dir / "synthetic.sao";
    synth::SoundingDesc base = synth::default_sounding();
    synth::Quadrature quad;
    std::mt19937 rng(seed);
    reset_run_state();
    SaoOutput out;
    if (!out.open(path.string())) return {};
    for (int i = 0; i < n; ++i) {
        const synth::SoundingDesc d = synth::varied_sounding(base, rng, i);
        synth::Sounding s;
        const std::string err = synth::make_sounding(d, quad, s);
        if (!err.empty()) {
            std::fprintf(stderr, "pipeline_bench: synthetic record %d: %s\n", i + 1, err.c_str());
            return {};
        }
        synth::fill_sao_record(d, s, i + 1);
        if (!WRITSAO(out)) return {};
    }
    if (!out.close()) return {};
    return path.string();
}

struct Times {
    double read = 0, invert = 0, write = 0;
    StageClock stages;
    long records = 0, skipped = 0;
};

// The driver's record loop with a clock around each part.
bool run_once(const std::string& in_path, const std::string& out_path, float dhstep, float qptol, Times& t) {
    reset_run_state();
    rs().STGCLK.on = true;
    rs().RUNPAR.IDEBUG = 0;
    rs().TABPRF.DHSTEP = dhstep;
    rs().QPSEG.QPTOL = qptol;
    SaoInput in;
    SaoOutput out;
    if (!in.open(in_path) || !out.open(out_path)) {
        std::fprintf(stderr, "pipeline_bench: cannot open %s or %s\n", in_path.c_str(), out_path.c_str());
        return false;
    }
    int32_t IOSREC = 0, GOTREC = 0;
    try {
        for (;;) {
            auto t0 = Clock::now();
            refill_before_read();
            READSAO(IOSREC, in, GOTREC, rs().RUNPAR.ISTAT);
            if (rs().RUNPAR.ISTAT > 0) {
                t.read += since(t0);
                break;
            }
            blank_stale_preface();
            const std::string why = decode_record();
            t.read += since(t0);
            if (!why.empty()) {
                // Written unchanged, as the program does with --keep-going.
                t0 = Clock::now();
                rs().SAOREC.IDFI(IDFI_VERSION) = 5;
                WRITSAO(out);
                t.write += since(t0);
                ++t.skipped;
                continue;
            }
            t0 = Clock::now();
            invert_sounding();
            t.invert += since(t0);
            t0 = Clock::now();
            prepare_output_record();
            WRITSAO(out);
            t.write += since(t0);
            ++t.records;
        }
    } catch (const RunStop& stop) {
        std::fprintf(stderr, "pipeline_bench: %s: %s\n", in.where().c_str(), stop.what());
        return false;
    }
    in.close();
    t.stages = rs().STGCLK;
    return out.close();
}

}  // namespace

int main(int argc, char** argv) {
    vorn::ScopedRun run;  // the benchmark's run
    float dhstep = 1.0f, qptol = 0.01f;
    int repeat = 1;
    std::string input, output;
    bool mix = false, samples = false;
    int records = 3000;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dhstep" && i + 1 < argc) dhstep = std::strtof(argv[++i], nullptr);
        else if (a == "--qptol" && i + 1 < argc) qptol = std::strtof(argv[++i], nullptr);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--output" && i + 1 < argc) output = argv[++i];
        else if (a == "--records" && i + 1 < argc) records = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--samples") samples = true;
        else if (a == "--mix") samples = mix = true;
        else if (a == "--help") {
            std::fprintf(stderr,
                         "usage: pipeline_bench [--dhstep D] [--qptol Q] [--repeat N] [--records N] [--seed S]\n"
                         "                      [--samples [--mix]] [--output OUT.sao] [INPUT.sao]\n");
            return 0;
        } else input = a;
    }
    // The input data default to the shared data folder, and the generated tables sit in the
    // build folder, one above this program.
    if (!find_data_file("SUNSPT.ASC") || (!find_data_file("B0B1DT.BIN") && !find_data_file("B0B1DT.ASC"))) {
        std::error_code ec;
        const fs::path up = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
        std::string v = std::getenv("VORN_DATA") ? std::getenv("VORN_DATA") : "";
        v += (v.empty() ? "" : ":") + std::string(VORN_BENCH_DATA) + ":" + up.string();
        ::setenv("VORN_DATA", v.c_str(), 1);
    }

    const fs::path dir = fs::temp_directory_path() / ("vorn_pipeline_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string kind;
    if (input.empty() && samples) {
        input = build_input(dir, records, mix);
        kind = mix ? " (samples, mixed)" : " (samples)";
        if (input.empty()) {
            std::fprintf(stderr, "pipeline_bench: no sample soundings found (set VORN_DATA)\n");
            return 1;
        }
    } else if (input.empty()) {
        input = build_synthetic(dir, records, seed);
        kind = " (synthetic, day and night)";
        if (input.empty()) return 1;
    }
    const std::string out_path = output.empty() ? (dir / "out.sao").string() : output;

    // The fastest of the passes counts.
    Times best;
    double best_total = 1e300;
    for (int r = 0; r < repeat; ++r) {
        Times t;
        if (!run_once(input, out_path, dhstep, qptol, t)) return 1;
        const double total = t.read + t.invert + t.write;
        if (total < best_total) {
            best_total = total;
            best = t;
        }
    }
    const long n = best.records + best.skipped;
    std::printf("pipeline: %s%s, DHSTEP %g, QPTOL %g\n", input.c_str(), kind.c_str(), dhstep, qptol);
    std::printf("  %ld soundings (%ld inverted), %.3f s: %.1f soundings/s\n", n, best.records, best_total,
                n / best_total);
    // The inversion proper is the inversion less the stages it calls.
    const double* st = best.stages.seconds;
    const double tab = st[static_cast<int>(Stage::Tabulation)];
    const double tec = st[static_cast<int>(Stage::TecScaleHeight)];
    const double b0 = st[static_cast<int>(Stage::B0B1D1)];
    const double qp = st[static_cast<int>(Stage::QpFit)];
    const struct {
        const char* name;
        double s;
    } rows[] = {{"reading", best.read},
                {"inversion proper", best.invert - tab - tec - b0 - qp},
                {"tabulation", tab},
                {"TEC, scale height", tec},
                {"B0/B1/D1", b0},
                {"QP fit", qp},
                {"writing", best.write}};
    for (const auto& r : rows)
        std::printf("  %-18s %8.3f s  %5.1f %%  %8.1f us/sounding\n", r.name, r.s, 100 * r.s / best_total,
                    1e6 * r.s / n);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
