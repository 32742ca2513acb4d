#!/usr/bin/env bash
# The netCDF export as CDO and NCO read it: every sounding's time listed by `cdo showtimestamp`,
# the gridded profile read by `cdo sinfon` as time steps on the height axis, and `ncks -m`
# parsing the file; for the example's day (with profiles) and for soundings without any.
set -euo pipefail
bash scripts/setup nctools
src="$(pwd)"
data="$(cd "$src/../shared/data" && pwd)"
b="$VORN_CI_WORK/build"
w="$(mktemp -d)"
trap 'rm -rf "$w"' EXIT
VORN_DATA="$data:$b" "$b/vorn" "$src/examples/example.sao" "$w/ex.sao" 1 0.01 >/dev/null
passed=0
failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else echo "netcdf-tools: FAILED $1"; failed=$((failed + 1)); fi
}
# times NC EXPECTED...: cdo lists exactly these times
times() {
  local nc="$1"
  shift
  local got
  got="$(cdo -s showtimestamp "$nc" 2>/dev/null | tr -s ' ' '\n' | sed '/^$/d' | tr '\n' ' ')"
  [ "$got" = "$* " ] || { echo "cdo showtimestamp $nc: '$got', expected '$* '"; return 1; }
}
# grid NC STEPS LEVELS: cdo takes plasma_frequency on LEVELS heights and time as STEPS steps
grid() {
  local info
  info="$(cdo -s sinfon "$1" 2>/dev/null)"
  echo "$info" | grep -Eq "instant +$3 .*: plasma_frequency" || { echo "$info"; return 1; }
  echo "$info" | grep -Eq "time : $2 steps" || { echo "$info"; return 1; }
  echo "$info" | grep -Eq "height : " || { echo "$info"; return 1; }
}
"$b/vorn-export" --format netcdf --what all -o "$w/day.nc" "$w/ex.sao"
check "day: cdo times" times "$w/day.nc" 2020-06-20T07:00:00 2020-06-20T18:00:00 2020-06-20T18:30:00 2020-06-20T19:00:00
check "day: cdo grid" grid "$w/day.nc" 4 911
check "day: ncks -m" sh -c "ncks -m '$w/day.nc' >/dev/null"
sao="$data/sao"
"$b/vorn-export" --format netcdf --what all -o "$w/plain.nc" "$sao/AS00Q_2003081131505.SAO" \
  "$sao/TR169_2020064101500.SAO" "$sao/BC840_2009336000005.SAO"
check "no profiles: cdo times" times "$w/plain.nc" 2003-03-22T13:15:05 2009-12-02T00:00:05 2020-03-04T10:15:00
check "no profiles: ncks -m" sh -c "ncks -m '$w/plain.nc' >/dev/null"
echo "netcdf-tools: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
