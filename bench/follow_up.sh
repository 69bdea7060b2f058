#!/usr/bin/env bash
# TERM to N idle processes, then wait until every one has ended:
#   vantrel -R -r -n '^idle-' -s TERM --wait 30s
# against
#   pkill -TERM '^idle-'; pidwait '^idle-'
# on the same set, a fresh one for every run.
#   sudo bench/follow_up.sh [N] [RUNS]      (defaults: 10000, 3)
# Runs inside private PID and mount namespaces (the processes it signals are only its own;
# logs go to a tmpfs over /var/log). Prints the wall time and the peak memory of each run,
# from /usr/bin/time. Needs the release build with the bench helpers (VANTREL_BUILD_DIR,
# default build/release).
set -euo pipefail
n=${1:-10000}
runs=${2:-3}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
for b in vantrel bench/vantrel_bench_spawn bench/vantrel_bench_idle; do
  [ -x "$build/$b" ] || { echo "follow_up.sh: $build/$b is missing; build it first" >&2; exit 1; }
done
if [ "$$" -ne 1 ]; then
  exec unshare --pid --fork --mount --propagation private --mount-proc -- \
    bash "$top/bench/follow_up.sh" "$n" "$runs"
fi
mount -t tmpfs tmpfs /var/log
mount -t tmpfs tmpfs /tmp
ulimit -n "$(ulimit -Hn)"
names=$(mktemp -d)

# once LABEL COMMAND: start N idle processes, time COMMAND against them, end the spawner.
once() {
  local label=$1 cmd=$2 fifo=$names/in line
  rm -f "$fifo"
  mkfifo "$fifo"
  "$build/bench/vantrel_bench_spawn" --idle "$build/bench/vantrel_bench_idle" --names "$names" \
    --count "$n" <"$fifo" >"$names/out" &
  local spawner=$!
  exec 9>"$fifo"
  for ((i = 0; i < 6000; i++)); do
    read -r line <"$names/out" 2>/dev/null || true
    [ "${line%% *}" = ready ] && break
    sleep 0.01
  done
  [ "${line%% *}" = ready ] || { echo "spawner not ready" >&2; exit 1; }
  /usr/bin/time -f "$label: %e s, %M KiB peak" bash -c "$cmd" 2>&1 >/dev/null | tail -1
  exec 9>&-
  wait "$spawner"
}

for ((r = 0; r < runs; r++)); do
  once "vantrel -s TERM --wait 30s" \
    "'$build/vantrel' -R -r -n '^idle-' -s TERM --wait 30s"
  once "pkill -TERM + pidwait" "pkill -TERM '^idle-'; pidwait '^idle-'"
done
rm -rf "$names"
