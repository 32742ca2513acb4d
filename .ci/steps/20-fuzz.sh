#!/usr/bin/env bash
# A short run of the whole-pipeline fuzz target.
set -euo pipefail
bash scripts/run-fuzz "${VORN_FUZZ_SECONDS:-60}" "$VORN_CI_WORK/build-fuzz"
