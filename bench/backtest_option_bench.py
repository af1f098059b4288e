"""Quotation rows per second through an option backtest beside the futures engine on as
many rows, in the same run.

Snapshots: 10-level snapshots of 1,000 contracts (data type 1, 3 s apart per round of
contracts), appended in one table with an empty script callback and matching mode 3,
after the account has written 1, 100 or 1,000 of the contracts (short books whose margin
is valued at every minute boundary, against their underlying prices). The futures engine
runs the same rows with as many short positions. Goal: the option engine takes at most 2
times the futures engine's time.

Bars: minute bars of 50 contracts, no positions, option layout against the futures
layout. Goal: at most 1.5 times the futures engine's time.

Run with `python -m bench.backtest_option_bench` after `make build`; BACKTEST_OPTION_ROWS
sets the rows per case (default 1,000,000).
"""
import datetime as dt
import os

import numpy as np

from bench.backtest_futures_bench import (DAY_MS, EMPTY_SCRIPT, FIRST_DAY, LEVELS, reference_table, snapshot_table)
from bench.support import backtest_append_seconds

ROWS = int(os.environ.get("BACKTEST_OPTION_ROWS", "1000000"))
CONTRACTS = 1000
BAR_CONTRACTS = 50
SHORT_BOOKS = (1, 100, 1000)


def option_reference(cv, contracts):
    n = len(contracts)
    day = np.full(n, FIRST_DAY + 3650, dtype=np.int64).astype("datetime64[D]")
    return cv.convert_table({"symbol": np.array(contracts, dtype=object),
                             "underlyingAssetType": np.full(n, 3, dtype=np.int32), "multiplier": np.full(n, 10.0),
                             "type": np.full(n, 1, dtype=np.int32), "strikePrice": np.full(n, 100.0),
                             "marginRatio": np.full(n, 0.125), "tradeUnit": np.full(n, 1.0),
                             "priceUnit": np.full(n, 1.0), "priceTick": np.full(n, 0.2),
                             "commission": np.full(n, 2.0), "deliveryCommissionMode": np.full(n, 1, dtype=np.int32),
                             "lastTradingDay": day, "exerciseDate": day, "exerciseSettlementDate": day},
                            {"symbol": "STRING"})


def create(cv, name, group, reference, data_type=1):
    fd = cv.FunctionDef
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2034, 1, 1), "strategyGroup": group,
              "dataType": cv.Int(data_type), "cash": 1e12, "matchingMode": cv.Int(3)}
    callback = fd(EMPTY_SCRIPT)
    noop1 = fd(lambda ctx: None, name="initialize")
    noop2 = fd(lambda ctx, m: None, name="onOrder")
    bar, snapshot = (callback, None) if data_type != 1 else (None, callback)
    return cv.plugin_backtest_createBacktestEngine(name, config, reference, noop1, noop1, bar, snapshot, noop2, noop2,
                                                   noop1, noop1)


def write_contracts(cv, engine, contracts, option):
    """One snapshot of every contract (a timestamp before the replay's), then a sell-open of
    one lot of each of `contracts`."""
    n = len(contracts)
    first = snapshot_table(cv, CONTRACTS, CONTRACTS, 1, True, {"underlyingPrice": lambda p: p} if option else None)
    cv.plugin_backtest_appendQuotationMsg(engine, first)
    orders = cv.convert_table({
        "symbol": np.array(contracts, dtype=object), "symbolSource": np.full(n, "XSHG", dtype=object),
        "timestamp": np.full(n, FIRST_DAY * DAY_MS + 34_200_000, dtype=np.int64).astype("datetime64[ms]"),
        "orderType": np.full(n, 5, dtype=np.int32), "price": np.full(n, 100.0), "stopPrice": np.zeros(n),
        "orderQty": np.ones(n, dtype=np.int64), "direction": np.full(n, 2, dtype=np.int32),
        "timeInForce": np.zeros(n, dtype=np.int32)}, {"symbol": "STRING", "symbolSource": "STRING"})
    cv.plugin_backtest_submitOrder(engine, orders)


def snapshots(cv):
    names = [f"C{s:04d}" for s in range(CONTRACTS)]
    # The replay continues the timestamp of the first round of snapshots.
    option_rows = snapshot_table(cv, ROWS, CONTRACTS, LEVELS, True, {"underlyingPrice": lambda p: p})
    futures_rows = snapshot_table(cv, ROWS, CONTRACTS, LEVELS, True)
    print(f"option backtest, {ROWS:,} snapshot rows of {CONTRACTS} contracts ({LEVELS} levels), matching mode 3: "
          f"rows/s (thousands) against the futures engine with as many short positions")
    print(f"{'short books':>12}{'futures':>10}{'option':>10}{'ratio':>8}")
    worst = 0.0
    pid = os.getpid()
    for books in SHORT_BOOKS:
        written = names[:books]
        futures = create(cv, f"bo_fut_{books}_{pid}", "futures", reference_table(cv, names))
        write_contracts(cv, futures, written, False)
        futures_seconds = backtest_append_seconds(cv, futures, futures_rows)
        option = create(cv, f"bo_opt_{books}_{pid}", "option", option_reference(cv, names))
        write_contracts(cv, option, written, True)
        option_seconds = backtest_append_seconds(cv, option, option_rows)
        worst = max(worst, option_seconds / futures_seconds)
        print(f"{books:>12}{ROWS / futures_seconds / 1e3:10.0f}{ROWS / option_seconds / 1e3:10.0f}"
              f"{option_seconds / futures_seconds:8.2f}")
    print(f"worst option time / futures time {worst:.2f} (goal: at most 2)")


def bar_table(cv, rows, symbols, option):
    i = np.arange(rows, dtype=np.int64)
    k = i // symbols
    days = FIRST_DAY + k // 240
    times = (days * DAY_MS + 34_200_000 + (k % 240) * 60_000).astype("datetime64[ms]")
    price = 100.0 + (i % 100) * 0.2
    data = {"symbol": np.array([f"C{s:04d}" for s in range(symbols)], dtype=object)[i % symbols],
            "symbolSource": np.full(rows, "XSHG", dtype=object), "tradeTime": times,
            "tradingDay": days.astype("datetime64[D]"), "open": price, "low": price - 1, "high": price + 1,
            "close": price, "volume": np.full(rows, 1000, dtype=np.int64), "upLimitPrice": price * 1.1,
            "downLimitPrice": price * 0.9}
    if option:
        data["underlyingPrice"] = price
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"})


def bars(cv):
    names = [f"C{s:04d}" for s in range(BAR_CONTRACTS)]
    pid = os.getpid()
    futures = backtest_append_seconds(cv, create(cv, f"bo_fbar_{pid}", "futures", reference_table(cv, names), 3),
                           bar_table(cv, ROWS, BAR_CONTRACTS, False))
    option = backtest_append_seconds(cv, create(cv, f"bo_obar_{pid}", "option", option_reference(cv, names), 3),
                          bar_table(cv, ROWS, BAR_CONTRACTS, True))
    print(f"option backtest, {ROWS:,} minute bars of {BAR_CONTRACTS} contracts: rows/s (thousands) futures "
          f"{ROWS / futures / 1e3:.0f}, option {ROWS / option / 1e3:.0f}; option time / futures time "
          f"{option / futures:.2f} (goal: at most 1.5)")


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    snapshots(cv)
    bars(cv)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
