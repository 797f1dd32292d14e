#!/usr/bin/env bash
# Runs the cluster README's tessimeter-parallel recipes against a real sshd on 127.0.0.1, listed
# as two hosts, and compares the joined CSV with one local run byte for byte.
#
#   BIN=prefix/bin DRAW=build/draw_fractal SUITE=testing/pngsuite tessimeter-parallel_test.sh
#
# Needs openssh-server and parallel; root (sshd wants its privilege separation folder).
# The server, its keys and its configuration live in a temporary folder and end with the test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/test-lib.sh"

begin_run ssh

start_sshd "$tmp"

work=$tmp/work
make_pictures "$work"
printf '2/ssh -F %s node1\n2/ssh -F %s node2\n' "$tmp/ssh_config" "$tmp/ssh_config" >"$work/hosts.txt"
export PATH="$here:$BIN:$PATH" HOME=$tmp/home  # parallel keeps its files under ~/.parallel
cd "$work"

# run EXPECTED-STATUS COMMAND: the command exactly as the README shows it, time-bounded.
run() {
  local started=$SECONDS
  local expected=$1 command=$2 status=0
  grep -qxF -- "$command" "$root/packaging/cluster/README.md" || { fail "the README does not show: $command"; return 0; }
  timeout 300 bash -c "$command" 2>"$tmp/stderr" || status=$?
  ((status == expected)) || { fail "$command: status $status, not $expected"; cat "$tmp/stderr"; }
  echo "ran in $((SECONDS - started)) s: $command"
}

run 1 'tessimeter-parallel --sshloginfile hosts.txt pictures > results.csv'
same results.csv local-folder.csv || fail "shared storage: the CSV differs from one local run"
run 1 'tessimeter-parallel --sshloginfile hosts.txt --transfer pictures > results.csv'
same results.csv local-folder.csv || fail "transfer: the CSV differs from one local run"
run 1 'tessimeter-parallel --sshloginfile hosts.txt --transfer - < list.txt > results.csv'
same results.csv local-list.csv || fail "a list with a missing file: the CSV differs from one local run"
grep -q '^pictures/missing.png,.*No such file' results.csv || fail "the missing file has no error row"
grep -qF 'of 54 pictures failed' "$tmp/stderr" || fail "no count of the failed pictures: $(cat "$tmp/stderr")"

# What must stop before anything is written: a host that does not answer, a host without the
# program, a transfer of an absolute name (the host would read its own file of that name), and a
# picture that a host never gets or does not see (it would read as a missing file).
expect_refusal() {
  local what=$1 expected=$2 status=0
  shift 2
  rm -f refused.csv
  timeout 120 "$@" >refused.csv 2>"$tmp/stderr" || status=$?
  if ((status != expected)) || [[ -s refused.csv ]]; then
    fail "$what: status $status, $(wc -c <refused.csv) bytes written"
    cat "$tmp/stderr"
  else
    echo "ok: $what: $(tail -n 1 "$tmp/stderr")"
  fi
}
{ cat hosts.txt; echo "ssh -F $tmp/ssh_config -p $(free_port) node2"; } >hosts-down.txt
echo "ssh -F $tmp/ssh_config node3" >hosts-no-tar.txt
echo "ssh -F $tmp/ssh_config node4" >hosts-blind.txt
expect_refusal "a host down" 2 tessimeter-parallel -S hosts-down.txt pictures
expect_refusal "no program" 2 tessimeter-parallel -S hosts.txt --program tessimeter-nothing pictures
expect_refusal "an absolute name" 2 tessimeter-parallel -S hosts.txt --transfer "$work/pictures/-dash.png"
expect_refusal "pictures that never arrive" 3 tessimeter-parallel -S hosts-no-tar.txt --transfer pictures
expect_refusal "storage that is not shared" 3 tessimeter-parallel -S hosts-blind.txt pictures

if ((failures > 0)); then
  echo "sshd's log:"
  cat "$tmp/sshd.log"
  echo "tessimeter-parallel over ssh: $failures checks failed"
  exit 1
fi
echo "tessimeter-parallel over ssh: every check passed"
