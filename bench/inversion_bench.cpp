// Times the inversion's numerical core: one F2 peak-frequency search (DENSTY on a 100-point
// region, with the magnetic field) and the group-path integrals to reflection per data point.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "state/runstate.h"
#include "inversion/group_path.h"
#include "derived/representation.h"
#include "inversion/solver.h"

using namespace vorn;

namespace {

void setup_region() {
    reset_run_state();
    SETCV();
    const float dip = 1.1f, t = std::tan(dip) * std::tan(dip);
    rs().RUNPAR.REALIN(REALIN_COS2DIP) = std::cos(dip) * std::cos(dip);
    rs().RUNPAR.REALIN(REALIN_4TAN2DIP) = 2.0f * (t + t);
    rs().RUNPAR.REALIN(REALIN_2TAN2DIP) = t + t;
    rs().RUNPAR.REALIN(REALIN_TAN2DIP) = t;
    rs().INVSTA.DIPA = dip;
    rs().INVSTA.FH = 1.3f;
    rs().RUNPAR.FQINCR = 0.025f;

    // A plausible F2 layer from 3 MHz to 6.6 MHz, start height 150 km; its virtual heights
    // come from the same integrals at a known peak.
    auto& C = rs().INVCTL;
    C.NGAUSS = 16;
    C.IRGN = 3;
    C.NTERM = 5;
    C.FSTART = 3.0f;
    C.FEND = 6.6f;
    C.NFQ = 100;
    for (int j = 1; j <= 100; ++j) {
        C.FQ(j) = 3.2f + 0.033f * static_cast<float>(j - 1);
        C.DHE(j) = 150.0f;
    }
    const float a[5] = {-160.0f, 25.0f, -1.8f, 0.09f, -0.004f};
    for (int m = 1; m <= 5; ++m) rs().LAYPAR.COEF(m) = a[m - 1];
    CDO();
    SIK();
    for (int j = 1; j <= 100; ++j) {
        float hv;
        VIRTUAL(static_cast<i16>(j), hv);
        C.HQ(j) = hv;
    }
    rs().LAYPAR.COEF.fill(0.0f);
    rs().LAYPAR.FBND(4) = 6.575f;
}

template <typename F>
double seconds_per_call(F&& f, int reps) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / reps;
}

}  // namespace

int main() {
    vorn::ScopedRun run;  // the benchmark's run
    setup_region();
    float err = 0.0f;
    const int reps = 50;
    const double t_search = seconds_per_call(
        [&] {
            rs().INVCTL.FSTART = 3.0f;
            rs().LAYPAR.FBND(4) = 6.575f;
            DENSTY(err);
        },
        reps);
    std::printf("F2 peak search (DENSTY, 100 points, 5 terms): %.3f ms  [KCHECK %d, FEND %.3f, ERR %.3f km]\n",
                 t_search * 1e3, rs().INVCTL.KCHECK, rs().INVCTL.FEND, err);

    setup_region();
    rs().INVCTL.FEND = 6.6f;
    CDO();
    const int reps_sik = 2000;
    const double t_sik = seconds_per_call([] { SIK(); }, reps_sik);
    std::printf("SIK (5 terms, 16 nodes): %.3f us per data point\n", t_sik / rs().INVCTL.NFQ * 1e6);
    return 0;
}
