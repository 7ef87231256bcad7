#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds into build/ and starts the launcher.
# With --no-run it stops after the build.
set -euo pipefail
cd "$(dirname "$0")"

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
packages=$(grep -v '^#' scripts/debian-packages.txt | tr '\n' ' ')
$sudo apt-get -o DPkg::Lock::Timeout=300 update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q $packages

cmake -S . -B build -G Ninja
cmake --build build

if [ "${1:-}" != "--no-run" ] && [ -x build/kelvor-launcher ]; then
  exec build/kelvor-launcher
fi
