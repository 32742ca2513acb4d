#!/usr/bin/env bash
# The source folders include each other one way only.
set -euo pipefail
bash scripts/check-include-arrows
