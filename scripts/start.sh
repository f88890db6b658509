#!/usr/bin/env bash
# Installs what is missing, builds Quendra and starts its main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset default >/dev/null
cmake --build --preset default
# The main job until the server app exists: the server process with its seven
# services and the Workspace on http://127.0.0.1:58090, in the foreground
# until Ctrl-C.
exec "$top/scripts/run-server.sh"
