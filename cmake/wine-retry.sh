#!/usr/bin/env bash
# Runs a Windows program under wine, as CTest's emulator and in the cross-build comparisons, and
# starts it again when wine itself failed to start it: a failing status with nothing on standard
# output and standard error but wine's own start-failure messages (start.exe prints its own on
# standard output, the loader on standard error). Once started, the program reports each of its
# own failures on standard error, so a run in which it started is never repeated. At most 3
# retries. Both streams are held, then copied out.
# With TESSIMETER_WINE_STDOUT=direct, standard output goes straight where it points (a check of a
# failed write needs the real file); a failing run with nothing but wine's messages on standard
# error, or nothing at all there, is then taken for a failed start.
# With TESSIMETER_WINE_RETRY_LOG set, each retry adds a line to that file.
set -u

# The messages of wine's start-up (start.exe's, the loader's), never the program's.
wine_start_failures='Application could not be started|ShellExecuteEx failed|failed to map the shared|failed to reserve range'

direct=0
[[ ${TESSIMETER_WINE_STDOUT:-} == direct ]] && direct=1
out=$(mktemp) || exit 1
err=$(mktemp) || { rm -f "$out"; exit 1; }
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3 4; do
  if ((direct)); then
    wine "$@" 2>"$err"
  else
    wine "$@" >"$out" 2>"$err"
  fi
  status=$?
  ((status == 0 || attempt == 4)) && break
  # Every line wine's own, and at least one where both streams are held.
  ((direct)) || cat "$out" "$err" | grep -q . || break
  cat "$out" "$err" | tr -d '\r' | grep -v -E -e "$wine_start_failures" -e '^$' | grep -q . && break
  if [[ -n ${TESSIMETER_WINE_RETRY_LOG:-} ]]; then
    { echo "wine failed to start $1 (status $status, attempt $attempt):"; cat "$out" "$err"; } \
      >>"$TESSIMETER_WINE_RETRY_LOG"
  fi
done
((direct)) || cat "$out"
cat "$err" >&2
exit "$status"
