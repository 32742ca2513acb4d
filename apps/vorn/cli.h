// The command line of vorn: the classic form `vorn INPUT OUTPUT DHSTEP QPTOL`, `vorn batch`,
// `vorn watch` and `vorn serve` (serve.h).
#pragma once

namespace vorn {

// The usage text of --help.
const char* usage_text();

// The whole program; returns the process exit status.
int run_main(int argc, char** argv);

// `vorn batch ...` (argv[0] is "batch"): many files, one run each, on several threads.
int batch_main(int argc, char** argv);

// `vorn watch ...` (argv[0] is "watch"): files inverted as they arrive in a folder.
int watch_main(int argc, char** argv);

}  // namespace vorn
