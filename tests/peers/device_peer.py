#!/usr/bin/env python3
"""Plays a network-attached device's reverse server for the relay's tests.

Listens on --host (127.0.0.1 by default) at a free port and prints
"REVERSE-PORT <n>", then opens a command port on 127.0.0.1 and prints
"COMMAND-PORT <n>". The first connection accepted on the reverse port is the
control link; every later one is a relayed link, which runs the next queued
script (or, when none is queued, just holds the link open and reads).

Commands: one JSON object per line on a command connection, each answered by
one JSON line in order ({"ok": true, ...} or {"ok": false, "error": ...}).
  {"cmd": "control", "hex": "0101"}    write bytes on the control link
  {"cmd": "close_control"}             close the control link
  {"cmd": "queue", "scripts": [S, ...]} scripts for the next relayed links
  {"cmd": "stop_listening"}            refuse further links (connection refused)
  {"cmd": "listen"}                    accept links again, on the same port
  {"cmd": "close_links"}               close every open relayed link
  {"cmd": "reset"}                     close everything and forget it: the next
                                       connection is a control link again
  {"cmd": "state"}                     {"control": C, "links": [L, ...]}
  {"cmd": "wait", "what": W, ...,"timeout_ms": T}  answers once W holds (or ok false):
      "links", "count": n              n relayed links accepted
      "closed", "id": k                link k closed (by either side)
      "all_closed"                     every accepted link closed
      "received", "id": k, "count": n  link k received at least n bytes
      "control_closed"                 the control link is closed
      "control"                        the control link is open
      "control_count", "count": n      n control links accepted since the start
                                       (a reset does not forget them)
A control record C: {"open", "received_hex", "closed_by", "accepted"}; the
state also holds "control_count".
A link record L: {"id", "received_b64" (the first record_limit bytes),
"received_len", "received_md5", "sent", "closed_by" ("relay" or "peer"),
"closed_ms" (since the link was accepted), "error", "tls"}.

A script S:
  {"steps": [...], "read": "all" | "none" | "slow" | {"until": n},
   "record_limit": n, "close_after_ms": n}
Steps run in order:
  {"send": "latin-1 text"}     {"send_b64": "..."}
  {"send_pattern": n}          n bytes of the pattern byte(i) = i % 251
  {"send_forever": "text"}     repeat the text until the link breaks
  {"sleep_ms": n}
  {"wait_received": n}         wait until n answer bytes have arrived
  {"read_head": true}          read up to and including the first empty line
  {"starttls": {"cafile": path, "server_hostname": name}}
  {"close": true}              the device closes the link
While steps run, the answer is read in the background ("read" mode) unless
the script has read_head or starttls steps: then it is read by the read_head
steps, and in the background after the TLS handshake or the last step.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import ssl
import sys
import time

DEFAULT_RECORD_LIMIT = 8 * 1024 * 1024


def pattern(size):
    block = bytes(i % 251 for i in range(251 * 256))
    out = bytearray()
    while len(out) < size:
        out += block
    return bytes(out[:size])


class Link:
    def __init__(self, number, script):
        self.id = number
        self.script = script or {}
        self.accepted = time.monotonic()
        self.received = bytearray()
        self.received_len = 0
        self.md5 = hashlib.md5()
        self.sent = 0
        self.closed_by = None
        self.closed_ms = None
        self.error = None
        self.tls = False
        self.writer = None
        self.closed_event = asyncio.Event()
        self.changed = asyncio.Event()
        self.limit = int(self.script.get("record_limit", DEFAULT_RECORD_LIMIT))

    def record(self, data):
        self.received_len += len(data)
        self.md5.update(data)
        room = self.limit - len(self.received)
        if room > 0:
            self.received += data[:room]
        self.changed.set()

    def close(self, by):
        if self.closed_by is None:
            self.closed_by = by
            self.closed_ms = int((time.monotonic() - self.accepted) * 1000)
            self.closed_event.set()
            self.changed.set()
        if self.writer is not None:
            try:
                self.writer.close()
            except Exception:
                pass

    def as_json(self):
        return {
            "id": self.id,
            "received_b64": base64.b64encode(bytes(self.received)).decode("ascii"),
            "received_len": self.received_len,
            "received_md5": self.md5.hexdigest(),
            "sent": self.sent,
            "closed_by": self.closed_by,
            "closed_ms": self.closed_ms,
            "error": self.error,
            "tls": self.tls,
        }


class Peer:
    def __init__(self):
        self.server = None
        self.host = None
        self.port = 0
        self.control_count = 0
        self.control_writer = None
        self.control_open = False
        self.control_seen = False
        self.control_received = bytearray()
        self.control_closed_by = None
        self.links = []
        self.scripts = []
        self.changed = asyncio.Event()

    def notify(self):
        self.changed.set()

    async def on_connection(self, reader, writer):
        if not self.control_seen:
            self.control_seen = True
            self.control_open = True
            self.control_count += 1
            self.control_writer = writer
            self.notify()
            await self.run_control(reader, writer)
            return
        script = self.scripts.pop(0) if self.scripts else {}
        link = Link(len(self.links), script)
        link.writer = writer
        self.links.append(link)
        self.notify()
        try:
            await self.run_link(link, reader, writer)
        except Exception as error:  # noqa: BLE001 - recorded for the test
            link.error = "%s: %s" % (type(error).__name__, error)
            link.close("relay" if link.closed_by is None else link.closed_by)
        self.notify()

    async def run_control(self, reader, writer):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                if self.control_writer is writer:
                    self.control_received += data
                self.notify()
        except Exception:
            pass
        # A control link forgotten by a reset may end after the next one was
        # accepted: only the current link's end changes the record.
        if self.control_writer is writer:
            if self.control_closed_by is None:
                self.control_closed_by = "relay"
            self.control_open = False
        try:
            writer.close()
        except Exception:
            pass
        self.notify()

    async def reader_task(self, link, reader, mode):
        try:
            if mode == "none":
                transport = link.writer.transport
                transport.pause_reading()
                await link.closed_event.wait()
                return
            until = mode.get("until") if isinstance(mode, dict) else None
            while True:
                size = 1024 if mode == "slow" else 262144
                data = await reader.read(size)
                if not data:
                    link.close("relay")
                    break
                link.record(data)
                self.notify()
                if until is not None and link.received_len >= until:
                    link.close("peer")
                    break
                if mode == "slow":
                    await asyncio.sleep(0.05)
        except (ConnectionError, OSError) as error:
            link.error = "%s: %s" % (type(error).__name__, error)
            link.close("relay")
        self.notify()

    async def read_head(self, link, reader):
        head = bytearray()
        while b"\r\n\r\n" not in head:
            data = await reader.read(1)
            if not data:
                link.close("relay")
                return False
            head += data
        link.record(bytes(head))
        return True

    async def run_link(self, link, reader, writer):
        script = link.script
        steps = script.get("steps", [])
        mode = script.get("read", "all")
        # Steps that read themselves keep the background reader back until
        # they are done (or until the TLS handshake).
        reads_in_steps = any("starttls" in step or "read_head" in step for step in steps)
        background = None
        if not reads_in_steps:
            background = asyncio.ensure_future(self.reader_task(link, reader, mode))
        if "close_after_ms" in script:
            asyncio.get_event_loop().call_later(script["close_after_ms"] / 1000.0, link.close, "peer")
        for step in steps:
            if link.closed_by is not None:
                break
            if "send" in step or "send_b64" in step or "send_pattern" in step:
                if "send" in step:
                    data = step["send"].encode("latin-1")
                elif "send_b64" in step:
                    data = base64.b64decode(step["send_b64"])
                else:
                    data = pattern(int(step["send_pattern"]))
                writer.write(data)
                await writer.drain()
                link.sent += len(data)
            elif "send_forever" in step:
                data = step["send_forever"].encode("latin-1")
                try:
                    while link.closed_by is None:
                        writer.write(data)
                        await writer.drain()
                        link.sent += len(data)
                except (ConnectionError, OSError) as error:
                    link.error = "%s: %s" % (type(error).__name__, error)
            elif "sleep_ms" in step:
                await asyncio.sleep(step["sleep_ms"] / 1000.0)
            elif "wait_received" in step:
                while link.received_len < step["wait_received"] and link.closed_by is None:
                    link.changed.clear()
                    await link.changed.wait()
            elif "read_head" in step:
                if not await self.read_head(link, reader):
                    break
            elif "starttls" in step:
                options = step["starttls"]
                context = ssl.create_default_context(cafile=options.get("cafile"))
                # The link was accepted, but here the peer is the TLS client:
                # StreamWriter.start_tls would take the server's side.
                protocol = writer._protocol
                await writer.drain()
                transport = await asyncio.get_running_loop().start_tls(
                    writer.transport, protocol, context, server_side=False,
                    server_hostname=options.get("server_hostname", "127.0.0.1"))
                writer._transport = transport
                protocol._replace_writer(writer)
                link.tls = True
            elif "close" in step:
                link.close("peer")
            self.notify()
        if background is None and link.closed_by is None:
            background = asyncio.ensure_future(self.reader_task(link, reader, mode))
        if background is not None:
            await background
        await link.closed_event.wait()

    def state(self):
        return {
            "control": {
                "open": self.control_open,
                "accepted": self.control_seen,
                "received_hex": bytes(self.control_received).hex(),
                "closed_by": self.control_closed_by,
            },
            "links": [link.as_json() for link in self.links],
            "control_count": self.control_count,
        }

    def holds(self, command):
        what = command.get("what")
        if what == "links":
            return len(self.links) >= command["count"]
        if what == "closed":
            number = command["id"]
            return number < len(self.links) and self.links[number].closed_by is not None
        if what == "all_closed":
            return all(link.closed_by is not None for link in self.links)
        if what == "received":
            number = command["id"]
            return number < len(self.links) and self.links[number].received_len >= command["count"]
        if what == "control_closed":
            return self.control_seen and not self.control_open
        if what == "control":
            return self.control_open
        if what == "control_count":
            return self.control_count >= command["count"]
        raise ValueError("unknown wait %r" % what)

    async def run_command(self, command):
        name = command.get("cmd")
        if name == "control":
            if not self.control_open:
                return {"ok": False, "error": "no control link"}
            self.control_writer.write(bytes.fromhex(command["hex"]))
            await self.control_writer.drain()
            return {"ok": True}
        if name == "close_control":
            if not self.control_open:
                return {"ok": False, "error": "no control link"}
            self.control_closed_by = "peer"
            self.control_writer.close()
            return {"ok": True}
        if name == "queue":
            self.scripts.extend(command["scripts"])
            return {"ok": True}
        if name == "stop_listening":
            self.server.close()
            await self.server.wait_closed()
            return {"ok": True}
        if name == "listen":
            if not self.server.is_serving():
                self.server = await asyncio.start_server(self.on_connection, self.host, self.port,
                                                         backlog=1024, reuse_address=True)
            return {"ok": True}
        if name == "close_links":
            for link in self.links:
                link.close("peer")
            return {"ok": True}
        if name == "reset":
            for link in self.links:
                link.close("peer")
            if self.control_writer is not None:
                self.control_closed_by = "peer"
                self.control_writer.close()
            self.links = []
            self.scripts = []
            self.control_writer = None
            self.control_open = False
            self.control_seen = False
            self.control_received = bytearray()
            self.control_closed_by = None
            return {"ok": True}
        if name == "state":
            result = self.state()
            result["ok"] = True
            return result
        if name == "wait":
            deadline = time.monotonic() + command.get("timeout_ms", 10000) / 1000.0
            while not self.holds(command):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    result = self.state()
                    result.update({"ok": False, "error": "timed out waiting for %s" % command.get("what")})
                    return result
                self.changed.clear()
                try:
                    await asyncio.wait_for(self.changed.wait(), min(remaining, 0.05))
                except asyncio.TimeoutError:
                    pass
            result = self.state()
            result["ok"] = True
            return result
        return {"ok": False, "error": "unknown command %r" % name}

    async def on_command(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                answer = await self.run_command(json.loads(line))
            except Exception as error:  # noqa: BLE001 - reported to the test
                answer = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
            writer.write(json.dumps(answer).encode("utf-8") + b"\n")
            await writer.drain()
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    arguments = parser.parse_args()
    peer = Peer()
    peer.server = await asyncio.start_server(peer.on_connection, arguments.host, 0, backlog=1024)
    reverse_port = peer.server.sockets[0].getsockname()[1]
    peer.host, peer.port = arguments.host, reverse_port
    commands = await asyncio.start_server(peer.on_command, "127.0.0.1", 0)
    command_port = commands.sockets[0].getsockname()[1]
    print("REVERSE-PORT %d" % reverse_port, flush=True)
    print("COMMAND-PORT %d" % command_port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
