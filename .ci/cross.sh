#!/usr/bin/env bash
# CI: the 64-bit and 32-bit Windows programs, cross-built by packaging/cross.sh and tested under
# wine, and the 32-bit Linux program. Each is built with its tests and runs them, and must print
# and write exactly what the native build does (the README's build/, built here only if it is
# missing).
# Changes the machine: installs wine and what packaging/cross.sh installs (the compilers and the
# i386 libraries that are missing, with the i386 architecture and a deb-src entry added to apt).
# Safe to run again: what is in place is kept, and builds in build-cross/ are reused.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
testfiles=$src/testing
work=${TESSIMETER_CROSS_DIR:-$src/build-cross}
native=${TESSIMETER_NATIVE_BUILD:-$src/build}
jobs=$(nproc)
targets=(mingw-x86_64 mingw-i686 linux-i686)
mkdir -p "$work"

step() { echo "== cross: $* (${SECONDS}s)"; }

# What the tests need beyond the builds: wine for the Windows programs, Python for the checks.
install_packages() {
  local packages=(wine wine64 wine32:i386 python3) missing=() package
  step "installing packages"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    apt-get -o DPkg::Lock::Timeout=600 update -q
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  fi
}

start_wine() {
  step "starting wine"
  # Quiet (wine's own lines would land in the programs' stderr), no Mono/Gecko installers, no
  # debugger windows on a crash.
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEPREFIX=$work/wine
  mkdir -p "$WINEPREFIX"
  # Starts that wine itself failed and cmake/wine-retry.sh repeated, reported at the end.
  export TESSIMETER_WINE_RETRY_LOG=$work/wine-retries.log
  rm -f "$TESSIMETER_WINE_RETRY_LOG"
  # One server for every test: starting one for each program costs seconds.
  wineserver -p
  trap 'wineserver -k || true' EXIT
  wineboot -i >/dev/null 2>&1
}

# Both programs are standalone console programs of the right kind: only system DLLs imported,
# and large-address-aware (the 32-bit one would otherwise get 2 GB of address space).
check_exe() {
  local exe=$1 objdump=$2 magic=$3 header dlls
  header=$("$objdump" -p "$exe")
  grep -q "^Magic.*($magic)" <<<"$header" || { echo "$exe is not $magic" >&2; return 1; }
  grep -q '^[[:space:]]*large address aware$' <<<"$header" ||
    { echo "$exe is not large-address-aware" >&2; return 1; }
  grep -q '^Subsystem.*(Windows CUI)' <<<"$header" ||
    { echo "$exe is not a console program" >&2; return 1; }
  dlls=$(awk '/DLL Name:/ {print $3}' <<<"$header" | sort | tr '\n' ' ')
  if [[ $dlls != "KERNEL32.dll msvcrt.dll " ]]; then
    echo "$exe imports $dlls" >&2
    return 1
  fi
  echo "$exe: $magic large-address-aware console program importing $dlls"
}

# Runs one build's program on the set of pictures and compares it with the native build: the
# standard output (line ends aside), the status, and every overlay file byte for byte.
compare_with_native() {
  local label=$1
  shift
  local program=("$@") native=$native/tessimeter out=$work/compare/$label
  local reference=$work/compare/native-$label failures=0 runs=0 picture options name sets
  step "$label: comparing with the native build"
  rm -rf "$out" "$reference" && mkdir -p "$out" "$reference"
  local option_sets=("" "-v" "-e" "-e -v" "-r 0 -R 4" "-m #000 -v")
  for picture in "$src"/examples/*.png "$testfiles"/pngsuite/*.png "$testfiles"/png-crashers/*.png \
    "$work"/drawn/*.png "$work"/strips/*.png; do
    sets=("${option_sets[@]}")
    # The strips pad to 32768 x 32768, 1.4 GB a run: the dimension and the counts only.
    [[ $picture == "$work"/strips/* ]] && sets=("" "-v")
    for options in "${sets[@]}"; do
      read -ra words <<<"$options"
      expected=$("$native" "${words[@]}" -i "$picture" 2>/dev/null; echo "status $?")
      actual=$("${program[@]}" "${words[@]}" -i "$picture" 2>/dev/null | tr -d '\r'
        echo "status ${PIPESTATUS[0]}")
      runs=$((runs + 1))
      if [[ $expected != "$actual" ]]; then
        echo "differs: $options -i $picture" >&2
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        failures=$((failures + 1))
      fi
    done
  done
  # Overlays: the default colours on the examples, others on the drawn shapes' outlines.
  for picture in "$src"/examples/*.png "$work"/drawn/*.png; do
    name=$(basename "$picture" .png)
    options=()
    if [[ $picture == "$work"/drawn/* ]]; then
      name=drawn-$name
      options=(-e -b '#00ff0040' -B '#0000ffc0')
    fi
    "$native" "${options[@]}" -i "$picture" -o "$reference/$name" >/dev/null
    "${program[@]}" "${options[@]}" -i "$picture" -o "$out/$name" >/dev/null
  done
  if ! diff -r "$reference" "$out" >&2; then
    echo "overlay files differ" >&2
    failures=$((failures + 1))
  fi
  # A full disk behind standard output is an error on every platform (the device itself, not
  # the retry script's copy).
  if TESSIMETER_WINE_STDOUT=direct "${program[@]}" -i "$src/examples/koch.png" >/dev/full \
    2>"$work/compare/$label.err" ||
    ! grep -q ': error: ' "$work/compare/$label.err"; then
    echo "a failed write on standard output went unnoticed" >&2
    failures=$((failures + 1))
  fi
  echo "$label: $runs runs and $(find "$out" -name '*.png' | wc -l) overlay files compared," \
    "$failures differences"
  return $((failures > 0))
}

install_packages

if [[ ! -x $native/tessimeter || ! -x $native/draw_fractal ]]; then
  step "native reference build"
  cmake -S "$src" -B "$native" >/dev/null
  cmake --build "$native" -j "$jobs" --target tessimeter draw_fractal
fi
# Shapes at sizes that are not powers of two, drawn by the native build.
mkdir -p "$work/drawn"
for shape in sierpinski:300 koch:100 carpet:81 vicsek:243 hilbert:50 line:37 square:129; do
  "$native/draw_fractal" "${shape%:*}" "${shape#*:}" "$work/drawn/${shape%:*}.png"
done
# The largest legal pictures, 32768 x 1 and 1 x 32768, made here rather than kept.
mkdir -p "$work/strips"
python3 "$src/testing/make_strips.py" "$work/strips"

# The Windows builds list their tests by running them under wine.
start_wine
TESSIMETER_CROSS_DIR=$work bash "$src/packaging/cross.sh" --tests "${targets[@]}"
for target in "${targets[@]}"; do
  step "$target: tests"
  ctest --test-dir "$work/$target/build" --output-on-failure -j "$jobs"
done

step "checking the Windows programs"
check_exe "$work/mingw-x86_64/build/tessimeter.exe" x86_64-w64-mingw32-objdump PE32+
check_exe "$work/mingw-i686/build/tessimeter.exe" i686-w64-mingw32-objdump PE32
readelf -h "$work/linux-i686/build/tessimeter" | grep -q 'Machine:.*Intel 80386' ||
  { echo "the 32-bit Linux program is not 32-bit" >&2; exit 1; }

# tessimeter-report as the Windows README shows it: from cmd, a wildcard that the program expands
# itself, a file name with a letter beyond ASCII, the CSV in UTF-8 whatever the code page.
check_report_in_cmd() {
  local build=$1 dir=$work/compare/cmd-$2 table
  step "$2: tessimeter-report from cmd"
  rm -rf "$dir" && mkdir -p "$dir/pics"
  cp "$src/examples/koch.png" "$dir/pics/5 µm.png"
  cp "$src/examples/square.png" "$dir/pics/B.PNG"
  cp "$build/tessimeter-report.exe" "$dir/"
  (cd "$dir" && bash "$src/cmake/wine-retry.sh" cmd /c \
    'tessimeter-report.exe --csv --plot pics\%s.svg pics\*.png > results.csv') || return 1
  table=$(python3 -c 'import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8", newline="")))
print(";".join(r["file"] + (":" + r["error"] if r["error"] else "") for r in rows))' \
    "$dir/results.csv") || return 1
  if [[ $table != 'pics\5 µm.png;pics\B.PNG' || ! -s "$dir/pics/5 µm.svg" ]]; then
    echo "cmd with pics\*.png gave the rows '$table'" >&2
    return 1
  fi
  echo "$2: cmd's pics\*.png gave the rows $table, and their plots"
}

status=0
check_report_in_cmd "$work/mingw-x86_64/build" mingw-x86_64 || status=1
check_report_in_cmd "$work/mingw-i686/build" mingw-i686 || status=1
retry=$src/cmake/wine-retry.sh
compare_with_native mingw-x86_64 "$retry" "$work/mingw-x86_64/build/tessimeter.exe" || status=1
compare_with_native mingw-i686 "$retry" "$work/mingw-i686/build/tessimeter.exe" || status=1
compare_with_native linux-i686 "$work/linux-i686/build/tessimeter" || status=1
if [[ -s $work/wine-retries.log ]]; then
  echo "wine failed $(grep -c '^wine failed to start' "$work/wine-retries.log") starts, run again:"
  cat "$work/wine-retries.log"
fi
step "done"
exit $status
