#!/usr/bin/env bash
# The tests of several runs at once on threads (the batch, one file on several threads, runs of
# the library moved between threads, the trials of the uncertainty) under ThreadSanitizer.
set -euo pipefail
b="$VORN_CI_WORK/build-tsan"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON -DVORN_BENCH=OFF \
  -DVORN_TEST_DATA="$(pwd)/../shared/data" >/dev/null
cmake --build "$b" -j "$(nproc)" --target vorn vorn-synth test_batch test_e2e test_run
TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  ctest --test-dir "$b" -R '^(Batch|Threads|RunApi|Uncertainty)\.' -j "$(nproc)" --output-on-failure --timeout 900
