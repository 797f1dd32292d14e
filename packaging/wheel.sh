#!/usr/bin/env bash
# Makes the Python module's wheel for the machine's own Python (Debian 12: CPython 3.11 on amd64,
# tessimeter-VERSION-cp311-cp311-linux_x86_64.whl) in the folder given, from the last commit, with
# Debian's python3-build and no package index: setuptools, wheel and pybind11 are Debian's too.
# Needs git, cmake, g++, libpng-dev, python3-dev, python3-build, python3-pybind11, python3-wheel.
# Prints the wheel's path.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
python=${TESSIMETER_WHEEL_PYTHON:-/usr/bin/python3}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/source" "$stage/wheel"
# From the commit, so that nothing of a build folder in the tree ends up in the wheel.
git -C "$src" archive --format=tar HEAD | tar -x -C "$stage/source"
"$python" -m build --wheel --no-isolation --outdir "$stage/wheel" "$stage/source" \
  >"$stage/log" 2>&1 || { tail -n 40 "$stage/log" >&2; exit 1; }
wheel=$(cd "$stage/wheel" && echo *.whl)
mv "$stage/wheel/$wheel" "$out/"
echo "$out/$wheel"
