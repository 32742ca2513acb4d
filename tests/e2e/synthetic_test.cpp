// The inversion end to end on synthetic soundings: vorn-synth writes the ionograms and the true
// profiles, vorn inverts them, and the written records are compared with the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "e2e_util.h"

using namespace vorn;
using e2e::TempDir;

namespace {

// One written record as the comparison needs it.
struct Inverted {
    int status = -1;      // analysis flag 2: the inversion status
    int esource = -1;     // analysis flag 1: source of the E layer
    float fof2 = 0, hmf2 = 0;
    std::vector<float> th, tf;  // profile table: true heights and plasma frequencies
    int nea = 0;                // Ea table entries
    int kf1 = -1, kf2 = -1;     // analysis flags 8 and 3: solver results of the F1 and F2 fits
    float valwid = 0;           // valley group: width
    float foea = 0, hmea = 0;      // Ea group: critical frequency and peak height
};

// Layer parameters of one record as the generator built them.
struct Truth {
    float fof2 = 0, hmf2 = 0, foea = 0, hmea = 0;
    std::vector<double> h, fn;  // true profile from its base to the F2 peak
};

// Run vorn-synth with the arguments (output in.sao, profile and truth beside it).
int run_synth(const TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "cd " + e2e::quote(dir.path.string()) + " && " +
                      e2e::command_line(std::string(VORN_BINARY_DIR) + "/vorn-synth", args);
    cmd += " --truth truth.csv --profile profile.csv in.sao >/dev/null 2>" + e2e::quote(dir / ".synth-err");
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f);
    return out;
}

// Records of truth.csv (foF2, hmF2 by column name) and profile.csv.
std::map<int, Truth> read_truth(const TempDir& dir) {
    std::map<int, Truth> t;
    std::stringstream ts(e2e::slurp(dir / "truth.csv"));
    std::string line;
    std::getline(ts, line);
    const std::vector<std::string> head = csv_fields(line);
    const auto col = [&](const char* name) { return std::find(head.begin(), head.end(), name) - head.begin(); };
    const auto cf = col("fof2"), ch = col("hmf2"), cfa = col("foea"), cha = col("hmea");
    const auto num = [](const std::string& v) { return v.empty() ? 0.0f : std::stof(v); };
    while (std::getline(ts, line)) {
        const std::vector<std::string> v = csv_fields(line);
        Truth& r = t[std::stoi(v[0])];
        r.fof2 = num(v[cf]);
        r.hmf2 = num(v[ch]);
        r.foea = num(v[cfa]);
        r.hmea = num(v[cha]);
    }
    std::stringstream ps(e2e::slurp(dir / "profile.csv"));
    std::getline(ps, line);
    while (std::getline(ps, line)) {
        const std::vector<std::string> v = csv_fields(line);
        Truth& r = t[std::stoi(v[0])];
        r.h.push_back(std::stod(v[1]));
        r.fn.push_back(std::stod(v[2]));
    }
    return t;
}

std::vector<Inverted> read_output(const TempDir& dir) {
    std::vector<Inverted> out;
    e2e::read_records(e2e::slurp(dir / "out.sao"), [&](int) {
        const Saorec& R = rs().SAOREC;
        Inverted r;
        r.esource = R.IDFI(GROUP_ANALYSIS_FLAGS) >= 1 ? R.IAFLAG(1) : -1;
        r.status = R.IDFI(GROUP_ANALYSIS_FLAGS) >= 2 ? R.IAFLAG(2) : -1;
        r.kf2 = R.IDFI(GROUP_ANALYSIS_FLAGS) >= 3 ? R.IAFLAG(3) : -1;
        r.kf1 = R.IDFI(GROUP_ANALYSIS_FLAGS) >= 8 ? R.IAFLAG(8) : -1;
        r.fof2 = R.IDFI(GROUP_CHARACTERISTICS) >= 1 ? R.SCALED(CHAR_FOF2) : 0;
        r.hmf2 = R.IDFI(GROUP_CHARACTERISTICS) >= 32 ? R.SCALED(CHAR_HMF2) : 0;
        for (int i = 1; i <= R.IDFI(GROUP_PROFILE_HEIGHTS) && i <= R.IDFI(GROUP_PROFILE_FREQUENCIES); ++i) {
            r.th.push_back(rs().TABPRF.TABHGT(i));
            r.tf.push_back(rs().TABPRF.TABFRQ(i));
        }
        r.nea = R.IDFI(GROUP_EA_HEIGHTS);
        if (R.IDFI(GROUP_EA_DESCRIPTION) >= 3) {
            r.foea = R.EADESC(2);
            r.hmea = R.EADESC(3);
        }
        if (R.IDFI(GROUP_VALLEY) >= 1) r.valwid = R.VALLEY(1);
        out.push_back(r);
    });
    return out;
}

// Lowest frequency of each input record's F trace (F1 and F2 points with an echo).
std::vector<double> f_trace_starts(const TempDir& dir) {
    std::vector<double> out;
    e2e::read_records(e2e::slurp(dir / "in.sao"), [&](int) {
        const Saorec& R = rs().SAOREC;
        double lo = 1e9;
        for (int i = 1; i <= R.IDFI(16) && i <= R.IDFI(GROUP_OF1_HEIGHTS); ++i)
            if (R.OF1VH(i) > 0) lo = std::min(lo, static_cast<double>(R.OF1FRQ(i)));
        for (int i = 1; i <= R.IDFI(GROUP_OF2_FREQUENCIES) && i <= R.IDFI(GROUP_OF2_HEIGHTS); ++i)
            if (R.OF2VH(i) > 0) lo = std::min(lo, static_cast<double>(R.OF2FRQ(i)));
        out.push_back(lo);
    });
    return out;
}

// Rewrite the generated in.sao with f applied to each record's buffers.
template <typename F>
void edit_input(const TempDir& dir, F f) {
    std::string text;
    e2e::read_records(e2e::slurp(dir / "in.sao"), [&](int n) {
        f(n, rs().SAOREC);
        text += e2e::record_text(5);
    });
    e2e::write_file(dir / "in.sao", text);
}

// Invert in.sao as it stands with a 1 km table and read back.
std::vector<Inverted> invert_input(const TempDir& dir) {
    const e2e::RunResult r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_output(dir);
}

// Generate, invert with a 1 km table, read back.
std::vector<Inverted> invert(const TempDir& dir, const std::vector<std::string>& synth_args) {
    EXPECT_EQ(run_synth(dir, synth_args), 0) << e2e::slurp(dir / ".synth-err");
    const e2e::RunResult r = e2e::run_vorn(dir, {"in.sao", "out.sao", "1", "0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_output(dir);
}

// The F part of a profile: the monotone rise (steps of equal frequency included) that ends at
// the profile's peak, as the index range [lo, top].
std::pair<std::size_t, std::size_t> f_part(const std::vector<double>& fn) {
    const std::size_t top = std::max_element(fn.begin(), fn.end()) - fn.begin();
    std::size_t lo = top;
    while (lo > 0 && fn[lo - 1] <= fn[lo]) --lo;
    return {lo, top};
}

// Height at plasma frequency f on the F part, interpolated linearly in frequency; NaN outside.
double f_part_height(const std::vector<double>& h, const std::vector<double>& fn, double f) {
    const auto [lo, top] = f_part(fn);
    for (std::size_t i = lo; i < top; ++i)
        if (fn[i] <= f && f <= fn[i + 1] && fn[i] < fn[i + 1]) return h[i] + (h[i + 1] - h[i]) * (f - fn[i]) / (fn[i + 1] - fn[i]);
    return NAN;
}

struct ProfileError {
    double worst = 0, at = 0;  // largest |table height - true height| and its frequency
    double from = 0;           // lowest frequency compared
};

// Compares the table with the truth on the F part from the lowest trace frequency `fmin` (or
// the lowest frequency of the F part of either profile, when higher) to 0.98 foF2, every 0.01 MHz.
ProfileError profile_error(const Inverted& r, const Truth& t, double fmin) {
    const std::vector<double> th(r.th.begin(), r.th.end()), tf(r.tf.begin(), r.tf.end());
    ProfileError e;
    if (tf.empty()) {
        e.worst = 1e9;
        return e;
    }
    e.from = std::max({fmin, tf[f_part(tf).first], t.fn[f_part(t.fn).first]});
    for (double f = e.from; f <= 0.98 * t.fof2; f += 0.01) {
        const double a = f_part_height(th, tf, f), b = f_part_height(t.h, t.fn, f);
        const double d = std::isnan(a) || std::isnan(b) ? 1e9 : std::fabs(a - b);
        if (d > e.worst) e = {d, f, e.from};
    }
    return e;
}

}  // namespace

// The profiles of the acceptance runs. The truths carry the E-F valley that the inversion
// models (a 5.4 km valley 0.12 MHz deep for this station at 11 h local time, from the zenith
// angle; at midnight the width follows the lowest F virtual height), because the F heights just
// above the valley depend on it and no trace samples it. The night profile likewise keeps a weak
// E layer at the predicted foE (0.368 MHz) without a trace.
struct GoodCase {
    const char* name;
    const char* args;
    int esource;  // 1 = E trace, 2 = predicted foE
};
const GoodCase kGood[] = {
    {"day, F1 and parabolic F2", "--f1 4.27,180 --f2 8,300 --valley 5.4,0.12 --time 2020-172T18:00", 1},
    {"day, F1 and Chapman F2", "--e 3.3,108,18 --f1 4.72,185 --f2 9,320,chapman --valley 5.4,0.12 --time 2020-172T18:00", 1},
    {"day without F1", "--f2 8,300,chapman --valley 5.4,0.12 --time 2020-172T18:00", 1},
    {"day without F1, parabolic", "--f2 6,260 --valley 5.4,0.12 --time 2020-172T18:00", 1},
    {"night, no E trace", "--e 0.368,110,20 --no-e-trace --valley 66,0.168 --f2 4.0,330 --time 2020-172T07:00", 2},
    {"day with an Ea trace", "--ea 2.0,95,5 --f2 8,300 --valley 5.4,0.12 --time 2020-172T18:00", 1},
};

TEST(SyntheticSoundings, InvertedProfilesFollowTheTruth) {
    TempDir dir;
    std::string list;
    for (const GoodCase& c : kGood) list += std::string(c.args) + "\n";
    e2e::write_file(dir / "cases.lst", list);
    const std::vector<Inverted> out = invert(dir, {"--list", "cases.lst"});
    ASSERT_EQ(out.size(), std::size(kGood));
    const std::map<int, Truth> truth = read_truth(dir);
    const std::vector<double> starts = f_trace_starts(dir);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const GoodCase& c = kGood[i];
        const Inverted& r = out[i];
        const Truth& t = truth.at(static_cast<int>(i) + 1);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.esource, c.esource) << c.name;
        EXPECT_NEAR(r.hmf2, t.hmf2, 3.0f) << c.name;
        EXPECT_NEAR(r.fof2, t.fof2, 0.02f) << c.name;
        const ProfileError e = profile_error(r, t, starts[i]);
        // Both F parts reach down to the lowest trace frequency, so the whole trace is compared.
        EXPECT_NEAR(e.from, starts[i], 1e-6) << c.name;
        EXPECT_LE(e.worst, 3.0) << c.name << ": at " << e.at << " MHz";
        if (t.foea > 0) {
            EXPECT_GT(r.nea, 0) << c.name;
            EXPECT_NEAR(r.foea, t.foea, 0.05f) << c.name;
            EXPECT_NEAR(r.hmea, t.hmea, 3.0f) << c.name;
        } else {
            EXPECT_EQ(r.foea, 0.0f) << c.name;
        }
    }
}

TEST(SyntheticSoundings, TooFewF2PointsEndTheInversion) {
    TempDir dir;
    const std::vector<Inverted> out = invert(dir, {"--f2-points", "2", "--time", "2020-172T18:00"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, 12);
    EXPECT_EQ(out[0].hmf2, 9999.0f);
    EXPECT_TRUE(out[0].th.empty());
    EXPECT_EQ(out[0].valwid, 0.0f);
}

// Failures of the F layers provoked by the soundings themselves. The first four profiles are
// taken as built (the first three from a run of varied profiles); the last two are an F1
// sounding (foF1 4.5 MHz at 180 km) with its F1 trace bent after generation.
struct FailCase {
    const char* why;
    const char* args;
    float sag_from, sag, period;  // F1 heights += sag * sin(2 pi (f - sag_from) / period) above sag_from
    int status;
    int kf1, kf2;  // solver results of the F1 and F2 fits (flags 8 and 3)
};
const FailCase kFail[] = {
    // No valley in the truth, so the F1 trace just above foE cannot start at the modelled valley
    // top: every trial peak frequency leaves a turning point.
    {"F1 roots too severe", "--e 3.536,113.317,21.909 --f1 5.334,172.102 --f2 7.437,280.451 --time 2020-006T18:04", 0, 0, 1, 25, 1, 0},
    // foE 0.001 MHz above a grid line: the last E echo sits at the cusp (237 km), the fitted E layer
    // is far too thick and the F2 data above it admit no monotonic profile.
    {"F2 roots too severe", "--e 2.951,109.498,21.088 --f2 6.84,212.902 --time 2020-337T18:54", 0, 0, 1, 26, 0, 1},
    // Night F2 layer with a sharp base and nothing below it: the solution from the modelled valley
    // top runs above the lowest virtual heights.
    {"F2 trace below the solution", "--e none --f2 3.858,294.556,93.487 --time 2020-145T05:55", 0, 0, 1, 8, 0, 0},
    {"F1 peak above 300 km", "--f1 4.5,310 --f2 8,420 --time 2020-172T18:00", 0, 0, 1, 10, 0, 0},
    {"F1 trace sagging by 220 km", "--f1 4.5,180 --f2 8,300 --valley 5.4,0.12 --time 2020-172T18:00", 3.3f, -220.0f, 2.2f, 11, 2, 0},
    {"F1 trace with a 120 km bump", "--f1 4.5,180 --f2 8,300 --valley 5.4,0.12 --time 2020-172T18:00", 3.4f, 120.0f, 0.8f, 9, 0, 0},
};

TEST(SyntheticSoundings, FailingFLayersReportTheirStatus) {
    TempDir dir;
    std::string list;
    for (const FailCase& c : kFail) list += std::string(c.args) + "\n";
    e2e::write_file(dir / "cases.lst", list);
    ASSERT_EQ(run_synth(dir, {"--list", "cases.lst"}), 0) << e2e::slurp(dir / ".synth-err");
    edit_input(dir, [](int n, Saorec& R) {
        const FailCase& c = kFail[n - 1];
        for (int i = 1; i <= R.IDFI(GROUP_OF1_HEIGHTS) && c.sag != 0; ++i)
            if (R.OF1VH(i) > 0 && R.OF1FRQ(i) >= c.sag_from)
                R.OF1VH(i) += c.sag * std::sin(6.2831853f * (R.OF1FRQ(i) - c.sag_from) / c.period);
    });
    const std::vector<Inverted> out = invert_input(dir);
    ASSERT_EQ(out.size(), std::size(kFail));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const FailCase& c = kFail[i];
        EXPECT_EQ(out[i].status, c.status) << c.why;
        EXPECT_EQ(out[i].kf1, c.kf1) << c.why;
        EXPECT_EQ(out[i].kf2, c.kf2) << c.why;
        EXPECT_TRUE(out[i].th.empty()) << c.why;
        EXPECT_EQ(out[i].hmf2, 9999.0f) << c.why;
    }
}
