#!/usr/bin/env bash
# Runs the whole program against the decode floor on every benchmark picture and prints median
# time ratios and peak memory.
#
#   bench/run.sh            # builds build-bench/, draws the pictures once, measures
#
# Settings (environment): REPS turns per picture (8), SIDES picture sides ("4096 8192"),
# OVERLAY_PICTURES pictures for the -o check ("lines-rgb-4096 lines-bit-4096"), OVERLAY_REPS (3),
# BUILD build directory, PICTURES picture directory.
#
# Each turn runs decode_floor, decode_floor with huge pages (the page policy the program uses
# for its own large blocks, given to the floor through glibc's tunable), the program, and the
# program with -e, one after another, each turn starting with the next of them; ratios are taken
# within a turn and the median of the turns is printed, so load that drifts during the run hits
# every side alike. Wall time comes from the shell's clock; CPU time (user + system, 10 ms steps)
# and peak memory ("Maximum resident set size") from GNU time -v. On a busy machine the CPU
# column is the steadier one: it leaves out the time spent waiting for a core.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
pictures=${PICTURES:-$build/bench-pictures}
reps=${REPS:-8}
sides=${SIDES:-"4096 8192"}
overlay_pictures=${OVERLAY_PICTURES-"lines-rgb-4096 lines-bit-4096"}
overlay_reps=${OVERLAY_REPS:-3}
gnu_time=/usr/bin/time

[ -x "$gnu_time" ] || { echo "run.sh: needs GNU time at $gnu_time (apt-get install time)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON \
  -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter decode_floor write_floor make_pictures >/dev/null

mkdir -p "$pictures"
for side in $sides; do
  [ -f "$pictures/noise-bit-$side.png" ] || "$build/make_pictures" "$side" "$pictures"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command with its output discarded; prints "<wall seconds> <peak KiB> <CPU seconds>".
measure() {
  local start end
  start=$(date +%s%N)
  "$gnu_time" -v -o "$scratch/time" "$@" >/dev/null
  end=$(date +%s%N)
  awk -F': ' -v wall="$(( (end - start) / 1000 ))e-6" '
    /Maximum resident set size/ {rss = $2}
    /User time|System time/ {cpu += $2}
    END {print wall, rss, cpu}' "$scratch/time"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

floor="$build/decode_floor"
program="$build/tessimeter"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)   turns per picture: $reps"
if ((reps > 0)); then
printf '%-18s %9s %11s %10s %8s %10s %10s %9s\n' picture run/floor run/floorHP cpu/floorHP \
  -e/run "peak run" "peak floor" peak/fl
: >"$scratch/summary"
for side in $sides; do
  for drawing in lines noise; do
    for kind in rgb grey bit rgba; do
      name=$drawing-$kind-$side
      file="$pictures/$name.png"
      : >"$scratch/turns"
      for ((turn = 0; turn < reps; ++turn)); do
        # Each turn starts with the next of the four, so no side always runs first.
        for ((step = 0; step < 4; ++step)); do
          case $(((turn + step) % 4)) in
            0) read -r f fm _ < <(measure "$floor" "$file") ;;
            1) read -r h _ hc < <(GLIBC_TUNABLES=glibc.malloc.hugetlb=1 measure "$floor" "$file") ;;
            2) read -r r rm rc < <(measure "$program" -i "$file") ;;
            3) read -r e _ < <(measure "$program" -e -i "$file") ;;
          esac
        done
        echo "$f $h $r $e $fm $rm $hc $rc" >>"$scratch/turns"
      done
      vs_floor=$(awk '{print $3 / $1}' "$scratch/turns" | median)
      vs_huge=$(awk '{print $3 / $2}' "$scratch/turns" | median)
      cpu_huge=$(awk '{print ($7 > 0 ? $8 / $7 : 0)}' "$scratch/turns" | median)
      edge=$(awk '{print $4 / $3}' "$scratch/turns" | median)
      peak_floor=$(awk '{print $5}' "$scratch/turns" | median)
      peak_run=$(awk '{print $6}' "$scratch/turns" | median)
      peak=$(awk -v r="$peak_run" -v f="$peak_floor" 'BEGIN {print r / f}')
      printf '%-18s %8.2fx %10.2fx %9.2fx %7.2fx %7.0f MB %7.0f MB %8.2fx\n' "$name" "$vs_floor" \
        "$vs_huge" "$cpu_huge" "$edge" "$((peak_run / 1024))" "$((peak_floor / 1024))" "$peak"
      echo "$kind $vs_floor $vs_huge $cpu_huge $edge $peak" >>"$scratch/summary"
    done
  done
done

echo
echo "medians over all sides and drawings:"
printf '%-6s %9s %11s %10s %8s %9s\n' kind run/floor run/floorHP cpu/floorHP -e/run peak/fl
for kind in rgb grey bit rgba; do
  printf '%-6s' "$kind"
  for column in 2 3 4 5 6; do
    value=$(awk -v k="$kind" -v c="$column" '$1 == k {print $c}' "$scratch/summary" | median)
    printf ' %*.2fx' "$(((column == 3) ? 10 : (column == 4) ? 9 : (column == 5) ? 7 : 8))" "$value"
  done
  echo
done
fi

# -o: the whole run against the time that write_image alone takes for the same overlays.
if [ -n "$overlay_pictures" ]; then
  echo
  echo "-o against its own PNG writes (turns: $overlay_reps)"
  printf '%-18s %8s\n' picture ratio
  for name in $overlay_pictures; do
    : >"$scratch/turns"
    for ((turn = 0; turn < overlay_reps; ++turn)); do
      rm -rf "$scratch/copies" "$scratch"/out.*.png && mkdir "$scratch/copies"
      read -r r _ _ < <(measure "$program" -i "$pictures/$name.png" -o "$scratch/out")
      w=$("$build/write_floor" "$scratch/copies" "$scratch"/out.*.png)
      echo "$r $w" >>"$scratch/turns"
    done
    printf '%-18s %7.3fx\n' "$name" "$(awk '{print $1 / $2}' "$scratch/turns" | median)"
  done
fi
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
