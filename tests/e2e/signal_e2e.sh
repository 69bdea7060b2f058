#!/usr/bin/env bash
# End-to-end test of the signal stage: the whole program selects processes by name and
# signals exactly those.
#   signal_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

work=$(mktemp -d)
tag=$(printf '%05d' $((RANDOM % 100000)))
# Process names come from the executable's file name, so copies of bash under unique names
# are processes that nothing else on the system could be called. Each reports the signal it
# received in a file of its own.
target_name="vtT${tag}"
keeper_name="vtK${tag}"
decoy_name="vtT${tag}x"  # contains the target's name, but is not it
for n in "$target_name" "$keeper_name" "$decoy_name"; do
  cp "$(command -v bash)" "$work/$n"
done

start() {  # start NAME ID: a process named NAME that writes what it received to $work/ID
  local name=$1 id=$2 i
  # shellcheck disable=SC2016
  "$work/$name" -c '
    out=$1
    for s in TERM HUP INT USR1 USR2; do trap "echo $s > $out; exit 0" "$s"; done
    echo ready > "$out.ready"
    while :; do sleep 1000 & wait $!; done' "$name" "$work/$id" &
  pids[$id]=$!
  wait_ready "$work/$id.ready" "$id"
}

received() { cat "$work/$1" 2>/dev/null || echo none; }
alive() { kill -0 "${pids[$1]}" 2>/dev/null; }
untouched() { alive "$1" && [ "$(received "$1")" = none ]; }
got_term() {
  exit_status "${pids[$1]}"
  [ "$(received "$1")" = TERM ]
}

declare -A pids
start "$target_name" t1
start "$target_name" t2
start "$target_name" t3
start "$target_name" t4
start "$keeper_name" k1
start "$decoy_name" d1

# 1. Exactly the processes with the target's name receive TERM; one excluded by PID does not.
out=$("$bin" -R -r -n "^${target_name}\$" -p "${pids[t4]}" -s TERM 2>&1)
status=$?
check "signal run exits 0 (status $status: $out)" test "$status" -eq 0
for id in t1 t2 t3; do
  check "$id received TERM" got_term "$id"
done
for id in t4 k1 d1; do
  check "$id untouched" untouched "$id"
done

# 2. The program never signals itself, even when it selects itself.
out=$("$bin" -R -r -e "^${bin}\$" -s TERM 2>&1)
status=$?
check "a run that selects itself exits 0 (status $status: $out)" test "$status" -eq 0

# 3. A signal number the system rejects fails every delivery, and the run, with status 2;
#    nobody receives anything.
out=$("$bin" -R -r -n "^(${keeper_name}|${decoy_name})\$" --signal=-1 2>&1)
status=$?
check "negative signal exits 2 (status $status: $out)" test "$status" -eq 2
# The fatal line carries the aggregate: one line per failed delivery (log lines aside).
count=$(grep -v "sendSignal:" <<<"$out" | grep -c "Invalid argument")
check "both deliveries failed (saw $count)" test "$count" -eq 2
for id in k1 d1; do
  check "$id untouched by signal -1" untouched "$id"
done

# 4. A number beyond the kernel's int is never cut down to a valid signal (2^32 + 9 is not 9).
out=$("$bin" -R -r -n "^${keeper_name}\$" -s 4294967305 2>&1)
status=$?
check "oversized signal exits 2 (status $status: $out)" test "$status" -eq 2
check "k1 survived 2^32+9" untouched k1

# 5. More processes than the open-files limit allows descriptors: every one is signalled,
#    whether the program may raise its soft limit (to the hard one) or not, and when its
#    caller leaked descriptors that hold the numbers just below the hard limit.
many_name="vtM${tag}"
cp "$(command -v sleep)" "$work/$many_name"
many=1000
# The signal run under the open-files limits $1 (ulimit's options), or under "inherited":
# every number from 300 up to a hard limit of at most 1200 is taken, the soft limit is 256.
limited_run() {
  if [ "$1" = inherited ]; then
    local top fd
    top=$(ulimit -Hn)
    if [ "$top" = unlimited ] || [ "$top" -gt 1200 ]; then top=1200; fi
    ulimit -n "$top" || return 99
    for ((fd = 300; fd < top; fd++)); do eval "exec $fd</dev/null" || return 99; done
    ulimit -Sn 256 || return 99
  else
    # shellcheck disable=SC2086
    ulimit $1 || return 99
  fi
  "$bin" -R -r -n "^${many_name}\$" -s TERM
}
# What a failure here depends on, for its report.
echo "info: open-files limits $(ulimit -Sn)/$(ulimit -Hn), descriptors held:" \
  "$(find /proc/$$/fd -mindepth 1 -printf '%f ' 2>/dev/null)cpus: $(nproc --all)"
for limits in "-Sn 256" "-n 256" inherited; do
  many_pids=()
  for ((i = 0; i < many; i++)); do
    "$work/$many_name" 1000 &
    many_pids+=($!)
  done
  # Each is selected by its name only once it has started the copy of sleep.
  wait_named "$many_name" "${many_pids[@]}"
  out=$(limited_run "$limits" 2>&1)
  status=$?
  said="$(wc -l <<<"$out") lines: $(head -2 <<<"$out") ... $(tail -2 <<<"$out")"
  check "ulimit $limits: signal run exits 0 (status $status, $said)" test "$status" -eq 0
  # One deadline for all of them; those still running after it are killed.
  end=$((SECONDS + deadline))
  signalled=0
  for pid in "${many_pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.01; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    [ $? -eq $((128 + 15)) ] && signalled=$((signalled + 1))
  done
  check "ulimit $limits: all $many processes received TERM (saw $signalled)" \
    test "$signalled" -eq "$many"
done

rm -rf "$work"
verdict
