#!/usr/bin/env bash
# Benchmarks Vantrel against the tools operators use today, on this machine:
#
#   sudo bench/run.sh [--quick] [--runs R] [--sizes "0 1000 5000 10000"] [--no-docs]
#                     [--cores LIST] [--select-runs R] [--baseline BUILD]
#
# Scan: for every N of --sizes, N idle processes with varied command lines are started
# beyond what the host has, and each tool is timed over R runs (default 12) after two
# warm-up runs with hyperfine; peak memory is the median "Maximum resident set size" of
# three runs under /usr/bin/time -v. Connections: 10,000 loopback TCP sockets held by 10
# processes among 2,000 idle ones, once with the idle processes holding no socket and once
# with each holding one shared listening socket (a pre-forking server), and the same
# pre-forking shape at half the size, to show how the cost grows.
#
# Selecting a few: at the largest size, the run that selects five processes by name
# (`-n ^benchneedle$`) beside its floor (status and stat only, on two threads), the full scan
# beside its floor, and `pgrep -x` and `pgrep -f`, over --select-runs runs (default 21).
# --baseline BUILD times that build's vantrel too, in the same run (another build of the
# sources, to compare the two). --cores LIST (taskset's form, e.g. 2,3) runs every timed
# command on those cores only, which keeps other work on the machine from the measurement.
#
# The results go to docs/BENCHMARKS.md and docs/benchmarks.png (unless --no-docs), and the
# raw data to BUILD/bench-results. --quick: 5 runs, sizes 0 and 1000, half-size
# connections only; for trying the script, not for the record.
#
# Needs root: Vantrel reads every process and the namespaces below need it. The tools only
# read processes. Every timed command runs inside a private mount namespace whose /run,
# /var/log and /root are empty tmpfs mounts (and /dev/log is hidden), so Vantrel's log goes
# to a file of its own there and never to the host's journal, syslog or log files. The
# idle processes belong to one spawner that ends exactly its own children, by PID, when
# the measurement of their size is done, or when this script ends in any way.
#
# Environment: VANTREL_BUILD_DIR (default build/release) is the build to measure; it is
# configured with the release preset and built when needed. CXX compiles the helpers when
# the build has no bench targets.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$top/build/release}
case $build in /*) ;; *) build=$top/$build ;; esac

runs=12
select_runs=21
sizes="0 1000 5000 10000"
cores=""
baseline=""
quick=0
docs=1
inner=0
while (($#)); do
  case $1 in
    --quick) quick=1 runs=5 sizes="0 1000" ;;
    --runs) runs=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --select-runs) select_runs=$2; shift ;;
    --cores) cores=$2; shift ;;
    --baseline) baseline=$2; shift ;;
    --no-docs) docs=0 ;;
    --inner) inner=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

die() { echo "run.sh: $*" >&2; exit 1; }
count_processes() {
  local pids=(/proc/[0-9]*)
  echo "${#pids[@]}"
}
say() { echo "run.sh: $*" >&2; }

tools=$build/bench-tools
results=$build/bench-results

# ---------------------------------------------------------------------------------------
# Outside the namespace: checks, build, then run the measurements inside it.
if ((!inner)); then
  [ "$(id -u)" -eq 0 ] || die "needs root (sudo bench/run.sh)"
  for t in hyperfine gnuplot lsof ss pgrep ps unshare taskset g++ cmake python3; do
    command -v "$t" > /dev/null || die "$t is missing: install the packages listed in bench/README.md"
  done
  [ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package time)"
  if [ -n "$baseline" ]; then
    case $baseline in /*) ;; *) baseline=$PWD/$baseline ;; esac
    [ -x "$baseline/vantrel" ] || die "--baseline $baseline holds no built vantrel"
  fi

  # Configure on first use only: an existing build keeps its own options, and every build
  # takes the build information (shown in the results) from git afresh.
  if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release -S "$top" -B "$build" -DVANTREL_BUILD_TESTS=OFF >&2
  fi
  cmake --build "$build" --target vantrel >&2
  mkdir -p "$tools" "$results"
  # The helpers come from the build when it has them, else straight from their sources.
  if cmake --build "$build" --target vantrel_bench_floor vantrel_bench_idle \
      vantrel_bench_spawn > "$results/helpers-build.log" 2>&1; then
    for p in vantrel_bench_floor vantrel_bench_idle vantrel_bench_spawn; do
      cp "$build/bench/$p" "$tools/$p"
    done
  else
    cxx=${CXX:-g++}
    $cxx -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_floor" "$top/bench/floor.cc" -pthread
    $cxx -std=c++20 -O2 -Wall -Wextra -static -o "$tools/vantrel_bench_idle" "$top/bench/idle.cc"
    $cxx -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_spawn" "$top/bench/spawn.cc"
  fi

  # Room for the largest size: about 200 KiB per idle process, plus 1 GiB to spare.
  max=0
  for n in $sizes; do ((n > max)) && max=$n; done
  ((max < 2010)) && max=2010
  avail=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  need=$((max * 200 + 1024 * 1024))
  ((avail >= need)) || die "needs ${need} KiB of available memory for $max idle processes, has ${avail} KiB"
  host=$(count_processes)
  limit=$(cat /proc/sys/kernel/pid_max)
  threads=$(cat /proc/sys/kernel/threads-max)
  ((threads < limit)) && limit=$threads
  uproc=$(ulimit -u)
  [ "$uproc" != unlimited ] && ((uproc < limit)) && limit=$uproc
  ((host + max + 1000 <= limit)) || die "$max more processes would pass the process limit ($limit, $host running)"

  say "measuring ${build#"$top"/}/vantrel; raw results in ${results#"$top"/}"
  rm -f "$results"/scan-* "$results"/select-* "$results"/conns-* "$results"/environment.tsv
  args=()
  ((quick)) && args+=(--quick)
  args+=(--runs "$runs" --sizes "$sizes" --select-runs "$select_runs")
  [ -z "$cores" ] || args+=(--cores "$cores")
  [ -z "$baseline" ] || args+=(--baseline "$baseline")
  unshare --mount --propagation private -- "$top/bench/run.sh" --inner "${args[@]}"

  if ((docs)); then
    python3 "$top/bench/report.py" "$results" "$top/docs/BENCHMARKS.md" "$top/docs/benchmarks.png"
    say "wrote docs/BENCHMARKS.md and docs/benchmarks.png"
  fi
  exit 0
fi

# ---------------------------------------------------------------------------------------
# Inside the private mount namespace.
# shellcheck source=private_logs.sh
source "$top/bench/private_logs.sh"
private_logs
cd "$results"

vantrel=$build/vantrel
floor=$tools/vantrel_bench_floor
ps_cmd="ps -eo pid,ruid,euid,suid,fsuid,rgid,egid,sgid,fsgid,lstart,comm,args"

spawner=""
stop_spawner() {
  if [ -n "$spawner" ]; then
    exec 8>&-  # end of input: the spawner ends its children by PID and reaps them
    wait "$spawner" || true
    spawner=""
  fi
}
trap 'stop_watch 2> /dev/null; stop_spawner' EXIT
trap 'exit 130' INT TERM

# start_spawner ARGS...: starts the processes of one measurement and waits until all run.
start_spawner() {
  rm -f spawn.fifo spawn.out
  mkfifo spawn.fifo
  "$tools/vantrel_bench_spawn" --idle "$tools/vantrel_bench_idle" --names "$tools/names" "$@" \
    < spawn.fifo > spawn.out 2>> spawn.err &
  spawner=$!
  exec 8> spawn.fifo
  local waited=0
  until grep -q '^ready' spawn.out 2> /dev/null; do
    kill -0 "$spawner" 2> /dev/null || die "the spawner failed: $(cat spawn.err)"
    ((waited++ < 1200)) || die "the spawner took more than ten minutes"
    sleep 0.5
  done
  sleep 2  # let the last children finish their exec
}

host_base=$(count_processes)

# Other work that starts or ends many processes during a measurement would change what
# every tool reads: wait until the host is back to its own count before measuring.
wait_for_host() {
  local c
  for _ in $(seq 120); do
    c=$(count_processes)
    ((c <= host_base + 200)) && return 0
    sleep 5
  done
  say "warning: the host still runs $c processes (had $host_base); measuring anyway"
}

# watch: counts the host's processes every second until `steady` asks, so that a burst of
# other work that came and went within a measurement shows too.
watcher=""
watch() {
  (while :; do count_processes; sleep 1; done) > counts.txt &
  watcher=$!
}
stop_watch() {
  if [ -n "$watcher" ]; then
    kill "$watcher" 2> /dev/null
    wait "$watcher" 2> /dev/null
    watcher=""
  fi
}

# steady BEFORE: whether the process count stayed within 200 of BEFORE throughout.
steady() {
  local c
  stop_watch
  for c in $(count_processes) $(cat counts.txt 2> /dev/null); do
    ((c - $1 <= 200 && $1 - c <= 200)) || return 1
  done
}

# peak LABEL COMMAND...: the median peak resident size of three runs, in KiB.
peak() {
  local label=$1 kib=()
  shift
  for _ in 1 2 3; do
    /usr/bin/time -v "$@" > /dev/null 2> time.err || true
    kib+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' time.err)")
  done
  printf '%s\n' "${kib[@]}" | sort -n | sed -n 2p | sed "s/^/$label\t/"
}

# measure NAME -n LABEL COMMAND ...: one hyperfine run of every command, side by side,
# and the peak memory of each; $measure_runs runs each ($runs unless set). With --cores every
# command runs pinned to those cores.
measure() {
  local name=$1
  shift
  if [ -n "$cores" ]; then
    local pinned=() i
    for ((i = 1; i <= $#; i += 3)); do
      pinned+=("${!i}")
      local j=$((i + 1)) k=$((i + 2))
      pinned+=("${!j}" "taskset -c $cores ${!k}")
    done
    set -- "${pinned[@]}"
  fi
  local hf=(-N -i --warmup 2 --runs "${measure_runs:-$runs}" --export-json "$name.json" --style basic)
  hyperfine "${hf[@]}" "$@" > "$name.log" 2>&1 || die "hyperfine failed, see $results/$name.log"
  : > "$name-memory.tsv"
  while (($#)); do
    # shellcheck disable=SC2086  # the commands are word lists, as hyperfine -N splits them
    peak "$2" $3 >> "$name-memory.tsv"
    shift 3
  done
}

{
  echo -e "key\tvalue"
  echo -e "date\t$(date -u +%Y-%m-%dT%H:%MZ)"
  echo -e "kernel\t$(uname -r)"
  echo -e "cores\t$(nproc)"
  echo -e "memory\t$(awk '/^MemTotal:/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
  echo -e "host_processes\t$(count_processes)"
  echo -e "load\t$(cut -d' ' -f1-3 /proc/loadavg)"
  echo -e "vantrel\t$("$vantrel" -v)"
  echo -e "hyperfine\t$(hyperfine --version)"
  echo -e "ps\t$(ps --version)"
  echo -e "ss\t$(ss --version 2>&1 | head -1)"
  echo -e "lsof\t$(lsof -v 2>&1 | awk '/revision/ {print $2; exit}')"
  echo -e "runs\t$runs"
  echo -e "select_runs\t$select_runs"
  [ -z "$cores" ] || echo -e "cores_used\t$cores"
  [ -z "$baseline" ] || echo -e "baseline\t$("$baseline/vantrel" -v)"
} > environment.tsv

# Every command once, outside the timer: a tool that fails here would time its failure.
"$vantrel" -R -r -f cjson > /dev/null || die "vantrel failed"
[ -z "$baseline" ] || "$baseline/vantrel" -R -r -f cjson > /dev/null || die "the baseline failed"
top_size=0
for n in $sizes; do ((n > top_size)) && top_size=$n; done

# select N: the table of a run that selects a few, at N idle processes.
select_table() {
  local more=()
  if [ -n "$baseline" ]; then
    more+=(-n "baseline vantrel -R -r -n NAME" "$baseline/vantrel -R -r -n ^benchneedle$")
    more+=(-n "baseline vantrel -R -r -f cjson" "$baseline/vantrel -R -r -f cjson")
  fi
  measure_runs=$select_runs measure "select-$1" \
    -n "floor, status and stat, 2 threads" "$floor 2 --one-read --status-stat" \
    -n "floor, 2 threads" "$floor 2 --one-read" \
    -n "vantrel -R -r -n NAME" "$vantrel -R -r -n ^benchneedle$" \
    -n "vantrel -R -r -f cjson" "$vantrel -R -r -f cjson" \
    "${more[@]}" \
    -n "pgrep -x NAME" "pgrep -x benchneedle" \
    -n "pgrep -f NAME" "pgrep -f benchneedle"
}

for n in $sizes; do
  for _ in 1 2 3; do
    say "scan: $n idle processes"
    wait_for_host
    start_spawner --count "$n"
    before=$(count_processes)
    printf '%s\n%s\n' "$n" "$before" > "scan-$n.count"
    watch
    measure "scan-$n" \
      -n "floor, 1 thread" "$floor 1" \
      -n "floor, thread per core" "$floor 0" \
      -n "floor, thread per core, one read" "$floor 0 --one-read" \
      -n "vantrel -R -r -f cjson" "$vantrel -R -r -f cjson" \
      -n "vantrel -d -R -r -f cjson" "$vantrel -d -R -r -f cjson" \
      -n "vantrel -R -r -n NAME" "$vantrel -R -r -n ^benchneedle$" \
      -n "pgrep -f PATTERN" "pgrep -f benchneedle" \
      -n "ps -eo ..." "$ps_cmd"
    ((n == top_size)) && select_table "$n"
    stable=1
    steady "$before" || stable=0
    stop_spawner
    rm -f /var/log/vantrel/vantrel.log
    ((stable)) && break
    say "the host's processes came or went during the measurement; measuring again"
  done
done

conns() {
  local name=$1
  shift
  for _ in 1 2 3; do
    say "connections: $name"
    wait_for_host
    start_spawner "$@"
    before=$(count_processes)
    watch
    measure "conns-$name" \
      -n "vantrel --conns -R -r -f cjson" "$vantrel --conns -R -r -f cjson" \
      -n "ss -tanp" "ss -tanp" \
      -n "lsof -nP -iTCP" "lsof -nP -iTCP"
    stable=1
    steady "$before" || stable=0
    stop_spawner
    ((stable)) && return 0
    say "the host's processes came or went during the measurement; measuring again"
  done
}
conns prefork-half --count 1000 --holders 10 --sockets 5000 --listener
if ((!quick)); then
  conns plain --count 2000 --holders 10 --sockets 10000
  conns prefork --count 2000 --holders 10 --sockets 10000 --listener
fi
echo -e "load_after\t$(cut -d' ' -f1-3 /proc/loadavg)" >> environment.tsv
