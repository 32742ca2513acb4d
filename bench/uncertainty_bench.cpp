// The uncertainty by re-inversion against truth and its cost. Synthetic soundings of known
// profile (vorn-synth --vary, exact virtual heights) are given "measurement" errors of a known
// sigma (the noise model of the trials, drawn from another seed); each noisy sounding is
// inverted and then re-inverted N times with that sigma. Prints, per noise sigma and sounding
// family, how often the 5-95 % interval of hmF2 holds the true hmF2, the mean sigma(hmF2), and
// the slope of sigma(hmF2) against the noise sigma. The true hmF2 is the generator's (the model
// profile's peak); the coverage of the noise-free inversion's hmF2 (the same record inverted
// without errors) is printed beside it, as the inversion's own bias is no scaling error. Then soundings per second with N trials
// (on the heights grid, as vorn --uncertainty) on one thread and on all.
//
//   uncertainty_bench --synth build/vorn-synth [--records 60] [--trials 50] [--noise 1,2.5,5]
//                     [--threads K] [--speed-only]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readout/uncertainty.h"

namespace unc = vorn::uncertainty;

namespace {

struct Truth {
    double hmF2 = NAN;
    std::string family;  // "day F1", "day", "night"
};

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, sep)) out.push_back(f);
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

std::map<long, Truth> read_truth(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto head = split(line, ',');
    auto col = [&](const char* name) {
        for (std::size_t k = 0; k < head.size(); ++k)
            if (head[k] == name) return k;
        std::fprintf(stderr, "uncertainty_bench: no column %s in %s\n", name, path.c_str());
        std::exit(1);
    };
    const std::size_t c_rec = col("record"), c_hm = col("hmf2"), c_f1 = col("fof1"), c_foe = col("foe");
    std::map<long, Truth> t;
    while (std::getline(in, line)) {
        const auto f = split(line, ',');
        if (f.size() < head.size()) continue;
        Truth x;
        x.hmF2 = std::atof(f[c_hm].c_str());
        x.family = f[c_foe].empty() ? "night" : (f[c_f1].empty() ? "day" : "day F1");
        t[std::atol(f[c_rec].c_str())] = x;
    }
    return t;
}

vorn::soundings::Sounding values(const std::string& text) {
    std::vector<vorn::soundings::Sounding> s;
    std::string error;
    if (!vorn::soundings::read_sao_text(text, "bench", s, error) || s.empty()) return {};
    return s.front();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string synth;
    int records = 60, trials = 50;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<double> noise = {1.0, 2.5, 5.0};
    bool speed_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--synth") synth = next();
        else if (a == "--records") records = std::atoi(next().c_str());
        else if (a == "--trials") trials = std::atoi(next().c_str());
        else if (a == "--threads") threads = std::atoi(next().c_str());
        else if (a == "--speed-only") speed_only = true;
        else if (a == "--noise") {
            noise.clear();
            for (const auto& f : split(next(), ',')) noise.push_back(std::atof(f.c_str()));
        } else {
            std::fprintf(stderr, "uncertainty_bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (synth.empty() || records < 1 || trials < 2 || threads < 1) {
        std::fprintf(stderr, "usage: uncertainty_bench --synth VORN-SYNTH [--records N] [--trials N] [--noise A,B] "
                             "[--threads K] [--speed-only]\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorn-uncertainty-bench";
    std::filesystem::create_directories(dir);
    const std::string sao = (dir / "synth.sao").string(), truth_csv = (dir / "synth.truth").string();
    const std::string cmd = "'" + synth + "' --records " + std::to_string(records) +
                            " --vary --seed 1 --profile none --truth '" + truth_csv + "' '" + sao + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "uncertainty_bench: %s failed\n", cmd.c_str());
        return 1;
    }
    const std::vector<vorn::Sounding> in = vorn::read_records(sao);
    const std::map<long, Truth> truth = read_truth(truth_csv);
    const vorn::RunOptions ro = vorn::RunOptions::parse("1", "0.01");

    if (!speed_only) {
        std::printf("coverage of the 5-95 %% interval of hmF2 (%d synthetic soundings, %d trials each)\n", records,
                    trials);
        std::printf("%8s %-7s %5s %9s %13s %13s %12s %12s\n", "noise_km", "family", "n", "cov_truth", "cov_exact_inv",
                    "sigma_hmF2_km", "|err|_km", "bias_km");
        double sxy = 0, sxx = 0;
        std::vector<std::pair<double, double>> points;  // (noise sigma, mean sigma(hmF2))
        for (double s : noise) {
            unc::Options meas;  // the measurement errors: the model of the trials, another seed
            meas.height_sigma_km = s;
            meas.seed = 0x5eed0001;
            unc::Options o;
            o.trials = trials;
            o.height_sigma_km = s;
            o.seed = 1;
            std::vector<unc::Job> jobs;
            std::vector<float> measured;
            std::vector<std::string> family;
            std::vector<double> true_hm, exact_hm;
            for (const vorn::Sounding& x : in) {
                vorn::Run exact_run(ro);
                const vorn::Outcome exact = exact_run.invert(x);
                const float h0 = exact.output.empty() ? NAN : values(exact.output.front().text).characteristic("hmF2");
                vorn::Sounding noisy = x;
                noisy.text = unc::perturbed_record(x.text, static_cast<uint64_t>(x.record), 0, meas);
                vorn::Run run(ro);
                const vorn::Outcome out = run.invert(noisy);
                if (out.output.empty()) continue;
                const auto v = values(out.output.front().text);
                if (v.inversion_status() != 2) continue;
                jobs.push_back({noisy, static_cast<uint64_t>(x.record), {}});
                measured.push_back(v.characteristic("hmF2"));
                const auto t = truth.find(x.record);
                family.push_back(t == truth.end() ? "?" : t->second.family);
                true_hm.push_back(t == truth.end() ? NAN : t->second.hmF2);
                exact_hm.push_back(h0);
            }
            const std::vector<unc::Result> res = unc::run_jobs(jobs, ro, o, threads);
            struct Acc {
                int n = 0, in = 0, n_exact = 0, in_exact = 0;
                double sd = 0, err = 0, bias = 0;
            };
            std::map<std::string, Acc> acc;
            for (std::size_t k = 0; k < res.size(); ++k) {
                const unc::Spread& h = res[k].characteristics[0];
                if (!(h.n >= 2) || std::isnan(true_hm[k])) continue;
                for (const std::string& f : {family[k], std::string("all")}) {
                    Acc& a = acc[f];
                    ++a.n;
                    a.in += true_hm[k] >= h.q05 && true_hm[k] <= h.q95;
                    if (std::isfinite(exact_hm[k])) {
                        ++a.n_exact;
                        a.in_exact += exact_hm[k] >= h.q05 && exact_hm[k] <= h.q95;
                        a.bias += exact_hm[k] - true_hm[k];
                    }
                    a.sd += h.std;
                    a.err += std::fabs(measured[k] - true_hm[k]);
                }
            }
            for (const auto& [f, a] : acc)
                std::printf("%8.2f %-7s %5d %8.1f%% %12.1f%% %13.3f %12.3f %12.3f\n", s, f.c_str(), a.n,
                            100.0 * a.in / a.n, 100.0 * a.in_exact / a.n_exact, a.sd / a.n, a.err / a.n,
                            a.bias / a.n_exact);
            const Acc& all = acc["all"];
            if (all.n > 0) {
                sxy += s * all.sd / all.n;
                sxx += s * s;
                points.emplace_back(s, all.sd / all.n);
            }
        }
        if (sxx > 0)
            std::printf("slope of mean sigma(hmF2) against the noise sigma (fit through 0): %.3f km per km\n",
                        sxy / sxx);
        if (points.size() >= 2) {
            double mx = 0, my = 0;
            for (const auto& [x, y] : points) mx += x, my += y;
            mx /= points.size(), my /= points.size();
            double cxy = 0, cxx = 0;
            for (const auto& [x, y] : points) cxy += (x - mx) * (y - my), cxx += (x - mx) * (x - mx);
            std::printf("least-squares line: sigma(hmF2) = %.3f + %.3f * noise sigma (km)\n", my - cxy / cxx * mx,
                        cxy / cxx);
        }
    }

    // Cost: every sounding with N trials on the grid of its normal output, as vorn --uncertainty.
    std::vector<unc::Job> jobs;
    for (const vorn::Sounding& x : in) {
        vorn::Run run(ro);
        const vorn::Outcome out = run.invert(x);
        if (out.output.empty()) continue;
        const auto v = values(out.output.front().text);
        if (v.inversion_status() == 2) jobs.push_back({x, static_cast<uint64_t>(x.record), unc::own_grid(v, 1.0)});
    }
    unc::Options o;
    o.trials = trials;
    for (int k : {1, threads}) {
        const auto t0 = std::chrono::steady_clock::now();
        unc::run_jobs(jobs, ro, o, k);
        const double t = seconds_since(t0);
        std::printf("N = %d trials, %d thread(s): %zu soundings in %.2f s, %.2f soundings/s (%.0f inversions/s)\n",
                    trials, k, jobs.size(), t, jobs.size() / t, jobs.size() * trials / t);
        if (threads == 1) break;
    }
    return 0;
}
