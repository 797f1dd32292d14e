#!/usr/bin/env bash
# tessimeter-report --volume on a folder of slices against the decode of the same slices
# (bench/decode_slices), in turns, with median ratios of wall and CPU time and peak memory.
#
#   bench/volume_report.sh     # builds build-bench/, writes the slices once, measures
#
# Settings (environment): REPS turns (5), SIDE slice side (1024), SLICES (512), BUILD, SLICE_DIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
side=${SIDE:-1024}
slices=${SLICES:-512}
dir=${SLICE_DIR:-$build/bench-slices-$side-$slices}
reps=${REPS:-5}
gnu_time=/usr/bin/time

[ -x "$gnu_time" ] || { echo "volume_report.sh: needs GNU time at $gnu_time" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON \
  -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter-report decode_slices >/dev/null
[ -f "$dir/slice$((slices - 1)).png" ] ||
  /usr/bin/python3 "$root/bench/make_slices.py" "$dir" --side "$side" --slices "$slices"

mapfile -t files < <(ls "$dir"/slice*.png | sort -V)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One run: "wall cpu peak_kb" of the command.
measure() {
  "$gnu_time" -f '%e %U %S %M' -o "$scratch/t" "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$scratch/t"
}

: >"$scratch/rows"
for ((turn = 0; turn < reps; turn++)); do
  read -r fw fc fm < <(measure "$build/decode_slices" "${files[@]}")
  read -r rw rc rm < <(measure "$build/tessimeter-report" --volume "$dir")
  read -r jw jc jm < <(measure "$build/tessimeter-report" --volume -j 1 "$dir")
  echo "$fw $fc $fm $rw $rc $rm $jw $jc $jm" >>"$scratch/rows"
done
awk -v side="$side" -v n="$slices" '
  function median(a, k,   i, j, t) {
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  { k++; w[k] = $4 / $1; c[k] = $5 / $2; wj[k] = $7 / $1; cj[k] = $8 / $2; f[k] = $1; m = $6; mj = $9 }
  END {
    printf "%d slices of %d x %d, %d turns; decode alone %.2f s (median)\n", n, side, side, k, median(f, k)
    printf "--volume        wall/decode %.2fx  cpu/decode %.2fx  peak %.0f MB\n", median(w, k), median(c, k), m / 1024
    printf "--volume -j 1   wall/decode %.2fx  cpu/decode %.2fx  peak %.0f MB\n", median(wj, k), median(cj, k), mj / 1024
  }' "$scratch/rows"
