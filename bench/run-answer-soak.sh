#!/usr/bin/env bash
# The web process's growth while a page polls a status-like call every 250 ms, against the bare
# WebKitGTK program polling the same way. Usage: bench/run-answer-soak.sh [SECONDS] (default 3600)
set -euo pipefail
cd "$(dirname "$0")/.."
exec bench/run-browser.sh --soak "${1:-3600}"
