#!/usr/bin/env bash
# Runs a command with a process table and log destinations of its own, so that a test can
# neither signal the host's processes nor write to the host's logs:
#   isolated.sh COMMAND [ARGS...]
# Inside: new PID and mount namespaces with a fresh /proc; empty tmpfs over /run, /var/log
# /tmp and root's home /root; no /dev/log (a regular empty file hides one if the host has it, and a regular
# file never selects syslog); HOME is /root, empty. The command's status is returned.
# Needs root (CI runs as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "isolated.sh: needs root for private namespaces" >&2
  exit 77
fi
exec unshare --pid --fork --mount --propagation private --mount-proc -- bash -c '
  set -e
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /root
  if [ -e /dev/log ] || [ -L /dev/log ]; then
    : > /run/.no-dev-log
    mount --bind /run/.no-dev-log /dev/log
  fi
  export HOME=/root
  cd /tmp
  exec "$@"
' isolated "$@"
