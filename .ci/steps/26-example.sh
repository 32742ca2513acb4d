#!/usr/bin/env bash
# scripts/run-example on this clone as a new user runs it, then its output checked: every
# sounding of the example that inverts has its TEC, B0 and B1 (no 9999).
set -euo pipefail
bash scripts/run-example
VORN_EXAMPLE_OUT="$(pwd)/build/example-out.sao" "$VORN_CI_WORK/build/tests/test_e2e" \
  --gtest_filter='Example.*' --gtest_brief=1
echo "example: 1 passed, 0 failed"
