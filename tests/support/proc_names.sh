# shellcheck shell=bash
# Waiting until started processes run the program they were started for; sourced by the
# test scripts (and put before every script of tests/e2e/isolated_run.h):
#   source tests/support/proc_names.sh
# A process started in the background (`prog ARGS &`) is a copy of the shell until it has
# executed prog, and carries prog's name only from then on. A run that selects by that name
# right after the start may or may not see it, so every set-up waits for the name first.

# wait_named NAME PID...: until each PID runs under NAME (its /proc/PID/comm, which the
# kernel cuts to 15 bytes), with one deadline of $name_deadline seconds (20 unless set) for
# all. Fails, naming every PID that did not take the name in time, when the deadline passes.
wait_named() {
  local name=${1:0:15} pid comm late=() end=$((SECONDS + ${name_deadline:-20}))
  shift
  # The name is read without a command substitution: a set-up that starts a thousand
  # processes would otherwise fork a thousand readers on every round.
  for pid in "$@"; do
    while comm=; read -r comm 2>/dev/null < "/proc/$pid/comm"; [ "$comm" != "$name" ]; do
      if [ "$SECONDS" -ge "$end" ]; then
        late+=("$pid (${comm:-gone})")
        break
      fi
      sleep 0.01
    done
  done
  if [ "${#late[@]}" -ne 0 ]; then
    echo "wait_named: not running as $name within ${name_deadline:-20} s: ${late[*]}" >&2
    return 1
  fi
}
