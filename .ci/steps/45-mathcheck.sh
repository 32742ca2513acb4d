#!/usr/bin/env bash
# The bottomside model's correctly rounded functions against an independent correctly rounded
# reference (vorn-mathcheck --quick: every 64th float for exp and cosh, a sample of the model's
# bases and exponents for pow); no mismatch and no undecided input.
set -euo pipefail
src="$(pwd)"
bash scripts/setup mathcheck
b="$VORN_CI_WORK/build-mathcheck"
cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_MATHCHECK=ON \
  >"$VORN_CI_WORK/mathcheck-configure.log" 2>&1 || { cat "$VORN_CI_WORK/mathcheck-configure.log"; exit 1; }
cmake --build "$b" -j "$(nproc)" --target vorn-mathcheck >/dev/null
"$b/apps/mathcheck/vorn-mathcheck" --quick
echo "mathcheck: 1 passed, 0 failed"
