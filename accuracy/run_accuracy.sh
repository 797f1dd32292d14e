#!/usr/bin/env bash
# Measures shapes of known dimension, drawn by examples/draw_fractal, and prints the accuracy
# table of accuracy/README.md (Markdown).
#
#   accuracy/run_accuracy.sh [--update | --check] [BUILD_DIR]
#
# BUILD_DIR (default build, from the top of the repository) holds tessimeter, draw_fractal and
# evaluate_range; TESSIMETER, DRAW_FRACTAL and EVALUATE_RANGE name other programs, JOBS the number of pictures drawn and
# measured at once (default: all cores).
# --update writes the table into accuracy/README.md between its accuracy markers and redraws
# the overlay picture docs/carpet-boxes.png; --check fails when accuracy/README.md's table
# differs from a new run.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=print
case ${1:-} in
  --update | --check) mode=${1#--} && shift ;;
esac
build=${1:-build}
tessimeter=${TESSIMETER:-$build/tessimeter}
draw_fractal=${DRAW_FRACTAL:-$build/draw_fractal}
evaluate_range=${EVALUATE_RANGE:-$build/evaluate_range}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shape, its similarity dimension log(pieces) / log(scale) as pieces and scale, picture sides.
# carpet and vicsek are drawn on powers of 3 only, so that each of their cells is whole pixels.
shapes='sierpinski 3 2 1024 2048 4096 8192
koch 4 3 1024 2048 4096 8192
carpet 8 3 2187 6561
vicsek 5 3 2187 6561
hilbert 4 2 1024 2048 4096 8192
square 4 2 1024 2048 4096 8192
line 2 2 1024 2048 4096 8192'

# One picture: draw it, then measure with the default radii and with radii 0 to L - 2, where
# 2^L is the padded side (levels 0 to L; L - 1 is the last that a fit may reach), and find its
# suggested range ("start end dimension", or "none none none").
measure() {
  local shape=$1 side=$2 png=$work/$1-$2.png
  "$draw_fractal" "$shape" "$side" "$png"
  local levels
  levels=$("$tessimeter" -v -i "$png" | wc -l)
  local top=$((levels - 1))
  local suggested
  suggested=$("$evaluate_range" "$png" | awk '{ print $3 == "none" ? "none none none" : $3 " " $4 " " $5 }')
  printf '%s %s %s %s %s %s\n' "$shape" "$side" "$top" \
    "$("$tessimeter" -i "$png")" "$("$tessimeter" -r 0 -R $((top - 2)) -i "$png")" "$suggested"
  rm -f "$png"
}
export -f measure
export work tessimeter draw_fractal evaluate_range

echo "$shapes" | awk '{ for (i = 4; i <= NF; ++i) print $1, $i }' |
  xargs -n 2 -P "$jobs" bash -c 'measure "$1" "$2"' bash >"$work/results"

table() {
  echo '| shape | side (px) | theory | radii 1 to 3 | error | radii 0 to L - 2 | error | suggested range | error |'
  echo '|---|---:|---:|---:|---:|---:|---:|---:|---:|'
  # The results in the order of the list above, whatever order the jobs ended in.
  awk 'function error(e) { return e < 0.00005 && e > -0.00005 ? "0" : sprintf("%+.4f", e) }
    NR == FNR { result[$1 " " $2] = $0; next }
    {
      theory = log($2) / log($3)
      # Whole dimensions as they are, the others as the logarithm they are.
      name = $2 == $3 ? "1" : $2 == $3 * $3 ? "2" : sprintf("log%d %d = %.5f", $3, $2, theory)
      for (i = 4; i <= NF; ++i) {
        split(result[$1 " " $i], r, " ")
        suggested = r[6] == "none" ? "none" : sprintf("%s (%d to %d)", r[8], r[6], r[7])
        printf "| %s | %d | %s | %s | %s | %s (L = %d) | %s | %s | %s |\n",
          $1, $i, name, r[4], error(r[4] - theory), r[5], r[3], error(r[5] - theory),
          suggested, r[6] == "none" ? "" : error(r[8] - theory)
      }
    }' "$work/results" - <<<"$shapes"
}

table >"$work/table"
# The rule's own test set: shapes drawn at other sizes and places, every range compared.
{
  echo
  echo 'The suggested range on the test set of `accuracy/evaluate_range` (shapes of other sizes,'
  echo 'cells of fractional pixels, margins that move them off the box grid):'
  echo
  "$evaluate_range"
} >>"$work/table"

document=accuracy/README.md
begin='<!-- accuracy table: accuracy/run_accuracy.sh --update -->'
end='<!-- end of accuracy table -->'
replace() {
  awk -v begin="$begin" -v end="$end" -v table="$work/table" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$document"
}

case $mode in
  print) cat "$work/table" ;;
  update)
    grep -qxF "$begin" "$document" || { echo "$document has no accuracy markers" >&2; exit 1; }
    replace >"$work/README.md" && cp "$work/README.md" "$document"
    # The overlay: a carpet of 243 pixels under boxes of 8, whose grid its holes never fit.
    "$draw_fractal" carpet 243 "$work/carpet.png"
    "$tessimeter" -i "$work/carpet.png" -o "$work/carpet" >/dev/null
    cp "$work/carpet.03.png" docs/carpet-boxes.png
    ;;
  check)
    if ! replace | diff -u "$document" -; then
      echo "$document's accuracy table is out of date: run accuracy/run_accuracy.sh --update" >&2
      exit 1
    fi
    echo "$document's accuracy table matches a new run"
    ;;
esac
