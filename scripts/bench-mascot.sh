#!/bin/bash
# The mascot at rest, as the application keeps it with the bar closed: awake and idle, its clip
# blinking and swelling, the gaze tracker watching the pointer through XInput2 on a private X
# server, nothing else moving. The process's CPU over 30 seconds from /proc/self/stat, on the
# X server (raw motion) and without one (the cursor poll the tracker falls back on).
set -euo pipefail
build=${1:-build/release}
bench=$(realpath "$build/bench/bench_app_detail_mascot")
seconds=${PIROK_BENCH_IDLE_SECONDS:-30}
work=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime PIROK_BENCH_IDLE_SECONDS=$seconds

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 display <&3
echo "idle mascot for $seconds s, on an X server:"
DISPLAY=:$display QT_QPA_PLATFORM=xcb "$bench" --benchmark_filter=IdleMascotCPU --benchmark_counters_tabular=true 2>&1 |
    grep -E 'IdleMascotCPU|cpu_percent'
echo "idle mascot for $seconds s, without one:"
env -u DISPLAY QT_QPA_PLATFORM=offscreen "$bench" --benchmark_filter=IdleMascotCPU --benchmark_counters_tabular=true 2>&1 |
    grep -E 'IdleMascotCPU|cpu_percent'
