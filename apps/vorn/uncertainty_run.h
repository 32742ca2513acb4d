// `vorn --uncertainty N`: after the run, each sounding of INPUT inverted N more times with
// perturbed traces (readout/uncertainty.h), the spreads into OUTPUT.uncertainty.nc.
#pragma once
#include <string>

#include "readout/uncertainty.h"
#include "run/driver.h"

namespace vorn {

// Whether this build can write the companion file (it needs the netCDF export library).
bool uncertainty_available();

// The companion file of a run that wrote req.output from req.input: its name, its trials on
// req.threads threads. Returns the exit status: 0, or 1 after a message on standard error;
// `quiet` leaves out the line that says what was done.
int write_uncertainty(const RunRequest& req, const uncertainty::Options& o, const std::string& history,
                      bool quiet = false);

// The value of --uncertainty (1..100000), --height-sigma, --frequency-sigma (0..1000) or --seed
// (a whole number from 0) into `o`; "" when it is one, else the usage message without the tool.
std::string read_uncertainty_option(const std::string& name, const std::string& value, uncertainty::Options& o);

// OUTPUT.uncertainty.nc.
std::string uncertainty_name(const std::string& output);

}  // namespace vorn
