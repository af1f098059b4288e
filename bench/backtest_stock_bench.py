"""Quotation rows per second through a stock backtest, the backtester's headline.

Data: 10-level snapshots (data type 1) and minute bars (data type 3), with 1, 100 and
4,000 symbols per timestamp. Strategies that do nothing, so that the engine's own cost
shows:
  (a) the placeholder callbacks and (b) an empty script callback, timed by the C++
      program backtest_stock_bench, which also counts the memory allocations per row of
      an engine in its steady state (the second half of the data);
  (c) an empty Python callback: once per message with createBacktester ("per message"),
      by symbol per timestamp with createBacktestEngine ("by symbol"); bars always come
      by symbol;
  (d) an empty Python callback in compiled mode.
Peer, in the same run: a plain Python loop over the same rows as numpy columns doing the
same bookkeeping: group the rows by timestamp, keep the last price per symbol, build one
message dict per row, call one Python function per message.

Goals: (b) at least 10 times the plain loop and at least 1M snapshot rows/s; (c) at least
as fast as the plain loop and at least 200k rows/s; allocations per row about 0 for (a)
and (b).

Run with `python -m bench.backtest_stock_bench` after `make build`; BACKTEST_STOCK_ROWS
sets the rows per case (default 400,000; the goals hold from 10^6 to 10^7); every case
runs three times and its median counts.
"""
import datetime as dt
import json
import os
import statistics
import subprocess
import time

import numpy as np

from bench.support import program

ROWS = int(os.environ.get("BACKTEST_STOCK_ROWS", "400000"))
# Each case runs this many times and its median counts: one run of a few tens of
# milliseconds swings by half on a shared machine.
RUNS = 3
SYMBOLS = (1, 100, 4000)
LEVELS = 10
DAY_MS = 86_400_000
FIRST_DAY_MS = 19724 * DAY_MS  # 2024.01.02


def columns(data_type, rows, symbols):
    """The quotation rows as numpy columns, as the C++ program builds them."""
    i = np.arange(rows, dtype=np.int64)
    k = i // symbols
    per_day, step, opening = (240, 60_000, 34_260_000) if data_type == 3 else (4800, 3000, 34_200_000)
    names = np.array([f"S{s}.XSHG" for s in range(symbols)], dtype=object)
    price = 10.0 + (i % 100) * 0.01
    cols = {"symbol": names[i % symbols], "time": FIRST_DAY_MS + (k // per_day) * DAY_MS + opening + (k % per_day) * step,
            "price": price, "up": price * 1.1, "down": price * 0.9, "volume": np.full(rows, 10_000, dtype=np.int64)}
    if data_type == 1:
        level = np.arange(LEVELS)
        cols["bidPrice"] = price[:, None] - 0.01 * level
        cols["offerPrice"] = price[:, None] + 0.01 + 0.01 * level
        cols["qty"] = np.broadcast_to(100 + 100 * level, (rows, LEVELS))
    return cols


def engine_table(cv, data_type, cols):
    rows = len(cols["price"])
    times = cols["time"].astype("datetime64[ms]")
    if data_type == 3:
        data = {"symbol": cols["symbol"], "tradeTime": times, "open": cols["price"], "low": cols["price"] - 0.1,
                "high": cols["price"] + 0.1, "close": cols["price"], "volume": cols["volume"],
                "upLimitPrice": cols["up"], "downLimitPrice": cols["down"]}
    else:
        ends = np.arange(1, rows + 1, dtype=np.int32) * LEVELS
        levels = lambda values, kind: cv.create_array_vector(ends, np.ascontiguousarray(values).ravel(), kind)  # noqa: E731
        data = {"symbol": cols["symbol"], "symbolSource": np.full(rows, "XSHG", dtype=object), "timestamp": times,
                "lastPrice": cols["price"], "upLimitPrice": cols["up"], "downLimitPrice": cols["down"],
                "totalBidQty": cols["volume"], "totalOfferQty": cols["volume"],
                "bidPrice": levels(cols["bidPrice"], "DOUBLE"), "bidQty": levels(cols["qty"].astype(np.int64), "LONG"),
                "offerPrice": levels(cols["offerPrice"], "DOUBLE"),
                "offerQty": levels(cols["qty"].astype(np.int64), "LONG")}
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"} if data_type == 1 else
                            {"symbol": "STRING"})


def plain_loop(data_type, cols):
    """The peer: the same bookkeeping in plain Python over numpy columns."""
    def callback(ctx, msg):
        pass

    symbols, times, prices = cols["symbol"], cols["time"], cols["price"]
    last_price, ctx = {}, {}
    rows = len(prices)
    start = 0
    while start < rows:
        end = start
        t = times[start]
        while end < rows and times[end] == t:
            end += 1
        if data_type == 3:
            batch = {}
            for r in range(start, end):
                last_price[symbols[r]] = prices[r]
                batch[symbols[r]] = {"symbol": symbols[r], "tradeTime": t, "open": prices[r], "low": prices[r] - 0.1,
                                     "high": prices[r] + 0.1, "close": prices[r], "volume": cols["volume"][r],
                                     "upLimitPrice": cols["up"][r], "downLimitPrice": cols["down"][r]}
            callback(ctx, batch)
        else:
            for r in range(start, end):
                last_price[symbols[r]] = prices[r]
                callback(ctx, {"symbol": symbols[r], "symbolSource": "XSHG", "timestamp": t,
                               "lastPrice": prices[r], "upLimitPrice": cols["up"][r],
                               "downLimitPrice": cols["down"][r], "totalBidQty": cols["volume"][r],
                               "totalOfferQty": cols["volume"][r], "bidPrice": cols["bidPrice"][r],
                               "bidQty": cols["qty"][r], "offerPrice": cols["offerPrice"][r],
                               "offerQty": cols["qty"][r]})
        start = end


def timed(fn):
    start = time.thread_time()
    fn()
    return time.thread_time() - start


def python_case(cv, data_type, table, form):
    """Seconds of CPU time of one append with an empty Python strategy."""
    market = "onBar" if data_type == 3 else "onSnapshot"

    def empty(ctx, msg, ind):
        pass

    fd = lambda f, n: cv.FunctionDef(f, name=n)  # noqa: E731
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2034, 1, 1), "strategyGroup": "stock",
              "dataType": cv.Int(data_type), "cash": 1e8}
    name = f"bench_{data_type}_{form}_{os.getpid()}"
    if form == "by symbol":
        noop1 = fd(lambda ctx: None, "initialize")
        noop2 = fd(lambda ctx, m: None, "onOrder")
        bar, snapshot = (fd(empty, market), None) if data_type == 3 else (None, fd(empty, market))
        engine = cv.plugin_backtest_createBacktestEngine(name, config, None, noop1, noop1, bar, snapshot, noop2, noop2,
                                                         noop1, noop1)
    else:
        engine = cv.plugin_backtest_createBacktester(name, config, {market: fd(empty, market)}, form == "compiled")
    try:
        return timed(lambda: cv.plugin_backtest_appendQuotationMsg(engine, table))
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def native_case(exe, data_type, symbols, strategy):
    def once():
        out = subprocess.run([exe, str(data_type), str(ROWS // 2), str(symbols), strategy], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out.splitlines()[-1])
    runs = sorted((once() for _ in range(RUNS)), key=lambda case: case["ms"])
    return runs[len(runs) // 2]


def median_seconds(fn):
    return statistics.median(fn() for _ in range(RUNS))


def main():
    exe = program("backtest_stock_bench")
    if exe is None:
        return 1
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    print(f"stock backtest, {ROWS:,} rows per case: rows/s (thousands) and the ratio to the plain Python loop")
    header = (f"{'data':10}{'symbols':>8}{'loop':>8}{'(a)':>8}{'(b)':>8}{'(c) msg':>9}{'(c) sym':>9}"
              f"{'(d)':>8}{'b/loop':>8}{'c/loop':>8}{'allocs a':>10}{'allocs b':>10}")
    print(header)
    worst_b, worst_c, min_b_snapshots, min_c = float("inf"), float("inf"), float("inf"), float("inf")
    for data_type in (1, 3):
        for symbols in SYMBOLS:
            cols = columns(data_type, ROWS, symbols)
            table = engine_table(cv, data_type, cols)
            loop = ROWS / median_seconds(lambda: timed(lambda: plain_loop(data_type, cols)))
            a = native_case(exe, data_type, symbols, "placeholder")
            b = native_case(exe, data_type, symbols, "script")
            rate = lambda case: case["rows"] / (case["ms"] / 1000)  # noqa: E731
            forms = ["per message", "by symbol"] if data_type == 1 else ["by symbol"]
            c = {form: ROWS / median_seconds(lambda: python_case(cv, data_type, table, form)) for form in forms}
            d = ROWS / median_seconds(lambda: python_case(cv, data_type, table, "compiled"))
            c_worst = min(c.values())
            print(f"{'snapshots' if data_type == 1 else 'bars':10}{symbols:>8}{loop / 1e3:8.0f}{rate(a) / 1e3:8.0f}"
                  f"{rate(b) / 1e3:8.0f}{c.get('per message', float('nan')) / 1e3:9.0f}{c['by symbol'] / 1e3:9.0f}"
                  f"{d / 1e3:8.0f}{rate(b) / loop:8.1f}{c_worst / loop:8.1f}{a['allocs_per_row']:10.4f}"
                  f"{b['allocs_per_row']:10.4f}")
            worst_b = min(worst_b, rate(b) / loop)
            worst_c = min(worst_c, c_worst / loop)
            min_c = min(min_c, c_worst)
            if data_type == 1:
                min_b_snapshots = min(min_b_snapshots, rate(b))
    print(f"(b) worst ratio to the loop {worst_b:.1f} (goal: at least 10), slowest snapshots "
          f"{min_b_snapshots / 1e3:.0f}k rows/s (goal: at least 1,000k)")
    print(f"(c) worst ratio to the loop {worst_c:.1f} (goal: at least 1), slowest {min_c / 1e3:.0f}k rows/s "
          f"(goal: at least 200k)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
