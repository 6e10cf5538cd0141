#!/usr/bin/env python3
"""A network-attached device's web server, scripted, for the tests of the
device connector and the benchmarks.

Serves on --host (default 127.0.0.1) at --port (a free port when 0) and prints
"PORT <n>" as its first line of output. Every answer carries a Date header with
the current time unless a scripted answer says otherwise, and a Content-Length;
connections are kept open between requests.

Device paths and their default answers (the query is not looked at):
  GET  /ck/hello              200, <hello xmlns="<namespace><api>" deviceid="<muid>" swversion="1.0"/>
  GET  /ck/goodbye            200, empty
  POST /mpnd/trigger          200, <trigger/>
  HEAD /mpnd/settings         200
  GET  /mpnd/status           200, <status/>
  GET  /mpnd/progress         200, <progress/>
  GET  /mpnd/progressupdate   200, <progressupdate/>  (HEAD: 200)
  POST /mpnd/assocpreconf     200, empty
  POST /mpnd/logintoken       200, empty
Any other path answers 404.

Control (JSON bodies; each answers 200 "ok"):
  POST /_control/answer   {"path": "/ck/hello", "times": 1, <answer>}
        queues a scripted answer for the path, used "times" times (-1: for
        ever); a path's scripted answers are used in the order queued, then
        its default answer.
  POST /_control/default  {"path": "/ck/hello", <answer>}
        replaces the path's default answer.
  <answer> fields, all optional (left out: the path's built-in answer's):
        "status": 200           the HTTP status
        "body": "<text>"        the body, sent as UTF-8
        "bodyBase64": "<b64>"   the body as these bytes instead (a document
                                in another encoding)
        "headers": {"N": "V"}   further headers
        "repeat": <n>           the body is sent n times in a row (a large
                                answer without a large control request)
        "noLength": true        no Content-Length: the answer ends when the
                                connection closes
        "date": "<text>"        the Date header's text; null sends no Date
        "fault": "hang"         read the request, answer nothing until
                                released or the client closes the connection
                 "close"        close the connection without an answer
                 "cut"          send the headers with the whole body's
                                Content-Length and half the body, then close
                 "delay"        answer after "delayMs" milliseconds
                 "trickle"      send the headers (with the Content-Length
                                unless "noLength"), then the body one byte
                                every "trickleMs" milliseconds (default
                                1000) until it is sent, the client closes
                                the connection, or a release or reset
  POST /_control/release  ends every hang
  POST /_control/reset    forgets scripted answers and defaults, ends hangs
                          and clears the request log
  GET  /_control/log      the requests so far, as a JSON list of
                          {"method", "path", "query", "headers": [[name, value], ...],
                           "body", "sent"} in the order they arrived (a
                          request is in the log before any byte of its answer
                          is sent); the body as text with one character per
                          byte (Latin-1); "sent": the bytes of the answer's
                          body handed to the connection so far
"""

import argparse
import base64
import http.server
import json
import select
import socket
import sys
import threading
import time

NAMESPACE = "http://www.vorlix.com/ns/device/"

lock = threading.Condition()
scripted = {}      # path -> list of answers with "times"
defaults = {}      # path -> answer
log = []
generation = [0]   # raised by release and reset: ends the hangs of before
options = None

DEVICE_PATHS = {
    ("GET", "/ck/hello"), ("GET", "/ck/goodbye"), ("POST", "/mpnd/trigger"),
    ("HEAD", "/mpnd/settings"), ("GET", "/mpnd/status"), ("GET", "/mpnd/progress"),
    ("GET", "/mpnd/progressupdate"), ("HEAD", "/mpnd/progressupdate"),
    ("POST", "/mpnd/assocpreconf"), ("POST", "/mpnd/logintoken"),
}


def built_in_answer(method, path):
    if (method, path) not in DEVICE_PATHS:
        return {"status": 404, "body": "not found"}
    if path == "/ck/hello":
        return {"body": '<hello xmlns="%s%s" deviceid="%s" swversion="1.0"/>'
                        % (NAMESPACE, options.api, options.muid)}
    if path == "/mpnd/trigger":
        return {"body": "<trigger/>"}
    if path in ("/mpnd/status", "/mpnd/progress", "/mpnd/progressupdate"):
        return {"body": "<%s/>" % path.rsplit("/", 1)[1]}
    return {"body": ""}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DeviceWebPeer/1"
    # One write per answer, sent at once: no waits for delayed
    # acknowledgements between headers and body.
    wbufsize = -1
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _control_reply(self, status, body=b"ok", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _control(self, what, body):
        global log
        if self.command == "GET" and what == "log":
            with lock:
                data = json.dumps(log).encode()
            return self._control_reply(200, data, "application/json")
        request = json.loads(body or b"{}")
        with lock:
            if what == "answer":
                answer = dict(request)
                answer.setdefault("times", 1)
                scripted.setdefault(answer["path"], []).append(answer)
            elif what == "default":
                defaults[request["path"]] = dict(request)
            elif what == "release":
                generation[0] += 1
                lock.notify_all()
            elif what == "reset":
                scripted.clear()
                defaults.clear()
                log = []
                generation[0] += 1
                lock.notify_all()
            else:
                return self._control_reply(404, b"unknown control")
        return self._control_reply(200)

    def _take_answer(self, path):
        """The scripted answer, the path's default or the built-in one; a
        field a scripted answer leaves out is the built-in answer's."""
        answer = built_in_answer(self.command, path)
        with lock:
            chosen = defaults.get(path)
            for candidate in scripted.get(path, []):
                if candidate["times"] != 0:
                    if candidate["times"] > 0:
                        candidate["times"] -= 1
                    chosen = candidate
                    break
            if chosen is not None:
                answer = dict(answer, **chosen)
        return answer

    def _client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            if not readable:
                return False
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _hang(self):
        with lock:
            start = generation[0]
            while generation[0] == start:
                lock.wait(0.05)
                if self._client_gone():
                    break
        self.close_connection = True

    def _serve(self):
        target = self.path
        path, _, query = target.partition("?")
        body = self._read_body()
        if path.startswith("/_control/"):
            return self._control(path[len("/_control/"):], body)
        entry = {
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "sent": 0,
        }
        with lock:
            log.append(entry)
        answer = self._take_answer(path)
        fault = answer.get("fault")
        if fault == "hang":
            return self._hang()
        if fault == "close":
            self.close_connection = True
            return
        if fault == "delay":
            time.sleep(answer.get("delayMs", 0) / 1000.0)
        if "bodyBase64" in answer:
            payload = base64.b64decode(answer["bodyBase64"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        repeat = int(answer.get("repeat", 1))
        no_length = bool(answer.get("noLength", False))
        try:
            self.send_response_only(answer.get("status", 200))
            if "date" not in answer:
                self.send_header("Date", self.date_time_string())
            elif answer["date"] is not None:
                self.send_header("Date", answer["date"])
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            if no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(payload) * repeat))
            self.end_headers()
            if self.command != "HEAD" and fault == "trickle":
                self.wfile.flush()
                self._trickle(entry, payload * repeat, answer.get("trickleMs", 1000) / 1000.0)
            elif self.command != "HEAD" and repeat != 1:
                self._write_repeated(entry, payload, repeat)
            elif self.command != "HEAD":
                if fault == "cut":
                    self._write(entry, payload[:len(payload) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                self._write(entry, payload)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def _write(self, entry, data):
        self.wfile.write(data)
        with lock:
            entry["sent"] += len(data)

    def _trickle(self, entry, data, interval):
        """One byte per interval; a client that goes away, a release or a
        reset ends it."""
        with lock:
            start = generation[0]
        for i in range(len(data)):
            self._write(entry, data[i:i + 1])
            self.wfile.flush()
            if i + 1 == len(data):
                break
            with lock:
                lock.wait(interval)
                if generation[0] != start:
                    break
            if self._client_gone():
                break
        self.close_connection = True

    def _write_repeated(self, entry, unit, count):
        """Writes the unit count times, in blocks of about 64 KiB."""
        if not unit or count <= 0:
            return
        per_block = max(1, 65536 // len(unit))
        block = unit * per_block
        while count >= per_block:
            self._write(entry, block)
            count -= per_block
        if count:
            self._write(entry, unit * count)

    do_GET = _serve
    do_HEAD = _serve
    do_POST = _serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--muid", default="ABC123")
    parser.add_argument("--api", default="2.0")
    options = parser.parse_args()
    server = Server((options.host, options.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
