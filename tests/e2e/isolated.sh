#!/usr/bin/env bash
# Runs a command with a process table and log destinations of its own, so that a test can
# neither signal the host's processes nor write to the host's logs:
#   isolated.sh COMMAND [ARGS...]
# Inside: new PID and mount namespaces with a fresh /proc; empty tmpfs over /run, /var/log,
# /tmp and root's home /root; no /dev/log (a regular empty file hides one if the host has it,
# and a regular file never selects syslog); HOME is /root. The source tree stays visible
# where it is, even when it lies under one of the folders laid over. The command's status is
# returned. Needs root (CI runs as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "isolated.sh: needs root for private namespaces" >&2
  exit 77
fi
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# A tree under a folder that gets laid over is bound to a holding place first and bound back
# afterwards. The holding folder lives outside every laid-over folder and is removed at the end.
hold=""
for d in /run /var/log /tmp /root; do
  case "$top/" in "$d/"*) hold=$(mktemp -d /var/tmp/vantrel-isolated.XXXXXX) ;; esac
done
cleanup() { [ -z "$hold" ] || rmdir "$hold" 2>/dev/null || true; }
trap cleanup EXIT

status=0
unshare --pid --fork --mount --propagation private --mount-proc -- bash -c '
  set -e
  top=$1 hold=$2
  shift 2
  [ -z "$hold" ] || mount --bind "$top" "$hold"
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /root
  if [ -n "$hold" ]; then
    mkdir -p "$top"
    mount --bind "$hold" "$top"
  fi
  if [ -e /dev/log ] || [ -L /dev/log ]; then
    : > /run/.no-dev-log
    mount --bind /run/.no-dev-log /dev/log
  fi
  export HOME=/root
  cd /tmp
  exec "$@"
' isolated "$top" "$hold" "$@" || status=$?
exit "$status"
