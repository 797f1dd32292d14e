#!/usr/bin/env bash
# Builds the Debian package from a built tree: `cmake --install` under /usr with stripped
# programs, gzipped manual pages, the copyright file and changelog Debian asks for, md5sums, and
# Depends read off the programs by dpkg-shlibdeps; dpkg-deb packs it with root as owner.
# Usage: bash packaging/deb.sh BUILD_DIR OUT_DIR (prints the package's path). Needs dpkg-dev;
# changes nothing on the machine.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
# version=..., programs=(...), written by packaging/CMakeLists.txt.
source "$build/packaging/release.sh"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
umask 022

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
for program in "${programs[@]}"; do
  [[ -x $root/usr/bin/$program ]] || { echo "deb.sh: $program was not installed" >&2; exit 1; }
  # As Debian's dh_strip does it: symbols, comments and notes out.
  strip --remove-section=.comment --remove-section=.note "$root/usr/bin/$program"
done
doc=$root/usr/share/doc/tessimeter
mkdir -p "$doc"
find "$root/usr/share/man" -type f -name '*.[1-9]' -exec gzip -9n {} +
cp "$src/packaging/debian/copyright" "$doc/copyright"
gzip -9nc "$build/packaging/debian/changelog" >"$doc/changelog.Debian.gz"
mkdir -p "$root/usr/share/lintian/overrides"
cp "$src/packaging/debian/lintian-overrides" "$root/usr/share/lintian/overrides/tessimeter"

# Same mode and time stamp for every build of the same tree.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$root" -exec touch -h -d "@$epoch" {} +

# dpkg-shlibdeps wants a source package's control file beside it.
mkdir -p "$stage/debian"
printf 'Source: tessimeter\n\nPackage: tessimeter\nArchitecture: any\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e"${programs[@]/#/root/usr/bin/}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and 1 per directory.
size=$(cd "$root" && find . -mindepth 1 \( -type f -printf '%s\n' -o -printf '1024\n' \) |
  awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
arch=$(dpkg --print-architecture)

mkdir -p "$root/DEBIAN"
sed -e "s/{{ARCH}}/$arch/" -e "s/{{SIZE}}/$size/" -e "s/{{DEPENDS}}/$depends/" \
  "$build/packaging/debian/control" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
touch -d "@$epoch" "$root/DEBIAN" "$root/DEBIAN"/*

deb=$out/tessimeter_${version}-1_${arch}.deb
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
