#!/usr/bin/env python3
"""A second devpts instance numbers its terminals as the host's does: its pts/N has the same
device numbers as the host's pts/N. Two processes, each with its terminal pts/N, one in the
instance the program sees at /dev/pts and one in a second instance (as a user mounts one in a
user and mount namespace of her own): --terminal pts/N selects the first alone, and so does
root's signal run. A third, whose terminal is the second instance's pts/N, holds on its
standard descriptors another terminal of the program's instance, through a path that ends in
"/N" (a bind mount of its user's): it is no more selected than the second. Runs as root inside
tests/e2e/isolated.sh (a mount namespace of its own).

  terminal_instance_e2e.py VANTREL
"""
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time

TIOCGPTN = 0x80045430
TIOCSPTLCK = 0x40045431


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def open_pty(ptmx, pts_dir):
    """A pseudo-terminal of the instance of `ptmx`: its control end, its number and its
    terminal end."""
    control = os.open(ptmx, os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(control, TIOCSPTLCK, struct.pack("i", 0))
    number = struct.unpack("I", fcntl.ioctl(control, TIOCGPTN, b"\0" * 4))[0]
    terminal = os.open(os.path.join(pts_dir, str(number)), os.O_RDWR | os.O_NOCTTY)
    return control, number, terminal


def on_terminal(name, terminal, shown=None):
    """A process of UID 1000 named `name` whose controlling terminal is `terminal`, held on
    its standard descriptors, or `shown` on them instead when it is given."""
    def setup():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        if shown is not None:
            for fd in (0, 1, 2):
                os.dup2(shown, fd)
        os.setgid(1000)
        os.setuid(1000)
    return subprocess.Popen([name, "600"], executable="/bin/sleep", stdin=terminal,
                            stdout=terminal, stderr=terminal, preexec_fn=setup)


def main():
    vantrel = sys.argv[1]
    if os.geteuid() != 0:
        print("SKIP: needs root")
        return 77
    second = tempfile.mkdtemp(prefix="vt-pts-")
    if subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666", "devpts",
                       second]).returncode != 0:
        print("SKIP: no second devpts instance can be mounted here")
        return 77
    try:
        host = open_pty("/dev/ptmx", "/dev/pts")
        # The second instance's terminals, opened until one has the host terminal's number.
        others = [open_pty(os.path.join(second, "ptmx"), second)]
        while others[-1][1] < host[1]:
            others.append(open_pty(os.path.join(second, "ptmx"), second))
        other = others[-1]
        if other[1] != host[1]:
            fail("the second instance gave pts/%d, not pts/%d" % (other[1], host[1]))
        st_host, st_other = os.fstat(host[2]), os.fstat(other[2])
        if st_host.st_rdev != st_other.st_rdev or st_host.st_dev == st_other.st_dev:
            fail("the two terminals should share their numbers and differ in instance")

        # The decoy's terminal, pts/M of the second instance, and a host terminal of another
        # number than M, bound at a path that ends in "/M".
        decoy_tty = open_pty(os.path.join(second, "ptmx"), second)
        spares = [open_pty("/dev/ptmx", "/dev/pts")]
        while spares[-1][1] == decoy_tty[1]:
            spares.append(open_pty("/dev/ptmx", "/dev/pts"))
        spare = spares[-1]
        bound = os.path.join(second + "-b", str(decoy_tty[1]))
        os.makedirs(os.path.dirname(bound))
        open(bound, "w").close()
        if subprocess.run(["mount", "--bind", "/dev/pts/%d" % spare[1], bound]).returncode != 0:
            fail("cannot bind a terminal at " + bound)
        decoy_fd = os.open(bound, os.O_RDWR | os.O_NOCTTY)

        mine = on_terminal("vtHostTty", host[2])
        theirs = on_terminal("vtOtherTty", other[2])
        decoy = on_terminal("vtDecoyTty", decoy_tty[2], decoy_fd)
        try:
            time.sleep(0.5)
            tty = "pts/%d" % host[1]
            listed = subprocess.run([vantrel, "-r", "--terminal", tty, "--list", "--no-headers",
                                     "-c", "^vt(Host|Other|Decoy)Tty "],
                                    capture_output=True, text=True, timeout=60)
            if listed.returncode != 0:
                fail("--list ended with %d: %s" % (listed.returncode, listed.stderr))
            if ("vtHostTty" not in listed.stdout or "vtOtherTty" in listed.stdout
                    or "vtDecoyTty" in listed.stdout):
                fail("--terminal %s listed:\n%s" % (tty, listed.stdout))
            signalled = subprocess.run([vantrel, "--terminal", tty, "-s", "TERM", "-c",
                                        "^vt(Host|Other|Decoy)Tty "],
                                       capture_output=True, text=True, timeout=60)
            if signalled.returncode != 0:
                fail("the signal run ended with %d: %s" % (signalled.returncode,
                                                           signalled.stderr))
            for args in (["-r", "--list", "--no-headers"], ["-s", "TERM"]):
                run = subprocess.run([vantrel, "--terminal", "pts/%d" % decoy_tty[1], "-c",
                                      "^vtDecoyTty "] + args,
                                     capture_output=True, text=True, timeout=60)
                if "vtDecoyTty" in run.stdout or decoy.poll() is not None:
                    fail("--terminal pts/%d %s ended with %d:\n%s%s" % (
                        decoy_tty[1], " ".join(args), run.returncode, run.stdout, run.stderr))
            if mine.wait(timeout=10) != -15:
                fail("the host terminal's process was not ended by TERM")
            time.sleep(0.2)
            if theirs.poll() is not None:
                fail("the process on the second instance's terminal was signalled")
            if decoy.poll() is not None:
                fail("the process that shows another terminal of ours was signalled")
        finally:
            for p in (mine, theirs, decoy):
                if p.poll() is None:
                    p.kill()
                    p.wait()
    finally:
        if os.path.isdir(second + "-b"):
            for name in os.listdir(second + "-b"):
                subprocess.run(["umount", "-l", os.path.join(second + "-b", name)])
                os.unlink(os.path.join(second + "-b", name))
            os.rmdir(second + "-b")
        subprocess.run(["umount", "-l", second])
        os.rmdir(second)
    print("PASS: --terminal selects only the terminal of the program's own devpts instance")
    return 0


if __name__ == "__main__":
    sys.exit(main())
