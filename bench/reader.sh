#!/usr/bin/env bash
# The core reader's speed: tessimeter-report and the page's WebAssembly module under Node against
# tessimeter on the 8192 x 8192 benchmark pictures of every kind, in user time. Each turn runs
# tessimeter, then the report, then the module, each a fresh process; the ratios are taken within
# a turn and their median printed, so that a machine whose speed drifts between turns still
# compares fairly. `page` is the module's whole run (Node's start and the module's compilation
# included), `call` its measurement call alone (the file copied in and measured, user time of all
# of Node's threads meanwhile).
#
#   bench/reader.sh             # builds build-bench/, draws the pictures once, measures
#
# Settings (environment): REPS turns (7), SIDE (8192), KINDS (lines-bit noise-bit lines-grey
# noise-grey lines-rgb noise-rgb lines-rgba noise-rgba), BUILD, BUILD_WEB (web/build.sh's build;
# without it the page's column is left out), PICTURES. Needs GNU time at /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
web=${BUILD_WEB:-$root/build-web}
pictures=${PICTURES:-$build/bench-pictures}
reps=${REPS:-7}
side=${SIDE:-8192}
kinds=${KINDS:-lines-bit noise-bit lines-grey noise-grey lines-rgb noise-rgb lines-rgba noise-rgba}
gnu_time=/usr/bin/time

[ -x "$gnu_time" ] || { echo "reader.sh: needs GNU time at $gnu_time (apt-get install time)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON \
  -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter tessimeter-report make_pictures >/dev/null
mkdir -p "$pictures"
[ -f "$pictures/noise-rgba-$side.png" ] || "$build/make_pictures" "$side" "$pictures"
page=false
[ -f "$web/build/tessimeter_web.wasm" ] && command -v node >/dev/null && page=true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Runs a command; prints its user seconds and leaves its output in $scratch/out.
user_time() {
  "$gnu_time" -f '%U' -o "$scratch/time" "$@" >"$scratch/out"
  cat "$scratch/time"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)   turns: $reps   user seconds, medians:"
printf '%-18s %8s %8s %8s %8s %11s %9s %9s\n' picture native report page call report/nat page/nat call/nat
for name in $kinds; do
  file=$pictures/$name-$side.png
  : >"$scratch/turns"
  for ((turn = 0; turn < reps; ++turn)); do
    n=$(user_time "$build/tessimeter" -i "$file")
    r=$(user_time "$build/tessimeter-report" "$file")
    p=0 c=0
    if $page; then
      p=$(user_time node "$root/bench/web_measure.js" "$web" "$file")
      c=$(cut -d' ' -f4 "$scratch/out")
    fi
    echo "$n $r $p $c" >>"$scratch/turns"
  done
  cols=()
  for expr in '$1' '$2' '$3' '$4' '$2/$1' '$3/$1' '$4/$1'; do
    cols+=("$(awk "{print ($expr)}" "$scratch/turns" | median)")
  done
  $page || cols[2]=nan cols[3]=nan cols[5]=nan cols[6]=nan
  printf '%-18s %8.3f %8.3f %8.3f %8.3f %10.2fx %8.2fx %8.2fx\n' "$name-$side" "${cols[@]}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
