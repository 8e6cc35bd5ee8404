#!/bin/bash
# The chat panel's first opening in fresh processes: the shortcut to the painted panel, the
# first time in each of five runs of the panel's benchmark binary (each on its own private X
# server with openbox). Then the running program idle with the panel open and no turn, over a
# bare QLineEdit with its blinking caret (bench/floor_line_edit.cpp), idle over the same span:
# their CPU and wake-ups a second over PIROK_BENCH_IDLE_SECONDS (60 unless told), both read from
# outside the same way, for the whole process, in three rounds.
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

# The floor, a bare QLineEdit under openbox (which activates it), and the running program (the
# launcher and the application it becomes, on a home with no session and no chat) with its
# chat panel opened by the shortcut and no turn, idle at the same time, each on a server of its
# own (the panel closes when another window takes the focus), so that both see the same load of
# the machine. Each is measured from outside the same way (proc-usage.sh: the whole process's
# CPU and context switches over the window, perf's counts of all its threads). Two bare fields
# measured so differ by up to a tenth from one pair of processes to the next, so the figure is
# the median of three rounds, each with processes, servers and a home of its own; it is taken
# only here.
. "$(dirname "$0")/proc-usage.sh"
pirok=$(realpath "$build/pirok")
export QT_QPA_PLATFORM=xcb
# start_display NAME: a private X server with openbox; its display number in $work/NAME.display.
start_display() {
    mkfifo "$work/$1.fifo"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/$1.fifo" 2>/dev/null & pids+=($!)
    read -r -t 10 number <"$work/$1.fifo"
    echo "$number" >"$work/$1.display"
    DISPLAY=:$number openbox >/dev/null 2>&1 & pids+=($!)
}
# idle_round N: one round; its two usage lines in $work/N.floor and $work/N.panel.
idle_round() {
    local round=$1
    start_display "floor$round"
    start_display "panel$round"
    sleep 1
    local panel_display=:$(cat "$work/panel$round.display")
    local home=$work/$round/home config=$work/$round/config data=$work/$round/data
    mkdir -p "$home" "$config" "$data"
    local port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    # A claude program that is there (no turn runs), so that the panel shows its composer and caret.
    DISPLAY=$panel_display PIROK_HOME=$home HOME=$home XDG_CONFIG_HOME=$config XDG_DATA_HOME=$data \
        PIROK_PORT=$port PIROK_CHATS=$data/Pirok PIROK_CLAUDE=/bin/true "$pirok" 2>/dev/null & local app=$!
    pids+=("$app")
    visible() { DISPLAY=$panel_display xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
    # The bar is up once its window is; then the shortcut opens the panel.
    for _ in $(seq 1 100); do
        visible '^Pirok$' && break
        sleep 0.1
    done
    local opened=
    for _ in $(seq 1 10); do
        DISPLAY=$panel_display xdotool key ctrl+shift+space
        for _ in $(seq 1 20); do
            visible '^Pirok Chat$' && { opened=1; break; }
            sleep 0.1
        done
        [ -n "$opened" ] && break
    done
    [ -n "$opened" ] || { echo "the shortcut did not open the chat panel"; exit 1; }
    DISPLAY=:$(cat "$work/floor$round.display") "$floor" 2>/dev/null & local edit=$!
    pids+=("$edit")
    sleep 3  # both windows settle: the panel's opening motion, the field's first caret
    usage_line "$edit" "$seconds" >"$work/$round.floor" &
    local floor_reader=$!
    usage_line "$app" "$seconds" >"$work/$round.panel"
    wait "$floor_reader"
    visible '^Pirok Chat$' || { echo "the chat panel closed during the measurement"; exit 1; }
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
    pids=()
}
ratios=()
panels=()
for round in 1 2 3; do
    idle_round "$round"
    floor_usage=$(cat "$work/$round.floor")
    panel=$(cat "$work/$round.panel")
    ratio=$(awk -v a="${panel%% *}" -v b="${floor_usage%% *}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
    echo "round $round: the bare QLineEdit $floor_usage, the running program $panel over $seconds s: ${ratio}x"
    ratios+=("$ratio")
    panels+=("${panel%% *}")
done
echo "CPU, chat panel open, no turn, the running program: $(median "${panels[@]}") % of one core (median of 3 rounds of $seconds s)"
echo "chat panel open, no turn, over a bare QLineEdit: $(median "${ratios[@]}")x (median of 3 rounds of $seconds s, each round's own ratio)"
