# Sourced by the bench scripts: what a running process has cost, read from /proc.

# The CPU ticks of a whole process, the threads that ended included.
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Each live thread's run time in nanoseconds (the first field of its schedstat), "thread time" a
# line.
runtimes_of() {
    local t ns rest
    for t in /proc/"$1"/task/*; do
        read -r ns rest 2>/dev/null <"$t/schedstat" && echo "${t##*/} $ns"
    done
}
# Each live thread's context switches, "thread count" a line.
switches_of() {
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null)"
    done
}
# The growth between two of those lists: of the threads in both, and all of those born between.
growth_between() { awk 'NR == FNR { a[$1] = $2; next } { s += $2 - (($1 in a) ? a[$1] : 0) } END { printf "%.0f\n", s + 0 }' <(echo "$1") <(echo "$2"); }
# How many threads of the first list are gone from the second.
ended_between() { awk 'NR == FNR { a[$1] = 1; next } { delete a[$1] } END { n = 0; for (t in a) n++; print n }' <(echo "$1") <(echo "$2"); }
