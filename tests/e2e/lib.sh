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
# process.
if [ "$$" -ne 1 ]; then
  exec "$here/isolated.sh" "$e2e_script" "$bin"
fi

failures=0
check() {  # check DESCRIPTION COMMAND...: one check, passed when COMMAND succeeds
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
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

verdict() {  # the verdict on all the checks, as the exit status
  if [ "$failures" -ne 0 ]; then
    echo "$e2e_name: $failures checks failed" >&2
    exit 1
  fi
  echo "$e2e_name: all checks passed"
  exit 0
}
