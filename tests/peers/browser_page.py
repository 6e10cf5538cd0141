#!/usr/bin/env python3
"""A browser page on the browser channel, for the channel's tests.

Connects to 127.0.0.1:PORT, sends frames the way a page's socket may
deliver them, and prints what the application sent back.

Usage: browser_page.py PORT SCENARIO [EXPECT_BYTES]

Scenarios:
  whole      PING id 7 in one write
  bytewise   VERS id 8 with a payload, one byte per write
  split      VERS id 9 with a payload in three writes, with pauses
  two        PING 1 and PING 2 in one write
  garbage    junk bytes, then PING 3
  badlength  PING 4 whose length says 1, then PING 5, in one write
  policy     the cross-domain policy request
  flood      junk without end, until the application closes the connection

Afterwards it reads until EXPECT_BYTES bytes have arrived, the application
has closed the connection, or 5 seconds have passed, and prints one line:

  RECEIVED <hex of the bytes> CLOSED|OPEN
"""

import socket
import struct
import sys
import time


def frame(kind, ident, payload=b"", length=None):
    if length is None:
        length = len(payload)
    return struct.pack(">4s4sII", b"VLNC", kind, ident, length) + payload + b"VLVL"


VERSION_REQUEST = b'<?xml version="1.0"?><version/>'


def send_scenario(sock, scenario):
    if scenario == "whole":
        sock.sendall(frame(b"PING", 7))
    elif scenario == "bytewise":
        for byte in frame(b"VERS", 8, VERSION_REQUEST):
            sock.sendall(bytes([byte]))
            time.sleep(0.002)
    elif scenario == "split":
        data = frame(b"VERS", 9, VERSION_REQUEST)
        for part in (data[:5], data[5:21], data[21:]):
            sock.sendall(part)
            time.sleep(0.05)
    elif scenario == "two":
        sock.sendall(frame(b"PING", 1) + frame(b"PING", 2))
    elif scenario == "garbage":
        sock.sendall(b"\x00\x01 some garbage \xff" + frame(b"PING", 3))
    elif scenario == "badlength":
        sock.sendall(frame(b"PING", 4, length=1) + frame(b"PING", 5))
    elif scenario == "policy":
        sock.sendall(b"<policy-file-request/>\x00")
    elif scenario == "flood":
        junk = b"x" * 65536
        sent = 0
        try:
            while sent < 256 * 1024 * 1024:
                sock.sendall(junk)
                sent += len(junk)
        except OSError:
            pass
    else:
        raise SystemExit("unknown scenario " + scenario)


def main():
    port = int(sys.argv[1])
    scenario = sys.argv[2]
    expected = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    received = b""
    closed = False
    try:
        send_scenario(sock, scenario)
    except OSError:
        closed = True
    deadline = time.monotonic() + 5
    while not closed and (expected == 0 or len(received) < expected) and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        except OSError:
            closed = True
            break
        if not data:
            closed = True
            break
        received += data
    print("RECEIVED %s %s" % (received.hex(), "CLOSED" if closed else "OPEN"), flush=True)


if __name__ == "__main__":
    main()
