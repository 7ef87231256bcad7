#!/usr/bin/env python3
"""The launcher page when things go wrong, in the real launcher against the local publisher, on
loopback. The CTest entries run each case in network and mount namespaces of its own, so a case
may mount a small or read-only file system over the game folder.

Cases:
  update_cut        an update cut at several points (and a base damaged before it, and a repair
                    cut short) ends at the published version byte for byte, never "up to date"
                    over other files
  publisher_answers what the publisher answers in place of the manifest, each with its own
                    sentence; a folder the launcher cannot write
  publisher_hangs   a publisher that never answers, or a byte every 20 s: an installed game is
                    playable at once, and the check ends by its deadline
  missing_client    Play with the client gone: said, and Repair brings it back
  web_process_crash the page's web process killed: the page comes back, and Quit ends the launcher;
                    killed during an install (paused, then not), the page shows the download as
                    it was, takes it over and updates
  disk_full         the disk fills during the install: said, with Retry; once space is back,
                    Retry goes on
  no_source         the seeder leaves during the download: said
  signals           SIGINT to the publisher and the launcher (Ctrl+C) and SIGTERM to the launcher:
                    clean ends, and the next start resumes without checking the files
  page_details      the tabs take the keyboard focus; `hidden` follows a window brought back
                    from outside the page; no sound device errors where there is no sound device

  repair_longer_file a file longer than the torrent's ends byte for byte after a repair
  client_not_runnable a client without its execute bit: its failed start ends it, an update goes
                    on; repair sets the bit again
  disk_full_by_itself the download goes on by itself once space is back
  write_refused     the game's files folder read-only during the install: said at once, not
                    taken for a full disk; once writable, Retry goes on
  resume_timing     Pause then Resume, and a start after kill -9 mid-download (on the same
                    listen port): data flows again within seconds, not after the engine's minute
  client_running_crash the web process killed while a client runs and an update is announced:
                    the update waits for the client's end, whose notice reaches the page shown again
  quit_cut          the web process killed at three instants of Quit: the Quit finishes
  close_cut         SIGTERM and a window manager's close during a download: the next start goes
                    on from all the download had

Usage: trouble_test.py --launcher BUILD/kelvor-launcher CASE
"""
import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import flow_test  # noqa: E402
from flow_test import Page, harness, same_tree, start_publisher, tell  # noqa: E402

ROOT = flow_test.ROOT

# The player's sentences (resources/launcher_page/js/launcher.js).
CONNECT = "The publisher cannot be reached."
TIMEOUT = "The publisher does not answer."
BAD_MANIFEST = "The publisher's answer is not a valid game manifest."
CANNOT_WRITE = "The launcher cannot write to the game folder."
DISK_FULL = "The disk is full"
NO_SOURCE = "No source of the game can be reached"
CLIENT_MISSING = "The game's program is missing"
CLIENT_ENDED = "The game closed as it started."

# The patch archive's items in order (scripts/local_publisher.py).
ITEMS = ["data/world.pak", "data/config.ini", "data/tides.pak", "data/old.pak", "data/cache.tmp",
         "data/version.txt"]


class Case:
    """A publisher, a launcher folder and the launchers started in it."""

    def __init__(self, launcher_path, *publisher_args):
        self.root = tempfile.mkdtemp(prefix="kelvor-page-trouble-")
        self.pages = []
        self.publisher = None
        self.publisher, self.address, self.published = start_publisher(
            self.root, "--rate", "20000", *publisher_args)
        self.home = flow_test.launcher_home(launcher_path, self.root, self.address)
        self.game = os.path.join(self.home.dir, "game")
        self.env = {"KELVOR_CLIENT_SECONDS": "1"}

    def page(self):
        page = Page(self.home, self.env)
        self.pages.append(page)
        return page

    def install(self, version, manifest_version=None):
        """The published version's files in the game folder, as an install leaves them."""
        game_files = os.path.join(self.game, "game")
        shutil.rmtree(game_files, ignore_errors=True)
        shutil.copytree(os.path.join(self.published, "v%d" % version, "game"), game_files, symlinks=True)
        launcher = os.path.join(self.game, "launcher")
        os.makedirs(launcher, exist_ok=True)
        self.write("launcher/installed.txt", str(version))
        kept = flow_test_manifest(manifest_version or version)
        self.write("launcher/manifest.json", kept)

    def write(self, name, text):
        path = os.path.join(self.game, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def path(self, name):
        return os.path.join(self.game, "game", name)

    def close(self):
        flow_test.clean_up(self.pages, self.publisher, self.root)


def flow_test_manifest(version):
    return '{"v":%d,"b":1,"t":"game-1.torrent","c":"game/pellion -w"}' % version


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect_state(state, **wanted):
    for key, value in wanted.items():
        got = state.get(key)
        ok = value(got) if callable(value) else got == value
        harness.expect(ok, "%s is %r; state %s" % (key, got, state))


def ready_at(version):
    return lambda s: s["phase"] == "ready" and s["installed"] == version and s["status"] != "Checking for updates…"


# --- cases ---

def case_update_cut(launcher_path):
    """Version 1 installed, version 2 published, the update found cut after `applied` items of
    the archive (the files of those items already version 2), or the base damaged before it.
    Each start must end at version 2 byte for byte."""
    rows = [
        # name, items already applied, damage before the update
        ("cut while the archive downloaded", 0, None),
        ("cut after the diff item", 1, None),
        ("cut after three items", 3, None),
        ("cut after every item, before the version was written", 6, None),
        ("a base damaged before the update", 0, "flip"),
        ("cut during a repair of version 2", None, "repair"),
    ]
    for name, applied, damage in rows:
        case = Case(launcher_path, "--publish", "2")
        try:
            if damage == "repair":
                # A repair found world.pak damaged and was cut before it had fetched it again.
                case.install(2)
                with open(case.path("data/world.pak"), "r+b") as f:
                    f.truncate(500000)
                case.write("launcher/work.txt", "repair")
                applied = 0
            else:
                case.install(1, manifest_version=1)
            v2 = os.path.join(case.published, "v2", "game")
            for item in ITEMS[:applied]:
                target = case.path(item)
                if os.path.exists(os.path.join(v2, item)):
                    shutil.copy2(os.path.join(v2, item), target)
                elif os.path.exists(target):
                    os.remove(target)
            if damage == "flip":
                with open(case.path("data/world.pak"), "r+b") as f:
                    f.seek(1000)
                    f.write(b"\0\0\0\0")
            elif not damage:
                # What the page records before an archive touches the game.
                case.write("launcher/work.txt", "update 1 0")
            page = case.page()
            state = page.wait(name, lambda s: s["phase"] in ("ready", "repair", "retry") and s["installed"] == 2
                              or s["phase"] in ("repair", "retry"), 90)
            expect_state(state, phase="ready", error=False, status="The game is up to date.", work=None)
            same_tree(os.path.join(case.published, "v2"), case.game)
            harness.expect(not os.path.exists(case.path("data/old.pak")), "old.pak is back")
            page.quit()
            print("ok   %s: version 2 byte for byte; phases %s" % (name, page.phases))
        finally:
            case.close()


def case_publisher_answers(launcher_path):
    """No game installed: each answer in place of the manifest has its own sentence, with the raw
    text in the details; then an installed game whose folder cannot be written."""
    rows = [
        ("an HTML page", "html", BAD_MANIFEST),
        ("HTTP 404", "404", "The publisher answered with an error (HTTP 404)."),
        ("null", "null", BAD_MANIFEST),
        ("a version as text", 'text:{"v":"2","c":"game/pellion"}', BAD_MANIFEST),
        ("an absurd version", 'text:{"v":1e6,"b":1,"c":"game/pellion"}', BAD_MANIFEST),
        ("a date as version", 'text:{"v":20240101,"b":1,"c":"game/pellion"}', BAD_MANIFEST),
        ("an answer too long", "text:" + "{" + " " * 100 + "}", BAD_MANIFEST),
    ]
    case = Case(launcher_path, "--publish", "2")
    try:
        for name, answer, sentence in rows:
            tell(case.publisher, "answer " + answer)
            page = case.page()
            state = page.wait(name, lambda s: s["phase"] not in ("starting",), 30)
            expect_state(state, phase="retry", status=sentence, error=True, label="Retry")
            page.close()
            print("ok   %s: %r, details %r" % (name, state["status"], state["detail"]))

        # Nothing listens at the address.
        tell(case.publisher, "answer manifest")
        with open(os.path.join(case.game, "publisher.txt"), "w") as f:
            f.write("http://127.0.0.1:%d/" % harness.free_port())
        page = case.page()
        state = page.wait("no publisher", lambda s: s["phase"] != "starting", 30)
        expect_state(state, phase="retry", status=CONNECT, detail=lambda d: ":net:" in d)
        page.close()
        print("ok   nothing listening: %r, details %r" % (state["status"], state["detail"]))

        # A game folder mounted read-only, with a game installed and its manifest kept.
        with open(os.path.join(case.game, "publisher.txt"), "w") as f:
            f.write(case.address)
        case.install(2)
        subprocess.run(["mount", "--bind", case.game, case.game], check=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", case.game], check=True)
        try:
            page = case.page()
            state = page.wait("read-only folder", lambda s: s["phase"] == "ready" and s["status"] != "Checking for updates…", 30)
            expect_state(state, status=lambda t: t.startswith(CANNOT_WRITE), enabled=True, label="Play")
            page.close()
            print("ok   read-only game folder: %r, Play offered" % state["status"])
        finally:
            subprocess.run(["umount", case.game], check=True)
    finally:
        case.close()


def case_publisher_hangs(launcher_path):
    """An installed game with its manifest kept; the publisher accepts and never answers, or
    answers a byte every 20 s. Play is offered at once; the check ends by its deadline."""
    for mode in ("hang", "trickle"):
        case = Case(launcher_path, "--publish", "2")
        try:
            case.install(2)
            tell(case.publisher, "answer " + mode)
            page = case.page()
            started = time.monotonic()
            state = page.wait("Play offered", lambda s: s["phase"] == "ready", 10)
            offered = time.monotonic() - started
            expect_state(state, enabled=True, label="Play")
            page.click_main()
            page.wait("playing", lambda s: s["phase"] == "playing", 10)
            page.wait("client ended", lambda s: s["exits"] == 1, 30)
            state = page.wait("check ended", lambda s: s["status"] != "Checking for updates…" and s["phase"] == "ready", 40)
            expect_state(state, status=lambda t: t.startswith(TIMEOUT), enabled=True)
            page.quit()
            print("ok   publisher answering %s: Play after %.1f s, then %r" % (mode, offered, state["status"]))
        finally:
            case.close()


def wait_repaired(page):
    page.wait("repaired", lambda s: s["phase"] == "ready" and "update finished" in s["notes"], 90)


def play_and_quit(page):
    """Starts the client, waits for its end and quits."""
    exits = page.state()["exits"]
    page.click_main()
    page.wait("client ended", lambda s: s["exits"] == exits + 1, 30)
    page.quit()


def case_missing_client(launcher_path):
    case = Case(launcher_path, "--publish", "2")
    try:
        case.install(2)
        os.remove(case.path("pellion"))
        page = case.page()
        page.wait("ready", ready_at(2), 30)
        page.click_main()
        state = page.wait("client missing", lambda s: s["phase"] != "ready", 10)
        expect_state(state, phase="repair", status=lambda t: t.startswith(CLIENT_MISSING), label="Repair",
                     clients=0)
        page.click_main()
        wait_repaired(page)
        same_tree(os.path.join(case.published, "v2"), case.game)
        play_and_quit(page)
        print("ok   missing client: said, repaired, played; phases %s" % page.phases)
    finally:
        case.close()


def case_client_not_runnable(launcher_path):
    """A client that cannot be started ends at once: the page counts no client, says so, and an
    update announced meanwhile is not held up. Needs the torrent engine to set the execute bits
    of complete files after a check."""
    case = Case(launcher_path, "--publish", "1")
    try:
        case.install(1, manifest_version=1)
        os.chmod(case.path("pellion"), 0o644)
        page = case.page()
        page.wait("ready", ready_at(1), 30)
        tell(case.publisher, "publish 2")
        page.click_main()
        state = page.wait("Play again", lambda s: s["phase"] == "ready" and s["exits"] == 1 and s["enabled"], 20)
        expect_state(state, clients=0, status=CLIENT_ENDED)
        print("ok   client without its execute bit: its failed start ends it (%r)" % state["status"])
        # The page shown again after a web-process end learns of version 2: no client holds the
        # update up.
        time.sleep(1.2)  # the end's notice counts as run by the page
        kill_web_process(page, lambda s: s["current"] == 2)
        state = page.wait("updated", lambda s: s["phase"] in ("ready", "retry", "repair") and s["installed"] == 2
                          and s["status"] != "Checking for updates…" or s["error"], 90)
        expect_state(state, phase="ready", status="The game is up to date.", clients=0, error=False)
        print("ok   the update went on at once")
        flow_test.repair_from_game_tab(page)
        wait_repaired(page)
        harness.expect(os.access(case.path("pellion"), os.X_OK), "the client is still not executable")
        play_and_quit(page)
        print("ok   repaired: the client runs")
    finally:
        case.close()


def case_repair_longer_file(launcher_path):
    case = Case(launcher_path, "--publish", "2")
    try:
        case.install(2)
        with open(case.path("data/world.pak"), "ab") as f:
            f.write(b"tail" * 10000)
        page = case.page()
        page.wait("ready", ready_at(2), 30)
        flow_test.repair_from_game_tab(page)
        state = page.wait("repaired", lambda s: s["phase"] in ("ready", "repair", "retry") and "repair started" in s["notes"]
                          and ("update finished" in s["notes"] or s["error"]), 90)
        expect_state(state, phase="ready", error=False)
        same_tree(os.path.join(case.published, "v2"), case.game)
        page.quit()
        print("ok   a file longer than the torrent's: repaired byte for byte")
    finally:
        case.close()


def web_processes(pid):
    """The engine's web processes below the launcher `pid`."""
    found = []
    todo = [pid]
    while todo:
        parent = todo.pop()
        found.extend(harness.child_processes(parent, harness.WEB_PROCESS))
        todo.extend(harness.child_processes(parent, ""))
    return found


def kill_web_process(page, predicate, before_kill=None):
    """Kills the page's web processes (after `before_kill`, if given); returns the state of the
    page shown again once `predicate` holds for it."""
    page.run("window.crashMark = 1")
    if before_kill:
        before_kill()
    victims = web_processes(page.launcher.proc.pid)
    harness.expect(victims, "no web process found")
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while True:
        try:
            state = page.state()
            fresh = page.run("window.crashMark === undefined")
        except Exception:  # the page is being replaced
            state, fresh = None, False
        if state and fresh and predicate(state):
            return state
        harness.expect(time.monotonic() < deadline, "the page did not come back; last state %s; output:\n%s"
                       % (state, page.launcher.output()))
        time.sleep(0.3)


def install_until(page, progress):
    """Starts the install the page offers and waits until `progress` of it has arrived."""
    page.wait("Install offered", lambda s: s["phase"] == "install", 30)
    page.click_main()
    page.wait("downloading", lambda s: s["phase"] == "downloading" and (s["progress"] or 0) > progress, 60)


def pause_download(page):
    page.click_main()
    page.wait("paused", lambda s: s["phase"] == "paused" and "paused" in s["notes"], 15)


def case_web_process_crash(launcher_path):
    case = Case(launcher_path, "--publish", "2")
    try:
        case.install(2)
        page = case.page()
        page.wait("ready", ready_at(2), 30)
        for round_ in (1, 2):
            state = kill_web_process(page, lambda s: s["phase"] == "ready")
            print("ok   web process killed (%d): the page came back, %r" % (round_, state["status"]))
        page.quit()
        print("ok   Quit from the tray ended the launcher")
    finally:
        case.close()

    # Killed during the install of a game with an update waiting, paused and then not: the page
    # that comes back shows the download as it was, takes it over, then updates.
    case = Case(launcher_path, "--publish", "2", "--rate", "128")
    try:
        page = case.page()
        install_until(page, 0.05)
        pause_download(page)
        state = kill_web_process(page, lambda s: "install taken over" in s["notes"])
        expect_state(state, phase="paused", label="Resume", enabled=True)
        page.click_main()
        wait_for_data(page, "data after Resume", time.monotonic())
        print("ok   web process killed while the download was paused: shown paused; Resume goes on")
        kill_web_process(page, lambda s: "install taken over" in s["notes"])
        state = page.wait("installed and updated", lambda s: "install taken over" in s["notes"] and (
            s["phase"] in ("retry", "repair") or s["phase"] == "ready" and s["installed"] == 2), 90)
        expect_state(state, phase="ready", status="The game is up to date.", error=False, work=None)
        same_tree(os.path.join(case.published, "v2"), case.game)
        page.quit()
        print("ok   web process killed during the install: taken over, then updated to version 2")
    finally:
        case.close()


# A client that runs until a file "stop" appears beside it; "running" is there while it runs.
STOPPABLE_CLIENT = """#!/bin/sh
here=$(dirname "$0")
touch "$here/running"
while [ ! -e "$here/stop" ]; do sleep 0.05; done
rm -f "$here/running"
"""

# Keeps the page's main thread busy for `ms`, so that what the launcher sends meanwhile waits.
BUSY = "function kelvorBusy(ms) { var t = Date.now() + ms; while (Date.now() < t) {} }"


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        harness.expect(time.monotonic() < deadline, "%s: not reached in %d s" % (what, timeout))
        time.sleep(0.05)


def case_client_running_crash(launcher_path):
    """A client runs while the web process ends and the publisher announces version 2: the page
    shown again still counts the client and waits; its end, whose notice was on its way to the
    page that died, reaches the new page, and the update follows."""
    case = Case(launcher_path, "--publish", "1")
    try:
        case.install(1, manifest_version=1)
        client = case.path("pellion")
        with open(client, "w") as f:
            f.write(STOPPABLE_CLIENT)
        os.chmod(client, 0o755)
        running, stop = case.path("running"), case.path("stop")
        page = case.page()
        page.wait("ready", ready_at(1), 30)
        tell(case.publisher, "publish 2")
        page.click_main()
        page.wait("playing", lambda s: s["clients"] == 1 and s["phase"] == "playing", 15)
        wait_for("the client runs", lambda: os.path.exists(running), 15)

        checked = lambda s: s["current"] == 2 and s["status"] != "Checking for updates…"
        state = kill_web_process(page, checked)
        time.sleep(1)  # time for an update, were one started
        state = page.state()
        expect_state(state, clients=1, installed=1, work=None, phase=lambda p: p in ("ready", "playing"))
        harness.expect(os.path.exists(running), "the client ended")
        print("ok   web process killed while the client runs: still counted, no update (%r)" % state["status"])

        # The client ends while the page is too busy to run the notice; then its web process dies.
        def end_client_into_busy_page():
            page.run(BUSY + "; setTimeout(function () { kelvorBusy(4000); }, 0)")
            with open(stop, "w"):
                pass
            wait_for("the client ends", lambda: not os.path.exists(running), 15)
            time.sleep(1)  # the notice leaves the launcher
        kill_web_process(page, lambda s: s["clients"] == 0, end_client_into_busy_page)
        state = page.wait("updated once the client ended", lambda s: s["phase"] in ("ready", "retry", "repair")
                          and s["installed"] == 2 and s["status"] != "Checking for updates…" or s["error"], 90)
        expect_state(state, phase="ready", status="The game is up to date.", clients=0, error=False)
        page.quit()
        print("ok   the client's end, cut on its way, reached the page shown again; updated to version 2")
    finally:
        case.close()


def case_quit_cut(launcher_path):
    """Quit from the tray during a download, the web process killed at several instants of it:
    the page shown again finishes the Quit, the launcher ends with the resume data saved, and
    the next start goes on without checking the files."""
    rows = [
        # name, the page's script: Quit, with a busy stretch at the instant cut
        ("during the resume-data save",
         "launcher.wnd.on_notify_icon_menu(3); launcher.file.write('cut.txt', '1'); kelvorBusy(5000);"),
        ("after the save, before the session stops",
         "var stop = launcher.torrent.session_stop; launcher.torrent.session_stop = function () {"
         " launcher.file.write('cut.txt', '1'); kelvorBusy(5000); return stop.apply(this, arguments); };"
         " launcher.wnd.on_notify_icon_menu(3);"),
        ("after the session stopped, before the window closes",
         "var close = launcher.close; launcher.close = function () {"
         " launcher.file.write('cut.txt', '1'); kelvorBusy(5000); return close.apply(this, arguments); };"
         " launcher.wnd.on_notify_icon_menu(3);"),
    ]
    case = Case(launcher_path, "--publish", "1", "--rate", "128")
    resume = os.path.join(case.game, "launcher", "game.resume")
    cut = os.path.join(case.game, "cut.txt")
    try:
        for name, script in rows:
            page = case.page()
            state = page.wait("downloading", lambda s: s["phase"] in ("install", "downloading"), 60)
            if state["phase"] == "install":
                page.click_main()
            page.wait("downloading", lambda s: s["phase"] == "downloading" and (s["progress"] or 0) > 0.02, 60)
            saved_before = os.path.getmtime(resume) if os.path.exists(resume) else 0
            if os.path.exists(cut):
                os.remove(cut)
            page.run("window.crashMark = 1")
            page.run(BUSY + "; setTimeout(function () { %s }, 0)" % script)
            wait_for("the cut instant", lambda: os.path.exists(cut), 20)
            for pid in web_processes(page.launcher.proc.pid):
                os.kill(pid, signal.SIGKILL)
            code = page.launcher.wait_exit(60)
            output = page.launcher.output()
            harness.expect(code == 0, "exit code %s; output:\n%s" % (code, output))
            harness.expect("launcher page: quit taken over" in output, "the page shown again did not finish the Quit:\n" + output)
            harness.expect(os.path.getsize(resume) > 0 and os.path.getmtime(resume) > saved_before,
                           "no resume data saved by the Quit")
            page.launcher.wait_output_closed(60)
            page.close()
            print("ok   web process killed %s: the Quit finished" % name)
        page = case.page()
        state = page.wait("downloading again", lambda s: s["phase"] == "downloading" and (s["progress"] or 0) > 0, 60)
        expect_state(state, sawCheckingFiles=False, resumeRejected=False)
        page.quit()
        print("ok   the next start goes on from the resume data without a check")
    finally:
        case.close()

    # Quit chosen during an update waits for its end; the web process killed meanwhile: the
    # update is taken up again, and the launcher closes once it has ended.
    case = Case(launcher_path, "--publish", "2")
    try:
        case.install(1, manifest_version=1)
        tell(case.publisher, "archive slow")
        page = case.page()
        page.wait("downloading the update", lambda s: s["phase"] == "updating", 60)
        page.menu(flow_test.MENU_QUIT)
        page.wait("closing after the update", lambda s: s["status"] == "Closing after the update…", 10)
        tell(case.publisher, "archive fast")
        for pid in web_processes(page.launcher.proc.pid):
            os.kill(pid, signal.SIGKILL)
        code = page.launcher.wait_exit(90)
        harness.expect(code == 0, "exit code %s; output:\n%s" % (code, page.launcher.output()))
        harness.expect(read(os.path.join(case.game, "launcher", "installed.txt")) == b"2", "not updated")
        same_tree(os.path.join(case.published, "v2"), case.game)
        print("ok   web process killed while Quit waited for the update: updated to version 2, then closed")

        # The same cut just after the update ended, before the Quit went on.
        page = case.page()
        page.wait("ready", ready_at(2), 30)
        page.run("sessionStorage.setItem('kelvor.quitting', 'after-update')")
        for pid in web_processes(page.launcher.proc.pid):
            os.kill(pid, signal.SIGKILL)
        code = page.launcher.wait_exit(60)
        harness.expect(code == 0, "exit code %s; output:\n%s" % (code, page.launcher.output()))
        print("ok   web process killed after the update, before the Quit went on: closed")
    finally:
        case.close()


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


def window_manager_close():
    """What a window manager sends for Alt+F4 or its close button: WM_DELETE_WINDOW to every
    top-level window shown (the launcher's only, on the page's own X server)."""
    from harness import x11
    d = x11.Display()
    x = d.x
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    protocols = x.XInternAtom(d.display, b"WM_PROTOCOLS", 0)
    delete = x.XInternAtom(d.display, b"WM_DELETE_WINDOW", 0)
    root, parent = x11.Window(), x11.Window()
    children = ctypes.POINTER(x11.Window)()
    count = ctypes.c_uint()
    x.XQueryTree(d.display, d.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                 ctypes.byref(count))
    sent = 0
    for i in range(count.value):
        attributes = x11.WindowAttributes()
        if (not x.XGetWindowAttributes(d.display, children[i], ctypes.byref(attributes))
                or attributes.map_state != x11.IS_VIEWABLE or attributes.override_redirect):
            continue
        event = ClientMessage(type=33, window=children[i], message_type=protocols, format=32)
        event.data[0] = delete
        x.XSendEvent(d.display, children[i], 0, 0, ctypes.byref(event))
        sent += 1
    x.XFlush(d.display)
    harness.expect(sent > 0, "no window to close")


def case_close_cut(launcher_path):
    """The launcher closed without its page during a download (SIGTERM, a window manager's
    close): the next start goes on from all the download had, not from the page's last save."""
    rows = [
        ("SIGTERM", lambda page: os.kill(page.launcher.proc.pid, signal.SIGTERM)),
        ("a window manager's close", lambda page: window_manager_close()),
    ]
    case = Case(launcher_path, "--publish", "1", "--rate", "96")
    resume = os.path.join(case.game, "launcher", "game.resume")
    mtime = lambda: os.path.getmtime(resume) if os.path.exists(resume) else None
    try:
        page = case.page()
        install_until(page, 0.02)
        known = None  # the file as the launcher found it
        for name, close in rows:
            # The page's first save comes a few seconds after the download starts, the next one
            # only 15 s later; the cut comes between the two.
            wait_for("the page's first save", lambda: mtime() not in (None, known), 30)
            saved = mtime()
            at_save = page.state()["progress"]
            page.wait("data after the save", lambda s: s["progress"] > at_save + 0.08, 12)
            before = page.state()["progress"]
            harness.expect(mtime() == saved, "the page saved again")
            close(page)
            code = page.launcher.wait_exit(60)
            harness.expect(code == 0, "exit code %s; output:\n%s" % (code, page.launcher.output()))
            page.launcher.wait_output_closed(60)
            page.close()
            # No source: what the next start shows is what the resume data kept.
            tell(case.publisher, "seed off")
            known = mtime()
            page = case.page()
            state = page.wait("the download taken up", lambda s: "install started" in s["notes"]
                              and s["phase"] == "downloading" and (s["progress"] or 0) > 0, 30)
            expect_state(state, sawCheckingFiles=False, resumeRejected=False)
            harness.expect(state["progress"] >= before - 0.03,
                           "%s at %.3f: the next start has only %.3f" % (name, before, state["progress"]))
            print("ok   %s at %.0f%%: the next start goes on from %.0f%%" % (name, before * 100, state["progress"] * 100))
            tell(case.publisher, "seed on")
        page.quit()
    finally:
        case.close()


def mount_small(folder, size):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "kelvor-small", folder], check=True)


def disk_full(launcher_path, by_itself):
    case = Case(launcher_path, "--publish", "1", "--rate", "2048")
    files = os.path.join(case.game, "game")
    try:
        # Version 1 takes about 2.6 MB: the download stops part way.
        mount_small(files, "1600k")
        page = case.page()
        page.wait("Install offered", lambda s: s["phase"] == "install", 30)
        page.click_main()
        state = page.wait("disk full said", lambda s: s["phase"] == "retry", 60)
        expect_state(state, status=lambda t: t.startswith(DISK_FULL), label="Retry", enabled=True,
                     detail=lambda d: d != "")
        print("ok   disk full during the install: %r, details %r" % (state["status"], state["detail"]))
        # The engine tries the disk again every few seconds: the message stays while it is full
        # (to the last byte: a write that fits would be data flowing again).
        filler = os.path.join(files, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"f" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            state = page.state()
            expect_state(state, phase="retry", status=lambda t: t.startswith(DISK_FULL), label="Retry")
            time.sleep(0.2)
        print("ok   the message stays while the disk stays full")
        os.remove(filler)
        subprocess.run(["mount", "-o", "remount,size=8m", files], check=True)
        if not by_itself:
            page.click_main()
        state = page.wait("installed", ready_at(1), 60 if not by_itself else 90)
        same_tree(os.path.join(case.published, "v1"), case.game)
        page.quit()
        print("ok   space freed: the download went on%s and ended at version 1" % (" by itself" if by_itself else ""))
    finally:
        for page in case.pages:
            page.close()
        subprocess.run(["umount", files], check=False)
        case.close()


def case_disk_full(launcher_path):
    disk_full(launcher_path, False)


def case_disk_full_by_itself(launcher_path):
    """Needs the torrent engine to try the disk again by itself (optimistic_disk_retry)."""
    disk_full(launcher_path, True)


REFUSED_WITHIN = 10  # seconds from Install to the refusal said


def case_write_refused(launcher_path):
    """The folder the torrent writes the game's files into is read-only (the launcher's own
    files beside it stay writable): the torrent stops with its error, and the page says the
    folder cannot be written, at once and for good, instead of waiting for space."""
    case = Case(launcher_path, "--publish", "1")
    files = os.path.join(case.game, "game")
    os.makedirs(files)
    subprocess.run(["mount", "--bind", files, files], check=True)
    mounted = True
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", files], check=True)
        page = case.page()
        page.wait("Install offered", lambda s: s["phase"] == "install", 30)
        started = time.monotonic()
        page.click_main()
        # The engine first stops downloading as for a full disk, then the torrent stops with
        # the refusal: a poll between the two may show the full disk for a moment.
        state = page.wait("the refusal said", lambda s: s["status"] == CANNOT_WRITE, 30)
        took = time.monotonic() - started
        expect_state(state, phase="retry", label="Retry", enabled=True,
                     detail=lambda d: "Permission denied" in d or "Read-only" in d)
        harness.expect(took < REFUSED_WITHIN, "said only after %.1f s" % took)
        print("ok   read-only files folder: %r after %.1f s, details %r" % (state["status"], took, state["detail"]))
        # Past the engine's 5 s disk retry: the torrent stays stopped and the message stays.
        deadline = time.monotonic() + 7
        while time.monotonic() < deadline:
            expect_state(page.state(), phase="retry", status=CANNOT_WRITE, label="Retry")
            time.sleep(0.2)
        print("ok   the message stays; phases %s" % page.phases)
        subprocess.run(["umount", files], check=True)
        mounted = False
        page.click_main()
        page.wait("installed", ready_at(1), 60)
        same_tree(os.path.join(case.published, "v1"), case.game)
        page.quit()
        print("ok   the folder writable again: Retry went on and ended at version 1")
    finally:
        for page in case.pages:
            page.close()
        if mounted:
            subprocess.run(["umount", files], check=False)
        case.close()


def case_no_source(launcher_path):
    case = Case(launcher_path, "--publish", "1", "--rate", "256")
    try:
        page = case.page()
        install_until(page, 0.1)
        tell(case.publisher, "seed off")
        state = page.wait("no source said", lambda s: s["status"].startswith(NO_SOURCE), 45)
        expect_state(state, phase="downloading", label="Pause")
        page.quit()
        print("ok   seeder gone: %r" % state["status"])
    finally:
        case.close()


RESUMED_WITHIN = 12  # seconds; the engine's default reconnect delay held data for a minute


def wait_for_data(page, what, since):
    """The seconds from `since` until the download's progress grows past the first value the
    page has from the engine (a status with its byte counts; Resume shows the old progress at
    once)."""
    first = [None]

    def flowing(s):
        if s["phase"] != "downloading" or " of " not in s["detail"]:
            return False
        if first[0] is None:
            first[0] = s["progress"]
            return False
        return s["progress"] > first[0]

    page.wait(what, flowing, RESUMED_WITHIN + 5)
    took = time.monotonic() - since
    harness.expect(took < RESUMED_WITHIN, "%s: data only after %.1f s" % (what, took))
    return took


def case_resume_timing(launcher_path):
    """Needs the torrent engine to try a peer again soon after it was disconnected."""
    case = Case(launcher_path, "--publish", "1", "--rate", "96")
    try:
        page = case.page()
        install_until(page, 0.05)
        pause_download(page)
        time.sleep(2)
        page.click_main()
        took = wait_for_data(page, "data after Resume", time.monotonic())
        print("ok   Pause, Resume: data again after %.1f s" % took)

        # Killed mid-download; the next start takes the same listen port and goes on from the
        # resume data saved at the pause.
        harness.expect(os.path.getsize(os.path.join(case.game, "launcher", "game.resume")) > 0, "no resume data")
        progress = page.state()["progress"]
        page.launcher.kill()
        page.launcher.wait_output_closed(60)
        page.close()
        page = case.page()
        page.wait("download going on", lambda s: s["phase"] == "downloading", 30)
        took = wait_for_data(page, "data after kill -9 and a new start", time.monotonic())
        state = page.state()
        harness.expect(not state["sawCheckingFiles"], "the files were checked again: %s" % state)
        page.quit()
        print("ok   kill -9 at %d%%, new start: data again after %.1f s" % (progress * 100, took))
    finally:
        case.close()


def run_publisher_with_launcher(root, http_port, env):
    """The local publisher starting the launcher itself, as ./setup.sh does (on one port each
    time, as there: the resume data keeps the tracker's address)."""
    launcher_env = dict(os.environ)
    launcher_env.update(env)
    return subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "scripts", "local_publisher.py"), "--work", root,
         "--launcher", LAUNCHER[0], "--port", str(http_port), "--rate", "256", "--publish", "1", "--",
         "--enable-logging"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        errors="replace", env=launcher_env, start_new_session=True)


LAUNCHER = [None]


def case_signals(launcher_path):
    LAUNCHER[0] = launcher_path
    root = tempfile.mkdtemp(prefix="kelvor-page-signals-")
    xvfb = harness.start_xvfb()
    runtime = os.path.join(root, "run")
    os.mkdir(runtime, 0o700)
    procs = []
    try:
        game = os.path.join(root, "launcher", "game")
        resume = os.path.join(game, "launcher", "game.resume")
        http_port = harness.free_port()
        for round_, how in enumerate(("SIGINT to the publisher and the launcher", "SIGTERM to the launcher")):
            port = harness.free_port()
            env = {"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % port, "XDG_RUNTIME_DIR": runtime,
                   "GDK_BACKEND": "x11", "KELVOR_CLIENT_SECONDS": "1"}
            env.update(harness.NO_SESSION)
            env.update(harness.sanitizer_env(launcher_path))
            proc = run_publisher_with_launcher(root, http_port, env)
            procs.append(proc)
            lines = []
            reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
            reader.start()
            inspector = harness.Inspector(port)

            def state():
                # A loaded machine may take a while to show the restarted launcher's page.
                try:
                    text = inspector.evaluate_in(lambda url: url == flow_test.PAGE,
                                                 "window.kelvor ? JSON.stringify(kelvor.snapshot()) : ''", 60)
                except harness.Failure as failure:
                    stacks = "".join(harness.stacks_of(pid) for pid in harness.child_processes(proc.pid, "kelvor"))
                    raise harness.Failure("%s; output:\n%s\nthe launcher:\n%s" % (failure, "".join(lines), stacks))
                return flow_test.json.loads(text) if text else None

            deadline = time.monotonic() + 90
            while True:
                s = state()
                if s and round_ == 0 and s["phase"] == "install":
                    inspector.evaluate_in(lambda url: url == flow_test.PAGE,
                                          "document.getElementById('main').click()")
                if s and s["phase"] == "downloading" and (s["progress"] or 0) > 0.2 + 0.3 * round_ and \
                        os.path.exists(resume):
                    break
                harness.expect(time.monotonic() < deadline, "no download; state %s; output:\n%s" % (s, "".join(lines)))
                time.sleep(0.3)
            harness.expect(round_ == 0 or not s["sawCheckingFiles"], "the files were checked again: %s" % s)
            if round_ == 0:
                os.killpg(proc.pid, signal.SIGINT)
            else:
                launcher = harness.child_processes(proc.pid, "kelvor")
                harness.expect(launcher, "no launcher below the publisher")
                os.kill(launcher[0], signal.SIGTERM)
            code = proc.wait(40)
            reader.join(10)
            output = "".join(lines)
            harness.expect(code == 0 and "Traceback" not in output, "publisher ended with %s:\n%s" % (code, output))
            harness.expect(os.path.getsize(resume) > 0, "no resume data")
            print("ok   %s: clean end at %d%%" % (how, s["progress"] * 100))
    finally:
        for proc in procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(10)
        xvfb.kill()
        xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)


def case_page_details(launcher_path):
    case = Case(launcher_path, "--publish", "2")
    wm = None
    try:
        case.install(2)
        page = case.page()
        # Without a tray the page's close minimises the window, which takes a window manager.
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        page.wait("ready", ready_at(2), 30)
        focusable = page.run("Array.prototype.map.call(document.querySelectorAll('#menu a'), function (a) {"
                             " a.focus(); return document.activeElement === a; })")
        harness.expect(focusable == [True, True], "tabs that take no focus: %s" % focusable)
        page.run("var g = document.querySelector('#menu a[data-tab=game]'); g.focus();"
                 "g.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        harness.expect(page.run("!!document.getElementById('repair')"), "Enter did not open the Game tab")
        page.run("document.getElementById('close').click()")
        page.wait("hidden", lambda s: s["hidden"], 10)
        harness.second_start(case.home, [])
        page.wait("shown by a second start", lambda s: not s["hidden"], 10)
        # This machine has no sound device: the engine must not try to open one.
        sound = [line for line in page.launcher.lines if line.startswith(("ALSA lib", "AL lib"))]
        page.quit()
        harness.expect(not sound, "sound device errors:\n" + "\n".join(sound))
        print("ok   tabs focusable and opened with Enter; hidden follows a second start; no sound errors")
    finally:
        if wm:
            wm.kill()
            wm.wait(10)
        case.close()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        CASES[args.case](args.launcher)
    except harness.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("PASSED: %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
