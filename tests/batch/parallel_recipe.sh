#!/usr/bin/env bash
# The README's GNU parallel recipe, run for real with local job slots: the file list is split
# into one part per job slot and each slot runs `vorn batch --shared` on its part into one output
# folder. The outputs must equal those of one `vorn batch` over the same folder.
# Usage: parallel_recipe.sh VORN VORN-SYNTH EXAMPLE.sao SAMPLE-FOLDER
set -euo pipefail
vorn="$(realpath "$1")" synth="$2" example="$3" samples="$4"
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
archive="$work/archive"
mkdir -p "$archive/st1/2020" "$archive/st2/2021" "$archive/real"
cp "$example" "$archive/st1/2020/example.sao"
cp "$samples"/*.SAO "$archive/real/"
for s in 1 2 3 4 5; do
  "$synth" --records 3 --vary --seed "$s" --profile none "$archive/st2/2021/day$s.sao" >/dev/null 2>&1
done

"$vorn" batch -j 2 -o "$work/one" "$archive" 2>"$work/one.err"

# The recipe, with the host list naming this machine (":") with two job slots.
echo "2/:" > "$work/hosts.txt"
(cd "$archive" && find . -type f \( -name '*.sao' -o -name '*.SAO' \) | sort) > "$work/files.txt"
if ! parallel --will-cite --sshloginfile "$work/hosts.txt" --pipepart -a "$work/files.txt" --block -1 \
  --workdir "$archive" \
  "$vorn" batch -j 2 --resume --shared -o "$work/many" --report "$work/report-{#}.csv" --files-from - \
  2>"$work/many.err"; then
  echo "the recipe failed"; cat "$work/many.err"; exit 1
fi

if ! diff -r -x '.vorn-batch.*' "$work/one" "$work/many"; then
  echo "the recipe's outputs differ from one batch's"; cat "$work/many.err"; exit 1
fi
parts=$(ls "$work"/report-*.csv | wc -l)
lines=$(cat "$work"/report-*.csv | grep -vc '^input,')
files=$(wc -l < "$work/files.txt")
[ "$parts" -ge 2 ] || { echo "the list was not split ($parts parts)"; exit 1; }
[ "$lines" -eq "$files" ] || { echo "reports hold $lines lines for $files files"; exit 1; }
echo "recipe: $files files in $parts parts, outputs equal to one batch's"
