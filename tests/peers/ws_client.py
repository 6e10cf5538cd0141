#!/usr/bin/env python3
"""A raw web-socket client for the tests of the local web-socket servers.

Connects to 127.0.0.1:PORT, sends an opening handshake (with the Origin
header when ORIGIN is given and not "-"), sends one text frame "hello" once
the server has switched protocols, and reports what came back:

  STATUS <http status of the handshake answer>
  TEXT <payload>            for each text frame received
  CLOSE <close code>        when the server sent a close frame
  END                       when the connection ended or 3 seconds passed

Usage: ws_client.py PORT [ORIGIN]
"""

import base64
import os
import socket
import struct
import sys
import time


def read_exactly(sock, count, deadline):
    data = b""
    while len(data) < count and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(count - len(data))
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def send_text(sock, text):
    payload = text.encode()
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    sock.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + masked)


def main():
    port = int(sys.argv[1])
    origin = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "-" else None
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = [
        "GET / HTTP/1.1",
        "Host: 127.0.0.1:%d" % port,
        "Upgrade: websocket",
        "Connection: Upgrade",
        "Sec-WebSocket-Key: " + key,
        "Sec-WebSocket-Version: 13",
    ]
    if origin:
        lines.append("Origin: " + origin)
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    deadline = time.monotonic() + 3
    head = b""
    while b"\r\n\r\n" not in head and time.monotonic() < deadline:
        part = read_exactly(sock, 1, deadline)
        if not part:
            break
        head += part
    status = head.split(b" ")[1].decode() if head.count(b" ") else "none"
    print("STATUS " + status, flush=True)
    if status == "101":
        try:
            send_text(sock, "hello")
        except OSError:
            pass
        while time.monotonic() < deadline:
            header = read_exactly(sock, 2, deadline)
            if len(header) < 2:
                break
            opcode = header[0] & 0x0F
            length = header[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", read_exactly(sock, 2, deadline))[0]
            elif length == 127:
                length = struct.unpack(">Q", read_exactly(sock, 8, deadline))[0]
            payload = read_exactly(sock, length, deadline)
            if opcode == 1:
                print("TEXT " + payload.decode(errors="replace"), flush=True)
            elif opcode == 8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
                print("CLOSE %d" % code, flush=True)
                break
    print("END", flush=True)


if __name__ == "__main__":
    main()
