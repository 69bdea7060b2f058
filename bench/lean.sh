#!/usr/bin/env bash
# What a scan reads of each process, against the least any scan must read for the same
# answer, side by side in one hyperfine run over N idle processes (five named benchneedle):
#   the floors (bench/floor.cc, two threads, one read per file): stat alone, cmdline alone,
#     status and stat, and everything (status, stat, cmdline, the exe link);
#   vantrel -R -r -n '^benchneedle$' -f cjson     a name search, beside the stat floor
#   vantrel -n '^benchneedle$' -f cjson           the same with the ID rules
#   vantrel -c benchneedle --count                a command-line search, beside the cmdline floor
#   vantrel -R -r -f cjson                        the full scan
#   vantrel -R -r --count                         every process counted
#   vantrel -R -r -n '^benchneedle$' -s CONT      a signal run without a report (CONT: harmless)
#   vantrel -R -r -n '^idle-' -s CONT             the same to every idle process
#   pgrep -x benchneedle                          for reference
# and, with --baseline BUILD, the same vantrel commands of another build folder (main's,
# say) in the same run.
#   sudo bench/lean.sh [--count N] [--runs R] [--cores A,B] [--baseline BUILD]
# Defaults: 10,000 idle processes, 21 runs after 3 warm-up runs, the machine's last two
# cores. Every command runs pinned to the same two cores (taskset), standard output
# discarded; the medians are what to read. Runs inside private PID and mount namespaces, as
# bench/display.sh does: the scan sees the idle processes and the few of the benchmark, and
# logs to a file of its own. Measures the release build (VANTREL_BUILD_DIR, default
# build/release); the floor, the idle processes and their spawner are built from their
# sources into BUILD/bench-tools when they are not there yet. Raw results:
# BUILD/bench-results/lean.json and lean.log.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
tools=$build/bench-tools
results=$build/bench-results
n=10000
runs=21
last=$(($(nproc) - 1))
cores="$((last > 0 ? last - 1 : 0)),$last"
baseline=""
inner=0
while (($#)); do
  case $1 in
    --count) n=$2; shift ;;
    --runs) runs=$2; shift ;;
    --cores) cores=$2; shift ;;
    --baseline) baseline=$(readlink -f "$2"); shift ;;
    --inner) inner=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "lean.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
die() { echo "lean.sh: $*" >&2; exit 1; }

if ((!inner)); then
  [ "$(id -u)" -eq 0 ] || die "needs root (sudo bench/lean.sh)"
  for t in hyperfine taskset unshare pgrep; do
    command -v "$t" >/dev/null || die "$t is missing: install the packages listed in bench/README.md"
  done
  [ -x "$build/vantrel" ] || die "$build/vantrel is missing; build it first"
  [ -z "$baseline" ] || [ -x "$baseline/vantrel" ] || die "$baseline/vantrel is missing"
  mkdir -p "$tools" "$results"
  [ -x "$tools/vantrel_bench_idle" ] ||
    ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -static -o "$tools/vantrel_bench_idle" "$top/bench/idle.cc"
  [ -x "$tools/vantrel_bench_spawn" ] ||
    ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_spawn" "$top/bench/spawn.cc"
  # Built afresh: its modes change with its source.
  ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_floor" "$top/bench/floor.cc" -pthread
  args=(--inner --count "$n" --runs "$runs" --cores "$cores")
  [ -z "$baseline" ] || args+=(--baseline "$baseline")
  exec unshare --pid --fork --mount --propagation private --mount-proc -- "$0" "${args[@]}"
fi

# Inside the private mount namespace.
# shellcheck source=private_logs.sh
source "$top/bench/private_logs.sh"
private_logs
ulimit -n "$(ulimit -Hn)"
# shellcheck source=idle_set.sh
source "$top/bench/idle_set.sh"
idle_set "$n"

pin="taskset -c $cores"
floor="$pin $tools/vantrel_bench_floor 2 --one-read"
commands=(
  -n "floor: stat" "$floor --stat"
  -n "floor: cmdline" "$floor --cmdline"
  -n "floor: status and stat" "$floor --status-stat"
  -n "floor: status, stat, cmdline, exe" "$floor"
)
# vantrel_commands LABEL BIN: the vantrel commands of one build.
vantrel_commands() {
  local label=$1 bin="$pin $2"
  commands+=(
    -n "$label -R -r -n '^benchneedle\$' -f cjson" "$bin -R -r -n ^benchneedle$ -f cjson"
    -n "$label -n '^benchneedle\$' -f cjson" "$bin -n ^benchneedle$ -f cjson"
    -n "$label -c benchneedle --count" "$bin -c benchneedle --count"
    -n "$label -R -r -f cjson" "$bin -R -r -f cjson"
    -n "$label -R -r --count" "$bin -R -r --count"
    -n "$label -R -r -n '^benchneedle\$' -s CONT" "$bin -R -r -n ^benchneedle$ -s CONT"
    -n "$label -R -r -n '^idle-' -s CONT" "$bin -R -r -n ^idle- -s CONT"
  )
}
vantrel_commands vantrel "$build/vantrel"
[ -z "$baseline" ] || vantrel_commands baseline "$baseline/vantrel"
commands+=(-n "pgrep -x benchneedle" "$pin pgrep -x benchneedle")

# Every command once, outside the timer: one that fails here would time its failure.
for ((i = 1; i < ${#commands[@]}; i += 3)); do
  # shellcheck disable=SC2086  # the command is words on purpose
  ${commands[i + 1]} >/dev/null || [ "${commands[i]}" = "pgrep -x benchneedle" ] ||
    die "${commands[i]} failed"
done
procs=$(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)
echo "lean.sh: $procs processes, cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hyperfine -N --warmup 3 --runs "$runs" --output=null --style basic \
  --export-json "$results/lean.json" "${commands[@]}" | tee "$results/lean.log"
python3 - "$results/lean.json" <<'PY'
import json, sys
rows = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("| Command | Median | ÷ stat floor | ÷ cmdline floor | ÷ full scan |")
print("|---|---:|---:|---:|---:|")
stat, cmd = rows["floor: stat"], rows["floor: cmdline"]
full = rows["vantrel -R -r -f cjson"]
for name, t in rows.items():
    print("| `%s` | %.1f ms | %.2f× | %.2f× | %.2f× |" % (name, t * 1e3, t / stat, t / cmd, t / full))
PY
