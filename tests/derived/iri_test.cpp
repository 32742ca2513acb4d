#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "derived/iri_bottomside.h"
#include "derived/iri_model.h"
#include "derived/table_files.h"
#include "derived/table_math.h"
#include "derived_env.h"
#include "derived/representation.h"

using namespace vorn;
using vorn::test::TableDir;

namespace {

struct Truth {
    float B0, B1, D1;  // D1 >= 90: no F1 layer
};

// A sounding whose profile is the IRI model itself: foE 3 MHz at 110 km, valley top at 120 km,
// foF2 10 MHz at 300 km and, with an F1 layer, foF1 5 MHz. The saved 1-km table is the model's
// plasma frequency from the valley top to the peak; the F2 layer curve is a five-term fit of the
// model heights from its start (the valley top, or the F1 peak) to the peak. With f1_scaled an
// F1 layer of 5 MHz is scaled even when the model has none (t.D1 >= 90).
void iri_sounding(const Truth& t, bool f1_scaled = false) {
    reset_run_state();
    auto& I = rs().IRIPAR;
    auto& L = rs().LAYPAR;
    const bool f1 = t.D1 < 90;
    f1_scaled = f1_scaled || f1;
    I.FOF2I = 10.0f;
    I.HMF2I = 300.0f;
    I.B0 = t.B0;
    I.B1 = t.B1;
    I.D1 = t.D1;
    I.FOEI = 3.0f;
    I.HVTOP = 120.0f;
    if (f1) {
        I.FOF1I = 5.0f;
        I.HMF1I = IRI_F2_BASIC2(I.FOF1I);
        CALHSTHZ(1);
    } else {
        CALHSTHZ(2);
    }
    ASSERT_NE(I.HZ, 0.0f);
    auto& T = rs().TABPRF;
    T.NHT2 = 0;
    auto add = [&](float f, float h) {
        ++T.NHT2;
        T.TABFRQ2(T.NHT2) = f;
        T.TABHGT2(T.NHT2) = h;
    };
    add(0.2f, 90.0f);
    add(3.0f, 110.0f);
    add(2.5f, 115.0f);
    for (int h = 120; h < 300; ++h) add(XE(static_cast<float>(h)), static_cast<float>(h));
    add(10.0f, 300.0f);
    L.FBND(1) = 0.2f;
    L.FBND(2) = 3.0f;
    L.FBND(3) = f1_scaled ? 5.0f : 3.0f;
    L.FBND(4) = 10.0f;
    L.ZME = 110.0f;
    L.VALWID = 10.0f;
    L.ZMF2 = 300.0f;
    L.ZMF1 = f1 ? I.HMF1I : f1_scaled ? IRI_F2_BASIC2(5.0f) : 0.0f;
    const double R = L.FBND(3) / L.FBND(4);
    const CurveFit fit = fit_layer_curve(
        [&](double X) { return double(XH(static_cast<float>(10.0 * std::pow(R, X)))) - 300.0; });
    for (long i = 1; i <= 5; ++i) L.F2COEF(i) = static_cast<float>(fit.q[static_cast<std::size_t>(i - 1)]);
}

}  // namespace

// Profiles of the model itself are recovered from the table stage's start. Without an F1 layer
// the intermediate region covers the lower half of the compared range, so the cases keep to
// thicknesses where the table stage starts within the refinement's reach.
TEST(CalB0B1D1, RecoversModelParameters) {
    TableDir dir(TableDir::kGenerated);
    const Truth cases[] = {{100, 1.9f, 9999}, {130, 2.37f, 9999}, {160, 3.0f, 9999},
                           {100, 2.37f, 0.4f}, {130, 3.0f, 1.5f}, {80, 1.3f, 1.5f}};
    for (const Truth& t : cases) {
        iri_sounding(t);
        const std::string out = test::console_of([] { CALB0B1D1(); });
        EXPECT_EQ(out, "");
        EXPECT_NEAR(rs().IRIPAR.B0, t.B0, 1.0f) << t.B0 << " " << t.B1 << " " << t.D1;
        EXPECT_NEAR(rs().IRIPAR.B1, t.B1, 0.05f) << t.B0 << " " << t.B1 << " " << t.D1;
        if (t.D1 < 90) {
            EXPECT_NEAR(rs().IRIPAR.D1, t.D1, 0.05f) << t.B0 << " " << t.B1 << " " << t.D1;
        } else {
            EXPECT_EQ(rs().IRIPAR.D1, 9999.0f);
        }
        EXPECT_EQ(rs().IRIPAR.B0, std::round(rs().IRIPAR.B0 * 100.0f) / 100.0f);
    }
}

TEST(CalB0B1D1, NotDetermined) {
    const char* msg = " CANNOT FIND THE FILE \"B0B1DT.ASC\"!\n";
    struct Case {
        const char* what;
        bool table, no_f2;
        bool own;                   // write this table over the generated one
        std::vector<TableRow> recs;
        const char* console;
    } cases[] = {{"no table file", false, false, false, {}, msg},
                 {"no table file, no F2 layer: the message comes first", false, true, false, {}, msg},
                 {"empty table: no table", true, false, true, {}, msg},
                 {"a shape that is not a number: no table", true, false, true,
                  {TableRow{2.0f, std::nanf(""), 0, 0, 0, 0}, TableRow{2.5f, 0, 0, 0, 0, 0}}, msg},
                 {"no F2 layer above its start", true, true, false, {}, ""}};
    std::string not_run;
    for (const auto& c : cases) {
        TableDir dir(c.table ? TableDir::kGenerated : TableDir::kEmpty);
        if (!c.table && test::tables_beside_program()) {
            not_run += std::string(" \"") + c.what + "\"";
            continue;
        }
        if (c.own) {
            ASSERT_TRUE(write_b0b1dt(".", c.recs));
        }
        iri_sounding({100, 2.37f, 9999});
        if (c.no_f2) rs().LAYPAR.FBND(4) = rs().LAYPAR.FBND(3);
        const std::string out = test::console_of([] { CALB0B1D1(); });
        EXPECT_EQ(out, c.console) << c.what;
        EXPECT_EQ(rs().IRIPAR.B0, 9999.0f) << c.what;
        EXPECT_EQ(rs().IRIPAR.B1, 9999.0f) << c.what;
        EXPECT_EQ(rs().IRIPAR.D1, 9999.0f) << c.what;
    }
    if (!not_run.empty()) GTEST_SKIP() << "tables next to the test program; not run:" << not_run;
}

// Tables the refinement could hang on: a shape below B1 = 1, and a shape so large that the
// table-stage B0 is a few km and the downward B0 trial is not positive.
TEST(CalB0B1D1, AwkwardTablesEnd) {
    const CurveFit shape = b0b1dt_record(2.37);
    struct Case {
        const char* what;
        float B1, scale;
    } cases[] = {{"B1 below 1", 0.8f, 1.0f}, {"table B0 of 2 km", 2.37f, 50.0f}};
    for (const auto& c : cases) {
        TableDir dir(TableDir::kEmpty);
        TableRow rec{c.B1};
        for (std::size_t i = 0; i < 5; ++i) rec[i + 1] = static_cast<float>(c.scale * shape.q[i]);
        // A second shape, no better than the first (the earlier of equal residuals wins).
        TableRow same = rec;
        same[0] += 0.01f;
        ASSERT_TRUE(write_b0b1dt(".", {rec, same}));
        for (const Truth& t : {Truth{100, 2.37f, 9999}, Truth{100, 2.37f, 0.4f}}) {
            iri_sounding(t);
            CALB0B1D1();
            EXPECT_TRUE(std::isfinite(rs().IRIPAR.B0) && rs().IRIPAR.B0 > 0.0f) << c.what << " D1 " << t.D1;
            EXPECT_TRUE(std::isfinite(rs().IRIPAR.B1) && rs().IRIPAR.B1 >= c.B1 - 0.001f) << c.what << " D1 " << t.D1;
        }
    }
}

TEST(CalHstHz, NoIntermediateRegion) {
    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {{"thickness 0", [] { rs().IRIPAR.B0 = 0.0f; }},
                 {"negative thickness", [] { rs().IRIPAR.B0 = -3.0f; }},
                 {"E top above the F2 peak", [] { rs().IRIPAR.FOEI = 12.0f; }},
                 {"no E top", [] { rs().IRIPAR.FOEI = 0.0f; }}};
    for (int32_t mode : {1, 2}) {
        for (const auto& c : cases) {
            iri_sounding({100, 2.37f, mode == 1 ? 0.4f : 9999.0f});
            c.spoil();
            CALHSTHZ(mode);
            EXPECT_EQ(rs().IRIPAR.HZ, 0.0f) << c.what << " mode " << mode;
        }
    }
}

namespace {

// CAL_IRI_FIT_ERROR's sums from one plain XH search per table frequency, top down.
void plain_fit_error(float& r1, float& r2) {
    const auto& I = rs().IRIPAR;
    r1 = 0.0f;
    r2 = 0.0f;
    for (i16 K = rs().TABPRF.NHT2; K >= 1; --K) {
        const float f = rs().TABPRF.TABFRQ2(K);
        if (!(f >= I.FOEI)) break;
        const float HI = XH(f);
        const float D = rs().TABPRF.TABHGT2(K) - HI;
        if (I.D1 <= 0.0f || I.D1 >= 90.0f || (f > I.FOF1I && HI > I.HMF1I)) {
            r2 = r2 + D * D;
        } else {
            r1 = r1 + D * D;
        }
    }
}

}  // namespace

// The sweep's certified searches (far midpoints decided by side, proved by the model's
// monotonicity) give the plain searches' sums to the bit: models with and without an F1 layer,
// thin and thick, on their own table and on tables they fit badly (the root predictions off).
TEST(IriModel, CertifiedSweepEqualsPlainSearches) {
    const Truth models[] = {{100, 2.37f, 9999}, {100, 2.37f, 0.4f}, {60, 1.6f, 0.2f},
                            {150, 3.5f, 9999},  {80, 2.0f, 1.5f},   {200, 1.2f, 3.0f}};
    for (const Truth& t : models) {
        iri_sounding(t);
        auto& I = rs().IRIPAR;
        for (float dB0 : {0.0f, 7.0f, -20.0f}) {
            const float B0 = I.B0;
            I.B0 = B0 + dB0;
            CALHSTHZ(t.D1 < 90 ? 1 : 2);
            if (I.HZ != 0.0f) {
                float e1, e2, r1, r2;
                plain_fit_error(r1, r2);
                CAL_IRI_FIT_ERROR(e1, e2);
                EXPECT_EQ(e1, r1) << "B0 " << I.B0 << " D1 " << t.D1;
                EXPECT_EQ(e2, r2) << "B0 " << I.B0 << " D1 " << t.D1;
            }
            I.B0 = B0;
        }
    }
}

// A sweep given a limit stops once its partial sums cannot fall below it: the stopped sums
// still compare with the limit as the full ones do, and a sweep that completes gives the full
// sums to the bit. Limits below, at, just above and far above the error, and NaN.
TEST(IriModel, SweepStoppedAtALimitDecidesAsTheFullSweep) {
    for (const Truth& t : {Truth{100, 2.37f, 9999}, Truth{80, 2.0f, 1.5f}}) {
        iri_sounding(t);
        auto& I = rs().IRIPAR;
        I.B0 = t.B0 + 7.0f;
        CALHSTHZ(t.D1 < 90 ? 1 : 2);
        ASSERT_NE(I.HZ, 0.0f);
        float r1, r2;
        CAL_IRI_FIT_ERROR(r1, r2);
        ASSERT_GT(r1 + r2, 1.0f);
        for (auto of : {FitErrorLimit::Of::total, FitErrorLimit::Of::err1}) {
            const float full = of == FitErrorLimit::Of::total ? r1 + r2 : r1;
            for (float limit : {0.0f, full / 100.0f, full / 2.0f, full, std::nextafter(full, 1e30f), 2.0f * full,
                                std::nanf("")}) {
                float e1 = -1, e2 = -1;
                const bool complete = CAL_IRI_FIT_ERROR(e1, e2, {of, limit});
                const float got = of == FitErrorLimit::Of::total ? e1 + e2 : e1;
                EXPECT_EQ(got < limit, full < limit) << "limit " << limit << " D1 " << t.D1;
                if (complete) {
                    EXPECT_EQ(e1, r1);
                    EXPECT_EQ(e2, r2);
                }
                // Far below the error the sweep stops early; above it, it has to run through.
                if (limit == full / 100.0f && full > 0.0f) EXPECT_FALSE(complete) << "D1 " << t.D1;
                if (limit > full) EXPECT_TRUE(complete) << "D1 " << t.D1;
            }
        }
    }
}

// The D1 search stops sweeps at its best error; the caller also reads ERR2 of the last model
// measured. Everything it leaves is what the search with every sweep in full leaves.
TEST(CalD1, SameSearchAsWithFullSweeps) {
    for (const Truth& t : {Truth{100, 2.37f, 0.4f}, Truth{60, 1.6f, 0.2f}, Truth{80, 2.0f, 1.5f},
                           Truth{200, 1.2f, 3.0f}}) {
        for (float dB0 : {0.0f, 9.0f}) {
            iri_sounding(t);
            rs().IRIPAR.B0 += dB0;
            float p1 = 0, p2 = 0;
            CALD1(rs().IRIPAR.D1, p1, p2, false);
            const Iripar plain = rs().IRIPAR;
            iri_sounding(t);
            rs().IRIPAR.B0 += dB0;
            float e1 = 0, e2 = 0;
            CALD1(rs().IRIPAR.D1, e1, e2);
            EXPECT_EQ(e1, p1) << t.D1 << " " << dB0;
            EXPECT_EQ(e2, p2) << t.D1 << " " << dB0;
            EXPECT_EQ(rs().IRIPAR.D1, plain.D1);
            EXPECT_EQ(rs().IRIPAR.HST, plain.HST);
            EXPECT_EQ(rs().IRIPAR.HZ, plain.HZ);
            EXPECT_EQ(rs().IRIPAR.TIRI, plain.TIRI);
        }
    }
}

TEST(IriModel, EdgesAndInverses) {
    for (float d1 : {9999.0f, 0.4f}) {
        iri_sounding({100, 2.37f, d1});
        const auto& I = rs().IRIPAR;
        EXPECT_EQ(XE(I.HMF2I), I.FOF2I);
        EXPECT_EQ(XE2(I.FOF2I, I.HMF2I, I.B0, I.B1, I.HMF2I), I.FOF2I);
        EXPECT_EQ(XE(300.5f), 0.0f);
        EXPECT_EQ(XE(0.0f), 0.0f);
        EXPECT_EQ(XH(I.FOF2I), I.HMF2I);
        EXPECT_EQ(XH(2.99f), 0.0f);
        EXPECT_EQ(XH(10.01f), 0.0f);
        for (float h : {125.0f, 180.0f, 230.0f, 290.0f}) {
            EXPECT_NEAR(XH(XE(h)), h, 0.01f) << "D1 " << d1 << " h " << h;
            EXPECT_NEAR(IRI_F2_BASIC2(IRI_F2_BASIC1(h)), h, 0.01f) << h;
        }
        // The model of the table fits it; a thicker model does not, and without F1 every
        // point counts in the F2 part.
        float e1 = -1, e2 = -1;
        CAL_IRI_FIT_ERROR(e1, e2);
        EXPECT_LT(e1 + e2, 0.01f);
        rs().IRIPAR.B0 += 5.0f;
        CAL_IRI_FIT_ERROR(e1, e2);
        EXPECT_GT(e1 + e2, 10.0f);
        if (d1 > 90) {
            EXPECT_EQ(e1, 0.0f);
        } else {
            EXPECT_GT(e1, 0.0f);
        }
        // The sweep runs its searches side by side, shares midpoints between them and
        // remembers F2-shape values: its sums are those of independent searches, to the bit.
        // Twice over, so that the second sweep runs on remembered values; then with tables of
        // every length modulo the lane count and top frequencies above and at foF2.
        const Tabprf table = rs().TABPRF;
        for (int cut = 0; cut < 8; ++cut) {
            rs().TABPRF = table;
            if (cut >= 2) {
                rs().TABPRF.NHT2 = static_cast<i16>(table.NHT2 - (cut - 2));
                rs().TABPRF.TABFRQ2(rs().TABPRF.NHT2) = I.FOF2I + 0.25f;
                if (cut % 2) rs().TABPRF.TABFRQ2(static_cast<i16>(rs().TABPRF.NHT2 - 1)) = I.FOF2I;
            }
            float r1, r2;
            plain_fit_error(r1, r2);
            CAL_IRI_FIT_ERROR(e1, e2);
            EXPECT_EQ(e1, r1) << "D1 " << d1 << " case " << cut;
            EXPECT_EQ(e2, r2) << "D1 " << d1 << " case " << cut;
        }
        rs().TABPRF = table;
    }
}

TEST(CalB0B1, ScaleAndResidual) {
    CALTIJ();
    EXPECT_NEAR(rs().IRITIJ.XRAT, 0.48827f, 1e-5f);
    const CurveFit shape = b0b1dt_record(2.0);
    float Q[5], P[5];
    for (int i = 0; i < 5; ++i) {
        Q[i] = static_cast<float>(shape.q[static_cast<std::size_t>(i)]);
        P[i] = 2.5f * Q[i];
    }
    float S = 0, ERR = -1;
    // An exact multiple: a residual of (almost) 0, never the root of a negative rounding residue.
    float P2[5];
    for (int i = 0; i < 5; ++i) P2[i] = 123.4f * Q[i];
    CALB0B1(P2, Q, S, ERR);
    EXPECT_NEAR(S, 123.4f, 1e-3f);
    EXPECT_TRUE(ERR >= 0.0f && ERR < 1e-2f) << ERR;
    CALB0B1(P, Q, S, ERR);
    EXPECT_NEAR(S, 2.5f, 1e-5f);
    EXPECT_TRUE(ERR >= 0.0f && ERR < 1e-5f) << ERR;
    // Adding a unit first coefficient leaves the part of it that is not along Q.
    P[0] += 1.0f;
    double eq = 0, qq = 0;
    for (long i = 1; i <= 5; ++i) {
        eq += rs().IRITIJ.TIJ(1, i) * Q[i - 1];
        for (long j = 1; j <= 5; ++j) qq += Q[i - 1] * rs().IRITIJ.TIJ(i, j) * Q[j - 1];
    }
    CALB0B1(P, Q, S, ERR);
    EXPECT_NEAR(ERR, std::sqrt(0.5 - eq * eq / qq), 1e-4);
    EXPECT_NEAR(S, 2.5 + eq / qq, 1e-4);
}

TEST(ProfileHF, FindsTheFrequencyOfAHeight) {
    const float CF[5] = {-150.0f, -20.0f, 5.0f, -1.0f, 0.5f};
    const float FB = 3.0f, FT = 10.0f, HT = 300.0f, HB = HT + (CF[0] + CF[1] + CF[2] + CF[3] + CF[4]);
    float FOUT = 0;
    PROFILE_H_F(FB, FT, HB, HT, CF, HT, FOUT);
    EXPECT_EQ(FOUT, FT);
    PROFILE_H_F(FB, FT, HB, HT, CF, HB, FOUT);
    EXPECT_EQ(FOUT, FB);
    for (float f : {3.5f, 6.0f, 9.5f}) {
        const float h = layer_height(f, FB, FT, HT, CF, 5);
        PROFILE_H_F(FB, FT, HB, HT, CF, h, FOUT);
        EXPECT_NEAR(FOUT, f, 1e-4f);
    }
}

// A scaled F1 layer that the profile does not show (the model's pure F2 shape): the fit wants
// D1 at or below zero, where the model has no F1 layer left and D1 would be written as missing.
// The refinement keeps D1 at 0.01 or more, from the table stage and from a start where the first
// downward step lands below 0.01.
TEST(CalB0B1D1, D1StaysAnF1Shape) {
    TableDir dir(TableDir::kGenerated);
    const Truth cases[] = {{130, 1.5f, 9999}, {160, 1.9f, 9999}, {160, 3.0f, 9999}, {190, 2.37f, 9999}};
    for (const Truth& t : cases) {
        iri_sounding(t, true);
        CALB0B1D1();
        EXPECT_GE(rs().IRIPAR.D1, 0.01f) << t.B0 << " " << t.B1;
        EXPECT_LT(rs().IRIPAR.D1, 90.0f) << t.B0 << " " << t.B1;
        for (float start : {0.05f, 0.15f}) {
            iri_sounding(t, true);
            rs().IRIPAR.FOF1I = 5.0f;
            rs().IRIPAR.HMF1I = IRI_F2_BASIC2(5.0f);
            rs().IRIPAR.D1 = start;
            float err = 1e10f;
            ADUJST_B0B1D1(true, err);
            EXPECT_GE(rs().IRIPAR.D1, 0.01f) << t.B0 << " " << t.B1 << " from " << start;
        }
    }
}
