#!/usr/bin/env bash
# Starts a game publisher on 127.0.0.1 and the launcher against it (scripts/local_publisher.py):
# the launcher installs the game over BitTorrent, updates it with a patch archive and starts the
# stand-in client. Files go to build/local-publisher/; --fresh starts with an empty game folder.
# Arguments after "--" go to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 scripts/local_publisher.py --work build/local-publisher \
  --launcher build/kelvor-launcher "$@"
