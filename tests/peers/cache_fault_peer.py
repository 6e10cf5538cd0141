#!/usr/bin/env python3
"""A package server with switchable faults, for the download cache's tests.

Serves the files of --root on 127.0.0.1 at --port (a free port when 0) and
prints "PORT <n>" on its first line of output. Byte ranges ("bytes=N-" and
"bytes=N-M"), If-Range, ETag, Last-Modified, If-Modified-Since and
If-None-Match behave as a normal server's do, until a fault is set.

Control (JSON bodies):
  POST /_control/fault   {"path": "/p.bin", "kind": K, "times": 1, ...}
      "ranged": true makes a fault wait for a request with a Range header
      (the answer to a resumed download).
      kinds: "ignore-range"         answer 200 with the whole file
             "drop", "at": N        close the connection after byte N of the file
             "cut", "marks": [N, ...]  on every request (it is never used up),
                                    close the connection at the first of these
                                    file offsets that lies after the start of
                                    the answer; the number of cut answers
                                    does not depend on how many requests the
                                    client makes, so a client's own silent
                                    retry of a request changes nothing
             "stall", "at": N       send up to byte N, then send nothing until released
             "status", "status": S  answer status S with a short body
             "corrupt", "at": N     flip the byte at offset N of the file
             "length", "length": L  state Content-Length L, send the body, close
             "hang"                 answer nothing until released
             "headers", "headers": {...}  add these response headers
  POST /_control/etag    {"path": "/p.bin", "etag": "\"v2\"", "mtime": 1700000000}
  POST /_control/release   ends every stall
  POST /_control/reset     forgets faults, ETags and the request log
  GET  /_control/log       the requests so far, as a JSON list; a request is
                           in it with its status before any byte of the answer
                           is sent, so a client that has the answer finds its
                           request in the log

After an answer cut short by a fault, a client's network layer may send the
same request again on its own and never use the answer. A request with the
same method and conditions as the one before it on that path, whose answer
was cut, is such a repeat: it is served without a fault (so it uses up none)
and is marked "repeat" in the log.
"""

import argparse
import email.utils
import http.server
import json
import os
import socketserver
import sys
import threading

lock = threading.Lock()
faults = {}      # path -> list of fault dicts
etags = {}       # path -> (etag, mtime)
log = []
release = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FaultPeer/1"

    entry = None  # the log entry of the request being answered

    def log_message(self, fmt, *args):
        pass

    def send_response(self, code, message=None):
        if self.entry is not None:
            with lock:
                self.entry["status"] = code
        super().send_response(code, message)

    # --- control -----------------------------------------------------------
    def _json_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"{}")

    def _reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def do_POST(self):
        if not self.path.startswith("/_control/"):
            return self._reply(405)
        what = self.path[len("/_control/"):]
        body = self._json_body()
        with lock:
            if what == "fault":
                f = dict(body)
                f.setdefault("times", 1)
                faults.setdefault(f["path"], []).append(f)
            elif what == "etag":
                etags[body["path"]] = (body["etag"], body.get("mtime"))
            elif what == "release":
                release.set()
            elif what == "reset":
                faults.clear()
                etags.clear()
                del log[:]
                release.clear()
            else:
                return self._reply(404)
        return self._reply(200, b"ok")

    # --- serving -----------------------------------------------------------
    def _take_fault(self, path):
        with lock:
            for f in faults.get(path, []):
                if f.get("ranged") and not self.headers.get("Range"):
                    continue
                if f["kind"] == "cut":
                    return f
                if f["times"] > 0:
                    f["times"] -= 1
                    return f
        return None

    def do_GET(self):
        if self.path == "/_control/log":
            with lock:
                data = json.dumps(log).encode()
            return self._reply(200, data, {"Content-Type": "application/json"})
        self._serve()

    def do_HEAD(self):
        self._serve()

    def _serve(self):
        path = self.path.split("?", 1)[0]
        entry = {
            "method": self.command,
            "path": path,
            "range": self.headers.get("Range"),
            "ifRange": self.headers.get("If-Range"),
            "ifModifiedSince": self.headers.get("If-Modified-Since"),
            "ifNoneMatch": self.headers.get("If-None-Match"),
            "userAgent": self.headers.get("User-Agent"),
            "status": 0,
        }
        same = ("method", "range", "ifRange", "ifModifiedSince", "ifNoneMatch")
        with lock:
            before = next((e for e in reversed(log) if e["path"] == path), None)
            if before is not None and before.get("cut") and all(before[k] == entry[k] for k in same):
                entry["repeat"] = True
            log.append(entry)
        self.entry = entry
        try:
            self._respond(path)
        finally:
            self.entry = None

    def _mark_cut(self):
        with lock:
            self.entry["cut"] = True

    def _respond(self, path):
        root = self.server.root
        local = os.path.normpath(os.path.join(root, path.lstrip("/")))
        if not local.startswith(root + os.sep) or not os.path.isfile(local):
            self._reply(404, b"not found")
            return 404

        fault = None if self.entry.get("repeat") else self._take_fault(path)
        if fault and fault["kind"] == "hang":
            release.wait(fault.get("seconds", 3600))
            self._mark_cut()
            self.close_connection = True
            return 0
        if fault and fault["kind"] == "status":
            self._reply(fault["status"], b"fault")
            return fault["status"]

        with open(local, "rb") as fh:
            data = bytearray(fh.read())
        size = len(data)
        st = os.stat(local)
        etag, mtime = etags.get(path, (None, None))
        if etag is None:
            etag = '"%x-%x"' % (int(st.st_mtime), size)
        if mtime is None:
            mtime = int(st.st_mtime)
        last_modified = email.utils.formatdate(mtime, usegmt=True)

        headers = {"ETag": etag, "Last-Modified": last_modified, "Accept-Ranges": "bytes"}
        if fault and fault["kind"] == "headers":
            headers.update(fault["headers"])

        inm = self.headers.get("If-None-Match")
        ims = self.headers.get("If-Modified-Since")
        if (inm and inm == etag) or (not inm and ims == last_modified):
            self.send_response(304)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return 304

        start, end = 0, size - 1
        status = 200
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        ignore_range = fault is not None and fault["kind"] == "ignore-range"
        if rng and rng.startswith("bytes=") and not ignore_range and (not if_range or if_range == etag):
            first, _, last = rng[len("bytes="):].partition("-")
            try:
                start = int(first)
                end = int(last) if last else size - 1
            except ValueError:
                start, end = 0, size - 1
            if start >= size:
                self._reply(416, b"", dict(headers, **{"Content-Range": "bytes */%d" % size}))
                return 416
            end = min(end, size - 1)
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)

        if fault and fault["kind"] == "corrupt":
            at = fault["at"]
            if 0 <= at < size:
                data[at] ^= 0xFF

        body = bytes(data[start:end + 1])
        length = len(body)
        if fault and fault["kind"] == "length":
            length = fault["length"]

        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return status

        cut = None
        if fault and fault["kind"] in ("drop", "stall"):
            cut = max(0, fault["at"] - start)
        elif fault and fault["kind"] == "cut":
            ahead = [m for m in fault["marks"] if start < m <= end]
            if ahead:
                cut = min(ahead) - start
        # A stall is cut only when it ends; a client that gives up on it
        # first and asks again makes a request of its own.
        stall = fault is not None and fault["kind"] == "stall"
        if (cut is not None and not stall) or (fault and fault["kind"] == "length" and fault["length"] > len(body)):
            self._mark_cut()
        try:
            if cut is None:
                self.wfile.write(body)
            else:
                self.wfile.write(body[:cut])
                self.wfile.flush()
                if stall:
                    release.wait(fault.get("seconds", 3600))
                    self._mark_cut()
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        return status


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.root = os.path.realpath(args.root)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
