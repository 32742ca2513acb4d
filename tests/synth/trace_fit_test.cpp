// The forward check of a tabulated profile (inversion/trace_fit.h) against the generator's exact
// virtual heights: the same magneto-ionic theory, integrated through a table of the profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "inversion/trace_fit.h"
#include "synth/magnetoionic.h"
#include "synth/profile_model.h"
#include "synth/virtual_height.h"

using namespace vorn;

namespace {

// The profile as a table: every `step` km from its base up to the F2 peak, plus the ends of
// every piece (layer peaks, valley edges), as a run tabulates one.
void tabulate(const synth::Profile& p, double step, std::vector<float>& H, std::vector<float>& F) {
    std::vector<double> h;
    for (const auto& pc : p.pieces()) {
        h.push_back(pc.h_lo);
        h.push_back(pc.h_hi);
    }
    const double top = p.pieces().back().h_hi;
    for (double x = std::ceil(p.base() / step) * step; x < top; x += step) h.push_back(x);
    std::sort(h.begin(), h.end());
    h.erase(std::unique(h.begin(), h.end(), [](double a, double b) { return std::fabs(a - b) < 1e-6; }), h.end());
    H.clear();
    F.clear();
    for (double x : h) {
        if (x < p.base() || x > top) continue;
        H.push_back(static_cast<float>(x));
        F.push_back(static_cast<float>(p.fn(x)));
    }
}

// A daytime profile (Chapman E, valley, parabolic F1 and F2) and a night one (parabolic F2).
synth::ProfileDesc day_profile() {
    synth::ProfileDesc d;
    d.e = {true, 3.2, 110, 10, synth::Shape::Chapman};
    d.valley = {true, 20, 0.4};
    d.f1 = {true, 4.6, 185, 0, synth::Shape::Parabolic};
    d.f2 = {true, 8.3, 290, 0, synth::Shape::Parabolic};
    return d;
}
synth::ProfileDesc night_profile() {
    synth::ProfileDesc d;
    d.f2 = {true, 5.1, 330, 50, synth::Shape::Chapman};
    return d;
}

// Largest |table - generator| virtual height (km) over frequencies every 0.01 MHz from 1 MHz to
// the top, leaving out those within 0.06 MHz of a critical frequency (the cusps, where the
// virtual height grows without bound).
double worst_difference(const synth::ProfileDesc& d, double gyro, double dip, double step) {
    synth::Profile p;
    EXPECT_EQ(p.build(d), "");
    const auto g = synth::field_geometry(gyro, dip);
    const tracefit::Field fd = tracefit::station_field(static_cast<float>(gyro), static_cast<float>(dip));
    std::vector<float> H, F;
    tabulate(p, step, H, F);
    std::vector<double> cusps;
    for (const auto* l : {&d.e, &d.f1, &d.f2})
        if (l->present) cusps.push_back(l->fo);
    double worst = 0;
    for (double f = 1.0; f < d.f2.fo; f += 0.01) {
        if (std::any_of(cusps.begin(), cusps.end(), [f](double c) { return std::fabs(f - c) < 0.06; })) continue;
        const double exact = synth::virtual_height(p, g, f);
        if (!std::isfinite(exact)) continue;
        const float got = tracefit::virtual_height(H, F, static_cast<float>(f), fd);
        worst = std::max(worst, std::fabs(got - exact));
    }
    return worst;
}

}  // namespace

// The integral through a table of the generator's profile gives the generator's virtual heights:
// to 0.02 km from a 0.2 km table (the integral itself), to 0.3 km from the 1 km table a batch
// writes by default (what the interpolation between table points costs, most next to a cusp). A field of
// another dip is far off, so the field enters as the generator's does.
TEST(TraceFitIntegral, GivesTheGeneratorsVirtualHeights) {
    struct Case { const char* what; synth::ProfileDesc d; double gyro, dip, step, tol_km; };
    const Case cases[] = {
        {"day, 0.2 km", day_profile(), 1.3, 62, 0.2, 0.02},          // 0.010 km measured
        {"day, 1 km", day_profile(), 1.3, 62, 1.0, 0.3},            // 0.26 km (next to foF1)
        {"night, low dip", night_profile(), 0.9, 20, 0.2, 0.02},     // 0.004 km
        {"night, steep dip, 1 km", night_profile(), 1.5, 80, 1.0, 0.3},  // 0.007 km
    };
    for (const Case& c : cases) {
        const double w = worst_difference(c.d, c.gyro, c.dip, c.step);
        EXPECT_LT(w, c.tol_km) << c.what;
    }

    // The same table with the field of another station misses by far more than that.
    synth::Profile p;
    ASSERT_EQ(p.build(day_profile()), "");
    std::vector<float> H, F;
    tabulate(p, 0.2, H, F);
    const double exact = synth::virtual_height(p, synth::field_geometry(1.3, 62), 7.5);
    EXPECT_GT(std::fabs(tracefit::virtual_height(H, F, 7.5f, tracefit::station_field(1.3f, 10.0f)) - exact), 2.0);
}

TEST(TraceFitIntegral, FrequenciesTheTableDoesNotReflect) {
    const std::vector<float> H = {90, 100, 110}, F = {0.2f, 2.0f, 3.0f};
    const tracefit::Field fd = tracefit::station_field(1.3f, 62.0f);
    EXPECT_TRUE(std::isnan(tracefit::virtual_height(H, F, 3.5f, fd)));   // above the peak
    EXPECT_TRUE(std::isnan(tracefit::virtual_height(H, F, 0.0f, fd)));   // no frequency
    EXPECT_TRUE(std::isnan(tracefit::virtual_height({90}, {0.2f}, 1.0f, fd)));  // no table
    EXPECT_EQ(tracefit::virtual_height(H, F, 0.1f, fd), 90.0f);           // at the table's bottom
    const float h = tracefit::virtual_height(H, F, 2.5f, fd);
    EXPECT_GT(h, 100.0f);  // above the real height of reflection (105 km)...
    EXPECT_LT(h, 200.0f);
}

TEST(TraceFitMisfit, StatisticsOverThePointsUsed) {
    const float nan = std::nanf("");
    const tracefit::Misfit m = tracefit::misfit({100, 200, 300, 400, 500}, {101, 197, nan, 404, 490});
    EXPECT_EQ(m.points, 5);
    EXPECT_EQ(m.used, 4);
    EXPECT_FLOAT_EQ(m.median_km, 3.5f);  // |1|, |3|, |4|, |10|
    EXPECT_FLOAT_EQ(m.max_km, 10.0f);
    EXPECT_FLOAT_EQ(m.rms_km, std::sqrt((1.0f + 9 + 16 + 100) / 4));
    EXPECT_FLOAT_EQ(m.bias_km, -1.0f);  // -10, -3, 1, 4
    const tracefit::Misfit none = tracefit::misfit({100}, {nan});
    EXPECT_EQ(none.used, 0);
    EXPECT_TRUE(std::isnan(none.median_km));
}
