#!/usr/bin/env bash
# Runs a command inside tests/e2e/isolated.sh with a /dev of its own as well, so that a test
# can put a log socket at /dev/log without touching the host's /dev:
#   private_dev.sh [--keep DIR]... COMMAND [ARGS...]
# The new /dev holds the usual character devices (bound from the host), pts, shm and the
# fd links. The command runs as the namespace's first process; its status is returned. Each
# --keep DIR goes to isolated.sh, which keeps DIR visible.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keep=()
while [ "${1:-}" = --keep ]; do
  keep+=(--keep "${2:-}")
  shift 2
done
exec "$here/../e2e/isolated.sh" "${keep[@]}" bash -c '
  set -e
  mkdir /run/dev
  mount -t tmpfs -o mode=755 tmpfs /run/dev
  for n in null zero full random urandom tty; do
    touch /run/dev/$n
    mount --bind /dev/$n /run/dev/$n
  done
  ln -s /proc/self/fd /run/dev/fd
  ln -s /proc/self/fd/0 /run/dev/stdin
  ln -s /proc/self/fd/1 /run/dev/stdout
  ln -s /proc/self/fd/2 /run/dev/stderr
  mkdir /run/dev/pts /run/dev/shm
  mount --bind /dev/pts /run/dev/pts
  mount -t tmpfs -o mode=1777 tmpfs /run/dev/shm
  mount --move /run/dev /dev
  exec "$@"
' private-dev "$@"
