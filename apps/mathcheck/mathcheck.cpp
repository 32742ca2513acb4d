// vorn-mathcheck: compares the single-precision elementary functions the program calls (the C
// library's expf, coshf, expm1f, logf, powf) with correctly rounded ones, and prints per function
// the inputs checked, the mismatches, the largest distance in units in the last place and the
// first mismatching input.
//
//   vorn-mathcheck [--threads N] [--quick] [FUNCTION...]
//
// The one-argument functions are checked on every float (2^32 inputs; --quick takes every 64th);
// powf on a dense sample of the bases 0..20 against the exponents the program uses: B1 from 1
// to 4.5 in steps of 0.0125 and D1 + 1 from 1 to 6 in steps of 0.01. Exit status 0 when every
// result agrees, 1 otherwise.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" float vorn_cr_expf(float);
extern "C" float vorn_cr_coshf(float);
extern "C" float vorn_cr_expm1f(float);
extern "C" float vorn_cr_logf(float);
extern "C" float vorn_cr_powf(float, float);

namespace {

float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Position of a float on a line on which neighbouring floats are 1 apart (-0 and +0 at 0).
int64_t ordinal(float f) {
    int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i < 0 ? -static_cast<int64_t>(i & 0x7fffffff) : i;
}

// Distance of two results in ulps; equal NaNs are equal, a NaN against a number is far.
int64_t distance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    const int64_t d = ordinal(a) - ordinal(b);
    return d < 0 ? -d : d;
}

struct Tally {
    uint64_t checked = 0, mismatches = 0;
    int64_t worst = 0;
    bool have_first = false;
    float first_x = 0, first_y = 0, first_lib = 0, first_ref = 0;

    void add(float x, float y, float lib, float ref) {
        ++checked;
        const int64_t d = distance(lib, ref);
        if (d == 0) return;
        ++mismatches;
        if (d > worst) worst = d;
        if (!have_first) {
            have_first = true;
            first_x = x, first_y = y, first_lib = lib, first_ref = ref;
        }
    }
    void merge(const Tally& o) {
        checked += o.checked;
        mismatches += o.mismatches;
        if (o.worst > worst) worst = o.worst;
        if (!have_first && o.have_first) {
            have_first = true;
            first_x = o.first_x, first_y = o.first_y, first_lib = o.first_lib, first_ref = o.first_ref;
        }
    }
};

// Runs part(t, n, tally) for t = 0..n-1 on n threads and merges their tallies in thread order.
template <class Part>
Tally parallel(int n, Part part) {
    std::vector<Tally> tallies(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) threads.emplace_back([&, t] { part(t, n, tallies[static_cast<std::size_t>(t)]); });
    for (auto& th : threads) th.join();
    Tally all;
    for (const auto& t : tallies) all.merge(t);
    return all;
}

Tally check_unary(float (*lib)(float), float (*ref)(float), int threads, uint64_t stride) {
    return parallel(threads, [&](int t, int n, Tally& out) {
        const uint64_t total = 1ull << 32;
        const uint64_t chunk = (total / n + stride - 1) / stride * stride;
        const uint64_t lo = chunk * static_cast<uint64_t>(t);
        const uint64_t hi = t == n - 1 ? total : std::min(total, lo + chunk);
        for (uint64_t u = lo; u < hi; u += stride) {
            const float x = bits_float(static_cast<uint32_t>(u));
            out.add(x, 0.0f, lib(x), ref(x));
        }
    });
}

Tally check_pow(int threads, uint32_t stride) {
    std::vector<float> ys;
    for (int i = 0; i <= 280; ++i) ys.push_back(1.0f + 0.0125f * static_cast<float>(i));
    for (int i = 0; i <= 500; ++i) ys.push_back(1.0f + 0.01f * static_cast<float>(i));
    uint32_t top;
    const float twenty = 20.0f;
    std::memcpy(&top, &twenty, sizeof top);
    return parallel(threads, [&](int t, int n, Tally& out) {
        for (std::size_t j = static_cast<std::size_t>(t); j < ys.size(); j += static_cast<std::size_t>(n)) {
            const float y = ys[j];
            for (uint32_t u = 0; u <= top; u += stride) {
                const float x = bits_float(u);
                out.add(x, y, std::pow(x, y), vorn_cr_powf(x, y));
            }
        }
    });
}

float lib_expf(float x) { return std::exp(x); }
float lib_coshf(float x) { return std::cosh(x); }
float lib_expm1f(float x) { return std::expm1(x); }
float lib_logf(float x) { return std::log(x); }

}  // namespace

int main(int argc, char** argv) {
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    bool quick = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--quick") quick = true;
        else if (a == "--help") {
            std::fprintf(stderr, "usage: vorn-mathcheck [--threads N] [--quick] [expf|coshf|expm1f|logf|powf...]\n");
            return 0;
        } else only.push_back(a);
    }
    if (threads < 1) threads = 1;
    const auto wanted = [&](const char* name) {
        if (only.empty()) return true;
        for (const auto& o : only)
            if (o == name) return true;
        return false;
    };
    struct Unary {
        const char* name;
        float (*lib)(float);
        float (*ref)(float);
    } unary[] = {{"expf", lib_expf, vorn_cr_expf},
                 {"coshf", lib_coshf, vorn_cr_coshf},
                 {"expm1f", lib_expm1f, vorn_cr_expm1f},
                 {"logf", lib_logf, vorn_cr_logf}};
    uint64_t total = 0;
    const auto report = [&](const char* name, const Tally& t) {
        std::printf("%-7s %12" PRIu64 " inputs  %10" PRIu64 " mismatches", name, t.checked, t.mismatches);
        if (t.mismatches) {
            std::printf("  largest %" PRId64 " ulp  first at x=%a", t.worst, static_cast<double>(t.first_x));
            if (std::strcmp(name, "powf") == 0) std::printf(" y=%a", static_cast<double>(t.first_y));
            std::printf(": %a, correctly rounded %a", static_cast<double>(t.first_lib), static_cast<double>(t.first_ref));
        }
        std::printf("\n");
        std::fflush(stdout);
        total += t.mismatches;
    };
    for (const auto& u : unary)
        if (wanted(u.name)) report(u.name, check_unary(u.lib, u.ref, threads, quick ? 64 : 1));
    if (wanted("powf")) report("powf", check_pow(threads, quick ? 1u << 16 : 1u << 10));
    std::printf("total mismatches: %" PRIu64 "\n", total);
    return total == 0 ? 0 : 1;
}
