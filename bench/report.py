#!/usr/bin/env python3
"""Turns the raw results of bench/run.sh into docs/BENCHMARKS.md and its plot.

    report.py RESULTS_DIR MARKDOWN_OUT PNG_OUT

RESULTS_DIR holds hyperfine's JSON exports (scan-N.json, select-N.json, conns-NAME.json), the peak memory
of each command (NAME-memory.tsv) and environment.tsv, as run.sh writes them.
"""
import json
import os
import subprocess
import sys

FLOOR = "floor, thread per core"
FLOOR1 = "floor, 1 thread"
FLOOR_ONE = "floor, thread per core, one read"
FULL = "vantrel -R -r -f cjson"
DEBUG = "vantrel -d -R -r -f cjson"
FILTERED = "vantrel -R -r -n NAME"
PGREP = "pgrep -f PATTERN"
PS = "ps -eo ..."
CONNS = "vantrel --conns -R -r -f cjson"
FLOOR_SS2 = "floor, status and stat, 2 threads"
FLOOR2 = "floor, 2 threads"
PGREP_X = "pgrep -x NAME"
PGREP_F = "pgrep -f NAME"
BASE_FILTERED = "baseline vantrel -R -r -n NAME"
BASE_FULL = "baseline vantrel -R -r -f cjson"
SELECT_ORDER = [FLOOR_SS2, FLOOR2, FILTERED, BASE_FILTERED, FULL, BASE_FULL, PGREP_X, PGREP_F]
SS = "ss -tanp"
LSOF = "lsof -nP -iTCP"

CONN_SHAPES = [
    ("plain", "2,000 idle processes without sockets; 10 holders of 10,000 sockets"),
    ("prefork", "2,000 idle processes sharing one listening socket; 10 holders of 10,000 sockets"),
    ("prefork-half", "1,000 idle processes sharing one listening socket; 10 holders of 5,000 sockets"),
]


def read_tsv(path):
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            rows[key] = value
    return rows


def load(results, name):
    """{command label: {median, min, max, memory}} of one measurement, or None."""
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        data = json.load(f)
    memory = read_tsv(os.path.join(results, name + "-memory.tsv"))
    out = {}
    for r in data["results"]:
        label = r["command"]
        out[label] = {
            "median": r["median"],
            "min": r["min"],
            "max": r["max"],
            "runs": len(r["times"]),
            "memory": int(memory[label]) if memory.get(label, "").isdigit() else None,
        }
    return out


def ms(seconds):
    v = seconds * 1000
    return f"{v:.0f} ms" if v >= 100 else f"{v:.1f} ms"


def mib(kib):
    return "?" if kib is None else f"{kib / 1024:.1f} MiB"


def ratio(a, b):
    return f"{a / b:.2f}×" if b else "?"


def table(rows, order, floor_label, vantrel_label, floor_title):
    head = f"| Tool | Median | Min | Max | Peak memory | ÷ {floor_title} | ÷ Vantrel |"
    lines = [head, "|---|---:|---:|---:|---:|---:|---:|"]
    base = rows[floor_label]["median"] if floor_label in rows else None
    ref = rows[vantrel_label]["median"] if vantrel_label in rows else None
    for label in order:
        if label not in rows:
            continue
        r = rows[label]
        lines.append(
            f"| `{label}` | {ms(r['median'])} | {ms(r['min'])} | {ms(r['max'])} | "
            f"{mib(r['memory'])} | {ratio(r['median'], base) if base else '–'} | "
            f"{ratio(r['median'], ref) if ref else '–'} |")
    return "\n".join(lines)


def select_section(n, r, env):
    """The table of the runs that select a few, at N idle processes, and its notes."""
    out = ["## Selecting a few\n",
           f"N = {n:,} idle processes added, of which five are named `benchneedle`. Each command "
           f"ran {env.get('select_runs', '?')} times after two warm-up runs, all side by side in "
           "one hyperfine run. The floors read as Vantrel does (one read per file, "
           "`--one-read`) on two threads: \"status and stat\" reads nothing else, which is "
           "all that the PID, ownership, root, age and name filters need; the other reads "
           "cmdline and the exe link too, as a full scan must. `vantrel -n NAME` is "
           "`vantrel -R -r -n ^benchneedle$`; `pgrep -x NAME` and `pgrep -f NAME` look for "
           "`benchneedle`. \"÷ floor\" divides by the status-and-stat floor."]
    if "baseline" in env:
        out[-1] += (" The baseline is another build of Vantrel timed in the same run: "
                    f"{env['baseline']}.")
    out[-1] += "\n"
    out.append(table(r, SELECT_ORDER, FLOOR_SS2, FILTERED, "floor"))
    out.append("")
    return out


def select_checks(n, r):
    checks = []
    if FILTERED in r and FLOOR_SS2 in r:
        q = r[FILTERED]["median"] / r[FLOOR_SS2]["median"]
        checks.append((f"Name-filtered run at N = {n:,} within 1.2× its floor (status and stat, "
                       "2 threads)", f"{q:.2f}×", q <= 1.2))
    if FULL in r and BASE_FULL in r:
        q = r[FULL]["median"] / r[BASE_FULL]["median"]
        checks.append((f"Full scan at N = {n:,} no slower than the baseline build",
                       f"{ms(r[FULL]['median'])} against {ms(r[BASE_FULL]['median'])} "
                       f"({q:.2f}×)", q <= 1.0))
    if FULL in r and FLOOR2 in r:
        q = r[FULL]["median"] / r[FLOOR2]["median"]
        checks.append((f"Full scan at N = {n:,} at most 1.3× its floor on the same two cores",
                       f"{q:.2f}×", q <= 1.3))
    return checks


GENERATED = ["Process scan", "Selecting a few", "Connections", "Targets"]


def kept_sections(path):
    """The sections of an earlier MARKDOWN_OUT that this script does not write (measurements
    written in by hand, such as those of bench/scan_bench.cc), to be kept at its end."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        text = f.read()
    kept = []
    for part in text.split("\n## ")[1:]:
        title = part.split("\n", 1)[0].strip()
        if title not in GENERATED:
            kept.append("## " + part.rstrip("\n") + "\n")
    return kept


def verdict(ok):
    return "**met**" if ok else "**missed**"


def plot(scan, png):
    sizes = sorted(scan)
    labels = [FLOOR1, FLOOR, FLOOR_ONE, FULL, DEBUG, FILTERED, PGREP, PS]
    data = png + ".dat"
    with open(data, "w") as f:
        f.write("# N " + " | ".join(labels) + "\n")
        for n in sizes:
            vals = [f"{scan[n][l]['median'] * 1000:.2f}" if l in scan[n] else "NaN" for l in labels]
            f.write(f"{n} " + " ".join(vals) + "\n")
    titles = ["floor, 1 thread", "floor, thread per core", "floor, thread per core, one read",
              "vantrel -f cjson (full report)",
              "vantrel -d -f cjson (debug log)", "vantrel -n (filter, no report)",
              "pgrep -f", "ps -eo ..."]
    plots = ", ".join(
        f"'{data}' using 1:{i + 2} with linespoints lw 2 pt {i + 4} title \"{t}\""
        for i, t in enumerate(titles))
    script = f"""
set terminal pngcairo size 1000,640 font ",11"
set output '{png}'
set title "Process scan: median wall time against idle processes added (hyperfine)"
set xlabel "idle processes added to the host's"
set ylabel "median wall time (ms)"
set key top left
set grid
set xtics ({", ".join(str(n) for n in sizes)})
plot {plots}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def main():
    results, md_out, png_out = sys.argv[1:4]
    env = read_tsv(os.path.join(results, "environment.tsv"))
    scan = {}
    for entry in os.listdir(results):
        if entry.startswith("scan-") and entry.endswith(".json"):
            n = int(entry[len("scan-"):-len(".json")])
            scan[n] = load(results, f"scan-{n}")
    conns = {name: load(results, f"conns-{name}") for name, _ in CONN_SHAPES}
    select = {}
    for entry in os.listdir(results):
        if entry.startswith("select-") and entry.endswith(".json"):
            n = int(entry[len("select-"):-len(".json")])
            select[n] = load(results, f"select-{n}")
    host = {}
    for n in scan:
        path = os.path.join(results, f"scan-{n}.count")
        if os.path.exists(path):
            with open(path) as f:
                host[n] = f.read().split()[1]

    out = []
    out.append("# Benchmarks\n")
    out.append(
        "Vantrel against the tools operators use today, measured on one machine with "
        "`sudo bench/run.sh` (see bench/README.md). Each command ran "
        f"{env.get('runs', '?')} times after two warm-up runs under hyperfine, all "
        "commands of one table side by side in one run; peak memory is the median "
        "\"Maximum resident set size\" of three runs under `/usr/bin/time -v`. Standard "
        "output is discarded. Vantrel logs to a file of its own (a private mount "
        "namespace with an empty /var/log), as every timed run would otherwise log to the "
        "host.\n")
    out.append(
        "The floor (bench/floor.cc) is the least work that sees what a scan sees: it lists "
        "the process folder and, per process, opens the process's folder, reads status, "
        "stat and cmdline to their end and reads the exe link through the folder's "
        "descriptor, and nothing else. It reads each file until a read returns nothing, as "
        "programs usually do; \"one read\" stops at the first read that leaves room in its "
        "buffer, since the kernel makes these files whole on every read. Vantrel reads the "
        "second way, so its kernel work is that of the one-read floor. \"÷ floor\" divides "
        "by the floor with one thread per core that reads to the end.\n")
    # Only the load before the run tells of other work: the thousands of processes the run
    # itself starts and ends raise the load average measured after it.
    try:
        busy = float(env.get("load", "0").split()[0])
    except ValueError:
        busy = 0
    if busy > float(env.get("cores", "1")):
        out.append(
            f"These figures were taken while other work kept the machine busy (load average "
            f"{busy:.1f} on {env.get('cores', '?')} cores at the start): every tool ran slower "
            "and less "
            "steadily than it would on a quiet machine. The tools of one table ran side by "
            "side, so their ratios suffer less than their times.\n")
    if "cores_used" in env:
        out.append(
            f"Every timed command ran pinned to the same cores ({env['cores_used']}, with "
            "`taskset -c`), so that other work on the machine's other cores stays out of the "
            "measurement; \"thread per core\" means one thread per core the command may run "
            "on.\n")
    out.append("| Machine | |\n|---|---|")
    for key, title in [("date", "Date"), ("kernel", "Kernel"), ("cores", "Cores"),
                       ("memory", "Memory"), ("host_processes", "Host processes before"),
                       ("load", "Load average before"), ("load_after", "Load average after"),
                       ("vantrel", "Vantrel"), ("baseline", "Baseline"),
                       ("cores_used", "Cores used"), ("hyperfine", "hyperfine"), ("ps", "ps"),
                       ("ss", "ss"), ("lsof", "lsof")]:
        if key in env:
            out.append(f"| {title} | {env[key]} |")
    out.append("")

    out.append("## Process scan\n")
    out.append(f"![Median wall time against idle processes](benchmarks.png)\n")
    order = [FLOOR1, FLOOR, FLOOR_ONE, FULL, DEBUG, FILTERED, PGREP, PS]
    for n in sorted(scan):
        extra = f" ({host[n]} processes in all)" if n in host else ""
        out.append(f"### N = {n:,} idle processes added{extra}\n")
        out.append(table(scan[n], order, FLOOR, FULL, "floor"))
        out.append("")
        r = scan[n]
        if n >= 1000 and FLOOR in r and FLOOR1 in r and r[FLOOR]["median"] > 0.9 * r[FLOOR1]["median"]:
            out.append("The floor gained little or nothing from a second thread here: other work "
                       "held a core during this table, so its ratios are less sure.\n")

    for n in sorted(select):
        out.extend(select_section(n, select[n], env))

    out.append("## Connections\n")
    out.append(
        "Loopback TCP sockets held by 10 processes (5 servers holding the accepted ends "
        "and their listener, 5 clients holding the other ends) among idle processes. "
        "\"÷ ss\" divides by `ss -tanp`.\n")
    for name, title in CONN_SHAPES:
        if conns.get(name):
            out.append(f"### {title}\n")
            out.append(table(conns[name], [CONNS, SS, LSOF], SS, CONNS, "ss"))
            out.append("")

    out.append("## Targets\n")
    checks = []
    top = max(scan) if scan else None
    if top is not None and all(k in scan[top] for k in (FULL, FLOOR, PS, PGREP)):
        r = scan[top]
        q = r[FULL]["median"] / r[FLOOR]["median"]
        checks.append((f"Full scan at N = {top:,} at most 1.3× the floor (thread per core)",
                       f"{q:.2f}×", q <= 1.3))
        checks.append((f"… so about twice as fast as `ps` and `pgrep -f` at N = {top:,}",
                       f"ps {r[PS]['median'] / r[FULL]['median']:.2f}×, pgrep "
                       f"{r[PGREP]['median'] / r[FULL]['median']:.2f}× Vantrel's time",
                       min(r[PS]["median"], r[PGREP]["median"]) / r[FULL]["median"] >= 1.8))
    if 0 in scan and FULL in scan[0] and PGREP in scan[0]:
        r = scan[0]
        checks.append(("Full scan at N = 0 no slower than `pgrep -f`",
                       f"{ms(r[FULL]['median'])} against {ms(r[PGREP]['median'])}",
                       r[FULL]["median"] <= r[PGREP]["median"]))
    if top is not None:
        r = scan[top]
        if r.get(FILTERED, {}).get("memory") and r.get(PGREP, {}).get("memory"):
            q = r[FILTERED]["memory"] / r[PGREP]["memory"]
            checks.append(("Peak memory of the filtered scan within 2× `pgrep`'s",
                           f"{q:.2f}× ({mib(r[FILTERED]['memory'])})", q <= 2))
        if r.get(FULL, {}).get("memory") and r.get(PS, {}).get("memory"):
            q = r[FULL]["memory"] / r[PS]["memory"]
            checks.append(("Peak memory of the full cjson report under half of `ps`'s",
                           f"{q:.2f}× ({mib(r[FULL]['memory'])})", q < 0.5))
        if DEBUG in r and FULL in r:
            q = r[DEBUG]["median"] / r[FULL]["median"]
            checks.append(("Scan with the debug log within 2× the same scan without it",
                           f"{q:.2f}×", q <= 2))
    for n in sorted(select):
        checks.extend(select_checks(n, select[n]))
    pre = conns.get("prefork")
    if pre and CONNS in pre and SS in pre:
        q = pre[CONNS]["median"] / pre[SS]["median"]
        checks.append(("Connections, pre-forking shape, within 1.5× `ss -tanp`", f"{q:.2f}×",
                       q <= 1.5))
    half = conns.get("prefork-half")
    if pre and half and CONNS in pre and CONNS in half:
        q = pre[CONNS]["median"] / half[CONNS]["median"]
        checks.append(("Connections: cost linear in processes plus sockets (double both, "
                       "time at most about doubles)", f"{q:.2f}× for twice the size", q <= 2.3))
    out.append("| Target | Measured | |\n|---|---|---|")
    for what, measured, ok in checks:
        out.append(f"| {what} | {measured} | {verdict(ok)} |")
    out.append("")
    if top is not None and all(k in scan[top] for k in (FULL, FILTERED, FLOOR)):
        r = scan[top]
        extra = r[FULL]["median"] - r[FILTERED]["median"]
        text = (
            f"Where the time goes, at N = {top:,}: the filtered scan reads only the status and "
            f"stat files of the processes it drops, and builds whole records of the few it "
            f"keeps; it took {r[FILTERED]['median'] / r[FLOOR]['median']:.2f}× the full floor. ")
        if extra > 0:
            text += (f"The full scan's {ms(extra)} more go to the command lines and "
                     "executable links of every process, to keeping every record, and to "
                     "encoding the report and writing it, on one thread after the scan.\n")
        else:
            text += ("In this run it was no faster than the full scan, so keeping every record, "
                     "encoding the report and writing it cost less than the runs' spread "
                     f"({ms(r[FULL]['min'])} to {ms(r[FULL]['max'])} for the full scan).\n")
        out.append(text)

    out.extend(kept_sections(md_out))
    with open(md_out, "w") as f:
        f.write("\n".join(out))
    if scan:
        plot(scan, png_out)


if __name__ == "__main__":
    main()
