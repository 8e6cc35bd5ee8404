# Sourced by the bench scripts: what a running process costs over a window, for the whole
# process: every thread, those born within the window and those that ended in it included.

# median NUMBER…: the middle one; of an even count, the mean of the two middle ones.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The CPU clock ticks (user + system) of a whole process: /proc/PID/stat keeps the time of its
# ended threads. Whole ticks only (getconf CLK_TCK a second).
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# window_usage PID SECONDS: waits SECONDS and prints "CPU-nanoseconds context-switches" of the
# whole process over them, counted by perf: its task-clock and context-switches counters follow
# every thread, inherit those born meanwhile and keep the counts of those that end. Prints
# nothing when perf cannot count here (not installed, or not allowed); the wait is the same.
window_usage() {
    local pid=$1 seconds=$2 out
    if ! command -v perf >/dev/null ||
        ! out=$(perf stat -x, -e task-clock,context-switches -p "$pid" -- sleep "$seconds" 2>&1 >/dev/null); then
        sleep "$seconds"
        return 0
    fi
    # A counter of a process that never ran in the window reads "<not counted>": nothing.
    awk -F, '$1 == "<not counted>" { $1 = 0 }
             $3 ~ /^task-clock/ && $1 ~ /^[0-9.]+$/ { ns = $1 * 1e6 }
             $3 ~ /^context-switches/ && $1 ~ /^[0-9]+$/ { cs = $1 }
             END { if (ns != "" && cs != "") printf "%.0f %d\n", ns, cs }' <<<"$out"
}

# usage_line PID SECONDS: the window's figures as "C % of one core (T % in whole ticks), W
# wake-ups/s" (a wake-up is one context switch of any of its threads); without perf the CPU
# comes from the whole ticks alone and the wake-ups are not measured.
usage_line() {
    local pid=$1 seconds=$2 t0 t1 counted ticks
    ticks=$(getconf CLK_TCK)
    t0=$(cpu_of "$pid")
    counted=$(window_usage "$pid" "$seconds")
    t1=$(cpu_of "$pid")
    awk -v counted="$counted" -v d=$((t1 - t0)) -v t="$ticks" -v s="$seconds" 'BEGIN {
        tickPercent = 100 * d / t / s
        if (split(counted, f, " ") == 2) {
            printf "%.3f %% of one core (%.3f %% in whole ticks), %.1f wake-ups/s", f[1] / 1e7 / s, tickPercent, f[2] / s
        } else {
            printf "%.3f %% of one core (in whole ticks; perf could not count: wake-ups not measured)", tickPercent
        }
    }'
}
