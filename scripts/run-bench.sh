#!/bin/sh
# Runs every Google Benchmark binary of a build tree, then the whole-process measurements, and
# ends with one table of every figure that has a goal (bench/goals.txt) and whether it is met.
# Each part's output is kept in BUILD/bench-results/; how long each part took is kept in
# BUILD/bench-durations.txt, from which the next run says at its start how long it will take.
set -eu
build=${1:-build/release}
here=$(dirname "$0")
results=$build/bench-results
durations=$build/bench-durations.txt
rm -rf "$results"
mkdir -p "$results"
if [ -s "$durations" ]; then
    total=$(awk '{ s += $2 } END { printf "%d", s }' "$durations")
    echo "== make bench runs for about $((total / 60)) min $((total % 60)) s (as the last run did; parts in $durations)"
else
    echo "== make bench runs for about 20 min on an idle machine (the idle-CPU figures alone wait 8 min)"
fi
: > "$durations.new"
status=0
# part NAME COMMAND…: runs one part, its output to the terminal and to results/NAME.log.
part() {
    name=$1
    shift
    echo "== $name"
    started=$(date +%s)
    { "$@" 2>&1 || echo "== $name failed: exit $?"; } | tee "$results/$name.log"
    grep -q "^== $name failed" "$results/$name.log" && status=1
    echo "$name $(( $(date +%s) - started ))" >> "$durations.new"
}
for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue  # not the build folders beside them
    name=$(basename "$b")
    part "$name" "$b" --benchmark_counters_tabular=true --benchmark_out="$results/$name.json" --benchmark_out_format=json
done
for s in "$here"/bench-*.sh; do
    [ -x "$s" ] || continue
    part "$(basename "$s")" "$s" "$build"
done
mv "$durations.new" "$durations"
python3 "$here/bench-table.py" "$here/../bench/goals.txt" "$results" || status=1
exit $status
