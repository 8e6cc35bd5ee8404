# Sourced by the bench scripts: what a running process has cost, read from /proc.

# The CPU ticks of a whole process.
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Each live thread's context switches, "thread count" a line.
switches_of() {
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null)"
    done
}
# The switches between two of those lists: of the threads in both, and all of those born between.
switches_between() { awk 'NR == FNR { a[$1] = $2; next } { s += $2 - (($1 in a) ? a[$1] : 0) } END { print s + 0 }' <(echo "$1") <(echo "$2"); }
