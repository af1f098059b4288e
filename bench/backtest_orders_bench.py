"""Orders per second through the stock minute-bar simulator: placed by a backtest engine
(checked, numbered, sent, every result booked back into its order and the trade details)
against the same orders placed straight into a simulator of the same configuration with
insertMsg, in the same program (bench/backtest_orders_bench.cpp). One buy order per symbol
per bar, one cancel per ten orders. The backtest engine is the engine base's test asset
engine, as no asset engine is built yet. The goal: the backtester's bookkeeping adds at
most 50% (a rate ratio of at least 1 / 1.5).

Run with `python -m bench.backtest_orders_bench` after `make build`.
"""
import json
import subprocess
import sys

from bench.support import load_line, program

SYMBOLS = 200
BARS = 110
RUNS = 3
GOAL = 1.5


def main():
    exe = program("backtest_orders_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe, str(SYMBOLS), str(BARS), str(RUNS)], check=True, capture_output=True, text=True).stdout
    rows = {r["name"]: r for r in map(json.loads, out.splitlines())}
    print(f"{SYMBOLS} symbols x {BARS} minute bars, one order per symbol per bar, a cancel per ten orders; "
          f"thread CPU, best of {RUNS}")
    print(f"{'timed':10}{'backtest ms':>14}{'simulator ms':>14}{'backtest/s':>14}{'simulator/s':>14}{'cost':>8}")
    for name in ("orders", "run"):
        r = rows[name]
        ratio = r["backtest_ms"] / r["simulator_ms"]
        print(f"{name:10}{r['backtest_ms']:14.1f}{r['simulator_ms']:14.1f}{r['orders'] / r['backtest_ms'] * 1e3:14,.0f}"
              f"{r['orders'] / r['simulator_ms'] * 1e3:14,.0f}{ratio:8.2f}")
    ratio = rows["orders"]["backtest_ms"] / rows["orders"]["simulator_ms"]
    print(f"order path: the backtester takes {ratio:.2f} x the simulator's time (goal: at most {GOAL})")
    print("run: the whole replay, bars included (the test engine copies each bar window into the simulator's layout)")
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
