#!/usr/bin/env bash
# A short run of the fuzz target of the export library.
set -euo pipefail
bash scripts/run-fuzz "${VORN_EXPORT_FUZZ_SECONDS:-30}" "$VORN_CI_WORK/build-fuzz" export
