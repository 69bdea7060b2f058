#!/usr/bin/env bash
# End-to-end test of what a scan says about each process: runs the whole program with the
# debug log over a fixture tree of the process file system (HOST_PROC), with each filter,
# selector and caller in turn, and compares the logs with scan_log.golden beside this
# script. Which files are read, and when, is the scan's own business; what it selects and
# what it logs about every process is not, so the golden text pins both down.
#   scan_log_e2e.sh /path/to/vantrel
# With VANTREL_PRINT_LOG=1 the text is printed instead of compared (to make the golden
# text). Runs itself inside private PID and mount namespaces, as lib.sh describes.
#
# The text is the log with the dates, the source locations and the version block left out,
# the lines about single processes of one run in sorted order (the workers' lines come in
# the order they finish), then the run's exit status and the sorted PIDs of its report.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

golden=$here/scan_log.golden
fx=/tmp/scanlog
proc=$fx/proc
log=/var/log/vantrel/vantrel.log
mkdir -p "$fx/home/alice"
# The fixture must be a mount point: the source then takes its folders as the listing gives
# them, instead of asking the host whether each PID is alive.
mkdir -p "$proc"
mount -t tmpfs tmpfs "$proc"
# No uptime file: in a container guest the boot time would come from it, and the creation
# times with it from the clock; "btime" gives them on every host.
printf 'cpu  1 2 3 4\nbtime 1700000000\n' > "$proc/stat"

# The account database: its names appear in the log.
cat > "$fx/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
www-data:x:33:33:www-data:/var/www:/bin/sh
alice:x:1000:1000::/tmp/scanlog/home/alice:/bin/sh
bob:x:1001:1001::/home/bob:/bin/sh
root:x:4242:4242:another root:/:/bin/sh
EOF
printf 'root:x:0:\nalice:x:1000:\nbob:x:1001:\n' > "$fx/group"
mount --bind "$fx/passwd" /etc/passwd
mount --bind "$fx/group" /etc/group
chown 1000:1000 "$fx/home/alice"

# fixture PID NAME UID PPID TICKS CMDLINE EXE [STATE PGRP SESSION TTY]: one process folder.
# UID is "R E S F" or one ID for all four; CMDLINE is printf text (\000 between the
# arguments); EXE "-" leaves the link out.
fixture() {
  local pid=$1 name=$2 uid=$3 ppid=$4 ticks=$5 cmd=$6 exe=$7
  local state=${8:-S} pgrp=${9:-$1} session=${10:-$1} tty=${11:-0} d=$proc/$1 ids
  read -r -a ids <<<"$uid"
  [ "${#ids[@]}" -eq 1 ] && ids=("$uid" "$uid" "$uid" "$uid")
  mkdir -p "$d/fd"
  printf 'Name:\t%s\nUmask:\t0022\nState:\t%s\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nUid:\t%s\t%s\t%s\t%s\nGid:\t%s\t%s\t%s\t%s\nGroups:\t4 27 \n' \
    "$name" "$state" "$pid" "$pid" "$ppid" "${ids[@]}" "${ids[@]}" > "$d/status"
  printf '%d (%s) %s %d %d %d %d -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 %d 1000 100\n' \
    "$pid" "$name" "$state" "$ppid" "$pgrp" "$session" "$tty" "$ticks" > "$d/stat"
  # shellcheck disable=SC2059  # the command line is printf text on purpose
  printf -- "$cmd" > "$d/cmdline"
  printf '%s\n' "${name:0:15}" > "$d/comm"
  printf '0::/system.slice/fixture.service\n' > "$d/cgroup"
  [ "$exe" = - ] || ln -s "$exe" "$d/exe"
}

fixture 1 init 0 0 100 '/sbin/init\000splash\000' /usr/lib/systemd/systemd S 1 1
fixture 2 kthreadd 0 0 101 '' - S 0 0
fixture 3 kworker/0:1 0 2 102 '' - I 0 0
fixture 100 bash 1000 1 5000 '-bash\000' /usr/bin/bash S 100 100 34816
fixture 101 sleep 1000 100 6000 'sleep\0001000\000' /usr/bin/sleep S 101 100 34816
# Both hold their terminal, pts/0, open on descriptor 0, in the devpts instance the program
# sees: root's --terminal tells it so from a user's own instance, whose pts/0 has the same
# numbers. The descriptor leads to a device of the terminal's numbers in the fixture, whose
# mount the mountinfo shows as the program's devpts.
pts=$(stat -c '%d' /dev/pts)
pts="$(((pts >> 8) & 0xfff)):$(((pts & 0xff) | ((pts >> 12) & 0xfff00)))"
exec {mnt_fd}<"$proc"
mnt=$(sed -n 's/^mnt_id:[[:space:]]*//p' "/proc/$$/fdinfo/$mnt_fd")
exec {mnt_fd}<&-
for p in 100 101; do
  mkdir -p "$proc/$p/fdinfo" "$proc/devices/$p/pts"
  mknod "$proc/devices/$p/pts/0" c 136 0
  ln -s "$proc/devices/$p/pts/0" "$proc/$p/fd/0"
  printf 'pos:\t0\nflags:\t0100002\nmnt_id:\t%s\n' "$mnt" > "$proc/$p/fdinfo/0"
  printf '1 0 8:1 / / rw - ext4 /dev/sda1 rw\n%s 1 %s / /dev/pts rw - devpts devpts rw\n' "$mnt" "$pts" > "$proc/$p/mountinfo"
done
# A status name of 15 bytes is a cut one: the command line gives the rest.
fixture 102 averylongprocna 1001 1 7000 '/opt/app/averylongprocname\000--serve\000' /opt/app/averylongprocname
fixture 103 averylongprocna 1001 1 7001 '/opt/app/other\000' /opt/app/other
fixture 104 nginx 0 1 8000 'nginx: master process /usr/sbin/nginx\000' /usr/sbin/nginx
fixture 105 nginx 33 104 8100 'nginx: worker process\000' /usr/sbin/nginx S 104 104
fixture 106 nginx 33 104 8200 'nginx: worker process\000' /usr/sbin/nginx S 104 104
# No account for 5555; an account named root for 4242.
fixture 107 python3 5555 1 90000 'python3\000/srv/job.py\000' /usr/bin/python3.11
fixture 108 toor 4242 1 9100 'toor\000' /usr/bin/toor
# An executable link that is gone (deleted), and a zombie, which has none.
fixture 109 ghost 1000 100 9200 'ghost\000' -
fixture 110 defunct 1000 100 9300 '' - Z 100 100
# Ended between the listing and the reads: the status file, the stat file is gone.
fixture 111 gone1 1000 1 9400 'gone1\000' /usr/bin/gone1
rm "$proc/111/status"
fixture 112 gone2 1000 1 9500 'gone2\000' /usr/bin/gone2
rm "$proc/112/stat"
# Real UID alice, effective bob; files an ordinary user may not read.
fixture 113 setuid '1000 1001 1001 1001' 100 9600 'setuid\000-x\000' /usr/bin/setuid
fixture 114 secret 1001 1 9700 'secret\000' /usr/bin/secret
chmod 000 "$proc/114/status"
fixture 115 hidden 1000 1 9800 'hidden\000--token\000x\000' /usr/bin/hidden
chmod 000 "$proc/115/cmdline"
# A socket of nginx's master, for --conns.
ln -s 'socket:[555]' "$proc/104/fd/3"
mkdir -p "$proc/104/net"
h='  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode'
printf '%s\n   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 555 1 0 100 0 0 10 0\n' "$h" > "$proc/104/net/tcp"
for t in tcp6 udp udp6; do printf '%s\n' "$h" > "$proc/104/net/$t"; done
printf 'Num       RefCount Protocol Flags    Type St Inode Path\n' > "$proc/104/net/unix"
echo 104 > "$fx/nginx.pid"

# normalise < LOG: the log without dates, source locations and the version block, each run
# of lines about single processes sorted.
normalise() {
  awk '
    function flush(  n, i, j, t) {
      n = 0
      for (i in held) n++
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (held[j] < held[i]) { t = held[i]; held[i] = held[j]; held[j] = t }
      for (i = 1; i <= n; i++) print held[i]
      delete held
      count = 0
    }
    /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] / {
      sub(/^[^ ]+ [^ ]+ .*Vantrel \[/, "[")
      skip = ($0 ~ /main: Vantrel version/)
      if (!skip && $0 ~ / PID [0-9]+[;: ]/) { held[++count] = $0; next }
      flush()
      if (!skip) print
      next
    }
    { if (count) flush(); if (!skip) print }
    END { flush() }'
}

# pids < REPORT: the sorted PIDs of a JSON report, each with its connections when it has any.
pids() {
  python3 -c '
import json, sys
text = sys.stdin.read()
def shown(r):
    conns = r.get("conns")
    if not conns:
        return str(r["pid"])
    return "%d%s" % (r["pid"], json.dumps(conns, sort_keys=True, separators=(",", ":")))
try:
    doc = json.loads(text)
    procs = sorted(doc["processes"] or [], key=lambda r: int(r["pid"]))
    print(" ".join(shown(r) for r in procs) or "none")
except ValueError:
    print("no report" if not text else "unreadable")'
}

# same < REPORT: a JSON report with its processes in PID order (the workers' order is
# arrival), to compare two runs by; the text itself when it is no report.
same() {
  python3 -c '
import json, sys
text = sys.stdin.read()
try:
    doc = json.loads(text)
except ValueError:
    print(text)
    sys.exit(0)
doc["processes"] = sorted(doc["processes"] or [], key=lambda r: int(r["pid"]))
print(json.dumps(doc, sort_keys=True))'
}

text=$fx/text
: > "$text"
# Each run is made again without the debug log, which reads each process only as far as it
# decides it: what it selects, reports and returns must be the same. The runs that differ
# are listed here.
lean=$fx/lean
: > "$lean"
compare_lean=1
# scan [as USER] ARGS...: one run with the debug log and a JSON report; its text is appended.
scan() {
  local as=()
  if [ "${1:-}" = as ]; then
    as=(setpriv --reuid="$2" --regid="$2" --clear-groups env HOME="$fx/home/alice" USER=alice)
    shift 2
  fi
  rm -rf /var/log/vantrel
  mkdir -p /var/log/vantrel
  [ "${#as[@]}" -eq 0 ] || chown 1000 /var/log/vantrel
  local status
  TZ=UTC HOST_PROC=$proc timeout -s KILL "$deadline" "${as[@]}" "$bin" -d -f json "$@" \
    > "$fx/out" 2> "$fx/err"
  status=$?
  {
    echo "=== vantrel -d -f json $*${as:+ (as UID 1000)}"
    normalise < "$log"
    echo "--- status $status, selected: $(pids < "$fx/out")"
  } >> "$text"
  ((compare_lean)) || return 0
  local lean_status
  TZ=UTC HOST_PROC=$proc timeout -s KILL "$deadline" "${as[@]}" "$bin" -f json "$@" \
    > "$fx/lean-out" 2> "$fx/lean-err"
  lean_status=$?
  if [ "$lean_status" != "$status" ] || [ "$(same < "$fx/out")" != "$(same < "$fx/lean-out")" ]; then
    echo "vantrel -f json $* (status $lean_status, not $status)" >> "$lean"
  fi
}

scan -R -r
scan
scan -n '^nginx$'
scan -R -r -n '^(sleep|averylong)' -N 'name$'
scan -R -r -e '^/usr/bin/' -E 'python'
scan -R -r -c 'nginx' -C 'master'
scan -R -r -u '^(alice|bob)$' -U '^bob$'
scan -R -r -u 'root'
scan -R -r -a 1h
scan -R -r -A 1h -p 100 -p 2 -p 100
scan -R -r --parent 104
scan -R -r --tree 100
scan -R -r --newest -n nginx
scan -R -r --oldest -u alice
scan -R -r --session 100 --terminal pts/0 --state S
scan -R -r --uid 1000 --ruid 1000
scan -R -r --pidfile "$fx/nginx.pid"
scan -R -r --conns -n '^nginx$'
scan as 1000
scan as 1000 -r -n 'e' -c '.'
# A malformed status file fails the record, and the run with it. (Without the debug log the
# name filter drops the process before its status file is read: see below.)
fixture 116 broken 1000 1 9900 'broken\000' /usr/bin/broken
sed -i 's/^Uid:.*/Uid:\tx/' "$proc/116/status"
compare_lean=0
scan -R -r -n '^nginx$'

if [ "${VANTREL_PRINT_LOG:-}" = 1 ]; then
  cat "$text"
  exit 0
fi
check "the logs over the fixture tree are the golden ones" diff -u "$golden" "$text"
check "without the debug log each run selects, reports and returns the same" \
  diff /dev/null "$lean"

# What no filter reads cannot fail the run: a command line that cannot be read (a folder in
# its place) fails only a run that reads it, for a process that the name filter keeps.
rm -rf "$proc/116"
fixture 117 odd 1000 1 9900 'odd\000' /usr/bin/odd
rm "$proc/117/cmdline"
mkdir "$proc/117/cmdline"
TZ=UTC HOST_PROC=$proc "$bin" -R -r -n '^nginx$' -f json > "$fx/out" 2> "$fx/err"
check "an unreadable command line of a process the name filter drops: status 0" test $? -eq 0
check "... and the others selected" test "$(pids < "$fx/out")" = "104 105 106"
TZ=UTC HOST_PROC=$proc "$bin" -R -r -n '^odd$' -f json > "$fx/out" 2> "$fx/err"
check "an unreadable command line of a process the name filter keeps: status 2" test $? -eq 2
check "... with the error of its command line" grep -q "/proc/117/cmdline" "$fx/err"
verdict
