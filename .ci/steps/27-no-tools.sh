#!/usr/bin/env bash
# The program alone (-DVORN_TESTS=OFF -DVORN_TOOLS=OFF) where netCDF, Cairo and pkg-config are
# missing, as the project's find calls see it with those packages disabled: it configures,
# builds, links neither library and writes the same output as the tested build. Without its
# library a tool left to AUTO is left out with one line, and one asked for stops the configuration.
set -euo pipefail
src="$(pwd)"
data="$(cd "$src/../shared/data" && pwd)"
b="$VORN_CI_WORK/build-no-tools"
none=(-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_netCDF=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_Cairo=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)

passed=0
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else echo "no-tools: FAILED $1"; failed=$((failed + 1)); fi
}

cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_TOOLS=OFF "${none[@]}" \
  >"$VORN_CI_WORK/no-tools-configure.log" 2>&1 || { cat "$VORN_CI_WORK/no-tools-configure.log"; exit 1; }
cmake --build "$b" -j "$(nproc)" >/dev/null

no_tools() {
  local t
  for t in vorn-export vorn-plot vorn-synth vorn-mathcheck; do
    [ ! -e "$b/$t" ] || { echo "no-tools: $t was built"; return 1; }
  done
}
no_libraries() {
  ! grep -rlE 'netcdf|cairo|fontconfig' "$b" --include=link.txt
}
check "no tool built" no_tools
check "no netCDF or Cairo linked" no_libraries

run="$(mktemp -d)"
trap 'rm -rf "$run"' EXIT
ex="$src/examples/example.sao"
(cd "$run" && VORN_DATA="$data" "$b/vorn" "$ex" alone.sao 1 0.01 >alone.out)
(cd "$run" && VORN_DATA="$data" "$VORN_CI_WORK/build/vorn" "$ex" tested.sao 1 0.01 >tested.out)
check "output = tested build's output" cmp "$run/tested.sao" "$run/alone.sao"
check "console output" cmp "$run/tested.out" "$run/alone.out"

# Configuring only: the tools' choices without their libraries.
auto_left_out() {
  local log="$run/auto.log"
  cmake -S "$src" -B "$run/auto" -DVORN_TESTS=OFF -DVORN_BENCH=OFF "${none[@]}" >"$log" 2>&1 &&
    grep -q '^-- vorn-export: left out, netCDF' "$log" && grep -q '^-- vorn-plot: left out, Cairo' "$log"
}
asked_fails() {
  local log="$run/asked.log"
  ! cmake -S "$src" -B "$run/asked" -DVORN_TESTS=OFF -DVORN_BENCH=OFF -DVORN_EXPORT=ON "${none[@]}" >"$log" 2>&1 &&
    grep -q 'vorn-export was asked for' "$log"
}
check "AUTO tools left out with one line" auto_left_out
check "a tool asked for stops the configuration" asked_fails
echo "no-tools: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
