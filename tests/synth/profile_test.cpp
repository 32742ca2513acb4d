// Layer profiles of the generator: how layers join, where waves reflect, and the options that
// describe them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "synth/options.h"
#include "synth/profile_model.h"
#include "synth/sounding.h"

using namespace vorn::synth;

TEST(SynthProfile, LayersJoinContinuouslyAndPeakWhereDescribed) {
    for (Shape se : {Shape::Parabolic, Shape::Chapman}) {
        for (Shape sf : {Shape::Parabolic, Shape::Chapman}) {
            // Each combination of E shape, F shape and valley is built, eight profiles in all. F1
            // and F2 share one shape.
            for (bool valley : {false, true}) {
                ProfileDesc d;
                d.e = {true, 3.1, 110, se == Shape::Chapman ? 8.0 : 20.0, se};
                d.f1 = {true, 4.4, 185, 0, sf};
                d.f2 = {true, 7.7, 290, 0, sf};
                // Width and depth are filled in even when the flag is false, so the check at the
                // valley below also shows that an absent valley's numbers are ignored.
                d.valley = {valley, 30, 0.8};
                Profile p;
                ASSERT_EQ(p.build(d), "");
                const auto& pc = p.pieces();
                // Neighbouring pieces must share their boundary height exactly and agree there in
                // plasma frequency, or the profile would have a gap or a jump. Writing i + 1 <
                // size keeps the unsigned count from wrapping if there are no pieces.
                for (std::size_t i = 0; i + 1 < pc.size(); ++i) {
                    EXPECT_DOUBLE_EQ(pc[i].h_hi, pc[i + 1].h_lo);
                    EXPECT_NEAR(Profile::piece_fn(pc[i], pc[i].h_hi), Profile::piece_fn(pc[i + 1], pc[i + 1].h_lo), 1e-9);
                }
                for (const LayerDesc* L : {&d.e, &d.f1, &d.f2}) EXPECT_NEAR(p.fn(L->hm), L->fo, 1e-12);
                // With the valley, 30 km wide and 0.8 MHz deep, fN halfway across it is 3.1 - 0.8
                // = 2.3 MHz. Without it the same line looks just above the E peak, where fN is
                // still 3.1.
                EXPECT_NEAR(p.fn(d.e.hm + (valley ? 15 : 0) + 1e-9), valley ? 3.1 - 0.8 : 3.1, 1e-6);
                // Each wave reflects where fN first reaches its frequency.
                for (double f : {0.5, 2.0, 3.0, 3.5, 4.39, 5.0, 7.69}) {
                    // 0.5 to 3.0 MHz lie below foE, 3.5 and 4.39 between foE and foF1, and 5.0 and
                    // 7.69 between foF1 and foF2. The values 4.39 and 7.69 sit only 0.01 MHz under
                    // a peak.
                    const Reflection r = p.reflect(f);
                    ASSERT_TRUE(r.ok);
                    EXPECT_NEAR(p.fn(r.h), f, 1e-9) << f;
                    // drop2 is the plain difference where that has no cancellation problem.
                    const Piece& q = pc[r.piece];
                    // Going down by 30 % of the distance to the piece's lower edge keeps the
                    // second height inside the same piece, so piece_fn and drop2 use the same
                    // formula.
                    const double dh = 0.3 * (r.h - q.h_lo);
                    const double fl = Profile::piece_fn(q, r.h - dh);
                    EXPECT_NEAR(Profile::drop2(q, r.h, dh), f * f - fl * fl, 1e-9 * f * f);
                }
                // The peak frequency itself counts as not reflected, not just those above it.
                EXPECT_FALSE(p.reflect(7.7).ok);
                EXPECT_FALSE(p.reflect(8.0).ok);
            }
        }
    }
}

TEST(SynthProfile, RejectsDescriptionsThatCannotBeBuilt) {
    struct Case { const char* what; ProfileDesc d; };
    const LayerDesc e{true, 3, 110, 20, Shape::Parabolic};
    const LayerDesc f2{true, 8, 300, 0, Shape::Parabolic};
    // The members are e, f1, f2 and valley in that order, and {} leaves one absent. In the last
    // case and in the valley case F2 is the lowest layer, so it is given a thickness and cannot be
    // refused for lacking one. A base of 300 - 350 = -50 km is what the last case is about.
    const Case cases[] = {
        {"no F2", {e, {}, {}, {}}},
        {"lowest layer without thickness", {{true, 3, 110, 0, Shape::Parabolic}, {}, f2, {}}},
        {"F2 below foE", {e, {}, {true, 2.5, 300, 0, Shape::Parabolic}, {}}},
        {"F2 peak below the E peak", {e, {}, {true, 8, 100, 0, Shape::Parabolic}, {}}},
        {"F1 above F2", {e, {true, 9, 180, 0, Shape::Parabolic}, f2, {}}},
        {"valley without E", {{}, {}, {true, 8, 300, 100, Shape::Parabolic}, {true, 20, 0.5}}},
        {"valley deeper than foE", {e, {}, f2, {true, 20, 3.5}}},
        {"base below ground", {{}, {}, {true, 8, 300, 350, Shape::Parabolic}, {}}},
    };
    for (const Case& c : cases) {
        Profile p;
        EXPECT_NE(p.build(c.d), "") << c.what;
    }
}

TEST(SynthOptions, ReadsSoundingOptionsAndRejectsBadOnes) {
    SoundingDesc d = default_sounding();
    // The null third argument means that no run options are accepted, so "--records 5" is among
    // the bad lines below although the same option parses further down with a RunOptions.
    ASSERT_EQ(parse_options(split_line("--e 3,108,9,c --f1 4.5,180 --f2 8,300,p --valley 20,0.5 "
                                       "--time 2020-03-01T12:30 --fstep 0.025 --f2-points 2 --no-e-trace"),
                            d, nullptr), "");
    EXPECT_EQ(d.profile.e.shape, Shape::Chapman);
    EXPECT_EQ(d.profile.e.thick, 9);
    EXPECT_TRUE(d.profile.f1.present);
    // The shape letter may directly follow the height, as in "8,300,p", and the thickness is then
    // 0.
    EXPECT_EQ(d.profile.f2.thick, 0);
    EXPECT_TRUE(d.profile.valley.present);
    // 31 days of January, 29 of February and 1 of March.
    EXPECT_EQ(d.doy, 61);  // leap year
    EXPECT_EQ(d.hour, 12);
    EXPECT_EQ(d.minute, 30);
    EXPECT_EQ(d.fstep, 0.025);
    EXPECT_EQ(d.f2_points, 2);
    EXPECT_FALSE(d.e_trace);
    EXPECT_TRUE(split_line("   # a comment --e none").empty());

    for (const char* bad : {"--e 3", "--f2 x,300", "--time 2020", "--time 2020-13-01", "--bogus 1",
                            "--records 5", "--f2-points -1", "--valley 20", "--station 40", "--e"}) {
        // A fresh default for each line, so nothing a failed parse may have set reaches the next
        // one.
        SoundingDesc x = default_sounding();
        EXPECT_NE(parse_options(split_line(bad), x, nullptr), "") << bad;
    }
    RunOptions run;
    SoundingDesc x = default_sounding();
    EXPECT_EQ(parse_options(split_line("out.sao --records 4 --vary --seed 3 --profile none"), x, &run), "");
    EXPECT_EQ(run.output, "out.sao");
    EXPECT_EQ(run.records, 4);
    EXPECT_TRUE(run.vary);
    // Only a dot in the last path component starts an extension; the one in "dir.x" must survive,
    // with or without ".sao" after it.
    EXPECT_EQ(default_profile_path("dir.x/run.sao"), "dir.x/run.profile.csv");
    EXPECT_EQ(default_profile_path("dir.x/run"), "dir.x/run.profile.csv");
}

TEST(SynthOptions, VariedSoundingsAlternateDayAndNightAndRepeatWithTheSeed) {
    std::mt19937 a(11), b(11);
    const SoundingDesc base = default_sounding();
    for (int i = 0; i < 60; ++i) {
        // The generators start from the same seed and advance in step, one call each per round, so
        // an extra draw from only one of them would break the comparison.
        const SoundingDesc d = varied_sounding(base, a, i);
        const SoundingDesc e = varied_sounding(base, b, i);
        EXPECT_EQ(d.profile.f2.fo, e.profile.f2.fo);
        EXPECT_EQ(d.hour, e.hour);
        Sounding s;
        ASSERT_EQ(make_sounding(d, Quadrature{}, s), "") << i;
        EXPECT_EQ(s.e.empty(), i % 2 == 1) << i;
        EXPECT_GE(s.f2.k.size(), 10u) << i;
    }
}

TEST(SynthSounding, KeepsTheTopPointsAndCutsAtTheCusp) {
    SoundingDesc d = default_sounding();
    d.profile.f1 = {true, 4.6, 180, 0, Shape::Parabolic};  // on the grid: top line has no echo
    // The two limits pull against each other: hmax drops high points next to a cusp, while
    // f2_points keeps the topmost F2 echoes whatever their height.
    d.f2_points = 2;
    d.hmax = 165;
    Sounding s;
    ASSERT_EQ(make_sounding(d, Quadrature{}, s), "");
    int echoes = 0;
    for (bool e : s.f2.echo) echoes += e ? 1 : 0;
    EXPECT_EQ(echoes, 2);  // 7.90 and 7.95, above hmax, under the no-echo line 8.00
    EXPECT_EQ(s.f2.k.size(), 3u);
    EXPECT_FALSE(s.f2.echo.back());
    EXPECT_GT(s.f2.h.front(), 165.0);
    ASSERT_FALSE(s.f1.empty());
    EXPECT_FALSE(s.f1.echo.back());
    EXPECT_NEAR(s.fof1, 4.6, 1e-12);
    // Below the trace minimum no height exceeds hmax.
    const auto lowest = std::min_element(s.f1.h.begin(), s.f1.h.end() - 1);
    // The search for the minimum stops before the last point, which has no echo and therefore no
    // real height. Past the minimum the trace climbs again towards foF1, where hmax is not
    // checked.
    for (auto it = s.f1.h.begin(); it != lowest; ++it) EXPECT_LE(*it, 165.0);
    EXPECT_GT(s.f1.k.front(), 65);
    // Without the cut the F1 trace reaches further down towards the cusp above foE.
    d.hmax = 5000;
    Sounding t;
    ASSERT_EQ(make_sounding(d, Quadrature{}, t), "");
    // Only hmax differs between the two soundings, so their grid indices can be compared directly.
    EXPECT_LT(t.f1.k.front(), s.f1.k.front());
    EXPECT_GT(t.f1.f.front(), 3.2);
}

TEST(SynthSounding, ProfileFileRunsFromTheBaseToTheF2Peak) {
    SoundingDesc d = default_sounding();
    Sounding s;
    ASSERT_EQ(make_sounding(d, Quadrature{}, s), "");
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    write_profile_header(f);
    write_profile_rows(f, s.profile, 7, 1.0);
    std::rewind(f);
    char line[200];
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "record,height_km,fn_mhz\n");
    int rec = 0, rows = 0;
    double h = 0, fn = 0, first_h = -1, last_h = -1, last_fn = 0;
    // Reading ends at the end of the file or at the first malformed row. The last height and the
    // row count checked afterwards expose an early stop: 90 to 300 km in 1 km steps gives about
    // 211 rows.
    while (std::fscanf(f, "%d,%lf,%lf", &rec, &h, &fn) == 3) {
        EXPECT_EQ(rec, 7);
        if (first_h < 0) first_h = h;
        // Strictly rising heights also rule out a height written twice where two layers meet.
        EXPECT_GT(h, last_h);
        last_h = h;
        last_fn = fn;
        ++rows;
    }
    std::fclose(f);
    EXPECT_DOUBLE_EQ(first_h, 90.0);  // E base: 110 - 20
    EXPECT_DOUBLE_EQ(last_h, 300.0);
    EXPECT_NEAR(last_fn, 8.0, 1e-6);
    EXPECT_GT(rows, 200);
}
