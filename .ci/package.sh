#!/usr/bin/env bash
# CI: the Debian package that packaging/dist.sh made in dist/ (made here from build/ when there
# is none) passes lintian without an error or a warning, installs, and its program, manual page
# and completion work; the README's accuracy table is rerun with it; then it is removed again.
# Changes the machine: installs dpkg-dev, man-db and lintian when missing, and installs the
# package for the length of the step (removed at its end, also when a check fails). Safe to run
# again.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies; man-db reads the manual.
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
command -v lintian >/dev/null || missing+=(lintian)
if ((${#missing[@]} > 0)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build
[[ -x $build/tessimeter ]] || { cmake -S . -B "$build" >/dev/null && cmake --build "$build" -j; }
source "$build/packaging/release.sh"
deb=dist/tessimeter_${version}-1_$(dpkg --print-architecture).deb
[[ -f $deb ]] || deb=$(bash packaging/deb.sh "$build" "$build/deb")
echo "lintian $deb"
# Overrides in the package itself (packaging/debian/lintian-overrides) say why each is there.
lintian --fail-on error,warning --display-level '>=warning' "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libpng16-16* && $depends == *libc6* && $depends == *libstdc++6* ]]

trap 'dpkg -r tessimeter >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb"
[[ $(command -v tessimeter) == /usr/bin/tessimeter ]]
[[ $(tessimeter -V 2>&1) == "tessimeter $version (c) the tessimeter developers" ]]
[[ $(tessimeter -i examples/sierpinski.png) == 1.58496 ]]
echo "installed tessimeter measures examples/sierpinski.png as 1.58496"
[[ $(man -w tessimeter) == /usr/share/man/man1/tessimeter.1.gz ]]
[[ $(zcat /usr/share/man/man1/tessimeter.1.gz) == *"\"tessimeter $version\""* ]]
page=$(MANWIDTH=80 man -P cat tessimeter 2>/dev/null)
[[ $page == *'box-counting dimension'* ]]
reply=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/completions/tessimeter
  COMP_WORDS=(tessimeter --verb); COMP_CWORD=1; _tessimeter; echo "${COMPREPLY[*]}"')
[[ $reply == --verbose ]]
[[ $(tessimeter-report --csv examples/sierpinski.png | cut -d, -f7 | tail -n 1) == 1.58496250072115* ]]
[[ $(man -w tessimeter-report) == /usr/share/man/man1/tessimeter-report.1* ]]
reply=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/completions/tessimeter-report
  COMP_WORDS=(tessimeter-report --no-h); COMP_CWORD=1; _tessimeter_report; echo "${COMPREPLY[*]}"')
[[ $reply == --no-header ]]
echo "installed tessimeter-report measures, has its manual page and its completion"

# The README's numbers must come out of the installed program as they stand there.
TESSIMETER=/usr/bin/tessimeter DRAW_FRACTAL="$build/draw_fractal" accuracy/run_accuracy.sh --check

dpkg -r tessimeter
trap - EXIT
[[ ! -e /usr/bin/tessimeter && ! -e /usr/bin/tessimeter-report ]]
echo "package built, installed, used and removed"
