// vorn-mathcheck: compares the program's correctly rounded single-precision functions
// (common/crmath.h: cr_expf, cr_coshf, cr_powf, the bottomside model's) with an independent
// correctly rounded reference, and prints per function the inputs checked, the mismatches, the
// inputs that needed the accurate path or the exact halfway test, those no evaluation could
// decide, the largest distance in units in the last place and the first mismatching input.
// With --libc it compares the C library's functions (expf, coshf, expm1f, logf, powf) instead.
//
//   vorn-mathcheck [--threads N] [--quick] [--libc] [FUNCTION...]
//
// The one-argument functions are checked on every float (2^32 inputs; --quick takes every 64th).
// powf on the bases 0..128 (every 1024th float; --quick every 65536th) against the exponents
// the model uses: B1 from 1 to 4.5 in steps of 0.0125 and D1 + 1 from 1 to 6 in steps of 0.01;
// on every base 0..128 (--quick: every 64th) against the exponents 1.25, 1.5, 1.75, 2, 2.5, 3,
// 4 and 5, whose powers of some bases are exactly halfway between two floats; and on 2^26
// random pairs of a base 0..256 and an exponent 1..16 (--quick: 2^20). Where the reference
// and cr_powf differ on an exactly halfway value, the value rounded to even is the correct one
// (the reference misrounds some of them); these are counted apart. Exit status 0 when every
// result agrees and every input was decided, 1 otherwise.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/crmath.h"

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
    uint64_t checked = 0, mismatches = 0, accurate = 0, exact = 0, unresolved = 0, ref_halfway = 0;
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
    void path(vorn::CrPath p) {
        if (p == vorn::CrPath::Accurate) ++accurate;
        if (p == vorn::CrPath::Exact) ++exact;
        if (p == vorn::CrPath::Unresolved) ++unresolved;
    }
    void merge(const Tally& o) {
        checked += o.checked;
        accurate += o.accurate;
        exact += o.exact;
        unresolved += o.unresolved;
        ref_halfway += o.ref_halfway;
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

// A function under test: its value and the evaluation that decided it (Fast for the C library).
using Unary = float (*)(float, vorn::CrPath&);
using Binary = float (*)(float, float, vorn::CrPath&);

Tally check_unary(Unary f, float (*ref)(float), int threads, uint64_t stride) {
    return parallel(threads, [&](int t, int n, Tally& out) {
        const uint64_t total = 1ull << 32;
        const uint64_t chunk = (total / n + stride - 1) / stride * stride;
        const uint64_t lo = chunk * static_cast<uint64_t>(t);
        const uint64_t hi = t == n - 1 ? total : std::min(total, lo + chunk);
        for (uint64_t u = lo; u < hi; u += stride) {
            const float x = bits_float(static_cast<uint32_t>(u));
            vorn::CrPath p = vorn::CrPath::Fast;
            const float v = f(x, p);
            out.path(p);
            out.add(x, 0.0f, v, ref(x));
        }
    });
}

// One pair: a mismatch unless the two results are the neighbours of an exactly halfway value
// and the tested one is the even neighbour.
void check_pair(Tally& out, Binary f, float x, float y) {
    vorn::CrPath p = vorn::CrPath::Fast;
    const float v = f(x, y, p);
    const float r = vorn_cr_powf(x, y);
    out.path(p);
    if (distance(v, r) == 1 && std::isfinite(v) && std::isfinite(r)) {
        const double m = (static_cast<double>(v) + static_cast<double>(r)) / 2.0;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        if ((bits & 1) == 0 && vorn::cr_pow_is_exact(std::fabs(x), y, std::fabs(m))) {
            ++out.checked;
            ++out.ref_halfway;
            return;
        }
    }
    out.add(x, y, v, r);
}

// A 64-bit mix of i (the finaliser of splitmix64).
uint64_t mix(uint64_t i) {
    uint64_t z = i + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

Tally check_pow(Binary f, int threads, bool quick) {
    const uint32_t stride = quick ? 1u << 16 : 1u << 10;
    const uint32_t dense_stride = quick ? 64u : 1u;
    const uint64_t random_pairs = quick ? 1u << 20 : 1u << 26;
    std::vector<float> ys;
    for (int i = 0; i <= 280; ++i) ys.push_back(1.0f + 0.0125f * static_cast<float>(i));
    for (int i = 0; i <= 500; ++i) ys.push_back(1.0f + 0.01f * static_cast<float>(i));
    const std::vector<float> halfway_ys = {1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};
    uint32_t top;
    const float top_base = 128.0f;
    std::memcpy(&top, &top_base, sizeof top);
    return parallel(threads, [&](int t, int n, Tally& out) {
        for (std::size_t j = static_cast<std::size_t>(t); j < ys.size(); j += static_cast<std::size_t>(n))
            for (uint32_t u = 0; u <= top; u += stride) check_pair(out, f, bits_float(u), ys[j]);
        for (const float y : halfway_ys)
            for (uint32_t u = static_cast<uint32_t>(t) * dense_stride; u <= top;
                 u += static_cast<uint32_t>(n) * dense_stride)
                check_pair(out, f, bits_float(u), y);
        // Pair i from a hash of i, so that the pairs do not depend on the number of threads.
        for (uint64_t i = static_cast<uint64_t>(t); i < random_pairs; i += static_cast<uint64_t>(n)) {
            const uint64_t h = mix(i);
            const float x = static_cast<float>(h >> 40) * 0x1p-24f * 256.0f;
            const float y = 1.0f + static_cast<float>((h >> 16) & 0xffffff) * 0x1p-24f * 15.0f;
            check_pair(out, f, x, y);
        }
    });
}

float lib_expf(float x, vorn::CrPath&) { return std::exp(x); }
float lib_coshf(float x, vorn::CrPath&) { return std::cosh(x); }
float lib_expm1f(float x, vorn::CrPath&) { return std::expm1(x); }
float lib_logf(float x, vorn::CrPath&) { return std::log(x); }
float lib_powf(float x, float y, vorn::CrPath&) { return std::pow(x, y); }
// The functions with their path, checked also against their inline and lane forms (which the
// model calls): a difference comes out as a mismatch. Each lane form (the plain one and, where
// the CPU has it, the vector one) gets the input in lane (bits mod 8) of eight, the other lanes
// holding other arguments (decided, undecided and special ones), so that every lane position is
// checked and a lane that another lane's value or path leaks into shows.
float same_or_off(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return a;
    if (std::memcmp(&a, &b, sizeof a) == 0) return a;
    return std::isnan(a) ? 0.0f : std::nextafter(a, std::numeric_limits<float>::infinity());
}
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kOtherX[8] = {0.5f, 2.0f, -1.5f, 100.0f, kNaN, kInf, 0.0f, 1.0f};
constexpr float kOtherY[8] = {2.5f, 1.5f, 3.0f, -2.0f, 1.0f, 0.5f, 2.0f, kNaN};
int lane_of(float x, float y) {
    uint32_t a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return static_cast<int>((a ^ b) & 7u);
}
template <class Lanes>
float in_lane(float x, float y, Lanes lanes) {
    float xs[8], ys[8], out[8];
    std::memcpy(xs, kOtherX, sizeof xs);
    std::memcpy(ys, kOtherY, sizeof ys);
    const int k = lane_of(x, y);
    xs[k] = x;
    ys[k] = y;
    lanes(xs, ys, out);
    return out[k];
}
// The lane forms of f: the plain one, then the vector one where the CPU has it.
template <class Plain, class Vector>
float lane_forms(float v, float x, float y, Plain plain, Vector vector) {
    v = same_or_off(v, in_lane(x, y, plain));
    if (vorn::crmath_detail::have_avx2()) v = same_or_off(v, in_lane(x, y, vector));
    return v;
}
// The lane forms of the fused power and hyperbolic cosh of the same arguments, checked on the
// power (pow true) or on the cosh.
float fused_powf_coshf_forms(float v, float x, float y, bool pow) {
    using namespace vorn::crmath_detail;
    return lane_forms(
        v, x, y,
        [pow](const float* a, const float* b, float* o) {
            float other[8];
            vorn::cr_powf_coshf_lanes(8, a, b, pow ? o : other, pow ? other : o);
        },
        [pow](const float* a, const float* b, float* o) {
            float other[8];
            powf_coshf_lanes_avx2(8, a, b, pow ? o : other, pow ? other : o);
        });
}
float own_expf(float x, vorn::CrPath& p) {
    using namespace vorn::crmath_detail;
    float lane;
    vorn::cr_expf_lanes(1, &x, &lane);
    const float v = same_or_off(same_or_off(vorn::cr_expf(x, p), vorn::cr_expf(x)), lane);
    return lane_forms(
        v, x, 0.0f, [](const float* a, const float*, float* o) { expf_lanes_scalar(8, a, o); },
        [](const float* a, const float*, float* o) { expf_lanes_avx2(8, a, o); });
}
float own_coshf(float x, vorn::CrPath& p) {
    using namespace vorn::crmath_detail;
    float lane;
    vorn::cr_coshf_lanes(1, &x, &lane);
    const float v = same_or_off(same_or_off(vorn::cr_coshf(x, p), vorn::cr_coshf(x)), lane);
    // and as the second result of the fused power and cosh (exponents of the other lanes)
    const float w = lane_forms(
        v, x, 0.0f, [](const float* a, const float*, float* o) { coshf_lanes_scalar(8, a, o); },
        [](const float* a, const float*, float* o) { coshf_lanes_avx2(8, a, o); });
    const float u = fused_powf_coshf_forms(w, x, 0.0f, false);
    return lane_forms(
        u, x, 0.0f,
        [](const float* a, const float* b, float* o) {
            float e[8];
            vorn::cr_expf_neg_powf_coshf_lanes(8, a, b, 10.0f, e, o);
        },
        [](const float* a, const float* b, float* o) {
            float e[8];
            expf_neg_powf_coshf_lanes_avx2(8, a, b, 10.0f, e, o);
        });
}
float own_powf(float x, float y, vorn::CrPath& p) {
    using namespace vorn::crmath_detail;
    float lane;
    vorn::cr_powf_lanes(1, &x, &y, &lane);
    const float v = same_or_off(same_or_off(vorn::cr_powf(x, y, p), vorn::cr_powf(x, y)), lane);
    const float w = lane_forms(
        v, x, y, [](const float* a, const float* b, float* o) { powf_lanes_scalar(8, a, b, o); },
        [](const float* a, const float* b, float* o) { powf_lanes_avx2(8, a, b, o); });
    return fused_powf_coshf_forms(w, x, y, true);
}

}  // namespace

int main(int argc, char** argv) {
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    bool quick = false, libc = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--quick") quick = true;
        else if (a == "--libc") libc = true;
        else if (a == "--help") {
            std::fprintf(stdout, "usage: vorn-mathcheck [--threads N] [--quick] [--libc] [expf|coshf|expm1f|logf|powf...]\n");
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "vorn-mathcheck: unknown option %s\n", a.c_str());
            return 2;
        } else only.push_back(a);
    }
    if (threads < 1) threads = 1;
    const auto wanted = [&](const char* name) {
        if (only.empty()) return true;
        for (const auto& o : only)
            if (o == name) return true;
        return false;
    };
    struct Function {
        const char* name;
        Unary own, lib;
        float (*ref)(float);
    } unary[] = {{"expf", own_expf, lib_expf, vorn_cr_expf},
                 {"coshf", own_coshf, lib_coshf, vorn_cr_coshf},
                 {"expm1f", nullptr, lib_expm1f, vorn_cr_expm1f},
                 {"logf", nullptr, lib_logf, vorn_cr_logf}};
    std::printf("%s against the correctly rounded reference\n",
                libc ? "the C library's functions" : "vorn's correctly rounded functions");
    uint64_t total = 0;
    const auto report = [&](const char* name, const Tally& t) {
        std::printf("%-7s %12" PRIu64 " inputs  %10" PRIu64 " mismatches", name, t.checked, t.mismatches);
        if (!libc)
            std::printf("  (accurate path %" PRIu64 ", exact halfway %" PRIu64 ", undecided %" PRIu64 ")",
                        t.accurate, t.exact, t.unresolved);
        if (t.ref_halfway)
            std::printf("  reference off at %" PRIu64 " halfway values", t.ref_halfway);
        if (t.mismatches) {
            std::printf("  largest %" PRId64 " ulp  first at x=%a", t.worst, static_cast<double>(t.first_x));
            if (std::strcmp(name, "powf") == 0) std::printf(" y=%a", static_cast<double>(t.first_y));
            std::printf(": %a, correctly rounded %a", static_cast<double>(t.first_lib), static_cast<double>(t.first_ref));
        }
        std::printf("\n");
        std::fflush(stdout);
        total += t.mismatches + t.unresolved;
    };
    for (const auto& u : unary) {
        const Unary f = libc ? u.lib : u.own;
        if (f && wanted(u.name)) report(u.name, check_unary(f, u.ref, threads, quick ? 64 : 1));
    }
    if (wanted("powf")) report("powf", check_pow(libc ? lib_powf : own_powf, threads, quick));
    std::printf("total mismatches and undecided inputs: %" PRIu64 "\n", total);
    return total == 0 ? 0 : 1;
}
