"""Snapshots per second through the Shenzhen stock snapshot simulator against a plain C++
loop that walks the same levels and trades against the same resting orders, measured in the
same run (bench/snapshot_bench.cpp): 10 and 50 levels, matching modes 1 and 2 (500 trades a
row), 1 and 1,000 symbols with 1,000 resting orders each, "mutualTrigger" off and on.

Run with `python -m bench.snapshot_bench` (or `make bench`) after `make build`. The goal is a
ratio simulator / reference of at most 2 with "mutualTrigger" off; with it on, every snapshot
also moves the clock of every other symbol, and the cost of that per symbol is reported.
"""
import json
import subprocess
import sys

from bench.support import program

GOAL = 2.0


def main():
    exe = program("snapshot_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    cases = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    print(f"{'levels':>6}{'mode':>5}{'symbols':>8}{'mutual':>7}{'snapshots/s':>14}{'reference/s':>14}{'ratio':>8}")
    worst = 0.0
    by_key = {}
    for c in cases:
        n = c["snapshots"]
        ratio = c["ms"] / c["peer_ms"]
        by_key[(c["levels"], c["mode"], c["symbols"], c["mutual"])] = c
        if not c["mutual"]:
            worst = max(worst, ratio)
        print(f"{c['levels']:>6}{c['mode']:>5}{c['symbols']:>8}{'on' if c['mutual'] else 'off':>7}"
              f"{n / c['ms'] * 1000:14,.0f}{n / c['peer_ms'] * 1000:14,.0f}{ratio:8.2f}")
    print(f"worst ratio without mutualTrigger {worst:.2f} (goal: at most {GOAL})")
    for (levels, mode, symbols, mutual), on in sorted(by_key.items()):
        if not mutual or symbols < 2:
            continue
        off = by_key[(levels, mode, symbols, 0)]
        per_symbol_ns = (on["ms"] - off["ms"]) * 1e6 / (on["snapshots"] * (symbols - 1))
        print(f"mutualTrigger, {levels} levels, mode {mode}: {per_symbol_ns:.1f} ns per other symbol and snapshot")
    return 0


if __name__ == "__main__":
    sys.exit(main())
