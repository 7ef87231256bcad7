#!/usr/bin/env python3
"""The launcher page's whole flow in the real launcher against the local publisher, on loopback
(the CTest entry runs it in a network namespace of its own). Every step is read from the page
itself (kelvor.snapshot() through the engine's inspector), never guessed from timing:

  1. install: the page offers Install; a click starts the download from the seeder;
  2. quit from the tray menu during the download: the resume data is saved, the launcher ends;
  3. a new start goes on from the resume data without checking the files, and finishes: the
     files are those of version 1, byte for byte;
  4. the publisher publishes version 2: a new start applies the patch archive; the files are
     those of version 2 and the deleted file is gone;
  5. play: the stand-in client runs, its exit reaches the page; close hides to the tray, the
     tray's Open brings the window back;
  6. a deleted and a truncated file: the Game tab's verify-and-repair checks the torrent's
     files, fetches what differs, applies the archive again and ends at version 2 byte for
     byte; Quit ends the launcher.

Usage: flow_test.py --launcher BUILD/kelvor-launcher
"""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

PAGE = "launcher://launcher_page/index.html"
MENU_OPEN, MENU_QUIT = 0, 3


class Page:
    """One launcher on the launcher page; its state comes from the page."""

    def __init__(self, home, extra_env):
        # Each launcher gets a virtual X server and an inspector port of its own: an X server
        # that outlived a launcher sometimes left the next one waiting for its first answer.
        self.xvfb = harness.start_xvfb()
        home.inspector_port = harness.free_port()
        self.launcher = harness.Launcher(home, ["--url=" + PAGE], env=home.env(extra_env))
        self.inspector = harness.Inspector(home.inspector_port)
        self.phases = []
        # The inspector is asked only once the page runs.
        self.launcher.wait_line(r"launcher page: page started", 60)

    def run(self, script):
        try:
            return self.inspector.evaluate_in(lambda url: url == PAGE, script)
        except harness.Failure as failure:
            raise harness.Failure("%s; output:\n%s" % (failure, self.launcher.output()))

    def state(self):
        text = self.run("window.kelvor ? JSON.stringify(kelvor.snapshot()) : ''")
        return json.loads(text) if text else None

    def wait(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        state = None
        while time.monotonic() < deadline:
            state = self.state()
            if state and (not self.phases or self.phases[-1] != state["phase"]):
                self.phases.append(state["phase"])
            if state and predicate(state):
                return state
            time.sleep(0.2)
        raise harness.Failure("%s: not reached in %d s; last state %s; output:\n%s"
                              % (what, timeout, state, self.launcher.output()))

    def click_main(self):
        self.run("document.getElementById('main').click()")

    def menu(self, index):
        self.run("launcher.wnd.on_notify_icon_menu(%d)" % index)

    def quit(self):
        # Chosen just after the inspector has answered: the launcher may end before an answer
        # that came later could go out. A second Quit, should one be asked, does nothing.
        self.run("setTimeout(function () { launcher.wnd.on_notify_icon_menu(%d); }, 200)" % MENU_QUIT)
        code = self.launcher.wait_exit(60)
        harness.expect(code == 0, "exit code %s; output:\n%s" % (code, self.launcher.output()))
        # The engine's processes end after the launcher; the next launcher needs the data folder.
        self.launcher.wait_output_closed(60)
        self.close()

    def close(self):
        self.launcher.kill()
        if self.xvfb.poll() is None:
            self.xvfb.kill()
            self.xvfb.wait(10)


def repair_from_game_tab(page):
    """Opens the Game tab and chooses its verify-and-repair."""
    page.run("document.querySelector('#menu a[data-tab=game]').click()")
    page.wait("repair offered", lambda s: s["canRepair"], 10)
    page.run("document.getElementById('repair').click()")
    page.wait("repair started", lambda s: "repair started" in s["notes"], 10)


def start_publisher(root, *args):
    """The local publisher, serving only: (process, its address, its folder)."""
    publisher = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "scripts", "local_publisher.py"), "--work", root,
         "--serve-only", "--port", "0"] + list(args),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = publisher.stdout.readline().split()
    harness.expect(ready[:1] == ["READY"], "the publisher did not start")
    return publisher, ready[1], ready[2]


def tell(publisher, line):
    """A command to the publisher (see local_publisher.py), once it has been carried out."""
    publisher.stdin.write(line + "\n")
    publisher.stdin.flush()
    answer = publisher.stdout.readline().strip()
    harness.expect(answer == "DONE " + line, "the publisher answered %r to %r" % (answer, line))


def launcher_home(launcher_path, root, address):
    """A launcher folder whose game folder "game" names the publisher."""
    home = harness.Home(launcher_path, root)
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
    os.mkdir(os.path.join(home.dir, "game"))
    with open(os.path.join(home.dir, "game", "publisher.txt"), "w") as f:
        f.write(address)
    return home


def clean_up(pages, publisher, root):
    for page in pages:
        page.close()
    if publisher:
        publisher.stdin.close()
        publisher.wait(20)
    shutil.rmtree(root, ignore_errors=True)


def same_tree(expected, actual):
    """Every file of `expected` is in `actual` with the same bytes."""
    for folder, _, names in os.walk(expected):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), expected)
            got = os.path.join(actual, rel)
            harness.expect(os.path.isfile(got) and filecmp.cmp(os.path.join(folder, name), got, shallow=False),
                           "%s differs from the publisher's" % rel)


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-page-flow-")
    publisher = None
    pages = []
    try:
        publisher, address, published = start_publisher(root, "--publish", "1", "--rate", "384")
        home = launcher_home(launcher_path, root, address)
        game = os.path.join(home.dir, "game")
        env = {"KELVOR_CLIENT_SECONDS": "1"}
        resume = os.path.join(game, "launcher", "game.resume")
        installed = os.path.join(game, "launcher", "installed.txt")

        # 1, 2: install, quit during the download.
        page = Page(home, env)
        pages.append(page)
        state = page.wait("Install offered", lambda s: s["phase"] == "install", 60)
        harness.expect(state["label"] == "Install" and state["enabled"] and state["current"] == 1, state)
        page.click_main()
        state = page.wait("downloading", lambda s: s["phase"] == "downloading" and (s["progress"] or 0) >= 0.15, 60)
        harness.expect(state["label"] == "Pause", state)
        page.quit()
        harness.expect(os.path.getsize(resume) > 0, "no resume data after quitting")
        harness.expect(not os.path.exists(installed), "installed before the download finished")
        print("ok   install started, quit during the download at %d%%" % (state["progress"] * 100))

        # 3: the next start resumes without a full check.
        page = Page(home, env)
        pages.append(page)
        state = page.wait("installed", lambda s: s["phase"] == "ready", 90)
        harness.expect(not state["sawCheckingFiles"] and not state["resumeRejected"],
                       "the files were checked again: %s" % state)
        harness.expect("install started" in state["notes"] and state["installed"] == 1 and state["label"] == "Play",
                       "phases %s, state %s" % (page.phases, state))
        same_tree(os.path.join(published, "v1"), game)
        page.quit()
        print("ok   resumed without a check and installed version 1; phases %s" % page.phases)

        # 4: version 2 is published; the next start updates.
        tell(publisher, "publish 2")
        page = Page(home, env)
        pages.append(page)
        state = page.wait("updated", lambda s: s["phase"] == "ready" and s["installed"] == 2, 90)
        harness.expect("update finished" in state["notes"] and not state["error"], state)
        same_tree(os.path.join(published, "v2"), game)
        harness.expect(not os.path.exists(os.path.join(game, "game", "data", "old.pak")), "old.pak not deleted")
        with open(installed) as f:
            harness.expect(f.read() == "2", "installed.txt")
        print("ok   updated to version 2 with the patch archive; phases %s" % page.phases)

        # 5: play, the tray, quit.
        page.click_main()
        state = page.wait("playing", lambda s: s["phase"] == "playing", 20)
        harness.expect(state["label"] == "Playing…" and not state["enabled"] and state["clients"] == 1, state)
        state = page.wait("client ended", lambda s: s["exits"] == 1, 30)
        harness.expect(state["phase"] == "ready" and state["clients"] == 0, state)
        harness.expect(any("stand-in client, version 2, arguments: -w" in line for line in page.launcher.lines),
                       "no output of the client:\n" + page.launcher.output())
        page.run("document.getElementById('close').click()")
        page.wait("hidden to the tray", lambda s: s["hidden"], 10)
        page.menu(MENU_OPEN)
        page.wait("back from the tray", lambda s: not s["hidden"], 10)
        print("ok   played; the client's exit reached the page; tray hide and open")

        # 6: damage after install; the Game tab's verify-and-repair ends at version 2 again.
        data = os.path.join(game, "game", "data")
        os.remove(os.path.join(data, "tides.pak"))
        with open(os.path.join(data, "world.pak"), "r+b") as f:
            f.truncate(700000)
        repair_from_game_tab(page)
        state = page.wait("repaired", lambda s: s["phase"] == "ready" and "update finished" in s["notes"][-3:], 90)
        harness.expect(state["installed"] == 2 and not state["error"] and state["work"] is None, state)
        same_tree(os.path.join(published, "v2"), game)
        page.quit()
        print("ok   damaged files repaired from the Game tab; phases %s" % page.phases)
    finally:
        clean_up(pages, publisher, root)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
