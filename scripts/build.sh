#!/usr/bin/env bash
# Builds targets of the normal build (build/default) for the start and
# install commands: configures it only when it never was (afterwards the
# build configures itself again when a CMakeLists.txt changes), and shows a
# progress line instead of the compilers' output. The whole output goes to
# build/default/build.log; when the build fails, its end is shown.
# Usage: scripts/build.sh TARGET...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=$top/build/default
log=$build/build.log

if [ ! -f "$build/build.ninja" ] || [ ! -d "$build/apps/Quendra Server.app" ]; then
    echo "Building Quendra for the first time: this takes some minutes."
fi
mkdir -p "$build"
: >"$log"
# The log's end, when the build failed.
failed() {
    echo "The build failed; the end of its output (all of it is in $log):" >&2
    tail -n 40 "$log" >&2
    exit 1
}
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset default >>"$log" 2>&1 || failed
fi

# Ninja names each finished step "[done/total]" first; the line shows the share.
marker="quendra-build-status:"
status=1
shown=-1
while IFS= read -r line; do
    if [[ $line == "$marker "* ]]; then
        status=${line#"$marker "}
        continue
    fi
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done_steps=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    # "[0/N]" is the check of the source folders, also when there is nothing to build.
    [ "$done_steps" -gt 0 ] || continue
    percent=$((done_steps * 100 / total))
    if [ -t 1 ]; then
        [ "$percent" -eq "$shown" ] ||
            printf '\rBuilding: %3d%% (%d of %d steps)' "$percent" "$done_steps" "$total"
    elif [ "$shown" -lt 0 ] || [ $((percent / 10)) -ne $((shown / 10)) ]; then
        printf 'Building: %3d%% (%d of %d steps)\n' "$percent" "$done_steps" "$total"
    fi
    shown=$percent
done < <(
    # Ninja itself: cmake --build would add a fifth of a second to every start.
    status=0
    NINJA_STATUS='[%f/%t] ' ninja -C "$build" "$@" 2>&1 || status=$?
    echo "$marker $status"
)
[ "$shown" -ge 0 ] && [ -t 1 ] && printf '\n'
[ "$status" -eq 0 ] || failed
