"""Reads the program's help screen on standard input and prints its option table.

One line per option, tab-separated: short name, long name, environment variable, default,
choices joined by "|", and "value" or "flag"; an empty field is written as "-", so that
the shell's read, which merges adjacent tabs, keeps the columns apart. Entries begin with two
blanks and a dash, or six blanks and two dashes; wrapped description lines are indented
to the description column and belong to the entry above them.
"""
import re
import sys

ENTRY = re.compile(r"^  (?:-(\S), |    )--([a-z][a-z-]*)(=(?:\[([^\]]*)\])?)?(?: |$)(.*)$")

entries = []
for line in sys.stdin.read().splitlines():
    m = ENTRY.match(line)
    if m:
        short, long_name, eq, choices, text = m.groups()
        entries.append({"short": short or "", "long": long_name, "value": bool(eq),
                        "choices": choices or "", "text": text.strip()})
    elif entries and line.startswith(" " * 10) and line.strip():
        entries[-1]["text"] += " " + line.strip()
    elif not line.strip() or line.endswith(":") or line.startswith("Usage"):
        continue
    elif entries:
        sys.exit("help_table: unexpected line in the help screen: " + line)

if not entries:
    sys.exit("help_table: no option found in the help screen")
for e in entries:
    env = re.search(r"\[\$([A-Z0-9_]+)\]$", e["text"])
    default = re.search(r"\(default: ([^)]*)\)", e["text"])
    fields = [e["short"], e["long"], env.group(1) if env else "",
              default.group(1) if default else "", e["choices"],
              "value" if e["value"] else "flag"]
    print("\t".join(f or "-" for f in fields))
