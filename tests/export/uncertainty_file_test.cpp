// `vorn --uncertainty N` as a user runs it: the SAO output is the output without the option, and
// the companion OUT.uncertainty.nc holds the spreads on the coordinates of vorn-export,
// reproducibly with a seed.
#include <netcdf.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

using e2e::TempDir;

namespace {

// Holds one netCDF file open read-only for the life of the object. Its methods check with EXPECT,
// so a missing name is reported under that name and the test goes on.
struct Nc {
    int id = -1;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    explicit Nc(const std::string& p) { EXPECT_EQ(nc_open(p.c_str(), NC_NOWRITE, &id), NC_NOERR) << p; }
    ~Nc() {
        if (id >= 0) nc_close(id);
    }
    std::size_t dim(const char* name) const {
        int d = -1;
        std::size_t n = 0;
        EXPECT_EQ(nc_inq_dimid(id, name, &d), NC_NOERR) << name;
        nc_inq_dimlen(id, d, &n);
        return n;
    }
    // Reads a whole variable as doubles, whatever numeric type it is stored in. The caller must
    // pass its full element count, N for a series over time and N * H for a table over time and
    // height, because netCDF writes every element into the buffer without knowing its size.
    std::vector<double> get(const char* name, std::size_t n) const {
        int v = -1;
        EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
        std::vector<double> x(n);
        if (n) EXPECT_EQ(nc_get_var_double(id, v, x.data()), NC_NOERR) << name;
        return x;
    }
    std::string text(const char* var, const char* att) const {
        int v = NC_GLOBAL;
        if (var) EXPECT_EQ(nc_inq_varid(id, var, &v), NC_NOERR) << var;
        std::size_t n = 0;
        if (nc_inq_attlen(id, v, att, &n) != NC_NOERR) return "<none>";
        std::string s(n, '\0');
        nc_get_att_text(id, v, att, s.data());
        return s;
    }
    double number(const char* att) const {
        // Starts as NaN, which equals nothing, so an attribute that could not be read also fails
        // the comparison made by the caller.
        double x = NAN;
        EXPECT_EQ(nc_get_att_double(id, NC_GLOBAL, att, &x), NC_NOERR) << att;
        return x;
    }
};

// Exact equality, without a tolerance, in which two NaNs at the same place count as equal. The
// vector's own == would call two identical tables different as soon as they held one missing
// value.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

}  // namespace

TEST(UncertaintyFile, OutputUnchangedAndSpreadsOnTheExportCoordinates) {
    TempDir dir;
    const std::string in = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
    ASSERT_EQ(e2e::run_vorn(dir, {in, "plain.sao", "1", "0.01"}).exit_code, 0);
    // Runs with three jobs here and without -j for b.sao below, so that comparing the two
    // companions shows whether the spreads depend on how the work is divided.
    const e2e::RunResult r = e2e::run_vorn(dir, {"--uncertainty", "6", "--seed", "5", "-j", "3", in, "a.sao", "1", "0.01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, e2e::run_vorn(dir, {in, "x.sao", "1", "0.01"}).out) << "standard output as without the option";
    EXPECT_EQ(e2e::slurp(dir / "a.sao"), e2e::slurp(dir / "plain.sao"));
    // The seed is given as --seed=5 here and as two arguments above, so both spellings have to
    // lead to the same spreads.
    ASSERT_EQ(e2e::run_vorn(dir, {"--uncertainty", "6", "--seed=5", in, "b.sao", "1", "0.01"}).exit_code, 0);
    ASSERT_EQ(e2e::run_vorn(dir, {"--uncertainty", "6", "--seed", "6", in, "c.sao", "1", "0.01"}).exit_code, 0);
    // The export of the plain output is the reference for the coordinates and for the central
    // values in the companion.
    ASSERT_EQ(e2e::run_vorn(dir, {"--format", "netcdf", "--what", "all", "-o", "x.nc", "plain.sao"}, "",
                            std::string(VORN_BINARY_DIR) + "/vorn-export")
                  .exit_code,
              0);

    Nc a(dir / "a.sao.uncertainty.nc"), b(dir / "b.sao.uncertainty.nc"), c(dir / "c.sao.uncertainty.nc"),
        x(dir / "x.nc");
    const std::size_t N = a.dim("time"), H = a.dim("height");
    // These two must stop the test on a mismatch: N and H come from the companion but also size
    // the buffers into which variables of the export are read.
    ASSERT_EQ(N, x.dim("time"));
    ASSERT_EQ(H, x.dim("height"));
    EXPECT_TRUE(same(a.get("time", N), x.get("time", N)));
    EXPECT_TRUE(same(a.get("height", H), x.get("height", H)));
    EXPECT_TRUE(same(a.get("hmF2", N), x.get("hmF2", N)));
    EXPECT_TRUE(same(a.get("plasma_frequency", N * H), x.get("plasma_frequency", N * H)));

    EXPECT_EQ(a.text("hmF2", "ancillary_variables"), "hmF2_std hmF2_q05 hmF2_q95");
    EXPECT_EQ(a.text("electron_density", "ancillary_variables"),
              "electron_density_std electron_density_q05 electron_density_q95");
    EXPECT_EQ(a.text("hmF2_std", "units"), "km");
    EXPECT_EQ(a.text(nullptr, "Conventions"), "CF-1.8");
    // No sigma option was given to the run, so 2.5 km and 0 MHz are the defaults.
    EXPECT_EQ(a.number("height_sigma_km"), 2.5);
    EXPECT_EQ(a.number("frequency_sigma_MHz"), 0.0);
    EXPECT_EQ(a.number("seed"), 5.0);
    EXPECT_EQ(a.number("uncertainty_trials"), 6.0);

    // The same seed, the same spreads (on 3 threads and on 1); another seed, others.
    for (const char* v : {"hmF2_std", "hmF2_q05", "yF2_q95", "TEC_std", "uncertainty_failed"})
        EXPECT_TRUE(same(a.get(v, N), b.get(v, N))) << v;
    EXPECT_TRUE(same(a.get("electron_density_q95", N * H), b.get("electron_density_q95", N * H)));
    EXPECT_FALSE(same(a.get("hmF2_std", N), c.get("hmF2_std", N)));
    // The export's status tells which soundings have a profile: those with status 2 must have had
    // all 6 trials, the others none.
    const std::vector<double> status = x.get("status", N), sd = a.get("hmF2_std", N), trials = a.get("uncertainty_trials", N);
    int inverted = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (status[i] != 2) {
            EXPECT_EQ(trials[i], 0) << "no trials for a sounding without a profile";
            continue;
        }
        ++inverted;
        EXPECT_EQ(trials[i], 6);
        // With 6 trials the spread has no exact expected value, so it is only bounded: above 0,
        // since the heights were perturbed, and below 20 km.
        EXPECT_GT(sd[i], 0);
        EXPECT_LT(sd[i], 20);
    }
    // Without this the test would pass on an example in which no sounding was inverted, as the
    // checks on the spread would never run.
    EXPECT_GT(inverted, 0);
}

TEST(UncertaintyFile, UsageErrors) {
    TempDir dir;
    const std::string in = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
    // In turn: no trials, a count that is not a number, a missing value, a negative and a NaN
    // sigma, a seed without --uncertainty, and two outputs, - and NONE, that the option does not
    // accept.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--uncertainty", "0", in, "o.sao"},
             {"--uncertainty", "x", in, "o.sao"},
             {"--uncertainty"},
             {"--uncertainty", "3", "--height-sigma", "-1", in, "o.sao"},
             {"--uncertainty", "3", "--frequency-sigma", "nan", in, "o.sao"},
             {"--seed", "3", in, "o.sao"},
             {"--uncertainty", "3", in, "-"},
             {"--uncertainty", "3", in, "NONE"},
         }) {
        const e2e::RunResult r = e2e::run_vorn(dir, args);
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "o.sao"));
    }
}

// After a run that does not end normally (here a damaged record skipped) no companion is made,
// and the run says so; the exit status stays the run's.
TEST(UncertaintyFile, NotMadeAfterARunThatDidNotEndNormally) {
    TempDir dir;
    std::string text = e2e::slurp(std::string(VORN_SOURCE_DIR) + "/examples/example.sao");
    // If the text does not occur at all, first + 1 wraps round to 0 and the second search fails
    // too, so the one assertion below covers both.
    const std::size_t first = text.find("  1.300 62.000"), second = text.find("  1.300 62.000", first + 1);
    ASSERT_NE(second, std::string::npos);
    // Seven characters replace seven, so the columns after the damaged number stay where they were
    // and only this field is unreadable.
    text.replace(second, 7, "  1.3x0");
    e2e::write_file(dir / "bad.sao", text);
    const e2e::RunResult r = e2e::run_vorn(dir, {"--keep-going", "--uncertainty", "3", "bad.sao", "o.sao", "1", "0.01"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "o.sao"));
    EXPECT_FALSE(std::filesystem::exists(dir / "o.sao.uncertainty.nc"));
    EXPECT_NE((r.out + r.err).find("o.sao.uncertainty.nc not written: the run did not end normally"), std::string::npos)
        << r.out << r.err;
}

TEST(UncertaintyFile, BatchWritesOneBesideEachOutput) {
    TempDir dir;
    const std::string in = std::string(VORN_SOURCE_DIR) + "/examples/example.sao";
    const std::string sample = std::string(VORN_TEST_DATA) + "/sao/TR169_2020064101500.SAO";
    ASSERT_EQ(e2e::run_vorn(dir, {"batch", "-o", "plain", in, sample}).exit_code, 0);
    const e2e::RunResult r =
        e2e::run_vorn(dir, {"batch", "--uncertainty", "4", "--seed", "9", "-j", "2", "-o", "unc", in, sample});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The same file and seed outside a batch, for the comparison of hmF2_std below: a sounding's
    // spread must not depend on the batch or on its two jobs.
    ASSERT_EQ(e2e::run_vorn(dir, {"--uncertainty", "4", "--seed", "9", in, "one.sao", "1", "0.01"}).exit_code, 0);
    for (const char* f : {"example.sao", "TR169_2020064101500.SAO"}) {
        EXPECT_EQ(e2e::slurp(dir / (std::string("unc/") + f)), e2e::slurp(dir / (std::string("plain/") + f))) << f;
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string("unc/") + f + ".uncertainty.nc"))) << f;
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string("plain/") + f + ".uncertainty.nc"))) << f;
    }
    Nc batch(dir / "unc/example.sao.uncertainty.nc"), single(dir / "one.sao.uncertainty.nc");
    const std::size_t N = single.dim("time");
    EXPECT_TRUE(same(batch.get("hmF2_std", N), single.get("hmF2_std", N)));
    // A batch refuses a seed without --uncertainty just as a single run does.
    EXPECT_EQ(e2e::run_vorn(dir, {"batch", "--seed", "1", "-o", "x", in}).exit_code, 2);
}
