#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the server resources and
# the three apps, nothing else) and starts Quendra's main job: until the
# server app supervises it, the server process itself, with its seven
# services and the Workspace. Once the Workspace answers, its address and
# how to stop the server are printed; the server's status lines go to the
# terminal. Ctrl-C (or SIGTERM to this script) stops it cleanly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target serverside_resources quendra_bundles

port=${QUENDRA_WORKSPACE_PORT:-58090}
workspace="http://127.0.0.1:$port/graph"

"$top/scripts/run-server.sh" &
server=$!
# The server stops its services in order on SIGTERM or SIGINT; this script
# only passes the request on and waits.
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM

ready=no
while kill -0 "$server" 2>/dev/null; do
    if curl -fsS -o /dev/null --max-time 2 "$workspace" 2>/dev/null; then
        ready=yes
        break
    fi
    sleep 0.5
done
if [ "$ready" = yes ]; then
    echo
    echo "Quendra is running. Workspace: $workspace"
    echo "Stop it with Ctrl-C (or: kill $$); the server stops its services first."
    echo
fi

# A trap interrupts wait; wait again until the server has really ended.
status=0
while :; do
    wait "$server" && status=0 || status=$?
    kill -0 "$server" 2>/dev/null || break
done
exit "$status"
