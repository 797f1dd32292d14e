#!/usr/bin/env bash
# CI: tessimeter-report's batch under ThreadSanitizer: many pictures, more threads than cores, a
# tight memory budget, the result equal to one thread's. Installs librsvg2-bin (rsvg-convert, which
# renders the plots in the tests) when it is missing; safe to run twice.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends librsvg2-bin
fi

# Only the program, its tools and its test binary: nothing else is needed here.
targets=(tessimeter-report draw_fractal)

echo "== report: ThreadSanitizer build"
cmake -S . -B build-tsan -DTESSIMETER_TSAN=ON -DTESSIMETER_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j --target "${targets[@]}" tessimeter_tests
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
build-tsan/tessimeter_tests --gtest_filter='Batch.*'
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
# 120 small pictures of several kinds, a broken one and a missing one among them.
for i in $(seq 1 20); do
  for shape in sierpinski koch carpet hilbert square line; do
    build-tsan/draw_fractal "$shape" $((64 + i * 7)) "$pictures/$shape-$i.png"
  done
done
head -c 100 examples/koch.png >"$pictures/broken.png"
list=$( (ls "$pictures"/*.png; echo "$pictures/missing.png") | sort)
jobs=$(($(nproc) * 3))
status=0
build-tsan/tessimeter-report --csv -j "$jobs" --grids 4 --memory 64M - <<<"$list" \
  >"$pictures/tsan.csv" || status=$?
[[ $status == 1 ]] || { echo "expected status 1 (a broken and a missing file), got $status"; exit 1; }
single=0
build-tsan/tessimeter-report --csv -j 1 --grids 4 - <<<"$list" >"$pictures/one.csv" || single=$?
cmp "$pictures/tsan.csv" "$pictures/one.csv"
echo "-j $jobs under ThreadSanitizer: $(($(wc -l <"$pictures/tsan.csv") - 1)) rows, same as -j 1"

# The input paths under AddressSanitizer and UndefinedBehaviorSanitizer: hostile-input.sh runs
# the whole suite, report/report_test.py included, in its sanitizer build.
echo "report: done in ${SECONDS}s"
