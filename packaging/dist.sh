#!/usr/bin/env bash
# Makes every download of a release in dist/: the Debian package, the 64-bit and 32-bit Windows
# zips, the browser page's zip, the Python module's wheel for Debian 12's Python 3.11
# (packaging/wheel.sh), the source archive and SHA256SUMS over them. The source archive is also
# what pip builds the module from (`pip install tessimeter-VERSION.tar.gz`); no other sdist is
# made, so no two files share its name.
# Reuses the native build in build/ (the README's) and the Windows builds in build-cross/ (those
# of packaging/cross.sh), and builds only what is missing: the native programs here, the Windows
# programs with packaging/cross.sh, which installs its compilers (see there). The page
# is built again with web/build.sh into build-web/ (needs emscripten: .ci/web.sh installs it).
# Needs git, dpkg-dev, groff, zip and what packaging/wheel.sh needs (python3-build,
# python3-pybind11, installed here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
native=${TESSIMETER_NATIVE_BUILD:-$src/build}
cross=${TESSIMETER_CROSS_DIR:-$src/build-cross}
web=${TESSIMETER_WEB_DIR:-$src/build-web}
dist=$src/dist
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "dist.sh: needs a git clone: the source archive is its last commit" >&2; exit 1; }

[[ -f $native/CMakeCache.txt ]] || cmake -S "$src" -B "$native" >/dev/null
cmake --build "$native" -j "$(nproc)" --target tessimeter >/dev/null
# version=..., programs=(...), written by packaging/CMakeLists.txt.
source "$native/packaging/release.sh"
cmake --build "$native" -j "$(nproc)" --target "${programs[@]}" >/dev/null
# The text manuals: a build configured before groff was installed has no target for them.
cmake -S "$src" -B "$native" >/dev/null
cmake --build "$native" -j "$(nproc)" --target text_manuals >/dev/null

# The Windows builds: zip name, target of packaging/cross.sh, tool prefix.
windows=("win64 mingw-x86_64 x86_64-w64-mingw32" "win32 mingw-i686 i686-w64-mingw32")
for entry in "${windows[@]}"; do
  read -r _ target _ <<<"$entry"
  for program in "${programs[@]}"; do
    if [[ ! -f $cross/$target/build/$program.exe ]]; then
      TESSIMETER_CROSS_DIR=$cross bash "$src/packaging/cross.sh" mingw-x86_64 mingw-i686
      break 2
    fi
  done
done
for entry in "${windows[@]}"; do
  read -r _ target _ <<<"$entry"
  cmake --build "$cross/$target/build" -j "$(nproc)" --target "${programs[@]}" >/dev/null
  grep -qx "version=$version" "$cross/$target/build/packaging/release.sh" ||
    { echo "dist.sh: $cross/$target is not of version $version" >&2; exit 1; }
done

command -v emcc >/dev/null ||
  { echo "dist.sh: the page needs emscripten; bash .ci/web.sh installs it" >&2; exit 1; }
TESSIMETER_WEB_DIR=$web bash "$src/web/build.sh" >/dev/null

wheel_packages=(python3-dev python3-build python3-pybind11 python3-wheel python3-setuptools)
if ! dpkg -s "${wheel_packages[@]}" >/dev/null 2>&1; then
  apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
    "${wheel_packages[@]}" >/dev/null
fi

rm -rf "$dist"
mkdir -p "$dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
epoch=$(git -C "$src" log -1 --format=%ct)

# Text files for Windows: CRLF line ends.
crlf() { sed 's/\r*$/\r/' "$@"; }

make_zip() {
  local suffix=$1 target=$2 triple=$3 program
  local dir=$stage/$suffix
  mkdir -p "$dir/examples"
  for program in "${programs[@]}"; do
    "$triple-strip" -o "$dir/$program.exe" "$cross/$target/build/$program.exe"
    # Made by the native build, which checks that groff warned of nothing and nothing was lost.
    crlf "$native/docs/$program-manual.txt" >"$dir/$program-manual.txt"
  done
  sed "s/@VERSION@/$version/g" "$src/packaging/windows/README.txt" | crlf >"$dir/README.txt"
  crlf "$src/LICENSE" >"$dir/LICENSE.txt"
  crlf "$src/THIRD-PARTY-NOTICES" >"$dir/THIRD-PARTY-NOTICES.txt"
  cp "$src"/examples/*.png "$dir/examples/"
  find "$dir" -exec touch -d "@$epoch" {} +
  (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' |
    zip -q -X -9 "$dist/tessimeter-$version-$suffix.zip" -@)
}

# The page as it opens from disk: index.html, its script with the module inside, the licences.
make_web_zip() {
  local dir=$stage/web
  mkdir -p "$dir"
  cp -r "$web/page/." "$dir/"
  find "$dir" -exec touch -d "@$epoch" {} +
  (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' |
    zip -q -X -9 "$dist/tessimeter-$version-web.zip" -@)
}

bash "$src/packaging/deb.sh" "$native" "$dist" >/dev/null
for entry in "${windows[@]}"; do
  make_zip $entry
done
make_web_zip
bash "$src/packaging/wheel.sh" "$dist" >/dev/null
if [[ -n $(git -C "$src" status --porcelain --untracked-files=no) ]]; then
  echo "dist.sh: the source archive holds the last commit, not the changes made since" >&2
fi
git -C "$src" archive --format=tar --prefix="tessimeter-$version/" HEAD |
  gzip -9n >"$dist/tessimeter-$version.tar.gz"
(cd "$dist" && sha256sum -- *.deb *.zip *.whl *.tar.gz >SHA256SUMS)
echo "dist.sh: made in $dist:"
(cd "$dist" && ls -l -- *)
