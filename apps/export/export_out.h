// The writers of vorn-export: CSV tables, one JSON document, one netCDF file, each written under
// a temporary name and moved into place only when complete (run/safe_output.h).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "readout/sounding_data.h"
#include "readout/trace_fit.h"
#include "readout/uncertainty.h"

namespace vorn::exporter {

struct Selection {
    bool characteristics = false, profiles = false, traces = false;
};

struct Request {
    std::string format = "csv";  // csv, json or netcdf
    Selection what;
    double grid_km = 1.0;     // step of the common height grid (netCDF)
    std::string output;       // OUT; CSV side tables are named after it
    std::string history;      // the command line, for the netCDF history attribute
    // --scaled-from: the scaled foF2 and foF1 (MHz, NaN when missing) of each sounding, from the
    // input the sounding was inverted from, beside the fitted values of the output.
    bool scaled = false;
    std::vector<std::array<float, 2>> scaled_values;
};

// The fits of all soundings, in order.
std::vector<soundings::TraceFit> trace_fits(const std::vector<soundings::Sounding>& s);

// Shortest text that reads back to the same value; "" for NaN.
std::string number(float v);
std::string number(double v);
// Text of a - b with as many decimals as the longer of the two written as number() writes them
// (6460.037 - 6370 is "90.037", not the binary difference 90.03700000000026).
std::string difference(double a, double b);

// Name of CSV table `table` for OUT: OUT itself for the first table, else OUT with "_<table>"
// before its extension.
std::string side_name(const std::string& out, const std::string& table);

// The files a request writes: OUT and, for CSV, the side tables after the first.
std::vector<std::string> output_names(const Request& r);
// Whether the file at `path` is one vorn-export writes: a CSV file whose first line is the header
// of one of its tables, a JSON document of its format, or a netCDF file whose `source` attribute
// names it.
bool written_by_export(const std::string& path);
// The netCDF part of written_by_export, given the file's first bytes.
bool written_by_export_netcdf(const std::string& path, const std::string& head);

// The CSV tables of a request as (file name, text), the first under OUT; the JSON document.
std::vector<std::pair<std::string, std::string>> csv_tables(const std::vector<soundings::Sounding>& s,
                                                            const Request& r);
std::string json_document(const std::vector<soundings::Sounding>& s, const Request& r);

// Each returns false with `error` set on failure, leaving the files that were there as they
// were; `written` receives the files written.
bool write_csv(const std::vector<soundings::Sounding>& s, const Request& r, std::vector<std::string>& written,
               std::string& error);
bool write_json(const std::vector<soundings::Sounding>& s, const Request& r, std::string& error);
bool write_netcdf(const std::vector<soundings::Sounding>& s, const Request& r, std::string& error);
// The netCDF file built in memory, its bytes into `image` (write_netcdf writes them); the file is
// closed, or aborted, on every path.
bool netcdf_image(const std::vector<soundings::Sounding>& s, const Request& r, std::string& image,
                  std::string& error);

// The companion file of `vorn --uncertainty` (OUT.uncertainty.nc): the soundings of OUT along
// `time` (in the order given: vorn-export's is by station and time) and the common height grid of
// vorn-export, each characteristic of
// uncertainty::characteristic_names() with its _std, _q05 and _q95, and the plasma frequency and
// electron density on the grid likewise. `results` is one per sounding (trials 0 where none were
// made); the noise model goes into the global attributes.
struct UncertaintyFile {
    std::string output;   // the file to write
    std::string history;  // the command line
    uncertainty::Options options;
    std::vector<float> height_km;  // the grid every result is on
};
bool write_uncertainty_netcdf(const std::vector<soundings::Sounding>& s,
                              const std::vector<uncertainty::Result>& results, const UncertaintyFile& f,
                              std::string& error);

}  // namespace vorn::exporter
