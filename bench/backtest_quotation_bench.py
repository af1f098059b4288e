"""Quotation input of the backtester over a stock snapshot table of 200,000 rows with
10 bid and offer levels per row (50 symbols per timestamp), against what a Python user
would do with the same data in the same run.

- read_batches: the quotation source reads the table in batches of 1024 rows and moves
  its four level iterators over every row; the peer is numpy.copy of the table's columns
  (the six numeric columns, the four flat level arrays and their row offsets). Goal: at
  most twice the copy time.
- dict_messages / jit_messages: every row filled into a pooled message (a 12-key
  dictionary for script strategies, a compiled instance for compiled ones), gathered by
  symbol per timestamp; the peer builds a new Python dict per row (level arrays as numpy
  views) and an outer dict per timestamp. Reported in nanoseconds per message.

Both sides are timed in CPU time of the measuring thread, best of the runs. Run with
`python -m bench.backtest_quotation_bench` (or `make bench`) after `make build`.
"""
import os

import numpy as np

from bench.support import best_cpu_ms, program, run_timings

ROWS = 200_000
LEVELS = 10
SYMBOLS = 50
RUNS = 5
GOAL = 2.0


def columns():
    r = np.arange(ROWS)
    ends = ((r + 1) * LEVELS).astype(np.int32)
    return {
        "timestamp": 1704187800000 + (r // SYMBOLS) * 3000,
        "lastPrice": 10 + (r % 100) * 0.01,
        "upLimitPrice": np.full(ROWS, 11.0),
        "downLimitPrice": np.full(ROWS, 9.0),
        "totalBidQty": r.astype(np.int64),
        "totalOfferQty": (2 * r).astype(np.int64),
        "bidPrice": np.repeat(10.0 - np.arange(LEVELS) * 0.01, ROWS).reshape(LEVELS, ROWS).T.ravel().copy(),
        "bidQty": np.tile(np.arange(100, 100 + LEVELS, dtype=np.int64), ROWS),
        "offerPrice": np.tile(10.01 + np.arange(LEVELS) * 0.01, ROWS),
        "offerQty": np.tile(np.arange(200, 200 + LEVELS, dtype=np.int64), ROWS),
        "bidPriceEnds": ends, "bidQtyEnds": ends.copy(), "offerPriceEnds": ends.copy(), "offerQtyEnds": ends.copy(),
    }


def copy_columns(cols):
    for v in cols.values():
        np.copy(v)


def python_messages(cols, symbols):
    ts, last, up, down = cols["timestamp"].tolist(), cols["lastPrice"].tolist(), 11.0, 9.0
    bid, offer = cols["bidPrice"], cols["offerPrice"]
    bq, oq = cols["bidQty"], cols["offerQty"]
    tb, to = cols["totalBidQty"].tolist(), cols["totalOfferQty"].tolist()
    batch = {}
    for i in range(ROWS):
        s, a, b = symbols[i], i * LEVELS, (i + 1) * LEVELS
        batch[s] = {"symbol": s, "symbolSource": "XSHG", "timestamp": ts[i], "lastPrice": last[i],
                    "upLimitPrice": up, "downLimitPrice": down, "totalBidQty": tb[i], "totalOfferQty": to[i],
                    "bidPrice": bid[a:b], "bidQty": bq[a:b], "offerPrice": offer[a:b], "offerQty": oq[a:b]}
        if i % SYMBOLS == SYMBOLS - 1:
            batch = {}


def main():
    exe = program("backtest_quotation_bench")
    if exe is None:
        return 1
    engine = run_timings(exe, ROWS, LEVELS, RUNS)
    cols = columns()
    symbols = [f"S{i % SYMBOLS}.XSHG" for i in range(ROWS)]
    copy_ms = best_cpu_ms(lambda: copy_columns(cols), RUNS)
    messages_ms = best_cpu_ms(lambda: python_messages(cols, symbols), 3)
    read = engine["read_batches"]
    print(f"backtest quotation input: {ROWS:,} stock snapshot rows with {LEVELS} levels")
    print(f"{'operation':16}{'engine ms':>12}{'peer ms':>12}{'ratio':>8}   peer")
    print(f"{'read_batches':16}{read:12.2f}{copy_ms:12.2f}{read / copy_ms:8.2f}   numpy.copy of the columns "
          f"(goal: at most {GOAL}); {ROWS / read / 1000:,.1f} M rows/s")
    for name in ("dict_messages", "jit_messages"):
        ms = engine[name]
        print(f"{name:16}{ms:12.2f}{messages_ms:12.2f}{ms / messages_ms:8.2f}   a Python dict per row; "
              f"{ms * 1e6 / ROWS:,.0f} ns per message (Python {messages_ms * 1e6 / ROWS:,.0f} ns)")
    print(f"machine load (1 min): {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
