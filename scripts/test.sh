#!/usr/bin/env bash
# Installs what is missing, then builds and tests Quendra twice: the normal
# build and the AddressSanitizer + UndefinedBehaviorSanitizer build.
# Usage: scripts/test.sh [preset ...]   (default: default sanitize)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize)
for preset in "${presets[@]}"; do
    echo "=== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "=== $preset tests"
    ctest --preset "$preset"
done
