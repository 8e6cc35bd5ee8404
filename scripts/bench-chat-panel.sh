#!/bin/bash
# The chat panel's first opening in fresh processes: the shortcut to the painted panel, the
# first time in each of five runs of the panel's benchmark binary (each on its own private X
# server with openbox). The binary itself, run by run-bench.sh, gives the other figures.
set -euo pipefail
build=${1:-build/release}
bench=$(realpath "$build/bench/bench_app_chat_panel")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
times=()
for run in $(seq 1 5); do
    ms=$("$bench" --benchmark_filter='^HotKeyFirstOpening' --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys; print("%.0f" % json.load(sys.stdin)["benchmarks"][0]["keyToPaintedMs"])')
    times+=("$ms")
done
echo "shortcut to the painted panel, first time in a process, ms (5 processes, sorted): $(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
