#!/usr/bin/env bash
# What four processes of an ordinary user that point their command lines at 1 GiB of their own
# memory (tests/reliability/long_cmdline.cc) cost root's runs beside their target:
#   vantrel -c '^/srv/worker --serve' -s TERM    the four read and dropped
#   vantrel -n '^worker$' -s TERM                 the four selected and signalled with it
#   vantrel -c '^/srv/worker' -f cjson -o FILE    the report of all five
# each against a fresh set of the five, RUNS times (default 3), with the wall time, the peak
# memory and the status from /usr/bin/time, and whether the target ended (by the signal; the
# report run signals nothing).
#   sudo bench/long_cmdline.sh [RUNS] [--baseline BUILD]
# With --baseline the vantrel of another build folder is measured the same way, after this
# one. Runs inside private PID and mount namespaces (every process signalled is its own;
# logs and the report go to a tmpfs). Measures the release build (VANTREL_BUILD_DIR, default
# build/release); the helper is built from its source into BUILD/bench-tools when it is not
# there yet.
set -euo pipefail
runs=3
baseline=""
while (($#)); do
  case $1 in
    --baseline) baseline=$(readlink -f "$2"); shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) runs=$1 ;;
  esac
  shift
done
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
tools=$build/bench-tools
helper=$tools/vantrel_long_cmdline
die() { echo "long_cmdline.sh: $*" >&2; exit 1; }
[ -x "$build/vantrel" ] || die "$build/vantrel is missing; build it first"
[ -z "$baseline" ] || [ -x "$baseline/vantrel" ] || die "$baseline/vantrel is missing"
if [ ! -x "$helper" ]; then
  mkdir -p "$tools"
  ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$helper" "$top/tests/reliability/long_cmdline.cc"
fi
if [ "$$" -ne 1 ]; then
  [ "$(id -u)" -eq 0 ] || die "needs root (sudo bench/long_cmdline.sh)"
  args=("$runs")
  [ -z "$baseline" ] || args+=(--baseline "$baseline")
  exec unshare --pid --fork --mount --propagation private --mount-proc -- \
    bash "$top/bench/long_cmdline.sh" "${args[@]}"
fi
mount -t tmpfs tmpfs /var/log
mount -t tmpfs tmpfs /tmp
work=$(mktemp -d)
giant=$((1 << 30))

# start NAME SIZE WORD...: one process of UID 1000 showing WORDs; its PID in $started.
start() {
  local out=$work/out.$RANDOM line=""
  : >"$out"
  "$helper" 1000 "$@" >"$out" &
  started=$!
  for ((i = 0; i < 500; i++)); do
    read -r line <"$out" 2>/dev/null || true
    [ "$line" = ready ] && return 0
    sleep 0.01
  done
  die "the helper did not start (is PR_SET_MM_MAP there?)"
}

# once BIN LABEL OPTION...: a fresh set, the run timed, the set ended.
once() {
  local bin=$1 label=$2 pids=() target line
  shift 2
  start worker 4096 /srv/worker --serve
  target=$started
  for i in 1 2 3 4; do
    start worker "$giant" /srv/worker --look-alike "$i"
    pids+=("$started")
  done
  line=$(/usr/bin/time -f "%e s, %M KiB peak, status %x" "$bin" "$@" 2>&1 >/dev/null | tail -1)
  local ended=no
  for ((i = 0; i < 200; i++)); do
    if ! kill -0 "$target" 2>/dev/null; then ended=yes; break; fi
    sleep 0.01
  done
  echo "$label: $line, target ended: $ended"
  kill -KILL "$target" "${pids[@]}" 2>/dev/null || true
  wait "$target" "${pids[@]}" 2>/dev/null || true
  rm -f "$work"/out.*
}

measure() {
  local bin=$1 which=$2
  for ((r = 0; r < runs; r++)); do
    once "$bin" "$which -c '^/srv/worker --serve' -s TERM" -c '^/srv/worker --serve' -s TERM
    once "$bin" "$which -n '^worker\$' -s TERM" -n '^worker$' -s TERM
    once "$bin" "$which -c '^/srv/worker' -f cjson -o FILE" -c '^/srv/worker' -f cjson \
      -o /tmp/report.json
  done
}

measure "$build/vantrel" vantrel
[ -z "$baseline" ] || measure "$baseline/vantrel" baseline
rm -rf "$work" /tmp/report.json
