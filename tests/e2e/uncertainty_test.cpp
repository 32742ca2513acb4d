// The uncertainty by re-inversion: the perturbed records (only the O-trace heights and, when
// asked, the critical frequencies move, reproducibly), and the spreads of the trials (zero
// without noise, the same on any number of threads).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "fixtures/sounding.h"
#include "readout/uncertainty.h"

namespace {

using vorn::soundings::Layer;
namespace unc = vorn::uncertainty;

const std::string kSample = std::string(VORN_TEST_DATA) + "/sao/TR169_2020064101500.SAO";
const std::string kExample = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";

// Parses one record's text and returns its first sounding. Text that yields none gives an empty
// sounding, so the test reports a failed expectation instead of calling front() on an empty
// vector.
vorn::soundings::Sounding values(const std::string& text) {
    std::vector<vorn::soundings::Sounding> s;
    std::string error;
    EXPECT_TRUE(vorn::soundings::read_sao_text(text, "rec", s, error)) << error;
    return s.empty() ? vorn::soundings::Sounding{} : s.front();
}

// The pointer leads into s, so s must outlive it; it is null when the record has no trace of that
// layer.
const vorn::soundings::Trace* trace(const vorn::soundings::Sounding& s, Layer l) {
    for (const auto& t : s.traces)
        if (t.layer == l) return &t;
    return nullptr;
}

}  // namespace

TEST(Uncertainty, PerturbedRecordsMoveOnlyTheTraceHeights) {
    // The example's first record (format version 5) and a real sample.
    for (const std::string& file : {kExample, kSample}) {
        const vorn::Sounding in = vorn::read_records(file).front();
        unc::Options o;
        o.height_sigma_km = 0;
        // Zero noise must give the text back byte for byte, not merely equal values, so nothing is
        // reformatted on the way.
        EXPECT_EQ(unc::perturbed_record(in.text, 1, 0, o), in.text) << file;

        o.height_sigma_km = 2.5;
        o.seed = 7;
        // The reference for the next four checks: seed 7, record 1, trial 0. Each of them repeats
        // the call or changes exactly one of the three, which shows that all three feed the random
        // errors.
        const std::string a = unc::perturbed_record(in.text, 1, 0, o);
        EXPECT_EQ(a, unc::perturbed_record(in.text, 1, 0, o)) << "the same seed, record and trial";
        EXPECT_NE(a, unc::perturbed_record(in.text, 1, 1, o)) << "another trial";
        EXPECT_NE(a, unc::perturbed_record(in.text, 2, 0, o)) << "another record";
        o.seed = 8;
        EXPECT_NE(a, unc::perturbed_record(in.text, 1, 0, o)) << "another seed";
        // The heights are rewritten inside the text, and a number that took one more column would
        // shift all the fields after it.
        ASSERT_EQ(a.size(), in.text.size()) << "every value stays in its field";

        const auto before = values(in.text), after = values(a);
        EXPECT_EQ(after.characteristics.size(), before.characteristics.size());
        for (std::size_t k = 0; k < before.characteristics.size(); ++k) {
            const float x = before.characteristics[k], y = after.characteristics[k];
            // A missing value reads as NaN on both sides, which == alone would call a difference.
            EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << file << " characteristic " << k;
        }
        ASSERT_EQ(after.traces.size(), before.traces.size());
        int moved = 0;
        double sum2 = 0;
        for (std::size_t t = 0; t < before.traces.size(); ++t) {
            const auto& b = before.traces[t];
            const auto& c = after.traces[t];
            ASSERT_EQ(c.frequency_MHz, b.frequency_MHz) << "frequencies are kept";
            for (std::size_t i = 0; i < b.virtual_height_km.size(); ++i) {
                const double d = c.virtual_height_km[i] - b.virtual_height_km[i];
                // The continue also keeps these unmoved points out of the count and the sum below.
                if (b.layer == Layer::Es) {
                    EXPECT_EQ(d, 0.0) << "the sporadic-E trace is no layer of the profile";
                    continue;
                }
                // Six standard deviations, 15 km here, which a normal error practically never
                // exceeds.
                EXPECT_LT(std::fabs(d), 6 * 2.5) << file;
                moved += d != 0;
                sum2 += d * d;
            }
        }
        ASSERT_GT(moved, 10) << file;
        // The sample standard deviation of the errors, within what a few tens of points allow.
        const double sd = std::sqrt(sum2 / moved);
        EXPECT_GT(sd, 1.5) << file;
        EXPECT_LT(sd, 3.7) << file;
    }
}

TEST(Uncertainty, EveryFormatVersionKeepsItsFields) {
    // Integer heights (I3) in versions 0 and 1, F8.3 from version 2 on; the E and F1 traces too.
    for (int version : {0, 1, 2, 5}) {
        vorn::fixture::Sounding f;
        f.f1 = true;
        f.ea = version >= 2;
        std::string text;
        {
            // The run lasts only for this block, in which the fixture is filled and written out;
            // only the text is used afterwards.
            vorn::ScopedRun run;
            vorn::fixture::fill(f);
            text = vorn::fixture::record_text(version);
        }
        unc::Options o;
        o.height_sigma_km = 5;
        const std::string a = unc::perturbed_record(text, 3, 0, o);
        ASSERT_EQ(a.size(), text.size()) << "version " << version;
        const auto before = values(text), after = values(a);
        ASSERT_GE(before.traces.size(), 3u) << "E, F1 and F2 traces";
        ASSERT_EQ(after.traces.size(), before.traces.size()) << "version " << version;
        for (std::size_t t = 0; t < before.traces.size(); ++t) {
            const auto& b = before.traces[t].virtual_height_km;
            const auto& c = after.traces[t].virtual_height_km;
            ASSERT_EQ(b.size(), c.size());
            int moved = 0;
            for (std::size_t i = 0; i < b.size(); ++i) {
                EXPECT_LT(std::fabs(c[i] - b[i]), 6 * 5.0) << "version " << version;
                if (version < 2) EXPECT_EQ(c[i], std::round(c[i])) << "an integer field stays an integer";
                moved += c[i] != b[i];
            }
            // Not every point has to move: in an integer field an error of 0.3 km rounds back to
            // the old height. One moved point is enough, and traces of three points or fewer are
            // exempt, since all their errors might round away.
            if (before.traces[t].layer != Layer::Es && b.size() > 3) EXPECT_GT(moved, 0) << "version " << version;
        }
    }
}

TEST(Uncertainty, FrequencyErrorsMoveTheCriticalFrequencies) {
    const vorn::Sounding in = vorn::read_records(kSample).front();
    unc::Options o;
    // With the height noise off, the F2 heights must come out identical at the end, so the two
    // kinds of error are seen to be independent.
    o.height_sigma_km = 0;
    o.frequency_sigma_MHz = 0.1;
    const auto before = values(in.text), after = values(unc::perturbed_record(in.text, 1, 0, o));
    EXPECT_NE(after.characteristic("foF2"), before.characteristic("foF2"));
    // Six standard deviations of 0.1 MHz. This also fails when either value is NaN, which the
    // inequality check above would let through.
    EXPECT_LT(std::fabs(after.characteristic("foF2") - before.characteristic("foF2")), 0.6f);
    EXPECT_EQ(after.characteristic("hpF"), before.characteristic("hpF")) << "other characteristics are kept";
    EXPECT_EQ(trace(after, Layer::F2)->virtual_height_km, trace(before, Layer::F2)->virtual_height_km);
}

TEST(Uncertainty, TrialsAreZeroWithoutNoiseAndTheSameOnAnyThreads) {
    const vorn::Sounding in = vorn::read_records(kSample).front();
    // The same options serve the normal run and the trials; with others the quiet trials would not
    // reproduce its values exactly.
    const vorn::RunOptions ro = vorn::RunOptions::parse("1", "0.01");
    vorn::Run run(ro);
    const vorn::Outcome normal = run.invert(in);
    ASSERT_EQ(normal.output.size(), 1u);
    const auto out = values(normal.output.front().text);
    // The comparisons below need the values of a completed inversion, so a sample that ended
    // otherwise stops the test here.
    ASSERT_EQ(out.inversion_status(), 2);
    const std::vector<float> grid = unc::own_grid(out, 1.0);
    ASSERT_GT(grid.size(), 100u);

    unc::Options o;
    o.trials = 4;
    o.height_sigma_km = 0;
    const unc::Result quiet = unc::run_trials(in, 1, ro, o, grid, 2);
    EXPECT_EQ(quiet.trials, 4);
    EXPECT_EQ(quiet.failed, 0);
    const auto& names = unc::characteristic_names();
    for (std::size_t c = 0; c < names.size(); ++c) {
        const unc::Spread& s = quiet.characteristics[c];
        const float v = out.characteristic(names[c]);
        // A characteristic the normal run did not give has no value to compare the quantiles with.
        if (std::isnan(v)) continue;
        EXPECT_EQ(s.n, 4) << names[c];
        // Four trials on unchanged text give four equal values, so the spread must be exactly zero
        // and both quantiles the normal value, with no tolerance for rounding.
        EXPECT_EQ(s.std, 0.0f) << names[c];
        EXPECT_EQ(s.q05, v) << names[c];
        EXPECT_EQ(s.q95, v) << names[c];
    }
    // Grid heights that no trial reached have n = 0 and no spread to test.
    for (const unc::Spread& s : quiet.plasma_frequency_MHz)
        if (s.n > 0) EXPECT_EQ(s.std, 0.0f);

    o.trials = 12;
    o.height_sigma_km = 2.5;
    o.seed = 11;
    const unc::Result one = unc::run_trials(in, 1, ro, o, grid, 1);
    // Twelve trials do not divide evenly among five threads. The results must still agree to the
    // last bit, so neither the thread that runs a trial nor the order in which trials finish may
    // affect them.
    const unc::Result many = unc::run_trials(in, 1, ro, o, grid, 5);
    ASSERT_EQ(one.characteristics.size(), many.characteristics.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        const auto &a = one.characteristics[c], &b = many.characteristics[c];
        EXPECT_EQ(a.n, b.n);
        EXPECT_TRUE((std::isnan(a.std) && std::isnan(b.std)) || (a.std == b.std && a.q05 == b.q05 && a.q95 == b.q95))
            << names[c];
    }
    // Entry 0 is compared with hmF2 below, so this relies on hmF2 staying first in
    // characteristic_names().
    const unc::Spread& h = one.characteristics[0];
    EXPECT_GT(h.std, 0.0f);
    EXPECT_LT(h.std, 10.0f);
    // A loose bound on one side only: the 5 % quantile may not lie more than three standard
    // deviations above the normal height.
    EXPECT_LE(h.q05, out.characteristic("hmF2") + 3 * h.std);
    EXPECT_LE(h.q05, h.q95);
    std::size_t same = 0, spread = 0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const auto &a = one.plasma_frequency_MHz[k], &b = many.plasma_frequency_MHz[k];
        same += (a.n == b.n && (a.std == b.std || (std::isnan(a.std) && std::isnan(b.std))));
        // A NaN spread compares false here, so heights without one do not count as spread.
        spread += a.std > 0;
        if (a.n > 1) EXPECT_LE(a.q05, a.q95);
    }
    // The grid is tallied and checked once, so a mismatch gives one failure rather than one for
    // each height.
    EXPECT_EQ(same, grid.size());
    // Noise in the trace must reach most of the profile; a few heights may stay without spread,
    // but not half of them.
    EXPECT_GT(spread, grid.size() / 2);
}
