// vorn-tables DIR: writes TECCOF.BIN/.ASC and B0B1DT.BIN/.ASC into DIR and reports the accuracy
// of both tables.
//
// TECCOF: rows R = 0.000 .. 1.000 in steps of 0.001, the layer-content integrals of the five
// basis functions. B0B1DT: B1 = 1.00 .. 4.00 in steps of 0.05, the IRI bottomside of B0 = 1 km
// fitted in the layer representation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "derived/table_files.h"
#include "derived/table_math.h"

using namespace vorn;

#ifndef VORN_VERSION
#define VORN_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    const char* const usage =
        "usage: vorn-tables DIR\n"
        "Writes TECCOF.BIN, TECCOF.ASC, B0B1DT.BIN and B0B1DT.ASC into the folder DIR and reports\n"
        "the accuracy of both tables. Exit status: 0 done, 1 the files could not be written,\n"
        "2 a usage error.\n";
    const std::string a1 = argc > 1 ? argv[1] : "";
    if (argc == 2 && (a1 == "--help" || a1 == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && a1 == "--version") {
        std::printf("vorn-tables %s\n", VORN_VERSION);
        return 0;
    }
    if (argc != 2 || (a1.size() > 1 && a1[0] == '-')) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<TableRow> tec;
    for (int k = 0; k <= 1000; ++k) {
        const double R = k / 1000.0;
        const auto c = teccof_row(R);
        TableRow row{static_cast<float>(R)};
        for (std::size_t i = 0; i < 5; ++i) row[i + 1] = static_cast<float>(c[i]);
        tec.push_back(row);
    }
    // Linear interpolation between rows against the exact integrals at the midpoints, relative
    // to the largest integral of the row, for the ratios a layer can have (from 0.01).
    double worst = 0;
    for (int k = 10; k < 1000; ++k) {
        const double R = (k + 0.5) / 1000.0;
        const auto c = teccof_row(R);
        double scale = 0, err = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const double lin = 0.5 * (double(tec[k][i + 1]) + double(tec[k + 1][i + 1]));
            scale = std::max(scale, std::fabs(c[i]));
            err = std::max(err, std::fabs(lin - c[i]));
        }
        worst = std::max(worst, err / scale);
    }
    std::printf("TECCOF: %zu rows, largest interpolation error %.2e of a row's integrals (R >= 0.01)\n",
                tec.size(), worst);

    std::vector<TableRow> shp;
    double rmax = 0;
    for (int j = 0; j <= 60; ++j) {
        const double B1 = 1.0 + 0.05 * j;
        const CurveFit fit = b0b1dt_record(B1);
        TableRow rec{static_cast<float>(B1)};
        for (std::size_t i = 0; i < 5; ++i) rec[i + 1] = static_cast<float>(fit.q[i]);
        shp.push_back(rec);
        rmax = std::max(rmax, fit.resid);
    }
    std::printf("B0B1DT: %zu records, largest fit residual %.2e (L2 over the normalised variable, "
                "in units of B0)\n", shp.size(), rmax);

    if (!write_teccof(dir, tec) || !write_b0b1dt(dir, shp)) {
        std::fprintf(stderr, "vorn-tables: cannot write the tables into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
