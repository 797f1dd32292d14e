#!/usr/bin/env bash
# CI: the browser page. Installs what it needs when missing: Debian's emscripten, node-acorn and
# chromium (apt-get, with deb-src entries for zlib's and libpng's sources) and puppeteer-core from
# web/package-lock.json (npm ci). Builds the page with web/build.sh, then runs its tests: the
# module under Node against the native programs, and the page in headless chromium.
# Safe to run twice.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

step() { echo "== web: $* (${SECONDS}s)"; }

step "installing packages"
export DEBIAN_FRONTEND=noninteractive
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >/etc/apt/sources.list.d/tessimeter-deb-src.sources
fi
missing=()
for package in emscripten node-acorn chromium; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})) || ! compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null; then
  apt-get update -q -o DPkg::Lock::Timeout=900
fi
if ((${#missing[@]})); then
  # Another installation may hold apt's lock for a while: wait for it instead of failing.
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=900 "${missing[@]}"
fi
command -v npm >/dev/null || { echo "npm is needed for the browser tests" >&2; exit 1; }
(cd web && npm ci --no-audit --no-fund --loglevel=error)

step "native programs to compare with"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target tessimeter tessimeter-report

step "building the page"
bash web/build.sh

step "tests"
TESSIMETER_NATIVE_DIR=$src/build TESSIMETER_WEB_DIR=$src/build-web node --test web/test/
step "done"
