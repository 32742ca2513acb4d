// The run driver: command line, files, the record loop, decoding and result collection.
#pragma once
#include <string>
#include <vector>

namespace vorn {

// Reads the positional arguments into the run settings (DHSTEP, QPTOL clamped) and the
// input and output names, with the defaults of the command line.
void set_run_settings(const std::vector<std::string>& positional, std::string& in, std::string& out);

// The whole program; returns the process exit status.
int run_main(int argc, char** argv);

}  // namespace vorn
