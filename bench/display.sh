#!/usr/bin/env bash
# What --list costs: the same scan of N idle processes, once encoded as the condensed JSON
# report and once as the list, side by side in one hyperfine run:
#   vantrel -R -r -f cjson      against      vantrel -R -r --list
# and, for reference, vantrel -R -r --count (the scan and a number).
#   sudo bench/display.sh [--count N] [--runs R] [--cores A,B]
# Defaults: 10,000 idle processes, 21 runs after 3 warm-up runs, the machine's last two
# cores. Every command runs pinned to the same two cores (taskset), so that other work on
# the machine weighs on both alike, with its standard output discarded (hyperfine's
# --output=null); the medians are what to read. Runs inside a private mount namespace whose
# /run, /var/log and /root are empty, as bench/run.sh does, so the timed runs log to a file of
# their own and never to the host's journal, syslog or log files; and inside a private PID
# namespace, so that the scan sees the N idle processes and the few of the benchmark, not
# whatever else the host runs meanwhile. Nothing is signalled but the idle processes, by
# their own spawner.
#
# Measures the release build (VANTREL_BUILD_DIR, default build/release); the idle processes
# and their spawner are built from their sources into BUILD/bench-tools when they are not
# there yet. Raw results: BUILD/bench-results/display.json and display.log.
set -euo pipefail
idle_name=display.sh
idle_script=$0
# shellcheck source=idle_set.sh
source "$(dirname "${BASH_SOURCE[0]}")/idle_set.sh" "$@"

vantrel=$build/vantrel
pin="taskset -c $cores"
# Every command once, outside the timer: one that fails here would time its failure.
$pin "$vantrel" -R -r --list >/dev/null || die "vantrel --list failed"
procs=$(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)
echo "display.sh: $procs processes, cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hyperfine -N --warmup 3 --runs "$runs" --output=null --style basic \
  --export-json "$results/display.json" \
  -n "vantrel -R -r -f cjson" "$pin $vantrel -R -r -f cjson" \
  -n "vantrel -R -r --list" "$pin $vantrel -R -r --list" \
  -n "vantrel -R -r --count" "$pin $vantrel -R -r --count" | tee "$results/display.log"
python3 - "$results/display.json" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
base = rows[0]["median"]
print("| Command | Median | Min | Max | ÷ cjson |")
print("|---|---:|---:|---:|---:|")
for r in rows:
    print("| `%s` | %.0f ms | %.0f ms | %.0f ms | %.3f× |" % (
        r["command"], r["median"] * 1e3, r["min"] * 1e3, r["max"] * 1e3, r["median"] / base))
PY
