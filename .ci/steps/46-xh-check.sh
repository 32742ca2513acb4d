#!/usr/bin/env bash
# The certified model-height searches and the QP look-ahead in check mode (VORN_XH_CHECK: every
# search is rerun the plain way, and every fit-error sweep stopped at its limit is run in full;
# VORN_QP_CHECK: the look-ahead's growths are rerun one by one; a
# difference aborts) on the example, the shared samples, the archive day in one
# file and two synthetic files; each output also equals the CI build's.
set -euo pipefail
src="$(pwd)"
data="$(cd "$src/../shared/data" && pwd)"
b="$VORN_CI_WORK/build-xhcheck"
cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_BENCH=OFF \
  -DVORN_XH_CHECK=ON -DVORN_QP_CHECK=ON -DVORN_DATA_SOURCE="$data" >"$VORN_CI_WORK/xhcheck-configure.log" 2>&1 ||
  { cat "$VORN_CI_WORK/xhcheck-configure.log"; exit 1; }
cmake --build "$b" -j "$(nproc)" --target vorn vorn-synth vorn_tables >/dev/null
run="$VORN_CI_WORK/xhcheck-run"
rm -rf "$run" && mkdir -p "$run"
cat "$data"/archive/TR169_2020095/* >"$run/day.sao"
"$b/vorn-synth" --records 300 --vary --seed 1 "$run/synth1.sao" 2>/dev/null
"$b/vorn-synth" --records 300 --vary --seed 2 "$run/synth2.sao" 2>/dev/null
n=0
for in in "$src/examples/example.sao" "$data"/sao/* "$run/day.sao" "$run/synth1.sao" "$run/synth2.sao"; do
  o="$run/$(basename "$in").out"
  (cd "$run" && VORN_DATA="$data" "$b/vorn" "$in" "$o.check" >"$o.check.stdout" 2>"$o.check.stderr") ||
    { tail -5 "$o.check.stderr"; exit 1; }
  (cd "$run" && VORN_DATA="$data" "$VORN_CI_WORK/build/vorn" "$in" "$o.plain" >"$o.plain.stdout" 2>/dev/null)
  cmp "$o.check" "$o.plain" && cmp "$o.check.stdout" "$o.plain.stdout"
  n=$((n + 1))
done
echo "xh-check: $n passed, 0 failed"
