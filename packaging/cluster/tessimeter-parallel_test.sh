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
  cat "$root/README.md" "$here/README.md" | grep -qxF -- "$command" ||
    { fail "the READMEs do not show: $command"; return 0; }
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

# What must stop before anything is written, each with a message that says why: a host that
# refuses the connection, a host without the program, hosts with two versions, a transfer of an
# absolute name (the host would read its own file of that name), and a picture that a host never
# gets or does not see (it would read as a missing file), named with its host and job.
expect_refusal() {
  local what=$1 expected=$2 message=$3 status=0
  shift 3
  rm -f refused.csv
  timeout 120 "$@" >refused.csv 2>"$tmp/stderr" || status=$?
  if ((status != expected)) || [[ -s refused.csv ]] || ! grep -qE -- "$message" "$tmp/stderr"; then
    fail "$what: status $status, $(wc -c <refused.csv) bytes written, message not /$message/"
    cat "$tmp/stderr"
  else
    echo "ok: $what: $(grep -E -- "$message" "$tmp/stderr" | head -n 1)"
  fi
}
{ cat hosts.txt; echo "ssh -F $tmp/ssh_config -p $(free_port) node2"; } >hosts-down.txt
echo "ssh -F $tmp/ssh_config node3" >hosts-no-tar.txt
echo "ssh -F $tmp/ssh_config node4" >hosts-blind.txt
printf '1/:\n1/ssh -F %s node1\n' "$tmp/ssh_config" >hosts-mixed.txt
# Over ssh it claims another version.
cat >"$tmp/other-version" <<EOF
#!/bin/sh
if [ -n "\$SSH_CONNECTION" ] && [ "\$1" = -V ]; then echo "tessimeter-report 0.0-other" >&2; exit 0; fi
exec "$BIN/tessimeter-report" "\$@"
EOF
chmod +x "$tmp/other-version"
expect_refusal "a host down" 2 "cannot log in to .*node2': .*Connection refused" \
  tessimeter-parallel -S hosts-down.txt pictures
expect_refusal "no program" 2 "node1' has no tessimeter-nothing .*--program" \
  tessimeter-parallel -S hosts.txt --program tessimeter-nothing pictures
echo "ssh -F $tmp/ssh_config node5" >hosts-prefix.txt
expect_refusal "a prefix install" 2 "node5' has no tessimeter-report .*--program" \
  tessimeter-parallel -S hosts-prefix.txt pictures
status=0
tessimeter-parallel -S hosts-prefix.txt --program "$BIN/tessimeter-report" pictures >prefix.csv 2>"$tmp/stderr" || status=$?
((status == 1)) && same prefix.csv local-folder.csv || { fail "--program with a prefix install: status $status"; cat "$tmp/stderr"; }
expect_refusal "another version" 2 "different versions" \
  tessimeter-parallel -S hosts-mixed.txt --program "$tmp/other-version" pictures
expect_refusal "an absolute name" 2 "relative" \
  tessimeter-parallel -S hosts.txt --transfer "$work/pictures/-dash.png"
expect_refusal "pictures that never arrive" 3 "^  job 1 \(10 pictures, pictures/-dash.png to .*\) on ssh .* node3: the pictures did not arrive" \
  tessimeter-parallel -S hosts-no-tar.txt --transfer pictures
expect_refusal "storage that is not shared" 3 "^  job 2 \(.*\) on ssh .*node4: .* does not see pictures/shapes/" \
  tessimeter-parallel -S hosts-blind.txt pictures

# A hostile folder, listed as find . -print0 lists it: files named as the control files of a
# job (which, had they reached the host's job, would run a command there), ., a folder, and links
# to pictures outside it, one relative, one absolute. Through a login line with a quoted option,
# both ways must run nothing and print what one local run over the list prints.
mkdir -p hostile/.tessimeter-job hostile/sub elsewhere
cp pictures/shapes/koch-81.png hostile/
cp pictures/shapes/carpet-81.png hostile/sub/
cp pictures/shapes/line-50.png elsewhere/
printf '%s\n' touch "$tmp/ran-on-the-host" >hostile/.tessimeter-job/args
printf 'koch-81.png\0' >hostile/.tessimeter-job/names
ln -s ../elsewhere/line-50.png hostile/relative-link.png
ln -s "$work/elsewhere/line-50.png" hostile/absolute-link.png
printf '2/ssh -F %s -o "ServerAliveInterval 30" node1\n' "$tmp/ssh_config" >hosts-quoted.txt
(cd hostile && find . -print0 | LC_ALL=C sort -z | "$BIN/tessimeter-report" --csv -0 - >../local-hostile.csv 2>/dev/null) || true
for mode in --transfer ''; do
  status=0
  (cd hostile && find . -print0 | LC_ALL=C sort -z |
    timeout 120 tessimeter-parallel -S ../hosts-quoted.txt $mode -n 2 -0 - >../hostile.csv 2>"$tmp/stderr") || status=$?
  if [[ -e $tmp/ran-on-the-host ]]; then
    fail "a hostile list ${mode:-on shared storage}: the planted command ran"
  elif ((status != 1)) || ! same hostile.csv local-hostile.csv; then
    fail "a hostile list ${mode:-on shared storage}: status $status"
    cat "$tmp/stderr"
  fi
done
grep -q '^\./\.tessimeter-job/args,.*not a PNG file' hostile.csv || fail "the planted args have no error row"
grep -q '^\.,.*is a folder' hostile.csv || fail ". has no error row"
grep -q '^\./relative-link.png,50,' hostile.csv || fail "the relative link was not measured"

# Hosts without N/ get a job a core (15 here, 30 logins to one sshd) and a default sshd admits
# ten unfinished logins: the logins are spread out, and what is dropped is tried again.
mkdir -p many
for ((i = 0; i < 300; i++)); do cp pictures/shapes/line-50.png "many/$i.png"; done
printf 'ssh -F %s node1\nssh -F %s node2\n' "$tmp/ssh_config" "$tmp/ssh_config" >hosts-cores.txt
find many -type f -name '*.png' -print0 | LC_ALL=C sort -z | "$BIN/tessimeter-report" --csv -0 - >local-many.csv
for mode in --transfer ''; do
  status=0
  timeout 300 tessimeter-parallel -S hosts-cores.txt $mode many >many.csv 2>"$tmp/stderr" || status=$?
  ((status == 0)) && same many.csv local-many.csv ||
    { fail "a job a core ${mode:-on shared storage}: status $status"; tail -n 5 "$tmp/stderr"; }
done

# A --transfer job cut on its host, by SIGTERM or by SIGKILL, is tried again; the first removes
# its copy itself, the next login removes the second's and one that an earlier run left.
stale=$tmp/remote-tmp/tessimeter-job-$(uname -n)-999999999.abcdef
mkdir -p "$stale" && cp pictures/shapes/koch-81.png "$stale/"
cat >"$tmp/slow-report" <<EOF
#!/bin/sh
[ "\$1" = -V ] || sleep 2
exec "$BIN/tessimeter-report" "\$@"
EOF
chmod +x "$tmp/slow-report"
timeout 300 tessimeter-parallel -S hosts.txt --transfer -p "$tmp/slow-report" pictures >cut.csv 2>"$tmp/stderr" &
run_pid=$!
# The process of a job folder on the host that is still running: the folder of a job just cut
# may stand a moment longer than its process.
live_job() {
  local job pid
  for job in $(compgen -G "$tmp/remote-tmp/tessimeter-job-*-[0-9]*.*/pictures"); do
    job=${job%/pictures} pid=${job##*-} pid=${pid%%.*}
    kill -0 "$pid" 2>/dev/null && { echo "$pid"; return 0; }
  done
  return 1
}
cut=0
for signal in TERM KILL; do
  if wait_for 30 live_job && pid=$(live_job); then
    kill "-$signal" "$pid" && cut=$((cut + 1))
    wait_for 10 bash -c "! kill -0 $pid" || true
  fi
done
status=0
wait "$run_pid" || status=$?
left=$(ls -A "$tmp/remote-tmp")
if ((cut != 2 || status != 1)) || [[ -n $left ]] || ! same cut.csv local-folder.csv; then
  fail "cut --transfer jobs: $cut cut, status $status, left on the host: ${left:-nothing}"
  cat "$tmp/stderr"
else
  echo "ok: two cut --transfer jobs were tried again and left nothing on the host"
fi

# The README's install line, on an account that has no ~/bin yet.
install_line=$(cat "$root/README.md" "$here/README.md" | grep -m 1 'install packaging/cluster/tessimeter-' || true)
fresh=$tmp/fresh-home
mkdir -p "$fresh"
if ! (cd "$root" && HOME=$fresh bash -c "$install_line") || [[ ! -x $fresh/bin/tessimeter-submit ]]; then
  fail "the README's install line on a fresh account: $install_line"
else
  echo "ok: the README's install line works on a fresh account"
fi

# A range chosen per job would split one study in two: refused before anything runs.
status=0
tessimeter-parallel -S hosts.txt pictures -- --common-range auto >/dev/null 2>auto.err || status=$?
((status == 2)) && grep -q "over the whole list once" auto.err ||
  fail "--common-range auto over hosts: status $status: $(cat auto.err)"

if ((failures > 0)); then
  echo "sshd's log:"
  cat "$tmp/sshd.log"
  echo "tessimeter-parallel over ssh: $failures checks failed"
  exit 1
fi
echo "tessimeter-parallel over ssh: every check passed"
