#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz", clang) and runs each for a
# share of a bounded time, starting from the seeds in fuzz/corpus.
# Usage: scripts/fuzz.sh [total seconds]   (default: 60)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
total=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

mapfile -t harnesses < <(find build/fuzz/fuzz -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x | sort)
if [ ${#harnesses[@]} -eq 0 ]; then
    echo "no fuzz harnesses were built" >&2
    exit 1
fi
each=$(( total / ${#harnesses[@]} ))
[ "$each" -ge 5 ] || each=5

findings="$top/build/fuzz/findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for harness in "${harnesses[@]}"; do
    name=$(basename "$harness")
    name=${name%_fuzzer}
    corpus="$work/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    echo "=== $name (${each}s)"
    if ! "$harness" -max_total_time="$each" -max_len=131072 -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$findings/$name-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
        >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        echo "$name failed; the input that shows it is in $findings" >&2
        exit 1
    fi
    tail -n 12 "$work/$name.log"
done
