#!/usr/bin/env python3
"""A scripted HTTPS update server on loopback for the manager's tests.

It answers requests with the replies of a script, in order, whatever the
request, and logs every request it receives. One process serves one test.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from http import HTTPStatus

SCRIPT_FORMAT = """\
script format
  A JSON file: an array of replies (or an object whose "replies" member is
  one). The n-th request the server receives gets the n-th reply, whatever
  its method or path; requests beyond the script get status 500 with the body
  "updsim: script exhausted". A reply is an object with these members, all
  optional:

    "status"         HTTP status code (default 200)
    "reason"         reason phrase (default: the standard one for the status)
    "headers"        array of header lines sent exactly as written, in order,
                     e.g. "Content-Type: application/json;charset=UTF-8"
                     (default: none). The server adds no header of its own
                     except "Content-Length" (see below).
    "body"           body as text, sent as UTF-8 (default: empty)
    "bodyHex"        body as hexadecimal bytes, instead of "body"
    "json"           body as a JSON value, sent compactly, instead of "body"
    "contentLength"  false: do not add "Content-Length: <body length>" (it is
                     added unless a header line names Content-Length already)
    "delayMs"        wait this long before sending anything
    "stallMs"        wait this long after the status line and headers,
                     before the body
    "held"           true: after "delayMs", wait until the test releases
                     the reply (a line "release" on standard input lets one
                     held reply go, the longest held first)
    "close"          true: close the connection without any answer (after
                     "delayMs"). A client that finds a kept-alive
                     connection closed may send its request again on a new
                     one: end the reply before with "Connection: close" to
                     have the close seen once.

  A reply with a "Connection: close" header line closes the connection after
  it; otherwise connections are kept alive (HTTP/1.1).

request log
  One JSON object per line, written before the reply is sent:
    {"index": n, "method": "POST", "target": "/path?query",
     "version": "HTTP/1.1", "headers": [["Name", "value"], ...],
     "bodyHex": "..."}
  "headers" keeps the names as the client sent them, in order; "bodyHex" is
  the request body (Content-Length or chunked) in hexadecimal.

start-up
  The server listens on 127.0.0.1, prints "port <n>" on
  standard output once it accepts connections, and ends when its standard
  input reaches end of file (the test's lifeline) or on SIGTERM. Each line
  "release" on standard input releases a held reply. A client
  whose TLS handshake fails is reported on standard error and never reaches
  the log.

example
  [{"headers": ["Content-Type: application/json;charset=UTF-8"],
    "json": {"versionOk": true}},
   {"status": 404, "body": "not here"},
   {"close": true}]
"""


def load_script(path):
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    if isinstance(script, dict):
        script = script.get("replies", [])
    if not isinstance(script, list) or not all(isinstance(r, dict) for r in script):
        raise SystemExit("updsim: the script must be an array of reply objects")
    return script


class Script:
    """Hands out the replies in order, one per request, across threads."""

    def __init__(self, replies):
        self._replies = replies
        self._next = 0
        self._lock = threading.Lock()

    def take(self):
        with self._lock:
            index = self._next
            self._next += 1
        if index < len(self._replies):
            return index, self._replies[index]
        return index, {"status": 500, "body": "updsim: script exhausted", "headers": ["Content-Type: text/plain"]}


class RequestLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, separators=(",", ":"))
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


def body_of(reply):
    if "json" in reply:
        return json.dumps(reply["json"], separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if "bodyHex" in reply:
        return bytes.fromhex(reply["bodyHex"])
    return reply.get("body", "").encode("utf-8")


def reason_of(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # an idle client is let go
    server_version = "updsim"

    def setup(self):
        self.handshake_failed = False
        try:
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            print(f"updsim: TLS handshake failed: {e}", file=sys.stderr, flush=True)
            self.handshake_failed = True
        super().setup()

    def handle(self):
        if not self.handshake_failed:
            try:
                super().handle()
            except (ConnectionError, ssl.SSLError, TimeoutError):
                pass  # the client went away; nothing left to answer

    def log_message(self, format, *args):
        pass  # the request log is the record

    # The script decides, not the method: every method is served alike.
    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = do_GET

    # A 100-continue request is answered by the script only: the server sends
    # no interim answer, as the update server does not either.
    def handle_expect_100(self):
        return True

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def serve(self):
        body = self.read_body()
        index, reply = self.server.script.take()
        self.server.log.write({
            "index": index,
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "bodyHex": body.hex(),
        })
        time.sleep(reply.get("delayMs", 0) / 1000)
        if reply.get("held"):
            self.server.releases.acquire()
        if reply.get("close"):
            self.close_connection = True
            self.request.close()
            return
        status = int(reply.get("status", 200))
        lines = list(reply.get("headers", []))
        content = body_of(reply)
        if reply.get("contentLength", True) and not any(
                l.split(":", 1)[0].strip().lower() == "content-length" for l in lines):
            lines.append(f"Content-Length: {len(content)}")
        if any(l.lower().replace(" ", "") == "connection:close" for l in lines):
            self.close_connection = True
        head = f"HTTP/1.1 {status} {reply.get('reason', reason_of(status))}\r\n"
        head += "".join(l + "\r\n" for l in lines) + "\r\n"
        self.wfile.write(head.encode("utf-8"))
        self.wfile.flush()
        time.sleep(reply.get("stallMs", 0) / 1000)
        if self.command != "HEAD":
            self.wfile.write(content)
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, family, context, script, log):
        self.address_family = family
        super().__init__(address, Handler)
        self.context = context
        self.script = script
        self.log = log
        self.releases = threading.Semaphore(0)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the client's thread (Handler.setup), so a
        # stalled or refused handshake holds up no other client.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        print(f"updsim: error serving {client_address}: {sys.exc_info()[1]}", file=sys.stderr, flush=True)


def follow_stdin(server):
    for line in sys.stdin.buffer:
        if line.strip() == b"release":
            server.releases.release()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(
        description="Scripted HTTPS update server on loopback: answers requests with the replies of a "
                    "script, in order, and logs every request.",
        epilog=SCRIPT_FORMAT, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", required=True, help="server certificate, PEM")
    parser.add_argument("--key", required=True, help="server private key, PEM, unencrypted")
    parser.add_argument("--script", required=True, help="the replies, a JSON file (format below)")
    parser.add_argument("--log", required=True, help="request log, JSON lines, appended to")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default 0: any free port)")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), socket.AF_INET, context, Script(load_script(args.script)), RequestLog(args.log))
    threading.Thread(target=follow_stdin, args=(server,), daemon=True).start()
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
