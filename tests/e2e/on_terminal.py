#!/usr/bin/env python3
"""Runs a command with some of its standard streams on a pseudo-terminal, and keeps what the
terminal receives:

  on_terminal.py COLUMNS STREAMS TRANSCRIPT -- COMMAND [ARGS...]

STREAMS is "out", "err" or "out,err": those of the command's standard output and standard
error that go to the terminal, a pseudo-terminal of COLUMNS columns in raw mode (so every
byte arrives as written, line feeds without carriage returns). The other streams are this
script's own. Everything the terminal receives is written to TRANSCRIPT. The exit status is
the command's; 75 when no pseudo-terminal can be had (the caller skips), 124 when the command
outlives 60 seconds and is killed.
"""
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time
import tty

columns, streams, transcript = int(sys.argv[1]), sys.argv[2].split(","), sys.argv[3]
if sys.argv[4] != "--":
    sys.exit("usage: on_terminal.py COLUMNS STREAMS TRANSCRIPT -- COMMAND [ARGS...]")
command = sys.argv[5:]
try:
    control, terminal = pty.openpty()
except OSError as e:
    print("on_terminal.py: no pseudo-terminal: %s" % e, file=sys.stderr)
    sys.exit(75)
fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
tty.setraw(terminal)
redirect = {}
if "out" in streams:
    redirect["stdout"] = terminal
if "err" in streams:
    redirect["stderr"] = terminal
child = subprocess.Popen(command, **redirect)
os.close(terminal)

received = bytearray()
deadline = time.monotonic() + 60
status = None
while True:
    if time.monotonic() > deadline:
        child.kill()
        status = 124
        break
    ready, _, _ = select.select([control], [], [], 0.1)
    if ready:
        try:
            chunk = os.read(control, 65536)
        except OSError:  # EIO: every holder of the terminal end has closed it
            break
        if not chunk:
            break
        received += chunk
    elif child.poll() is not None:
        break
code = child.wait()
with open(transcript, "wb") as f:
    f.write(received)
sys.exit(status if status is not None else code)
