#!/bin/bash
# The chat panel's first opening in fresh processes: the shortcut to the painted panel, the
# first time in each of five runs of the panel's benchmark binary (each on its own private X
# server with openbox). Then the application idle with the panel open and no turn, over a bare
# QLineEdit with its blinking caret (bench/floor_line_edit.cpp) on a server of the same kind, idle
# over the same span: their CPU and wake-ups a second over PIROK_BENCH_IDLE_SECONDS (60 unless
# told), each read by the process itself from getrusage (nanosecond run time of all its threads,
# those that ended included).
# The binary itself, run by run-bench.sh, gives the other figures.
set -euo pipefail
build=${1:-build/release}
bench=$(realpath "$build/bench/bench_app_chat_panel")
floor=$(realpath "$build/bench/floor_line_edit")
seconds=${PIROK_BENCH_IDLE_SECONDS:-60}
work=$(mktemp -d)
pids=()
trap '[ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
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

# The floor, a bare QLineEdit under openbox (which activates it), and the application with the
# panel open and no turn, from the panel's benchmark binary, idle at the same time: both windows
# begin a few seconds after their start and see the same load of the machine. Each reads its own
# CPU and context switches (getrusage of the whole process).
mkfifo "$work/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null & pids+=($!)
read -r -t 10 display <"$work/display"
DISPLAY=:$display openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY=:$display QT_QPA_PLATFORM=xcb "$floor" --idle "$seconds" >"$work/floor" 2>/dev/null & edit=$!
panel=$(PIROK_BENCH_IDLE_SECONDS=$seconds "$bench" --benchmark_filter='^IdleApplication/' --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys; b = json.load(sys.stdin)["benchmarks"][0]; print("%.3f %.1f" % (b["cpuPercentOpen"], b["wakeUpsPerSecondOpen"]))')
wait "$edit"
kill "${pids[@]}" 2>/dev/null || true
pids=()
floor_usage=$(cat "$work/floor")
floor_cpu=${floor_usage% *}
echo "CPU, a bare QLineEdit with its caret (the floor): $floor_cpu % of one core, ${floor_usage#* } wake-ups/s over $seconds s"
echo "CPU, chat panel open, no turn: ${panel% *} % of one core, ${panel#* } wake-ups/s over $seconds s"
echo "chat panel open, no turn, over a bare QLineEdit: $(awk -v a="${panel% *}" -v b="$floor_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')x"
