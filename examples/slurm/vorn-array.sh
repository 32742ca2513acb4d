#!/usr/bin/env bash
# A Slurm job array over a list of SAO files: the list is cut into one contiguous chunk per
# array task, and each task runs `vorn batch --resume --shared --report` on its chunk with the
# cores Slurm gave it; the tasks share the output folder (--shared: batches of the same settings
# only). A task that is run again (a failed or pre-empted task, or the whole array submitted
# again) skips the files whose outputs the folder's manifest shows complete and unchanged, and
# redoes the failed and missing ones.
#
#   find archive -type f \( -name '*.sao' -o -name '*.SAO' \) | sort > files.txt
#   sbatch --array=0-99 examples/slurm/vorn-array.sh files.txt results [vorn batch options]
#
# Paths in the list are taken relative to the folder sbatch was called in and keep their
# relative paths below the output folder. Each task writes results/reports/task-<id>.csv; the
# program is `vorn` from PATH unless VORN names it.
#SBATCH --job-name=vorn
#SBATCH --cpus-per-task=8
#SBATCH --output=vorn-%A_%a.log
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-N $0 FILE-LIST OUT-DIR [vorn batch options]" >&2
  exit 2
fi
list="$1" out="$2"
shift 2
task=$(( ${SLURM_ARRAY_TASK_ID:-0} - ${SLURM_ARRAY_TASK_MIN:-0} ))
tasks=${SLURM_ARRAY_TASK_COUNT:-1}
total=$(grep -c . "$list" || true)
per=$(( (total + tasks - 1) / tasks ))
first=$(( task * per + 1 ))
last=$(( first + per - 1 ))
if [ "$per" -eq 0 ] || [ "$first" -gt "$total" ]; then
  echo "task $task of $tasks: no files (the list holds $total)"
  exit 0
fi
mkdir -p "$out/reports"
echo "task $task of $tasks: files $first to $(( last < total ? last : total )) of $total"
grep . "$list" | sed -n "${first},${last}p" |
  "${VORN:-vorn}" batch -j "${SLURM_CPUS_PER_TASK:-$(nproc)}" --resume --shared \
    --report "$out/reports/task-${SLURM_ARRAY_TASK_ID:-0}.csv" -o "$out" "$@" --files-from -
