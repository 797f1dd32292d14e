#!/usr/bin/env bash
# Submits the cluster README's Slurm recipe to a one-node Slurm of its own (munged, slurmctld
# and slurmd started for the test, all in a temporary folder) and compares the joined CSV with
# one local run byte for byte; then checks that the join refuses parts that are missing or cut
# short.
#
#   BIN=prefix/bin DRAW=build/draw_fractal SUITE=testing/pngsuite tessimeter-array_test.sh
#
# Needs slurm-wlm and munge; root. The system's own munge and Slurm, if any, are left alone: this
# test's daemons use their own key, socket, ports, state and logs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/test-lib.sh"

begin_run slurm
start_slurm "$tmp"

work=$tmp/work
make_pictures "$work"
export PATH="$here:$BIN:$PATH"
cd "$work"

# wait_job ID: until the job has ended (bounded); prints its state and exit code.
wait_job() {
  local state
  wait_for 240 bash -c "scontrol show job $1 | grep -qE 'JobState=(COMPLETED|FAILED|CANCELLED|TIMEOUT|OUT_OF_MEMORY|NODE_FAIL)'" ||
    { fail "job $1 did not end in 240 s"; scontrol show job "$1"; show_logs "$tmp"; return 1; }
  state=$(scontrol show job "$1" | grep -oE 'JobState=[A-Z_]+|ExitCode=[0-9:]+' | tr '\n' ' ')
  echo "$state"
}
readme() {
  cat "$root/README.md" "$here/README.md" | grep -qxF -- "$1" || fail "the READMEs do not show: $1"
}

# The recipe as the README gives it: the wrapper, then the two sbatch commands it stands for.
# The list holds broken pictures and a missing file; the join's status says pictures failed.
line='tessimeter-submit list.txt results'
readme "$line"
ids=$(bash -c "$line")
echo "$ids"
join=$(sed -n 's/.*join job \([0-9]*\).*/\1/p' <<<"$ids")
state=$(wait_job "$join") || true
echo "join job: $state"
[[ $state == *ExitCode=1:0* ]] || fail "the join job's status does not say that pictures failed: $state"
same results/results.csv local-list.csv || fail "tessimeter-submit: the CSV differs from one local run"
grep -q '54 pictures from 4 tasks, [1-9][0-9]* failed' "tessimeter-$join.out" ||
  fail "the join's summary: $(cat "tessimeter-$join.out")"

dir=$here
first='jid=$(sbatch --parsable "$dir/tessimeter-array.sbatch" list.txt results)'
second='sbatch --dependency=afterany:$jid "$dir/tessimeter-join.sbatch" list.txt results $jid'
readme "$first"
readme "$second"
rm -rf results
join=$(dir=$dir bash -c "$first; $second" | sed -n 's/^Submitted batch job //p')
state=$(wait_job "$join") || true
[[ $state == *ExitCode=1:0* ]] || fail "sbatch by hand: the join job's status: $state"
same results/results.csv local-list.csv || fail "sbatch by hand: the CSV differs from one local run"
array=$(sed 's/job=\([0-9]*\).*/\1/' results/part-1.done)

# A join that sbatch refuses (more memory than the node has): the array, held until then, is
# cancelled before any task runs, and its id was printed.
status=0
ids=$(tessimeter-submit --join-mem=100000000M list.txt refused-join 2>refused-join.err) || status=$?
held=$(sed -n 's/^array job \([0-9]*\).*/\1/p' <<<"$ids")
state=$(scontrol show job "$held" 2>/dev/null | grep -oE 'JobState=[A-Z_]+' | sort -u | tr '\n' ' ' || true)
if ((status != 1)) || [[ -z $held || $state != "JobState=CANCELLED " ]] || ls refused-join/part-* 2>/dev/null; then
  fail "a refused join: status $status, array '$held' $state: $ids $(cat refused-join.err)"
else
  echo "ok: a refused join: $(tail -n 1 refused-join.err)"
fi

# A rerun into the folder of a complete run, placed in another partition, in which task 2 is
# cancelled (Slurm's SIGTERM) and task 3 killed (SIGKILL alone) while they measure: both jobs
# run in that partition, the old table goes at submission, task 2 removes its partial file, the
# join sweeps task 3's and a stale one, and leaves no table.
cat >slow-report <<EOF
#!/bin/sh
[ "\$1" = -V ] || sleep \$((SLURM_ARRAY_TASK_ID == 1 ? 6 : 60))
exec "$BIN/tessimeter-report" "\$@"
EOF
chmod +x slow-report
cp -r results rerun
touch rerun/.part-9.csv.1
ids=$(TESSIMETER_REPORT=$PWD/slow-report tessimeter-submit --partition=other --array=1-3 list.txt rerun)
held=$(sed -n 's/^array job \([0-9]*\).*/\1/p' <<<"$ids")
join=$(sed -n 's/^join job \([0-9]*\).*/\1/p' <<<"$ids")
[[ ! -e rerun/results.csv ]] || fail "a rerun: the old results.csv is still there after submission"
for id in "$held" "$join"; do
  scontrol show job "$id" | grep -q 'Partition=other' || fail "a rerun: job $id is not in partition other"
done
if wait_for 60 bash -c 'ls rerun/.part-2.csv.* && ls rerun/.part-3.csv.*'; then
  scancel "${held}_2"
  scancel --signal=KILL --full "${held}_3"
  wait_for 4 bash -c "! ls rerun/.part-2.csv.*" || fail "a cancelled task left its partial file: $(ls -a rerun)"
else
  fail "a rerun: tasks 2 and 3 did not start"
fi
state=$(wait_job "$join") || true
leftover=$(compgen -G 'rerun/.part-*' || true)
if [[ $state != *ExitCode=3:0* || -e rerun/results.csv || -n $leftover ]]; then
  fail "a rerun with cancelled tasks: join $state, $(ls -A rerun | tr '\n' ' '): $(cat "tessimeter-$join.out")"
else
  echo "ok: a rerun with cancelled tasks leaves no table: $(tr '\n' ' ' <"tessimeter-$join.out")"
fi

# Tasks that all fail (a usage error) leave no part; the join says none finished.
ids=$(tessimeter-submit --array=1-2 list.txt refused -- --tolerance=much)
state=$(wait_job "$(sed -n 's/.*join job \([0-9]*\).*/\1/p' <<<"$ids")") || true
[[ $state == *ExitCode=3:0* && ! -e refused/results.csv ]] || fail "tasks that failed: join $state"

# A part whose task did not finish (no .done), one cut short and one a row short are each
# refused by name, and nothing is joined.
cp -r results cut
rm cut/part-2.done cut/results.csv
head -c -100 results/part-3.csv >cut/part-3.csv
head -n -1 results/part-4.csv >cut/part-4.csv
status=0
bash "$here/tessimeter-join.sbatch" list.txt cut "$array" 2>cut.err || status=$?
if ((status != 3)) || [[ -e cut/results.csv ]] || ! grep -q "task 2 (${array}_2)$" cut.err ||
  ! grep -q "task 3 (${array}_3: cut short)" cut.err ||
  ! grep -q "task 4 (${array}_4: 13 rows for 14 pictures)" cut.err; then
  fail "an incomplete join: status $status: $(cat cut.err)"
else
  echo "ok: an incomplete join is refused: $(tr '\n' ' ' <cut.err)"
fi

# Parts measured over different common ranges are not joined; a range chosen per task is refused
# at submission.
cp -r results ranges
rm ranges/results.csv
python3 - ranges/part-2.csv <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
header = ["file"] + list(csv.reader(open("results/part-1.csv", newline="")))[0][1:]
at = header.index("common_range")
for row in rows:
    row[at] = "2,5"
csv.writer(open(sys.argv[1], "w", newline=""), lineterminator="\n").writerows(rows)
PY
status=0
bash "$here/tessimeter-join.sbatch" list.txt ranges "$array" 2>ranges.err || status=$?
if ((status != 3)) || [[ -e ranges/results.csv ]] || ! grep -q "different common ranges" ranges.err; then
  fail "parts of two common ranges: status $status: $(cat ranges.err)"
else
  echo "ok: parts of two common ranges are refused: $(cat ranges.err)"
fi
status=0
tessimeter-submit list.txt auto -- --common-range auto 2>auto.err || status=$?
((status == 2)) && grep -q "over the whole list once" auto.err ||
  fail "--common-range auto at submission: status $status: $(cat auto.err)"

if ((failures > 0)); then
  show_logs "$tmp"
  echo "tessimeter-array on Slurm: $failures checks failed"
  exit 1
fi
echo "tessimeter-array on Slurm: every check passed"
