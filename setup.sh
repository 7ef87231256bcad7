#!/usr/bin/env bash
# Installs what the build needs (Debian packages, the launcher page's script libraries from npm),
# builds into build/ and starts the launcher on a local publisher (scripts/local-publisher.sh).
# With --no-run it stops after the build; other arguments (--fresh) go to the local publisher.
set -euo pipefail
cd "$(dirname "$0")"

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
packages=$(grep -v '^#' scripts/debian-packages.txt | tr '\n' ' ')
$sudo apt-get -o DPkg::Lock::Timeout=300 update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q $packages
# Debian's nodejs comes without npm; a nodejs that bundles npm conflicts with Debian's npm.
if ! command -v npm > /dev/null; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q npm
fi
(cd vendor && npm ci --no-audit --no-fund)

cmake -S . -B build -G Ninja
cmake --build build

if [ "${1:-}" != "--no-run" ] && [ -x build/kelvor-launcher ]; then
  exec scripts/local-publisher.sh "$@"
fi
