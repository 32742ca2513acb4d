// Fuzz target: any byte string as an SAO input file, through the whole record pipeline (read,
// decode, invert, collect, write into memory).
//
// An input whose first byte is 0xFF (never the start of an SAO text) instead edits the buffers
// of one plausible sounding directly: the rest is a list of 6-byte edits (target, index, value
// as a little-endian float) of the geophysical constants, characteristics, trace heights, group
// counts and preface characters. This reaches the inversion with values the text form rarely
// gives the mutator (any float the F and E fields can express), and skips the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/runstop.h"
#include "run/collect.h"
#include "run/decode.h"
#include "run/driver.h"
#include "run/inversion_call.h"
#include "state/runstate.h"
#include "fixtures/sounding.h"
#include "sao/support.h"
#include "sao/reader.h"
#include "sao/writer.h"

namespace {

using namespace vorn;

// A daytime sounding with E, F1, F2 and Ea traces and an "FE" preface (0.05 MHz, 5 km, 60 km),
// decoded as the driver does after a read.
void base_sounding() {
    fixture::Sounding s;
    s.preface = fixture::fe_preface();
    s.f1 = true;
    s.ea = true;
    fixture::fill(s);
    rs().TABPRF.DHSTEP = 1.0f;
    rs().QPSEG.QPTOL = 0.01f;
    const SaoReal scaled = rs().SAOREC.SCALED;
    refill_before_read();
    rs().SAOREC.SCALED = scaled;
}

void apply_edit(uint8_t target, uint8_t index, float v) {
    auto& R = rs().SAOREC;
    const int32_t i = 1 + index;  // 1..256
    auto count = [&](float x) -> int32_t {
        if (!(x >= 0.0f)) return 0;
        return x > 999.0f ? 999 : static_cast<int32_t>(x);
    };
    switch (target % 10) {
        case 0: R.GEOCON(1 + index % 5) = v; break;
        case 1: R.SCALED(1 + index % 50) = v; break;
        case 2: R.OF2VH(i) = v; break;
        case 3: R.OF1VH(i) = v; break;
        case 4: R.OEVH(i) = v; break;
        case 5: R.OEAVH(i) = v; break;
        case 6: R.OEAFRQ(i) = v; break;
        case 7: {
            static const int groups[] = {4, 7, 12, 17, 47, 50};
            R.IDFI(groups[index % 6]) = count(v);
            if (index % 6 == 0 && R.IDFI(GROUP_CHARACTERISTICS) == 0) R.IDFI(GROUP_CHARACTERISTICS) = 1;
            break;
        }
        case 8: {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            R.PREFAC[index % 77] = static_cast<char>(u & 0xFF);
            break;
        }
        case 9: R.IAFLAG(1 + index % 20) = static_cast<int32_t>(index) - 128; break;
    }
}

void structured(const uint8_t* data, size_t size) {
    base_sounding();
    for (size_t k = 0; k + 6 <= size; k += 6) {
        float v;
        std::memcpy(&v, data + k + 2, 4);
        apply_edit(data[k], data[k + 1], v);
    }
    blank_stale_preface();
    SaoOutput out;
    out.open_memory();
    try {
        if (!decode_record().empty()) return;
        invert_sounding();
        collect_results();
        rs().SAOREC.IDFI(IDFI_VERSION) = 5;
        WRITSAO(out);
    } catch (const RunStop&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::ScopedRun run;
    vorn::rs().TABPRF.DHSTEP = 1.0f;
    vorn::rs().QPSEG.QPTOL = 0.01f;
    if (size > 0 && data[0] == 0xFF) {
        structured(data + 1, size - 1);
        return 0;
    }
    vorn::SaoInput in;
    in.open_text(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    vorn::SaoOutput out;
    out.open_memory();
    vorn::process_records(in, out, false, true);
    return 0;
}
