#!/usr/bin/env bash
# CI: installs Debian's openssh-server, parallel, slurm-wlm, munge and util-linux where missing,
# then runs the cluster recipes of the READMEs against a real sshd and a one-node Slurm, both
# started by the tests in temporary folders and stopped again (the system's own services are left
# alone).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for need in sshd:openssh-server parallel:parallel slurmctld:slurm-wlm slurmd:slurm-wlm \
  sbatch:slurm-wlm munged:munge ss:iproute2 flock:util-linux; do
  PATH=$PATH:/usr/sbin command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
if ((${#missing[@]} > 0)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2046 # package names, one a line
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 \
    $(printf '%s\n' "${missing[@]}" | sort -u) >/dev/null
fi

# The programs as a user installs them, into a prefix of the run's own.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessimeter-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build >/dev/null
cmake --build build -j --target tessimeter tessimeter-report draw_fractal >/dev/null
cmake --install build --prefix "$prefix" >/dev/null

export BIN=$prefix/bin DRAW=$PWD/build/draw_fractal SUITE=$PWD/testing/pngsuite
timeout --kill-after=30 900 bash packaging/cluster/tessimeter-parallel_test.sh
timeout --kill-after=30 600 bash packaging/cluster/tessimeter-array_test.sh
