#!/usr/bin/env bash
# The Python module built with Debian's python3 and its pytest tests, run through ctest.
set -euo pipefail
b="$VORN_CI_WORK/build-python"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DVORN_BENCH=OFF -DVORN_TEST_DATA="$(pwd)/../shared/data" >/dev/null
# The module and the programs its tests compare with.
cmake --build "$b" -j "$(nproc)" --target _vorn vorn vorn-synth vorn-export
ctest --test-dir "$b" -L python --no-tests=error --output-on-failure --timeout 600
