# Shared by the cluster tests (sourced): the pictures they measure, the local run they compare
# with, free ports, bounded waits and stopping the daemons they started.
#
# The caller sets BIN (folder of the installed tessimeter-report), DRAW (draw_fractal) and
# SUITE (the PNG conformance folder, whose x*.png files are broken on purpose).
# shellcheck shell=bash

# begin_run NAME: a temporary folder $tmp for this run, removed at its end together with every
# daemon the run started (by process id), also when a time bound ends it; fail counts failures.
begin_run() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tessimeter-$1.XXXXXX")
  sshd_pid='' munged_pid='' slurmctld_pid='' slurmd_pid='' failures=0
  trap end_run EXIT
  trap 'exit 143' TERM INT
}
end_run() {
  stop_slurm
  stop_pid "$sshd_pid"
  rm -rf "$tmp"
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# About 50 pictures in DIR/pictures: shapes of several kinds and sizes, broken files, and names
# with a space, a comma, a quote, a line feed and a leading dash. Also DIR/list.txt, one name a
# line with a missing file among them, and the local run over both: DIR/local-folder.csv and
# DIR/local-list.csv.
make_pictures() {
  local dir=$1 kind side
  mkdir -p "$dir/pictures/shapes" "$dir/pictures/broken"
  for kind in sierpinski koch carpet vicsek hilbert square line; do
    for side in 50 81 128 200 256; do
      "$DRAW" "$kind" "$side" "$dir/pictures/shapes/$kind-$side.png"
    done
  done
  cp "$SUITE"/x*.png "$dir/pictures/broken/"
  echo 'not a picture' >"$dir/pictures/broken/text.png"
  head -c 300 "$dir/pictures/shapes/koch-256.png" >"$dir/pictures/broken/truncated.png"
  cp "$dir/pictures/shapes/koch-128.png" "$dir/pictures/a b,\"quoted\".png"
  cp "$dir/pictures/shapes/line-128.png" "$dir/pictures/two"$'\n'"lines.png"
  cp "$dir/pictures/shapes/carpet-81.png" "$dir/pictures/-dash.png"
  (
    cd "$dir" || exit
    find pictures -type f -name '*.png' ! -name $'*\n*' | LC_ALL=C sort | sed '3a pictures/missing.png' >list.txt
    find pictures -type f -name '*.png' -print0 | LC_ALL=C sort -z |
      "$BIN/tessimeter-report" --csv -0 - >local-folder.csv 2>/dev/null || true
    "$BIN/tessimeter-report" --csv - <list.txt >local-list.csv 2>/dev/null || true
  )
}

# A TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local used
  used=$(ss -Htan | awk '{ n = split($4, a, ":"); print a[n] }' | sort -u)
  comm -23 <(seq 20000 29999) <(sort <<<"$used") | shuf -n 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; fails after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# stop_pid PID: ends a daemon this test started, and waits (bounded) until it is gone.
stop_pid() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  wait_for 20 bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# same FILE EXPECTED: byte-for-byte equal, or show the first difference and fail.
same() {
  if cmp "$1" "$2"; then
    echo "ok: $1 equals $2 ($(wc -c <"$2") bytes)"
  else
    diff "$1" "$2" | head -n 20
    return 1
  fi
}

# start_sshd TMP: an sshd on 127.0.0.1 for this run alone, reached through TMP/ssh_config as node1
# and node2, and as three others: node3 has no tar (pictures sent to it never arrive), node4
# does not see TMP/work/pictures/shapes (a storage that is not shared), node5 has the report off
# its sessions' PATH (installed under a prefix). Its other sessions get the report
# on their PATH, a home of their own (no shell start-up files, parallel's files inside TMP) and
# TMP/remote-tmp as TMPDIR. Sets sshd_pid.
start_sshd() {
  local tmp=$1 port no_tar_port blind_port bare_port program
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/user_key"
  port=$(free_port)
  no_tar_port=$(free_port)
  blind_port=$(free_port)
  while ((no_tar_port == port)); do no_tar_port=$(free_port); done
  while ((blind_port == port || blind_port == no_tar_port)); do blind_port=$(free_port); done
  bare_port=$(free_port)
  while ((bare_port == port || bare_port == no_tar_port || bare_port == blind_port)); do bare_port=$(free_port); done
  mkdir -p "$tmp/home" "$tmp/no-tar" "$tmp/remote-tmp"
  for program in sh perl mkdir mktemp rm rmdir hostname uname wc nproc "$BIN/tessimeter-report"; do
    ln -s "$(command -v "$program")" "$tmp/no-tar/"
  done
  cat >"$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
ListenAddress 127.0.0.1:$no_tar_port
ListenAddress 127.0.0.1:$blind_port
ListenAddress 127.0.0.1:$bare_port
HostKey $tmp/host_key
PidFile $tmp/sshd.pid
AuthorizedKeysFile $tmp/user_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$BIN:/usr/bin:/bin HOME=$tmp/home TMPDIR=$tmp/remote-tmp
Match LocalPort $no_tar_port
  ForceCommand PATH=$tmp/no-tar; export PATH; eval "\$SSH_ORIGINAL_COMMAND"
Match LocalPort $blind_port
  ForceCommand unshare -m sh -c 'mount -t tmpfs none $tmp/work/pictures/shapes && eval "\$SSH_ORIGINAL_COMMAND"'
Match LocalPort $bare_port
  ForceCommand PATH=/usr/bin:/bin; export PATH; eval "\$SSH_ORIGINAL_COMMAND"
EOF
  cat >"$tmp/ssh_config" <<EOF
Host node3
  Port $no_tar_port
Host node4
  Port $blind_port
Host node5
  Port $bare_port
Host node1 node2 node3 node4 node5
  HostName 127.0.0.1
  Port $port
  User root
  IdentityFile $tmp/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking accept-new
  UserKnownHostsFile $tmp/known_hosts
  HostKeyAlias tessimeter-test
  ConnectTimeout 10
  KexAlgorithms curve25519-sha256
  LogLevel ERROR
EOF
  mkdir -p /run/sshd  # sshd's privilege separation folder, as its service creates it
  /usr/sbin/sshd -t -f "$tmp/sshd_config"
  /usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2>"$tmp/sshd.log" &
  sshd_pid=$!
  if ! wait_for 30 ssh -F "$tmp/ssh_config" node1 true; then
    echo "sshd did not answer on port $port; its log:"
    cat "$tmp/sshd.log"
    exit 1
  fi
}

# start_slurm TMP: munged, slurmctld and slurmd for this run alone, configured in TMP (SLURM_CONF
# is exported); sets munged_pid, slurmctld_pid and slurmd_pid.
start_slurm() {
  local tmp=$1 node memory ctld_port slurmd_port
  export SLURM_CONF=$tmp/slurm.conf
  # munge: its own key, socket, pid, log and seed; it wants its socket's folder open to all.
  chmod 755 "$tmp"
  dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
  chmod 600 "$tmp/munge.key"
  munged --foreground --key-file="$tmp/munge.key" --socket="$tmp/munge.socket" \
    --pid-file="$tmp/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munged.seed" \
    2>>"$tmp/munged.log" &
  munged_pid=$!
  wait_for 20 munge -S "$tmp/munge.socket" -n || start_failed munged "$tmp"

  # One node, this machine, with its cores and most of its memory; processes tracked through /proc,
  # no task plugin, so no cgroups are needed.
  node=$(hostname -s)
  memory=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  while ((slurmd_port == ctld_port)); do slurmd_port=$(free_port); done
  mkdir -p "$tmp/state" "$tmp/spool"
  cat >"$SLURM_CONF" <<EOF
ClusterName=tessimeter-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$tmp/munge.socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
PartitionName=other Nodes=$node MaxTime=INFINITE State=UP
EOF
  slurmctld -D 2>>"$tmp/slurmctld.log" &
  slurmctld_pid=$!
  wait_for 30 scontrol ping || start_failed slurmctld "$tmp"
  slurmd -D 2>>"$tmp/slurmd.log" &
  slurmd_pid=$!
  wait_for 60 bash -c '[[ $(sinfo -h -o %t) == idle ]]' || start_failed slurmd "$tmp"
}

# show_logs TMP: the last lines of each daemon's log.
show_logs() {
  local log
  for log in "$1"/*.log; do
    [[ -f $log ]] || continue
    echo "--- $log"
    tail -n 40 "$log"
  done
}
start_failed() {
  echo "$1 did not start; the logs:"
  show_logs "$2"
  exit 1
}

# stop_slurm: once the queue is empty (a job step that cannot report its end to a stopped slurmd
# stays behind), slurmd, slurmctld and munged, each by its process id.
stop_slurm() {
  if [[ -n ${slurmctld_pid:-} ]] && ! wait_for 60 bash -c '[[ -z $(squeue -h 2>/dev/null) ]]'; then
    echo "jobs still queued after 60 s:"
    squeue || true
    scancel --user=root --full 2>/dev/null || true
    wait_for 30 bash -c '[[ -z $(squeue -h 2>/dev/null) ]]' || true
  fi
  stop_pid "${slurmd_pid:-}"
  stop_pid "${slurmctld_pid:-}"
  stop_pid "${munged_pid:-}"
}
