#!/usr/bin/env bash
# The log file destination, on a real file system, as root and as an ordinary user: no
# journal and no syslog service are there, so the logger chooses a file.
#   log_file_test.sh PATH-TO-log_probe
source "$(dirname "$0")/log_ns.sh"
log_enter "$@"
log_private_world "$1"

ROOT_LOG=/var/log/vantrel/vantrel.log
USER_LOG=$LOG_TEST_HOME/logs/vantrel.log

reset() { rm -rf /var/log/vantrel $LOG_TEST_HOME/logs /dev/log; }
mode_of() { stat -c '%A %U' "$1"; }

# As root: the directory is made and the file created; the lines' layout.
reset
run_probe info:'main: literal %d stays' err:'main: an error' info:$'ends in a newline\n' number:42 debug:hidden
check "root run succeeds" test "$STATUS" -eq 0
check "root chooses the file" grep -qx 'destination: file' $W/out
check "directory created" test "$(mode_of /var/log/vantrel)" = "drwxr-xr-x root"
check "file created with mode 600" test "$(mode_of $ROOT_LOG)" = "-rw------- root"
check "nothing in the user's home" test ! -e $USER_LOG
check "version line" has_line $ROOT_LOG "^$DATE_RE Vantrel \[INFO\] main: Vantrel version 0\.0\.0-probe$"
check "literal %d" has_line $ROOT_LOG "^$DATE_RE Vantrel \[INFO\] main: literal %d stays$"
check "error line" has_line $ROOT_LOG "^$DATE_RE Vantrel \[ERROR\] main: an error$"
check "formatted number" has_line $ROOT_LOG "^$DATE_RE Vantrel \[INFO\] main: number 42$"
check "an empty line after a message ending in a newline" test "$(grep -A1 -E 'ends in a newline$' $ROOT_LOG | tail -1)" = ""
check "no debug line without -d" test "$(count_lines $ROOT_LOG 'DEBUG|hidden|initialized')" -eq 0
check "five lines and one empty line" test "$(wc -l < $ROOT_LOG)" -eq 6
check "nothing on standard error" test ! -s $W/err

# An existing file is appended to and keeps its permissions.
chmod 640 $ROOT_LOG
before=$(wc -l < $ROOT_LOG)
run_probe info:'second run'
check "second run succeeds" test "$STATUS" -eq 0
check "appended, not truncated" test "$(wc -l < $ROOT_LOG)" -eq $((before + 2))
check "first line kept" has_line $ROOT_LOG "main: literal %d stays"
check "permissions kept" test "$(mode_of $ROOT_LOG)" = "-rw-r----- root"

# With -d: debug lines, the announcement, and one source location on every line.
reset
run_probe -d debug:'main: Fetching procs.' info:x
check "debug run succeeds" test "$STATUS" -eq 0
check "announcement" has_line $ROOT_LOG \
  "^$DATE_RE /[^ ]+/src/log/line_destination\.cc:[0-9]+: Vantrel \[DEBUG\] logger initialized of type file with prefix Vantrel $"
check "debug line with location" has_line $ROOT_LOG \
  "^$DATE_RE /[^ ]+\.cc:[0-9]+: Vantrel \[DEBUG\] main: Fetching procs\.$"
check "extended version spans lines, header once" \
  grep -qx 'probe build' $ROOT_LOG
locations=$(grep -E "^$DATE_RE " $ROOT_LOG | cut -d' ' -f3 | sort -u)
check "one location on every line" test "$(echo "$locations" | wc -l)" -eq 1
check "every dated line has the location" \
  test "$(grep -cE "^$DATE_RE /" $ROOT_LOG)" -eq "$(grep -cE "^$DATE_RE " $ROOT_LOG)"

# An ordinary user who cannot write /var/log/vantrel falls back to ~/logs, made on demand.
reset
run_probe -u info:'from the user'
check "user run succeeds" test "$STATUS" -eq 0
check "user chooses a file" grep -qx 'destination: file' $W/out
check "no /var/log/vantrel for the user" test ! -e /var/log/vantrel
check "logs directory made" test "$(mode_of $LOG_TEST_HOME/logs)" = "drwxr-xr-x $LOG_TEST_USER"
check "user file mode 600" test "$(mode_of $USER_LOG)" = "-rw------- $LOG_TEST_USER"
check "user line" has_line $USER_LOG "^$DATE_RE Vantrel \[INFO\] from the user$"

# ... also when root's file is already there.
mkdir -p /var/log/vantrel
: > $ROOT_LOG
chmod 600 $ROOT_LOG
run_probe -u info:'again from the user'
check "user falls back past root's file" has_line $USER_LOG "again from the user$"
check "root's file untouched" test ! -s $ROOT_LOG

# A pipe or a link in place of the user's log file is never written to, and holds nothing.
for kind in pipe link; do
  reset
  mkdir -p $LOG_TEST_HOME/logs
  if [ $kind = pipe ]; then
    mkfifo $USER_LOG
  else
    : > $W/elsewhere
    chown $LOG_TEST_UID $W/elsewhere
    ln -s $W/elsewhere $USER_LOG
  fi
  chown -h $LOG_TEST_UID $LOG_TEST_HOME/logs $USER_LOG
  run_probe -u info:"past a $kind"
  check "$kind as the user's log file: the run goes on" test "$STATUS" -eq 0
  check "$kind as the user's log file: not chosen" grep -qx 'destination: stream' $W/out
  [ $kind = link ] && check "link: its target untouched" test ! -s $W/elsewhere
done
rm -f $W/elsewhere

# Without any usable file, every line is dropped and the run goes on.
reset
: > $LOG_TEST_HOME/logs && chown $LOG_TEST_UID $LOG_TEST_HOME/logs
run_probe -u info:'goes nowhere'
check "stream run succeeds" test "$STATUS" -eq 0
check "stream chosen" grep -qx 'destination: stream' $W/out
check "stream writes nothing" test ! -s $W/err
rm -f $LOG_TEST_HOME/logs

# A regular file, or a dangling link, at /dev/log does not choose syslog.
for kind in regular dangling; do
  reset
  if [ $kind = regular ]; then : > /dev/log; else ln -s /run/vtest/nowhere /dev/log; fi
  run_probe info:"with a $kind /dev/log"
  check "$kind /dev/log: file chosen" grep -qx 'destination: file' $W/out
  check "$kind /dev/log: line in the file" has_line $ROOT_LOG "with a $kind /dev/log$"
done

# Many threads: whole, separate lines.
reset
run_probe threads:16:500
check "threads run succeeds" test "$STATUS" -eq 0
check "every line whole" test "$(grep -cE "^$DATE_RE Vantrel \[(INFO|ERROR)\] worker [0-9]+ line [0-9]+$" $ROOT_LOG)" -eq 8000
check "no other lines" test "$(wc -l < $ROOT_LOG)" -eq 8001
check "every line once" test "$(grep -oE 'worker [0-9]+ line [0-9]+$' $ROOT_LOG | sort -u | wc -l)" -eq 8000

log_finish
