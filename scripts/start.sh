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
# seven services and the Workspace (scripts/foreground-server.py). Its state
# shows as one line per change; once all seven services of this server run,
# the Workspace address and how to stop the server are printed. A start that
# fails says why, stops what it started and ends with a non-zero status.
# Ctrl-C (or SIGTERM to this script) stops the server cleanly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" serverside_resources quendra_bundles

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

exec /usr/bin/python3 "$top/scripts/foreground-server.py"
