#!/bin/bash
# Whole-process figures: `pirok --list` on homes of 200 live sessions and 1 000 or 10 000
# rollouts beside a bare C stat walk of the same folders (the floor), the time from start to an
# answering endpoint (also with a chat index of 20 000 chats), the application's resident memory
# after start, and the rate of hook posts it takes from 16 clients beside a bare C
# accept-read-answer loop's. The start-up is timed by one long-lived poller (start_probe), which
# starts the program and asks for /health in a loop from inside its own process.
# PIROK_BENCH_CPUS (a taskset list): the `--list` runs and their floor run on those cores.
set -euo pipefail
build=${1:-build/release}
pirok=$(realpath "$build/pirok")
floor=$(realpath "$build/bench/floor_stat_walk")
probe=$(realpath "$build/bench/start_probe")
floor_http=$(realpath "$build/bench/floor_http_loop")
load=$(realpath "$build/bench/hook_load")
work=$(mktemp -d)
sleepers=()
pin=()
[ -n "${PIROK_BENCH_CPUS:-}" ] && pin=(taskset -c "$PIROK_BENCH_CPUS")
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ ${#sleepers[@]} -gt 0 ] && kill "${sleepers[@]}" 2>/dev/null || true
    # Only the X server this script started, by the pid it got.
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# 200 sessions of live processes, as Claude Code writes them, in every home below.
mkdir -p "$work/sessions"
for i in $(seq 1 200); do
    sleep 300 & pid=$!
    sleepers+=("$pid")
    start=$(( $(date +%s%3N) ))
    printf '{"pid":%d,"sessionId":"bench-%04d","cwd":"/work/project-%d","startedAt":%d,"status":"busy","updatedAt":%d,"statusUpdatedAt":%d,"version":"2.1.3","kind":"interactive"}' \
        "$pid" "$i" "$i" "$start" "$start" "$start" > "$work/sessions/$pid.json"
done
# A home of those sessions and COUNT rollouts over 365 day folders.
make_home() {
    local folder=$1 count=$2
    mkdir -p "$folder/.claude"
    cp -r "$work/sessions" "$folder/.claude/sessions"
    python3 - "$folder/.codex/sessions" "$count" <<'PY'
import os, sys, datetime
root, count = sys.argv[1], int(sys.argv[2])
day0 = datetime.date(2026, 1, 1)
line = '{"timestamp":"2026-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","primary":{"used_percent":12.0,"window_minutes":300,"resets_at":1780000000},"secondary":null}}}\n'
for i in range(count):
    d = day0 + datetime.timedelta(days=i % 365)
    folder = os.path.join(root, f"{d.year:04d}", f"{d.month:02d}", f"{d.day:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"rollout-{d.isoformat()}T10-00-00-{i:05d}.jsonl"), "w") as f:
        f.write(line)
PY
}
home=$work/home
make_home "$home" 10000
mkdir -p "$work/empty"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export PIROK_HOME=$home HOME=$home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data PIROK_PORT=$port
export XDG_RUNTIME_DIR=$work
# `--list` in a home of 200 live sessions and COUNT rollouts, beside a bare C stat walk of the
# same folders. The three take turns, 30 rounds after 3 of warm-up, each run's wall time and CPU
# time (user + system, every thread: the report walks Codex's day folders on three threads at
# once, the bare walk on one, so the wall ratio alone would hide part of the report's work) read
# as its own child's; the figures are medians. Run one after another in blocks, the floor and the
# report would fall into different spells of a shared machine, whose speed at such work differs
# by half. The empty home is the report's fixed cost. With PIROK_BENCH_CPUS set, the three run on
# those cores (the harness is pinned there, and they inherit it).
list_figures() {
    local folder=$1 count=$2 state
    state="200 sessions + $(sed ':a;s/\B[0-9]\{3\}\b/ &/;ta' <<<"$count") rollouts"
    echo "--list with $state, beside a bare C stat walk of the same folders:"
    env -u DISPLAY "${pin[@]}" python3 - "$floor" "$folder" "$pirok" "$work/empty" "$state" <<'PY'
import os, statistics, subprocess, sys, time
floor, home, pirok, empty, state = sys.argv[1:]
commands = {
    "floor": ([floor, home], os.environ),
    "list": ([pirok, "--list"], dict(os.environ, PIROK_HOME=home, HOME=home)),
    "empty": ([pirok, "--list"], dict(os.environ, PIROK_HOME=empty, HOME=empty)),
}
def run(name):
    argv, env = commands[name]
    started = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)} ended with status {status}")
    return (time.perf_counter() - started) * 1000, (usage.ru_utime + usage.ru_stime) * 1000
taken = {name: [] for name in commands}
for round in range(33):
    for name in commands:
        wall, cpu = run(name)
        if round >= 3:
            taken[name].append((wall, cpu))
wall = {name: statistics.median(w for w, _ in runs) for name, runs in taken.items()}
cpu = {name: statistics.median(c for _, c in runs) for name, runs in taken.items()}
for name, label in (("floor", "the bare stat walk"), ("list", "pirok --list"), ("empty", "pirok --list, empty home")):
    walls = sorted(w for w, _ in taken[name])
    print(f"  {label}: wall {wall[name]:.1f} ms (range {walls[0]:.1f} … {walls[-1]:.1f}), CPU {cpu[name]:.1f} ms (medians of 30 runs)")
print(f"--list median {wall['list']:.1f} ms, floor median {wall['floor']:.1f} ms, empty home mean {statistics.mean(w for w, _ in taken['empty']):.1f} ms")
print(f"--list CPU {cpu['list']:.1f} ms, floor CPU {cpu['floor']:.1f} ms, empty home CPU {cpu['empty']:.1f} ms")
print(f"--list over the bare stat walk, {state}: {wall['list'] / wall['floor']:.2f}x wall time, {cpu['list'] / cpu['floor']:.2f}x CPU time (medians of 30 runs each, the three taking turns)")
PY
}
# PIROK_BENCH_ROLLOUTS: the rollout counts of the `--list` figures, "1000 10000" unless given;
# with PIROK_BENCH_PARTS=list the script ends after them.
for count in ${PIROK_BENCH_ROLLOUTS:-1000 10000}; do
    folder=$home
    if [ "$count" != 10000 ]; then
        folder=$work/home-$count
        make_home "$folder" "$count"
    fi
    list_figures "$folder" "$count"
    [ "$folder" = "$home" ] || rm -rf "$folder"
done
env -u DISPLAY "$pirok" --list | sed -n '2p;202,204p'
[ "${PIROK_BENCH_PARTS:-all}" = list ] && exit 0

# The application: from exec to an answering /health, and resident memory after start.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 display <&3
export DISPLAY=:$display
times=()
for run in $(seq 1 10); do
    ms=$("$probe" health "$port" -- "$pirok" 2>/dev/null) || { echo "pirok ended before its endpoint answered"; exit 1; }
    times+=("$ms")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start to /health answering, ms (10 runs, sorted): $sorted"
# The same with a chats.json of 20 000 chats of the last days (none running, none expired).
python3 - "$work/chats" <<'PY'
import json, os, sys, time
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
now = time.time()
entries = [{"id": f"{i:08X}-5B6A-4C1D-9E8F-{i * 7919:012X}", "sessionID": f"b7e2c1d0-1111-4222-8333-{100000000000 + i}",
            "title": f"Fix the build of module {i}", "folder": f"/home/u/projects/app-{i % 40}", "isWorkspace": False,
            "createdAt": now - 3600 - i * 20, "lastActivity": now - 60 - i * 10, "pinned": i % 500 == 0,
            "lastReply": "All tests pass now. The parser handles the edge case; see src/parse.c.",
            "allowedRules": ["Bash(npm test:*)", "Read"], "addedDirectories": [], "started": True,
            "permissionMode": "auto"} for i in range(20000)]
json.dump({"version": 1, "entries": entries}, open(os.path.join(root, "chats.json"), "w"), indent=2, sort_keys=True)
PY
times=()
for run in $(seq 1 10); do
    ms=$(PIROK_CHATS=$work/chats "$probe" health "$port" -- "$pirok" 2>/dev/null) ||
        { echo "pirok ended before its endpoint answered"; exit 1; }
    times+=("$ms")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start to /health answering with 20 000 chats, ms (10 runs, sorted): $sorted"
"$pirok" 2>/dev/null & app=$!
"$probe" health "$port" --pid "$app" >/dev/null
sleep 1
echo "resident memory after start: $(grep VmRSS /proc/$app/status | awk '{print $2/1024 " MB"}')"

# Hook posts into the running application, from 16 client threads at once (hook_load), each post
# on a new connection as curl makes it, through the whole path: the endpoint, the main thread's
# delivery into the hooks provider, the refreshes of the model and the bar; a round ends when
# the main thread has taken the last one (hook_load's closing request is answered from there).
# Against the bare C loop of one thread (floor_http_loop) under the same 16 clients; rounds
# interleaved, each figure the median of its rounds.
"$floor_http" >"$work/floor_http.port" & floor_pid=$!
for _ in $(seq 1 50); do [ -s "$work/floor_http.port" ] && break; sleep 0.1; done
floor_port=$(cat "$work/floor_http.port")
"$load" "$floor_port" 16 100 >/dev/null  # warm-up
"$load" "$port" 16 100 >/dev/null
app_rates=()
floor_rates=()
for round in 1 2 3 4 5; do
    f=$("$load" "$floor_port" 16 1000)
    a=$("$load" "$port" 16 1000)
    echo "  round $round: bare C loop: $f"
    echo "  round $round: running program: $a"
    floor_rates+=("$(awk '{print $6}' <<<"$f")")
    app_rates+=("$(awk '{print $6}' <<<"$a")")
done
kill "$floor_pid"; wait "$floor_pid" 2>/dev/null || true
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "hook posts from 16 clients: the running program $(median "${app_rates[@]}")/s, the bare C loop $(median "${floor_rates[@]}")/s (medians of 5 rounds of 16 000)"
echo "hook posts, running program over the bare C loop: $(awk -v a="$(median "${app_rates[@]}")" -v b="$(median "${floor_rates[@]}")" 'BEGIN { printf "%.2f", a / b }')x"
kill "$app"; wait "$app" 2>/dev/null || true
app=
