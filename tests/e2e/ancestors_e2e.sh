#!/usr/bin/env bash
# End-to-end test of the rule that a run never signals the processes that started it, though
# its filter selects them: the shell whose command line holds the filter's text goes on.
#   ancestors_e2e.sh /path/to/vantrel
# Runs itself inside private PID and mount namespaces, as lib.sh describes; this script is
# then PID 1 there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

work=$(mktemp -d)
tag=$(printf '%05d' $((RANDOM % 100000)))
marker="vtA${tag}"
log=/var/log/vantrel/vantrel.log

# A process that is no ancestor of the run, with the marker in its command line: it reports
# the signal it received and ends.
bystander_name="vtB${tag}"
cp "$(command -v bash)" "$work/$bystander_name"
# shellcheck disable=SC2016
"$work/$bystander_name" -c '
  trap "echo TERM > $1; exit 0" TERM
  echo ready > "$1.ready"
  while :; do sleep 1000 & wait $!; done' "$bystander_name" "$work/bystander" "$marker" &
bystander=$!
wait_ready "$work/bystander.ready" bystander

finish() {
  kill -KILL "$bystander" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# 1. The shell, the time limit above it and the program all hold the marker in their command
#    lines; only the bystander is signalled, and the shell goes on to say so.
# shellcheck disable=SC2016
out=$(timeout "$deadline" sh -c 'echo "shell $$"; "$0" -R -r -d -c "$1" -s TERM; echo "alive $?"' \
  "$bin" "$marker" 2>&1)
check "the shell that started the run goes on ($out)" grep -qx "alive 0" <<<"$out"
exit_status "$bystander"
check "the bystander received TERM" test "$(cat "$work/bystander" 2>/dev/null)" = TERM
shell=$(sed -n 's/^shell \([0-9][0-9]*\)$/\1/p' <<<"$out")
check "the shell's PID was told ($out)" test -n "$shell"
check "the refusal is logged for the shell" grep -qF \
  "sendSignal: Refusing to send signal 15 to PID ${shell}; it is an ancestor of our own process." \
  "$log"

# 2. PID 1 is no ancestor under the rule, though it is everyone's: this script, PID 1 here,
#    selected by its command line, receives the signal (which it handles).
trap 'echo USR1 > "$work/init"' USR1
"$bin" -R -r -c "$(basename "$e2e_script")" -s USR1 >/dev/null 2>&1
status=$?
check "the run that selects PID 1 exits 0 (status $status)" test "$status" -eq 0
for ((i = 0; i < deadline * 100; i++)); do
  [ -e "$work/init" ] && break
  sleep 0.01
done
check "PID 1 received USR1" test "$(cat "$work/init" 2>/dev/null)" = USR1

verdict
