#!/usr/bin/env bash
# The whole test suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
b="$VORN_CI_WORK/build-asan"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCH=OFF \
  -DVORN_TEST_DATA="$(pwd)/../shared/data" >/dev/null
cmake --build "$b" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 VORN_TEST_TIME_SCALE=6 \
  ctest --test-dir "$b" -j "$(nproc)" --output-on-failure --timeout 900
