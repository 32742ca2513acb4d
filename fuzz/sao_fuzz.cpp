// Fuzz target: any byte string as an SAO input file, through the whole record pipeline (read,
// decode, invert, collect, write into memory).
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "driver/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::reset_run_state();
    vorn::TABPRF.DHSTEP = 1.0f;
    vorn::QPSEG.QPTOL = 0.01f;
    vorn::SaoInput in;
    in.open_text(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    vorn::SaoOutput out;
    out.open_memory();
    vorn::process_records(in, out, false, true);
    return 0;
}
