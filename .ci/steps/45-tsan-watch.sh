#!/usr/bin/env bash
# vorn watch (its worker threads beside the thread that watches and writes the tables) under
# ThreadSanitizer, in the build of 40-tsan.sh: a race ends the program with exit status 66,
# which the tests see.
set -euo pipefail
b="$VORN_CI_WORK/build-tsan"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON -DVORN_BENCH=OFF \
  -DVORN_TEST_DATA="$(pwd)/../shared/data" >/dev/null
targets=(vorn vorn-synth vorn_tables)
cmake --build "$b" --target help | grep -q 'vorn-export' && targets+=(vorn-export)
cmake --build "$b" -j "$(nproc)" --target "${targets[@]}"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" VORN_TEST_TIME_SCALE=4 \
  ctest --test-dir "$b" -R '^Watch\.' -j "$(nproc)" --output-on-failure --timeout 900
