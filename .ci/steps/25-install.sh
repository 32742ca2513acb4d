#!/usr/bin/env bash
# Install from a build of the programs alone (no GoogleTest: -DVORN_TESTS=OFF) into a temporary
# prefix, then run the installed vorn on the bundled example from an unrelated working directory
# with no VORN_DATA: the output must be the same as the build tree's run with the shared data.
# The installed tree, moved elsewhere, must still find its data.
set -euo pipefail
src="$(pwd)"
data="$(cd "$src/../shared/data" && pwd)"
b="$VORN_CI_WORK/build-install"
p="$VORN_CI_WORK/prefix"
cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null 2>&1
cmake --build "$b" -j "$(nproc)" >/dev/null
cmake --install "$b" --prefix "$p" >/dev/null

passed=0
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else echo "install: FAILED $1"; failed=$((failed + 1)); fi
}
files_present() {
  local f
  for f in bin/vorn bin/vorn-synth bin/vorn-tables share/vorn/TECCOF.BIN share/vorn/TECCOF.ASC \
    share/vorn/B0B1DT.BIN share/vorn/B0B1DT.ASC share/vorn/SUNSPT.ASC; do
    [ -f "$p/$f" ] || { echo "install: missing $f"; return 1; }
  done
  for m in $(seq 11 22); do
    [ -f "$p/share/vorn/URSI$m.ASC" ] || [ -f "$p/share/vorn/URSI$m.BIN" ] || { echo "install: missing URSI$m"; return 1; }
  done
}
check "installed files" files_present

run="$(mktemp -d)"
trap 'rm -rf "$run"' EXIT
ex="$src/examples/example.sao"
(cd "$run" && VORN_DATA="$data" "$b/vorn" "$ex" build.sao 1 0.01 >build.out)
(cd "$run" && VORN_DATA="$data" "$VORN_CI_WORK/build/vorn" "$ex" tested.sao 1 0.01 >tested.out)
(cd "$run" && env -u VORN_DATA "$p/bin/vorn" "$ex" installed.sao 1 0.01 >installed.out)
check "installed run = build-tree run" cmp "$run/build.sao" "$run/installed.sao"
check "installed run = tested build's run" cmp "$run/tested.sao" "$run/installed.sao"
check "console output" cmp "$run/build.out" "$run/installed.out"
mv "$p" "$p-moved"
(cd "$run" && env -u VORN_DATA "$p-moved/bin/vorn" "$ex" moved.sao 1 0.01 >moved.out)
check "moved tree" cmp "$run/build.sao" "$run/moved.sao"
rm -rf "$p-moved"
echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
