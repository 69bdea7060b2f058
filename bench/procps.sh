#!/usr/bin/env bash
# The pgrep front end against procps's pgrep and against vantrel's own options for the same
# question, over N idle processes, side by side in one hyperfine run:
#   pgrep -x benchneedle (the link)   procps's pgrep -x benchneedle   vantrel -R -r -n '^benchneedle$' --count
#   pgrep -f benchneedle (the link)   procps's pgrep -f benchneedle   vantrel -R -r -c benchneedle --count
# (vantrel's --count stands for a PID list here: it is the same scan and selection.)
#   sudo bench/procps.sh [--count N] [--runs R] [--cores A,B]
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
# there yet. Raw results: BUILD/bench-results/procps.json and procps.log.
set -euo pipefail
idle_name=procps.sh
idle_script=$0
# shellcheck source=procps_set.sh
source "$(dirname "${BASH_SOURCE[0]}")/procps_set.sh" "$@"

vantrel=$build/vantrel
pin="taskset -c $cores"
links=$names  # removed with the spawner's folder
ln -s "$vantrel" "$links/pgrep"
# Every command once, outside the timer: one that fails here would time its failure. Both
# pgreps must find the same processes.
[ "$("$links/pgrep" -x benchneedle)" = "$(/usr/bin/pgrep -x benchneedle)" ] || die "pgrep -x differs"
[ "$("$links/pgrep" -f benchneedle)" = "$(/usr/bin/pgrep -f benchneedle)" ] || die "pgrep -f differs"
$pin "$vantrel" -R -r -n '^benchneedle$' --count >/dev/null || die "vantrel -n failed"
procs=$(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)
echo "procps.sh: $procs processes, cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hyperfine -N --warmup 3 --runs "$runs" --output=null --style basic \
  --export-json "$results/procps.json" \
  -n "pgrep -x NAME (front end)" "$pin $links/pgrep -x benchneedle" \
  -n "pgrep -x NAME (procps)" "$pin /usr/bin/pgrep -x benchneedle" \
  -n "vantrel -R -r -n '^NAME\$' --count" "$pin $vantrel -R -r -n ^benchneedle\$ --count" \
  -n "pgrep -f PATTERN (front end)" "$pin $links/pgrep -f benchneedle" \
  -n "pgrep -f PATTERN (procps)" "$pin /usr/bin/pgrep -f benchneedle" \
  -n "vantrel -R -r -c PATTERN --count" "$pin $vantrel -R -r -c benchneedle --count" |
  tee "$results/procps.log"
python3 - "$results/procps.json" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
print("| Command | Median | Min | Max | ÷ vantrel's own |")
print("|---|---:|---:|---:|---:|")
for group in (rows[:3], rows[3:]):
    base = group[2]["median"]
    for r in group:
        print("| `%s` | %.1f ms | %.1f ms | %.1f ms | %.3f× |" % (
            r["command"], r["median"] * 1e3, r["min"] * 1e3, r["max"] * 1e3, r["median"] / base))
PY
