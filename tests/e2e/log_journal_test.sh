#!/usr/bin/env bash
# The journal destination against a real systemd-journald, started in a private mount
# namespace; the stored entries are read back with journalctl.
#   log_journal_test.sh PATH-TO-log_probe
source "$(dirname "$0")/log_ns.sh"
log_enter "$@"

JOURNALD=
for j in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
  [ -x $j ] && JOURNALD=$j && break
done
if [ -z "$JOURNALD" ] || ! command -v journalctl > /dev/null; then
  echo "SKIP: systemd-journald or journalctl is not installed"
  exit 77
fi

log_private_world "$1"
JPID=

start_journald() {
  mkdir -p /run/systemd/journal /run/log/journal
  $JOURNALD > $W/journald.out 2>&1 &
  JPID=$!
  wait_socket /run/systemd/journal/socket
}
stop_journald() {
  [ -n "$JPID" ] || return 0
  kill $JPID 2> /dev/null
  wait $JPID 2> /dev/null
  JPID=
  rm -f /run/systemd/journal/socket
}
trap stop_journald EXIT
# Waits until the journal has stored everything it received.
journal_sync() { journalctl --sync > /dev/null 2>&1 || sleep 1; }

# The entries of the probe's last run (by its process ID), as JSON lines.
entries() {
  journal_sync
  journalctl --directory=/run/log/journal -o json --all --no-pager _PID="$(probe_pid)" \
    > $W/entries 2> $W/journalctl.err
}

# Checks a run's entries against a table given as JSON on standard input:
# [{"SYSLOG_IDENTIFIER": "..."}, {"PRIORITY": "6", "MESSAGE": "..."} ...], in order; every
# entry must also carry the facility, that identifier and the documentation field. A
# message "BIG:N" stands for N letters b.
expect_entries() {
  python3 - "$W/entries" "$1" <<'PY'
import json, sys
want = json.loads(sys.argv[2])
def text(v):
    # journalctl writes values that are not printable UTF-8 as arrays of bytes.
    return bytes(v).decode() if isinstance(v, list) else v
got = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
ident = want.pop(0)["SYSLOG_IDENTIFIER"]
ok = len(got) == len(want)
for g, w in zip(got, want):
    for k, v in w.items():
        if v.startswith("BIG:"):
            v = "b" * int(v[4:])
        ok &= text(g.get(k)) == v
    ok &= text(g.get("SYSLOG_FACILITY")) == "1"
    ok &= text(g.get("SYSLOG_IDENTIFIER")) == ident
    ok &= text(g.get("DOCUMENTATION", "")).startswith("https://")
    ok &= g.get("_TRANSPORT") == "journal"
if not ok:
    print("got:", [(text(g.get("PRIORITY")), text(g.get("MESSAGE"))[:80]) for g in got], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

probe_pid() { sed -n 's/^pid: //p' $W/out; }

start_journald

# Levels, literal percent signs, a multi-line message, one entry larger than a datagram.
run_probe -d info:'main: literal %d' err:'main: failed' debug:'main: a decision' \
  info:$'two\nlines' info:$'ends in a newline\n' big:400000
check "debug run succeeds" test "$STATUS" -eq 0
check "journal chosen" grep -qx 'destination: journal' $W/out
entries
check "stored entries, in order, with their priorities" expect_entries "$(python3 - <<'PY'
import json
print(json.dumps([
  {"SYSLOG_IDENTIFIER": "Vantrel"},
  {"PRIORITY": "7", "MESSAGE": "logger initialized of type journal with prefix Vantrel"},
  {"PRIORITY": "6", "MESSAGE": "main: Vantrel version 0.0.0-probe"},
  {"PRIORITY": "7", "MESSAGE": "main: Vantrel version (extended):\nprobe build\n"},
  {"PRIORITY": "6", "MESSAGE": "main: literal %d"},
  {"PRIORITY": "3", "MESSAGE": "main: failed"},
  {"PRIORITY": "7", "MESSAGE": "main: a decision"},
  {"PRIORITY": "6", "MESSAGE": "two\nlines"},
  {"PRIORITY": "6", "MESSAGE": "ends in a newline\n"},
  {"PRIORITY": "6", "MESSAGE": "BIG:400000"},
  {"PRIORITY": "7", "MESSAGE": "main: Finished."},
]))
PY
)"
check "export form shows the big entry whole" \
  test "$(journalctl --directory=/run/log/journal -o export --no-pager _PID="$(probe_pid)" |
    awk 'length($0) == 400008 && /^MESSAGE=b+$/' | wc -l)" -eq 1

# Without -d no debug entry at all; a prefix holding a line feed stays one field.
run_probe -p $'Van\ntrel' info:'quiet run'
check "quiet run succeeds" test "$STATUS" -eq 0
entries
check "only info entries, identifier with a line feed" expect_entries '[
  {"SYSLOG_IDENTIFIER": "Van\ntrel"},
  {"PRIORITY": "6", "MESSAGE": "main: Vantrel version 0.0.0-probe"},
  {"PRIORITY": "6", "MESSAGE": "quiet run"}]'

# Many threads: every entry arrives whole.
run_probe threads:8:250
check "threads run succeeds" test "$STATUS" -eq 0
journal_sync
check "every worker entry stored once" test "$(journalctl --directory=/run/log/journal -o cat --no-pager SYSLOG_IDENTIFIER=Vantrel | grep -E '^worker [0-9]+ line [0-9]+$' | sort -u | wc -l)" -eq 2000

# The journal goes away mid-run: the next entry ends the process with status 2, from a
# worker thread too.
for last in info:'after the journal left' threads:4:10; do
  rm -f $W/ready $W/go
  (
    run_probe info:'before' touch:$W/ready wait:$W/go "$last" info:'never reached'
    exit $STATUS
  ) &
  probe=$!
  for i in $(seq 100); do [ -e $W/ready ] && break; sleep 0.1; done
  stop_journald
  touch $W/go
  wait $probe
  STATUS=$?
  check "journal gone ($last): status 2" test "$STATUS" -eq 2
  check "journal gone ($last): the dated line alone" \
    grep -qxE "$DATE_RE could not send to Journald" $W/err
  check "journal gone ($last): one line" test "$(wc -l < $W/err)" -eq 1
  start_journald
done

log_finish
