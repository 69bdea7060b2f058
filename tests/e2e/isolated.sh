#!/usr/bin/env bash
# Runs a command with a process table and log destinations of its own, so that a test can
# neither signal the host's processes nor write to the host's logs:
#   isolated.sh [--keep DIR]... COMMAND [ARGS...]
# Inside: new PID and mount namespaces with a fresh /proc; empty tmpfs over /run, /var/log,
# /tmp and root's home /root; no /dev/log (a regular empty file hides one if the host has it,
# and a regular file never selects syslog); HOME is /root. The source tree stays visible
# where it is, even when it lies under one of the folders laid over, and so does each DIR
# given with --keep (the build tree, which holds the programs under test and their work
# folders, wherever it was made). The command's status is returned; the namespace ends
# with this script. Needs root (CI runs as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "isolated.sh: needs root for private namespaces" >&2
  exit 77
fi
laid_over=(/run /var/log /tmp /root)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
keep=("$top")
while [ "${1:-}" = --keep ]; do
  [ -d "${2:-}" ] || { echo "isolated.sh: --keep needs an existing folder, not '${2:-}'" >&2; exit 2; }
  keep+=("$(cd "$2" && pwd)")
  shift 2
done
[ "$#" -gt 0 ] || { echo "usage: isolated.sh [--keep DIR]... COMMAND [ARGS...]" >&2; exit 2; }

# The trees under a folder that gets laid over: each is bound to a holding place first and
# bound back afterwards. The holding folder lives outside every laid-over folder, gets a
# tmpfs of its own inside the namespace, and is removed at the end.
held=()
for k in "${keep[@]}"; do
  for d in "${laid_over[@]}"; do
    if [ "$k" = "$d" ]; then
      echo "isolated.sh: keeping $k visible would undo the isolation" >&2
      exit 2
    fi
    case "$k/" in "$d/"*) held+=("$k") ;; esac
  done
done
hold=""
[ "${#held[@]}" -eq 0 ] || hold=$(mktemp -d /var/tmp/vantrel-isolated.XXXXXX)
cleanup() { [ -z "$hold" ] || rmdir "$hold" 2>/dev/null || true; }
trap cleanup EXIT

# --kill-child: should this script be stopped (a test's deadline), the namespace goes too.
# --pdeathsig: so it does when this script is killed outright (CTest's timeout sends
# SIGKILL, which no trap sees): unshare then ends, and with it the namespace and every
# process a test left in it.
setpriv --pdeathsig KILL -- unshare --pid --fork --kill-child --mount --propagation private --mount-proc -- bash -c '
  set -e
  hold=$1 count=$2
  shift 2
  held=("${@:1:count}")
  shift "$count"
  if [ -n "$hold" ]; then
    mount -t tmpfs tmpfs "$hold"
    for i in "${!held[@]}"; do
      mkdir "$hold/$i"
      mount --bind "${held[$i]}" "$hold/$i"
    done
  fi
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /root
  # Shorter paths first, so that a tree kept inside another one is bound on top of it.
  for i in "${!held[@]}"; do
    printf "%s\t%s\n" "${#held[$i]}" "$i"
  done | sort -n | while read -r _ i; do
    mkdir -p "${held[$i]}"
    mount --bind "$hold/$i" "${held[$i]}"
  done
  if [ -e /dev/log ] || [ -L /dev/log ]; then
    : > /run/.no-dev-log
    mount --bind /run/.no-dev-log /dev/log
  fi
  export HOME=/root
  cd /tmp
  exec "$@"
' isolated "$hold" "${#held[@]}" "${held[@]}" "$@" <&0 &
ns=$!
# unshare passes TERM and INT on to the namespace's first process, which ignores what it
# has no handler for: a stopped script ends the namespace by ending unshare (--kill-child).
for sig in TERM INT HUP; do
  # shellcheck disable=SC2064  # the signal's name now, the PID when it comes
  trap "kill -KILL \$ns 2>/dev/null; wait \$ns 2>/dev/null; exit \$((128 + $(kill -l $sig)))" "$sig"
done
status=0
wait "$ns" || status=$?
exit "$status"
