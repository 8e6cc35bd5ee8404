# Sourced by bench-bar.sh and startup-order.sh: a private desktop for the bar, removed on exit.
# A temporary home ($home) whose session files write_sessions BUSY COUNT writes for the first
# COUNT of 100 live processes (`sleep`s; the first BUSY of them working), Xvfb with openbox on
# $DISPLAY, a free port, and the program's environment pointed at them all. `pids` holds what the
# caller starts beside them, to be ended with them.
work=$(mktemp -d)
sleepers=()
pids=()
cleanup() {
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
    [ ${#sleepers[@]} -gt 0 ] && kill "${sleepers[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
sessions=$home/.claude/sessions
mkdir -p "$sessions" "$work/config" "$work/data"
chmod 700 "$work"
# Session files of live processes, as Claude Code writes them; `status` busy makes a working row.
write_sessions() {
    rm -f "$sessions"/*.json
    local busy=$1 count=$2
    for i in $(seq 1 "$count"); do
        local pid=${sleepers[$((i - 1))]}
        local status=idle
        [ "$i" -le "$busy" ] && status=busy
        local ms=${started[$((i - 1))]}
        printf '{"pid":%d,"sessionId":"bench-%02d","cwd":"/work/project-%d","startedAt":%d,"status":"%s","updatedAt":%d,"statusUpdatedAt":%d,"version":"2.1.3","kind":"interactive"}' \
            "$pid" "$i" "$i" "$ms" "$status" "$ms" "$ms" > "$sessions/$pid.json"
    done
}
started=()
for i in $(seq 1 100); do
    sleep 3600 & sleepers+=($!)
    started+=($(date +%s%3N))
done

mkfifo "$work/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null & pids+=($!)
read -r -t 10 display <"$work/display"
export DISPLAY=:$display
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export PIROK_HOME=$home HOME=$home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data PIROK_PORT=$port
export XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb
