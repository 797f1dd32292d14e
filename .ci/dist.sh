#!/usr/bin/env bash
# CI: makes the downloads with packaging/dist.sh (reusing build/ and build-cross/, which the
# steps before made) and checks them as a user would meet them: the checksums, each Windows zip
# unpacked into an empty folder and its program run there under wine, and the source archive
# unpacked into an empty folder where the README's two quick-start commands must pass.
# Changes nothing on the machine: it needs what .ci/cross.sh installed (wine, mingw-w64 binutils).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${TESSIMETER_CROSS_DIR:-$src/build-cross}

step() { echo "== dist: $* (${SECONDS}s)"; }

step "making the downloads"
bash packaging/dist.sh
source build/packaging/release.sh
cd dist
expected="SHA256SUMS tessimeter-$version-win32.zip tessimeter-$version-win64.zip"
expected+=" tessimeter-$version-web.zip tessimeter-$version-cp311-cp311-linux_x86_64.whl"
expected+=" tessimeter-$version.tar.gz tessimeter_${version}-1_$(dpkg --print-architecture).deb"
[[ $(ls | LC_ALL=C sort | tr '\n' ' ') == "$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | tr '\n' ' ')" ]] ||
  { echo "dist/ holds $(ls | tr '\n' ' '), not $expected" >&2; exit 1; }
sha256sum -c SHA256SUMS
cd "$src"

scratch=$(mktemp -d)
cleanup() {
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Quiet wine (its lines would land in the programs' stderr), in the prefix .ci/cross.sh made.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEPREFIX=$work/wine
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

for suffix in win64 win32; do
  step "tessimeter-$version-$suffix.zip"
  folder=$scratch/$suffix
  mkdir "$folder"
  unzip -q "dist/tessimeter-$version-$suffix.zip" -d "$folder"
  for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt "${programs[@]/%/-manual.txt}"; do
    [[ -s $folder/$text ]] || { echo "$suffix: no $text" >&2; exit 1; }
    # Every line ends in CR LF, and the manual holds no terminal escapes or overstrikes.
    if grep -q $'[^\r]$\|^$' "$folder/$text" || grep -q $'[\e\b]' "$folder/$text"; then
      echo "$suffix: $text has a line without CR LF or a control character" >&2
      exit 1
    fi
  done
  for program in "${programs[@]}"; do
    objdump=$([[ $suffix == win64 ]] && echo x86_64 || echo i686)-w64-mingw32-objdump
    [[ $("$objdump" -t "$folder/$program.exe") != *'[  0]'* ]] ||
      { echo "$suffix: $program.exe is not stripped" >&2; exit 1; }
  done
  # As README.txt shows it: the program in its own folder, a picture of the examples folder.
  result=$(cd "$folder" && bash "$src/cmake/wine-retry.sh" tessimeter.exe -i 'examples\sierpinski.png' |
    tr -d '\r')
  [[ $result == 1.58496 ]] || { echo "$suffix: measured '$result', not 1.58496" >&2; exit 1; }
  echo "$suffix: tessimeter.exe unpacked alone measures examples\\sierpinski.png as $result"
done

step "tessimeter-$version-web.zip"
mkdir "$scratch/web"
unzip -q "dist/tessimeter-$version-web.zip" -d "$scratch/web"
for file in index.html LICENSE.txt libpng-LICENSE.txt zlib-LICENSE.txt emscripten-LICENSE.txt; do
  [[ -s $scratch/web/$file ]] || { echo "web: no $file" >&2; exit 1; }
done
# What the browser tests opened, file for file.
diff -r "$scratch/web" "$src/build-web/page"
echo "web: the page, its licences and nothing else"

step "tessimeter-$version.tar.gz"
mkdir "$scratch/source"
tar -xzf "dist/tessimeter-$version.tar.gz" -C "$scratch/source"
[[ $(ls "$scratch/source") == "tessimeter-$version" ]]
# The README's quick-start commands, as the unpacked README shows them.
mapfile -t commands < <(awk '/^## /{quick = ($0 == "## Quick start")}
  quick && /^```/ {fence = !fence; next} quick && fence' \
  "$scratch/source/tessimeter-$version/README.md")
((${#commands[@]} == 2)) || { echo "README's quick start has ${#commands[@]} commands" >&2; exit 1; }
for command in "${commands[@]}"; do
  echo "\$ $command"
  (cd "$scratch/source/tessimeter-$version" && bash -c "$command") >"$scratch/source.log" 2>&1 ||
    { tail -n 60 "$scratch/source.log"; exit 1; }
  tail -n 3 "$scratch/source.log"
done
step "done"
