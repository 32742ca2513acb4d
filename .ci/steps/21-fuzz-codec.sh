#!/usr/bin/env bash
# A short run of the fuzz target of the SAO reader and writer alone.
set -euo pipefail
bash scripts/run-fuzz "${VORN_CODEC_FUZZ_SECONDS:-30}" "$VORN_CI_WORK/build-fuzz" codec
