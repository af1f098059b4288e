"""Backtest engine lookup and lock, the first step of every plugin call on an engine:
the registry's lock-free-read map (lockBacktestEngine + unlock) against the same engines
in a std::unordered_map under a std::shared_mutex, in the same C++ program, from 1, 8 and
32 threads each working on an engine of its own. Then the latency of a registry write
(insert or erase) while 8 threads keep looking engines up.

Run with `python -m bench.backtest_registry_bench` (or `make bench`) after `make build`.
The goal is at least twice the shared_mutex map's rate from 8 threads on.
"""
import json
import os
import subprocess

from bench.support import program

SECONDS = 1.0
GOAL = 2.0


def main():
    exe = program("backtest_registry_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe, str(SECONDS)], check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    print("backtest engine lookup and lock (operations per second)")
    print(f"{'threads':>8}{'registry':>16}{'shared_mutex':>16}{'ratio':>8}")
    worst = None
    for r in rows:
        if r["name"] != "lock":
            continue
        ratio = r["registry"] / r["shared_mutex"]
        if r["threads"] >= 8:
            worst = ratio if worst is None else min(worst, ratio)
        print(f"{r['threads']:>8}{r['registry']:>16,.0f}{r['shared_mutex']:>16,.0f}{ratio:>8.2f}")
    print(f"worst ratio from 8 threads {worst:.2f} (goal: at least {GOAL})")
    for r in rows:
        if r["name"] == "write":
            print(f"write latency with {r['readers']} busy readers: registry median {r['registry_us']:.1f} us, "
                  f"p99 {r['registry_p99_us']:.1f} us; shared_mutex median {r['shared_mutex_us']:.1f} us, "
                  f"p99 {r['shared_mutex_p99_us']:.1f} us")
    print(f"machine load (1 min): {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
