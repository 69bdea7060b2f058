#!/usr/bin/env bash
# Scans, reports and signal runs of the whole program while other processes start and end
# at a high rate.
#   churn.sh /path/to/vantrel [SECONDS]
# Runs itself inside private PID and mount namespaces (tests/e2e/isolated.sh), so every
# process it sees, starts or signals is its own. Every run must end with status 0, or with
# status 2 and a reported per-process error; never a crash, a hang (60 s), a lost or
# duplicated record, or a signal to a process that was not selected. Exit status 0 on
# success, 1 on a failed check, 77 when it cannot run.
set -uo pipefail

bin=${1:?usage: churn.sh /path/to/vantrel [SECONDS]}
bin=$(readlink -f "$bin")
seconds=${2:-40}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "$$" -ne 1 ]; then
  # The program's folder (the build tree) stays visible wherever it is.
  exec "$here/../e2e/isolated.sh" --keep "$(dirname "$bin")" "$here/churn.sh" "$bin" "$seconds"
fi

work=$(mktemp -d)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Process names come from the executable's file name: copies of bash under names that
# nothing else here has.
for n in vrTarget vrKeeper vrChurn vrChurnA; do cp "$(command -v bash)" "$work/$n"; done

# Long-lived processes. Targets count every signal they receive, one line per signal;
# keepers record any signal at all, which is a failure.
declare -A pids
start_counter() {  # start_counter NAME ID
  # shellcheck disable=SC2016
  "$work/$1" -c '
    out=$1
    for s in USR1 USR2 HUP TERM INT; do trap "echo $s >> $out" "$s"; done
    : > "$out"
    echo ready > "$out.ready"
    while :; do sleep 1000 & wait $!; done' "$1" "$work/$2" &
  pids[$2]=$!
  for _ in $(seq 2000); do [ -e "$work/$2.ready" ] && return; sleep 0.01; done
  echo "FAIL: $2 did not start within 20 s" >&2
  exit 1
}
targets=(t1 t2 t3 t4)
keepers=(k1 k2)
for id in "${targets[@]}"; do start_counter vrTarget "$id"; done
for id in "${keepers[@]}"; do start_counter vrKeeper "$id"; done

# The churn: two loops, each starting short-lived processes as fast as it can, which
# end after a moment or at once. Half are named vrChurnA, which the churn signal runs
# select: each records the signal it received in "got". The others, named vrChurn, are
# never selected for a signal: any signal they record goes to "wrong".
churners=()
for c in 1 2; do
  (
    n=0
    while [ ! -e "$work/stop" ]; do
      name=vrChurn
      [ $((n % 2)) -eq 0 ] && name=vrChurnA
      # shellcheck disable=SC2016
      "$work/$name" -c '
        if [ "$2" = vrChurnA ]; then f=got; else f=wrong; fi
        trap "echo \$\$ >> $1/\$f" USR1 USR2 HUP
        [ $(($$ % 3)) -eq 0 ] || sleep 0.0$(($$ % 7))' "$name" "$work" "$name" &
      n=$((n + 1))
      [ $((n % 50)) -eq 0 ] && wait
      [ $((n % 100)) -eq 0 ] && echo "$n" > "$work/churned.$c"
    done
    wait
    echo "$n" > "$work/churned.$c"
  ) 2> /dev/null &
  churners+=($!)
done

# Checks the JSON report of one run: well-formed, no PID twice, every long-lived process
# that the run selects present, every record one the filter selects.
check_report() {  # check_report FILE NAME_REGEX EXPECTED_PIDS...
  python3 - "$@" <<'PY'
import json, re, sys
path, name_re, expected = sys.argv[1], re.compile(sys.argv[2]), set(map(int, sys.argv[3:]))
doc = json.load(open(path))
procs = doc["processes"] or []
pids = [p["pid"] for p in procs]
problems = []
if len(pids) != len(set(pids)):
    problems.append("duplicated records: %s" % sorted(p for p in pids if pids.count(p) > 1))
missing = expected - set(pids)
if missing:
    problems.append("lost records: %s" % sorted(missing))
for p in procs:
    if not name_re.search(p["name"] or ""):
        problems.append("record %d named %r does not match" % (p["pid"], p["name"]))
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

sum() { awk '{ s += $1 } END { print s + 0 }'; }

counts() {  # the number of signals each target has counted so far
  local id
  for id in "${targets[@]}"; do wc -l < "$work/$id"; done
}

runs=0 ok=0 per_process=0 signal_runs=0
declare -A outcome
# Runs the program once; classifies its outcome. Sets $status.
run_once() {  # run_once KIND ARGS...
  local kind=$1
  shift
  runs=$((runs + 1))
  timeout -s KILL 60 "$bin" "$@" > "$work/out" 2> "$work/err"
  status=$?
  case $status in
    0)
      ok=$((ok + 1))
      outcome[$kind.0]=$((${outcome[$kind.0]:-0} + 1))
      ;;
    2)
      # Only a per-process error may end a run here: it is on standard error, one dated
      # line naming what failed, and in the log with the PID it failed for.
      if grep -q "Received error fetching proc info for PID" /var/log/vantrel/vantrel.log 2> /dev/null &&
        grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ' "$work/err"; then
        per_process=$((per_process + 1))
        outcome[$kind.2]=$((${outcome[$kind.2]:-0} + 1))
      else
        fail "$kind run ended with status 2 without a per-process error: $(head -c 400 "$work/err")"
      fi
      ;;
    137) fail "$kind run hung (killed after 60 s): $*" ;;
    *) fail "$kind run crashed or failed with status $status: $* $(head -c 400 "$work/err")" ;;
  esac
  : > /var/log/vantrel/vantrel.log 2> /dev/null || true
}

long_pids="${pids[t1]} ${pids[t2]} ${pids[t3]} ${pids[t4]} ${pids[k1]} ${pids[k2]}"
end=$((SECONDS + seconds))
signals_expected=0
i=0
while [ $SECONDS -lt $end ]; do
  i=$((i + 1))
  case $((i % 4)) in
    0)
      # A scan of everything of ours, churn included, with connections.
      run_once scan -R -r -n '^vr' --conns -f json
      [ $status -eq 0 ] && { check_report "$work/out" '^vr' $long_pids || fail "scan report $i"; }
      ;;
    1)
      # The churn itself selected: records of processes that end mid-scan.
      run_once churn-scan -R -r -n '^vrChurn$' -f cjson -d
      [ $status -eq 0 ] && { check_report "$work/out" '^vrChurn$' || fail "churn report $i"; }
      ;;
    2)
      # A signal run on the targets only; the report lists exactly the targets selected.
      before=$(counts | sum)
      run_once signal -R -r -n '^vrTarget$' -s USR1 -f json
      signal_runs=$((signal_runs + 1))
      if [ $status -eq 0 ]; then
        check_report "$work/out" '^vrTarget$' "${pids[t1]}" "${pids[t2]}" "${pids[t3]}" "${pids[t4]}" ||
          fail "signal report $i"
        signals_expected=$((signals_expected + 4))
        # Every target counts the signal once: wait for the traps to run, as long as a busy
        # machine may take to run a shell's trap (the churn's own shells compete for it). A
        # trap that has not run by the next signal run would also merge the two signals into
        # one, which the final count would blame on the program.
        traps_end=$((SECONDS + 20))
        while [ "$(counts | sum)" -lt $((before + 4)) ] && [ $SECONDS -lt $traps_end ]; do
          sleep 0.01
        done
        after=$(counts | sum)
        [ "$after" -eq $((before + 4)) ] || fail "signal run $i: targets counted $((after - before)) signals, not 4"
      fi
      ;;
    3)
      # A signal run on churn processes that end while they are scanned and signalled:
      # every PID that records the signal must be one that a report listed.
      run_once churn-signal -R -r -n '^vrChurnA$' -s USR2 -f json
      [ $status -eq 0 ] && { check_report "$work/out" '^vrChurnA$' || fail "churn signal report $i"; }
      [ $status -eq 0 ] && python3 -c 'import json,sys; [print(p["pid"]) for p in (json.load(open(sys.argv[1]))["processes"] or [])]' "$work/out" >> "$work/selected"
      ;;
  esac
done

touch "$work/stop"
wait "${churners[@]}"
churned=$(cat "$work"/churned.* | sum)

# Nothing outside a selection was ever signalled.
sleep 0.2
if [ -s "$work/got" ]; then
  stray=$(sort -u "$work/got" | comm -23 - <(sort -u "$work/selected" 2> /dev/null))
  [ -z "$stray" ] && got=$(sort -u "$work/got" | wc -l) || fail "churn processes signalled without being listed: $(head -5 <<< "$stray" | tr '\n' ' ')"
fi
[ -s "$work/wrong" ] && fail "signals reached processes that were not selected: $(sort -u "$work/wrong" | head -5 | tr '\n' ' ')"
for id in "${keepers[@]}"; do
  [ -s "$work/$id" ] && fail "keeper $id received: $(tr '\n' ' ' < "$work/$id")"
done
total=$(counts | sum)
[ "$total" -eq "$signals_expected" ] || fail "targets counted $total signals, $signals_expected sent"
for id in "${targets[@]}" "${keepers[@]}"; do kill -0 "${pids[$id]}" 2> /dev/null || fail "$id died"; done

summary=""
for k in "${!outcome[@]}"; do summary+=" $k=${outcome[$k]}"; done
echo "churn: $runs runs in ${seconds}s ($signal_runs signal runs): $ok status 0, $per_process status 2 with a per-process error;$summary"
echo "churn: $churned short-lived processes started; $signals_expected signals delivered to targets, $total counted; ${got:-0} churn processes signalled, all of them listed"
rm -rf "$work"
if [ "$failures" -ne 0 ]; then
  echo "churn: $failures checks failed" >&2
  exit 1
fi
echo "churn: all checks passed"
