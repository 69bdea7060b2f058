#!/usr/bin/env bash
# The "host" of the fleet test, run inside isolated.sh: a private process table that holds
# one process named NAME owned by nobody, next to the command given, which is then run.
#   fleet_target.sh NAME COMMAND [ARGS...]
set -euo pipefail
name=$1
shift
cp "$(command -v sleep)" "/tmp/$name"
chmod 755 "/tmp/$name"
setpriv --reuid=nobody --regid=nogroup --clear-groups "/tmp/$name" 300 &
target=$!
for _ in $(seq 200); do
  [[ $(cat "/proc/$target/comm" 2>/dev/null) == "$name" ]] && break
  sleep 0.01
done
exec "$@"
