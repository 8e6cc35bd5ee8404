#!/bin/bash
# The application at rest with its bar shown on a private X server: the CPU time it uses over
# 10 seconds and how often its main thread wakes up, from /proc/PID/stat and the thread's
# context switches. Nothing moves, so no animation frame should run: the wake-ups left are the
# 1.5-second poll's (about 7 in 10 seconds) and what they cause.
set -euo pipefail
build=${1:-build/release}
pirok=$(realpath "$build/pirok")
work=$(mktemp -d)
xvfb= wm= app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 display <&3
export DISPLAY=:$display
if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 1
fi
mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME=$work/home PIROK_HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
    XDG_RUNTIME_DIR=$work/runtime PIROK_PORT=$port "$pirok" 2>/dev/null &
app=$!
for _ in $(seq 1 100); do
    xdotool search --onlyvisible --class pirok >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 2  # past start-up

cpu() { sed 's/.*) //' "/proc/$app/stat" | awk '{print $12 + $13}'; }  # utime + stime, in ticks
wakes() { awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}' "/proc/$app/task/$app/status"; }
tick=$(getconf CLK_TCK)
c0=$(cpu) w0=$(wakes)
sleep 10
c1=$(cpu) w1=$(wakes)
ms=$(( (c1 - c0) * 1000 / tick ))
echo "CPU over 10 s with the bar shown and nothing moving: ${ms} ms, $(( c1 - c0 )) clock ticks of $(( 1000 / tick )) ms ($(awk "BEGIN {printf \"%.2f\", $ms / 100}") %)"
echo "main thread's wake-ups over 10 s: $(( w1 - w0 )) (the 1.5 s poll alone gives about 7 refreshes)"
