#!/usr/bin/python3
"""A game publisher on this machine (127.0.0.1 only), and the launcher started against it.

It makes a small game in two versions (a stand-in client of our own and a few MB of data), the
.torrent of version 1, and the patch archive from version 1 to 2 (a bsdiff item that checks the
CRC-32 of the file it patches and of the result, raw items, a new file, a deleted file). It seeds version 1 with a libtorrent session (Debian's python3-libtorrent),
and serves over HTTP the manifest, the .torrent, the archive and a tracker that names the seeder.

Then it prepares a launcher folder (a copy of the executable, settings that make "game" the game
folder, and the game folder's publisher.txt), starts the launcher on its embedded page and stops
the publisher when the launcher ends; SIGINT and SIGTERM end the launcher through its own clean
shutdown first. With --serve-only it only serves: it prints "READY <publisher address> <publisher
folder>" and stops when its standard input closes (the tests use this). Lines of its standard
input, each answered with "DONE <line>":
  publish N       publish version N
  seed on|off     the seeder takes part or leaves (its peers are disconnected)
  answer MODE     how the manifest is answered: manifest (the default), hang (never a byte),
                  trickle (a byte every 20 s), html, 404, null, text:TEXT (TEXT as the body)
  archive slow|fast  the patch archive is sent at 32 KiB/s, or at once (the default)

Usage: local_publisher.py --work DIR [--launcher EXE] [--port N] [--rate KIB] [--publish N]
                          [--fresh] [--serve-only] [-- LAUNCHER ARGUMENTS]
"""
import argparse
import bz2
import http.server
import json
import os
import random
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import threading
import time
import zipfile
import zlib

import libtorrent as lt

PAGE_URL = "launcher://launcher_page/index.html"
GAME = "game"                # the torrent's folder inside the game folder
TORRENT = "game-1.torrent"
CLIENT = """#!/bin/sh
# Stand-in client of the local publisher: says which version it is and what it was given, and
# ends after a moment (KELVOR_CLIENT_SECONDS, default 4).
here=$(dirname "$0")
echo "The Kelvor: Pellion stand-in client, version $(cat "$here/data/version.txt"), arguments: $*"
sleep "${KELVOR_CLIENT_SECONDS:-4}"
echo "The Kelvor: Pellion stand-in client: goodbye"
"""
# The page's file functions read at most 63 bytes.
MANIFEST_LIMIT = 63


def manifest(version):
    text = json.dumps({"v": version, "b": 1, "t": TORRENT, "c": GAME + "/pellion -w"},
                      separators=(",", ":")).encode()
    assert len(text) <= MANIFEST_LIMIT, text
    return text


def data(seed, size):
    return random.Random(seed).randbytes(size)


def write(path, content, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    os.chmod(path, mode)


def make_versions(root):
    """root/v1/game and root/v2/game. Returns the patch archive's items: (name, bytes)."""
    world1 = data(1, 2 * 1024 * 1024)
    # Version 2 changes the world in place, inserts a block and drops one.
    world2 = bytearray(world1)
    for at in range(0, len(world2), 256 * 1024):
        world2[at:at + 4096] = data(at, 4096)
    world2 = bytes(world2[:300000]) + data(7, 50000) + bytes(world2[400000:])
    files = {
        1: {"pellion": CLIENT, "data/version.txt": "1\n", "data/world.pak": world1,
            "data/old.pak": data(3, 256 * 1024), "data/config.ini": "[video]\nwindowed=1\nquality=medium\n"},
        2: {"pellion": CLIENT, "data/version.txt": "2\n", "data/world.pak": world2,
            "data/tides.pak": data(4, 192 * 1024),
            "data/config.ini": "[video]\nwindowed=1\nquality=high\n[tides]\nenabled=1\n"},
    }
    for version, tree in files.items():
        for name, content in tree.items():
            write(os.path.join(root, "v%d" % version, GAME, name), content,
                  0o755 if name == "pellion" else 0o644)

    patch = os.path.join(root, "world.bsdiff")
    subprocess.run(["bsdiff", os.path.join(root, "v1", GAME, "data/world.pak"),
                    os.path.join(root, "v2", GAME, "data/world.pak"), patch], check=True)
    with open(patch, "rb") as f:
        world_patch = f.read()
    # The CRC-32 of the new and of the old file follow the diff: a file that is not the version
    # the diff was made from (damaged, or patched already) is refused and left as it is.
    world_patch += struct.pack("<II", zlib.crc32(world2), zlib.crc32(world1))
    v2 = files[2]
    return [
        (GAME + "/data/world.pak.bsdiff_crc2", world_patch),
        (GAME + "/data/config.ini.raw", v2["data/config.ini"].encode()),
        (GAME + "/data/tides.pak.bz2", bz2.compress(v2["data/tides.pak"])),
        (GAME + "/data/old.pak.delete", b""),
        # Never there: the page takes the failed deletion as no harm.
        (GAME + "/data/cache.tmp.delete", b""),
        (GAME + "/data/version.txt.raw", v2["data/version.txt"].encode()),
    ]


def make_archive(path, items):
    with zipfile.ZipFile(path, "w") as z:
        for name, content in items:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name.endswith(".bz2") else zipfile.ZIP_DEFLATED
            z.writestr(info, content)


def make_torrent(root, tracker):
    files = lt.file_storage()
    lt.add_files(files, os.path.join(root, "v1", GAME))
    creator = lt.create_torrent(files, 64 * 1024)
    creator.add_tracker(tracker)
    creator.set_creator("kelvor local publisher")
    lt.set_piece_hashes(creator, os.path.join(root, "v1"))
    return lt.bencode(creator.generate())


class Seeder:
    """A libtorrent session on 127.0.0.1 that seeds version 1."""

    def __init__(self, root, torrent, rate_kib):
        self.session = lt.session({
            "listen_interfaces": "127.0.0.1:0",
            "outgoing_interfaces": "127.0.0.1",
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
            "allow_multiple_connections_per_ip": True,
            "upload_rate_limit": rate_kib * 1024,
            "alert_mask": 0,
        })
        # Peers on this machine are exempt from rate limits unless they are put in the global
        # peer class; the limit is what makes the download last long enough to watch.
        every_address = lt.ip_filter()
        every_address.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
        self.session.set_peer_class_filter(every_address)
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(lt.bdecode(torrent))
        params.save_path = os.path.join(root, "v1")
        params.flags = lt.torrent_flags.seed_mode
        self.handle = self.session.add_torrent(params)

    def port(self):
        return self.session.listen_port()


def bencode_peers(port):
    peers = struct.pack("!4sH", bytes([127, 0, 0, 1]), port)
    return b"d8:intervali30e5:peers%d:%se" % (len(peers), peers)


def manifest_answer(handler, mode):
    """Answers the manifest's request in a test's `mode`; False for the ordinary answer."""
    if mode == "hang":
        time.sleep(3600)
        return True
    if mode == "trickle":
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.end_headers()
        for _ in range(180):
            handler.wfile.write(b" ")
            handler.wfile.flush()
            time.sleep(20)
        return True
    if mode == "404":
        handler.send_error(404)
        return True
    body = {"html": b"<!DOCTYPE html><html><body>Welcome</body></html>", "null": b"null"}.get(mode)
    if mode.startswith("text:"):
        body = mode[5:].encode()
    if body is None:
        return False
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
    return True


def make_handler(routes, seeder, log, answer=None):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/manifest.json" and answer and manifest_answer(self, answer[0]):
                return
            if path == "/announce":
                body, kind = bencode_peers(seeder.port()), "text/plain"
            elif path in routes:
                body, kind = routes[path]
            else:
                self.send_error(404)
                return
            if log and path != "/announce":
                print("publisher: served %s (%d bytes)" % (path, len(body)), flush=True)
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if path == "/patch-1.zip" and answer and answer[1] == "slow":
                try:
                    for at in range(0, len(body), 8192):
                        self.wfile.write(body[at:at + 8192])
                        time.sleep(0.25)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the launcher gave the download up
                return
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start_http(port, handler):
    for candidate in ([port] if port else []) + [0]:
        try:
            return Server(("127.0.0.1", candidate), handler)
        except OSError:
            continue
    raise SystemExit("no port for the publisher")


def prepare_launcher(launcher, folder, address, fresh):
    """The launcher's own folder: a copy of the executable beside its extension folder and its
    BitTorrent engine, with "game" below it as the game folder."""
    if fresh and os.path.isdir(folder):
        shutil.rmtree(folder)
    game = os.path.join(folder, "game")
    os.makedirs(game, exist_ok=True)
    exe = os.path.join(folder, "kelvor-launcher")
    shutil.copy2(launcher, exe)
    for name in ("webext", "kelvor-torrent.so"):
        link = os.path.join(folder, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(launcher)), name), link)
    with open(os.path.join(folder, "kelvor.ini"), "w") as f:
        f.write("[misc]\nroot=game\n")
    with open(os.path.join(game, "publisher.txt"), "w") as f:
        f.write(address)
    return exe


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True, help="folder for the publisher's and the launcher's files")
    parser.add_argument("--launcher", help="the launcher executable (not needed with --serve-only)")
    parser.add_argument("--port", type=int, default=8471, help="HTTP port; another if it is taken")
    parser.add_argument("--rate", type=int, default=512, help="the seeder's upload limit in KiB/s")
    parser.add_argument("--publish", type=int, choices=(1, 2), default=2, help="the version published first")
    parser.add_argument("--fresh", action="store_true", help="start with an empty game folder")
    parser.add_argument("--serve-only", action="store_true")
    parser.add_argument("launcher_args", nargs="*")
    args = parser.parse_args()

    publisher = os.path.join(os.path.abspath(args.work), "publisher")
    shutil.rmtree(publisher, ignore_errors=True)
    os.makedirs(publisher)
    items = make_versions(publisher)
    archive = os.path.join(publisher, "patch-1.zip")
    make_archive(archive, items)

    seeder = None
    routes = {}
    answer = ["manifest", "fast"]  # the manifest's and the archive's
    server = start_http(args.port, make_handler(routes, None, False))
    address = "http://127.0.0.1:%d/" % server.server_address[1]
    torrent = make_torrent(publisher, address + "announce")
    seeder = Seeder(publisher, torrent, args.rate)
    server.RequestHandlerClass = make_handler(routes, seeder, not args.serve_only, answer)
    with open(archive, "rb") as f:
        routes.update({"/manifest.json": (manifest(args.publish), "application/json"),
                       "/" + TORRENT: (torrent, "application/x-bittorrent"),
                       "/patch-1.zip": (f.read(), "application/zip")})
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def command(line):
        line = line.strip()
        words = line.split(None, 1)
        if words[:1] == ["publish"]:
            routes["/manifest.json"] = (manifest(int(words[1])), "application/json")
        elif words == ["seed", "on"]:
            seeder.session.resume()
        elif words == ["seed", "off"]:
            seeder.session.pause()
        elif words[:1] == ["answer"]:
            answer[0] = words[1]
        elif words in (["archive", "slow"], ["archive", "fast"]):
            answer[1] = words[1]
        else:
            return
        print("DONE %s" % line, flush=True)

    # SIGINT (Ctrl+C reaches the launcher too) and SIGTERM: the launcher is asked to close as
    # its window does, then the publisher stops.
    stopping = []
    launcher = []

    stopped_at = [0.0]

    def stop(signum, frame):
        if not stopping:
            stopped_at[0] = time.monotonic()
        stopping.append(signum)
        if launcher and launcher[0].poll() is None and signum == signal.SIGTERM:
            launcher[0].send_signal(signal.SIGTERM)
        if not launcher:
            raise SystemExit(0)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    try:
        if args.serve_only:
            print("READY %s %s" % (address, publisher), flush=True)
            for line in sys.stdin:
                command(line)
            return 0
        if not args.launcher:
            parser.error("--launcher is needed")
        folder = os.path.join(os.path.abspath(args.work), "launcher")
        exe = prepare_launcher(args.launcher, folder, address, args.fresh)
        print("publisher: %s (game folder %s)" % (address, os.path.join(folder, "game")), flush=True)
        started = time.monotonic()
        launcher.append(subprocess.Popen([exe, "--url=" + PAGE_URL] + args.launcher_args))
        code = None
        while code is None:
            try:
                code = launcher[0].wait(1)
            except subprocess.TimeoutExpired:
                # A launcher that does not close within 30 s of the signal is ended.
                if stopping and time.monotonic() - stopped_at[0] > 30:
                    launcher[0].kill()
        if stopping:
            print("publisher: stopped by signal %d; the launcher ended with %d" % (stopping[0], code))
            return 0
        print("publisher: the launcher ended with %d after %.0f s; stopping" % (code, time.monotonic() - started))
        return code
    finally:
        server.shutdown()
        del seeder


if __name__ == "__main__":
    sys.exit(main())
