"""Checks the rendered manual page against the program's option table.

  man_page_check.py RENDERED_PAGE HELP_TABLE BINARY

RENDERED_PAGE is the page as man renders it for a terminal (no hyphenation), HELP_TABLE
the output of help_table.py. Prints one "ok:" or "FAIL:" line per check and exits 1 when
any check failed.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tomllib
import xml.etree.ElementTree as ET

import yaml

page_path, table_path, binary = sys.argv[1:4]
page = open(page_path, encoding="utf-8").read().splitlines()
options = []
for line in open(table_path, encoding="utf-8").read().splitlines():
    short, long_name, env, default, choices, kind = [
        "" if f == "-" else f for f in line.split("\t")]
    options.append(dict(short=short, long=long_name, env=env, default=default,
                        choices=choices.split("|") if choices else [], kind=kind))

failures = 0


def check(what, ok, detail=""):
    global failures
    if ok:
        print("ok: " + what)
    else:
        failures += 1
        print("FAIL: " + what + (": " + detail if detail else ""), file=sys.stderr)


# Sections: a heading stands at column 0 in capitals.
sections = {}
current = None
for line in page[1:-1]:
    if re.fullmatch(r"[A-Z][A-Z ]*", line):
        current = line
        sections[current] = []
    elif current:
        sections[current].append(line)

required = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SELECTION OPTIONS",
            "DISPLAY OPTIONS", "FILTERS", "REPORTS", "LOGGING", "EXIT STATUS", "ENVIRONMENT",
            "FILES", "EXAMPLES", "SECURITY"]
missing = [s for s in required if s not in sections]
check("the page has every section", not missing, "missing " + ", ".join(missing))


def text(section):
    return " ".join(" ".join(sections.get(section, [])).split())


# OPTIONS, SELECTION OPTIONS and DISPLAY OPTIONS: an entry's tag line stands at 7 blanks and
# begins with a dash; its description is indented further. Tags read
# "-f, --out-format=FORMAT", "--out-mode=MODE", "--conns".
ENTRY_SECTIONS = ["OPTIONS", "SELECTION OPTIONS", "DISPLAY OPTIONS"]
entries = {}
tag = None
for line in [l for section in ENTRY_SECTIONS for l in sections.get(section, [])]:
    m = re.match(r"^ {7}(-\S.*)$", line)
    if m:
        tag = m.group(1).strip()
        entries[tag] = ""
    elif tag and line.startswith(" " * 14):
        entries[tag] += " " + line.strip()
    elif line.strip():
        tag = None

by_display = {}
for t, body in entries.items():
    m = re.fullmatch(r"(?:-(\S), )?--([a-z][a-z-]*)(=\S+)?", t)
    check(f"the entry '{t}' has the form of an option tag", m is not None)
    if m:
        by_display[(m.group(1) or "", m.group(2))] = (bool(m.group(3)), " ".join(body.split()))

table_keys = {(o["short"], o["long"]) for o in options}
stale = sorted(f"--{k[1]}" for k in by_display if k not in table_keys)
check("every option in the page is one the program knows", not stale,
      "unknown: " + ", ".join(stale))

for o in options:
    name = (f"-{o['short']}, " if o["short"] else "") + "--" + o["long"]
    entry = by_display.get((o["short"], o["long"]))
    check(f"{name} has an entry in " + ", ".join(ENTRY_SECTIONS), entry is not None)
    if entry is None:
        continue
    takes_value, body = entry
    check(f"{name} shows a value exactly when it takes one",
          takes_value == (o["kind"] == "value"))
    if o["env"]:
        check(f"{name} names its environment variable {o['env']}",
              re.search(r"\b" + o["env"] + r"\b", body) is not None)
        check(f"ENVIRONMENT lists {o['env']}",
              re.search(r"\b" + o["env"] + r"\b", text("ENVIRONMENT")) is not None)
    else:
        check(f"{name} names no environment variable", "VANTREL_" not in body, body)
    if o["default"]:
        check(f"{name} gives its default {o['default']}", o["default"] in body)
    for c in o["choices"]:
        check(f"{name} names the choice {c}", re.search(r"\b" + c + r"\b", body) is not None)
        check(f"REPORTS describes the format {c}",
              re.search(r"^ {7}" + c + r"\b", "\n".join(sections.get("REPORTS", [])),
                        re.M) is not None)

# The report examples must be what they claim to be: each block after "json:", "xml:",
# "yml:" and "toml:" parses in its format.
blocks = {}
lines = sections.get("REPORTS", [])
for i, line in enumerate(lines):
    m = re.fullmatch(r" {7}(json|xml|yml|toml):", line)
    if not m:
        continue
    body = []
    for follow in lines[i + 1:]:
        if follow.startswith(" " * 11) or not follow.strip():
            body.append(follow[11:])
        else:
            break
    blocks[m.group(1)] = "\n".join(body).strip("\n")
parsers = {"json": json.loads, "xml": ET.fromstring, "yml": yaml.safe_load,
           "toml": tomllib.loads}
for fmt, parse in parsers.items():
    block = blocks.get(fmt)
    check(f"REPORTS shows a {fmt} example", block is not None)
    if block is None:
        continue
    try:
        doc = parse(block)
        check(f"the {fmt} example parses", True)
    except Exception as e:  # any parser's complaint is the finding
        check(f"the {fmt} example parses", False, str(e))
        continue
    if fmt == "json":
        check("the json example has the keys filter and processes",
              list(doc) == ["filter", "processes"])

# EXAMPLES: every command shown must pass the program's own option parser. A trailing -h
# ends the parse with the help screen, and status 0, only when every option before it was
# accepted; nothing is scanned or signalled.
commands = []
pending = ""
for line in sections.get("EXAMPLES", []):
    if not line.startswith(" " * 11):
        continue
    s = pending + line.strip()
    if s.endswith("\\"):
        pending = s[:-1] + " "
        continue
    pending = ""
    commands.append(s)
check("EXAMPLES shows commands", len(commands) >= 3)
for cmd in commands:
    words = shlex.split(cmd.split(" | ")[0])
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    while words and (words[0] == "sudo" or re.fullmatch(r"[A-Z_]+=.*", words[0])):
        w = words.pop(0)
        if "=" in w:
            k, v = w.split("=", 1)
            env[k] = v
    if not words or words[0] != "vantrel":
        check(f"the example '{cmd}' runs vantrel", False)
        continue
    r = subprocess.run([binary] + words[1:] + ["-h"], env=env, capture_output=True, text=True)
    check(f"the program accepts the example '{cmd}'",
          r.returncode == 0 and r.stdout.startswith("Usage:"), r.stderr.strip())

sys.exit(1 if failures else 0)
