#!/usr/bin/env bash
# The program through links named pgrep, pkill and pidwait, side by side with the system's
# own tools of those names (Debian's procps), on a table of invocations over a process set
# this script builds: a name longer than the 15 bytes the kernel keeps, an argv[0] with
# blanks, a zombie (whose command line is empty), processes of other users (one with a real
# and an effective UID apart), one on a pseudo-terminal. Each row compares standard output,
# whether standard error is empty, and the exit status. Rows marked "differs" are the
# deliberate differences the front end's manual page lists; for them only the front end's
# own expectation is checked.
#   procps_compare_e2e.sh /path/to/vantrel
# Runs inside private PID and mount namespaces (lib.sh): pkill only ever reaches what this
# script started.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

for tool in pgrep pkill pidwait; do
  if [ ! -x "/usr/bin/$tool" ]; then
    echo "procps_compare_e2e: /usr/bin/$tool is missing (scripts/setup installs procps)" >&2
    exit 77
  fi
done

scratch

links=$work/links
mkdir "$links"
for tool in pgrep pkill pidwait; do ln -s "$bin" "$links/$tool"; done

# Names from the executables' file names.
long=vtlongprocessname$tag  # the kernel keeps "vtlongprocessna"
for n in A S P Z U E T W; do cp "$(command -v sleep)" "$work/vt$n$tag"; done
cp "$(command -v sleep)" "$work/$long"

"$work/vtA$tag" 1000 & started+=($!)
a_pid=$!
"$work/$long" 1000 & started+=($!)
bash -c "exec -a 'vtS$tag with blanks' '$work/vtS$tag' 1000" & started+=($!)
# vtZ ends at once and its parent, having become vtP, never reaps it. It ends only once its
# parent runs vtP: a child that ended before the exec would be reaped by the shell.
zombie="p=\$(cut -d' ' -f4 /proc/\$\$/stat)
while [ \"\$(cat /proc/\$p/comm)\" != vtP$tag ]; do sleep 0.01; done
exec '$work/vtZ$tag' 0"
bash -c "sh -c \"$zombie\" & exec '$work/vtP$tag' 1000" & started+=($!)
p_pid=$!
setpriv --reuid 65534 --regid 65534 --clear-groups "$work/vtU$tag" 1000 & started+=($!)
setpriv --ruid 65534 --euid 1 --rgid 65534 --egid 1 --clear-groups "$work/vtE$tag" 1000 &
started+=($!)
script -qfc "'$work/vtT$tag' 1000" /dev/null </dev/null >/dev/null 2>&1 & started+=($!)

# Until every one runs: the zombie there, the terminal's process started.
until=$((SECONDS + deadline))
while ((SECONDS < until)); do
  z=$(/usr/bin/pgrep -r Z -x "vtZ$tag") && t=$(/usr/bin/pgrep -x "vtT$tag") &&
    /usr/bin/pgrep -x "vtE$tag" >/dev/null && /usr/bin/pgrep -x "vtS$tag" >/dev/null && break
  sleep 0.01
done
[ -n "${t:-}" ] && [ -n "${z:-}" ] || { echo "FAIL: the process set did not start" >&2; exit 1; }
tty=$(readlink "/proc/$t/fd/0")
tty=${tty#/dev/}
cgroup=$(sed -n 's/^0:://p' /proc/self/cgroup)
echo "$a_pid" >"$work/a.pid"

# One row: "same" or "differs:WHY", the tool, then its arguments. For a row that differs,
# the front end's output is not compared; its status must still be the one given after
# "differs:" (WHY is "STATUS reason").
rows=(
  "same|pgrep|vtA$tag"
  "same|pgrep|-x|vtA$tag"
  "same|pgrep|-x|vtA"
  "same|pgrep|-l|vtlongprocessna"
  "same|pgrep|-x|$long"
  "same|pgrep|-x|-l|vtlongprocessna"
  "same|pgrep|-x|vtlongprocessn"
  "same|pgrep|-c|^vt[[:upper:]]$tag\$|-u|9999"
  "same|pgrep|-f|$long"
  "same|pgrep|-a|-f|with blanks"
  "same|pgrep|-i|-f|-l|VTS$tag WITH"
  "same|pgrep|-f|-x|vtS$tag with blanks 1000"
  "same|pgrep|-a|-u|nobody|vt"
  "same|pgrep|-l|-x|vtZ$tag"
  "same|pgrep|-a|vtZ$tag"
  "same|pgrep|-f|-x|\\[vtZ$tag\\]"
  "same|pgrep|-c|vt.*$tag"
  "same|pgrep|-l|^vt[[:upper:]]$tag\$"
  "same|pgrep|-l|-f|\\bvtA$tag\\b"
  "same|pgrep|-l|vt[AP]{1,2}$tag"
  "same|pgrep|-d,|vt.*$tag"
  "same|pgrep|-d|::|-l|vt.*$tag"
  "same|pgrep|-d||vt.*$tag"
  "same|pgrep|-u|nobody|vt"
  "same|pgrep|-u|1|-l|vt"
  "same|pgrep|-u|daemon,65534|-l|vt"
  "same|pgrep|-U|65534|-l|vt"
  "same|pgrep|-U|0|-c|vt.*$tag"
  "same|pgrep|-G|nogroup|-l|vt"
  "same|pgrep|-G|0|-c|vt"
  "same|pgrep|-i|VTA$tag"
  "same|pgrep|-i|-x|VTa$tag"
  "same|pgrep|-n|-l|vt.*$tag"
  "same|pgrep|-o|-l|vt.*$tag"
  "same|pgrep|-P|$p_pid|-l"
  "same|pgrep|-P|1|-l|vt.*$tag"
  "same|pgrep|-P|$p_pid,$a_pid"
  "same|pgrep|-s|0|-c|vt.*$tag"
  "same|pgrep|-g|0|-l|vt.*$tag"
  "same|pgrep|-t|$tty|-l"
  "same|pgrep|-t|/dev/$tty|-c"
  "same|pgrep|-t|136:${tty#pts/}|-c"
  "same|pgrep|-t|$tty,nosuch|-c"
  "same|pgrep|-t|nosuch|-l"
  "same|pgrep|-r|Z|-l"
  "same|pgrep|-r|Z|-P|$p_pid|-a"
  "same|pgrep|-r|S,D|-c|vt.*$tag"
  "same|pgrep|-r|Q|vt"
  "same|pgrep|-v|-u|0|-l"
  "same|pgrep|-v|-c|vt.*$tag"
  "same|pgrep|-F|$work/a.pid|-l"
  "same|pgrep|-F|$work/none.pid"
  "same|pgrep|-O|0|-c|vt.*$tag"
  "same|pgrep|-O|100000|vt"
  "same|pgrep|--ns|1|-c|vt.*$tag"
  "same|pgrep|--ns|1|--nslist|pid,mnt|-c|vt.*$tag"
  "same|pgrep|--cgroup|$cgroup|-c|vt.*$tag"
  "same|pgrep|--cgroup|/no/such|-c|vt.*$tag"
  "same|pgrep|-A|-c|bash"
  "same|pgrep|-x|bash|-A"
  "same|pgrep|--count|--full|--exact|$work/vtA$tag 1000"
  "same|pgrep|--list-n|vtA$tag"
  "same|pgrep"
  "same|pgrep|-l"
  "same|pgrep|a|b"
  "same|pgrep|-P|abc"
  "same|pgrep|("
  "same|pgrep|-u|nosuchuser|x"
  "same|pgrep|-G|nosuchgroup|x"
  "same|pgrep|--li|x"
  "same|pgrep|-Z|x"
  "same|pgrep|-n|-o|x"
  "same|pgrep|-v|-n|x"
  "same|pgrep|-L|x"
  "same|pgrep|-h"
  "same|pgrep|-u||x"
  "differs:1 procps wraps it to root's UID 0|pgrep|-u|4294967296|-c|vt.*$tag"
  "same|pgrep|-u|4294967295|-c|vt.*$tag"
  "same|pgrep|-U|0,|-c|vt.*$tag"
  "same|pgrep|-P||x"
  "same|pgrep|-s|1,|x"
  "same|pgrep|--ns|0|x"
  "same|pgrep|--nslist|pid|vtA$tag"
  "same|pgrep|-O|-5|-c|vtA$tag"
  "same|pgrep|-x|"
  "same|pgrep|-c|"
  "same|pgrep|-r||vtA$tag"
  "same|pgrep|-t||-c|vt.*$tag"
  "same|pgrep|-G||x"
  "differs:0 the version names this program|pgrep|-V"
  "differs:2 threads are not listed|pgrep|-w|vtA$tag"
  "differs:2 not provided with -v|pgrep|-v|--ns|1|vtA$tag"
  "same|pkill|-0|-x|vtA$tag"
  "same|pkill|-0|-e|vt.$tag"
  "same|pkill|-0|-c|-x|vtA$tag"
  "same|pkill|--signal|0|-e|-x|vtA$tag"
  "same|pkill|-SIGCONT|-x|vtA$tag"
  "same|pkill|-cont|-e|-x|vtA$tag"
  "same|pkill|-0|nosuch$tag"
  "same|pkill|-v|x"
  "same|pkill|-l|x"
  "same|pkill|-0|-x|vtE$tag|-e"
  "same|nobody:pkill|-0|-x|vtA$tag"
  "same|nobody:pkill|-0|-x|vtU$tag"
  "same|nobody:pgrep|-l|-u|0|vtA"
  "same|pidwait|-e|-x|vtZ$tag"
  "same|pidwait|-c|-x|vtZ$tag"
  "same|pidwait|nosuch$tag"
  "same|pidwait|-d,|x"
)

# run DIR TOOL ARGS...: one invocation, its output in $work/out and $work/err. Started by
# this shell itself, so that no process between matches a pattern of -f; pidwait has a
# deadline, through a wrapper whose name no row matches. A tool "nobody:NAME" runs as the
# user nobody, whom the system refuses a signal to another user's process.
run() {
  local dir=$1
  shift
  local tool=$1
  shift
  if [[ $tool == nobody:* ]]; then
    setpriv --reuid 65534 --regid 65534 --clear-groups "$dir/${tool#nobody:}" "$@" \
      >"$work/out" 2>"$work/err"
  elif [ "$tool" = pidwait ]; then
    timeout "$deadline" "$dir/$tool" "$@" >"$work/out" 2>"$work/err"
  else
    "$dir/$tool" "$@" >"$work/out" 2>"$work/err"
  fi
}

for row in "${rows[@]}"; do
  IFS='|' read -r -a f <<<"$row"
  kind=${f[0]} tool=${f[1]}
  args=("${f[@]:2}")
  run /usr/bin "$tool" "${args[@]}"
  want_status=$?
  want_out=$(cat "$work/out")
  want_err=$([ -s "$work/err" ] && echo yes || echo no)
  run "$links" "$tool" "${args[@]}"
  got_status=$?
  got_out=$(cat "$work/out")
  got_err=$([ -s "$work/err" ] && echo yes || echo no)
  shown="$tool ${args[*]}"
  if [ "$kind" = same ]; then
    check "$shown: output as procps's" test "$got_out" = "$want_out"
    said=empty
    [ "$want_err" = no ] || said=written
    check "$shown: standard error $said, as procps's" test "$got_err" = "$want_err"
    check "$shown: status $want_status (got $got_status)" test "$got_status" -eq "$want_status"
    [ "$got_out" = "$want_out" ] || diff <(echo "$want_out") <(echo "$got_out") >&2
  else
    why=${kind#differs:}
    check "$shown: differs on purpose (${why#* }), status ${why%% *} (got $got_status)" \
      test "$got_status" -eq "${why%% *}"
  fi
done

# Differs on purpose: pkill never signals its own ancestors. A shell whose command line the
# pattern matches starts it; procps's pkill signals that shell (here with 0, which does
# nothing), the front end leaves it out and finds nothing else to signal.
parent_status() {
  bash -c '"$1" -0 -f "vtAncestor$2"; echo $?' "vtAncestor$tag" "$1" "$tag"
}
check "pkill: procps's signals the shell that started it (status 0)" \
  test "$(parent_status /usr/bin/pkill)" = 0
check "pkill: the front end never signals an ancestor (status 1)" \
  test "$(parent_status "$links/pkill")" = 1

# started_as PID NAME: until the process PID runs under NAME (it has executed it).
started_as() {
  for ((i = 0; i < deadline * 100; i++)); do
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] && return
    sleep 0.01
  done
  echo "FAIL: $2 did not start within $deadline s" >&2
  exit 1
}

# A delivery that ends its process, through each: both end the same fresh process set.
for dir in /usr/bin "$links"; do
  "$work/vtW$tag" 1000 & w=$!
  started_as "$w" "vtW$tag"
  run "$dir" pkill -e -x "vtW$tag"
  status=$?
  exit_status "$w"
  ended=$?
  check "$dir/pkill -e: ends vtW (status $status, the process's status $ended)" \
    test "$status" -eq 0 -a "$ended" -eq 143
  check "$dir/pkill -e: echoes the process" grep -qx "vtW$tag killed (pid $w)" "$work/out"
done

# pidwait returns once the process it waits for has ended, not before.
for dir in /usr/bin "$links"; do
  "$work/vtW$tag" 1000 & w=$!
  started_as "$w" "vtW$tag"
  "$dir/pidwait" -x "vtW$tag" & waiter=$!
  sleep 0.3
  check "$dir/pidwait: still waits while the process runs" kill -0 "$waiter"
  kill -TERM "$w"
  wait "$w" 2>/dev/null
  exit_status "$waiter"
  check "$dir/pidwait: status 0 once it ended" test "$?" -eq 0
done

echo "procps_compare_e2e: $failures failures"
[ "$failures" -eq 0 ]
