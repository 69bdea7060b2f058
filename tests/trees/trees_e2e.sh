#!/usr/bin/env bash
# Tree kills against hostile trees (hostile_tree.cc), each run of the runner as the first
# process of its own private PID and mount namespaces (tests/e2e/isolated.sh):
#   trees_e2e.sh today  /path/to/vantrel /path/to/vantrel_hostile_tree
#   trees_e2e.sh follow /path/to/vantrel /path/to/vantrel_hostile_tree
# today: the harness sees every tree alive and records every process of it; Vantrel's
# snapshot tree kill (--tree, the signal, the wait, the escalation) never reaches a process
# outside the tree, a decoy on a recycled PID among them, and ends what it can see; the
# peers' runs go through the same harness.
# follow: what a live selection (--follow) must hold: no member alive after the TERM run in
# 20 of 20 trials for every kind, no decoy reached, and the KILL run ending every tree within
# 250 ms of its start at the 99th percentile.
set -uo pipefail
mode=${1:?usage: trees_e2e.sh today|follow VANTREL HOSTILE_TREE}
vantrel=$(readlink -f "${2:?}")
tree=$(readlink -f "${3:?}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "trees_e2e: needs root for private namespaces" >&2
  exit 77
fi
# shellcheck source=../check.sh
source "$here/../check.sh"
keep=(--keep "$(dirname "$vantrel")" --keep "$(dirname "$tree")")
kinds=$("$tree" 2>&1 | sed -n 's/^kinds: //p')

# measure NAME RUNNER-ARGS... -- COMMAND...: runs the runner in a namespace of its own and
# keeps its summary lines (one per kind) in $summary; the harness's own failure fails a check.
measure() {
  local name=$1 status
  shift
  summary=$(timeout -k 5 600 bash "$here/../e2e/isolated.sh" "${keep[@]}" "$tree" run "$@" \
    2>"$work/$name.err")
  status=$?
  check "$name: the harness ran every trial, a decoy on a recycled PID in each (status $status: $(head -c 2000 "$work/$name.err"))" \
    test "$status" -eq 0
  echo "$summary" | grep -v '^trial ' | sed "s/^/$name: /"
}

# value KIND KEY: the value of KEY on KIND's summary line.
value() {
  echo "$summary" | grep "^kind=$1 " | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# each KIND... -- DESCRIPTION TEST...: the check for every kind given, with $k the kind.
each() {
  local list=()
  while [ "$1" != -- ]; do list+=("$1"); shift; done
  shift
  local what=$1
  shift
  for k in "${list[@]}"; do
    # shellcheck disable=SC2294  # the test is a command with the kind's values in it
    check "$what ($k: $(echo "$summary" | grep "^kind=$k "))" eval "$@"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree_kill=("$vantrel" -R -r --tree '{root}')

if [ "$mode" = today ]; then
  # Nothing kills: every tree is alive at the end, as the ledger judges it, and every
  # process in the namespace is in the ledger.
  measure control --trials 1 --settle-ms 200 -- true
  # shellcheck disable=SC2086  # the list of kinds
  each $kinds -- "control: the tree lives on, every process recorded, no decoy reached" \
    '[ "$(value $k survivors_max)" -gt 0 ] && [ "$(value $k disagree)" -eq 0 ] && [ "$(value $k decoy_hits)" -eq 0 ]'

  # The harness catches what it is there for: a run that signals every child of the
  # namespace's first process reaches the decoy, and a process that the tree did not start
  # is found out.
  measure stray --trials 1 --settle-ms 200 --kinds ignore-term -- pkill -USR1 -P 1
  check "stray signal: the decoy reports it ($summary)" test "$(value ignore-term decoy_hits)" -ge 1
  measure unrecorded --trials 1 --settle-ms 200 --kinds ignore-term -- setsid -f sleep 30
  check "a process from outside the tree: not in the ledger ($summary)" \
    test "$(value ignore-term disagree)" -eq 1

  # The snapshot kill, with decoys planted on the PIDs of members that end during it.
  measure snapshot --trials 2 --settle-ms 300 --plant 4 -- \
    "${tree_kill[@]}" -s TERM --wait 2s --escalate KILL
  # shellcheck disable=SC2086
  each $kinds -- "snapshot TERM: no process outside the tree reached, every process recorded" \
    '[ "$(value $k decoy_hits)" -eq 0 ] && [ "$(value $k disagree)" -eq 0 ]'
  # What the scan saw ends, through the handles that keep naming a process after its parent
  # died (the subreaper's orphans).
  each ignore-term stopped threads subreaper -- "snapshot TERM: what the scan saw is ended" \
    '[ "$(value $k with_survivors)" -eq 0 ]'
  # What TERM makes after the scan is no part of a snapshot: the harness counts what a kill
  # leaves.
  each detach fork-on-term -- "snapshot TERM: the processes forked in answer to TERM survive" \
    '[ "$(value $k with_survivors)" -eq 2 ]'

  measure snapshot-kill --trials 1 --settle-ms 200 --plant 4 -- "${tree_kill[@]}" -s KILL
  # shellcheck disable=SC2086
  each $kinds -- "snapshot KILL: no process outside the tree reached" \
    '[ "$(value $k decoy_hits)" -eq 0 ] && [ "$(value $k disagree)" -eq 0 ]'

  # The peers, through the same harness (what they reach is theirs to answer for).
  if command -v pkill >/dev/null; then
    measure pkill-session --trials 1 --settle-ms 200 -- pkill -KILL -s '{sid}'
    measure pkill-parent --trials 1 --settle-ms 200 -- pkill -TERM -P '{root}'
  fi
else
  measure follow-term --trials 20 --settle-ms 500 --plant 8 -- \
    "${tree_kill[@]}" --follow -s TERM --wait 2s --escalate KILL
  # shellcheck disable=SC2086
  each $kinds -- "follow TERM: no member alive in any trial, no decoy reached" \
    '[ "$(value $k trials)" -eq 20 ] && [ "$(value $k with_survivors)" -eq 0 ] && [ "$(value $k decoy_hits)" -eq 0 ] && [ "$(value $k disagree)" -eq 0 ]'
  measure follow-kill --trials 20 --settle-ms 300 --plant 8 -- \
    "${tree_kill[@]}" --follow -s KILL --wait 2s
  # shellcheck disable=SC2086
  each $kinds -- "follow KILL: every tree empty within 250 ms at the 99th percentile" \
    '[ "$(value $k empty_p99_ms)" -ge 0 ] && [ "$(value $k empty_p99_ms)" -le 250 ] && [ "$(value $k decoy_hits)" -eq 0 ]'
fi

if [ "$failures" -ne 0 ]; then
  echo "trees_e2e $mode: $failures checks failed" >&2
  exit 1
fi
echo "trees_e2e $mode: all checks passed"
