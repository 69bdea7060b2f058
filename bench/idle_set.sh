# Sourced by the benchmark scripts inside their private PID namespace:
#   source "$top/bench/idle_set.sh"; idle_set N
# Starts N idle processes through the spawner (bench/spawn.cc, with the programs in $tools)
# and waits until they run; they end, and the folder of their names goes, when the script
# exits. Needs die() and $tools.
idle_set() {
  names=$(mktemp -d)
  spawner=""
  trap idle_set_stop EXIT
  mkfifo "$names/in"
  "$tools/vantrel_bench_spawn" --idle "$tools/vantrel_bench_idle" --names "$names" --count "$1" \
    <"$names/in" >"$names/out" &
  spawner=$!
  exec 9>"$names/in"
  for ((i = 0; i < 6000; i++)); do
    grep -q '^ready' "$names/out" 2>/dev/null && break
    kill -0 "$spawner" 2>/dev/null || die "the spawner failed"
    sleep 0.1
  done
  grep -q '^ready' "$names/out" || die "the spawner did not get ready"
  sleep 2  # let the last children finish their exec
}

idle_set_stop() {
  if [ -n "$spawner" ]; then
    exec 9>&-  # end of input: the spawner ends its children by PID and reaps them
    wait "$spawner" || true
  fi
  rm -rf "$names"
}
