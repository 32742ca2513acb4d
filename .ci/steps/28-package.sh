#!/usr/bin/env bash
# vorn as a library: the program alone is installed, a program of its own (examples/consumer)
# is built against the installed tree with find_package(vorn), and it writes the same bytes as
# the installed vorn for the bundled example and the shared samples.
set -euo pipefail
src="$(pwd)"
data="$(cd "$src/../shared/data" && pwd)"
b="$VORN_CI_WORK/build-package"
prefix="$VORN_CI_WORK/package-prefix"
cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_TOOLS=OFF -DVORN_BENCH=OFF \
  -DVORN_DATA_SOURCE="$data" >"$VORN_CI_WORK/package-configure.log" 2>&1 ||
  { cat "$VORN_CI_WORK/package-configure.log"; exit 1; }
cmake --build "$b" -j "$(nproc)" >/dev/null
cmake --install "$b" --prefix "$prefix" >/dev/null
cmake -S "$src/examples/consumer" -B "$VORN_CI_WORK/build-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$VORN_CI_WORK/consumer-configure.log" 2>&1 || { cat "$VORN_CI_WORK/consumer-configure.log"; exit 1; }
cmake --build "$VORN_CI_WORK/build-consumer" >/dev/null

out="$VORN_CI_WORK/package-out"
mkdir -p "$out"
failed=0
for f in "$src/examples/example.sao" "$data"/sao/*.SAO; do
  n="$(basename "$f")"
  (cd "$out" && VORN_DATA="$prefix/share/vorn" "$VORN_CI_WORK/build-consumer/invert_day" "$f" "lib-$n" 2>/dev/null)
  (cd "$out" && "$prefix/bin/vorn" "$f" "cli-$n" 1 0.01 >/dev/null)
  if cmp -s "$out/lib-$n" "$out/cli-$n"; then echo "package: $n same bytes"; else echo "package: FAILED $n"; failed=1; fi
done
exit $failed
