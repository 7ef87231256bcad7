"""The engine's remote inspector on loopback (WebKit's inspector protocol over a WebSocket): which
pages a launcher shows, and script evaluation in one of them."""
import base64
import html
import http.client
import json
import os
import re
import socket
import struct
import time
import urllib.request

from .checks import Failure


class Inspector:
    """The engine's remote inspector on loopback: which pages are shown, and script evaluation
    in one of them (WebKit's inspector protocol over a WebSocket)."""

    TARGET_RE = re.compile(r'<div class="targeturl">(.*?)</div>.*?ws=\' \+ window\.location\.host \+ \'(/socket/[^\']+)\'')

    def __init__(self, port):
        self.port = port

    def targets(self):
        """[(url, socket path)] of the inspectable pages; empty while the server is not up."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=2) as r:
                listing = r.read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException):
            return []  # not up yet, or answering while it starts
        return [(html.unescape(url), path) for url, path in self.TARGET_RE.findall(listing)]

    def wait_page(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for url, path in self.targets():
                if predicate(url):
                    return url, path
            time.sleep(0.2)
        raise Failure("no such page; pages: %s" % self.targets())

    def evaluate_in(self, predicate, expression, timeout=20):
        """Evaluates `expression` in the page whose URL satisfies `predicate`, waiting for it;
        a page in the middle of being replaced is asked again."""
        deadline = time.monotonic() + timeout
        while True:
            _, path = self.wait_page(predicate, max(0.5, deadline - time.monotonic()))
            try:
                return self.evaluate(path, expression)
            except (Failure, OSError, ValueError):
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)

    def evaluate(self, path, expression):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            channel = WebSocket(sock, "127.0.0.1:%d" % self.port, path)
            target = None
            while target is None:
                message = json.loads(channel.receive())
                if message.get("method") == "Target.targetCreated":
                    target = message["params"]["targetInfo"]["targetId"]
            inner = {"id": 1, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True}}
            channel.send(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                                     "params": {"targetId": target, "message": json.dumps(inner)}}))
            while True:
                message = json.loads(channel.receive())
                if message.get("method") == "Target.dispatchMessageFromTarget":
                    reply = json.loads(message["params"]["message"])
                    if reply.get("id") == 1:
                        return reply["result"]["result"].get("value")
        finally:
            sock.close()


class WebSocket:
    """The client side of RFC 6455, text frames only."""

    def __init__(self, sock, host, path):
        self.sock = sock
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      % (path, host, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill(len(self.buffer) + 1)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise Failure("inspector refused the connection: %r" % head[:100])

    def _fill(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("inspector connection closed")
            self.buffer += chunk

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        if len(data) < 126:
            header = struct.pack("!BB", 0x81, 0x80 | len(data))
        elif len(data) < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        self._fill(2)
        length, offset = self.buffer[1] & 0x7F, 2
        if length == 126:
            self._fill(4)
            length, offset = struct.unpack("!H", self.buffer[2:4])[0], 4
        elif length == 127:
            self._fill(10)
            length, offset = struct.unpack("!Q", self.buffer[2:10])[0], 10
        self._fill(offset + length)
        payload = self.buffer[offset:offset + length]
        self.buffer = self.buffer[offset + length:]
        return payload.decode("utf-8", "replace")


def error_page_text(home, timeout=20):
    """The text of the error page once it is the page shown."""
    inspector = Inspector(home.inspector_port)
    return inspector.evaluate_in(lambda url: url == "launcher://error.html", "document.body.innerText",
                                 timeout)
