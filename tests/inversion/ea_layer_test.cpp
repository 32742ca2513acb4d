#include "inversion/ea_layer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "steps_fixture.h"

namespace vorn {
namespace {

// An Ea trace of a 10 km parabola-shaped layer with start 95 km and peak 2.01 MHz, made with
// the E layer's own group paths.
void ea_trace(int n) {
    testing::base_state();
    Laypar& L = rs().LAYPAR;
    L.FBND(1) = 0.2f;
    L.FBND(2) = 2.01f;
    float c[5];
    standard_shape(0.2f / 2.01f, c, 3);
    for (long k = 1; k <= 3; ++k) L.ECOEF(k) = round3(10.0f * c[k - 1]);
    rs().INVCTL.HSTRT(1) = 95.0f;
    L.ZME = 95.0f - (L.ECOEF(1) + L.ECOEF(2) + L.ECOEF(3));
    for (int i = 1; i <= n; ++i) {
        const float f = 1.0f + 0.05f * i;
        rs().EAPAR.EAFRQ(i) = f;
        rs().EAPAR.EAHGT(i) = testing::virtual_height(f, 1);
    }
}

TEST(Eaprof, FitsTheLayerWithAnUnconfinedBase) {
    ea_trace(20);  // 1.05 .. 2.00 MHz
    const float zme = rs().LAYPAR.ZME;
    float err = -1.0f;
    EAPROF(err);
    const Eapar& ea = rs().EAPAR;
    EXPECT_FLOAT_EQ(ea.FOEA, 2.01f);
    EXPECT_NEAR(ea.HMEA, zme, 0.1f);
    EXPECT_LT(err, 0.1f);
    EXPECT_EQ(ea.ERREA, err);
    // No table requested: the trace stays as it was.
    EXPECT_EQ(ea.NEATAB, 0);
    EXPECT_FLOAT_EQ(ea.EAFRQ(1), 1.05f);
}

TEST(Eaprof, TableOfTheEaLayerWhenRequested) {
    ea_trace(20);
    rs().TABPRF.DHSTEP = 1.0f;
    float err = 0.0f;
    EAPROF(err);
    const Eapar& ea = rs().EAPAR;
    ASSERT_GT(ea.NEATAB, 2);
    EXPECT_EQ(ea.EAFRQ(1), 0.2f);
    EXPECT_EQ(ea.EAFRQ(ea.NEATAB), ea.FOEA);  // no regular profile: the Ea layer only
    EXPECT_EQ(ea.EAHGT(ea.NEATAB), ea.HMEA);
}

TEST(Eaprof, TracesThatMakeNoProfile) {
    ea_trace(0);
    float err = 0.0f;
    EAPROF(err);
    EXPECT_EQ(rs().EAPAR.FOEA, 0.0f);
    // A single point at or below the 0.2 MHz start carries no information about the layer.
    testing::base_state();
    rs().EAPAR.EAFRQ(1) = 0.15f;
    rs().EAPAR.EAHGT(1) = 100.0f;
    EAPROF(err);
    EXPECT_EQ(rs().EAPAR.FOEA, 0.0f);
}

TEST(Eaprof, SinglePointAndUnorderedTraces) {
    // One point: the degenerate fit puts the start at 80 km.
    testing::base_state();
    rs().EAPAR.EAFRQ(1) = 1.5f;
    rs().EAPAR.EAHGT(1) = 110.0f;
    float err = 0.0f;
    EAPROF(err);
    EXPECT_FLOAT_EQ(rs().EAPAR.FOEA, 1.5f + 0.01f);
    EXPECT_FLOAT_EQ(rs().EAPAR.HMEA + rs().EAPAR.EACOEF(1) + rs().EAPAR.EACOEF(2) + rs().EAPAR.EACOEF(3), 80.0f);
    EXPECT_NEAR(err, 0.0f, 0.01f);
    // The peak lies above the highest frequency even when it is not the last.
    ea_trace(20);
    std::swap(rs().EAPAR.EAFRQ(20), rs().EAPAR.EAFRQ(10));
    std::swap(rs().EAPAR.EAHGT(20), rs().EAPAR.EAHGT(10));
    EAPROF(err);
    EXPECT_FLOAT_EQ(rs().EAPAR.FOEA, 2.01f);
    EXPECT_TRUE(std::isfinite(rs().EAPAR.HMEA));
    EXPECT_TRUE(std::isfinite(err));
}

TEST(Eaprof, OnlyTheFirst150PointsAreUsed) {
    testing::base_state();
    rs().RUNPAR.FQINCR = 0.005f;
    for (long i = 1; i <= 200; ++i) {
        rs().EAPAR.EAFRQ(i) = 1.0f + 0.005f * static_cast<float>(i);
        rs().EAPAR.EAHGT(i) = 100.0f + 0.1f * static_cast<float>(i);
    }
    float err = 0.0f;
    EAPROF(err);
    EXPECT_FLOAT_EQ(rs().EAPAR.FOEA, 1.75f + 0.001f);
    EXPECT_EQ(rs().INVCTL.NFQ, 150);
}

}  // namespace
}  // namespace vorn
