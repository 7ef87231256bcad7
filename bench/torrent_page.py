#!/usr/bin/env python3
"""One download through the real launcher for bench/run-torrent.sh, on a virtual X server of its
own: the page bench/torrent_page.html downloads TORRENT from the seeder that connects to PORT,
with the alert mask MASK. Prints one line:
  RESULT SECONDS WORST_GET_STATUS_MS ALERTS TIMER_LATE_MS LAUNCHER_PEAK_MIB WEB_PEAK_MIB

Usage: torrent_page.py LAUNCHER TORRENT PORT MASK
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))
import harness  # noqa: E402


def peak_mib(pid):
    return (harness.proc_status_kib(pid, "VmHWM") or 0) / 1024


def main():
    launcher_exe, torrent, port, mask = sys.argv[1:5]
    root = tempfile.mkdtemp(prefix="kelvor-torrent-page-")
    xvfb = harness.start_xvfb()
    try:
        home = harness.Home(launcher_exe, root)
        home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        os.mkdir(os.path.join(home.dir, "game"))
        url = "file://%s?torrent=%s&port=%s&mask=%s" % (
            os.path.join(HERE, "torrent_page.html"), torrent, port, mask)
        launcher = harness.Launcher(home, ["--url=" + url])
        launcher.wait_line(r"KV-NOTE done", 600)
        web = max([peak_mib(c) for c in harness.child_processes(launcher.proc.pid, harness.WEB_PROCESS)] or [0])
        own = peak_mib(launcher.proc.pid)
        launcher.wait_exit(60)
        result = launcher.notes("result")[0]
        print("RESULT %s %.0f %.0f" % (result, own, web))
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
