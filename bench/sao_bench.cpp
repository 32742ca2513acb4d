// Throughput of the SAO reader and writer: generates a large version-5 file in a temporary
// folder, then reports records per second for reading it and for writing it back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "state/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"

using namespace vorn;

namespace {

// A sounding of typical size: 90 F2, 30 F1 and 12 E points with amplitudes, Doppler numbers
// and frequencies, a 200-point profile table and quasi-parabolic segments.
void fill_record(int k) {
    // Fills the current run's shared record in place. WRITSAO is passed only the output, so what
    // is set here is what it writes. The IDFI entries hold the element count of each group and
    // must agree with the loops that fill the arrays.
    Saorec& R = rs().SAOREC;
    R.IDFI.fill(0);
    R.IDFI(IDFI_VERSION) = R.IDFI(GROUP_GEOPHYSICAL) = 5;
    R.IDFI(GROUP_SYSTEM_TEXT) = 1;
    R.IDFI(GROUP_PREFACE) = 77;
    R.IDFI(GROUP_CHARACTERISTICS) = 43;
    R.IDFI(GROUP_ANALYSIS_FLAGS) = 20;
    const float geo[5] = {1.1f, -22.0f, -7.95f, 345.6f, 44.0f};
    for (int i = 1; i <= 5; ++i) R.GEOCON(i) = geo[i - 1];
    R.SYSTXT(1) = "STATION BENCH SCALED SOUNDING";
    R.PREFAC = "FE20030810322131505030811315051132000001000060C310401121120908415132400212290";
    // The text is 77 characters, the count given for the preface group; the blanks only pad the
    // field to 999.
    R.PREFAC.resize(999, ' ');
    // The scaled values are the only part that depends on k, and they repeat every seven records:
    // k = 8 gives k % 7 = 1, so the first value is 1 + 0.137 * 2 = 1.274.
    for (int i = 1; i <= 43; ++i) R.SCALED(i) = 1.0f + 0.137f * static_cast<float>(i + k % 7);
    struct Trace { int vh, amp, dop, frq, n; } tr[3] = {{7, 9, 10, 11, 90}, {12, 14, 15, 16, 30}, {17, 19, 20, 21, 12}};
    // The four groups of a trace share one count, so heights, amplitudes, Doppler numbers and
    // frequencies pair up by index.
    for (auto& t : tr) {
        R.IDFI(t.vh) = R.IDFI(t.amp) = R.IDFI(t.dop) = R.IDFI(t.frq) = t.n;
    }
    for (int i = 1; i <= 90; ++i) {
        R.OF2VH(i) = 200.0f + 2.5f * static_cast<float>(i);
        // Amplitudes cycle through 60 to 89 and Doppler numbers through 0 to 9.
        R.OF2AMP(i) = 60 + i % 30;
        R.OF2DOP(i) = i % 10;
        R.OF2FRQ(i) = 4.0f + 0.1f * static_cast<float>(i);
    }
    for (int i = 1; i <= 30; ++i) {
        R.OF1VH(i) = 180.0f + 1.5f * static_cast<float>(i);
        R.OF1AMP(i) = 50;
        R.OF1DOP(i) = 3;
        R.OF1FRQ(i) = 3.0f + 0.05f * static_cast<float>(i);
    }
    for (int i = 1; i <= 12; ++i) {
        R.OEVH(i) = 100.0f + 2.0f * static_cast<float>(i);
        R.OEAMP(i) = 40;
        R.OEDOP(i) = 2;
        R.OEFRQ(i) = 1.5f + 0.1f * static_cast<float>(i);
    }
    R.IDFI(GROUP_F2_COEFFICIENTS) = 10;
    for (int i = 1; i <= 10; ++i) R.F2THC(i) = 0.1234f * static_cast<float>(i * i);
    R.IDFI(GROUP_QP_SEGMENTS) = 13;
    for (int i = 1; i <= 13; ++i) R.QPBUF(i) = 6370.0 + 13.7 * i;
    R.IDFI(GROUP_EDIT_FLAGS) = 120;
    R.IDFI(GROUP_PROFILE_HEIGHTS) = R.IDFI(GROUP_PROFILE_FREQUENCIES) = R.IDFI(GROUP_PROFILE_DENSITIES) =
        200;
    // The table lives in TABPRF, outside SAOREC, and runs from 91 km at 0.54 to 290 km at 8.5.
    for (int i = 1; i <= 200; ++i) {
        rs().TABPRF.TABHGT(i) = 90.0f + static_cast<float>(i);
        rs().TABPRF.TABFRQ(i) = 0.5f + 0.04f * static_cast<float>(i);
    }
    R.IDFI(GROUP_PROFILE_EDIT_FLAGS) = 120;
}

// A steady clock keeps system time adjustments out of the measured interval.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    vorn::ScopedRun run;  // the benchmark's run
    const long n = argc > 1 ? std::atol(argv[1]) : 20000;
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vorn_sao_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string in_path = (dir / "large.sao").string();
    const std::string out_path = (dir / "copy.sao").string();

    reset_run_state();
    {
        SaoOutput gen;
        if (!gen.open(in_path)) {
            std::fprintf(stderr, "cannot create %s\n", in_path.c_str());
            return 1;
        }
        for (long k = 0; k < n; ++k) {
            fill_record(static_cast<int>(k));
            WRITSAO(gen);
        }
        // Closed before the size is taken and the file is reopened for reading.
        gen.close();
    }
    const auto size = fs::file_size(in_path);

    // Reading.
    reset_run_state();
    SaoInput in;
    in.open(in_path);
    long got = 0;
    // Started after the open, so the read time covers only the record loop.
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int32_t IOSREC = 0, GOTREC = 0;
        int16_t ISTAT = 0;
        READSAO(IOSREC, in, GOTREC, ISTAT);
        // A nonzero status ends the loop before GOTREC is added, so the final call contributes
        // nothing to the count.
        if (ISTAT != 0) break;
        got += GOTREC;
    }
    const double tr = seconds_since(t0);

    // Writing the last record read, n times.
    SaoOutput out;
    out.open(out_path);
    t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < n; ++k) {
        // Set before each write, so the version does not depend on what the reader or the previous
        // write left there.
        rs().SAOREC.IDFI(IDFI_VERSION) = 5;
        WRITSAO(out);
    }
    // Closing falls inside the timed interval, so its cost counts towards writing.
    out.close();
    const double tw = seconds_since(t0);

    std::printf("SAO file: %ld records, %.1f MB\n", n, static_cast<double>(size) / 1e6);
    std::printf("read:  %ld records in %.3f s, %.0f records/s\n", got, tr, static_cast<double>(got) / tr);
    std::printf("write: %ld records in %.3f s, %.0f records/s\n", n, tw, static_cast<double>(n) / tw);
    fs::remove_all(dir);
    // Success means that as many records were read back as were generated.
    return got == n ? 0 : 1;
}
