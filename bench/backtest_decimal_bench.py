"""The backtester's fixed-point decimal (128 bits, 8 places, as the cryptocurrency
accounts keep prices, quantities and amounts) against Python's decimal at 8 places on
the same operands in the same run: a + b, a x b and a / b over 1,000,000 pairs of a
price and a quantity. Products and quotients are cut to 8 places toward zero on both
sides (decimal's quantize with ROUND_DOWN), and the sums of the results are compared.

Both sides are timed in CPU time of the measuring thread, best of the runs.

Run with `python -m bench.backtest_decimal_bench` (or `make bench`) after `make build`.
The goal is a ratio engine / decimal of at most 0.05: at least twenty times faster.
"""
import decimal
import json
import subprocess
from decimal import ROUND_DOWN, Decimal

from bench.support import best_cpu_ms, program, report

N = 1_000_000
RUNS = 5
PLACES = Decimal("1e-8")


def raw_price(i):
    return 100_000_000_000 + (i % 9973) * 1_234_567


def raw_quantity(i):
    return 100_000 + (i % 997) * 123_000


def main():
    exe = program("backtest_decimal_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe, str(N), str(RUNS)], check=True, capture_output=True, text=True).stdout
    rows = {row["name"]: row for row in map(json.loads, out.splitlines())}
    decimal.getcontext().prec = 40
    a = [Decimal(raw_price(i)).scaleb(-8) for i in range(N)]
    b = [Decimal(raw_quantity(i)).scaleb(-8) for i in range(N)]
    ops = {
        "add": lambda: [x + y for x, y in zip(a, b)],
        "mul": lambda: [(x * y).quantize(PLACES, rounding=ROUND_DOWN) for x, y in zip(a, b)],
        "div": lambda: [(x / y).quantize(PLACES, rounding=ROUND_DOWN) for x, y in zip(a, b)],
    }
    peer = {}
    for name, op in ops.items():
        peer[name] = best_cpu_ms(op, RUNS)
        raw_sum = int(sum(op()).scaleb(8))
        if str(raw_sum) != rows[name]["sum"]:
            print(f"{name}: results differ (engine sum {rows[name]['sum']}, decimal sum {raw_sum})")
            return 1
    report("decimal128 arithmetic", {name: row["ms"] for name, row in rows.items()}, peer, goal=0.05, peer="decimal")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
