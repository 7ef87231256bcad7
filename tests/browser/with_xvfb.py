#!/usr/bin/env python3
"""Runs a command on a virtual X server of its own (with what a sanitizer build needs for the
engine's processes); exits with the command's exit code.

Usage: with_xvfb.py COMMAND [ARGUMENT...]
"""
import os
import subprocess
import sys

from harness import NO_SESSION, sanitizer_env, start_xvfb

if __name__ == "__main__":
    server = start_xvfb()
    try:
        code = subprocess.call(sys.argv[1:], env=dict(os.environ, **NO_SESSION, **sanitizer_env(sys.argv[1])))
    finally:
        server.terminate()
        server.wait(10)
    sys.exit(code)
