#!/usr/bin/env bash
# Tree kills against hostile trees: how many members each way of killing leaves alive.
#   sudo bench/trees.sh [--trials N] [--kinds K,K|all] [--with-follow]
# For every tree kind of tests/trees/hostile_tree.cc and every command below, N trials
# (default 20), each tree fresh, every command run by the harness's runner as the first
# process of private PID and mount namespaces (tests/e2e/isolated.sh), so that nothing
# outside them is ever signalled:
#   pkill -KILL -s SID                     run again until the tree is empty (at most 50 times)
#   pkill -TERM -P ROOT
#   vantrel -R -r --tree ROOT -s TERM --wait 2s --escalate KILL
#   vantrel -R -r --tree ROOT -s KILL
# and with --with-follow the same two Vantrel runs with --follow. A survivor is a member
# alive 500 ms after the command ended, as the harness's ledger judges it (PID and start
# time). Prints a Markdown table per command and the runner's lines; the raw lines go to
# BUILD/bench-results/trees-*.txt.
# Measures the release build (VANTREL_BUILD_DIR, default build/release); the harness comes
# from the build when it was made with the tests, else it is compiled from its source.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
trials=20
kinds=all
follow=0
while (($#)); do
  case $1 in
    --trials) trials=$2; shift ;;
    --kinds) kinds=$2; shift ;;
    --with-follow) follow=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "trees.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "trees.sh: needs root for private namespaces" >&2; exit 1; }
[ -x "$build/vantrel" ] || { echo "trees.sh: $build/vantrel is missing; build it first" >&2; exit 1; }
command -v pkill >/dev/null || { echo "trees.sh: pkill is missing (Debian package procps)" >&2; exit 1; }
tree=$build/tests/vantrel_hostile_tree
if [ ! -x "$tree" ]; then
  tree=$build/bench-tools/vantrel_hostile_tree
  mkdir -p "$build/bench-tools"
  ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -pthread -o "$tree" "$top/tests/trees/hostile_tree.cc"
fi
results=$build/bench-results
mkdir -p "$results"
vantrel=$build/vantrel

# one NAME RUNNER-ARGS... -- COMMAND...: the runner's lines for every kind, kept in
# trees-NAME.txt.
one() {
  local name=$1
  shift
  echo "trees.sh: $name" >&2
  bash "$top/tests/e2e/isolated.sh" --keep "$build" --keep "$(dirname "$tree")" \
    "$tree" run --kinds "$kinds" --trials "$trials" --settle-ms 500 "$@" \
    >"$results/trees-$name.txt" 2>"$results/trees-$name.err" || {
    echo "trees.sh: the harness failed for $name: $(head -c 2000 "$results/trees-$name.err")" >&2
    exit 1
  }
}

# table NAME TITLE: the Markdown table of one command's summary lines; the runs to empty only
# for the command run again.
table() {
  local runs=0
  [ "$1" = pkill-session ] && runs=1
  echo
  echo "$2"
  echo
  if ((runs)); then
    echo "| Tree | Trials with survivors | Survivors, mean | max | Runs to empty, mean | max | Alive after 50 runs | Decoy reached |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  else
    echo "| Tree | Trials with survivors | Survivors, mean | max | Empty within, p99 | Decoy reached |"
    echo "|---|---:|---:|---:|---:|---:|"
  fi
  grep '^kind=' "$results/trees-$1.txt" | while read -r line; do
    local -A v=()
    for kv in $line; do v[${kv%%=*}]=${kv#*=}; done
    local row="| ${v[kind]} | ${v[with_survivors]} of ${v[trials]} | ${v[survivors_mean]} | ${v[survivors_max]}"
    if ((runs)); then
      row+=" | ${v[invocations_mean]} | ${v[invocations_max]} | ${v[never_empty]} of ${v[trials]}"
    elif [ "${v[empty_p99_ms]}" = -1 ]; then
      row+=" | never"
    else
      row+=" | ${v[empty_p99_ms]} ms"
    fi
    echo "$row | ${v[decoy_hits]} |"
  done
}

one pkill-session --repeat 50 -- pkill -KILL -s '{sid}'
one pkill-parent -- pkill -TERM -P '{root}'
one snapshot-term --plant 4 -- "$vantrel" -R -r --tree '{root}' -s TERM --wait 2s --escalate KILL
one snapshot-kill --plant 4 -- "$vantrel" -R -r --tree '{root}' -s KILL
if ((follow)); then
  one follow-term --plant 8 -- "$vantrel" -R -r --tree '{root}' --follow -s TERM --wait 2s \
    --escalate KILL
  one follow-kill --plant 8 -- "$vantrel" -R -r --tree '{root}' --follow -s KILL --wait 2s
fi

echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg), $("$vantrel" -v)."
table pkill-session '`pkill -KILL -s SID`, run again until the tree is empty:'
table pkill-parent '`pkill -TERM -P ROOT`:'
table snapshot-term '`vantrel -R -r --tree ROOT -s TERM --wait 2s --escalate KILL`:'
table snapshot-kill '`vantrel -R -r --tree ROOT -s KILL`:'
if ((follow)); then
  table follow-term '`vantrel -R -r --tree ROOT --follow -s TERM --wait 2s --escalate KILL`:'
  table follow-kill '`vantrel -R -r --tree ROOT --follow -s KILL --wait 2s`:'
fi
