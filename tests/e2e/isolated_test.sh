#!/usr/bin/env bash
# The isolated runner leaves nothing behind, however it ends: killed outright (CTest's
# timeout sends SIGKILL, which no trap sees) or stopped with TERM (a test's deadline),
# every process started in its namespace is gone within a few seconds.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root for private namespaces" >&2; exit 77; }
runner="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/isolated.sh"
marker="vantrel-isolated-probe-$$-$RANDOM"

alive() { pgrep -f -- "$marker" | wc -l; }

for sig in KILL TERM; do
  # Two sleepers that the namespace's first process does not wait for, and one it does.
  bash "$runner" bash -c "(exec -a $marker-a sleep 300) & (exec -a $marker-b sleep 300) &
                          exec -a $marker-c sleep 300" &
  runner_pid=$!
  for _ in $(seq 100); do
    [ "$(alive)" -ge 3 ] && break
    sleep 0.1
  done
  if [ "$(alive)" -lt 3 ]; then
    echo "FAIL: the sleepers did not start within 10 s" >&2
    exit 1
  fi
  kill "-$sig" "$runner_pid"
  wait "$runner_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    [ "$(alive)" -eq 0 ] && break
    sleep 0.1
  done
  if [ "$(alive)" -ne 0 ]; then
    echo "FAIL: after SIG$sig to the runner, $(alive) of its processes still run 10 s later:" >&2
    pgrep -af -- "$marker" >&2 || true
    pkill -KILL -f -- "$marker" || true
    exit 1
  fi
  echo "SIG$sig to the runner: its namespace ended"
done
