#!/bin/bash
# Writes cmake/startup-order.txt: the functions of the application that run from its start until
# the bar stands open over 20 rows and a card (what bench-bar.sh's memory figure measures), one
# symbol a line, for the linker to lay out together (cmake/StartupOrder.cmake). The bar runs
# under callgrind on a private X server with openbox, from a build for use (`cmake --preset
# release` builds one); the list is taken once the bar, open over its rows with the card, has
# gone quiet. Run it again when a link warns that names of the list are gone, or when
# bench-bar.sh's figure of the program's own code rises above its goal.
# Usage: scripts/startup-order.sh [build folder, default build/release] [at most so many seconds,
# default 300]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-300}
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$build/libexec/pirok/pirok")
for tool in valgrind callgrind_control Xvfb openbox; do
    command -v "$tool" >/dev/null || { echo "startup-order.sh: $tool is missing" >&2; exit 1; }
done
. "$here/scripts/bar-desktop.sh"
# 20 idle sessions, as bench-bar.sh's memory figure has them.
write_sessions 0 20

PIROK_SELECT=first valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/run.%p" \
    "$program" >/dev/null 2>"$work/valgrind.log" & app=$!
pids+=($app)
# The bar has its rows once it logs them; it has opened over them and drawn the card once the
# program, slow under callgrind, has gone quiet: under a tenth of a core over 3 s.
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
ticks=$(getconf CLK_TCK)
waited=0
until grep -q '^Pirok: rows' "$work/valgrind.log" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    [ "$waited" -ge "$seconds" ] && { echo "startup-order.sh: the bar showed no rows in $seconds s" >&2; exit 1; }
done
while :; do
    before=$(cpu)
    sleep 3
    waited=$((waited + 3))
    [ $(($(cpu) - before)) -lt $((ticks * 3 / 10)) ] && break
    [ "$waited" -ge "$seconds" ] && { echo "startup-order.sh: the bar was still busy after $seconds s" >&2; exit 1; }
done
callgrind_control --dump "$app" >/dev/null 2>&1
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

# Every function of the program that callgrind saw run or called, in the program's dumps (not
# in those of the children it forked).
python3 - "$program" "$work/run.$app"* > "$here/cmake/startup-order.txt" <<'PY'
import re, subprocess, sys
program = sys.argv[1]
found = set()
for path in sys.argv[2:]:
    # Names are numbered afresh in each file.
    objects, functions = {}, {}
    current = callee = None
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line)
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = objects.get(m.group(2))
            else:
                callee = objects.get(m.group(2))
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if not m:
            continue
        if m.group(3):
            functions[m.group(2)] = m.group(3)
        where = current if m.group(1) == "fn" else (callee or current)
        if m.group(1) == "cfn":
            callee = None
        if where != program:
            continue
        name = re.sub(r"'\d+$", "", functions[m.group(2)])
        if not name.startswith("0x") and not name.startswith("("):
            found.add(name)
            # A complete constructor or destructor is an alias of the base one, whose section
            # holds the code.
            base = re.sub(r"([CD])1([EI])", r"\g<1>2\2", name, count=1)
            if base != name:
                found.add(base)
# A virtual function's thunk (the way in through another base) may have a section of its own or
# lie in its function's: either that runs brings the other.
defined = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True).stdout
for symbol in (line.split()[-1] for line in defined.splitlines() if line.strip()):
    thunk = re.match(r"^_ZT[hv][0-9_n]*_(.*)$", symbol)
    if thunk and (symbol in found or "_Z" + thunk.group(1) in found):
        found.update({symbol, "_Z" + thunk.group(1)})
print("\n".join(sorted(found)))
PY
echo "startup-order.sh: $(wc -l < "$here/cmake/startup-order.txt") functions in cmake/startup-order.txt"
