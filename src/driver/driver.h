// The run driver: command line, files, the record loop, decoding and result collection.
#pragma once

namespace vorn {

// The whole program; returns the process exit status.
int run_main(int argc, char** argv);

}  // namespace vorn
