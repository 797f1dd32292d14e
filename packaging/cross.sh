#!/usr/bin/env bash
# Cross-builds the programs for other systems into build-cross/TARGET/build (or
# $TESSIMETER_CROSS_DIR/TARGET/build): the 64-bit and 32-bit Windows programs, and with
# linux-i686 the 32-bit Linux program.
#
#   bash packaging/cross.sh [--tests] [TARGET...]    TARGET: mingw-x86_64 (default), mingw-i686
#                                                    (default), linux-i686
#
# For each target a static libpng from Debian's libpng source package (for Windows), then the
# programs, failing when the compiler warned. With --tests also GoogleTest and the test binary,
# whose tests are listed by running it: the Windows ones need wine running (.ci/cross.sh starts
# it and runs the tests). Changes the machine, as root on Debian 12: adds the i386 architecture
# and a deb-src entry for Debian's sources to apt, and installs the compilers and libraries that
# are missing. Safe to run again: what is in place is kept, and the builds are reused.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${TESSIMETER_CROSS_DIR:-$src/build-cross}
tests=0
[[ ${1:-} == --tests ]] && { tests=1; shift; }
targets=("$@")
((${#targets[@]})) || targets=(mingw-x86_64 mingw-i686)
jobs=$(nproc)
mkdir -p "$work"

step() { echo "== cross: $* (${SECONDS}s)"; }

# Runs a command with its output in a log file, shown only when the command fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "failed: $*" >&2
    return 1
  fi
}

install_packages() {
  local packages=(cmake g++ libpng-dev) target missing=() package
  ((tests)) && packages+=(googletest)
  for target in "${targets[@]}"; do
    case $target in
      mingw-x86_64) packages+=(binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev) ;;
      mingw-i686) packages+=(binutils-mingw-w64-i686 g++-mingw-w64-i686-posix libz-mingw-w64-dev) ;;
      linux-i686) packages+=(gcc-multilib g++-multilib libpng-dev:i386 zlib1g-dev:i386) ;;
      *) echo "cross.sh: no target $target (mingw-x86_64, mingw-i686, linux-i686)" >&2; exit 2 ;;
    esac
  done
  step "installing packages"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  # libpng for the Windows builds is built from Debian's source package.
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
    ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/tessimeter-deb-src.sources
  fi
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  # One update, after the i386 architecture and the source entry are in place.
  if ((${#missing[@]})) || ! compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=600 update -q
  fi
  if ((${#missing[@]})); then
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Unpacks libpng's upstream tarball; sets png_source.
fetch_libpng() {
  local dir=$work/libpng-source tarball
  # Kept from an earlier run: the same source, so the libpng builds stay up to date.
  png_source=$(compgen -G "$dir/libpng-1.6.*" | head -n 1) || true
  [[ -n $png_source && -f $png_source/png.h ]] && return
  step "fetching libpng's source"
  rm -rf "$dir" && mkdir -p "$dir"
  # apt-get fails when Debian's patch files are missing, yet the upstream tarball it needs arrives.
  (cd "$dir" && apt-get source --download-only libpng1.6 >apt-source.log 2>&1) || true
  tarball=$(compgen -G "$dir/libpng1.6_*.orig.tar.*" | head -n 1) ||
    { cat "$dir/apt-source.log"; echo "no libpng source tarball" >&2; return 1; }
  tar -xf "$tarball" -C "$dir"
  png_source=$(compgen -G "$dir/libpng-1.6.*" | head -n 1)
}

# Builds and installs a library for one target into $work/<target>/prefix.
build_library() {
  local target=$1 name=$2 source=$3
  shift 3
  local build=$work/$target/$name-build
  mkdir -p "$build" && rm -f "$build.log"
  quietly "$build.log" cmake -S "$source" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$target.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$work/$target/prefix" "$@"
  quietly "$build.log" cmake --build "$build" -j "$jobs"
  quietly "$build.log" cmake --install "$build"
}

# Builds with cmake --build, failing when the compiler warned: the cross builds print none.
build_without_warnings() {
  local dir=$1 log
  shift
  log=$(mktemp)
  cmake --build "$dir" -j "$jobs" "$@" 2>&1 | tee "$log"
  if grep -q 'warning:' "$log"; then
    echo "the build in $dir printed compiler warnings:" >&2
    grep 'warning:' "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

build_target() {
  local target=$1 with_tests=OFF
  step "$target: libraries"
  if [[ $target == mingw-* ]]; then
    fetch_libpng
    build_library "$target" libpng "$png_source" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF
  fi
  if ((tests)); then
    build_library "$target" googletest /usr/src/googletest -DBUILD_GMOCK=OFF
    with_tests=ON
  fi
  step "$target: tessimeter"
  cmake -S "$src" -B "$work/$target/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$target.cmake" \
    -DCMAKE_PREFIX_PATH="$work/$target/prefix" -DTESSIMETER_TESTS=$with_tests
  build_without_warnings "$work/$target/build"
}

install_packages
for target in "${targets[@]}"; do
  build_target "$target"
done
step "built ${targets[*]}"
