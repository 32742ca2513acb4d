// Fuzz target of the export library: any byte string as an SAO file is read into soundings (the
// profile tables validated), put on the common height grid, and written as CSV tables, a JSON
// document and a netCDF file. Every profile that comes out keeps to the validation's rules, the
// grid stays within its cap and holds no infinite value, the CSV tables have one row per
// sounding, the JSON document parses, and the netCDF file is written and reads back with one
// entry per sounding. A failed property aborts.
#include <netcdf.h>
#include <netcdf_mem.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export/export_out.h"
#include "readout/sounding_data.h"

namespace {

using namespace vorn;
namespace sd = vorn::soundings;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "export property failed: %s: %s\n", what, detail.c_str());
    std::abort();
}

void check_table(const std::vector<float>& H, const std::vector<float>& F, const char* which) {
    if (H.size() != F.size()) fail(which, "heights and frequencies of different lengths");
    if (!H.empty() && H.size() < sd::kProfileMinPoints) fail(which, "fewer points than a table needs");
    for (std::size_t k = 0; k < H.size(); ++k) {
        if (!(H[k] >= 0.0f && H[k] <= sd::kProfileTopKm)) fail(which, "height " + std::to_string(H[k]));
        if (k > 0 && !(H[k] > H[k - 1])) fail(which, "heights not increasing");
        if (!(std::isfinite(F[k]) && F[k] >= 0.0f)) fail(which, "frequency " + std::to_string(F[k]));
    }
}

// Lines of a text.
std::size_t lines(const std::string& t) {
    std::size_t n = 0;
    for (char c : t) n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<sd::Sounding> all;
    std::string err;
    sd::read_sao_text(text, "fuzz.sao", all, err);
    for (const auto& s : all) {
        check_table(s.profile_height_km, s.profile_frequency_MHz, "profile");
        check_table(s.ea_height_km, s.ea_frequency_MHz, "Ea table");
    }

    const auto grid = sd::grid_profiles(all, 1.0);
    if (!grid.error.empty()) fail("grid", grid.error);  // validated heights never reach the cap at 1 km
    if (grid.height_km.size() > sd::kGridMaxHeights) fail("grid", "more heights than the cap");
    if (grid.frequency_MHz.size() != grid.rows * grid.height_km.size()) fail("grid", "size");
    for (float f : grid.frequency_MHz)
        if (std::isinf(f)) fail("grid", "an infinite value");

    exporter::Request r;
    r.what = {true, true, true};
    r.output = "fuzz.csv";
    r.history = "vorn-export fuzz";
    const auto tables = exporter::csv_tables(all, r);
    if (tables.size() != 5) fail("csv", "tables");
    if (lines(tables[0].second) != all.size() + 1) fail("csv", "rows of the characteristics table");

    r.format = "json";
    const auto doc = nlohmann::json::parse(exporter::json_document(all, r), nullptr, false);
    if (doc.is_discarded()) fail("json", "does not parse");
    if (doc["soundings"].size() != all.size()) fail("json", "soundings");

    // The netCDF file for one input in 16 (chosen by the input's bytes, so a finding repeats):
    // making one costs some 50 times what the rest does.
    if (std::hash<std::string>{}(text) % 16 != 0) return 0;
    r.format = "netcdf";
    r.output = "fuzz.nc";
    std::string image;
    if (!exporter::netcdf_image(all, r, image, err)) fail("netcdf", err);
    // Read back from memory: one time entry per sounding.
    int id = -1, dim = -1;
    std::size_t n = 0;
    if (nc_open_mem("fuzz.nc", NC_NOWRITE, image.size(), image.data(), &id) != NC_NOERR) fail("netcdf", "does not open");
    const bool counted = nc_inq_dimid(id, "time", &dim) == NC_NOERR && nc_inq_dimlen(id, dim, &n) == NC_NOERR;
    nc_close(id);
    if (!counted || n != all.size()) fail("netcdf", "time entries");
    return 0;
}
