#!/usr/bin/env python3
"""Runs a command on a virtual X server of its own (with what a sanitizer build needs for the
engine's processes); exits with the command's exit code.

Usage: with_xvfb.py COMMAND [ARGUMENT...]
"""
import os
import subprocess
import sys

from harness import NO_SESSION, sanitizer_env, virtual_display

if __name__ == "__main__":
    with virtual_display():
        code = subprocess.call(sys.argv[1:], env=dict(os.environ, **NO_SESSION, **sanitizer_env(sys.argv[1])))
    sys.exit(code)
