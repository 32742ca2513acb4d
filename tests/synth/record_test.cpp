// Soundings written by the generator read back through the SAO reader and the driver's
// decoding: every trace point must land on its own grid line with its height.
#include <gtest/gtest.h>

#include <cmath>

#include "run/decode.h"
#include "state/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "synth/options.h"
#include "synth/sounding.h"

using namespace vorn;
using namespace vorn::synth;

namespace {

SoundingDesc day_desc() {
    SoundingDesc d = default_sounding();
    d.profile.e = {true, 3.05, 110, 20, Shape::Parabolic};   // foE just above a grid line
    d.profile.f1 = {true, 4.6, 180, 0, Shape::Parabolic};    // foF1 exactly on a grid line
    d.profile.f2 = {true, 8.3, 300, 0, Shape::Chapman};
    return d;
}

// Write the soundings into one text, then read and decode each record back, calling check.
template <class Check>
void round_trip(const std::vector<SoundingDesc>& descs, Check check) {
    reset_run_state();
    std::vector<Sounding> ss(descs.size());
    SaoOutput out;
    out.open_memory();
    for (std::size_t i = 0; i < descs.size(); ++i) {
        ASSERT_EQ(make_sounding(descs[i], Quadrature{}, ss[i]), "");
        fill_sao_record(descs[i], ss[i], static_cast<int>(i) + 1);
        ASSERT_TRUE(WRITSAO(out));
    }
    reset_run_state();
    SaoInput in;
    in.open_text(out.text());
    for (std::size_t i = 0; i < descs.size(); ++i) {
        refill_before_read();
        int32_t ios = 0, got = 0;
        int16_t istat = 0;
        READSAO(ios, in, got, istat);
        ASSERT_EQ(istat, 0) << in.fault();
        ASSERT_EQ(decode_record(), "");
        check(descs[i], ss[i]);
    }
}

// Points with an echo carry their height and a valid range index; a no-echo line (only the
// top one, at a critical frequency on the grid) is skipped by both trace tests.
void expect_trace(const Trace& t, int col, double fo) {
    for (std::size_t i = 0; i < t.k.size(); ++i) {
        const int k = t.k[i];
        if (!t.echo[i]) {
            EXPECT_EQ(i + 1, t.k.size());
            EXPECT_GE(t.f[i], fo - 1e-4);
            EXPECT_EQ(rs().TRCDAT.TRACEL(k, col), 0.0f);
            EXPECT_LE(rs().TRCDAT.ITRCF(k, col), 0);
            continue;
        }
        EXPECT_LT(t.f[i], fo);
        EXPECT_NEAR(rs().TRCDAT.TRACEL(k, col), t.h[i], 0.0006) << "k " << k;
        EXPECT_GT(rs().TRCDAT.ITRCF(k, col), 0);
        EXPECT_LT(rs().TRCDAT.ITRCF(k, col), 512);
    }
}

}  // namespace

TEST(SynthRecord, TracesLandOnTheirGridLinesBelowEachPeak) {
    SoundingDesc night = default_sounding();
    night.profile = ProfileDesc{};
    night.profile.e = {true, 0.6, 105, 10, Shape::Parabolic};
    night.profile.valley = {true, 40, 0.4};
    night.profile.f2 = {true, 4.0, 330, 0, Shape::Parabolic};
    night.e_trace = false;
    night.hour = 7;
    SoundingDesc ea = day_desc();
    ea.ea = {true, 2.2, 120, 8, Shape::Parabolic};
    ea.fstep = 0.025;
    ea.hgrid = 2.5;
    round_trip({day_desc(), night, ea}, [](const SoundingDesc& d, const Sounding& s) {
        EXPECT_NEAR(rs().RUNPAR.FQINCR, d.fstep, 1e-7);
        EXPECT_EQ(rs().RUNPAR.HGRID, static_cast<float>(d.hgrid));
        EXPECT_EQ(rs().RUNPAR.IDAY, d.doy);
        EXPECT_EQ(rs().RUNPAR.IHR, d.hour);
        EXPECT_NEAR(rs().SNDINP.FH2 * 2, d.gyro, 1e-6);
        EXPECT_NEAR(rs().SNDINP.DIP, d.dip * M_PI / 180, 1e-6);
        // Each trace ends at the driver's index of its critical frequency, below the peak.
        ASSERT_FALSE(s.f2.empty());
        EXPECT_EQ(rs().SNDINP.IFOM, s.f2.k.back());
        EXPECT_NEAR(rs().SNDINP.FOF2, std::floor(d.profile.f2.fo * 1000) / 1000, 1e-5);
        expect_trace(s.f2, 2, d.profile.f2.fo);
        EXPECT_EQ(rs().SNDINP.MINFF, s.f1.empty() ? s.f2.k.front() : s.f1.k.front());
        if (!s.f1.empty()) {
            EXPECT_EQ(rs().SNDINP.IFOF1, s.f1.k.back());
            EXPECT_GT(s.f2.f.front(), d.profile.f1.fo);
            expect_trace(s.f1, 2, d.profile.f1.fo);
        }
        if (d.e_trace) {
            EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 1);
            EXPECT_EQ(rs().SNDINP.IFOE, s.e.k.back());
            EXPECT_EQ(rs().SNDINP.MINFE, s.e.k.front());
            EXPECT_GT((s.f1.empty() ? s.f2 : s.f1).f.front(), d.profile.e.fo);
            expect_trace(s.e, 3, d.profile.e.fo);
        } else {
            EXPECT_EQ(rs().SNDINP.IQUALE(IQUALE_E_SOURCE), 2);
            EXPECT_GE(rs().SNDINP.IFOE, 9999);
        }
        if (!s.ea.empty()) {
            for (std::size_t i = 0; i < s.ea.k.size(); ++i) {
                EXPECT_NEAR(rs().EAPAR.EAFRQ(static_cast<int>(i) + 1), s.ea.f[i], 1e-6);
                EXPECT_NEAR(rs().EAPAR.EAHGT(static_cast<int>(i) + 1), s.ea.h[i], 0.0006);
            }
            EXPECT_EQ(rs().EAPAR.EAFRQ(static_cast<int>(s.ea.k.size()) + 1), 0.0f);
        }
    });
}
