#!/usr/bin/env python3
"""Test HTTP server on 127.0.0.1. Prints its port on the first line, then serves until its
standard input ends (the test that started it has gone) or it is killed.

  /ok?size=N      200 with N bytes (pattern "0123456789abcdef"), Content-Length set
  /chunked?size=N 200 with N bytes, chunked transfer coding
  /cut?size=N     200 with a Content-Length of N, then half of it and the connection closed
  /empty          200 with an empty body
  /missing        404 with the body "not here"
  /auth           401 asking for Basic credentials, body "login"
  /hang           reads the request and never answers
  /slow?size=N    200 with N bytes, 64 KiB at a time with a pause after each
  /file/NAME      200 with the file NAME from the folder given as the first argument
  /redirect?n=N   301 to /redirect?n=N-1, and at 0 to /ok?size=2
  /redirect?to=U  302 to U
  /echo/ANYTHING  200 with the request target as it arrived
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

PATTERN = b"0123456789abcdef"
ROOT = sys.argv[1] if len(sys.argv) > 1 else None


def body_of(size):
    reps = size // len(PATTERN) + 1
    return (PATTERN * reps)[:size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        size = int(parse_qs(url.query).get("size", ["0"])[0])
        if url.path == "/ok":
            self.send_body(200, body_of(size))
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = body_of(size)
            for i in range(0, len(data), 1000):
                part = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(body_of(size)[:size // 2])
            self.close_connection = True
        elif url.path == "/empty":
            self.send_body(200, b"")
        elif url.path == "/missing":
            self.send_body(404, b"not here")
        elif url.path == "/auth":
            self.send_body(401, b"login", [("WWW-Authenticate", 'Basic realm="test"')])
        elif url.path == "/hang":
            threading.Event().wait()
        elif url.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            data = body_of(size)
            for i in range(0, len(data), 65536):
                self.wfile.write(data[i:i + 65536])
                self.wfile.flush()
                time.sleep(0.05)
        elif url.path == "/redirect":
            query = parse_qs(url.query)
            n = int(query.get("n", ["0"])[0])
            if "to" in query:
                target, status = query["to"][0], 302
            else:
                target, status = ("/redirect?n=%d" % (n - 1) if n > 0 else "/ok?size=2"), 301
            self.send_body(status, b"moved", [("Location", target)])
        elif url.path.startswith("/echo/"):
            self.send_body(200, self.path.encode("latin-1"))
        elif url.path.startswith("/file/") and ROOT:
            path = os.path.join(ROOT, os.path.basename(url.path))
            with open(path, "rb") as f:
                self.send_response(200)
                self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
                self.end_headers()
                self.wfile.flush()
                self.connection.sendfile(f)
        else:
            self.send_body(404, b"")


class Server(ThreadingHTTPServer):
    daemon_threads = True


def exit_with_parent():
    sys.stdin.buffer.read()
    os._exit(0)


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=exit_with_parent, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
