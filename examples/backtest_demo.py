"""A complete stock backtest with a strategy written in plain Python.

Minute bars for five Shanghai and Shenzhen stocks are generated with a fixed seed as a
pandas DataFrame, a moving-average crossover strategy trades them, and the run ends with
its return summary, its trade count and its last daily portfolio row.

    python examples/backtest_demo.py [--days N]
"""
import argparse
import datetime as dt
import os
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _corvalithcpp as cv  # noqa: E402

# Shanghai codes end in .XSHG, Shenzhen codes in .XSHE (none starting with "3": those
# would need a table of previous close prices).
BASE_PRICES = {"600000.XSHG": 10.0, "600519.XSHG": 150.0, "601318.XSHG": 45.0,
               "000001.XSHE": 12.0, "002415.XSHE": 30.0}
FAST, SLOW, LOT = 5, 20, 100


def trading_minutes(day):
    """The 240 bar times of a day: 09:31-11:30 and 13:01-15:00."""
    morning = pd.date_range(f"{day} 09:31", periods=120, freq="min")
    afternoon = pd.date_range(f"{day} 13:01", periods=120, freq="min")
    return morning.append(afternoon)


def generate_bars(days=20, seed=48):
    """Minute bars in the stock bar layout for `days` weekdays from 2024-01-02."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2024-01-02", periods=days)
    frames = []
    for symbol, base in BASE_PRICES.items():
        prev_close = base
        for day in dates:
            # A random walk of 240 one-minute returns, rounded to the tick of 0.01.
            steps = rng.normal(0.0, 0.0015, 240)
            close = np.round(prev_close * np.exp(np.cumsum(steps)), 2)
            open_ = np.concatenate([[prev_close], close[:-1]])
            spread = np.abs(rng.normal(0.0, 0.001, 240)) * close
            frames.append(pd.DataFrame({
                "symbol": symbol,
                "tradeTime": trading_minutes(day.date()).values.astype("datetime64[ms]"),
                "open": open_,
                "low": np.round(np.minimum(open_, close) - spread, 2),
                "high": np.round(np.maximum(open_, close) + spread, 2),
                "close": close,
                "volume": rng.integers(1_000, 50_000, 240).astype(np.int64),
                "upLimitPrice": round(prev_close * 1.1, 2),
                "downLimitPrice": round(prev_close * 0.9, 2),
            }))
            prev_close = float(close[-1])
    bars = pd.concat(frames, ignore_index=True)
    return bars.sort_values(["tradeTime", "symbol"], kind="stable", ignore_index=True)


# The strategy. Its state lives in the engine's context dictionary: the last SLOW closes
# of each symbol under "closes:<symbol>" and whether the fast mean was above the slow
# one under "above:<symbol>"; counters of the order and trade messages it received.

def initialize(ctx):
    ctx["orders"] = 0
    ctx["trades"] = 0


def onBar(ctx, msg, ind):
    for key, bar in msg.items():
        symbol = key.to_python()  # the key is a String value object; the state is keyed by text
        close = float(bar["close"])
        kept = ctx["closes:" + symbol]
        history = np.empty(0) if kept.is_null() else kept.to_numpy()
        history = np.append(history, close)[-SLOW:]
        ctx["closes:" + symbol] = history
        if len(history) < SLOW:
            continue
        above = bool(history[-FAST:].mean() > history.mean())
        was = ctx["above:" + symbol]
        ctx["above:" + symbol] = above
        if was.is_null() or bool(was.to_python()) == above:
            continue
        engine = ctx["engine"]
        if above:       # the fast mean crossed above the slow one: buy a lot at the close
            cv.plugin_backtest_submitOrder(engine, (symbol, bar["tradeTime"], 5, close, LOT, 1),
                                           "cross up")
        else:           # it crossed below: sell what can be closed
            position = cv.plugin_backtest_getPosition(engine, symbol)
            closable = 0 if len(position) == 0 else int(position["longPosition"].to_python())
            if closable > 0:
                cv.plugin_backtest_submitOrder(engine, (symbol, bar["tradeTime"], 5, close, closable, 3),
                                               "cross down")


def onOrder(ctx, order):
    ctx["orders"] = ctx["orders"].to_python() + 1


def onTrade(ctx, trade):
    ctx["trades"] = ctx["trades"].to_python() + 1


def run(bars, show=print):
    """Runs the strategy over `bars`; returns the summary, the trades and the portfolios."""
    first, last = bars.tradeTime.iloc[0], bars.tradeTime.iloc[-1]
    config = {"startDate": pd.Timestamp(first).date(), "endDate": pd.Timestamp(last).date(),
              "strategyGroup": "stock", "dataType": cv.Int(3),
              "cash": 1e6, "commission": 0.0003, "tax": 0.001}
    callbacks = {name: cv.FunctionDef(f, name=name) for name, f in [
        ("initialize", initialize), ("onBar", onBar), ("onOrder", onOrder), ("onTrade", onTrade)]}
    engine = cv.plugin_backtest_createBacktester("backtest_demo", config, callbacks)
    try:
        started = time.perf_counter()
        for _, day in bars.groupby(bars.tradeTime.dt.date, sort=True):
            cv.plugin_backtest_appendQuotationMsg(engine, day)
        cv.plugin_backtest_appendEndMarker(engine)
        elapsed = time.perf_counter() - started
        summary = cv.plugin_backtest_getReturnSummary(engine).to_pandas()
        trades = cv.plugin_backtest_getTradeDetails(engine).to_pandas()
        portfolios = cv.plugin_backtest_getDailyTotalPortfolios(engine).to_pandas()
        context = cv.plugin_backtest_getContextDict(engine)
        counted = {key: int(context[key].to_python()) for key in ("orders", "trades")}
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)
    filled = trades[trades.orderStatus == 1]       # one row per fill
    with pd.option_context("display.width", 200, "display.max_columns", 20):
        show(f"Backtest of {len(bars):,} minute bars, {bars.symbol.nunique()} symbols, "
             f"{bars.tradeTime.dt.date.nunique()} days: {len(bars) / elapsed:,.0f} rows per second")
        show("\nReturn summary:")
        show(summary.T.rename(columns={0: "value"}))
        show(f"\nTrades: {len(filled)} ({counted['orders']} order and {counted['trades']} trade messages)")
        show("\nLast daily portfolio:")
        show(portfolios.iloc[-1].to_frame("value"))
    return summary, filled, portfolios


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--days", type=int, default=20, help="weekdays of minute bars (default 20)")
    args = parser.parse_args(argv)
    cv.pyobjs_init()
    cv.cr_init([])
    try:
        run(generate_bars(args.days))
    finally:
        cv.cr_uninit()


if __name__ == "__main__":
    main()
