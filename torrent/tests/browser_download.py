#!/usr/bin/env python3
"""The torrent page API in the real launcher: a page downloads a payload from a seeding session
on loopback through launcher.torrent.*, and the files must match. Run inside a network
namespace of its own (the CTest entry does).

Usage: browser_download.py --launcher EXE --seed-tool EXE --harness DIR
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--seed-tool", required=True)
    parser.add_argument("--harness", required=True, help="folder of the browser test harness")
    args = parser.parse_args()
    sys.path.insert(0, args.harness)
    import harness

    root = tempfile.mkdtemp(prefix="kelvor-torrent-browser-")
    xvfb = seeder = None
    try:
        xvfb = harness.start_xvfb()
        home = harness.Home(args.launcher, root)
        home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        game = os.path.join(home.dir, "game")
        os.mkdir(game)
        port = harness.free_port()
        work = os.path.join(root, "seed-work")
        seeder = subprocess.Popen([args.seed_tool, work, str(port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        ready = seeder.stdout.readline().split()
        harness.expect(ready[:1] == ["READY"], "the seeder did not start")
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "torrent_download.html")
        url = "file://%s?torrent=%s&port=%d" % (page, ready[1], port)
        launcher = harness.Launcher(home, ["--url=" + url])
        code = launcher.wait_exit(150)
        results = launcher.results()
        for r in results:
            print("%s %s%s" % ("ok  " if r["ok"] else "FAIL", r["name"],
                               "" if r["ok"] else " -- " + str(r["detail"])))
        harness.expect(any(harness.DONE_RE.search(line) for line in launcher.lines),
                       "the page did not finish; output:\n" + launcher.output())
        harness.expect(all(r["ok"] for r in results), "checks failed")
        harness.expect(code == 0, "exit code %s" % code)
        seed = os.path.join(work, "seed", "payload")
        for folder, _, files in os.walk(seed):
            for name in files:
                rel = os.path.relpath(os.path.join(folder, name), seed)
                got = os.path.join(game, "payload", rel)
                harness.expect(os.path.exists(got) and filecmp.cmp(os.path.join(folder, name), got, shallow=False),
                               "%s differs" % rel)
        harness.expect(os.path.getsize(os.path.join(game, "resume.dat")) > 0, "no resume data")
        harness.expect(not os.path.exists(os.path.join(game, "resume.dat.tmp")), "resume.dat.tmp left")
    except harness.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        if seeder:
            seeder.stdin.close()
            seeder.wait(10)
        if xvfb:
            xvfb.terminate()
            xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
