"""SQL over 10 million rows against pandas on the same data in the same run:

- group_by: `select sum(qty) as q, avg(price) as p from t group by sym` over 1,000
  symbols; pandas: `groupby("sym", sort=False, observed=True).agg(...)` with `sym` as a
  category, pandas' fastest grouping key;
- filter: `select * from t where price > 90.0` (about a tenth of the rows); pandas:
  `df[df.price > 90.0]`.

Run with `python -m bench.sql_bench` (or `make bench`) after `make build`. The goal is
a ratio engine / pandas of at most 1.0.
"""
import sys

import numpy as np
import pandas as pd

from bench.support import best_ms, program, report, run_on_data

N = 10_000_000
SYMBOLS = 1_000
RUNS = 10


def main():
    exe = program("sql_bench")
    if exe is None:
        return 1
    rng = np.random.default_rng(7)
    names = np.array([f"S{i:04d}" for i in range(SYMBOLS)])
    codes = rng.integers(0, SYMBOLS, N).astype("<i4")
    qty = rng.integers(1, 1000, N).astype("<i4")
    price = rng.random(N) * 100.0
    data = (np.array([N, SYMBOLS], dtype="<i8").tobytes() + b"".join(n.encode().ljust(8, b"\0") for n in names)
            + codes.tobytes() + qty.tobytes() + price.astype("<f8").tobytes())
    frame = pd.DataFrame({"sym": pd.Categorical.from_codes(codes, names), "qty": qty, "price": price})
    pandas_ms = {
        "group_by": best_ms(lambda: frame.groupby("sym", sort=False, observed=True).agg(
            q=("qty", "sum"), p=("price", "mean")), RUNS),
        "filter": best_ms(lambda: frame[frame.price > 90.0], RUNS),
    }
    engine_ms = run_on_data(exe, data, RUNS)
    report(f"{N:,} rows, {SYMBOLS:,} symbols, best of {RUNS} runs (ratio: engine / pandas)", engine_ms, pandas_ms,
           goal=1.0, peer="pandas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
