"""User orders per second through one book of the stock simulators when the orders trade:
200,000 user limit orders (half marketable, half resting at or near the best price, one in
ten a cancel) against generated market data of one symbol (1,000,000 ticks, snapshots of
the same book every 20 steps, its minute bars), on a Shenzhen and a Shanghai tick book, a
Shenzhen snapshot book and a minute-bar book, driven as the backtester drives a handler.

The cost of the flow is the thread's CPU time of the replay with the orders minus that of
the market data alone (it includes the fills the market data gives the resting orders),
median over several runs; p50 and p99 are the wall time of each order's own call. The
machine load is printed with the results. Run with `python -m bench.crossing_flow_bench`
(or `make bench`) after `make build`. Goal: at least 2,000,000 user orders per second on
one book.
With BENCH_DIGEST set in the environment the C++ program also prints, on stderr, a digest
of every result column of each run (clock columns left out), so that the results of two
builds can be compared.
"""
import json
import subprocess
import sys

from bench.support import load_line, program

GOAL_RATE = 2_000_000
BOOKS = [("XSHE_ticks", "Shenzhen ticks"), ("XSHG_ticks", "Shanghai ticks"), ("XSHE_snapshots", "Shenzhen snapshots"),
         ("minute_bars", "minute bars")]


def main():
    exe = program("crossing_flow_bench")
    if exe is None:
        return 1
    print(load_line())
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    rows = {row["name"]: row for row in map(json.loads, out.splitlines())}
    print(f"{'book':20}{'orders':>9}{'fills':>9}{'market ms':>11}{'+ orders ms':>13}{'orders/s':>12}"
          f"{'p50 ns':>9}{'p99 ns':>9}{'of goal':>9}")
    met = True
    for name, label in BOOKS:
        r = rows[name]
        share = r["orders_per_s"] / GOAL_RATE
        met = met and share >= 1
        print(f"{label:20}{r['orders']:9,}{r['fills']:9,}{r['ms_market']:11.1f}{r['ms_flow']:13.1f}"
              f"{r['orders_per_s']:12,.0f}{r['p50_ns']:9.0f}{r['p99_ns']:9.0f}{share:9.2f}")
    print(load_line())
    print(f"goal: at least {GOAL_RATE:,} user orders/s on one book: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
