#!/usr/bin/env bash
# Builds the browser page into build-web/page (or $TESSIMETER_WEB_DIR/page): zlib and libpng
# compiled from Debian's source packages with emscripten, then the core and the page's entry
# points, then index.html and one script that embeds the WebAssembly module.
# Needs Debian's emscripten and node-acorn, and deb-src entries for apt (.ci/web.sh sets them up).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${TESSIMETER_WEB_DIR:-$src/build-web}
work=$(mkdir -p "$work" && cd "$work" && pwd)
prefix=$work/prefix
jobs=$(nproc)
# emscripten's JavaScript optimizer needs acorn, which Debian keeps outside Node's search path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# WebAssembly's 128-bit SIMD and bulk memory operations (every current browser has them) let the
# compiler vectorise the masks, levels and libpng's filters, and copy memory without calling out.
flags=${TESSIMETER_WEB_FLAGS--msimd128 -mbulk-memory}
png_sse=${TESSIMETER_WEB_PNG_SSE--msse4.1}

step() { echo "== web: $* (${SECONDS}s)"; }

# Unpacks the upstream tarball of a Debian source package into $work/<name>-source; prints the
# folder it unpacked.
fetch_source() {
  local package=$1 pattern=$2 folder=$3 dir=$work/${1%%=*}-source tarball
  if [[ ! -f $dir/unpacked ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    # apt-get may fail on Debian's own files while the upstream tarball it needs arrives.
    (cd "$dir" && apt-get source --download-only "$package" >apt-source.log 2>&1) || true
    tarball=$(compgen -G "$dir/$pattern" | head -n 1) ||
      { cat "$dir/apt-source.log" >&2; echo "no source tarball for $package" >&2; return 1; }
    tar -xf "$tarball" -C "$dir"
    touch "$dir/unpacked"
  fi
  compgen -G "$dir/$folder" | head -n 1
}

# Compiles C files into objects under $work/objects/<name>, one job per file: source folder,
# flags, then the files' paths in it without ".c".
compile_objects() {
  local name=$1 source=$2 defines=$3
  shift 3
  local objects=$work/objects/$name file
  for file; do mkdir -p "$objects/$(dirname "$file")"; done
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} emcc -O3 $flags $defines -I"$source" -I"$prefix/include" \
    -c "$source/{}.c" -o "$objects/{}.o"
}
# Archives the objects compiled under $work/objects/<name>.
archive() {
  local library=$1 objects=$work/objects/$(basename "$1" .a)
  mkdir -p "$(dirname "$library")" && rm -f "$library"
  emar rcs "$library" $(find "$objects" -name "*.o" | sort)
}

# The libraries are compiled again when this script, its flags or the page's row filters change.
recipe=$(echo "$flags $png_sse" | cat - "$src/web/build.sh" "$src/web/png_filters.c" | md5sum | cut -d' ' -f1)
if [[ ! -f $prefix/lib/libpng.a || $(cat "$prefix/recipe" 2>/dev/null) != "$recipe" ]]; then
  rm -rf "$work/objects" "$prefix"
  # The release version's zlib: the current security update's tarball may not be downloadable.
  step "zlib"
  zlib_source=$(fetch_source zlib=1:1.2.13.dfsg-1 'zlib_*.orig.tar.*' 'zlib-*')
  # The tarball lacks zlib's Windows files, which its CMake wants: compile the C files directly.
  compile_objects libz "$zlib_source" -DHAVE_UNISTD_H adler32 compress crc32 deflate gzclose \
    gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil
  archive "$prefix/lib/libz.a"
  mkdir -p "$prefix/include"
  cp "$zlib_source/zlib.h" "$zlib_source/zconf.h" "$prefix/include/"

  step "libpng"
  png_source=$(fetch_source libpng1.6 'libpng1.6_*.orig.tar.*' 'libpng-1.6.*')
  cp "$png_source/scripts/pnglibconf.h.prebuilt" "$png_source/pnglibconf.h"
  # libpng's row filters are web/png_filters.c's, installed through libpng's hook for them;
  # those of libpng's SSE filters that they call are compiled alone, emscripten mapping their
  # intrinsics onto WebAssembly's SIMD.
  hook=-DPNG_FILTER_OPTIMIZATIONS=tm_png_init_filters
  compile_objects libpng "$png_source" "$hook" png pngerror pngget pngmem pngpread pngread pngrio \
    pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil
  compile_objects libpng "$png_source" "-DPNG_INTEL_SSE $png_sse" intel/filter_sse2_intrinsics
  compile_objects libpng "$src/web" "$hook -I$png_source" png_filters
  archive "$prefix/lib/libpng.a"
  cp "$png_source/png.h" "$png_source/pngconf.h" "$png_source/pnglibconf.h" "$prefix/include/"
  # The notices of what the module compiles in, for the page's folder.
  mkdir -p "$prefix/notices"
  cp "$png_source/LICENSE" "$prefix/notices/libpng-LICENSE.txt"
  sed -n '/^Copyright notice:/,$p' "$zlib_source/README" >"$prefix/notices/zlib-LICENSE.txt"
  echo "$recipe" >"$prefix/recipe"
fi

step "module"
# emscripten's C library declares mallopt but its allocator has nothing for it to tune.
emcmake cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_TESTS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DPNG_LIBRARY="$prefix/lib/libpng.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
  -DTESSIMETER_HAVE_MALLOPT=OFF >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/build" -j "$jobs" --target tessimeter_web

step "page"
node "$src/web/assemble.js" "$work/build" "$src/web" "$work/page"
cp "$src/LICENSE" "$work/page/LICENSE.txt" 2>/dev/null || true
cp "$prefix/notices/"* "$work/page/"
cp /usr/share/doc/emscripten/copyright "$work/page/emscripten-LICENSE.txt"
step "done: $work/page/index.html"
