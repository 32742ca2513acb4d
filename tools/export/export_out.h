// The writers of vorn-export: CSV tables, one JSON document, one netCDF file.
#pragma once
#include <string>
#include <vector>

#include "sounding_data.h"

namespace vorn::exporter {

struct Selection {
    bool characteristics = false, profiles = false, traces = false;
};

struct Request {
    Selection what;
    double grid_km = 1.0;     // step of the common height grid (netCDF)
    std::string output;       // OUT; CSV side tables are named after it
    std::string history;      // the command line, for the netCDF history attribute
};

// Shortest text that reads back to the same value; "" for NaN.
std::string number(float v);
std::string number(double v);

// Name of CSV table `table` for OUT: OUT itself for the first table, else OUT with "_<table>"
// before its extension.
std::string side_name(const std::string& out, const std::string& table);

// Each returns false with `error` set on failure; `written` receives the files written.
bool write_csv(const std::vector<soundings::Sounding>& s, const Request& r, std::vector<std::string>& written,
               std::string& error);
bool write_json(const std::vector<soundings::Sounding>& s, const Request& r, std::string& error);
bool write_netcdf(const std::vector<soundings::Sounding>& s, const Request& r, std::string& error);

}  // namespace vorn::exporter
