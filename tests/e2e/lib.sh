# Shared by the end-to-end scripts that run the whole program, sourced first thing:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
# Takes the program's path from the script's argument and re-runs the script inside private
# PID and mount namespaces (isolated.sh beside it), so that it can only ever signal processes
# it started; then counts the checks. Exit status 0 on success, 1 on a failed check, 77 when
# the script cannot run (no root for the namespaces).
set -uo pipefail

e2e_script=$(readlink -f "${BASH_SOURCE[1]}")
e2e_name=$(basename "$e2e_script" .sh)
bin=${1:?usage: $e2e_name.sh /path/to/vantrel}
bin=$(readlink -f "$bin")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Outside the namespace: re-run inside it. Inside, the script is the namespace's first
# process. The program's folder (the build tree) stays visible there wherever it is.
if [ "$$" -ne 1 ]; then
  exec "$here/isolated.sh" --keep "$(dirname "$bin")" "$e2e_script" "$bin"
fi

# shellcheck source=../check.sh
source "$here/../check.sh"

# Every wait of the scripts has this deadline; a process that outlives it is killed and the
# check fails.
deadline=20  # seconds

# has_ended PID: the process has ended (it may not have been reaped yet).
has_ended() {
  local state
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# exit_status PID: the exit status of PID, a child of this shell, once it has ended; after
# the deadline it is killed and the status is 124.
exit_status() {
  local pid=$1 i
  for ((i = 0; i < deadline * 100; i++)); do
    if has_ended "$pid"; then
      wait "$pid" 2>/dev/null
      return
    fi
    sleep 0.01
  done
  echo "process $pid did not end within $deadline s" >&2
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 124
}

wait_ready() {  # wait_ready FILE ID: until FILE exists, for $deadline seconds; else fail the script
  local i
  for ((i = 0; i < deadline * 100; i++)); do
    [ -e "$1" ] && return
    sleep 0.01
  done
  echo "FAIL: $2 did not start within $deadline s" >&2
  exit 1
}

# wait_named NAME PID...: until each process runs under NAME (has executed the program it was
# started for), with one deadline for all; it names the ones that did not.
# shellcheck disable=SC2034  # read by wait_named
name_deadline=$deadline
# shellcheck source=../support/proc_names.sh
source "$here/../support/proc_names.sh"

# run ARGS...: the program under the deadline, its standard output in $out, standard error
# in $err and exit status in $status (137 when the deadline ended it). The script's scratch
# folder $work holds the two streams.
# shellcheck disable=SC2034  # out, err and status are the caller's
run() {
  timeout -s KILL "$deadline" "$bin" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

verdict() {  # the verdict on all the checks, as the exit status
  if [ "$failures" -ne 0 ]; then
    echo "$e2e_name: $failures checks failed" >&2
    exit 1
  fi
  echo "$e2e_name: all checks passed"
  exit 0
}

# scratch: a folder of the script's own ($work, readable by the users its processes run as),
# a tag that makes its process names its own ($tag), and the list of processes it starts
# ($started), which are killed, and the folder removed, when the script exits.
scratch() {
  work=$(mktemp -d)
  chmod 755 "$work"
  tag=$(printf '%05d' $((RANDOM % 100000)))
  started=()
  trap scratch_end EXIT
}
scratch_end() {
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
