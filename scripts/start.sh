#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the server resources and
# the three apps, nothing else) and starts Quendra's main job.
#
# With a display (DISPLAY or WAYLAND_DISPLAY set): installs the apps into
# ~/Applications (scripts/install.sh) and starts the installed Quendra
# Server, whose dashboard starts and stops the server; when it runs already,
# it is left installed as it is (its server runs from inside it) and its
# dashboard comes forward. The app stays after this script ends.
#
# Without a display: the server process itself, in the foreground, with its
# seven services and the Workspace. Once the Workspace answers, its address
# and how to stop the server are printed; the server's status lines go to
# the terminal. Ctrl-C (or SIGTERM to this script) stops it cleanly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target serverside_resources quendra_bundles

if [ -n "${DISPLAY-}" ] || [ -n "${WAYLAND_DISPLAY-}" ]; then
    app="${HOME%/}/Applications/Quendra Server.app/Contents/MacOS/QuendraServer"
    installed=$(realpath -m "$app")
    running=no
    for exe in /proc/[0-9]*/exe; do
        if [ "$(readlink "$exe" 2>/dev/null)" = "$installed" ]; then
            running=yes
            break
        fi
    done
    if [ "$running" = yes ]; then
        echo "Quendra Server is running: not installed anew (quit it first to update)."
    else
        "$top/scripts/install.sh" "$top/build/default"
    fi
    log=$(mktemp "${TMPDIR:-/tmp}/quendra-start.XXXXXX")
    trap 'rm -f "$log"' EXIT
    # A session of its own: the app outlives this terminal.
    setsid "$app" </dev/null >"$log" 2>&1 &
    started=$!
    # A launch that hands over to the running app ends at once; one that
    # fails ends soon, and says why.
    for _ in $(seq 30); do
        kill -0 "$started" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$started" 2>/dev/null; then
        status=0
        wait "$started" || status=$?
        if [ "$status" -ne 0 ]; then
            echo "start.sh: Quendra Server did not start:" >&2
            cat "$log" >&2
            exit "$status"
        fi
        echo "Quendra Server is running already; its dashboard is in front."
        exit 0
    fi
    echo
    echo "Quendra Server is running. Start Server on its dashboard starts the seven"
    echo "services; the Workspace then answers on http://127.0.0.1:${QUENDRA_WORKSPACE_PORT:-58090}/graph."
    echo "Quit it from its Server menu or its tray item; it stops the server first."
    exit 0
fi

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
