#!/usr/bin/env bash
# Runs the Quendra server process in the foreground, from the server
# resources that the build packages, until Ctrl-C. Its status lines go to the
# terminal; its logs to the data folder's logs folder.
#
# Data folder: $QUENDRA_MAC_DATA, else ~/Library/Application Support/Quendra.
# Resources: $QUENDRA_SERVER_RESOURCES, else build/default/serverside/Resources.
# The Workspace answers on http://127.0.0.1:58090 ($QUENDRA_WORKSPACE_PORT).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
resources=${QUENDRA_SERVER_RESOURCES:-$top/build/default/serverside/Resources}
data=${QUENDRA_MAC_DATA:-$HOME/Library/Application Support/Quendra}

# Absolute paths: the server runs in the payload folder, and the uninstaller
# recognises it by the folders on its command line.
case $resources in /*) ;; *) resources=$PWD/$resources ;; esac
case $data in /*) ;; *) data=$PWD/$data ;; esac

python=$resources/runtime/python/bin/python3
if [ ! -x "$python" ] || [ ! -f "$resources/server.py" ]; then
    echo "run-server.sh: no server resources in $resources; build first:" >&2
    echo "  cmake --preset default && cmake --build --preset default" >&2
    exit 1
fi

cd "$resources/payload"
export PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1 PYTHONUNBUFFERED=1
# exec: the server is this very process, so Ctrl-C reaches it and it stops
# its services in order.
exec "$python" "$resources/server.py" run --data "$data" --runtime "$resources/runtime" --payload "$resources/payload"
