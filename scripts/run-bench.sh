#!/bin/sh
# Runs every Google Benchmark binary of a build tree, then the whole-process measurements.
set -eu
build=${1:-build/release}
status=0
for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true || status=1
done
for s in "$(dirname "$0")"/bench-*.sh; do
    [ -x "$s" ] || continue
    echo "== $(basename "$s")"
    "$s" "$build" || status=1
done
exit $status
