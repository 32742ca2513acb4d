// Writes the seed inputs of the fuzz target into a folder: small SAO files of format versions
// 0, 1 and 5 with old-style, "FE", "FF" and two-letter ("AA") prefaces, with and without F1, Ea
// and table groups, the program's own output for one of them, and two inputs of the target's edit mode.
// Usage: vorn_fuzz_corpus <folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <fstream>
#include <string>

#include "run/driver.h"
#include "state/runstate.h"
#include "fixtures/sounding.h"
#include "sao/reader.h"
#include "sao/writer.h"

using namespace vorn;

namespace {

using fixture::fe_preface;
using fixture::ff_preface;
using fixture::old_preface;

// Sounding with the corpus's station text.
void fill(fixture::Sounding s) {
    s.station = "SEED STATION";
    fixture::fill(s);
}

std::string text_of(int version) { return fixture::record_text(version); }

std::string crlf(const std::string& t) {
    std::string o;
    for (char c : t) {
        if (c == '\n') o += '\r';
        o += c;
    }
    return o;
}

bool put(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    vorn::ScopedRun run;  // the run the routines below work for
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn_fuzz_corpus <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    fill({old_preface('2')});
    std::string v0 = text_of(0);
    fill({old_preface('1'), false});
    v0 += text_of(0);
    ok &= put(dir, "v0-old-two-records.sao", v0);

    fill({old_preface('2'), true, true});
    ok &= put(dir, "v1-old-f1.sao", text_of(1));

    fill({fe_preface(), true, false, true, true, 2});
    const std::string fe = text_of(5);
    ok &= put(dir, "v5-fe-ea-x.sao", fe);

    fill({ff_preface(), false, true});
    ok &= put(dir, "v5-ff-crlf.sao", crlf(text_of(5)));

    // The 19-character preface of two letters and the date and time in digits.
    fill({"AA20090450214123000"});
    ok &= put(dir, "v5-aa.sao", text_of(5));

    // A complete record followed by one cut inside its traces.
    fill({ff_preface()});
    const std::string ff = text_of(5);
    ok &= put(dir, "v5-ff-truncated.sao", ff + ff.substr(0, ff.size() * 2 / 3));

    // The program's own output: version 5 with the profile, table, Ea and edit-flag groups.
    reset_run_state();
    rs().TABPRF.DHSTEP = 10.0f;
    rs().QPSEG.QPTOL = 0.05f;
    SaoInput in;
    in.open_text(fe + ff);
    SaoOutput out;
    out.open_memory();
    process_records(in, out, false, true);
    ok &= !out.text().empty() && put(dir, "v5-output.sao", out.text());

    // Seeds of the target's edit mode: 0xFF, then (target, index, little-endian float) edits.
    auto edits = [](std::initializer_list<std::tuple<int, int, float>> list) {
        std::string b(1, '\xff');
        for (const auto& [t, i, v] : list) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            b += static_cast<char>(t);
            b += static_cast<char>(i);
            for (int k = 0; k < 4; ++k) b += static_cast<char>((u >> (8 * k)) & 0xFF);
        }
        return b;
    };
    ok &= put(dir, "edits-base.bin", edits({}));
    // foF2 12.5 MHz, two more F2 heights, a low gyrofrequency, a missing foF1.
    ok &= put(dir, "edits-foF2-counts.bin",
              edits({{1, 0, 12.5f}, {2, 29, 480.0f}, {7, 1, 31.0f}, {2, 30, 500.0f}, {0, 0, 0.9f}, {1, 1, 9999.0f}}));

    return ok ? 0 : 1;
}
