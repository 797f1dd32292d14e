#!/usr/bin/env bash
# CI: the Python module. Installs Debian's python3-dev, python3-numpy, python3-pytest,
# pybind11-dev, python3-venv, python3-pandas and python3-tqdm (which the tests use with the
# tables) and what the wheel is built with when missing (safe to run twice);
# builds the module into build/ for Debian's own Python, runs its pytest suite through CTest,
# then checks the README's `pip install .` in a venv, offline, and the wheel of
# packaging/wheel.sh installed as a stranger would: a fresh venv in an empty folder, away from
# the source tree, `pip install --no-index` of the wheel alone, and a picture measured.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(python3-dev python3-numpy python3-pytest pybind11-dev python3-venv python3-build
  python3-pybind11 python3-wheel python3-setuptools python3-pandas python3-tqdm)
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  apt-get -o DPkg::Lock::Timeout=300 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${packages[@]}"
fi

# The README's build folder, now with the module required (its other targets are up to date).
cmake -S . -B build -DTESSIMETER_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3
cmake --build build -j
ctest --test-dir build -R '^Python\.' --output-on-failure

scratch=$(mktemp -d)
trap 'rm -rf "$scratch" build-python python/tessimeter.egg-info' EXIT
# The README's Python examples as written, from the top of the source, on the module just built.
awk '/^```python/ {inside = 1; next} /^```/ {inside = 0} inside' README.md >"$scratch/readme.py"
PYTHONPATH=build/python /usr/bin/python3 "$scratch/readme.py"
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --no-build-isolation --no-index --quiet .
# From outside the source tree, so that the installed package is the one imported.
example=$PWD/examples/sierpinski.png
(cd "$scratch" && "$scratch/venv/bin/python" - "$example" <<'PY'
import sys

import numpy
import tessimeter

file = tessimeter.measure_file(sys.argv[1])
mask = (tessimeter.read_png(sys.argv[1]) != 255).any(axis=2)
assert tessimeter.__file__.startswith(sys.prefix), tessimeter.__file__
assert tessimeter.measure(mask).counts == file.counts, (file.counts,)
assert abs(file.dimension - numpy.log2(3)) < 1e-12, file.dimension
print("pip install: tessimeter", tessimeter.__version__, "measures", file.dimension)
PY
)

wheel=$(bash packaging/wheel.sh "$scratch/wheel")
[[ $(basename "$wheel") == tessimeter-*-cp311-cp311-linux_x86_64.whl ]] ||
  { echo "the wheel is named $(basename "$wheel")" >&2; exit 1; }
mkdir "$scratch/stranger"
cp "$wheel" examples/koch.png "$scratch/stranger/"
(cd "$scratch/stranger" && /usr/bin/python3 -m venv --system-site-packages venv &&
  venv/bin/pip install --no-index --quiet ./"$(basename "$wheel")" &&
  venv/bin/python - <<'PY'
import math
import sys

import tessimeter

assert tessimeter.__file__.startswith(sys.prefix), tessimeter.__file__
table = tessimeter.measure_files(["koch.png", "missing.png"], jobs=2)
assert table["error"][0] == "" and table["error"][1], table["error"]
assert abs(table["dimension"][0] - tessimeter.measure_file("koch.png").dimension) == 0
assert math.isnan(table["dimension"][1])
print("wheel: tessimeter", tessimeter.__version__, "measures koch.png as", table["dimension"][0])
PY
)
