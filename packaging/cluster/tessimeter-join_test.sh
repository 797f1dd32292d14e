#!/usr/bin/env bash
# The array's tasks and the join agree on every task's share: each task of tessimeter-array.sbatch
# is run here without Slurm (its variables set by hand), so that tessimeter-report --part splits
# the list, and the join must find each part holding exactly the share it expects and join the
# parts into the whole list, for lists of several lengths (with empty lines, and NUL-separated)
# split into more or fewer tasks than names.
#
#   tessimeter-join_test.sh REPORT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
report=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tessimeter-join.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# split_and_join N TASKS [REPORT-OPTIONS...]: list.txt of N missing pictures, split and joined.
split_and_join() {
  local n=$1 tasks=$2 k status rows
  shift 2
  rm -rf out
  for ((k = 1; k <= tasks; k++)); do
    SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=$tasks \
      SLURM_ARRAY_TASK_COUNT=$tasks TESSIMETER_REPORT=$report \
      bash "$here/tessimeter-array.sbatch" list.txt out "$@" 2>/dev/null || true
  done
  status=0
  bash "$here/tessimeter-join.sbatch" list.txt out 7 "$@" >join.log 2>&1 || status=$?
  # Every picture is missing: the join ends with 1 (pictures failed), not 3 (a part is wrong).
  rows=$(grep -c '^missing-' out/results.csv 2>/dev/null || true)
  if ((status != 1 || rows != n)); then
    fail "$n names in $tasks tasks ($*): the join's status $status, $rows rows: $(cat join.log)"
  fi
}

for n in 1 5 13; do
  for tasks in 1 3 4 8; do
    # Empty lines are no names, for the report and the join alike.
    for ((i = 1; i <= n; i++)); do
      echo "missing-$i.png"
      ((i % 4 == 0)) && echo
    done >list.txt
    split_and_join "$n" "$tasks"
    for ((i = 1; i <= n; i++)); do printf 'missing-%s.png\0' "$i"; done >list.txt
    split_and_join "$n" "$tasks" -0
  done
done
((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "every split joined whole"
