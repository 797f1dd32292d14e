#!/usr/bin/env bash
# The page's speed: 8192 x 8192 RGB pictures measured by its WebAssembly module under Node
# against the native tessimeter, the median of REPS turns (5), each turn a fresh process of
# both. Prints CPU seconds (user + system, from GNU time: steady on a busy machine) of the
# native program, of the module's whole run (Node's start and the module's compilation
# included) and of its measurement call alone, the ratios, and the wall-clock ratio of the whole
# runs. Needs web/build.sh's build in BUILD_WEB (build-web).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
web=${BUILD_WEB:-$root/build-web}
pictures=${PICTURES:-$build/bench-pictures}
reps=${REPS:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON \
  -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter make_pictures >/dev/null
mkdir -p "$pictures"
[ -f "$pictures/noise-rgb-8192.png" ] || "$build/make_pictures" 8192 "$pictures"

gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "web.sh: needs GNU time at $gnu_time (apt-get install time)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Runs a command; prints "<wall seconds> <CPU seconds>" and leaves its output in $scratch/out.
measure() {
  local start end
  start=$(date +%s%N)
  "$gnu_time" -f '%U %S' -o "$scratch/time" "$@" >"$scratch/out"
  end=$(date +%s%N)
  awk -v wall="$(( (end - start) / 1000 ))e-6" '{print wall, $1 + $2}' "$scratch/time"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)   turns per picture: $reps   CPU seconds:"
printf '%-16s %7s %7s %7s %7s %7s %10s\n' picture native module call ratio call/n wall-ratio
for name in lines-rgb-8192 noise-rgb-8192; do
  picture=$pictures/$name.png
  native=() module=() call=() wall=()
  for ((turn = 0; turn < reps; turn++)); do
    read -r native_wall native_cpu < <(measure "$build/tessimeter" -i "$picture")
    read -r module_wall module_cpu < <(measure node "$root/bench/web_measure.js" "$web" "$picture")
    native+=("$native_cpu")
    module+=("$module_cpu")
    call+=("$(cut -d' ' -f3 "$scratch/out")")
    wall+=("$(awk -v m="$module_wall" -v n="$native_wall" 'BEGIN {print m / n}')")
  done
  n=$(printf '%s\n' "${native[@]}" | median)
  m=$(printf '%s\n' "${module[@]}" | median)
  c=$(printf '%s\n' "${call[@]}" | median)
  w=$(printf '%s\n' "${wall[@]}" | median)
  awk -v name="$name" -v n="$n" -v m="$m" -v c="$c" -v w="$w" \
    'BEGIN {printf "%-16s %7.2f %7.2f %7.2f %7.2f %7.2f %10.2f\n", name, n, m, c, m / n, c / n, w}'
done
