// The uncertainty by re-inversion against truth and its cost. vorn-synth writes varied soundings
// of known profile (--vary, exact virtual heights) and, from the same seed, the same soundings
// with its measurement errors of sigma (--height-noise; the profiles drawn do not change). Each
// noisy sounding is inverted and re-inverted N times with the same sigma (the trials' own seed).
// Per noise sigma and sounding family: how often the 5-95 % interval of hmF2 holds the
// generator's true hmF2 and the noise-free inversion's hmF2, the mean sigma(hmF2), and the
// least-squares line through 0 of sigma(hmF2) against the noise sigma. Then the inversion's bias
// without noise (inverted minus true hmF2) per family for generator variants (integration
// points, range step, frequency step) and where it arises: the height the inversion gives to
// the frequency of the topmost F2 trace point against the true one, and the distance of that
// point below the peak. Then soundings per second with N trials (on the heights grid, as vorn
// --uncertainty) on one thread and on all.
//
//   uncertainty_bench --synth build/vorn-synth [--records 60] [--trials 50] [--noise 0,1.25,2.5,5]
//                     [--threads K] [--speed-only] [--no-bias]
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
    std::string shape;   // of the F2 layer: "parabolic", "chapman"
    std::vector<double> height_km, fn_MHz;  // the true profile up to the F2 peak
};

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, sep)) out.push_back(f);
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

// The truth summary and the true profiles of vorn-synth, by record.
std::map<long, Truth> read_truth(const std::string& path, const std::string& profile_path) {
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
    const std::size_t c_rec = col("record"), c_hm = col("hmf2"), c_f1 = col("fof1"), c_foe = col("foe"),
                      c_shape = col("shape_f2");
    std::map<long, Truth> t;
    while (std::getline(in, line)) {
        const auto f = split(line, ',');
        if (f.size() < head.size()) continue;
        Truth x;
        x.hmF2 = std::atof(f[c_hm].c_str());
        x.family = f[c_foe].empty() ? "night" : (f[c_f1].empty() ? "day" : "day F1");
        x.shape = f[c_shape];
        t[std::atol(f[c_rec].c_str())] = x;
    }
    std::ifstream prof(profile_path);
    std::getline(prof, line);
    while (std::getline(prof, line)) {
        const auto f = split(line, ',');
        if (f.size() < 3) continue;
        Truth& x = t[std::atol(f[0].c_str())];
        x.height_km.push_back(std::atof(f[1].c_str()));
        x.fn_MHz.push_back(std::atof(f[2].c_str()));
    }
    return t;
}

// The lowest height where a profile (heights ascending) reaches the plasma frequency f, linear
// between its points; NaN when it does not.
template <class V>
double height_at(const V& h, const V& fn, double f) {
    for (std::size_t i = 1; i < h.size(); ++i) {
        if (fn[i - 1] <= f && fn[i] >= f && fn[i] > fn[i - 1])
            return h[i - 1] + (h[i] - h[i - 1]) * (f - fn[i - 1]) / (fn[i] - fn[i - 1]);
    }
    return NAN;
}

vorn::soundings::Sounding values(const std::string& text) {
    std::vector<vorn::soundings::Sounding> s;
    std::string error;
    if (!vorn::soundings::read_sao_text(text, "bench", s, error) || s.empty()) return {};
    return s.front();
}

// The frequency of the topmost F2 trace point with an echo (NaN without one).
double top_f2_frequency(const vorn::soundings::Sounding& s) {
    for (const auto& t : s.traces)
        if (t.layer == vorn::soundings::Layer::F2 && !t.frequency_MHz.empty()) return t.frequency_MHz.back();
    return NAN;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One vorn-synth file of `records` varied soundings (seed 1) with the extra arguments, and its
// truth and profile files beside it in dir.
void synthesise(const std::string& synth, const std::filesystem::path& dir, const std::string& name, int records,
                const std::string& extra) {
    const std::string base = (dir / name).string();
    const std::string cmd = "'" + synth + "' --records " + std::to_string(records) + " --vary --seed 1 " + extra +
                            " --profile '" + base + ".profile.csv' --truth '" + base + ".truth' '" + base +
                            ".sao' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "uncertainty_bench: %s failed\n", cmd.c_str());
        std::exit(1);
    }
}

// The noise-free inversion of one sounding: hmF2, and the inverted and the true height at the
// frequency of the topmost F2 point, and that point's distance below the true peak.
struct Exact {
    double hmF2 = NAN, top_inverted = NAN, top_true = NAN;
    double low_error = NAN;  // inverted minus true height at 0.8 of the true foF2
};

Exact invert_exact(const vorn::Sounding& x, const Truth* t, const vorn::RunOptions& ro) {
    Exact e;
    vorn::Run run(ro);
    const vorn::Outcome out = run.invert(x);
    if (out.output.empty()) return e;
    const auto v = values(out.output.front().text);
    if (v.inversion_status() != 2) return e;
    e.hmF2 = v.characteristic("hmF2");
    const double ftop = top_f2_frequency(values(x.text));
    e.top_inverted = height_at(v.profile_height_km, v.profile_frequency_MHz, ftop);
    if (t && !t->fn_MHz.empty()) {
        e.top_true = height_at(t->height_km, t->fn_MHz, ftop);
        const double f = 0.8 * t->fn_MHz.back();
        e.low_error = height_at(v.profile_height_km, v.profile_frequency_MHz, f) - height_at(t->height_km, t->fn_MHz, f);
    }
    return e;
}

struct Mean {
    int n = 0;
    double sum = 0, sum2 = 0;
    void add(double x) {
        if (!std::isfinite(x)) return;
        ++n, sum += x, sum2 += x * x;
    }
    double mean() const { return n ? sum / n : NAN; }
    double sd() const { return n > 1 ? std::sqrt(std::max(0.0, (sum2 - sum * sum / n) / (n - 1))) : NAN; }
};

const std::vector<std::string> kFamilies = {"day F1", "day", "night", "all"};

}  // namespace

int main(int argc, char** argv) {
    std::string synth;
    int records = 60, trials = 50;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<double> noise = {0.0, 1.25, 2.5, 5.0};
    bool speed_only = false, bias = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--synth") synth = next();
        else if (a == "--records") records = std::atoi(next().c_str());
        else if (a == "--trials") trials = std::atoi(next().c_str());
        else if (a == "--threads") threads = std::atoi(next().c_str());
        else if (a == "--speed-only") speed_only = true;
        else if (a == "--no-bias") bias = false;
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
                             "[--threads K] [--speed-only] [--no-bias]\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorn-uncertainty-bench";
    std::filesystem::create_directories(dir);
    synthesise(synth, dir, "exact", records, "");
    const std::vector<vorn::Sounding> in = vorn::read_records((dir / "exact.sao").string());
    const std::map<long, Truth> truth =
        read_truth((dir / "exact.truth").string(), (dir / "exact.profile.csv").string());
    const vorn::RunOptions ro = vorn::RunOptions::parse("1", "0.01");
    auto truth_of = [&](long rec) {
        const auto t = truth.find(rec);
        return t == truth.end() ? nullptr : &t->second;
    };
    std::map<long, Exact> exact;
    for (const vorn::Sounding& x : in) exact[x.record] = invert_exact(x, truth_of(x.record), ro);

    if (!speed_only) {
        std::printf("coverage of the 5-95 %% interval of hmF2: %d vorn-synth soundings with --height-noise SIGMA, "
                    "%d trials of the same sigma each\n", records, trials);
        std::printf("%8s %-7s %4s %10s %10s %12s %12s %10s %10s\n", "noise_km", "family", "n", "cov_truth",
                    "cov_exact", "cov_truth+b", "cov_widened", "sd_hmF2", "|err|_km");
        // Per family: the points (noise sigma, sigma(hmF2)) of every sounding, and the mean bias of
        // the noise-free inversion for the shifted coverage.
        std::map<std::string, std::vector<std::pair<double, double>>> points;
        std::map<std::string, Mean> bias0;
        for (const auto& [rec, e] : exact) {
            const Truth* t = truth_of(rec);
            if (!t) continue;
            for (const std::string& f : {t->family, std::string("all")}) bias0[f].add(e.hmF2 - t->hmF2);
        }
        for (double s : noise) {
            struct Acc {
                int n = 0, in = 0, in_exact = 0, in_shifted = 0, in_widened = 0;
                double sd = 0, err = 0;
            };
            std::map<std::string, Acc> acc;
            auto count = [&](const Truth& t, double measured, double h0, double q05, double q95, double sd) {
                for (const std::string& f : {t.family, std::string("all")}) {
                    Acc& a = acc[f];
                    const double b = bias0[t.family].mean(), w = 1.645 * bias0[t.family].sd();
                    const double lo = h0 - std::hypot(h0 - q05, w), hi = h0 + std::hypot(q95 - h0, w);
                    ++a.n;
                    a.in += t.hmF2 >= q05 && t.hmF2 <= q95;
                    a.in_exact += h0 >= q05 && h0 <= q95;
                    a.in_shifted += t.hmF2 + b >= q05 && t.hmF2 + b <= q95;
                    a.in_widened += t.hmF2 + b >= lo && t.hmF2 + b <= hi;
                    a.sd += sd;
                    a.err += std::fabs(measured - t.hmF2);
                    if (s > 0.0) points[f].emplace_back(s, sd);
                }
            };
            if (s == 0.0) {
                // Without errors every trial is the inversion itself: the interval is that point.
                for (const auto& [rec, e] : exact)
                    if (const Truth* t = truth_of(rec); t && std::isfinite(e.hmF2))
                        count(*t, e.hmF2, e.hmF2, e.hmF2, e.hmF2, 0.0);
            } else {
                char arg[64];
                std::snprintf(arg, sizeof arg, "--height-noise %.6g", s);
                synthesise(synth, dir, "noisy", records, arg);
                unc::Options o;
                o.trials = trials;
                o.height_sigma_km = s;
                o.seed = 1;
                std::vector<unc::Job> jobs;
                std::vector<double> measured;
                for (const vorn::Sounding& x : vorn::read_records((dir / "noisy.sao").string())) {
                    vorn::Run run(ro);
                    const vorn::Outcome out = run.invert(x);
                    if (out.output.empty()) continue;
                    const auto v = values(out.output.front().text);
                    if (v.inversion_status() != 2 || !truth_of(x.record) || !std::isfinite(exact[x.record].hmF2))
                        continue;
                    jobs.push_back({x, static_cast<uint64_t>(x.record), {}});
                    measured.push_back(v.characteristic("hmF2"));
                }
                const std::vector<unc::Result> res = unc::run_jobs(jobs, ro, o, threads);
                for (std::size_t k = 0; k < res.size(); ++k) {
                    const unc::Spread& h = res[k].characteristics[0];
                    if (!(h.n >= 2)) continue;
                    const long rec = jobs[k].input.record;
                    count(*truth_of(rec), measured[k], exact[rec].hmF2, h.q05, h.q95, h.std);
                }
            }
            for (const std::string& f : kFamilies) {
                const Acc& a = acc[f];
                if (a.n == 0) continue;
                std::printf("%8.2f %-7s %4d %9.1f%% %9.1f%% %11.1f%% %11.1f%% %10.3f %10.3f\n", s, f.c_str(), a.n,
                            100.0 * a.in / a.n, 100.0 * a.in_exact / a.n, 100.0 * a.in_shifted / a.n,
                            100.0 * a.in_widened / a.n, a.sd / a.n, a.err / a.n);
            }
        }
        std::printf("cov_truth+b: the interval holds the true hmF2 plus the family's mean bias without noise;\n"
                    "cov_widened: the same with each side of the interval widened in quadrature by 1.645 times the\n"
                    "family's sd of that bias (both taken from these soundings)\n");
        std::printf("sigma(hmF2) = slope * noise sigma, least squares through 0 over every sounding and sigma > 0:\n");
        std::printf("%-7s %6s %8s %8s\n", "family", "points", "slope", "r2");
        for (const std::string& f : kFamilies) {
            const auto& p = points[f];
            double sxy = 0, sxx = 0, sy = 0;
            for (const auto& [x, y] : p) sxy += x * y, sxx += x * x, sy += y;
            if (p.empty() || sxx == 0) continue;
            const double b = sxy / sxx, my = sy / p.size();
            double res = 0, tot = 0;
            for (const auto& [x, y] : p) res += (y - b * x) * (y - b * x), tot += (y - my) * (y - my);
            std::printf("%-7s %6zu %8.3f %8.3f\n", f.c_str(), p.size(), b, tot > 0 ? 1.0 - res / tot : NAN);
        }
        std::printf("(r2 = 1 - residual/total sum of squares about the mean sigma(hmF2))\n");
    }

    if (bias && !speed_only) {
        // The bias without noise, for generator variants, split at the frequency of the topmost F2
        // point: below_top, the inverted minus the true height there (the profile under the
        // data); above_top, the rest (the inversion's peak above that point against the true
        // peak's); peak-top_true, how far the true peak lies above that point.
        std::printf("\nbias of the noise-free inversion, km (mean and sd over the soundings)\n");
        std::printf("%-22s %-13s %4s %15s %15s %15s %15s %15s\n", "generator", "family", "n", "hmF2_inv-true",
                    "below_top", "above_top", "peak-top_true", "at_0.8foF2");
        const std::vector<std::pair<std::string, std::string>> variants = {
            {"default", ""},
            {"--points-per-octave 8", "--points-per-octave 8"},
            {"--hgrid 2.5", "--hgrid 2.5"},
            {"--hgrid 10", "--hgrid 10"},
            {"--fstep 0.1", "--fstep 0.1"},
            {"--fstep 0.025", "--fstep 0.025"},
            {"--fstep 0.01", "--fstep 0.01"},
        };
        for (const auto& [label, extra] : variants) {
            std::map<long, Exact> ex;
            std::map<long, Truth> tr;
            if (extra.empty()) {
                ex = exact;
                tr = truth;
            } else {
                synthesise(synth, dir, "variant", records, extra);
                tr = read_truth((dir / "variant.truth").string(), (dir / "variant.profile.csv").string());
                for (const vorn::Sounding& x : vorn::read_records((dir / "variant.sao").string())) {
                    const auto t = tr.find(x.record);
                    ex[x.record] = invert_exact(x, t == tr.end() ? nullptr : &t->second, ro);
                }
            }
            std::map<std::string, Mean[5]> m;
            for (const auto& [rec, e] : ex) {
                const auto t = tr.find(rec);
                if (t == tr.end() || !std::isfinite(e.hmF2)) continue;
                std::vector<std::string> keys = {t->second.family, "all"};
                if (label == "default" && t->second.family != "night") keys.push_back("day " + t->second.shape);
                for (const std::string& f : keys) {
                    m[f][0].add(e.hmF2 - t->second.hmF2);
                    m[f][1].add(e.top_inverted - e.top_true);
                    m[f][2].add((e.hmF2 - e.top_inverted) - (t->second.hmF2 - e.top_true));
                    m[f][3].add(t->second.hmF2 - e.top_true);
                    m[f][4].add(e.low_error);
                }
            }
            std::vector<std::string> order = kFamilies;
            if (label == "default") order.insert(order.end(), {"day parabolic", "day chapman"});
            for (const std::string& f : order) {
                if (!m.count(f)) continue;
                const Mean* a = m[f];
                std::printf("%-22s %-13s %4d", label.c_str(), f.c_str(), a[0].n);
                for (int c = 0; c < 5; ++c) std::printf(" %7.2f %7.2f", a[c].mean(), a[c].sd());
                std::printf("\n");
            }
        }
        std::printf("(below_top + above_top = hmF2_inv-true; the profile file's true foF2 is its last point; with --fstep 0.01 the F2 trace holds at most 400 "
                    "points and may not reach down to the layer below)\n");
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
