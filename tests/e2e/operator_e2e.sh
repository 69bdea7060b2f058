#!/usr/bin/env bash
# End-to-end test of what an operator reaches for in place of the process tools they know:
# the PIDs for a shell's $(...), a list and count that hold what a signal would reach, the
# refusal of a signal run that chooses nothing or of a stray word, a line for each refused
# delivery, a wait that signals nothing, and an escalation with a wait of its own.
#   operator_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes; this script is
# then PID 1 there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

scratch

# start NAME IGNORED...: a copy of sleep named NAME that ignores the signals IGNORED; its PID
# is in $pid once it runs as NAME.
start() {
  local name=$1 traps=""
  shift
  [ -e "$work/$name" ] || cp "$(command -v sleep)" "$work/$name"
  for s in "$@"; do traps+="trap '' $s; "; done
  bash -c "$traps"'exec "$0" 1000' "$work/$name" &
  pid=$!
  started+=("$pid")
  wait_named "$name" "$pid" || exit 1
}
alive() { ! has_ended "$1"; }

# 1. --pids: one a line in PID order, or joined by the delimiter, for $(...); nothing at all
#    when nothing is selected.
name="vtP$tag"
start "$name"
a=$pid
start "$name"
b=$pid
want=$(printf '%s\n' "$a" "$b" | sort -n)
run -R -n "^$name\$" --pids
check "--pids: status 0 and the PIDs one a line in PID order ($status: $out)" \
  test "$status" -eq 0 -a "$out" = "$want"
run -R -n "^$name\$" --pids --delimiter ,
check "--pids --delimiter ,: one line, the PIDs joined ($out)" \
  test "$out" = "$(paste -sd, <<<"$want")"
check "--pids --delimiter ,: ps takes it" \
  test "$(ps -o pid= -p "$out" | tr -d ' ' | sort -n)" = "$want"
run -R -n '^no-such-name$' --pids
check "--pids with nothing selected: standard output empty" test ! -s "$work/out"
run -R -n "^$name\$" --delimiter ,
check "--delimiter without --pids: status 2" test "$status" -eq 2
check "--delimiter without --pids: says what it needs ($err)" \
  grep -qF "flag \`--delimiter' needs flag \`--pids'" <<<"$err"

# 2. The list, the count and the PIDs hold what a signal would reach: a pattern on the
#    command line that also matches the shell that runs the program and the time limit
#    above it counts neither, nor the program itself.
marker="vtM$tag"
start "$marker"
m=$pid
# shellcheck disable=SC2016
out=$(timeout "$deadline" bash -c '"$0" -R -c "$1" --count --pids; echo "shell $$"' \
  "$bin" "$marker" 2>&1)
check "--count --pids: the one process, not the program nor its ancestors ($out)" \
  test "$(head -n 2 <<<"$out")" = "$(printf '1\n%s' "$m")"
# The report still lists them.
# shellcheck disable=SC2016
timeout "$deadline" bash -c '"$0" -R -c "$1" -f cjson' "$bin" "$marker" >"$work/report"
listed=$(python3 -c 'import json, sys
print(len(json.load(open(sys.argv[1]))["processes"]))' "$work/report")
check "the report lists the program and its ancestors as before ($listed)" test "$listed" -ge 3

# 3. A signal run that chooses nothing is refused, before anything is scanned or signalled:
#    from -s and from VANTREL_SIG alike, and with exclusions alone.
logged=$(cat /var/log/vantrel/vantrel.log 2>/dev/null | wc -l)
# refused WHAT: checks the run just made ($status, $err, $work/out) as a refusal.
refused() {
  check "$1 choosing nothing: status 2 (status $status)" test "$status" -eq 2
  check "$1 choosing nothing: says how to mean it ($err)" \
    grep -qF "give flag \`--all' to mean every process the other rules allow" <<<"$err"
  check "$1 choosing nothing: nothing on standard output" test ! -s "$work/out"
  check "$1 choosing nothing: every process runs on" \
    eval 'alive "$a" && alive "$b" && alive "$m"'
}
run -R -s TERM
refused "-s TERM"
run -R -p "$a" -s KILL --list
refused "-p $a -s KILL"
VANTREL_SIG=KILL run -R -N x --count
refused "VANTREL_SIG=KILL -N x"
check "from VANTREL_SIG the refusal names the variable ($err)" \
  grep -qF "flag \`-s, --signal' (from \$VANTREL_SIG)" <<<"$err"
check "the refused runs logged nothing" \
  test "$(cat /var/log/vantrel/vantrel.log 2>/dev/null | wc -l)" -eq "$logged"
# --all means it: every process the rules allow, here with signal 0, which ends none.
run -R --all -s 0 --count
check "--all -s 0: status 0, every process of the namespace but the program counted ($out)" \
  test "$status" -eq 0 -a "$out" -ge 4

# 4. A leftover word fails any run beyond the first options, not only a signal run.
run sleeper --count
check "'sleeper --count': status 2 (status $status)" test "$status" -eq 2
check "'sleeper --count': names the word and the option ($err)" \
  grep -qF "unexpected word \`sleeper' with flag \`--count'" <<<"$err"
run sleeper -f cjson
check "'sleeper -f cjson': ignored as ever (status $status)" test "$status" -eq 0

# 5. --echo names each refused delivery on standard error, before the fatal line. As nobody,
#    the program may not signal root's process.
start "vtR$tag"
r=$pid
cp "$bin" "$work/vantrel"
mkdir -m 777 "$work/home"
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" \
  timeout "$deadline" "$work/vantrel" -r -R -n "^vtR$tag\$" -s TERM --echo \
  >"$work/out" 2>"$work/err"
status=$?
mapfile -t lines <"$work/err"
check "a refused delivery: status 2 (status $status)" test "$status" -eq 2
check "a refused delivery: its line first (${lines[0]:-})" \
  test "${lines[0]:-}" = "refused TERM $r vtR$tag: Operation not permitted"
check "a refused delivery: then the dated line alone ($(cat "$work/err"))" \
  eval '[[ ${#lines[@]} -eq 2 && ${lines[1]} =~ ^[0-9/]{10}\ [0-9:]{8}\ Operation\ not\ permitted$ ]]'
check "a refused delivery: nothing reached standard output" test ! -s "$work/out"
check "a refused delivery: the process runs on" alive "$r"

# 6. --wait without -s waits and signals nothing: status 3 while the process runs, 0 once it
#    has ended within the wait.
start "vtW$tag" TERM
w=$pid
run -R -n "^vtW$tag\$" --wait 300ms
check "--wait alone, the process runs on: status 3 (status $status)" test "$status" -eq 3
check "--wait alone: the dated line names it ($err)" \
  grep -qE "1 process is still running after the wait: PIDs $w\$" <<<"$err"
check "--wait alone: nothing was signalled" alive "$w"
timeout "$deadline" "$bin" -R -n "^vtW$tag\$" --wait 15s >"$work/out" 2>"$work/err" &
waiter=$!
sleep 0.3
kill -KILL "$w"
exit_status "$waiter"
status=$?
check "--wait alone, the process ends meanwhile: status 0 (status $status: $(cat "$work/err"))" \
  test "$status" -eq 0

# 7. --escalate-wait: the wait after the escalation lasts as long as it says, the first wait
#    as long as --wait says.
start "vtE$tag" TERM USR1
e=$pid
begin=$(date +%s%N)
run -R -n "^vtE$tag\$" -s TERM --wait 100ms --escalate USR1 --escalate-wait 1500ms --echo
took=$((($(date +%s%N) - begin) / 1000000))
check "--escalate-wait: status 3 (status $status: $err)" test "$status" -eq 3
check "--escalate-wait: the second wait lasted its own 1.5 s ($took ms)" test "$took" -ge 1500
check "--escalate-wait: TERM, USR1, remaining ($out)" \
  test "$out" = "$(printf 'TERM %s vtE%s\nUSR1 %s vtE%s\nremaining %s vtE%s' "$e" "$tag" "$e" \
    "$tag" "$e" "$tag")"
run -R -n "^vtE$tag\$" -s TERM --wait 100ms --escalate-wait 1s
check "--escalate-wait without --escalate: status 2 ($err)" \
  eval '[ "$status" -eq 2 ] && grep -qF "flag \`--escalate-wait'"'"' needs flag \`--escalate'"'"'" <<<"$err"'

verdict
