#!/usr/bin/env bash
# tessimeter-report's costs: one picture against a tessimeter run, --grids N against one grid,
# --threshold against the colour mask, and a batch of 200 pictures with -j set to the cores
# against -j 1. Prints median ratios.
#
#   bench/report.sh          # builds build-bench/, draws the pictures once, measures
#
# Settings (environment): REPS turns (5), SIDE of the single pictures (4096), BATCH pictures in
# the batch (200), JOBS threads of the fast batch (the number of cores), BUILD, PICTURES.
# Needs GNU time at /usr/bin/time and libbenchmark-dev (the bench build's decode floor).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
pictures=${PICTURES:-$build/bench-pictures}
reps=${REPS:-5}
side=${SIDE:-4096}
batch=${BATCH:-200}
jobs=${JOBS:-$(nproc)}
gnu_time=/usr/bin/time

[ -x "$gnu_time" ] || { echo "report.sh: needs GNU time at $gnu_time (apt-get install time)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON \
  -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter tessimeter-report decode_floor make_pictures \
  draw_fractal >/dev/null
mkdir -p "$pictures"
[ -f "$pictures/noise-bit-$side.png" ] || "$build/make_pictures" "$side" "$pictures"
mkdir -p "$pictures/batch"
shapes=(sierpinski koch carpet hilbert square line)
for ((i = 0; i < batch; ++i)); do
  file=$pictures/batch/$i.png
  [ -f "$file" ] || "$build/draw_fractal" "${shapes[i % 6]}" $((1000 + i * 5)) "$file"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a command with its output discarded; prints "<wall seconds> <CPU seconds>". CPU time from
# perf's task clock where perf runs (to the microsecond), else from GNU time (10 ms steps).
if perf stat -x, -e task-clock -o /dev/null true 2>/dev/null; then
  measure() {
    local start end
    start=$(date +%s%N)
    perf stat -x, -e task-clock -o "$scratch/time" "$@" >/dev/null || true
    end=$(date +%s%N)
    awk -F, -v wall="$(((end - start) / 1000))e-6" '/task-clock/ {print wall, $1 / 1000}' \
      "$scratch/time"
  }
else
  measure() {
    local start end
    start=$(date +%s%N)
    "$gnu_time" -f '%U %S' -o "$scratch/time" "$@" >/dev/null || true
    end=$(date +%s%N)
    awk -v wall="$(((end - start) / 1000))e-6" '{print wall, $1 + $2}' "$scratch/time"
  }
fi
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

report=$build/tessimeter-report
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)   turns: $reps   cores: $(nproc)"
echo
echo "one picture: tessimeter-report (text, --csv, with its 16 grid positions; --grids 1) against tessimeter -i"
echo "goals: text and csv at most 1.5x, --grids 1 at most 1.1x"
printf '%-18s %9s %9s %9s %9s %9s %9s\n' picture text/run cpu csv/run cpu grids1/run cpu
for name in lines-rgb noise-rgb lines-grey lines-bit noise-rgba; do
  file=$pictures/$name-$side.png
  : >"$scratch/turns"
  for ((turn = 0; turn < reps; ++turn)); do
    read -r t tc < <(measure "$build/tessimeter" -i "$file")
    read -r r rc < <(measure "$report" "$file")
    read -r c cc < <(measure "$report" --csv "$file")
    read -r g gc < <(measure "$report" --grids 1 "$file")
    echo "$t $tc $r $rc $c $cc $g $gc" >>"$scratch/turns"
  done
  printf '%-18s' "$name-$side"
  for pair in '$3/$1' '$4/$2' '$5/$1' '$6/$2' '$7/$1' '$8/$2'; do
    printf ' %8.2fx' "$(awk "{print ($pair)}" "$scratch/turns" | median)"
  done
  echo
done

echo
echo "--grids N: the work after the decode against N times one grid's (CPU time)"
printf '%-18s %6s %12s %10s\n' picture N "(N)/(1)" "limit N"
for name in lines-rgb noise-rgb; do
  file=$pictures/$name-$side.png
  for n in 4 16; do
    : >"$scratch/turns"
    for ((turn = 0; turn < reps; ++turn)); do
      read -r _ f < <(measure "$build/decode_floor" "$file")
      read -r _ one < <(measure "$report" --grids 1 "$file")
      read -r _ many < <(measure "$report" --grids "$n" "$file")
      echo "$f $one $many" >>"$scratch/turns"
    done
    ratio=$(awk '{print ($2 > $1) ? ($3 - $1) / ($2 - $1) : 0}' "$scratch/turns" | median)
    printf '%-18s %6d %11.2fx %10d\n' "$name-$side" "$n" "$ratio" "$n"
  done
done

echo
echo "--threshold: a grey picture by its luminance against the colour mask, --tolerance 128 (CPU time)"
printf '%-18s %12s %12s\n' picture "128/colour" "otsu/colour"
for name in lines-grey noise-grey; do
  file=$pictures/$name-$side.png
  : >"$scratch/turns"
  for ((turn = 0; turn < reps; ++turn)); do
    read -r _ colour < <(measure "$report" --csv --tolerance 128 "$file")
    read -r _ fixed < <(measure "$report" --csv --threshold 128 "$file")
    read -r _ otsu < <(measure "$report" --csv --threshold otsu "$file")
    echo "$colour $fixed $otsu" >>"$scratch/turns"
  done
  printf '%-18s %11.2fx %11.2fx\n' "$name-$side" "$(awk '{print $2 / $1}' "$scratch/turns" | median)" \
    "$(awk '{print $3 / $1}' "$scratch/turns" | median)"
done

echo
echo "$batch pictures: -j $jobs against -j 1 (wall time)"
: >"$scratch/turns"
for ((turn = 0; turn < (reps + 1) / 2; ++turn)); do
  read -r one _ < <(measure "$report" --csv -j 1 "$pictures"/batch/*.png)
  read -r many _ < <(measure "$report" --csv -j "$jobs" "$pictures"/batch/*.png)
  echo "$one $many" >>"$scratch/turns"
done
speedup=$(awk '{print $1 / $2}' "$scratch/turns" | median)
printf 'speed-up %.2fx on %d threads: %.2f x cores (goal at least 0.8)\n' "$speedup" "$jobs" \
  "$(awk -v s="$speedup" -v j="$jobs" 'BEGIN {print s / j}')"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
