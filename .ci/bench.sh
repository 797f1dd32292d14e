#!/usr/bin/env bash
# CI: the benchmarks still build (configured with TESSIMETER_BENCH=ON); nothing is run.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_BENCH=ON -DTESSIMETER_TESTS=OFF
cmake --build build-bench -j
