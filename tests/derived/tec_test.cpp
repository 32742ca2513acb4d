#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/datafile.h"
#include "common/plasma.h"
#include "derived/table_files.h"
#include "derived/table_math.h"
#include "derived/tec.h"
#include "derived_env.h"

using namespace vorn;
using vorn::test::TableDir;

namespace {

double basis_sum(double X, const float* a, int n) {
    double t0 = 1, t1 = 2 * X - 1, s = a[0];
    if (n > 1) s += a[1] * t1;
    for (int m = 2; m < n; ++m) {
        const double t2 = 2 * (2 * X - 1) * t1 - t0;
        s += a[m] * t2;
        t0 = t1;
        t1 = t2;
    }
    return std::sqrt(X) * s;
}

// Content of the layer curve (FA, FB, a) between the normalised levels Xtop (<= 1) and the
// peak, by a Riemann-Stieltjes sum of 0.001238 fN^2 dh on a grid dense at the peak.
double direct_content(double FA, double FB, const float* a, int n, double Xtop = 1.0) {
    const int K = 200000;
    double sum = 0, uprev = std::sqrt(Xtop), hprev = basis_sum(Xtop, a, n);
    for (int k = 1; k <= K; ++k) {
        const double u = std::sqrt(Xtop) * (1.0 - double(k) / K);
        const double h = basis_sum(u * u, a, n);
        const double um = 0.5 * (u + uprev);
        const double f = FB * std::pow(FA / FB, um * um);
        sum += kContentPerMHz2Km * f * f * (h - hprev);
        hprev = h;
        uprev = u;
    }
    return sum;
}

std::array<float, 5> to_float(const CurveFit& c) {
    std::array<float, 5> a{};
    for (int i = 0; i < 5; ++i) a[static_cast<std::size_t>(i)] = static_cast<float>(c.q[static_cast<std::size_t>(i)]);
    return a;
}

// Five-term curve of a parabolic E layer (foE 3 MHz, semi-thickness 20 km) from 0.2 MHz.
std::array<float, 5> parabolic_e() {
    const double R = 0.2 / 3.0;
    return to_float(fit_layer_curve([&](double X) { return -20.0 * std::sqrt(1.0 - std::pow(R, 2 * X)); }));
}

// Five-term curve of an IRI-shaped F2 layer (B0 100 km, B1 2) from FA up to FB.
std::array<float, 5> iri_f2(double FA, double FB) {
    const double R = FA / FB;
    return to_float(fit_layer_curve([&](double X) { return -100.0 * iri_f2_depth(std::pow(R, X), 2.0); }));
}

// A three-term E layer that rises monotonically from 89.8 km to its peak.
const float kE3[3] = {-18.0f, -3.0f, 0.8f};

}  // namespace

TEST(TecLayer, AnalyticLayersMatchDirectIntegral) {
    reset_run_state();
    TableDir dir(TableDir::kGenerated);
    const auto e = parabolic_e();
    const auto f2 = iri_f2(4.3, 10.0);
    struct Case {
        const char* what;
        float FA, FB;
        const float* a;
    } cases[] = {{"parabolic E", 0.2f, 3.0f, e.data()},
                 {"F2 in the layer representation", 4.3f, 10.0f, f2.data()},
                 {"F2 from a grid ratio", 4.0f, 10.0f, f2.data()}};
    for (const auto& c : cases) {
        float TECL = -1;
        i16 IST = -1;
        TECLAYER(c.FA, c.FB, c.a, TECL, IST);
        EXPECT_EQ(IST, 0) << c.what;
        const double ref = direct_content(c.FA, c.FB, c.a, 5);
        EXPECT_NEAR(TECL, ref, 0.005 * ref) << c.what;
    }
    // The fitted E curve is the parabola to well within the tolerance.
    const double y0 = 20.0 * std::sqrt(1.0 - (0.2 / 3.0) * (0.2 / 3.0));
    const double parab = kContentPerMHz2Km * 9.0 * (y0 - y0 * y0 * y0 / (3.0 * 400.0));
    float TECL = 0;
    i16 IST = 0;
    TECLAYER(0.2f, 3.0f, e.data(), TECL, IST);
    EXPECT_NEAR(TECL, parab, 0.005 * parab);
}

TEST(TecLayer, EmptyLayerAndBadPeak) {
    reset_run_state();
    TableDir dir(TableDir::kGenerated);
    float TECL = -1;
    i16 IST = -1;
    const float a[5] = {-10, 0, 0, 0, 0};
    TECLAYER(3.0f, 3.0f, a, TECL, IST);
    EXPECT_EQ(IST, 0);
    EXPECT_EQ(TECL, 0.0f);
    std::string out = test::console_of([&] { TECLAYER(0.2f, 0.0f, a, TECL, IST); });
    EXPECT_EQ(IST, 1);
    EXPECT_EQ(out, "CANNOT CALCULATE ITEC BECAUSE OF WRONG PROFILE!\n");
}

TEST(TecLayer, TableLookupEdges) {
    reset_run_state();
    TableDir dir(TableDir::kEmpty);
    std::vector<TableRow> rows = {{0.0f, 1, 0, 0, 0, 0}, {0.4f, 2, 0, 0, 0, 0}, {1.0f, 3, 0, 0, 0, 0}};
    ASSERT_TRUE(write_teccof(".", rows));
    const float a[5] = {1, 0, 0, 0, 0};
    // FB = 1000 makes TECL = 1.238 * CI(1).
    struct Case {
        float R, CI;
    } cases[] = {{0.0f, 1.0f}, {0.2f, 1.5f}, {0.4f, 2.0f}, {0.7f, 2.5f}, {0.94f, 2.9f}, {1.2f, 3.0f}};
    for (const auto& c : cases) {
        float TECL = 0;
        i16 IST = -1;
        TECLAYER(c.R * 1000.0f, 1000.0f, a, TECL, IST);
        EXPECT_EQ(IST, 0);
        EXPECT_NEAR(TECL, 1.238f * c.CI, 1e-4f) << "R = " << c.R;
    }
    // The .BIN twin wins over the text; without it the text is read.
    std::vector<float> bin;
    for (auto r : rows) {
        r[1] *= 10;
        bin.insert(bin.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(write_le_floats("TECCOF.BIN", bin));
    float TECL = 0;
    i16 IST = 0;
    TECLAYER(200.0f, 1000.0f, a, TECL, IST);
    EXPECT_NEAR(TECL, 12.38f * 1.5f, 1e-3f);
    dir.remove("TECCOF.BIN");
    TECLAYER(200.0f, 1000.0f, a, TECL, IST);
    EXPECT_NEAR(TECL, 1.238f * 1.5f, 1e-4f);
}

TEST(TecValley, ThreePartsMatchDirectIntegral) {
    reset_run_state();
    TableDir dir(TableDir::kGenerated);
    const float FA = 0.2f, FB = 3.0f, W = 15.0f, D = 0.5f;
    float TECL = 0;
    i16 IST = -1;
    TECVALLEY(FA, FB, kE3, W, D, TECL, IST);
    EXPECT_EQ(IST, 0);
    // Descent: the E layer's top from FV to FB squeezed into W/3; flat part; linear rise.
    const double T = W / 3.0, FV = FB - D;
    const double XV = std::log(FV / FB) / std::log(FA / FB);
    const double dE = -basis_sum(XV, kE3, 3);
    const double ref = T / dE * direct_content(FA, FB, kE3, 3, XV) + kContentPerMHz2Km * FV * FV * T +
                       kContentPerMHz2Km * T * (FV * FV + FV * FB + FB * FB) / 3.0;
    EXPECT_NEAR(TECL, ref, 0.005 * ref);
    // No width: nothing; no depth: a slab at foE.
    TECVALLEY(FA, FB, kE3, 0.0f, D, TECL, IST);
    EXPECT_EQ(TECL, 0.0f);
    TECVALLEY(FA, FB, kE3, W, 0.0f, TECL, IST);
    EXPECT_FLOAT_EQ(TECL, static_cast<float>(kContentPerMHz2Km) * 9.0f * W);
}

namespace {
// Integral over z from the peak upwards of exp(k(1 - z - e^-z)), by the midpoint rule: the
// topside density above the peak in units of the peak density, per scale height.
double chapman_integral(double k) {
    double integral = 0;
    const double dz = 1e-4;
    for (double z = 0.5 * dz; z < 200; z += dz) integral += std::exp(k * (1 - z - std::exp(-z))) * dz;
    return integral;
}
}  // namespace

TEST(TecTopside, ChapmanTopsideMatchesDirectIntegral) {
    // Density falls as exp(k(1 - z - e^-z)) above the peak: k = 1 for model 1, 1/2 for model 2.
    for (i16 K : {i16(1), i16(2)}) {
        float TECT = 0;
        TECTOPSIDE(K, 10.0f, 40.0f, TECT);
        const double ref = kContentPerMHz2Km * 100 * 40 * chapman_integral(K == 1 ? 1.0 : 0.5);
        EXPECT_NEAR(TECT, ref, 0.005 * ref) << "model " << K;
    }
    float TECT = 0;
    TECTOPSIDE(2, 10.0f, 40.0f, TECT);
    EXPECT_NEAR(TECT, 13.97f, 0.005f);
}

namespace {
// A profile without F1: the E layer kE3 (peak 110 km), a valley and an IRI-shaped F2 layer.
void set_profile() {
    auto& L = rs().LAYPAR;
    rs().SNDINP.IQUALE(IQUALE_STATUS) = 2;
    L.FBND(1) = 0.2f;
    L.FBND(2) = 3.0f;
    L.FBND(3) = 3.0f;
    L.FBND(4) = 10.0f;
    for (long i = 1; i <= 3; ++i) L.ECOEF(i) = kE3[i - 1];
    L.ZME = 110.0f;
    L.VALWID = 15.0f;
    L.VALDEP = 0.5f;
    const auto f2 = iri_f2(3.0, 10.0);
    for (long i = 1; i <= 5; ++i) L.F2COEF(i) = f2[static_cast<std::size_t>(i - 1)];
    L.ZMF2 = 300.0f;
}
}  // namespace

TEST(CalTec, WholeProfileAddsItsParts) {
    reset_run_state();
    TableDir dir(TableDir::kGenerated);
    set_profile();
    rs().RUNPAR.ISTAT = 7;
    CALTEC();
    EXPECT_EQ(rs().RUNPAR.ISTAT, 0);
    EXPECT_EQ(rs().RUNPAR.HSCALE, 9999.0f);  // no table: no scale height, topside from 9999 km
    float v = 0;
    i16 IST = 0;
    TECVALLEY(0.2f, 3.0f, kE3, 15.0f, 0.5f, v, IST);
    const double bottom = direct_content(0.2, 3.0, kE3, 3) + v +
                          direct_content(3.0, 10.0, rs().LAYPAR.F2COEF.data(), 5);
    EXPECT_NEAR(rs().RUNPAR.TECBOT, bottom, 0.005 * bottom);
    // The model-2 topside of a 10 MHz peak over the 9999 km scale height of no table.
    const double top = kContentPerMHz2Km * 100 * 9999 * chapman_integral(0.5);
    EXPECT_NEAR(rs().RUNPAR.TECTOP, top, 0.005 * top);
    EXPECT_EQ(rs().RUNPAR.ITEC, rs().RUNPAR.TECBOT + rs().RUNPAR.TECTOP);
}

TEST(CalTec, FailuresGive9999) {
    struct Case {
        const char* what;
        bool tables;
        void (*spoil)();
        i16 istat;
        const char* console;
    } cases[] = {
        {"no inverted profile", true, [] { rs().SNDINP.IQUALE(IQUALE_STATUS) = 18; }, 5, ""},
        {"F2 top not above its start", true, [] { rs().LAYPAR.FBND(4) = 3.0f; }, 5, ""},
        {"E layer without foE", true, [] { rs().LAYPAR.FBND(2) = 0.0f; }, 1,
         "CANNOT CALCULATE ITEC BECAUSE OF WRONG PROFILE!\n"},
        {"no TECCOF", false, [] {}, 2, "MISSING THE DATA FILE TECCOF.ASC AND CANNOT CALCULATE ITEC!\n"},
    };
    std::string not_run;
    for (const auto& c : cases) {
        reset_run_state();
        TableDir dir(c.tables ? TableDir::kGenerated : TableDir::kEmpty);
        if (!c.tables && test::tables_beside_program()) {
            not_run += std::string(" \"") + c.what + "\"";
            continue;
        }
        set_profile();
        c.spoil();
        rs().RUNPAR.ISTAT = 5;
        std::string out = test::console_of([] { CALTEC(); });
        EXPECT_EQ(rs().RUNPAR.ITEC, 9999.0f) << c.what;
        EXPECT_EQ(rs().RUNPAR.TECBOT, 0.0f) << c.what;
        EXPECT_EQ(rs().RUNPAR.TECTOP, 0.0f) << c.what;
        EXPECT_EQ(rs().RUNPAR.ISTAT, c.istat) << c.what;
        EXPECT_EQ(out, c.console) << c.what;
    }
    if (!not_run.empty()) GTEST_SKIP() << "tables next to the test program; not run:" << not_run;
}
