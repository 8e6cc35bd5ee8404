#!/usr/bin/env python3
"""The table at the end of `make bench`: every figure of bench/goals.txt with what was measured,
its goal and whether it is met, read from the parts' output in the results folder.
Usage: bench-table.py GOALS RESULTS. Exit status 1 when a goal is missed or a figure is missing."""
import json, os, re, statistics, sys


def plain(name):
    """A benchmark's name without what Google Benchmark adds to it for its options (iterations,
    repetitions, manual or real time, a minimum time): "LongChatOpens/iterations:5/manual_time" and
    "LongChatOpens" are one benchmark; an aggregate's "_median" or "_max" stays."""
    return re.sub(r"/(iterations:\d+|repeats:\d+|manual_time|real_time|min_time:[0-9.]+)(?=/|_|$)", "", name)


def json_value(results, part, spec):
    path = os.path.join(results, part + ".json")
    if not os.path.exists(path):
        return None
    runs = json.load(open(path)).get("benchmarks", [])

    def one(term):
        name, field = plain(term.strip().rsplit(":", 1)[0]), term.strip().rsplit(":", 1)[1]
        for run in runs:
            if plain(run.get("name", "")) in (name, name + "_median"):
                if field in run:
                    return float(run[field])
        return None

    terms = spec.split(" / ")
    values = [one(t) for t in terms]
    if any(v is None for v in values):
        return None
    if len(values) == 2:
        return values[0] / values[1] if values[1] else None
    return values[0]


def log_value(results, part, pattern):
    path = os.path.join(results, part + ".log")
    if not os.path.exists(path):
        return None
    match = re.search(pattern, open(path, errors="replace").read())
    if not match:
        return None
    numbers = [float(n) for n in match.group(1).split()]
    return statistics.median(numbers) if numbers else None


def shown(value):
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.2f}" if abs(value) >= 1 else f"{value:.3f}"


def met(value, goal):
    op, limit = goal.split()
    limit = float(limit)
    return {"<": value < limit, "<=": value <= limit, ">": value > limit, ">=": value >= limit}[op]


def main():
    goals, results = sys.argv[1], sys.argv[2]
    rows = []
    for line in open(goals):
        if not line.strip() or line.startswith("#"):
            continue
        part, how, goal, figure = (f.strip() for f in line.split(" ;; "))
        kind, spec = how.split(":", 1)
        value = json_value(results, part, spec) if kind == "json" else log_value(results, part, spec)
        if value is None:
            rows.append((figure, "not measured", goal, "MISSED"))
        else:
            rows.append((figure, shown(value), goal, "met" if met(value, goal) else "MISSED"))
    width = max(len(r[0]) for r in rows)
    print()
    print("== every figure with a goal")
    print(f"{'figure':<{width}}  {'measured':>12}  {'goal':>8}  result")
    for figure, value, goal, result in rows:
        print(f"{figure:<{width}}  {value:>12}  {goal:>8}  {result}")
    missed = [r for r in rows if r[3] != "met"]
    print(f"{len(rows) - len(missed)} of {len(rows)} goals met" + (f"; missed: {len(missed)}" if missed else ""))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
