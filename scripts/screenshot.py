#!/usr/bin/env python3
"""Takes the README's picture of the launcher at work: the real launcher on its embedded page,
against the local publisher, on a virtual X server, captured while it downloads the game.

Usage: scripts/screenshot.py [--launcher build/kelvor-launcher] [--out docs/launcher.png]
Needs ImageMagick's import (Debian package imagemagick).
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
sys.path.insert(0, os.path.join(ROOT, "tests", "launcher_page"))
from flow_test import Page, clean_up, launcher_home, start_publisher  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", default=os.path.join(ROOT, "build", "kelvor-launcher"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "launcher.png"))
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="kelvor-screenshot-")
    publisher = page = None
    try:
        publisher, address, _ = start_publisher(root, "--rate", "96")
        page = Page(launcher_home(args.launcher, root, address), {})
        page.wait("Install offered", lambda s: s["phase"] == "install", 60)
        page.click_main()
        page.wait("downloading", lambda s: s["phase"] == "downloading" and (s["progress"] or 0) >= 0.45, 120)
        # The window is centred on the screen; the page says where it is.
        x, y = page.run("[window.screenX, window.screenY]")
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        subprocess.run(["import", "-window", "root", "-crop", "900x600+%d+%d" % (x, y), "+repage",
                        "-strip", args.out], check=True)
        print("wrote %s" % args.out)
    finally:
        clean_up([page] if page else [], publisher, root)


if __name__ == "__main__":
    sys.exit(main())
