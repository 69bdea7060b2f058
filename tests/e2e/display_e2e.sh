#!/usr/bin/env bash
# End-to-end test of the display options: the whole program lists and counts what it selected,
# echoes what its signal reached, and shows the wait's progress on a terminal (a
# pseudo-terminal made by on_terminal.py), but never where standard error is no terminal.
#   display_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes; this script is
# then PID 1 there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

scratch
on_terminal=$here/on_terminal.py

# on_tty COLUMNS STREAMS ARGS...: the program with STREAMS ("out", "err") on a terminal of
# COLUMNS columns; what the terminal got is in $work/tty, the other streams as for run.
on_tty() {
  local columns=$1 streams=$2
  shift 2
  python3 "$on_terminal" "$columns" "$streams" "$work/tty" -- \
    timeout -s KILL "$deadline" "$bin" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  if [ "$status" -eq 75 ]; then
    echo "SKIP: no pseudo-terminal here ($err)"
    exit 77
  fi
}
# fits COLUMNS [PREFIX]: every line of $work/tty (split at line feeds and carriage returns)
# that begins with PREFIX takes at most COLUMNS columns (the texts are ASCII but for the mark
# of a cut, which takes one).
fits() {
  python3 -c '
import sys
text = open(sys.argv[1], encoding="utf-8").read().replace("\r", "\n")
wide = [l for l in text.split("\n") if l.startswith(sys.argv[3]) and len(l) > int(sys.argv[2])]
if wide:
    print("\n".join(wide), file=sys.stderr)
sys.exit(1 if wide else 0)' "$work/tty" "$1" "${2:-}"
}
# ended_all PID...: until each PID has ended, with one deadline for all.
ended_all() {
  local pid end=$((SECONDS + deadline))
  for pid in "$@"; do
    while ! has_ended "$pid"; do
      [ "$SECONDS" -lt "$end" ] || return 1
      sleep 0.01
    done
  done
}
# squeezed: standard input with runs of blanks made one and no blank at a line's start, and
# the age (which may have grown by a second between two runs) left out.
squeezed() { sed -E 's/ +/ /g; s/^ //' | awk '{ $5 = ""; print }'; }

# asleep PID: until PID sleeps (state S), for $deadline seconds. A copy of sleep carries its
# name from the moment it is executed, yet runs (state R) until it has loaded and begun to
# sleep: the list shows the state as it was at the scan.
asleep() {
  local line state end=$((SECONDS + deadline))
  while read -r line 2>/dev/null <"/proc/$1/stat"; do
    state=${line##*) }
    [ "${state%% *}" = S ] && return 0
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.01
  done
  echo "FAIL: $1 did not go to sleep within $deadline s" >&2
  return 1
}

# start NAME ARGV0 IGNORED...: a copy of sleep named NAME, run as ARGV0 (its command line's
# first word), that ignores the signals IGNORED; its PID is in $pid once it runs as NAME and
# sleeps.
start() {
  local name=$1 argv0=$2
  shift 2
  [ -e "$work/$name" ] || cp "$(command -v sleep)" "$work/$name"
  local traps=""
  for s in "$@"; do traps+="trap '' $s; "; done
  # shellcheck disable=SC2016
  bash -c "$traps"'exec -a "$1" "$0" 1000' "$work/$name" "$argv0" &
  pid=$!
  started+=("$pid")
  wait_named "$name" "$pid" || exit 1
  asleep "$pid" || exit 1
}

# 1. --list: the selected processes, one line each in PID order under the header; the
#    columns line up; what users chose is escaped.
lname="vtLs$tag"
hname=$'vtH\e[2J'"$tag"
start "$lname" "$work/$lname"
a=$pid
start "$lname" "$work/$lname"
b=$pid
start "$hname" $'evil\nline\e]0;title\a'
h=$pid
run -R -r -n "^($lname|vtH.*$tag)\$" --list
check "--list: status 0 (status $status: $err)" test "$status" -eq 0
mapfile -t lines <<<"$out"
check "--list: a header and three lines (${#lines[@]}: $out)" test "${#lines[@]}" -eq 4
check "--list: the header names the columns (${lines[0]})" \
  test "$(tr -s ' ' <<<"${lines[0]}" | sed 's/^ //')" = "PID PPID USER STATE AGE NAME COMMAND"
rows=$(printf '%s\n' "${lines[@]:1}" | awk '{print $1}' | tr '\n' ' ')
want=$(printf '%s\n' "$a" "$b" "$h" | sort -n | tr '\n' ' ')
check "--list: one line per process, in PID order ($rows)" test "$rows" = "$want"
name_at=$(awk '{print index($0, "NAME")}' <<<"${lines[0]}")
aligned=1
for line in "${lines[@]:1}"; do
  [[ ${line:name_at-1:3} == vt[LH] ]] || aligned=0
done
check "--list: every name starts under the NAME heading" test "$aligned" -eq 1
row_a=$(grep -E "^ *$a " <<<"$out")
check "--list: the line of $a ($row_a)" \
  grep -qE "^ *$a +1 root +S +[0-9]+s +$lname +$work/$lname 1000\$" <<<"$row_a"
row_h=$(grep -E "^ *$h " <<<"$out")
check "--list: the hostile name and command line are escaped ($row_h)" \
  grep -qF 'vtH\x1b[2J'"$tag"' evil\nline\x1b]0;title\a 1000' <<<"$row_h"
check "--list: no escape character reaches standard output" \
  bash -c "! grep -q $'\e' '$work/out'"
run -R -r -n "^($lname|vtH.*$tag)\$" --list --no-headers
check "--no-headers: the same lines without the header ($out)" \
  test "$(squeezed <<<"$out")" = "$(printf '%s\n' "${lines[@]:1}" | squeezed)"

# 2. --count alone, and after the list.
run -R -r -n "^$lname\$" --count
check "--count: the number alone (status $status, '$out')" test "$status" -eq 0 -a "$out" = "2"
run -R -r -n "^$lname\$" --count --list --no-headers
check "--list --count: the list, then the count ($out)" \
  test "$(tail -n 1 <<<"$out")" = "2" -a "$(wc -l <<<"$out")" -eq 3
run -R -r -n '^no-such-name$' --count --list
check "nothing selected: the header and 0 ($out)" \
  test "$out" = "$(printf 'PID PPID USER STATE AGE NAME COMMAND\n0')"

# 3. A report without a file cannot share standard output; with one it can.
run -R -r -n "^$lname\$" --list -f json
check "--list -f json: status 2 (status $status)" test "$status" -eq 2
check "--list -f json: says to give the report a file ($err)" \
  grep -qF "give the report a file with \`-o, --out'" <<<"$err"
check "--list -f json: nothing on standard output ($out)" test -z "$out"
run -R -r -n "^$lname\$" --list --no-headers -f json -o "$work/r.json"
listed=$(python3 -c 'import json, sys
print(" ".join(sorted(str(p["pid"]) for p in json.load(open(sys.argv[1]))["processes"])))' \
  "$work/r.json")
check "--list -f json -o: the list on standard output, the report in the file ($listed)" \
  test "$status" -eq 0 -a "$(awk '{print $1}' <<<"$out" | sort | tr '\n' ' ')" = "$listed "

# 4. Without the options nothing reaches standard output, dry run or signal run.
run -R -r -n "^$lname\$"
check "no display option, dry run: standard output empty (status $status)" \
  test "$status" -eq 0 -a ! -s "$work/out"

# 5. --echo: a line per process the signal reached, each whole, in no fixed order.
ename="vtEs$tag"
epids=()
for _ in 1 2 3 4 5; do
  start "$ename" "$work/$ename"
  epids+=("$pid")
done
run -R -r -n "^$ename\$" -s TERM --echo
want=$(for p in "${epids[@]}"; do echo "TERM $p $ename"; done | sort)
check "--echo: status 0 (status $status: $err)" test "$status" -eq 0
check "--echo: one whole line per process signalled ($out)" test "$(sort <<<"$out")" = "$want"
run -R -r -n "^$lname\$" -s 0
check "no display option, signal run: standard output empty (status $status)" \
  test "$status" -eq 0 -a ! -s "$work/out"

# 5, continued: a reader that has gone away before anything is written (its end of the pipe
#    closed) neither ends the run halfway nor stops the signal: every process gets it, the
#    wait runs, and the run ends with status 2 and one line that names the failure.
epids=()
for _ in 1 2 3; do
  start "$ename" "$work/$ename"
  epids+=("$pid")
done
python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w))' \
  timeout -s KILL "$deadline" "$bin" -R -r -n "^$ename\$" --list --count -s TERM --echo \
  --wait 5s 2>"$work/err"
status=$?
check "a reader gone: status 2, not ended by the broken pipe (status $status: $(cat "$work/err"))" \
  test "$status" -eq 2
check "a reader gone: one dated line names the failure ($(cat "$work/err"))" \
  test "$(grep -cE '^[0-9/]{10} [0-9:]{8} write standard output: Broken pipe$' "$work/err")" \
  -eq 1 -a "$(wc -l <"$work/err")" -eq 1
check "a reader gone: every process got the signal" ended_all "${epids[@]}"

# 6. With --wait: the escalation and what remains.
kname="vtKs$tag"
start "$kname" "$work/$kname" TERM
k=$pid
run -R -r -n "^$kname\$" -s TERM --wait 300ms --escalate KILL --echo
check "--echo --escalate KILL: status 0 (status $status: $err)" test "$status" -eq 0
check "--echo --escalate KILL: TERM, then KILL ($out)" \
  test "$out" = "$(printf 'TERM %s %s\nKILL %s %s' "$k" "$kname" "$k" "$kname")"
start "$kname" "$work/$kname" TERM USR1
k=$pid
run -R -r -n "^$kname\$" -s TERM --wait 200ms --escalate USR1 --echo
check "--echo, a process remains: status 3 (status $status: $err)" test "$status" -eq 3
check "--echo, a process remains: TERM, USR1, remaining ($out)" \
  test "$out" = "$(printf 'TERM %s %s\nUSR1 %s %s\nremaining %s %s' "$k" "$kname" "$k" "$kname" \
    "$k" "$kname")"

# 7. All three: the list, the count, then the echo lines.
run -R -r -n "^$kname\$" --list --count -s USR2 --echo
mapfile -t lines <<<"$out"
check "--list --count --echo: header, row, count, echo ($out)" \
  test "${#lines[@]}" -eq 4 -a "$(awk '{print $1}' <<<"${lines[1]}")" = "$k" \
  -a "${lines[2]}" = "1" -a "${lines[3]}" = "USR2 $k $kname"
kill -KILL "$k" 2>/dev/null

# 8. The progress of the wait on a terminal: rewritten in place, cleared, then the summary;
#    the dated line of status 3 after it.
start "$kname" "$work/$kname" TERM
k=$pid
on_tty 80 err -R -r -n "^$kname\$" -s TERM --wait 1500ms
tty=$(cat "$work/tty")
check "progress: status 3 (status $status)" test "$status" -eq 3
shown=$(printf '%q' "$tty")  # what the terminal got, for a failure's message
check "progress: it starts at once ($shown)" \
  test "${tty:0:41}" = $'\r'"waiting 0s of 1.5s: 1 of 1 still running"
check "progress: it counts the seconds ($shown)" \
  grep -qF "waiting 1s of 1.5s: 1 of 1 still running" <<<"$tty"
summary=$'\r'"$(printf '%40s' '')"$'\r'"1 signalled, 0 ended, 0 escalated, 1 remain"
check "progress: cleared, then the summary ($shown)" grep -qF "$summary" "$work/tty"
check "progress: the dated line after the summary" grep -qE \
  "remain
[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} 1 process is still running after the wait: PIDs $k\$" \
  <<<"$tty"
check "progress: nothing on standard output ($out)" test -z "$out"
on_tty 80 err -R -r -n "^$kname\$" -s TERM --wait 300ms --escalate KILL
check "progress with an escalation: status 0 (status $status)" test "$status" -eq 0
check "progress with an escalation: the summary" \
  grep -qF "1 signalled, 1 ended, 1 escalated, 0 remain" "$work/tty"
start "$kname" "$work/$kname" TERM
k=$pid
on_tty 30 err -R -r -n "^$kname\$" -s TERM --wait 300ms
check "progress on 30 columns: cut, with the mark" \
  grep -qF $'\r'"waiting 0s of 300ms: 1 of 1 …" "$work/tty"
check "progress on 30 columns: the progress line leaves the last column free" fits 29 waiting
on_tty 80 err -R -r -n "^$kname\$" -s 0
check "no wait: the terminal gets nothing" test ! -s "$work/tty"

# 9. Without a terminal, standard error carries exactly what it always has.
run -R -r -n "^$kname\$" -s TERM --wait 300ms
line=$(grep -cE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} 1 process is still running after the wait: PIDs $k\$" "$work/err")
check "no terminal: status 3 and the one dated line alone ($err)" \
  test "$status" -eq 3 -a "$line" -eq 1 -a "$(wc -l <"$work/err")" -eq 1
run -R -r -n "^$kname\$" -s TERM --wait 300ms --escalate KILL
check "no terminal: an ended wait leaves standard error empty (status $status: $err)" \
  test "$status" -eq 0 -a ! -s "$work/err"

# 10. --list on terminals of 40 and of 200 columns: each line cut to the width, with the mark
#     where cut; elsewhere whole.
long="$work/vtWs$tag --queue=$(printf 'q%.0s' $(seq 300))"
start "vtWs$tag" "$long"
w=$pid
start "vtWs$tag" "short"
for columns in 40 200; do
  on_tty "$columns" out -R -r -n "^vtWs$tag\$" --list
  check "--list on $columns columns: status 0 (status $status: $err)" test "$status" -eq 0
  check "--list on $columns columns: no line wider" fits "$columns"
  check "--list on $columns columns: the long command is cut with the mark" \
    grep -qE "^ *$w .*…\$" "$work/tty"
done
check "--list on 200 columns: the short line is whole" grep -qE " short 1000\$" "$work/tty"
run -R -r -n "^vtWs$tag\$" --list
check "--list without a terminal: the long command whole" grep -qF "$long 1000" "$work/out"

# 11. A reader that stops reading (a pager, a full pipe) holds up the lines, never a stage: the
#     signal reaches every process and the escalation comes on time while the list and the
#     echo lines, more than a pipe holds, wait in the program for the reader; once it reads,
#     every line arrives and the run ends as it would have.
sname="vtSt$tag"
spids=()
for _ in $(seq 40); do
  start "$sname" "$work/$sname $(printf 'x%.0s' $(seq 3000))" TERM
  spids+=("$pid")
done
mkfifo "$work/fifo"
exec 7<>"$work/fifo" # a reader that never reads
timeout -s KILL "$deadline" "$bin" -R -r -n "^$sname\$" --list -s TERM --echo --wait 300ms \
  --escalate KILL >"$work/fifo" 2>"$work/err" 7<&- &
vt=$!
check "a reader that stops reading: every process ends, by the escalation" \
  ended_all "${spids[@]}"
check "a reader that stops reading: the program waits for the reader meanwhile" kill -0 "$vt"
exec 8<"$work/fifo" # the reader that reads, there before the other goes
cat <&8 >"$work/drained" 7<&- 8<&- &
reader=$!
exec 7<&- 8<&-
wait "$vt"
status=$?
wait "$reader"
check "a reader that stops reading: status 0 once it reads (status $status: $(cat "$work/err"))" \
  test "$status" -eq 0
check "a reader that stops reading: the list, a TERM and a KILL line for each" \
  test "$(grep -c " $sname " "$work/drained")" -eq 40 \
  -a "$(grep -c "^TERM .* $sname\$" "$work/drained")" -eq 40 \
  -a "$(grep -c "^KILL .* $sname\$" "$work/drained")" -eq 40

# 12. Standard output that takes nothing: a full device, a descriptor the program was started
#     without. The signal still reaches its process, and the run ends with status 2 and one
#     dated line that names the failure, so that `n=$(vantrel --count ...)` cannot take a
#     failure for a count.
fname="vtFu$tag"
for target in full closed; do
  start "$fname" "$work/$fname"
  f=$pid
  if [ "$target" = full ]; then
    timeout -s KILL "$deadline" "$bin" -R -r -n "^$fname\$" --list --count -s TERM --echo \
      >/dev/full 2>"$work/err"
    status=$?
    want="No space left on device"
  else
    timeout -s KILL "$deadline" "$bin" -R -r -n "^$fname\$" --list --count -s TERM --echo \
      >&- 2>"$work/err"
    status=$?
    want="Bad file descriptor"
  fi
  err=$(cat "$work/err")
  check "standard output $target: status 2 (status $status: $err)" test "$status" -eq 2
  check "standard output $target: one dated line names the failure ($err)" \
    test "$(grep -cE "^[0-9/]{10} [0-9:]{8} write standard output: $want\$" "$work/err")" -eq 1 \
    -a "$(wc -l <"$work/err")" -eq 1
  check "standard output $target: the signal reached the process" ended_all "$f"
done
# Started without standard output, the program must not let the first file it opens take
# its number: the count would land in the report file instead of failing.
timeout -s KILL "$deadline" "$bin" -R -r -n '^no-such-name$' --count -f json -o "$work/c.json" \
  >&- 2>"$work/err"
status=$?
check "no standard output, a report file: status 2 ($status: $(cat "$work/err"))" \
  test "$status" -eq 2
check "no standard output, a report file: the report is the report alone" \
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/c.json"

verdict
