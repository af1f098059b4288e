"""Quotation rows per second through a futures backtest, and the available-cash query as
the books grow.

Rows: 10-level snapshots of 50 contracts (data type 1), appended in one table, with an
empty script callback and with an empty Python callback (createBacktestEngine: one call
per timestamp with the messages by symbol), with matching mode 3 and with the futures
simulator. Peer, in the same run: the stock engine on as many level-1 snapshot rows of
50 symbols with the same callbacks. Goal: the futures engine takes at most 1.5 times the
stock engine's time. The three engines take turns BACKTEST_FUTURES_RUNS times (default 5)
and each one's median time counts: a single run of a few hundred milliseconds swings by a
fifth on a shared machine.

getAvailableCash: the account holds one long position in each of 10 to 10,000
contracts; each call values every book at its last price, so its time should grow
linearly with the books. Reported per call and per book; a per-book cost that grows by
more than 2 times from the smallest to the largest account is flagged.

Run with `python -m bench.backtest_futures_bench` after `make build`;
BACKTEST_FUTURES_ROWS sets the rows per case (default 1,000,000; the goal holds from
1 to 5 million).
"""
import datetime as dt
import os
import statistics
import time

import numpy as np

from bench.support import backtest_append_seconds

ROWS = int(os.environ.get("BACKTEST_FUTURES_ROWS", "1000000"))
RUNS = int(os.environ.get("BACKTEST_FUTURES_RUNS", "5"))
CONTRACTS = 50
LEVELS = 10
DAY_MS = 86_400_000
FIRST_DAY = 19724  # 2024.01.02
BOOK_COUNTS = (10, 100, 1000, 10000)


def snapshot_table(cv, rows, symbols, levels, futures, extra=None):
    """`rows` snapshots of `symbols` symbols (one timestamp per round of symbols, 3 s apart,
    4,800 a day) with `levels` order-book levels a side, in the futures or the stock layout;
    `extra` maps the names of further last columns to functions of the price column."""
    i = np.arange(rows, dtype=np.int64)
    k = i // symbols
    names = np.array([f"C{s:04d}" for s in range(symbols)], dtype=object)
    days = FIRST_DAY + k // 4800
    times = (days * DAY_MS + 34_200_000 + (k % 4800) * 3000).astype("datetime64[ms]")
    price = 100.0 + (i % 100) * 0.2
    level = np.arange(levels)
    ends = np.arange(1, rows + 1, dtype=np.int32) * levels
    qty = np.ascontiguousarray(np.broadcast_to(100 + 100 * level, (rows, levels)), dtype=np.int64).ravel()

    def array(values, kind):
        return cv.create_array_vector(ends, np.ascontiguousarray(values).ravel(), kind)

    data = {"symbol": names[i % symbols], "symbolSource": np.full(rows, "CFFEX" if futures else "XSHG", dtype=object),
            "timestamp": times}
    if futures:
        data["tradingDay"] = days.astype("datetime64[D]")
    data.update({"lastPrice": price, "upLimitPrice": price * 1.1, "downLimitPrice": price * 0.9,
                 "totalBidQty": np.full(rows, 10_000, dtype=np.int64),
                 "totalOfferQty": np.full(rows, 10_000, dtype=np.int64),
                 "bidPrice": array(price[:, None] - 0.2 * (level + 1), "DOUBLE"), "bidQty": array(qty, "LONG"),
                 "offerPrice": array(price[:, None] + 0.2 * (level + 1), "DOUBLE"), "offerQty": array(qty, "LONG")})
    if futures:
        data["highPrice"] = price + 1
        data["lowPrice"] = price - 1
    for name, column in (extra or {}).items():
        data[name] = column(price)
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"})


def reference_table(cv, contracts):
    n = len(contracts)
    return cv.convert_table({"symbol": np.array(contracts, dtype=object), "multiplier": np.full(n, 10.0),
                             "marginRatio": np.full(n, 0.125), "tradeUnit": np.full(n, 1.0),
                             "priceUnit": np.full(n, 1.0), "priceTick": np.full(n, 0.2),
                             "commission": np.full(n, 2.0), "deliveryCommissionMode": np.full(n, 1, dtype=np.int32)},
                            {"symbol": "STRING", "deliveryCommissionMode": "INT"})


def create_engine(cv, name, group, callback, reference=None, mode3=False, cash=1e8):
    fd = cv.FunctionDef
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2034, 1, 1), "strategyGroup": group,
              "dataType": cv.Int(1), "cash": cash}
    if mode3:
        config["matchingMode"] = cv.Int(3)
    snapshot = fd(callback, name="onSnapshot") if callable(callback) else fd(callback)
    noop1 = fd(lambda ctx: None, name="initialize")
    noop2 = fd(lambda ctx, m: None, name="onOrder")
    return cv.plugin_backtest_createBacktestEngine(name, config, reference, noop1, noop1, None, snapshot, noop2, noop2,
                                                   noop1, noop1)


def empty_python(ctx, msg, ind):
    pass


EMPTY_SCRIPT = "def (mutable ctx, msg, ind) { }"


def rows_per_second(cv):
    futures_rows = snapshot_table(cv, ROWS, CONTRACTS, LEVELS, True)
    stock_rows = snapshot_table(cv, ROWS, CONTRACTS, 1, False)
    reference = reference_table(cv, [f"C{s:04d}" for s in range(CONTRACTS)])
    print(f"futures backtest, {ROWS:,} rows of {CONTRACTS} contracts ({LEVELS} levels): rows/s (thousands) and the "
          f"time against the stock engine on as many level-1 rows (median of {RUNS} runs, thread CPU)")
    print(f"{'callback':10}{'stock':>10}{'mode 3':>10}{'simulator':>11}{'ratio m3':>10}{'ratio sim':>11}")
    worst = 0.0
    pid = os.getpid()
    for label, callback in (("script", EMPTY_SCRIPT), ("python", empty_python)):
        stocks, mode3s, simulators = [], [], []
        for run in range(RUNS):
            name = f"{label}_{pid}_{run}"
            stocks.append(backtest_append_seconds(cv, create_engine(cv, f"bf_stock_{name}", "stock", callback),
                                                  stock_rows))
            mode3s.append(backtest_append_seconds(
                cv, create_engine(cv, f"bf_m3_{name}", "futures", callback, reference, True), futures_rows))
            simulators.append(backtest_append_seconds(
                cv, create_engine(cv, f"bf_sim_{name}", "futures", callback, reference), futures_rows))
        stock, mode3, simulator = (statistics.median(times) for times in (stocks, mode3s, simulators))
        worst = max(worst, mode3 / stock, simulator / stock)
        print(f"{label:10}{ROWS / stock / 1e3:10.0f}{ROWS / mode3 / 1e3:10.0f}{ROWS / simulator / 1e3:11.0f}"
              f"{mode3 / stock:10.2f}{simulator / stock:11.2f}")
    print(f"worst futures time / stock time {worst:.2f} (goal: at most 1.5)")


def available_cash_latency(cv):
    print("getAvailableCash with one long position per contract: microseconds per call and per book")
    print(f"{'books':>8}{'per call':>12}{'per book':>12}")
    per_book = []
    for n in BOOK_COUNTS:
        contracts = [f"K{s:05d}" for s in range(n)]
        engine = create_engine(cv, f"bf_cash_{n}_{os.getpid()}", "futures", EMPTY_SCRIPT, reference_table(cv, contracts),
                               mode3=True, cash=1e12)
        try:
            cv.plugin_backtest_appendQuotationMsg(engine, one_snapshot_each(cv, contracts))
            orders = cv.convert_table({
                "symbol": np.array(contracts, dtype=object), "symbolSource": np.full(n, "CFFEX", dtype=object),
                "timestamp": np.full(n, FIRST_DAY * DAY_MS + 34_200_000, dtype=np.int64).astype("datetime64[ms]"),
                "orderType": np.full(n, 5, dtype=np.int32), "price": np.full(n, 100.0), "stopPrice": np.zeros(n),
                "orderQty": np.ones(n, dtype=np.int64), "direction": np.ones(n, dtype=np.int32),
                "timeInForce": np.zeros(n, dtype=np.int32)}, {"symbol": "STRING", "symbolSource": "STRING"})
            cv.plugin_backtest_submitOrder(engine, orders)
            calls = max(10, 200_000 // n)
            start = time.thread_time()
            for _ in range(calls):
                cv.plugin_backtest_getAvailableCash(engine)
            seconds = (time.thread_time() - start) / calls
        finally:
            cv.plugin_backtest_dropBacktestEngine(engine)
        per_book.append(seconds / n)
        print(f"{n:>8}{seconds * 1e6:12.2f}{seconds / n * 1e6:12.4f}")
    growth = per_book[-1] / per_book[0]
    flag = "  <- worse than linear" if growth > 2 else ""
    print(f"per-book cost from {BOOK_COUNTS[0]} to {BOOK_COUNTS[-1]} books: x{growth:.2f}{flag}")


def one_snapshot_each(cv, contracts):
    """One snapshot at 09:30 of 2024.01.02 for each contract, at 100."""
    n = len(contracts)
    ends = np.arange(1, n + 1, dtype=np.int32)
    return cv.convert_table({
        "symbol": np.array(contracts, dtype=object), "symbolSource": np.full(n, "CFFEX", dtype=object),
        "timestamp": np.full(n, FIRST_DAY * DAY_MS + 34_200_000, dtype=np.int64).astype("datetime64[ms]"),
        "tradingDay": np.full(n, FIRST_DAY, dtype=np.int64).astype("datetime64[D]"),
        "lastPrice": np.full(n, 100.0), "upLimitPrice": np.full(n, 110.0), "downLimitPrice": np.full(n, 90.0),
        "totalBidQty": np.full(n, 1000, dtype=np.int64), "totalOfferQty": np.full(n, 1000, dtype=np.int64),
        "bidPrice": cv.create_array_vector(ends, np.full(n, 99.8), "DOUBLE"),
        "bidQty": cv.create_array_vector(ends, np.full(n, 1000, dtype=np.int64), "LONG"),
        "offerPrice": cv.create_array_vector(ends, np.full(n, 100.2), "DOUBLE"),
        "offerQty": cv.create_array_vector(ends, np.full(n, 1000, dtype=np.int64), "LONG"),
        "highPrice": np.full(n, 101.0), "lowPrice": np.full(n, 99.0)}, {"symbol": "STRING", "symbolSource": "STRING"})


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    rows_per_second(cv)
    available_cash_latency(cv)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
