#!/usr/bin/env bash
# Faults around the whole program, each of which must end the run the way the program
# promises, with nothing half-written left unreported:
#   - the journal or the syslog service going away mid-run (status 2, one dated line);
#   - a syslog record too large for a datagram (cut to fit: status 0, nothing on stderr);
#   - a full disk under the report file (status 2, the write error reported and logged);
#   - a closed or full standard output for the report (ignored: status 0);
#   - an unreadable /etc/passwd (user names unknown, nothing fails);
#   - a process file system entry that is gone at each step of the record (the process
#     dropped silently, or, for the executable link, a record without it).
#   faults.sh /path/to/vantrel
# Runs itself inside private PID, mount namespaces with a /dev of its own
# (private_dev.sh). Exit status 0 on success, 1 on a failed check, 77 when it cannot run.
set -uo pipefail

bin=${1:?usage: faults.sh /path/to/vantrel}
bin=$(readlink -f "$bin")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "$$" -ne 1 ]; then
  # The program's folder (the build tree) stays visible wherever it is.
  exec "$here/private_dev.sh" --keep "$(dirname "$bin")" "$here/faults.sh" "$bin"
fi

# shellcheck source=../support/proc_names.sh
source "$here/../support/proc_names.sh"

work=$(mktemp -d)
chmod 755 "$work"
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
    echo "  status: ${status:-?}; stderr: $(head -c 600 "$work/err" 2> /dev/null)" >&2
  fi
}
DATE_RE='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
LOG=/var/log/vantrel/vantrel.log
reset_log() { rm -rf /var/log/vantrel; }

# Runs the program; standard output in $work/out, standard error in $work/err, $status.
vr() {
  timeout -s KILL 120 "$bin" "$@" > "$work/out" 2> "$work/err"
  status=$?
}
one_line() { [ "$(wc -l < "$work/err")" -eq 1 ] && grep -Eq "$1" "$work/err"; }

sink_pid=
start_sink() {  # start_sink KIND SOCKET [STOP_AFTER]
  rm -f "$work/sink" "$work/sink.ready"
  mkdir -p "$(dirname "$2")"
  python3 "$here/log_sink.py" "$1" "$2" "$work/sink" ${3:+"$3"} &
  sink_pid=$!
  for _ in $(seq 500); do [ -e "$work/sink.ready" ] && return 0; sleep 0.01; done
  echo "log_sink.py did not start" >&2
  return 1
}
stop_sink() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2> /dev/null
  wait "$sink_pid" 2> /dev/null
  sink_pid=
  rm -f /run/systemd/journal/socket /dev/log
}

# Some processes to scan (copies of bash, named by their file name), one with a long
# command line (three arguments of 100 KiB).
cp "$(command -v bash)" "$work/vrFault"
faulty=()
for i in 1 2 3 4 5; do
  "$work/vrFault" -c 'sleep 1000; :' &
  faulty+=($!)
done
big=$(head -c 102400 /dev/zero | tr '\0' 'x')
"$work/vrFault" -c 'sleep 1000; :' vrFault "$big" "$big" "$big" &
faulty+=($!)
# Until each has executed the copy, it is a copy of this shell under this shell's name.
wait_named vrFault "${faulty[@]}" || exit 1

# ---- The journal goes away after five entries, while the scan logs its decisions.
start_sink journal /run/systemd/journal/socket 5
reset_log
vr -R -r -d -n '^vrFault$' -f json -o "$work/report-journal.json"
stop_sink
check "journal gone: status 2" test "$status" -eq 2
check "journal gone: one dated line" one_line "^$DATE_RE could not send to Journald\$"
check "journal gone: five entries delivered before" test "$(wc -l < "$work/sink")" -eq 5
check "journal gone: no report file begun" test ! -e "$work/report-journal.json"
check "journal gone: nothing on standard output" test ! -s "$work/out"

# ---- The syslog service goes away after five records.
start_sink syslog /dev/log 5
reset_log
vr -R -r -d -n '^vrFault$' -f json -o "$work/report-syslog.json"
stop_sink
check "syslog gone: status 2" test "$status" -eq 2
check "syslog gone: one dated line" \
  one_line "^$DATE_RE could not write .* to syslog USER:(DEBUG|INFO|ERR) facility/level\$"
check "syslog gone: no report file begun" test ! -e "$work/report-syslog.json"

# ---- A record larger than a datagram socket takes: the 300 KiB command line in a debug
#      message. Anyone can start such a process, so the record goes out cut to fit, and
#      the run goes on.
start_sink syslog /dev/log
vr -R -r -d -n '^vrFault$'
# The long record can be the last one sent; give the sink time to write it down.
for _ in $(seq 500); do grep -q xxxxxxxxxxxxxxxx "$work/sink" && break; sleep 0.01; done
stop_sink
check "syslog record too large: status 0" test "$status" -eq 0
check "syslog record too large: nothing on standard error" test ! -s "$work/err"
check "syslog record too large: every record whole, the long one cut to fit" \
  python3 -c '
import json, sys
r = [json.loads(l)["record"] for l in open(sys.argv[1])]
ok = r and all(x.startswith("<") and x.endswith("\n") for x in r)
long = [x for x in r if "getFilteredProcs: Adding PID" in x and "xxxxxxxx" in x]
# A host whose sockets take 300 KiB datagrams by default gets the record whole.
whole = int(open("/proc/sys/net/core/wmem_default").read()) > 320 * 1024
ok = ok and len(long) == 1 and 1024 < len(long[0])
ok = ok and (whole or len(long[0]) < 300 * 1024)
sys.exit(0 if ok else 1)' "$work/sink"

# ---- A full disk under the report file.
mkdir -p "$work/small"
mount -t tmpfs -o size=64k tmpfs "$work/small"
printf 'the earlier report' > "$work/small/report.json"
reset_log
vr -R -r -n '^vrFault$' -f json -o "$work/small/report.json"
check "full disk: status 2" test "$status" -eq 2
check "full disk: the write error on standard error" \
  grep -Eiq "^$DATE_RE .*(No space left on device|ENOSPC)" "$work/err"
check "full disk: the write error logged with the path" \
  grep -q "main: Received error writing to file '$work/small/report.json': " "$LOG"
check "full disk: the earlier report is left whole" \
  test "$(cat "$work/small/report.json")" = "the earlier report"
check "full disk: no part of the new report is left behind" \
  test "$(ls -A "$work/small")" = "report.json"
umount "$work/small"

# ---- Standard output that cannot take the report: ignored, as promised.
vr -R -r -n '^vrFault$' -f json
check "report on stdout: status 0" test "$status" -eq 0
timeout -s KILL 60 "$bin" -R -r -n '^vrFault$' -f json > /dev/full 2> "$work/err"
status=$?
check "full standard output: status 0" test "$status" -eq 0
timeout -s KILL 60 "$bin" -R -r -n '^vrFault$' -f json 2> "$work/err" | true
status=${PIPESTATUS[0]}
check "closed standard output: status 0" test "$status" -eq 0

# ---- An unreadable /etc/passwd, for an ordinary user (root reads any file mode).
uid=4242
mkdir -p "$work/home"
chown "$uid:$uid" "$work/home"
cp /etc/passwd "$work/passwd"
echo "vrfault:x:$uid:$uid::$work/home:/bin/sh" >> "$work/passwd"
chmod 000 "$work/passwd"
mount --bind "$work/passwd" /etc/passwd
setpriv --reuid=$uid --regid=$uid --clear-groups "$work/vrFault" -c 'sleep 1000; :' &
user_sleep=$!
wait_named vrFault "$user_sleep" || exit 1
as_user() {
  reset_log
  # No home directory can be had without the account database: the log goes to the first
  # candidate, made writable for the user.
  mkdir -p /var/log/vantrel
  chown $uid /var/log/vantrel
  setpriv --reuid=$uid --regid=$uid --clear-groups env -u USER HOME="$work/home" \
    timeout -s KILL 60 "$bin" "$@" > "$work/out" 2> "$work/err"
  status=$?
}
as_user -n '^vrFault$' -f json -d
check "unreadable passwd: status 0" test "$status" -eq 0
check "unreadable passwd: the user's own process is listed" \
  python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["processes"]; sys.exit(0 if [x["pid"] for x in p] == [int(sys.argv[2])] else 1)' "$work/out" "$user_sleep"
check "unreadable passwd: the user shows as (?) in the log" \
  grep -q "Adding PID $user_sleep (name 'vrFault', .* user '(?)'" "$LOG"
as_user -n '^vrFault$' -u . -f json -d
check "unreadable passwd, user filter: status 0" test "$status" -eq 0
check "unreadable passwd, user filter: nothing selected" \
  python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["processes"] is None else 1)' "$work/out"
check "unreadable passwd, user filter: the reason logged" \
  grep -q "Filtering PID $user_sleep; user '(?)' does not match filter or could not be determined." \
    "$LOG"
kill "$user_sleep"
umount /etc/passwd

# ---- A process file system entry gone at each step of the record, on a fixture tree.
# The source asks a fixture tree's processes whether they are alive: the fixture's
# process is a live one of ours.
sleep 1000 &
fpid=$!
tree() {  # a fresh fixture tree in $work/proc with one process, $fpid
  local p=$work/proc/$fpid
  rm -rf "$work/proc"
  mkdir -p "$p/fd" "$p/net"
  printf 'cpu  1 2 3 4\nbtime 1700000000\n' > "$work/proc/stat"
  printf '1000.50 1800.00\n' > "$work/proc/uptime"
  printf 'Name:\tvrfixture\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t%d\nPPid:\t1\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t4 27 \n' "$fpid" > "$p/status"
  printf '%d (vrfixture) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 12345 1000 100\n' > "$p/stat"
  printf 'vrfixture\0--flag\0' > "$p/cmdline"
  printf 'vrfixture\n' > "$p/comm"
  ln -s /usr/bin/vrfixture "$p/exe"
  ln -s 'socket:[555]' "$p/fd/3"
  local h='  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode'
  printf '%s\n   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 555 1 0 100 0 0 10 0\n' "$h" > "$p/net/tcp"
  for t in tcp6 udp udp6; do printf '%s\n' "$h" > "$p/net/$t"; done
  printf 'Num       RefCount Protocol Flags    Type St Inode Path\n' > "$p/net/unix"
}
# step: what is removed; expect: "record", "no exe", "no conns" or "dropped"
while read -r step expect; do
  tree
  [ "$step" = none ] || rm -rf "$work/proc/$fpid/$step"
  reset_log
  HOST_PROC=$work/proc timeout -s KILL 60 "$bin" -R -r --conns -d -f json > "$work/out" 2> "$work/err"
  status=$?
  check "entry '$step' gone: status 0" test "$status" -eq 0
  check "entry '$step' gone: no error logged" bash -c "! grep -q '\\[ERROR\\]' $LOG"
  check "entry '$step' gone: $expect" python3 - "$work/out" "$expect" "$fpid" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
expect = sys.argv[2]
procs = doc["processes"]
if expect == "dropped":
    sys.exit(0 if procs is None else 1)
if not procs or len(procs) != 1:
    sys.exit(1)
p = procs[0]
full = {"cmd": "vrfixture --flag", "name": "vrfixture", "bin": "/usr/bin/vrfixture", "pid": int(sys.argv[3]),
        "uids": {"ruid": 0, "euid": 0, "suid": 0, "fsuid": 0},
        "gids": {"rgid": 0, "egid": 0, "sgid": 0, "fsgid": 0}, "gid_perms": [4, 27],
        "conns": [{"local_addr": "0.0.0.0", "local_port": 22, "remote_addr": "0.0.0.0",
                   "remote_port": 0, "conn_type": "STREAM", "status": "LISTEN"}]}
if expect == "no exe":
    full["bin"] = None
if expect == "no conns":
    full["conns"] = None
got = {k: p[k] for k in full}
if got != full or not p["start_time"]:
    print("got", got, file=sys.stderr)
    sys.exit(1)
PY
done <<'EOF2'
none record
status dropped
stat dropped
cmdline dropped
exe no exe
fd no conns
fd/3 no conns
net/tcp dropped
net/tcp6 record
net/udp dropped
net/unix dropped
EOF2
# (comm is not read when the status file has given the name already; a process whose
# whole folder is gone is not listed at all.)
tree
rm -rf "$work/proc/$fpid"
HOST_PROC=$work/proc timeout -s KILL 60 "$bin" -R -r --conns -f json > "$work/out" 2> "$work/err"
status=$?
check "whole folder gone: status 0 and nothing listed" \
  python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["processes"] is None else 1)' "$work/out"

echo "faults: $passed passed, $failed failed"
rm -rf "$work" 2> /dev/null
[ "$failed" -eq 0 ]
