#!/usr/bin/env bash
# Runs the test suite on a machine that is busy on purpose: stress-ng keeps
# every core at work while CTest starts twice as many tests as there are
# cores. A test that passes only on a quiet machine fails here. Not part of
# CI; run it by hand after a change to tests or to anything with a time limit.
# Usage: scripts/test-under-load.sh [ROUNDS] [preset ...]
#        (default: 3 rounds, presets default and sanitize)
# Each round's CTest output goes to build/<preset>/load-round-<N>.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

rounds=${1:-3}
shift || true
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize)
case $rounds in '' | *[!0-9]*) echo "ROUNDS must be a number" >&2; exit 2 ;; esac

"$top/scripts/install-deps.sh"
if ! command -v stress-ng >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq stress-ng >/dev/null
fi

cores=$(nproc)
stress_pid=
stop_stress() {
    if [ -n "$stress_pid" ]; then
        kill "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
        stress_pid=
    fi
}
trap stop_stress EXIT

summary=()
failed=0
for preset in "${presets[@]}"; do
    echo "=== $preset build"
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    for round in $(seq "$rounds"); do
        log="build/$preset/load-round-$round.log"
        echo "=== $preset round $round of $rounds: ctest -j $((2 * cores)) beside stress-ng --cpu $cores"
        stress-ng --cpu "$cores" --quiet &
        stress_pid=$!
        status=0
        ctest --preset "$preset" -j "$((2 * cores))" >"$log" 2>&1 || status=$?
        stop_stress
        result=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no result (CTest exit $status)")
        summary+=("$preset round $round: $result")
        echo "${summary[-1]}"
        if [ "$status" -ne 0 ]; then
            failed=1
            sed -n '/^The following tests FAILED:/,$p' "$log"
        fi
    done
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
