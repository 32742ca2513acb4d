// Writes the seed inputs of the fuzz target into a folder: small SAO files of format versions
// 0, 1 and 5 with old-style, "FE" and "FF" prefaces, with and without F1, Ea and table groups,
// the program's own output for one of them, and two inputs of the target's edit mode.
// Usage: vorn_fuzz_corpus <folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "driver/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"

using namespace vorn;

namespace {

struct Sounding {
    std::string preface;
    bool e = true;    // E trace
    bool f1 = false;  // F1 trace
    bool ea = false;  // Ea trace
    bool x = false;   // X trace and Es trace
    int text_lines = 1;
};

void fill(const Sounding& s) {
    reset_run_state();
    auto& R = SAOREC;
    R.IDFI(1) = 5;
    R.GEOCON(1) = 1.4f;
    R.GEOCON(2) = 60.0f;
    R.GEOCON(3) = 45.0f;
    R.GEOCON(4) = 10.0f;
    R.GEOCON(5) = 80.0f;
    R.IDFI(2) = s.text_lines;
    for (int l = 1; l <= s.text_lines; ++l) {
        R.SYSTXT(l) = "SEED STATION LINE " + std::to_string(l);
        R.SYSTXT(l).resize(120, ' ');
    }
    R.IDFI(3) = static_cast<int>(s.preface.size());
    R.PREFAC = s.preface + std::string(999 - s.preface.size(), ' ');
    R.IDFI(4) = 36;
    for (int k = 1; k <= 36; ++k) R.SCALED(k) = 9999.0f;
    R.SCALED(1) = 6.0f;
    R.SCALED(7) = 2.0f;
    R.SCALED(11) = 220.0f;
    R.SCALED(35) = 6.2f;
    R.IDFI(5) = 20;
    R.IAFLAG(1) = 1;
    R.IDFI(6) = 8;
    for (int i = 1; i <= 8; ++i) R.DOPTAB(i) = -5.0f + 1.25f * static_cast<float>(i);
    const int nf = 30;
    R.IDFI(7) = R.IDFI(9) = R.IDFI(10) = R.IDFI(11) = nf;
    for (int i = 1; i <= nf; ++i) {
        R.OF2VH(i) = 230.0f + 0.25f * static_cast<float>(i * i);
        R.OF2AMP(i) = 90 + i % 20;
        R.OF2DOP(i) = i % 7;
        R.OF2FRQ(i) = 4.5f + 0.05f * static_cast<float>(i);
    }
    if (s.f1) {
        R.SCALED(2) = 4.6f;
        const int n1 = 8;
        R.IDFI(12) = R.IDFI(16) = n1;
        for (int i = 1; i <= n1; ++i) {
            R.OF1VH(i) = 200.0f + 3.0f * static_cast<float>(i);
            R.OF1FRQ(i) = 4.2f + 0.05f * static_cast<float>(i);
        }
    }
    if (s.e) {
        R.SCALED(8) = 1.5f;
        R.SCALED(9) = 3.0f;
        const int ne = 10;
        R.IDFI(17) = R.IDFI(21) = ne;
        for (int i = 1; i <= ne; ++i) {
            R.OEVH(i) = 100.0f + static_cast<float>(i);
            R.OEFRQ(i) = 2.5f + 0.05f * static_cast<float>(i);
        }
    }
    if (s.x) {
        R.IDFI(22) = R.IDFI(25) = 5;
        for (int i = 1; i <= 5; ++i) {
            R.XF2VH(i) = 260.0f + 4.0f * static_cast<float>(i);
            R.XF2FRQ(i) = 6.1f + 0.05f * static_cast<float>(i);
        }
        R.IDFI(43) = R.IDFI(46) = 3;
        for (int i = 1; i <= 3; ++i) {
            R.OESVH(i) = 105.0f;
            R.OESFRQ(i) = 3.0f + 0.5f * static_cast<float>(i);
        }
    }
    if (s.ea) {
        R.SCALED(28) = 1.6f;
        R.IDFI(47) = R.IDFI(50) = 5;
        for (int i = 1; i <= 5; ++i) {
            R.OEAVH(i) = 95.0f + static_cast<float>(i);
            R.OEAFRQ(i) = 1.0f + 0.1f * static_cast<float>(i);
        }
    }
    R.IDFI(34) = 3;
    for (int i = 1; i <= 3; ++i) R.MEDAF(i) = 10 * i;
}

std::string text_of(int version) {
    SAOREC.IDFI(80) = version;
    SaoOutput o;
    o.open_memory();
    WRITSAO(o);
    return o.text();
}

std::string old_preface(char step_code) {
    // year 09, day 045, 12:30:00; frequency-step code, range step '1' (5 km), start '2'.
    std::string p = "09045123000" + std::string(49, '0');
    p[34] = step_code;
    p[53] = '1';
    p[54] = '2';
    return p;
}

std::string fe_preface() { return "FE2009045021412300" "0" + old_preface('2'); }

std::string ff_preface() {
    std::string p(77, '0');
    p.replace(0, 19, "FF20090450000123000");
    p.replace(32, 4, "0050");
    p[46] = '1';
    p.replace(55, 4, "0080");
    p[59] = '5';
    return p;
}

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

    // A complete record followed by one cut inside its traces.
    fill({ff_preface()});
    const std::string ff = text_of(5);
    ok &= put(dir, "v5-ff-truncated.sao", ff + ff.substr(0, ff.size() * 2 / 3));

    // The program's own output: version 5 with the profile, table, Ea and edit-flag groups.
    reset_run_state();
    TABPRF.DHSTEP = 10.0f;
    QPSEG.QPTOL = 0.05f;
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
