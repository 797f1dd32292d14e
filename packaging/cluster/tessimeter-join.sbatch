#!/usr/bin/env bash
# Joins the parts that the tasks of one tessimeter-array.sbatch job left into one CSV, after
# checking that every task finished and every part holds its share; says how many pictures failed.
#
#   sbatch --dependency=afterany:JOBID tessimeter-join.sbatch LIST OUTDIR JOBID [REPORT-OPTIONS...]
#
# afterany, not afterok: a task whose share held a broken picture exits 1, and its part is
# complete all the same. LIST, OUTDIR and the options are the array job's. The table goes to
# OUTDIR/results.csv (complete or not at all). It runs without Slurm too (bash
# tessimeter-join.sbatch ...), to check a folder again.
# It removes the partial files that killed tasks of JOBID left.
# Exit status: 0 every picture measured, 1 some failed (their rows hold the error), 2 usage
# error, 3 some tasks did not finish or a part is not complete (no results.csv).
#SBATCH --job-name=tessimeter-join
#SBATCH --time=00:10:00
#SBATCH --mem=100M
#SBATCH --output=tessimeter-%j.out
set -euo pipefail

me=tessimeter-join
(($# >= 3)) || { echo "usage: $me LIST OUTDIR JOBID [REPORT-OPTIONS...]" >&2; exit 2; }
list=$1 out=$2 job=$3
shift 3
null=0
for option in "$@"; do [[ $option == -0 || $option == --null ]] && null=1; done

# The names as the report reads them: one a line or NUL-separated, empty ones left out.
if ((null)); then
  names=$({ cat "$list"; printf '\0'; } | LC_ALL=C sed -z '/^$/d' | tr -cd '\0' | wc -c)
else
  names=$(LC_ALL=C grep -ac . "$list" || true)
fi

# This job's partial files are what its killed tasks left: all its tasks have ended by now.
rm -f "$out"/.part-*.csv."$job" "$out"/.part-*.csv."$job".done

# Every finished task of this job left part-K.done; parts from other jobs in OUTDIR are stale.
tasks='' first=1
declare -A done_status=()
for sidecar in "$out"/part-*.done; do
  [[ -e $sidecar ]] || continue
  line=$(<"$sidecar")
  [[ $line =~ ^job=([0-9]+)\ task=([0-9]+)\ tasks=([0-9]+)\ first=([0-9]+)\ status=([0-9]+)$ ]] || continue
  [[ ${BASH_REMATCH[1]} == "$job" ]] || continue
  tasks=${BASH_REMATCH[3]} first=${BASH_REMATCH[4]}
  done_status[${BASH_REMATCH[2]}]=${BASH_REMATCH[5]}
done
if [[ -z $tasks ]]; then
  echo "$me: no task of job $job finished (see tessimeter-${job}_*.out); no results.csv" >&2
  exit 3
fi

# Records end at a line feed outside quotes (a quoted file name may hold one); a row failed when
# its error cell is not empty. Also prints the values of column $4 (the common range) it met.
count_rows() {
  awk -v column="$2" -v header="$3" -v range_column="${4:-0}" '
    { line = $0; q += gsub(/"/, "", line); record = (open ? record "\n" : "") $0 }
    q % 2 == 1 { open = 1; next }
    {
      open = 0; q = 0; n++
      if (n == 1 && header) next
      field = 1; inside = 0; empty = 1; value = ""
      for (i = 1; i <= length(record); i++) {
        c = substr(record, i, 1)
        if (c == "\"") inside = !inside
        else if (c == "," && !inside) field++
        if (field == column && c != ",") empty = 0
        if (field == range_column && c != "\"" && (c != "," || inside)) value = value c
      }
      rows++
      if (!empty) bad++
      if (!(value in seen)) { seen[value] = 1; ranges = ranges (ranges == "" ? "" : " ") "[" value "]" }
    }
    END { print rows + 0, bad + 0, open + 0, ranges }' "$1"
}

missing=() rows=0 failed=0 column='' range_column=0 ranges=''
for ((k = 1; k <= tasks; k++)); do
  part=$out/part-$k.csv
  # Task K's share as tessimeter-report --part K/N takes it (tessimeter-join_test.sh runs both).
  share=$(((k * names) / tasks - ((k - 1) * names) / tasks))
  if [[ -z ${done_status[$k]:-} || ! -f $part ]]; then
    missing+=("$k (${job}_$((first + k - 1)))")
    continue
  fi
  if ((k == 1)); then
    column=$(head -n 1 "$part" | tr ',' '\n' | grep -nx error | cut -d : -f 1 || true)
    range_column=$(head -n 1 "$part" | tr ',' '\n' | grep -nx common_range | cut -d : -f 1 || true)
  fi
  if [[ -s $part && -n $(tail -c 1 "$part") ]]; then
    missing+=("$k (${job}_$((first + k - 1)): cut short)")
    continue
  fi
  read -r got bad open seen < <(count_rows "$part" "${column:-17}" $((k == 1)) "${range_column:-0}")
  if ((got != share || open)); then
    missing+=("$k (${job}_$((first + k - 1)): $got rows for $share pictures)")
    continue
  fi
  rows=$((rows + got)) failed=$((failed + bad))
  for r in $seen; do [[ " $ranges " == *" $r "* ]] || ranges+="${ranges:+ }$r"; done
done
# Parts measured over different common ranges do not make one table.
if [[ $ranges == *" "* ]]; then
  echo "$me: the parts used different common ranges ($ranges); no results.csv: give every" \
    "task the range of one whole run, --common-range A,B" >&2
  exit 3
fi

if ((${#missing[@]} > 0)); then
  echo "$me: ${#missing[@]} of $tasks tasks did not finish; no results.csv:" >&2
  printf '  task %s\n' "${missing[@]}" >&2
  ((failed == 0)) || echo "$me: the finished tasks' parts hold $failed failed pictures" >&2
  exit 3
fi
for ((k = 1; k <= tasks; k++)); do cat "$out/part-$k.csv"; done >"$out/.results.csv.$$"
mv -f "$out/.results.csv.$$" "$out/results.csv"
echo "$me: $out/results.csv: $rows pictures from $tasks tasks, $failed failed"
((failed == 0)) || exit 1
