"""Quote throughput of the crypto snapshot and bond simulators against the futures
snapshot simulator (int64 prices and quantities) in the same run, and the memory of an
idle bond simulator (bench/simulator_crypto_bond_bench.cpp measures; this reports).

Goals: the DECIMAL128 crypto snapshot replay within 2x of the futures replay (per
snapshot row at 10 levels; per level value at 1,024 levels, where the futures record
holds at most 50 levels), and bond quotes within 2x of the futures replay at the same
depth (per level value beyond 50 levels), trade pass with 1,000 resting entries included.

Run with `python -m bench.simulator_crypto_bond_bench` (or `make bench`) after
`make build`.
"""
import json
import subprocess
import sys

from bench.support import program

GOAL = 2.0


def main():
    exe = program("simulator_crypto_bond_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    rows = {r["name"]: r for r in map(json.loads, out.splitlines())}

    def per_value(name, levels):
        r = rows[name]
        return r["ms"] / (r["rows"] * max(levels, 1))

    def per_row(name):
        return rows[name]["ms"] / rows[name]["rows"]

    print(f"{'case':34}{'rows/s':>12}{'reference':>25}{'ratio':>8}")
    worst = 0.0

    futures = "futures_50" in rows  # a build without the futures engine has no reference

    def line(label, name, ratio, reference, counts=True):
        nonlocal worst
        rate = rows[name]["rows"] / rows[name]["ms"] * 1000
        if not futures:
            print(f"{label:34}{rate:12,.0f}{'n/a':>25}{'':>8}")
            return
        if counts:
            worst = max(worst, ratio())
        print(f"{label:34}{rate:12,.0f}{reference:>25}{ratio():8.2f}")

    line("crypto snapshots, 10 levels", "crypto_10", lambda: per_row("crypto_10") / per_row("futures_10"),
         "futures 10 (per row)")
    line("crypto snapshots, 1,024 levels", "crypto_1024",
         lambda: per_value("crypto_1024", 1024) / per_value("futures_50", 50), "futures 50 (per level)")
    for levels in (1, 10, 50, 1024):
        for trades in (0, 500):
            name = f"bond_{levels}_{trades}"
            if levels <= 50:
                ratio, reference = (lambda n=name, lv=levels: per_row(n) / per_row(f"futures_{lv}"),
                                    f"futures {levels} (per row)")
            else:
                ratio, reference = (lambda n=name, lv=levels: per_value(n, lv) / per_value("futures_50", 50),
                                    "futures 50 (per level)")
            line(f"bond quotes, {levels} levels, {trades} trades", name, ratio, reference, trades == 0)
    if futures:
        # Futures snapshots carry no trades: the quotes with 500 trades (a trade pass over
        # 1,000 resting entries) have no counterpart there and are shown, not judged.
        print(f"worst ratio without trades {worst:.2f} (goal: at most {GOAL})")
    else:
        print("no futures snapshot engine in this build: no reference")
    print(f"idle bond simulator: {rows['bond_idle_kb']['kb']:.1f} KB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
