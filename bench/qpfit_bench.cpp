// Times QPFIT on a few analytic 1-km profile tables: the daytime E-valley-F1-F2 profile at a
// fine, a usual and a coarse tolerance, one without F1, and a night profile with a wide valley.
// `--reps N` does N fits per profile instead of about 0.2 s of them (for instruction counts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../tests/qpfit/profile_fixture.h"
#include "state/runstate.h"
#include "qpfit/qpfit.h"

using namespace vorn;
using namespace vorn::qptest;

int main(int argc, char** argv) {
    int fixed = 0;   // fits per profile; 0: as many as fit in 0.2 s
    if (argc == 3 && std::strcmp(argv[1], "--reps") == 0) fixed = std::atoi(argv[2]);
    if (argc != 1 && fixed <= 0) {
        std::fprintf(stderr, "usage: qpfit_bench [--reps N]\n");
        return 2;
    }
    vorn::ScopedRun run;  // the benchmark's run
    struct Case {
        const char* name;
        Layers L;
        float tol;
    };
    const Layers noF1 = no_f1_layers();
    const Layers night = night_layers();
    const Case cases[] = {
        {"day, QPTOL 0.002", Layers{}, 0.002f}, {"day, QPTOL 0.01", Layers{}, 0.01f},
        {"day, QPTOL 0.05", Layers{}, 0.05f},   {"no F1, QPTOL 0.01", noF1, 0.01f},
        {"night, QPTOL 0.01", night, 0.01f},
    };
    double total = 0;
    for (const Case& c : cases) {
        reset_run_state();
        const Table t = analytic_table(c.L);
        t.install();
        rs().QPSEG.QPTOL = c.tol;
        // Repeat until about 0.2 s has passed; every call redoes the whole fit.
        int reps = 0;
        const auto t0 = std::chrono::steady_clock::now();
        double s = 0;
        do {
            QPFIT();
            ++reps;
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (fixed > 0 ? reps < fixed : s < 0.2);
        const double per = s / reps;
        total += per;
        std::printf("%-20s %3zu points %2d segments  %9.3f ms per QPFIT\n", c.name, t.pts.size(),
                    static_cast<int>(rs().QPSEG.NQPSEG), 1e3 * per);
    }
    std::printf("mean %.3f ms per QPFIT\n", 1e3 * total / (sizeof cases / sizeof cases[0]));
    return 0;
}
