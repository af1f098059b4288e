"""The trade details of a stock backtest handed to Python: plugin_backtest_getTradeDetails
answers a copy of the engine's table (the engine goes on appending to its own), so its
cost is that of copying the rows.

Data: 10^6 trade-detail rows, made by one table of 10^6 limit buys filled at once
(quotation-only matching). Peer, in the same run: `DataFrame.copy()` of the same rows
in pandas (the copy a pandas user makes of a frame that something else keeps changing).

Goal: getTradeDetails takes at most 1.5 times DataFrame.copy.

Run with `python -m bench.backtest_trade_details_bench` after `make build`;
BACKTEST_TRADE_ROWS sets the rows (default 10^6).
"""
import datetime as dt
import os
import time

import numpy as np

ROWS = int(os.environ.get("BACKTEST_TRADE_ROWS", "1000000"))
REPEATS = 7


def best_of(fn):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def filled_engine(cv):
    """A stock engine whose trade details hold ROWS rows."""
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "stock",
              "dataType": cv.Int(3), "cash": 1e12, "matchingMode": cv.Int(3)}
    engine = cv.plugin_backtest_createBacktester(
        f"trade_details_bench_{os.getpid()}", config,
        {"onBar": cv.FunctionDef(lambda ctx, msg, ind: None, name="onBar")})
    minute = np.array(["2024-01-02T09:31:00.000"], dtype="datetime64[ms]")
    bar = cv.convert_table({"symbol": np.array(["600000.XSHG"], dtype=object), "tradeTime": minute,
                            "open": [10.0], "low": [9.8], "high": [10.2], "close": [10.0],
                            "volume": np.array([10_000], dtype=np.int64), "upLimitPrice": [11.0],
                            "downLimitPrice": [9.0]}, {"symbol": "STRING"})
    cv.plugin_backtest_appendQuotationMsg(engine, bar)
    orders = cv.convert_table({"symbol": np.full(ROWS, "600000.XSHG", dtype=object),
                               "time": np.repeat(minute, ROWS), "orderType": np.full(ROWS, 5, dtype=np.int32),
                               "price": 10.0 + (np.arange(ROWS) % 50) * 0.01,
                               "qty": np.full(ROWS, 100, dtype=np.int64), "direction": np.ones(ROWS, dtype=np.int32)},
                              {"symbol": "STRING"})
    cv.plugin_backtest_submitOrder(engine, orders, "bench")
    return engine


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    engine = filled_engine(cv)
    try:
        frame = cv.plugin_backtest_getTradeDetails(engine).to_pandas()
        rows = len(frame)
        engine_s = best_of(lambda: cv.plugin_backtest_getTradeDetails(engine))
        pandas_s = best_of(lambda: frame.copy())
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)
    ratio = engine_s / pandas_s
    print(f"trade details, {rows:,} rows x {len(frame.columns)} columns (best of {REPEATS})")
    print(f"{'getTradeDetails':>18}{'DataFrame.copy':>16}{'ratio':>8}")
    print(f"{engine_s * 1e3:16.1f}ms{pandas_s * 1e3:14.1f}ms{ratio:8.2f}")
    print(f"ratio {ratio:.2f} (goal: at most 1.5)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
