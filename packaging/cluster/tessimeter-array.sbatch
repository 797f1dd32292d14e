#!/usr/bin/env bash
# One task of a Slurm job array: measures share K of N of a list of pictures and leaves it as a
# complete CSV part, or leaves nothing. tessimeter-join.sbatch joins the parts afterwards.
#
#   sbatch tessimeter-array.sbatch LIST OUTDIR [REPORT-OPTIONS...]
#
# LIST holds the pictures' names, one a line (with -0 among the options: NUL-separated); relative
# names are read from the folder sbatch was called in. Task K of N (K counted from 1 along the
# array) measures names floor((K-1)*n/N) .. floor(K*n/N)-1 of the n names (tessimeter-report
# --part K/N) and writes OUTDIR/part-K.csv, task 1 with the header, and then OUTDIR/part-K.done
# with its exit status. A part without its .done file is not complete. Each task first removes
# OUTDIR/results.csv, which only this run's join may write again.
#
# Edit these for your list and cluster (or override them on the sbatch command line):
#   --array      the number of tasks N, as 1-N (a range with step 1; %M runs at most M at once)
#   --time       one task's share: n/N pictures times the time of one, with room to spare
#   --cpus-per-task  pictures a task measures at once
#   --mem-per-cpu    the largest picture's peak (a task measures a picture per CPU): about 3
#                    bytes a pixel plus 1.3 bytes a pixel of the square it is padded to (its
#                    longer side rounded up to a power of two): 5000 x 3000 about 150M,
#                    20000 x 20000 2.6G
#SBATCH --job-name=tessimeter
#SBATCH --array=1-4
#SBATCH --time=01:00:00
#SBATCH --cpus-per-task=1
#SBATCH --mem-per-cpu=1G
#SBATCH --output=tessimeter-%A_%a.out
set -uo pipefail

(($# >= 2)) || { echo "usage: sbatch tessimeter-array.sbatch LIST OUTDIR [REPORT-OPTIONS...]" >&2; exit 2; }
list=$1 out=$2
shift 2
report=${TESSIMETER_REPORT:-tessimeter-report}

: "${SLURM_ARRAY_TASK_ID:?run this with sbatch as a job array (--array=1-N)}"
first=$SLURM_ARRAY_TASK_MIN tasks=$SLURM_ARRAY_TASK_COUNT
if ((SLURM_ARRAY_TASK_MAX - first + 1 != tasks)); then
  echo "tessimeter-array: --array must be one range with step 1, such as 1-$tasks" >&2
  exit 2
fi
k=$((SLURM_ARRAY_TASK_ID - first + 1))

mkdir -p "$out" || exit 2
part=$out/part-$k.csv
partial=$out/.part-$k.csv.$SLURM_ARRAY_JOB_ID
# This run's table is made by its join: an older one would read as this run's. So would this
# task's part or partial file from an earlier run.
rm -f "$out/results.csv" "$part" "$out/part-$k.done" "$out/.part-$k.csv."*
header=(--no-header)
((k == 1)) && header=()
# Threads as Slurm gave cores; the memory budget as Slurm gave memory (megabytes), so the report
# waits with a large picture instead of the kernel ending the task.
budget=${SLURM_MEM_PER_NODE:-$((${SLURM_MEM_PER_CPU:-0} * ${SLURM_CPUS_PER_TASK:-1}))}
memory=()
((budget > 0)) && memory=(--memory "${budget}M")

# Slurm ends a task (scancel, the time limit) with SIGTERM, and SIGKILL a while later; --signal
# can send one earlier. Each leaves no partial file; what a SIGKILL alone leaves, the join sweeps.
report_pid=''
stop() {
  [[ -z $report_pid ]] || kill -TERM "$report_pid" 2>/dev/null
  wait 2>/dev/null
  rm -f "$partial" "$partial.done"
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 138' USR1
trap 'stop 140' USR2
trap 'stop 143' TERM
"$report" --csv "${header[@]}" --part "$k/$tasks" -j "${SLURM_CPUS_PER_TASK:-1}" "${memory[@]}" \
  "$@" - <"$list" >"$partial" &
report_pid=$!
wait "$report_pid"
status=$?
report_pid=''
# 0: every picture measured, 1: some failed and their rows say why. Anything else (a usage
# error, a signal) leaves no part, so the join reports this task as not finished.
if ((status <= 1)); then
  mv -f "$partial" "$part" &&
    printf 'job=%s task=%s tasks=%s first=%s status=%s\n' \
      "$SLURM_ARRAY_JOB_ID" "$k" "$tasks" "$first" "$status" >"$partial.done" &&
    mv -f "$partial.done" "$out/part-$k.done"
else
  rm -f "$partial"
fi
exit "$status"
