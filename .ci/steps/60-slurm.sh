#!/usr/bin/env bash
# The Slurm job-array script on a single-node Slurm started for the test; only with
# VORN_CI_SLURM=1 (it installs slurm-wlm and munge and starts their daemons).
set -euo pipefail
if [ "${VORN_CI_SLURM:-0}" != 1 ]; then
  echo "skipped (set VORN_CI_SLURM=1 to run scripts/test-slurm)"
  exit 0
fi
bash scripts/test-slurm "$VORN_CI_WORK/build"
