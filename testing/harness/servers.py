"""Loopback ports and HTTP servers for test pages, each serving in a thread of its own."""
import http.server
import random
import socket
import threading
import time

from .checks import Failure


def free_port():
    """A loopback port nothing listens on. It is taken below the kernel's range of ephemeral
    ports, so no connection of a launcher running beside this one takes it before it is used."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randrange(10000, max(low, 10001))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise Failure("no free loopback port")


closed_port = free_port


class PageServer(http.server.ThreadingHTTPServer):
    """A loopback HTTP server, serving in a thread of its own, that answers GET from a table:
    path -> (status, headers, body), the path None for every other path. Each answer waits
    `delay` seconds first. Counts the requests and keeps their paths."""

    def __init__(self, routes, delay=0):
        self.routes = routes
        self.delay = delay
        self.requests = 0
        self.paths = []
        super().__init__(("127.0.0.1", 0), PageHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests += 1
        self.server.paths.append(self.path)
        time.sleep(self.server.delay)
        routes = self.server.routes
        status, headers, body = routes.get(self.path) or routes.get(None) or (404, {}, b"")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except ConnectionError:
            pass  # the client gave up, as for a cancelled download

    def log_message(self, *args):
        pass


class StaticServer(http.server.ThreadingHTTPServer):
    """Serves the files of one folder on loopback, in a thread of its own."""

    def __init__(self, folder):
        handler = lambda *a, **k: QuietFileHandler(*a, directory=folder, **k)  # noqa: E731
        super().__init__(("127.0.0.1", 0), handler)
        self.origin = "http://127.0.0.1:%d" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class QuietFileHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
