# Shared by the cluster tests (sourced): the pictures they measure, the local run they compare
# with, free ports, bounded waits and stopping the daemons they started.
#
# The caller sets BIN (folder of the installed tessimeter-report), DRAW (draw_fractal) and
# SUITE (the PNG conformance folder, whose x*.png files are broken on purpose).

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
    cd "$dir"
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
