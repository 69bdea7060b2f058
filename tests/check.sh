# The checks of the test scripts (sourced by tests/e2e/lib.sh and tests/ops/lib.sh): each
# prints one line, and `failures` counts the ones that did not pass.

failures=0

# check DESCRIPTION COMMAND...: one check, passed when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}
