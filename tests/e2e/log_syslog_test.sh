#!/usr/bin/env bash
# The syslog destination against a real rsyslog, started in a private mount namespace
# with a configuration of our own that listens on /dev/log and writes every record, with
# its priority, to a file.
#   log_syslog_test.sh PATH-TO-log_probe
source "$(dirname "$0")/log_ns.sh"
log_enter "$@"

if ! command -v rsyslogd > /dev/null; then
  echo "SKIP: rsyslogd is not installed"
  exit 77
fi

log_private_world "$1"
RS=$W/rsyslog
OUT=$RS/records
mkdir -p $RS
cat > $RS/rsyslog.conf <<CONF
global(workDirectory="$RS")
module(load="imuxsock" SysSock.Name="/dev/log" SysSock.RateLimit.Interval="0")
template(name="probe" type="string"
         string="pri=%pri% facility=%syslogfacility-text% severity=%syslogseverity-text% tag=%syslogtag% msg=%msg%\n")
*.* action(type="omfile" file="$OUT" template="probe")
CONF
RPID=

start_rsyslog() {
  rsyslogd -n -f $RS/rsyslog.conf -i $RS/pid > $RS/rsyslogd.out 2>&1 &
  RPID=$!
  wait_socket /dev/log
}
stop_rsyslog() {
  [ -n "$RPID" ] || return 0
  kill $RPID 2> /dev/null
  wait $RPID 2> /dev/null
  RPID=
  rm -f /dev/log
}
trap stop_rsyslog EXIT

# Keeps the records of the probe's last run (by its process ID in the tag) in
# $W/records, once COUNT of them (one by default) match PATTERN; waits up to ten seconds.
records() {
  local tag i
  tag="tag=Vantrel[$(sed -n 's/^pid: //p' $W/out)]:"
  for i in $(seq 100); do
    grep -F "$tag" $OUT > $W/records 2> /dev/null
    [ "$(grep -Ec -- "$1" $W/records)" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  echo "no record matching $1" >&2
}

start_rsyslog

run_probe -d info:'main: literal %d' err:'main: failed' debug:'main: a decision' \
  info:$'ends in a newline\n' number:7
check "debug run succeeds" test "$STATUS" -eq 0
check "syslog chosen" grep -qx 'destination: syslog' $W/out
records 'msg= main: Finished\.$'
check "announcement at debug" grep -qxF \
  'pri=15 facility=user severity=debug tag='"$(sed -n 's/^pid: \(.*\)/Vantrel[\1]:/p' $W/out)"' msg= logger initialized of type syslog with prefix Vantrel' $W/records
check "info record" has_line $W/records '^pri=14 facility=user severity=info tag=Vantrel\[[0-9]+\]: msg= main: literal %d$'
check "error record" has_line $W/records '^pri=11 facility=user severity=err tag=Vantrel\[[0-9]+\]: msg= main: failed$'
check "debug record" has_line $W/records '^pri=15 facility=user severity=debug tag=Vantrel\[[0-9]+\]: msg= main: a decision$'
check "formatted record" has_line $W/records '^pri=14 .* msg= main: number 7$'
# rsyslog drops one trailing line feed and shows any other as #012.
check "no second newline" has_line $W/records '^pri=14 .* msg= ends in a newline$'
check "finished at debug" has_line $W/records '^pri=15 .* msg= main: Finished\.$'
check "nine records" test "$(wc -l < $W/records)" -eq 9
check "no file written" test ! -e /var/log/vantrel

run_probe info:'quiet run'
records 'msg= quiet run$'
check "quiet run succeeds" test "$STATUS" -eq 0
check "no debug record without -d" test "$(grep -c '^pri=15' $W/records)" -eq 0
check "two info records" test "$(grep -c '^pri=14' $W/records)" -eq 2

run_probe threads:8:250
records 'msg= worker [0-9]+ line [0-9]+$' 2000
check "threads run succeeds" test "$STATUS" -eq 0
check "every worker record whole and once" \
  test "$(grep -oE '^pri=1[14] .* msg= worker [0-9]+ line [0-9]+$' $W/records | sed 's/.*msg= //' | sort -u | wc -l)" -eq 2000
check "levels kept" test "$(grep -cE '^pri=11 .* msg= worker [0-9]+ line [0-9]*[02468]$' $W/records)" -eq 1000

# The service restarts mid-run: the failed write is retried on a fresh connection.
rm -f $W/ready $W/go
(
  run_probe info:before touch:$W/ready wait:$W/go info:'after the restart'
  exit $STATUS
) &
probe=$!
for i in $(seq 100); do [ -e $W/ready ] && break; sleep 0.1; done
stop_rsyslog
start_rsyslog
touch $W/go
wait $probe
STATUS=$?
records 'msg= after the restart$'
check "restart: run succeeds" test "$STATUS" -eq 0
check "restart: record after the restart" has_line $W/records '^pri=14 .* msg= after the restart$'

# The service goes away mid-run: status 2 and the failure text.
rm -f $W/ready $W/go
(
  run_probe info:before touch:$W/ready wait:$W/go err:'main: lost %d' info:'never'
  exit $STATUS
) &
probe=$!
for i in $(seq 100); do [ -e $W/ready ] && break; sleep 0.1; done
stop_rsyslog
touch $W/go
wait $probe
STATUS=$?
check "gone: status 2" test "$STATUS" -eq 2
check "gone: the dated failure line alone" \
  test "$(cat $W/err)" = "$(head -c 19 $W/err) could not write main: lost %d to syslog USER:ERR facility/level"
check "gone: dated" has_line $W/err "^$DATE_RE could not"

# A /dev/log that no service listens on: adding the destination fails, and the run ends
# with only the dated line and status 2.
mkdir /dev/log
run_probe info:'never written'
check "no service: status 2" test "$STATUS" -eq 2
check "no service: nothing on standard output" test ! -s $W/out
check "no service: dated first line" has_line $W/err "^$DATE_RE Unix syslog delivery error$"
check "no service: one line per connection" \
  test "$(sed 1d $W/err | grep -cx 'Unix syslog delivery error')" -eq 7
check "no service: nothing else" test "$(wc -l < $W/err)" -eq 8
check "no service: no file either" test ! -e /var/log/vantrel
rmdir /dev/log

log_finish
