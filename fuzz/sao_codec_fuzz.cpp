// Fuzz target of the SAO reader and writer alone: any byte string as an SAO file is read record
// by record and each record written as version 5 (as the driver writes it). That output must read
// again record by record without a fault, and reading what it gives when written once more gives
// the same values: read -> write -> read is a fixed point. A failed property aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/runstate.h"
#include "sao/layout.h"
#include "sao/reader.h"
#include "sao/writer.h"

namespace {

using namespace vorn;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "codec property failed: %s: %s\n", what, detail.c_str());
    std::abort();
}

template <typename T>
void put(std::vector<unsigned char>& v, const T& x) {
    const auto* p = reinterpret_cast<const unsigned char*>(&x);
    v.insert(v.end(), p, p + sizeof x);
}

// The values a record read holds: its index and, for every group it carries, the elements the
// reader stored (bit patterns, so that NaN and -0 compare too).
std::vector<unsigned char> values_read() {
    Saorec& R = rs().SAOREC;
    std::vector<unsigned char> v;
    for (int g = 1; g <= 80; ++g) put(v, R.IDFI(g));
    const int32_t version = R.IDFI(IDFI_VERSION);
    for (int g = 1; g <= GROUP_LAST; ++g) {
        if (g >= GROUP_PROFILE_HEIGHTS && g <= GROUP_PROFILE_DENSITIES && R.IDFI(GROUP_PROFILE_HEIGHTS) <= 0)
            continue;
        if (g >= GROUP_EA_HEIGHTS && R.IDFI(GROUP_EA_HEIGHTS) <= 0) break;
        const long n = R.IDFI(g);
        if (n <= 0) continue;
        const sao::GroupDesc d = sao::group_desc(g, version);
        for (long i = 1; i <= n; ++i) {
            switch (d.elem) {
                case sao::Elem::Int: put(v, (*sao::int_buffer(R, g))(i)); break;
                case sao::Elem::Real:
                case sao::Elem::Height:
                    if (g == 51) put(v, rs().TABPRF.TABHGT(i));
                    else if (g == 52) put(v, rs().TABPRF.TABFRQ(i));
                    else if (g == 58) put(v, R.EATHGT(i));
                    else if (g == 59) put(v, R.EATFRQ(i));
                    else put(v, sao::real_view(R, g)(i));
                    break;
                case sao::Elem::Double: put(v, R.QPBUF(i)); break;
                case sao::Elem::Chars: v.push_back(static_cast<unsigned char>((*sao::chars_buffer(R, g))[static_cast<size_t>(i - 1)])); break;
                case sao::Elem::Text: v.insert(v.end(), R.SYSTXT(i).begin(), R.SYSTXT(i).end()); break;
                case sao::Elem::Discard: break;
            }
        }
    }
    return v;
}

// Reads every record of `text` and writes each as version 5 into `out`; with `strict`, every
// record must read completely and without a fault and be written. Returns the values of each
// record read.
std::vector<std::vector<unsigned char>> cycle(const std::string& text, SaoOutput& out, bool strict) {
    // The state the reader and writer use (the whole run state is far larger).
    rs().SAOREC = Saorec{};
    rs().TABPRF = Tabprf{};
    rs().EAPAR = Eapar{};
    rs().SAOFMT = Saofmt{};
    SaoInput in;
    in.open_text(text, "fuzz");
    out.open_memory();
    std::vector<std::vector<unsigned char>> recs;
    for (int k = 0; k < 200; ++k) {
        int32_t IOSREC = 0, GOTREC = 0;
        int16_t ISTAT = 0;
        READSAO(IOSREC, in, GOTREC, ISTAT);
        if (strict && !in.fault().empty()) fail("own output read with a fault", in.fault());
        if (ISTAT > 0) break;
        if (strict && (GOTREC != 1 || IOSREC != 0)) fail("own output read incompletely", in.where());
        if (strict) recs.push_back(values_read());
        rs().SAOREC.IDFI(IDFI_VERSION) = 5;
        std::string err;
        const bool ok = WRITSAO(out, &err);
        // (The densities of groups 53 and 60 are derived, not read: one may not fit its field
        // and be written as missing every time.)
        if (strict && !ok) fail("own output written again with a fault", err);
        if (!ok && !out.refused()) fail("record not written", err);
    }
    return recs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScopedRun run;  // the records the reader fills
    SaoOutput first, second, third;
    cycle(std::string(reinterpret_cast<const char*>(data), size), first, false);
    const auto v1 = cycle(first.text(), second, true);
    const auto v2 = cycle(second.text(), third, true);
    if (v1 != v2) fail("values differ after writing them again", std::to_string(v1.size()) + " records");
    return 0;
}
