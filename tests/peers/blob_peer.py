#!/usr/bin/env python3
"""The blob storage service's side of a Shared Key request, for tests.

stub: an https server on 127.0.0.1 (a free port, printed as "port <n>") that
    takes every request the way the service does: it recomputes the Shared
    Key string to sign from the request as received, checks the signature
    with the account key, answers 201 when it matches and 403 otherwise, and
    appends one JSON line per request to the report file: method, raw path,
    the headers in the order received, the body's length and SHA-256, the
    string to sign and whether the signature matched.

container / get: a client of the emulator, signing with its own code:
    create a container, or read a blob back into a file.
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import http.client
import http.server
import json
import ssl
import sys
import urllib.parse

API_VERSION = "2019-12-12"
STANDARD = ["content-encoding", "content-language", "content-length", "content-md5", "content-type", "date",
            "if-modified-since", "if-match", "if-none-match", "if-unmodified-since", "range"]


def string_to_sign(verb, headers, account, raw_path):
    """headers: list of (name, value) as received; raw_path with its query."""
    lower = {}
    for name, value in headers:
        lower.setdefault(name.lower(), value)
    lines = [verb]
    for name in STANDARD:
        value = lower.get(name, "")
        if name == "content-length" and value == "0":
            value = ""
        lines.append(value)
    ms = sorted((n, v.strip()) for n, v in lower.items() if n.startswith("x-ms-"))
    lines.extend("%s:%s" % (n, v) for n, v in ms)
    parsed = urllib.parse.urlsplit(raw_path)
    resource = "/" + account + urllib.parse.unquote(parsed.path)
    for name, values in sorted(urllib.parse.parse_qs(parsed.query, keep_blank_values=True).items()):
        resource += "\n%s:%s" % (name.lower(), ",".join(sorted(values)))
    lines.append(resource)
    return "\n".join(lines)


def sign(key_b64, text):
    digest = hmac.new(base64.b64decode(key_b64), text.encode("utf-8"), hashlib.sha256).digest()
    return base64.b64encode(digest).decode("ascii")


def rfc1123_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S GMT")


def run_stub(args):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else b""
            headers = list(self.headers.items())
            text = string_to_sign(self.command, headers, args.account, self.path)
            expected = "SharedKey %s:%s" % (args.account, sign(args.key, text))
            ok = self.headers.get("Authorization", "") == expected
            record = {"method": self.command, "path": self.path, "headers": headers, "length": len(body),
                      "sha256": hashlib.sha256(body).hexdigest(), "stringToSign": text, "signatureOk": ok}
            with open(args.report, "a", encoding="utf-8") as report:
                report.write(json.dumps(record) + "\n")
            self.send_response(201 if ok else 403)
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_PUT = do_GET = do_POST = do_DELETE = do_HEAD = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.cert_key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


def request(args, verb, path, extra, body=b""):
    """A signed request to the emulator at args.url (https://host:port)."""
    url = urllib.parse.urlsplit(args.url)
    headers = [("x-ms-date", rfc1123_now()), ("x-ms-version", API_VERSION)] + extra
    if body or verb == "PUT":
        headers.append(("Content-Length", str(len(body))))
    text = string_to_sign(verb, headers, args.account, path)
    headers.append(("Authorization", "SharedKey %s:%s" % (args.account, sign(args.key, text))))
    context = ssl.create_default_context(cafile=args.cafile)
    connection = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=60)
    connection.putrequest(verb, path)
    for name, value in headers:
        connection.putheader(name, value)
    connection.endheaders(body)
    response = connection.getresponse()
    return response.status, response.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["stub", "container", "get"])
    parser.add_argument("--account", required=True)
    parser.add_argument("--key", required=True, help="the account key, base64")
    parser.add_argument("--cert")
    parser.add_argument("--cert-key")
    parser.add_argument("--report")
    parser.add_argument("--url")
    parser.add_argument("--cafile")
    parser.add_argument("--container")
    parser.add_argument("--blob")
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.command == "stub":
        run_stub(args)
        return 0
    container = urllib.parse.quote(args.container)
    if args.command == "container":
        status, body = request(args, "PUT", "/%s?restype=container" % container, [])
        ok = status == 201
    else:
        status, body = request(args, "GET", "/%s/%s" % (container, urllib.parse.quote(args.blob)), [])
        ok = status == 200
        if ok:
            with open(args.out, "wb") as out:
                out.write(body)
    if not ok:
        sys.stderr.write("%s: HTTP %d %s\n" % (args.command, status, body[:500].decode("utf-8", "replace")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
