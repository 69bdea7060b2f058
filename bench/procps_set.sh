# Sourced by the front end's benchmark (procps.sh), with the script's own arguments:
#   idle_name=NAME.sh idle_script=$0; source "$top/bench/procps_set.sh" "$@"
# Reads --count N (default 10,000), --runs R (21) and --cores A,B (the machine's last two);
# outside the namespaces checks for root and the tools, builds the idle processes and their
# spawner into BUILD/bench-tools when they are not there yet, and runs the script again
# inside private PID and mount namespaces (unshare); inside, lays empty folders over /run,
# /var/log and /root (private_logs.sh), starts the N idle processes and returns once they
# run, with `n`, `runs`, `cores`, `build`, `results`, `names` (the spawner's folder, removed
# at the end) and `die` set. The idle processes end with the script, by their spawner.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(readlink -f "${VANTREL_BUILD_DIR:-$top/build/release}")
tools=$build/bench-tools
results=$build/bench-results
n=10000
runs=21
last=$(($(nproc) - 1))
cores="$((last > 0 ? last - 1 : 0)),$last"
inner=0
while (($#)); do
  case $1 in
    --count) n=$2; shift ;;
    --runs) runs=$2; shift ;;
    --cores) cores=$2; shift ;;
    --inner) inner=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$idle_script" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "$idle_name: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
die() { echo "$idle_name: $*" >&2; exit 1; }

if ((!inner)); then
  [ "$(id -u)" -eq 0 ] || die "needs root (sudo bench/$idle_name)"
  for t in hyperfine taskset unshare; do
    command -v "$t" >/dev/null || die "$t is missing: install the packages listed in bench/README.md"
  done
  [ -x "$build/vantrel" ] || die "$build/vantrel is missing; build it first"
  if [ ! -x "$tools/vantrel_bench_idle" ] || [ ! -x "$tools/vantrel_bench_spawn" ]; then
    mkdir -p "$tools"
    ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -static -o "$tools/vantrel_bench_idle" "$top/bench/idle.cc"
    ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$tools/vantrel_bench_spawn" "$top/bench/spawn.cc"
  fi
  mkdir -p "$results"
  exec unshare --pid --fork --mount --propagation private --mount-proc -- \
    "$idle_script" --inner --count "$n" --runs "$runs" --cores "$cores"
fi

# Inside the private mount namespace.
# shellcheck source=private_logs.sh
source "$top/bench/private_logs.sh"
private_logs
ulimit -n "$(ulimit -Hn)"
# shellcheck source=idle_set.sh
source "$top/bench/idle_set.sh"
idle_set "$n"

