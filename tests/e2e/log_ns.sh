# Shared by the log_*_test.sh scripts: a private world for one log test, so that it can
# start its own journal or syslog service and write /var/log without touching the host's.
#
#   source log_ns.sh; log_enter "$@"    # re-runs the script in a private mount namespace
#   log_private_world                   # empty /run, /var/log and /home, a /dev without log
#   run_probe [-u] ARGS...              # runs the probe (as the test user with -u)
#   check NAME COMMAND...               # records a failure when COMMAND fails
#   log_finish                          # prints the tally, exits 1 on any failure
#
# The probe is copied to /run/vtest so that the unprivileged test user can run it.

LOG_TEST_USER=vtest
LOG_TEST_UID=4242
LOG_TEST_HOME=/home/vtest
DATE_RE='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
W=/run/vtest
PROBE=$W/log_probe
PASSED=0
FAILED=0

log_enter() {
  if [ -n "${VANTREL_LOG_NS:-}" ]; then
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: $(basename "$0") needs root to start log services in a private namespace"
    exit 77
  fi
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: $(basename "$0"): mount namespaces are not available here"
    exit 77
  fi
  if [ ! -x "${1:-}" ]; then
    echo "usage: $(basename "$0") PATH-TO-log_probe" >&2
    exit 2
  fi
  VANTREL_LOG_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
}

log_private_world() {
  set -e
  # Held open: the probe may live under a folder that the mounts below hide.
  exec 9< "$1"
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -p $W
  chmod 755 $W
  cat <&9 > "$PROBE"
  exec 9<&-
  chmod 755 "$PROBE"
  mount -t tmpfs -o mode=755 tmpfs /var/log
  mount -t tmpfs -o mode=755 tmpfs /home
  # A /dev of our own: the few devices a program needs, and room for a /dev/log.
  mkdir $W/dev
  mount -t tmpfs -o mode=755 tmpfs $W/dev
  local n
  for n in null zero full random urandom tty; do
    touch $W/dev/$n
    mount --bind /dev/$n $W/dev/$n
  done
  ln -s /proc/self/fd $W/dev/fd
  ln -s /proc/self/fd/0 $W/dev/stdin
  ln -s /proc/self/fd/1 $W/dev/stdout
  ln -s /proc/self/fd/2 $W/dev/stderr
  mkdir $W/dev/pts $W/dev/shm
  mount --bind /dev/pts $W/dev/pts
  mount -t tmpfs -o mode=1777 tmpfs $W/dev/shm
  mount --move $W/dev /dev
  # The test user, known to the account database.
  grep -v "^$LOG_TEST_USER:" /etc/passwd > $W/passwd || true
  echo "$LOG_TEST_USER:x:$LOG_TEST_UID:$LOG_TEST_UID::$LOG_TEST_HOME:/bin/sh" >> $W/passwd
  mount --bind $W/passwd /etc/passwd
  mkdir -p $LOG_TEST_HOME
  chown $LOG_TEST_UID:$LOG_TEST_UID $LOG_TEST_HOME
  umask 022
  set +e
}

# Runs the probe; leaves its standard output in $W/out, standard error in $W/err and its
# status in $STATUS (124 when it had to be stopped after two minutes).
run_probe() {
  if [ "${1:-}" = -u ]; then
    shift
    setpriv --reuid=$LOG_TEST_UID --regid=$LOG_TEST_UID --clear-groups \
      env HOME=$LOG_TEST_HOME USER=$LOG_TEST_USER timeout 120 "$PROBE" "$@" > $W/out 2> $W/err
  else
    timeout 120 "$PROBE" "$@" > $W/out 2> $W/err
  fi
  STATUS=$?
}

check() {
  local name=$1
  shift
  if "$@"; then
    PASSED=$((PASSED + 1))
  else
    FAILED=$((FAILED + 1))
    echo "FAILED: $name" >&2
    echo "  stdout: $(cat $W/out 2>/dev/null)" >&2
    echo "  stderr: $(cat $W/err 2>/dev/null)" >&2
  fi
}

# Waits up to ten seconds for a socket to appear.
wait_socket() {
  local i
  for i in $(seq 100); do
    [ -S "$1" ] && return 0
    sleep 0.1
  done
  echo "no socket at $1" >&2
  return 1
}

# Whether a file matches an extended regular expression on some line.
has_line() { grep -Eq -- "$2" "$1"; }
count_lines() { grep -Ec -- "$2" "$1"; }

log_finish() {
  echo "$(basename "$0" .sh): $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
  exit $?
}
