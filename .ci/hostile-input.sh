#!/usr/bin/env bash
# CI for hostile input: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (with
# LeakSanitizer's check at every test's exit), the reader's and writer's error paths under
# valgrind, and a bounded fuzz run that fails on any finding, with Debian's libpng source built
# into the fuzz target (the step fails when that source cannot be had).
# Changes the machine: installs clang, valgrind and dpkg-dev when missing, and adds a deb-src
# entry for Debian's sources to apt when there is none. Safe to run again: what is in place is
# kept, and the libpng source fetched into build-fuzz/ is reused.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${TESSIMETER_FUZZ_SECONDS:-180}
jobs=$(nproc)

missing=()
command -v clang++ >/dev/null || missing+=(clang)
command -v valgrind >/dev/null || missing+=(valgrind)
command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
apt=(apt-get -o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -gt 0 ]; then
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
fi

echo "== the test suite under the sanitizers"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build-sanitize -DTESSIMETER_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -j "$jobs" --output-on-failure

echo "== the reader and writer under valgrind"
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs"
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect)
"${memcheck[@]}" build/tessimeter_tests --gtest_filter='ReadImage.*:WriteImage.*' >/dev/null
# The program's own error paths: each must end with its message and status 1, nothing lost.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
expect_failure() {
  local status=0
  "${memcheck[@]}" "$@" >/dev/null 2>"$scratch/err" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "status $status from: $*" >&2
    cat "$scratch/err" >&2
    exit 1
  fi
}
for input in testing/pngsuite/x*.png testing/png-crashers/*.png "$scratch/missing.png"; do
  if build/tessimeter -i "$input" >/dev/null 2>&1; then
    "${memcheck[@]}" build/tessimeter -i "$input" >/dev/null 2>"$scratch/err" ||
      { cat "$scratch/err" >&2; exit 1; }
  else
    expect_failure build/tessimeter -i "$input"
  fi
done
touch "$scratch/plain"
expect_failure build/tessimeter -i examples/square.png -o "$scratch/plain/out"
mkdir -p "$scratch/blocked/out.03.png"
expect_failure build/tessimeter -i examples/square.png -o "$scratch/blocked/out"
if [ -e /dev/full ]; then
  expect_failure sh -c 'exec "$@" >/dev/full' sh "${memcheck[@]}" build/tessimeter -i examples/square.png
fi

echo "== fuzzing for ${fuzz_seconds} s"
# libpng's source, built into the fuzz target with the same instrumentation, lets coverage inside
# the decoder guide the fuzzer. Debian's source package of the libpng the system has.
mkdir -p build-fuzz/libpng
fetch_libpng() {
  (cd build-fuzz/libpng && { apt-get source -qq libpng1.6/bookworm || apt-get source -qq libpng1.6; }) \
    >build-fuzz/libpng/apt-source.log 2>&1
}
if [ -z "$(ls -d build-fuzz/libpng/libpng1.6-*/ 2>/dev/null)" ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
    ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/tessimeter-deb-src.sources
  fi
  fetch_libpng || { "${apt[@]}" update -qq && fetch_libpng; } || true
fi
libpng_source=$(ls -d "$PWD"/build-fuzz/libpng/libpng1.6-*/ 2>/dev/null | head -1)
if [ -z "$libpng_source" ] || [ ! -f "$libpng_source/png.h" ]; then
  cat build-fuzz/libpng/apt-source.log >&2 || true
  echo "libpng's source could not be fetched (apt-get source libpng1.6): not fuzzing" >&2
  exit 1
fi
libpng_version=$(sed -n 's/^#define PNG_LIBPNG_VER_STRING "\(.*\)"$/\1/p' "$libpng_source/png.h")
echo "fuzzing libpng $libpng_version from ${libpng_source%/}, built into the fuzz target"
cmake -S . -B build-fuzz -DTESSIMETER_FUZZ=ON -DTESSIMETER_TESTS=OFF \
  -DTESSIMETER_FUZZ_LIBPNG_SOURCE="${libpng_source%/}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target tessimeter_fuzz
mkdir -p build-fuzz/corpus build-fuzz/findings
seeds=(testing/pngsuite testing/png-crashers)
[ -d fuzz/regressions ] && seeds=(fuzz/regressions "${seeds[@]}")
# Findings land in build-fuzz/findings; each one becomes a named file in fuzz/regressions.
build-fuzz/tessimeter_fuzz -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2560 \
  -close_fd_mask=3 -print_final_stats=1 -dict=fuzz/png.dict \
  -artifact_prefix=build-fuzz/findings/ \
  build-fuzz/corpus "${seeds[@]}"
