"""Demonstration of the _corvalithcpp module on generated sample data.

A day of trades is generated as a pandas DataFrame, becomes an engine table, is
aggregated by symbol with a SQL query in engine script, and the summary comes back as
a DataFrame.
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _corvalithcpp as cv  # noqa: E402

BASE_PRICES = {"AAPL": 190.0, "AMZN": 150.0, "GOOG": 140.0, "MSFT": 370.0, "NVDA": 480.0}

# Per symbol: the number of trades, the volume, the volume-weighted average price, the
# day's low and high, and the time of the last trade.
SUMMARY = """
select count(*) as trades, sum(qty) as volume, wavg(price, qty) as vwap,
       min(price) as low, max(price) as high, last(time) as last
from trades
group by sym
order by sym
"""


def generate_trades(count=100_000, seed=7):
    """A trading day of `count` trades over five symbols, in time order."""
    rng = np.random.default_rng(seed)
    symbols = np.array(sorted(BASE_PRICES))
    sym = rng.choice(symbols, count)
    base = np.array([BASE_PRICES[s] for s in sym])
    open_ns = np.datetime64("2024-01-02T09:30:00", "ns")
    offsets = np.sort(rng.integers(0, 6 * 3600 + 1800, count)) * 1_000_000_000
    return pd.DataFrame({
        "sym": sym,
        "time": open_ns + offsets.astype("timedelta64[ns]"),
        "price": (base * np.exp(rng.normal(0, 0.004, count))).round(2),
        "qty": rng.integers(1, 50, count) * 100,
    })


def summarize(trades, show=print):
    """The summary by symbol of a DataFrame of trades, computed in the engine."""
    table = cv.Table.from_pandas(trades, types={"sym": "SYMBOL", "time": "TIMESTAMP"})
    show("engine table column types:", {name: str(t) for name, t in table.types.items()}, end="\n\n")
    return cv._global_exec(SUMMARY, {"trades": table}).to_pandas()


def main():
    cv.pyobjs_init()
    cv.cr_init([])
    trades = generate_trades()
    print(f"generated {len(trades)} trades:")
    print(trades.head(), end="\n\n")
    summary = summarize(trades)
    print("summary by symbol, computed in the engine:")
    print(summary.to_string(index=False))
    cv.cr_uninit()


if __name__ == "__main__":
    main()
