#!/bin/bash
# Whole-process figures of the live bar on a private X server with openbox: the time from start
# to the bar's window on screen, resident memory with the bar open over 20 rows and a card
# (beside a bare window's), and the CPU over 60 seconds: the bar closed with every session idle,
# open with the pointer resting on it, open over rows in review (after a Stop hook each; 18
# seconds, as a review turns idle 25 seconds after its Stop), closed with every session working
# and its agent posting hooks as agents at work do (hook_pacer: a UserPromptSubmit each, then a
# PreToolUse per session every 2 s), open over them, and closed with 100 such sessions.
# Usage: scripts/bench-bar.sh [build folder, default build/release] [seconds, default 60] [runs]
# where runs is `all` (the default), `cpu` (only the CPU figures), `memory` (only the resident
# memory figures), `idle` (the floor and the closed bar over idle sessions), `posts` (the
# floor and the figures with hook posts), `closed-posts` (the floor of 20 sessions' posts and
# the closed bar under them alone) or `open-posts` (the same floor and the open bar under them).
# With PIROK_BENCH_CPUS set (a taskset list), the program and the floor run on those cores. Every CPU figure is the whole process's over the
# window, with its wake-ups a second (the context switches of all its threads, those born and
# those ended within the window included; see measure below), and the same figures of a bare
# frameless Qt window come first in the same run.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-60}
runs=${3:-all}
pirok=$(realpath "$build/pirok")
probe=$(realpath "$build/bench/start_probe")
floor=$(realpath "$build/bench/floor_bare_window")
pacer=$(realpath "$build/bench/hook_pacer")
floor_http=$(realpath "$build/bench/floor_http_loop")
pin=()
[ -n "${PIROK_BENCH_CPUS:-}" ] && pin=(taskset -c "$PIROK_BENCH_CPUS")
. "$(dirname "$0")/bar-desktop.sh"
. "$(dirname "$0")/proc-usage.sh"

# measure LABEL PID: the CPU and the wake-ups of the whole running process over the window
# (proc-usage.sh: perf's task-clock and context switches of all its threads, those that end in
# the window included; its utime + stime in whole ticks beside).
measure() {
    echo "$1: $(usage_line "$2" "$seconds") over ${seconds} s"
}
# measure_cpu LABEL [open] [review|posts] [sessions]: the program started afresh; with `open`,
# the pointer rests on the closed bar's first slot until the bar has opened, and stays there;
# with `review`, every session is first sent a Stop hook (its process named as the hook command
# names it), so that its row is in review, and the window is 18 s long: a review turns idle 25 s
# after its Stop; with `posts`, the sessions (20 unless told) post hooks throughout (hook_pacer:
# a UserPromptSubmit each, then a PreToolUse per session every 2 s), from before the window.
measure_cpu() {
    local label=$1 how=${2:-} rows=${3:-} count=${4:-20} window=$seconds poster=
    xdotool mousemove 10 10
    "${pin[@]}" "$pirok" 2>/dev/null & app=$!
    sleep 3
    if [ "$rows" = review ]; then
        for i in $(seq 1 20); do
            curl -s -m 5 -o /dev/null -X POST -H "X-Pirok-Pid: ${sleepers[$((i - 1))]}" \
                --data-binary "$(printf '{"hook_event_name":"Stop","session_id":"bench-%02d","cwd":"/work/project-%d","stop_hook_active":false}' "$i" "$i")" \
                "http://127.0.0.1:$port/hook"
        done
        window=18
        sleep 2  # the rows' review pulses and the mascot's clip are over
    fi
    if [ "$rows" = posts ]; then
        "$pacer" "$port" 2 $((window + 30)) "${sleepers[@]:0:$count}" >/dev/null & poster=$!
        sleep 2  # every session's prompt is in and the rows are settled
    fi
    if [ "$how" = open ]; then
        eval "$(xdotool search --onlyvisible --name '^Pirok$' getwindowgeometry --shell | head -n 5)"
        xdotool mousemove $((X + WIDTH - 27)) $((Y + 100))
        sleep 2
    fi
    seconds=$window measure "$label" "$app"
    [ -n "$poster" ] && { kill "$poster" 2>/dev/null; wait "$poster" 2>/dev/null || true; }
    kill "$app"; wait "$app" 2>/dev/null || true
}
# measure_floor: a bare frameless Qt window, then the same with an empty 10 Hz timer.
measure_floor() {
    "${pin[@]}" "$floor" 2>/dev/null & app=$!
    sleep 3
    measure "CPU, a bare frameless Qt window (the floor)" "$app"
    kill "$app"; wait "$app" 2>/dev/null || true
    "${pin[@]}" "$floor" --timer 10 2>/dev/null & app=$!
    sleep 3
    measure "CPU, a bare frameless Qt window with an empty 10 Hz timer (the floor of a program that wakes)" "$app"
    kill "$app"; wait "$app" 2>/dev/null || true
}
cpu_figures() {
    measure_floor
    write_sessions 0 20
    measure_cpu "CPU, bar closed, 20 idle sessions"
    measure_cpu "CPU, bar open, pointer resting, 20 sessions" open
    measure_cpu "CPU, bar open, pointer resting, 20 review sessions" open review
    post_figures
}
# measure_post_floor SESSIONS RATE: the bare C accept-read-answer loop (floor_http_loop) under
# the same posts as the program's figures: what answering them costs at least.
measure_post_floor() {
    local count=$1 rate=$2 poster
    rm -f "$work/floor_http.port"
    "${pin[@]}" "$floor_http" >"$work/floor_http.port" & app=$!
    for _ in $(seq 1 50); do [ -s "$work/floor_http.port" ] && break; sleep 0.1; done
    "$pacer" "$(cat "$work/floor_http.port")" 2 $((seconds + 30)) "${sleepers[@]:0:$count}" >/dev/null & poster=$!
    sleep 2
    measure "CPU, a bare C accept-read-answer loop under $count sessions' posts ($rate posts/s; the floor of the posts)" "$app"
    kill "$poster" 2>/dev/null; wait "$poster" 2>/dev/null || true
    kill "$app"; wait "$app" 2>/dev/null || true
}
post_figures() {
    measure_post_floor 20 10
    measure_post_floor 100 50
    write_sessions 20 20
    measure_cpu "CPU, bar closed, 20 working sessions posting a PreToolUse each every 2 s (10 posts/s)" "" posts
    measure_cpu "CPU, bar open, pointer resting, 20 working sessions posting a PreToolUse each every 2 s (10 posts/s)" open posts
    write_sessions 100 100
    measure_cpu "CPU, bar closed, 100 working sessions posting a PreToolUse each every 2 s (50 posts/s)" "" posts 100
}
# Resident memory with the bar open over 20 rows and a card (PIROK_SELECT opens it with the
# first row selected) beside a bare frameless Qt window's (the floor): each is shown and left 3 s
# to settle before its VmRSS is read; three of each, taking turns at going first. The figure is
# the median of the three pairs' ratios.
# Beside them, how much of the program's own code is resident: start-up code that
# cmake/startup-order.txt does not name (the list gone stale) lies scattered and shows here.
resident_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
resident_code_kb() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { code = $2 ~ /x/ && $NF ~ /\/libexec\/pirok\/pirok$/; next }
         code && /^Rss:/ { kb += $2 } END { print kb + 0 }' "/proc/$1/smaps"
}
memory_figures() {
    local mine=() bare=() ratios=() code=() kb floor_kb run
    write_sessions 0 20
    measure_bar() {
        PIROK_SELECT=first "${pin[@]}" "$pirok" 2>/dev/null & app=$!
        sleep 3
        kb=$(resident_kb "$app")
        code+=("$(resident_code_kb "$app")")
        kill "$app"; wait "$app" 2>/dev/null || true
    }
    measure_bare() {
        "${pin[@]}" "$floor" 2>/dev/null & app=$!
        sleep 3
        floor_kb=$(resident_kb "$app")
        kill "$app"; wait "$app" 2>/dev/null || true
    }
    for run in 1 2 3; do
        if [ $((run % 2)) -eq 1 ]; then measure_bar; measure_bare; else measure_bare; measure_bar; fi
        mine+=("$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')")
        bare+=("$(awk -v k="$floor_kb" 'BEGIN { printf "%.1f", k / 1024 }')")
        ratios+=("$(awk -v a="$kb" -v b="$floor_kb" 'BEGIN { printf "%.4f", a / b }')")
    done
    echo "resident memory, bar open with 20 rows and a card: $(median "${mine[@]}") MB (3 runs: ${mine[*]})"
    echo "resident memory, a bare frameless Qt window (the floor): $(median "${bare[@]}") MB (3 runs: ${bare[*]})"
    echo "resident memory, bar open with 20 rows and a card, over a bare window: $(awk -v r="$(median "${ratios[@]}")" 'BEGIN { printf "%.2f", r }')x (the median of 3 pairs' ratios)"
    echo "resident memory, the program's own code with the bar open: $(median "${code[@]}") kB (3 runs: ${code[*]})"
}
case $runs in
    cpu) cpu_figures; exit 0 ;;
    memory) memory_figures; exit 0 ;;
    idle) measure_floor; write_sessions 0 20; measure_cpu "CPU, bar closed, 20 idle sessions"; exit 0 ;;
    posts) measure_floor; post_figures; exit 0 ;;
    closed-posts)
        measure_post_floor 20 10
        write_sessions 20 20
        measure_cpu "CPU, bar closed, 20 working sessions posting a PreToolUse each every 2 s (10 posts/s)" "" posts
        exit 0
        ;;
    open-posts)
        measure_post_floor 20 10
        write_sessions 20 20
        measure_cpu "CPU, bar open, pointer resting, 20 working sessions posting a PreToolUse each every 2 s (10 posts/s)" open posts
        exit 0
        ;;
esac

# Start to the bar on screen: the first viewable window of the process, watched with xcb from
# inside one long-lived poller (start_probe), which starts the program itself, and the same for a
# bare frameless Qt window (the floor). The two run in pairs, side by side, taking turns at going
# first, 30 pairs: a start of some 40 ms goes at speeds that differ by a fifth from one spell of
# the machine to the next, and the two of a pair share one. The figure is the median of the
# pairs' own ratios.
write_sessions 0 20
times=()
bare=()
ratios=()
start_pirok() { ms=$("$probe" window -- "$pirok" 2>/dev/null) || { echo "pirok ended before its bar was shown"; exit 1; }; }
start_floor() { floor_ms=$("$probe" window -- "$floor" 2>/dev/null) || { echo "the bare window ended before it was shown"; exit 1; }; }
for run in $(seq 1 30); do
    if [ $((run % 2)) -eq 1 ]; then start_pirok; start_floor; else start_floor; start_pirok; fi
    times+=("$ms")
    bare+=("$floor_ms")
    ratios+=("$(awk -v a="$ms" -v b="$floor_ms" 'BEGIN { printf "%.4f", a / b }')")
done
echo "start to the bar on screen, ms (30 runs, sorted): $(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
echo "start to a bare frameless Qt window on screen, ms (30 runs, sorted): $(printf '%s\n' "${bare[@]}" | sort -n | tr '\n' ' ')"
echo "start to the bar on screen over a bare window: $(awk -v r="$(median "${ratios[@]}")" 'BEGIN { printf "%.2f", r }')x (the median of 30 pairs' ratios; the medians of the two: $(median "${times[@]}") and $(median "${bare[@]}") ms)"

memory_figures
cpu_figures
