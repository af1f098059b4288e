"""Indicator values in a stock bar backtest: the cost a subscription adds to a run, with
the values computed by the stream engines ("stream") or over the whole table at once
(enableIndicatorOptimize, "optimized", with the retention windows 0, 100 rows, "5d" and
"ALL"), for 1, 5 and 20 moving averages of the close.

Data: minute bars of 100 symbols (BACKTEST_INDICATOR_BARS bars each, default 2,000), one
table. The strategy is a script onBar that does nothing. Peer, in the same run: pandas
`groupby("symbol").rolling(w).mean()` of the same metrics over the same rows.

Measured: the run with the subscription minus the same run without it (the indicator
cost), against the pandas time. Goal: the indicator cost is at most the pandas time
(ratio at most 1).

Run with `python -m bench.backtest_indicator_bench` after `make build`.
"""
import datetime as dt
import os
import time

import numpy as np
import pandas as pd

BARS = int(os.environ.get("BACKTEST_INDICATOR_BARS", "2000"))
SYMBOLS = [f"6{i:05d}.XSHG" for i in range(100)]
EMPTY = "def (mutable ctx, msg, ind) { }"
WINDOWS = [5 + 3 * k for k in range(20)]


def bar_frame():
    n = BARS * len(SYMBOLS)
    rng = np.random.default_rng(7)
    # Trading minutes spread over days of 240 minutes from 09:31.
    day = (np.arange(BARS) // 240).astype("timedelta64[D]")
    minutes = (np.arange(BARS) % 240).astype("timedelta64[m]")
    times = np.datetime64("2024-01-02T09:31:00.000", "ms") + day + minutes
    close = 10.0 + rng.standard_normal(n).cumsum() * 0.001
    return pd.DataFrame({"symbol": np.tile(np.array(SYMBOLS, dtype=object), BARS),
                         "tradeTime": np.repeat(times, len(SYMBOLS)), "open": close, "low": close - 0.01,
                         "high": close + 0.01, "close": close, "volume": np.full(n, 100, dtype=np.int64),
                         "upLimitPrice": close * 1.1, "downLimitPrice": close * 0.9})


def run(cv, table, metrics, optimized, window):
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 12, 31), "strategyGroup": "stock",
              "dataType": cv.Int(3), "cash": 1e9}
    if optimized:
        config["enableIndicatorOptimize"] = True
        config["dataRetentionWindow"] = window
    callbacks = {"onBar": cv.FunctionDef(EMPTY)}
    if metrics:
        text = ", ".join(f'"ma{w}": <mavg(close, {w})>' for w in WINDOWS[:metrics])
        callbacks["initialize"] = cv.FunctionDef(
            f'def (mutable ctx) {{ BacktestPlugin::subscribeIndicator(ctx["engine"], "kline", {{{text}}}) }}')
    engine = cv.plugin_backtest_createBacktester(f"indicator_bench_{os.getpid()}_{time.perf_counter_ns()}", config,
                                                 callbacks)
    try:
        start = time.perf_counter()
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        return time.perf_counter() - start
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def pandas_time(frame, metrics):
    start = time.perf_counter()
    grouped = frame.groupby("symbol")["close"]
    for w in WINDOWS[:metrics]:
        grouped.rolling(w).mean()
    return time.perf_counter() - start


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    frame = bar_frame()
    table = cv.convert_table({c: frame[c].values for c in frame.columns}, {"symbol": "STRING"})
    base = min(run(cv, table, 0, False, "0") for _ in range(2))
    print(f"kline indicators, {len(frame):,} bars of {len(SYMBOLS)} symbols; run without indicators "
          f"{base * 1e3:.0f}ms")
    print(f"{'metrics':>8}{'mode':>16}{'indicator cost':>16}{'pandas':>10}{'ratio':>8}")
    worst = 0.0
    for metrics in (1, 5, 20):
        peer = min(pandas_time(frame, metrics) for _ in range(3))
        for mode, optimized, window in [("stream", False, "0"), ("optimized 0", True, "0"),
                                        ("optimized 100", True, "100"), ("optimized 5d", True, "5d"),
                                        ("optimized ALL", True, "ALL")]:
            try:
                cost = max(run(cv, table, metrics, optimized, window) - base, 1e-6)
            except RuntimeError as error:
                print(f"{metrics:>8}{mode:>16}  refused: {error}")
                continue
            ratio = cost / peer
            worst = max(worst, ratio)
            print(f"{metrics:>8}{mode:>16}{cost * 1e3:14.0f}ms{peer * 1e3:8.0f}ms{ratio:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most 1)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
