#!/usr/bin/env bash
# End-to-end test of the selection options: the whole program selects processes by family,
# session, start order and PID file, reports or signals exactly those, and says by its exit
# status whether anything was selected.
#   selection_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes; this script is
# then PID 1 there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

scratch

# Process names come from the executable's file name: copies of sleep and bash under names
# that nothing else here could have.
for n in G O S I F; do cp "$(command -v sleep)" "$work/vt${n}s${tag}"; done
for n in R C P N; do cp "$(command -v bash)" "$work/vt${n}${tag}"; done

# pids_of: the PIDs of the processes a JSON report on standard input lists, sorted, on one
# line (an empty list is written as null); "unreadable" when it is not such a report.
pids_of() {
  python3 -c '
import json, sys
try:
    doc = json.load(sys.stdin)
    print(" ".join(str(p) for p in sorted(int(r["pid"]) for r in doc["processes"] or [])))
except Exception as e:
    print("unreadable:", e)'
}
# lists_exactly WHAT PID...: the last run ended with status 0 and its report lists exactly
# the PIDs given.
lists_exactly() {
  local what=$1 want got
  shift
  want=$(printf '%s\n' "$@" | sort -n | tr '\n' ' ')
  want=${want% }
  got=$(pids_of <<<"$out")
  check "$what: status 0, lists exactly [$want] (status $status, listed [$got]: $err)" \
    test "$status" -eq 0 -a "$got" = "$want"
}

# read_pid FILE ID: the PID a started process wrote to FILE, once it is there.
read_pid() {
  local i pid
  for ((i = 0; i < deadline * 100; i++)); do
    read -r pid 2>/dev/null <"$1" && [[ $pid =~ ^[0-9]+$ ]] && { echo "$pid"; return; }
    sleep 0.01
  done
  echo "FAIL: $2 did not tell its PID within $deadline s" >&2
  exit 1
}

# term_pending PID: a TERM is pending for PID. A process started with TERM blocked keeps a
# TERM sent to it pending, where this sees it as soon as the sender returns, and lives on:
# so a check that nothing was signalled does not depend on how soon a signal would have
# ended the process.
term_pending() {
  local pending p
  pending=$(awk '$1 == "ShdPnd:" || $1 == "SigPnd:" { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ -n "$pending" ] || return 1
  for p in $pending; do
    (((0x$p >> 14) & 1)) && return 0
  done
  return 1
}
# untouched PID: still running, and sent no TERM (for a process with TERM blocked).
untouched() { [ -d "/proc/$1" ] && ! has_ended "$1" && ! term_pending "$1"; }

# ended_all PID...: until each PID has ended, with one deadline for all.
ended_all() {
  local pid end=$((SECONDS + deadline))
  for pid in "$@"; do
    while ! has_ended "$pid"; do
      if [ "$SECONDS" -ge "$end" ]; then
        echo "process $pid did not end within $deadline s" >&2
        return 1
      fi
      sleep 0.01
    done
  done
}

# A family: a bash copy (its name given) that starts one middle process (vtC) per ID given,
# each of which starts one leaf (vtGs, a copy of sleep), and waits for them; the PIDs are
# written to $work/ID.c and $work/ID.g. No process of a family has any other child.
cat >"$work/middle.sh" <<'EOF'
"$1/vtGs$2" 1000 &
echo "$!" >"$1/$3.g"
wait
EOF
cat >"$work/root.sh" <<'EOF'
work=$1 tag=$2
shift 2
for id in "$@"; do
  "$work/vtC$tag" "$work/middle.sh" "$work" "$tag" "$id" &
  echo "$!" >"$work/$id.c"
done
wait
EOF
# family NAME ID...: starts such a family; its root's PID is in $root, each middle's in
# mid[ID] and each leaf's in leaf[ID], all running their programs.
declare -A mid leaf
family() {
  local name=$1 id
  shift
  "$work/$name" "$work/root.sh" "$work" "$tag" "$@" &
  root=$!
  started+=("$root")
  wait_named "$name" "$root" || exit 1
  for id in "$@"; do
    mid[$id]=$(read_pid "$work/$id.c" "middle $id") || exit 1
    leaf[$id]=$(read_pid "$work/$id.g" "leaf $id") || exit 1
    started+=("${mid[$id]}" "${leaf[$id]}")
    wait_named "vtC$tag" "${mid[$id]}" || exit 1
    wait_named "vtGs$tag" "${leaf[$id]}" || exit 1
  done
}

# 1. --tree: three generations (root, middle, leaf) and, outside, a sibling of the root
#    under this script, with TERM blocked so that a TERM sent to it would show.
family "vtR$tag" t
troot=$root
env --block-signal=TERM "$work/vtOs$tag" 1000 &
outside=$!
started+=("$outside")
wait_named "vtOs$tag" "$outside" || exit 1

run -R -r --tree "$troot" -f cjson
lists_exactly "--tree: the root, its child and grandchild" "$troot" "${mid[t]}" "${leaf[t]}"
# The middle process, dropped by the name filters, still links the leaf to the root.
run -R -r --tree "$troot" -n "$tag" -N "^vtC$tag\$" -f cjson
lists_exactly "--tree with the middle filtered out: root and grandchild" "$troot" "${leaf[t]}"
run -R -r --tree "${mid[t]}" -f cjson
lists_exactly "--tree of the middle: it and its child" "${mid[t]}" "${leaf[t]}"

# 2. --parent: a root with two children, each with a child of its own.
family "vtP$tag" p1 p2
proot=$root
run -R -r --parent "$proot" -f cjson
lists_exactly "--parent: the two children, not the grandchildren" "${mid[p1]}" "${mid[p2]}"
run -R -r --parent "${mid[p1]}" --parent "${mid[p2]}" -f cjson
lists_exactly "--parent given twice: the children of both" "${leaf[p1]}" "${leaf[p2]}"

# 1, continued: with -s TERM the tree, and only the tree, ends.
run -R -r --tree "$troot" -s TERM
check "--tree -s TERM: status 0 (status $status: $err)" test "$status" -eq 0
check "--tree -s TERM: root, child and grandchild ended" \
  ended_all "$troot" "${mid[t]}" "${leaf[t]}"
check "--tree -s TERM: the outside branch received nothing" untouched "$outside"

# 3. --session 0: this script's session, where the program runs too; a process started with
#    setsid leads a session of its own.
"$work/vtSs$tag" 1000 &
same=$!
setsid "$work/vtSs$tag" 1000 &
own=$!
started+=("$same" "$own")
wait_named "vtSs$tag" "$same" "$own" || exit 1
own_sid=$(sed 's/.*) //' "/proc/$own/stat" | cut -d' ' -f4)
check "setsid: the process leads its own session (session $own_sid)" test "$own_sid" = "$own"
run -R -r -n "^vtSs$tag\$" --session 0 -f cjson
lists_exactly "--session 0: the process in the program's session" "$same"
run -R -r -n "^vtSs$tag\$" --session "$own" -f cjson
lists_exactly "--session of the setsid process: that process" "$own"

# 4. --newest, --oldest: copies started one after another, each holding the marker in its
#    command line.
marker="vtM$tag"
copies=()
for i in 1 2 3; do
  # shellcheck disable=SC2016
  "$work/vtN$tag" -c 'while :; do sleep 1000 & wait $!; done' "vtN$i" "$marker" &
  copies+=("$!")
  started+=("$!")
  wait_named "vtN$tag" "$!" || exit 1
done
run -R -r -n "^vtN$tag\$" --newest -f cjson
lists_exactly "--newest: the last started" "${copies[2]}"
run -R -r -n "^vtN$tag\$" --oldest -f cjson
lists_exactly "--oldest: the first started" "${copies[0]}"
# The program, the shell that starts it and the time limit above that all hold the marker
# too, and all started after the copies.
# shellcheck disable=SC2016
timeout -s KILL "$deadline" sh -c '"$0" -R -r --newest -c "$1" -f cjson; echo "status $?" >&2' \
  "$bin" "$marker" >"$work/out" 2>"$work/err"
out=$(cat "$work/out")
err=$(cat "$work/err")
status=$(sed -n 's/^status \([0-9]*\)$/\1/p' <<<"$err")
lists_exactly "--newest -c MARKER from a shell: the last copy, not the program nor its callers" \
  "${copies[2]}"

# 5. --require-match: status 1 when nothing is selected, whether or not a report is asked
#    for (it is still written); 0 when something is; without the option 0 in both.
run -R -r -n '^no-such-name$' --require-match
check "--require-match, nothing selected: status 1 (status $status: $err)" test "$status" -eq 1
run -R -r -n '^no-such-name$' --require-match -f json
check "--require-match -f json, nothing selected: status 1 (status $status: $err)" \
  test "$status" -eq 1
check "--require-match -f json, nothing selected: the report is written, empty ($out)" \
  test "$(pids_of <<<"$out")" = ""
run -R -r -n "^vtN$tag\$" --require-match -f cjson
lists_exactly "--require-match, three selected" "${copies[@]}"
run -R -r -n '^no-such-name$'
check "no --require-match, nothing selected: status 0 (status $status: $err)" test "$status" -eq 0
run -R -r -n "^vtN$tag\$"
check "no --require-match, three selected: status 0 (status $status: $err)" test "$status" -eq 0
# Only the program and its callers hold this marker: nothing else is selected.
# shellcheck disable=SC2016
got=$(timeout -s KILL "$deadline" sh -c '"$0" -R -r -c "$1" --require-match; echo "status $?"' \
  "$bin" "vtA$tag" 2>&1)
check "--require-match selecting only the program and its callers: status 1 ($got)" \
  grep -qx "status 1" <<<"$got"
# A process that ignores TERM and remains after the wait: status 3.
bash -c 'trap "" TERM; exec "$0" 1000' "$work/vtIs$tag" &
ignorer=$!
started+=("$ignorer")
wait_named "vtIs$tag" "$ignorer" || exit 1
run -R -r -n "^vtIs$tag\$" -s TERM --wait 1s --require-match
check "--require-match, a process remains after the wait: status 3 (status $status: $err)" \
  test "$status" -eq 3
kill -KILL "$ignorer" 2>/dev/null

# 6. --pidfile: a PID file written here names its process, whose TERM is blocked.
env --block-signal=TERM "$work/vtFs$tag" 1000 &
named=$!
started+=("$named")
wait_named "vtFs$tag" "$named" || exit 1
echo "$named" >"$work/named.pid"
run -R -r --pidfile "$work/named.pid" -f cjson
lists_exactly "--pidfile: the process it names" "$named"

# 7. A bad selector value is a parse error (status 2) that says what was expected, and
#    nothing is signalled though the other filters select a process. Rows: the options,
#    then a text the message holds.
parse_cases=(
  "--state Q|(expected run state letters such as DZ)"
  "--state Q|expected one or more of the letters R S D Z T t W X x K P I"
  "--parent x|invalid argument for flag \`--parent' (expected a PID)"
  "--tree 0|PID 0 is out of range (1 to 4194304)"
  "--newest --oldest|flag \`--newest' cannot be used with flag \`--oldest'"
)
for row in "${parse_cases[@]}"; do
  IFS=' ' read -r -a opts <<<"${row%%|*}"
  want=${row#*|}
  run -R -r -n "^vtFs$tag\$" -s TERM "${opts[@]}"
  check "${row%%|*}: status 2 (status $status)" test "$status" -eq 2
  check "${row%%|*}: the message says '$want' ($err)" grep -qF -- "$want" <<<"$err"
done
check "parse errors: nothing was signalled" untouched "$named"

# 8. A missing PID file beside one that names a process ends the run with status 2 before
#    anything is signalled.
run -R -r --pidfile "$work/named.pid" --pidfile "$work/missing.pid" -s TERM
check "--pidfile missing: status 2 (status $status: $err)" test "$status" -eq 2
check "--pidfile missing: the error names the file ($err)" grep -qF "$work/missing.pid" <<<"$err"
check "--pidfile missing: nothing was signalled" untouched "$named"

# The PID file's process, signalled at last: a TERM sent shows, so the checks above that
# nothing was signalled could have failed.
run -R -r --pidfile "$work/named.pid" -s TERM
check "--pidfile -s TERM: status 0 (status $status: $err)" test "$status" -eq 0
check "--pidfile -s TERM: the process it names received TERM" term_pending "$named"

verdict
