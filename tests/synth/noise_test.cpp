// Measurement errors of the generator: drawn reproducibly from the seed, of the asked size,
// kept within the record's limits, and written to the SAO file only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/scratch_dir.h"
#include "synth/options.h"
#include "synth/sounding.h"

using namespace vorn::synth;

namespace {

// A day sounding with every trace (E, F1, F2 and Ea), a few hundred points in all.
SoundingDesc full_desc() {
    SoundingDesc d = default_sounding();
    d.profile.e = {true, 3.05, 110, 20, Shape::Parabolic};
    d.profile.f1 = {true, 4.6, 180, 0, Shape::Parabolic};
    d.profile.f2 = {true, 9.3, 300, 0, Shape::Chapman};
    d.ea = {true, 2.2, 120, 8, Shape::Parabolic};
    d.fstep = 0.025;
    return d;
}

Sounding made(const SoundingDesc& d) {
    Sounding s;
    EXPECT_EQ(make_sounding(d, Quadrature{}, s), "");
    return s;
}

// Every written height of a sounding, trace after trace (0 for a point without echo).
std::vector<double> heights(const Sounding& s) {
    std::vector<double> h;
    for (const Trace* t : {&s.e, &s.f1, &s.f2, &s.ea}) h.insert(h.end(), t->h.begin(), t->h.end());
    return h;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SynthNoise, ReproducibleFromSeedAndRecordAndExactWithoutSigma) {
    const SoundingDesc d = full_desc();
    const Sounding s = made(d);
    ASSERT_FALSE(s.ea.empty());
    const Noise n{2.5, 0.05, 7};
    const Sounding a = with_noise(d, s, n, 3), b = with_noise(d, s, n, 3);
    EXPECT_EQ(heights(a), heights(b));
    EXPECT_EQ(a.fof2, b.fof2);
    EXPECT_EQ(a.hpf, b.hpf);
    // Another seed or another record: other errors.
    EXPECT_NE(heights(with_noise(d, s, {2.5, 0.05, 8}, 3)), heights(a));
    EXPECT_NE(heights(with_noise(d, s, n, 4)), heights(a));
    // Every trace gets errors; a sigma of 0 leaves its values exactly.
    for (const auto& [x, y] : {std::pair{&a.e, &s.e}, {&a.f1, &s.f1}, {&a.f2, &s.f2}, {&a.ea, &s.ea}})
        EXPECT_NE(x->h, y->h);
    const Sounding h_only = with_noise(d, s, {2.5, 0.0, 7}, 3);
    EXPECT_EQ(heights(h_only), heights(a));
    EXPECT_EQ(h_only.fof2, s.fof2);
    EXPECT_EQ(h_only.foe, s.foe);
    const Sounding f_only = with_noise(d, s, {0.0, 0.05, 7}, 3);
    EXPECT_EQ(heights(f_only), heights(s));
    EXPECT_EQ(f_only.hpf, s.hpf);
    EXPECT_EQ(f_only.fof2, a.fof2);
    const Sounding none = with_noise(d, s, {0.0, 0.0, 7}, 3);
    EXPECT_EQ(heights(none), heights(s));
    EXPECT_EQ(none.foe, s.foe);
    EXPECT_EQ(none.fof1, s.fof1);
    EXPECT_EQ(none.fof2, s.fof2);
}

TEST(SynthNoise, ErrorsHaveTheAskedSigma) {
    // Heights: every echo point of a few records; critical frequencies over many records.
    const SoundingDesc d = full_desc();
    const Sounding s = made(d);
    const double sh = 2.5, sf = 0.05;
    double n = 0, sum = 0, sum2 = 0;
    double nf = 0, fsum = 0, fsum2 = 0;
    for (int rec = 1; rec <= 200; ++rec) {
        const Sounding w = with_noise(d, s, {sh, sf, 1}, rec);
        if (rec <= 5) {
            const std::vector<double> h0 = heights(s), h1 = heights(w);
            for (std::size_t i = 0; i < h0.size(); ++i) {
                if (h0[i] == 0.0) {
                    EXPECT_EQ(h1[i], 0.0);  // no echo stays no echo
                    continue;
                }
                const double e = h1[i] - h0[i];
                n += 1, sum += e, sum2 += e * e;
            }
        }
        for (const auto& [x, y] : {std::pair{w.foe, s.foe}, {w.fof1, s.fof1}, {w.fof2, s.fof2}}) {
            const double e = x - y;
            nf += 1, fsum += e, fsum2 += e * e;
        }
    }
    ASSERT_GT(n, 500);
    EXPECT_LT(std::fabs(sum / n), 4 * sh / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(sum2 / n), sh, 0.1 * sh);
    // The truncation to 0.001 MHz shifts the mean by half of that.
    EXPECT_LT(std::fabs(fsum / nf + 0.0005), 4 * sf / std::sqrt(nf));
    EXPECT_NEAR(std::sqrt(fsum2 / nf), sf, 0.1 * sf);
}

TEST(SynthNoise, LargeErrorsStayWithinTheRecord) {
    // Errors far beyond the heights: each stays in the range grid (written to 0.001 km below
    // the top of its 512 ranges) and the critical frequencies at least one step.
    for (double hgrid : {2.5, 10.0}) {
        SoundingDesc d = full_desc();
        d.hgrid = hgrid;
        const Sounding s = made(d);
        const Sounding w = with_noise(d, s, {5000.0, 50.0, 1}, 1);
        const double top = 60.0 - hgrid + 511.0 * hgrid;
        bool low = false, high = false;
        for (double h : heights(w)) {
            if (h == 0.0) continue;
            EXPECT_GE(h, 60.0);
            EXPECT_LE(std::round(h * 1000.0) / 1000.0, top - 0.001);
            low = low || h == 60.0;
            high = high || std::round(h * 1000.0) / 1000.0 == top - 0.001;
        }
        EXPECT_TRUE(low && high);
        double lowest = 9999;
        for (const Trace* t : {&w.f1, &w.f2})
            for (std::size_t i = 0; i < t->h.size(); ++i) if (t->echo[i]) lowest = std::min(lowest, t->h[i]);
        EXPECT_EQ(w.hpf, lowest);
        for (double f : {w.foe, w.fof1, w.fof2}) {
            EXPECT_GE(f, d.fstep);
            EXPECT_EQ(f, std::floor(f * 1000.0 + 1e-6) / 1000.0);
        }
    }
}

TEST(SynthNoise, ProgramWritesErrorsIntoTheSaoFileOnly) {
    const std::string exe = std::string(VORN_BINARY_DIR) + "/vorn-synth";
    if (!std::ifstream(exe)) GTEST_SKIP() << "no " << exe;
    vorn::test::ScratchDir dir(false);
    auto run = [&](const std::string& name, const std::string& extra) {
        const std::string cmd = "'" + exe + "' --records 12 --vary --seed 5 --truth " + name + ".truth " + extra + " " +
                                name + ".sao 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    run("plain", "");
    run("zero", "--height-noise 0 --frequency-noise 0");
    run("noisy", "--height-noise 2.5 --frequency-noise 0.05");
    run("again", "--frequency-noise 0.05 --height-noise 2.5");
    EXPECT_EQ(slurp("zero.sao"), slurp("plain.sao"));
    EXPECT_EQ(slurp("again.sao"), slurp("noisy.sao"));
    EXPECT_NE(slurp("noisy.sao"), slurp("plain.sao"));
    // The same profiles drawn, and their files exact.
    EXPECT_EQ(slurp("noisy.truth"), slurp("plain.truth"));
    EXPECT_EQ(slurp("noisy.profile.csv"), slurp("plain.profile.csv"));
    EXPECT_EQ(slurp("noisy.sao").size(), slurp("plain.sao").size());
    EXPECT_NE(std::system(("'" + exe + "' --height-noise -1 x.sao 2>/dev/null").c_str()), 0);
}
