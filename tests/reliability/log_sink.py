#!/usr/bin/env python3
"""A stand-in for the journal or the syslog service: receives datagrams on a Unix socket
and writes one JSON line per entry to a file, so a test can check every entry whole.

  log_sink.py journal SOCKET OUT [STOP_AFTER]
  log_sink.py syslog SOCKET OUT [STOP_AFTER]

journal: parses the native protocol. Each field is recorded with the form it came in:
"text" (KEY=value, one line) or "binary" (KEY, a line feed, a 64-bit little-endian length,
the bytes, a line feed). An entry passed as a descriptor (SCM_RIGHTS, for entries too
large for a datagram) is read from that descriptor. Values are kept as Latin-1 text, so
every byte survives the JSON.
syslog: records each datagram whole.
With STOP_AFTER, the service goes away (closes and removes its socket) after that many
entries, as a service that is stopped mid-run. "ready" is written to OUT.ready once the
socket listens.
"""
import array
import json
import os
import socket
import struct
import sys


def parse_native(data):
    fields = []
    i = 0
    while i < len(data):
        nl = data.find(b"\n", i)
        if nl < 0:
            return fields, "unterminated field"
        line = data[i:nl]
        eq = line.find(b"=")
        if eq >= 0:
            fields.append((line[:eq].decode("latin-1"), line[eq + 1:].decode("latin-1"), "text"))
            i = nl + 1
            continue
        if nl + 9 > len(data):
            return fields, "short binary field"
        (size,) = struct.unpack("<Q", data[nl + 1:nl + 9])
        start = nl + 9
        end = start + size
        if end >= len(data) or data[end:end + 1] != b"\n":
            return fields, "bad binary field"
        fields.append((line.decode("latin-1"), data[start:end].decode("latin-1"), "binary"))
        i = end + 1
    return fields, None


def main():
    kind, path, out_path = sys.argv[1], sys.argv[2], sys.argv[3]
    stop_after = int(sys.argv[4]) if len(sys.argv) > 4 else None
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    sock.bind(path)
    os.chmod(path, 0o666)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    with open(out_path + ".ready", "w") as f:
        f.write("ready\n")
    count = 0
    with open(out_path, "a") as out:
        while stop_after is None or count < stop_after:
            fds = array.array("i")
            data, anc, _, _ = sock.recvmsg(1 << 20, socket.CMSG_SPACE(4 * fds.itemsize))
            via_fd = False
            for level, typ, payload in anc:
                if level == socket.SOL_SOCKET and typ == socket.SCM_RIGHTS:
                    fds.frombytes(payload[: len(payload) - len(payload) % fds.itemsize])
            if fds:
                via_fd = True
                with os.fdopen(fds[0], "rb") as f:
                    f.seek(0)
                    data = f.read()
            if kind == "journal":
                fields, error = parse_native(data)
                rec = {"fields": [[k, v, form] for k, v, form in fields], "via_fd": via_fd}
                if error:
                    rec["error"] = error
            else:
                rec = {"record": data.decode("latin-1")}
            out.write(json.dumps(rec) + "\n")
            out.flush()
            count += 1
    sock.close()
    os.unlink(path)


if __name__ == "__main__":
    main()
