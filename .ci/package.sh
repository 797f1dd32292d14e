#!/usr/bin/env bash
# CI: build the Debian package, install it, use the installed program, its manual page and its
# completion, rerun the README's accuracy table with it, and remove the package again.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies; man-db reads the manual.
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
if ((${#missing[@]} > 0)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}"
fi

build=build-deb
cmake -S . -B "$build" -DTESSIMETER_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j
(cd "$build" && rm -f tessimeter_*.deb && cpack -G DEB)
deb=$(echo "$build"/tessimeter_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libpng16-16* && $depends == *libc6* && $depends == *libstdc++6* ]]

dpkg -i "$deb"
trap 'dpkg -r tessimeter >/dev/null' EXIT
[[ $(command -v tessimeter) == /usr/bin/tessimeter ]]
tessimeter -V
[[ $(tessimeter -i examples/sierpinski.png) == 1.58496 ]]
echo "installed tessimeter measures examples/sierpinski.png as 1.58496"
[[ $(man -w tessimeter) == /usr/share/man/man1/tessimeter.1* ]]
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
