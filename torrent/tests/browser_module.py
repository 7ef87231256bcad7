#!/usr/bin/env python3
"""The BitTorrent engine's module in the real launcher, which loads it on the page's first
torrent call. Run inside a network namespace of its own (the CTest entries do).
  loaded:        the page's first torrent calls, made while it loads and in one turn, answer in
                 their order;
  missing:       no module beside the launcher;
  not_a_module:  a file of another kind in its place;
  other_release: the module of another release in its place.
In the last three each session_start is refused with the engine's error at once, the page's
other calls keep working and the launcher closes as ever.

Usage: browser_module.py --launcher EXE [--other-module FILE] CASE
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
MODULE = "kelvor-torrent.so"

# Each case: what lies in the module's place, and the text the refusal holds.
CASES = {
    "loaded": (None, None),
    "missing": ("nothing", "cannot open shared object file"),
    "not_a_module": ("text", "invalid ELF header"),
    "other_release": ("other", "not the module of kelvor-launcher"),
}


def run_case(args, root):
    home, _ = harness.game_home(harness.Context(args.launcher, PAGES, root))
    replacement, why = CASES[args.case]
    module = os.path.join(home.dir, MODULE)
    if replacement:
        os.unlink(module)
    if replacement == "text":
        with open(module, "w") as f:
            f.write("not a module\n" * 100)
    elif replacement == "other":
        shutil.copy(args.other_module, module)
    query = "?engine=loaded" if not replacement else "?engine=missing&why=" + why.replace(" ", "%20")
    url = "file://%s%s" % (os.path.join(PAGES, "torrent_module.html"), query)
    launcher = harness.Launcher(home, ["--url=" + url])
    try:
        code = launcher.wait_exit(60)
    finally:
        launcher.kill()
    for note in launcher.notes("refused"):
        print("refused: " + note)
    harness.expect_page_passed(launcher)
    harness.expect(code == 0, "exit code %s; output:\n%s" % (code, launcher.output()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--other-module")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    return harness.run_in_folder(lambda root: run_case(args, root), True, "passed",
                                 "kelvor-torrent-module-")


if __name__ == "__main__":
    sys.exit(main())
