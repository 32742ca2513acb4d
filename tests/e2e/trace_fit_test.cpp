// The trace fit of profiles the program wrote: inverted soundings explain their traces, and a
// record whose traces were moved after the inversion is flagged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "readout/trace_fit.h"

namespace {

using e2e::TempDir;
using vorn::soundings::Layer;
using vorn::soundings::Sounding;

// The soundings of `input` after a run with a 1 km profile table.
std::vector<Sounding> inverted(const TempDir& dir, const std::string& input) {
    // Each call overwrites out.sao in the shared directory, so the soundings are read into memory
    // before the next input runs. The checks are EXPECT because an ASSERT cannot return from a
    // function that has a result.
    const e2e::RunResult r = e2e::run_vorn(dir, {input, "out.sao", "1", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Sounding> s;
    std::string error;
    EXPECT_TRUE(vorn::soundings::read_sao_file(dir / "out.sao", s, error)) << error;
    return s;
}

}  // namespace

TEST(TraceFit, InvertedProfilesExplainTheirTraces) {
    TempDir dir;
    // Exact traces of varied synthetic profiles, the bundled example and the shared samples.
    const std::string synth = "cd " + e2e::quote(dir.path.string()) + " && " +
                              e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn-synth",
                                                {"--records", "20", "--vary", "--seed", "3", "--profile", "none",
                                                 "syn.sao"}) +
                              " 2>/dev/null";
    // The cd makes the relative name syn.sao land in the temporary directory, and a failed cd also
    // gives a non-zero result here.
    ASSERT_EQ(std::system(synth.c_str()), 0);
    std::vector<std::string> inputs = {dir / "syn.sao", std::string(VORN_SOURCE_DIR) + "/examples/example.sao"};
    for (const char* f : {"AS00Q_2003081131505.SAO", "BC840_2009336000005.SAO", "TR169_2020064101500.SAO"})
        inputs.push_back(std::string(VORN_TEST_DATA) + "/sao/" + f);
    for (const std::string& in : inputs) {
        int checked = 0;
        for (const Sounding& s : inverted(dir, in)) {
            const vorn::soundings::TraceFit f = vorn::soundings::trace_fit(s);
            // Only status 2 is held to the fit limits; a record that ended with another status is
            // passed over.
            if (s.inversion_status() != 2) continue;
            ASSERT_EQ(f.unavailable, "") << in << " record " << s.record;
            ++checked;
            EXPECT_GT(f.used, 0) << in << " record " << s.record;
            EXPECT_LT(f.trace_fit_km, vorn::tracefit::kPoorFitKm) << in << " record " << s.record;
            EXPECT_FALSE(f.poor);
            const vorn::soundings::LayerFit* f2 = f.layer(Layer::F2);
            ASSERT_NE(f2, nullptr);
            EXPECT_EQ(f2->predicted_km.size(), std::size_t(f2->misfit.points));
        }
        // Without this count an input whose records were all skipped would pass with nothing
        // tested.
        EXPECT_GT(checked, 0) << in;
    }
}

TEST(TraceFit, TracesMovedAfterTheInversionAreFlagged) {
    TempDir dir;
    const std::vector<Sounding> all = inverted(dir, std::string(VORN_SOURCE_DIR) + "/examples/example.sao");
    ASSERT_FALSE(all.empty());
    Sounding s = all.front();
    // The untouched record must fit first, so that the flag below can only come from the shift.
    ASSERT_FALSE(vorn::soundings::trace_fit(s).poor);
    // The traces move while the profile stays, so the heights predicted from it no longer match.
    // With a good fit before, 50 km must come back as the misfit.
    for (auto& t : s.traces)
        for (float& h : t.virtual_height_km) h += 50.0f;
    const vorn::soundings::TraceFit f = vorn::soundings::trace_fit(s);
    EXPECT_TRUE(f.poor);
    EXPECT_NEAR(f.trace_fit_km, 50.0f, 5.0f);
    // The bias is predicted minus recorded height: an echo at 300 km moved to 350 km against a
    // prediction of 300 km gives -50 km.
    EXPECT_NEAR(f.layer(Layer::F2)->misfit.bias_km, -50.0f, 5.0f);

    // Without a profile table there is nothing to check.
    s.profile_height_km.clear();
    s.profile_frequency_MHz.clear();
    const vorn::soundings::TraceFit none = vorn::soundings::trace_fit(s);
    EXPECT_EQ(none.unavailable, "no profile table");
    EXPECT_FALSE(none.poor);
    // NaN compares unequal even to itself, so only isnan can test for it.
    EXPECT_TRUE(std::isnan(none.trace_fit_km));
}
