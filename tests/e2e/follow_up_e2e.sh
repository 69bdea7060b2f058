#!/usr/bin/env bash
# End-to-end test of the follow-up: the whole program signals processes, waits for them to
# end, escalates to the ones left, and reports those that remain.
#   follow_up_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

work=$(mktemp -d)
tag=$(printf '%05d' $((RANDOM % 100000)))
log=/var/log/vantrel/vantrel.log

declare -A pids
# start NAME ID IGNORED...: a process named NAME that ignores the signals IGNORED and ends on
# any other; it is ready once $work/ID.ready exists.
start() {
  local name=$1 id=$2 i
  shift 2
  cp "$(command -v bash)" "$work/$name"
  # shellcheck disable=SC2016
  "$work/$name" -c '
    ready=$1
    shift
    for s in "$@"; do trap "" "$s"; done
    echo ready > "$ready"
    while :; do sleep 1000 & wait $!; done' "$name" "$work/$id.ready" "$@" &
  pids[$id]=$!
  wait_ready "$work/$id.ready" "$id"
}

# ended ID, status_of ID: has_ended and exit_status for the process started as ID.
ended() { has_ended "${pids[$1]}"; }
status_of() { exit_status "${pids[$1]}"; }

finish() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT

# 1. A process that ends on TERM: the wait sees it end, status 0, nothing escalated.
start "vtA${tag}" a
out=$("$bin" -R -n "^vtA${tag}\$" -s TERM --wait 10s --escalate KILL 2>&1)
status=$?
check "ends on TERM: status 0 (status $status: $out)" test "$status" -eq 0
check "ends on TERM: ended by the time the program returns" ended a
status_of a
check "ends on TERM: TERM ended it (status $?)" test $? -eq $((128 + 15))
check "ends on TERM: logged as ended" grep -q "waitForExit: 1 of 1 processes ended within 10s; 0 still running." "$log"

# 2. A process that ignores TERM: escalated with KILL after the wait, then ended, status 0.
start "vtB${tag}" b TERM
out=$("$bin" -R -n "^vtB${tag}\$" -s TERM --wait 300ms --escalate KILL 2>&1)
status=$?
check "ignores TERM: status 0 (status $status: $out)" test "$status" -eq 0
status_of b
check "ignores TERM: KILL ended it (status $?)" test $? -eq $((128 + 9))
check "ignores TERM: logged the escalation" grep -q \
  "waitForExit: Escalated with signal 'killed' ('9') to 1 processes still running." "$log"

# 3. A process that ignores TERM and USR1, escalated with USR1: status 3, named on standard
#    error, in the log and in the report, which is still written.
start "vtC${tag}" c TERM USR1
cpid=${pids[c]}
errfile=$work/c.err
"$bin" -R -n "^vtC${tag}\$" -s TERM --wait 200ms --escalate USR1 -f json -o "$work/c.json" \
  >/dev/null 2>"$errfile"
status=$?
check "ignores both: status 3 (status $status: $(cat "$errfile"))" test "$status" -eq 3
check "ignores both: still running" test -d "/proc/$cpid"
line=$(grep -E "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 1 process is still running after the wait: PIDs ${cpid}\$" "$errfile")
check "ignores both: one dated line on standard error names PID $cpid" test -n "$line"
check "ignores both: logged at error level with its name" grep -q \
  "waitForExit: Process ${cpid} ('vtC${tag}') is still running." "$log"
check "ignores both: the report's remaining list holds PID $cpid" \
  bash -c "tr -d ' \n' < '$work/c.json' | grep -q '\"remaining\":\[${cpid}\]'"

# 4. A run from a PID namespace without a process file system of its own, whose /proc numbers
#    processes as the parent namespace does: the wait follows the signalled process there
#    too, and the escalation ends it (KILL gives 137; the guard's USR2 would give 140).
cp "$(command -v bash)" "$work/vtD${tag}"
# shellcheck disable=SC2016
nested=$(unshare -fp -- bash -c '
  name=$1 bin=$2 ready=$3 limit=$4
  "$name" -c "trap \"\" TERM; echo ready > $ready; while :; do sleep 1000 & wait \$!; done" &
  child=$!
  for ((i = 0; i < limit * 100; i++)); do [ -e "$ready" ] && break; sleep 0.01; done
  # A leak checker finds the threads of the program through /proc, which here numbers them
  # as the parent namespace does; it would report the memory of threads it could not see.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$bin" -R -n "^${name##*/}\$" -s TERM --wait 300ms --escalate KILL >/dev/null 2>&1
  echo "status=$?"
  (sleep "$limit"; kill -USR2 "$child") &
  guard=$!
  wait "$child"
  echo "child=$?"
  kill "$guard" 2>/dev/null
' nested "$work/vtD${tag}" "$bin" "$work/d.ready" "$deadline")
check "namespace without its own /proc: status 0 ($(tr '\n' ' ' <<<"$nested"))" \
  grep -q '^status=0$' <<<"$nested"
check "namespace without its own /proc: KILL ended it ($(tr '\n' ' ' <<<"$nested"))" \
  grep -q '^child=137$' <<<"$nested"

# 5. More processes than a low open-files limit leaves descriptors for, ended while the wait
#    runs: every end is seen (status 0), none is taken for a process still running.
many=400
cp "$(command -v sleep)" "$work/vtE${tag}"
many_pids=()
for ((i = 0; i < many; i++)); do
  # The ignored TERM outlives the exec, so the copy of sleep is still running when the wait
  # begins.
  bash -c 'trap "" TERM; exec "$0" 1000' "$work/vtE${tag}" &
  many_pids+=($!)
done
wait_named "vtE${tag}" "${many_pids[@]}"
waiting_before=$(grep -c "waitForExit: Waiting up to 20s for ${many} signalled" "$log")
(
  ulimit -n 256
  exec "$bin" -R -n "^vtE${tag}\$" -s TERM --wait 20s >"$work/e.out" 2>&1
) &
prog=$!
end=$((SECONDS + deadline))
while [ "$(grep -c "waitForExit: Waiting up to 20s for ${many} signalled" "$log")" -eq "$waiting_before" ] &&
  [ "$SECONDS" -lt "$end" ] && kill -0 "$prog" 2>/dev/null; do
  sleep 0.05
done
kill -KILL "${many_pids[@]}" 2>/dev/null
# Its own wait of 20 s and the deadline on top; then it is killed (status 124).
deadline=$((deadline + 20)) exit_status "$prog"
status=$?
for pid in "${many_pids[@]}"; do wait "$pid" 2>/dev/null; done
check "ulimit -n 256: all $many ended within the wait, status 0 (status $status: $(tail -2 "$work/e.out"))" \
  test "$status" -eq 0
check "ulimit -n 256: logged as ended" \
  grep -q "waitForExit: ${many} of ${many} processes ended within 20s; 0 still running." "$log"

# 6. A process of another user that ignores TERM and, once signalled, executes a set-user-ID
#    program of root is root's by the time of the escalation: without -R it is left alone
#    (status 3, the log says why, it still runs); with -R it is escalated to. The signal that
#    sets it off is USR1. Where set-user-ID programs gain nothing (a nosuid mount,
#    no_new_privs), as the executed program's effective UID shows, the case is skipped.
sdir=$work/suid
mkdir -p "$sdir/run"
chmod 755 "$work" "$sdir"
chmod 1777 "$sdir/run"
cp "$(command -v bash)" "$sdir/vtU${tag}"
cp "$(command -v bash)" "$sdir/vtR${tag}"
chmod 4755 "$sdir/vtR${tag}"
# shellcheck disable=SC2016
printf '%s\n' 'trap "" USR1' 'echo "$EUID" > "$1.euid"' \
  'while :; do sleep 1000 & wait $!; done' >"$sdir/root.sh"
# shellcheck disable=SC2016
printf '%s\n' 'suid=$1 script=$2 out=$3' 'trap "" TERM' \
  'trap '\''exec "$suid" -p "$script" "$out"'\'' USR1' 'echo ready > "$out.ready"' \
  'while :; do sleep 1000 & wait $!; done' >"$sdir/user.sh"
chmod 644 "$sdir/root.sh" "$sdir/user.sh"
# start_user ID: such a process, as the user nobody, under the name vtU...
start_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    "$sdir/vtU${tag}" "$sdir/user.sh" "$sdir/vtR${tag}" "$sdir/root.sh" "$sdir/run/$1" &
  pids[$1]=$!
  wait_ready "$sdir/run/$1.ready" "$1"
}
# euid_of ID: the effective UID the executed program says it has (nothing before it ran).
euid_of() { cat "$sdir/run/$1.euid" 2>/dev/null; }

start_user f
fpid=${pids[f]}
"$bin" -n "^vtU${tag}\$" -s USR1 --wait 2s --escalate KILL >/dev/null 2>"$work/f.err"
status=$?
if [ -z "$(euid_of f)" ]; then
  check "set-user-ID exec: the program was executed before the escalation" false
elif [ "$(euid_of f)" != 0 ]; then
  echo "skip: a set-user-ID program gains nothing here (effective UID $(euid_of f)): no escalation after it is tried"
else
  check "now root's, no -R: status 3 (status $status: $(cat "$work/f.err"))" test "$status" -eq 3
  check "now root's, no -R: not escalated to, still running" test -d "/proc/$fpid"
  check "now root's, no -R: the log says why" grep -q \
    "waitForExit: Not escalating to PID ${fpid}; it is now owned by root." "$log"
  check "now root's, no -R: named as remaining" grep -q \
    "waitForExit: Process ${fpid} ('vtU${tag}') is still running." "$log"

  start_user g
  out=$("$bin" -R -n "^vtU${tag}\$" -s USR1 --wait 2s --escalate KILL 2>&1)
  status=$?
  check "now root's, with -R: the program ran as root (effective UID $(euid_of g))" \
    test "$(euid_of g)" = 0
  check "now root's, with -R: status 0 (status $status: $out)" test "$status" -eq 0
  status_of g
  check "now root's, with -R: KILL ended it (status $?)" test $? -eq $((128 + 9))
fi

rm -f "$work"/*.ready
verdict
