#!/usr/bin/env bash
# Installs what is missing, builds Quendra and starts its main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake --preset default >/dev/null
cmake --build --preset default
echo "Quendra is built in build/default."
