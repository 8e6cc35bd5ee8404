#!/bin/bash
# Whole-process figures: `pirok --list` on a large home, the time from start to an answering
# endpoint, and the application's resident memory after start.
set -euo pipefail
build=${1:-build/release}
pirok=$(realpath "$build/pirok")
work=$(mktemp -d)
sleepers=()
xvfb=
cleanup() {
    [ ${#sleepers[@]} -gt 0 ] && kill "${sleepers[@]}" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
mkdir -p "$home/.claude/sessions"
# 200 sessions of live processes, as Claude Code writes them.
for i in $(seq 1 200); do
    sleep 300 & pid=$!
    sleepers+=("$pid")
    start=$(( $(date +%s%3N) ))
    printf '{"pid":%d,"sessionId":"bench-%04d","cwd":"/work/project-%d","startedAt":%d,"status":"busy","updatedAt":%d,"statusUpdatedAt":%d,"version":"2.1.3","kind":"interactive"}' \
        "$pid" "$i" "$i" "$start" "$start" "$start" > "$home/.claude/sessions/$pid.json"
done
# 10 000 rollouts over 365 day folders.
python3 - "$home/.codex/sessions" <<'PY'
import os, sys, datetime
root = sys.argv[1]
day0 = datetime.date(2026, 1, 1)
line = '{"timestamp":"2026-06-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","primary":{"used_percent":12.0,"window_minutes":300,"resets_at":1780000000},"secondary":null}}}\n'
for i in range(10000):
    d = day0 + datetime.timedelta(days=i % 365)
    folder = os.path.join(root, f"{d.year:04d}", f"{d.month:02d}", f"{d.day:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"rollout-{d.isoformat()}T10-00-00-{i:05d}.jsonl"), "w") as f:
        f.write(line)
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export PIROK_HOME=$home HOME=$home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data PIROK_PORT=$port
export XDG_RUNTIME_DIR=$work
echo "--list with 200 live sessions and 10 000 rollouts:"
if command -v hyperfine >/dev/null; then
    hyperfine --warmup 3 --runs 30 --style basic "env -u DISPLAY $pirok --list" 2>&1 | grep -E 'Time|Range'
fi
env -u DISPLAY "$pirok" --list | sed -n '2p;202,204p'

# The application: from exec to an answering /health, and resident memory after start.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
read -r -t 10 display <&3
xvfb=$(pgrep -n Xvfb)
export DISPLAY=:$display
times=()
for run in $(seq 1 10); do
    t0=$(date +%s%N)
    "$pirok" 2>/dev/null & app=$!
    until curl -s -m 1 "http://127.0.0.1:$port/health" >/dev/null 2>&1; do :; done
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
    if [ "$run" = 10 ]; then
        sleep 1
        echo "resident memory after start: $(grep VmRSS /proc/$app/status | awk '{print $2/1024 " MB"}')"
    fi
    kill "$app"; wait "$app" 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start to /health answering, ms (10 runs, sorted): $sorted"
