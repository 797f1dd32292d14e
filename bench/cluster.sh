#!/usr/bin/env bash
# What spreading costs: 200 pictures through tessimeter-parallel over SSH with two slots on this
# machine (shared storage and --transfer) against tessimeter-report -j 2, and through the Slurm
# job array (two tasks of one CPU, then the join) against the same single run; for each picture
# size, the wall time of each and the overhead per picture it adds.
#
#   bench/cluster.sh            # builds build-cluster-bench/ (Release), needs root, sshd,
#                               # parallel, rsync, slurm-wlm and munge (.ci/cluster.sh installs them)
#
# Settings (environment): SIDES picture sides ("256 1024 4096"), COUNT pictures (200), BUILD.
# The sshd, munged, slurmctld and slurmd are the tests' own (packaging/cluster/test-lib.sh), in a
# temporary folder, stopped at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-cluster-bench}
sides=${SIDES:-"256 1024 4096"}
count=${COUNT:-200}
source "$root/packaging/cluster/test-lib.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSIMETER_TESTS=OFF >/dev/null
cmake --build "$build" -j --target tessimeter tessimeter-report draw_fractal >/dev/null
begin_run cluster-bench
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
export BIN=$tmp/prefix/bin
start_sshd "$tmp"
start_slurm "$tmp"
export PATH="$root/packaging/cluster:$BIN:$PATH" HOME=$tmp/home
echo "2/ssh -F $tmp/ssh_config node1" >"$tmp/hosts.txt"

# seconds COMMAND...: wall time in seconds, three decimals.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}
# array LIST OUT: the job array of two tasks and its join, from submission to the join's end.
array() {
  local join
  join=$(tessimeter-submit --array=1-2 --mem-per-cpu=500M "$1" "$2" | sed -n 's/.*join job \([0-9]*\).*/\1/p')
  wait_for 1200 bash -c "scontrol show job $join | grep -qE 'JobState=(COMPLETED|FAILED|CANCELLED|TIMEOUT)'"
}

printf '%-6s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n' side local ms/pic ssh ms/pic transfer ms/pic slurm ms/pic
for side in $sides; do
  dir=$tmp/pictures-$side
  mkdir -p "$dir/p"
  kinds=(sierpinski koch carpet vicsek hilbert square line)
  for kind in "${kinds[@]}"; do "$build/draw_fractal" "$kind" "$side" "$dir/$kind.png"; done
  for ((i = 0; i < count; i++)); do
    cp "$dir/${kinds[i % ${#kinds[@]}]}.png" "$dir/p/$(printf 'frame-%04d.png' "$i")"
  done
  cd "$dir"
  find p -type f -name '*.png' | LC_ALL=C sort >list.txt
  local_s=$(seconds tessimeter-report --csv -j 2 - <list.txt)
  ssh_s=$(seconds tessimeter-parallel --sshloginfile "$tmp/hosts.txt" p)
  transfer_s=$(seconds tessimeter-parallel --sshloginfile "$tmp/hosts.txt" --transfer p)
  slurm_s=$(seconds array list.txt out)
  awk -v side="$side" -v n="$count" -v l="$local_s" -v s="$ssh_s" -v t="$transfer_s" -v u="$slurm_s" 'BEGIN {
    printf "%-6s %-9.2f %-9.1f %-9.2f %-9.1f %-9.2f %-9.1f %-9.2f %-9.1f\n", side, l, 1000 * l / n,
      s, 1000 * (s - l) / n, t, 1000 * (t - l) / n, u, 1000 * (u - l) / n }'
  cd "$root"
  rm -rf "$dir"
done
echo "local: tessimeter-report -j 2 (s, then ms of measuring per picture); ssh, transfer, slurm: wall s, then the ms each adds per picture"
