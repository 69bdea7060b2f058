#!/usr/bin/env bash
# TERM to N idle processes, then wait until every one has ended:
#   vantrel -R -r -n '^idle-' -s TERM --wait 30s
# against
#   pkill -TERM '^idle-'; pidwait '^idle-'
# on the same set, a fresh one for every run; and the signal run without the wait, for the
# memory the follow-up adds.
#   sudo bench/follow_up.sh [N] [RUNS]      (defaults: 10000, 3)
# Runs inside private PID and mount namespaces (the processes it signals are only its own;
# logs go to a tmpfs over /var/log). Prints the wall time and the peak memory of each run,
# from /usr/bin/time. Measures the release build (VANTREL_BUILD_DIR, default build/release);
# the idle processes and their spawner are built from their sources into BUILD/bench-tools
# when they are not there yet (as run.sh does).
set -euo pipefail
n=${1:-10000}
runs=${2:-3}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
tools=$build/bench-tools
[ -x "$build/vantrel" ] || { echo "follow_up.sh: $build/vantrel is missing; build it first" >&2; exit 1; }
if [ ! -x "$tools/vantrel_bench_idle" ] || [ ! -x "$tools/vantrel_bench_spawn" ]; then
  mkdir -p "$tools"
  ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -static -o "$tools/vantrel_bench_idle" "$top/bench/idle.cc"
  ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_spawn" "$top/bench/spawn.cc"
fi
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
  local label=$1 cmd=$2 fifo=$names/in line=""
  rm -f "$fifo"
  mkfifo "$fifo"
  : >"$names/out"
  "$tools/vantrel_bench_spawn" --idle "$tools/vantrel_bench_idle" --names "$names" \
    --count "$n" <"$fifo" >"$names/out" &
  local spawner=$!
  exec 9>"$fifo"
  for ((i = 0; i < 6000; i++)); do
    read -r line <"$names/out" 2>/dev/null || true
    [ "${line%% *}" = ready ] && break
    sleep 0.01
  done
  [ "${line%% *}" = ready ] || { echo "spawner not ready" >&2; exit 1; }
  /usr/bin/time -f "$label: %e s, %M KiB peak, status %x" bash -c "$cmd" 2>&1 >/dev/null | tail -1
  exec 9>&-
  wait "$spawner"
}

for ((r = 0; r < runs; r++)); do
  once "vantrel -s TERM --wait 30s" \
    "'$build/vantrel' -R -r -n '^idle-' -s TERM --wait 30s"
  # The same signal run without the wait, for the memory the follow-up adds.
  once "vantrel -s TERM (no wait)" "'$build/vantrel' -R -r -n '^idle-' -s TERM"
  once "pkill -TERM + pidwait" "pkill -TERM '^idle-'; pidwait '^idle-'"
done
rm -rf "$names"
