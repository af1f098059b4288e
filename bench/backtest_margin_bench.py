"""The margin-trading backtest engine: order admission latency and snapshot replay speed.

1. Order admission: the time one order takes through the credit account's checks (the
   margin call, the guarantee balance, the credit line and the long concentration, which
   walk every book and every open order), with 1, 100 and 1,000 books and 0, 100 and
   1,000 open orders. Each timed order is a margin buy refused at its last check (it
   would hold two thirds of the account against a limit of half), so the account stays
   as it was. Reported per
   order (a Python call of submitOrder included), with a flag where the time grows faster
   than the books and open orders do.
2. Snapshot replay: level-1 snapshot rows per second through a margin engine and through
   a stock engine on the same rows in the same run, 100 and 2,000 symbols per timestamp,
   the simulator's mutual trigger off and on, an empty script strategy called once per
   timestamp. Goal: the margin engine takes at most 2 times the stock engine's time.

Run with `python -m bench.backtest_margin_bench` after `make build`; BACKTEST_MARGIN_ROWS
sets the snapshot rows per case (default 200,000).
"""
import datetime as dt
import os
import time

import numpy as np

from bench.support import backtest_append_seconds, load_line

ROWS = int(os.environ.get("BACKTEST_MARGIN_ROWS", "200000"))
DAY_MS = 86_400_000
FIRST_DAY = 19730  # 2024.01.08
ORDERS_TIMED = 200


def symbols_of(count):
    return np.array([f"{600000 + s}.XSHG" for s in range(count)], dtype=object)


def reference(cv, symbols, days, margin=0.5):
    n = len(symbols) * len(days)
    data = {"symbol": np.repeat(symbols, len(days)), "tradeDate": np.tile(np.array(days, dtype=object), len(symbols)),
            "symbolSource": np.full(n, "XSHG", dtype=object), "securityRating": np.full(n, "A", dtype=object),
            "marginable": np.ones(n, dtype=bool), "conversionRatio": np.full(n, 0.8),
            "tradingMargin": np.full(n, margin), "lendingMargin": np.full(n, margin),
            "eligibleForMarginTrading": np.ones(n, dtype=bool), "eligibleForLending": np.ones(n, dtype=bool)}
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING", "securityRating": "STRING"})


def config(cv, group, **extra):
    c = {"startDate": dt.date(2024, 1, 8), "endDate": dt.date(2024, 1, 31), "strategyGroup": group,
         "dataType": cv.Int(1), "cash": 1e10, "commission": 0.0003, "tax": 0.001}
    if group == "securityCreditAccount":
        c.update({"lineOfCredit": 1e10, "marginTradingInterestRate": 0.06, "secuLendingInterestRate": 0.08,
                  "maintenanceMargin": [1.5, 1.3, 1.1]})
    c.update(extra)
    return c


def snapshot_table(cv, symbols, rows, start_ms):
    """Level-1 snapshots: `rows` rows cycling through `symbols`, one timestamp (3 s apart)
    per round of symbols."""
    count = len(symbols)
    i = np.arange(rows, dtype=np.int64)
    price = 10.0 + (i % 100) * 0.01
    ends = np.arange(1, rows + 1, dtype=np.int32)
    times = (start_ms + (i // count) * 3000).astype("datetime64[ms]")
    qty = np.full(rows, 1000, dtype=np.int64)
    data = {"symbol": symbols[i % count], "symbolSource": np.full(rows, "XSHG", dtype=object), "timestamp": times,
            "lastPrice": price, "upLimitPrice": price * 1.1, "downLimitPrice": price * 0.9, "totalBidQty": qty,
            "totalOfferQty": qty, "bidPrice": cv.create_array_vector(ends, price - 0.01, "DOUBLE"),
            "bidQty": cv.create_array_vector(ends, qty, "LONG"),
            "offerPrice": cv.create_array_vector(ends, price + 0.01, "DOUBLE"),
            "offerQty": cv.create_array_vector(ends, qty, "LONG")}
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"})


def script_callbacks(cv):
    nothing1 = cv.FunctionDef("def (mutable ctx) {}")
    nothing2 = cv.FunctionDef("def (mutable ctx, msg) {}")
    nothing3 = cv.FunctionDef("def (mutable ctx, msg, ind) {}")
    return nothing1, nothing2, nothing3


def create(cv, name, cfg, reference_table):
    one, two, three = script_callbacks(cv)
    return cv.plugin_backtest_createBacktestEngine(name, cfg, reference_table, one, one, None, three, two, two, one,
                                                   one)


# ---- order admission ---------------------------------------------------------------------------------

def admission_case(cv, books, open_orders):
    """Microseconds per refused margin buy with `books` collateral books and `open_orders`
    resting buys."""
    symbols = symbols_of(max(books, 1))
    positions = cv.convert_table({
        "symbol": symbols, "marginSecuPosition": np.full(len(symbols), 100, dtype=np.int64),
        "marginSecuAvgPrice": np.full(len(symbols), 10.0), "marginPosition": np.zeros(len(symbols), dtype=np.int64),
        "marginBuyValue": np.zeros(len(symbols)), "secuLendingPosition": np.zeros(len(symbols), dtype=np.int64),
        "secuLendingSellValue": np.zeros(len(symbols)), "closePrice": np.full(len(symbols), 10.0),
        "conversionRatio": np.full(len(symbols), 0.8), "tradingMargin": np.full(len(symbols), 0.5),
        "lendingMargin": np.full(len(symbols), 0.5)}, {"symbol": "STRING"})
    # The resting buys keep far below the limit; the timed order's 20,000,000 (on a 1%
    # margin) is two thirds of the account.
    cfg = config(cv, "securityCreditAccount", cash=1e7, setLastDayPosition=positions,
                 longConcentration=[0.5, 0.5, 0.5])
    engine = create(cv, f"admission_{books}_{open_orders}_{os.getpid()}", cfg,
                    reference(cv, symbols, [dt.date(2024, 1, 8)], margin=0.01))
    try:
        cv.plugin_backtest_appendQuotationMsg(engine, snapshot_table(cv, symbols, len(symbols), FIRST_DAY * DAY_MS
                                                                     + 34_200_000))
        when = np.datetime64("2024-01-08T09:30:00", "ms")
        if open_orders:
            which = np.arange(open_orders) % len(symbols)
            # 5% below each symbol's last price (the snapshot row of symbol s is row s).
            below = 0.95 * (10.0 + (which % 100) * 0.01)
            resting = cv.convert_table({"symbol": symbols[which],
                                        "time": np.full(open_orders, when), "orderType": np.full(open_orders, 5,
                                                                                                  dtype=np.int32),
                                        "price": below, "qty": np.full(open_orders, 100),
                                        "direction": np.full(open_orders, 1, dtype=np.int32)},
                                       {"symbol": "STRING"})
            cv.plugin_backtest_submitOrder(engine, resting, "rest")
        assert len(cv.plugin_backtest_backtestGetOpenOrders(engine).to_pandas()) == open_orders
        order = (str(symbols[0]), when, 5, 10.0, 2_000_000, 3)
        start = time.thread_time()
        for _ in range(ORDERS_TIMED):
            cv.plugin_backtest_submitOrder(engine, order, "timed")
        return (time.thread_time() - start) / ORDERS_TIMED * 1e6
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def python_call_floor(cv):
    """Microseconds of a plugin call that does nothing, the floor of every timed order."""
    start = time.thread_time()
    for _ in range(ORDERS_TIMED):
        cv.plugin_backtest_endWaitAPI()
    return (time.thread_time() - start) / ORDERS_TIMED * 1e6


# ---- snapshot replay ------------------------------------------------------------------------------------

def replay_case(cv, group, table, symbols, mutual):
    cfg = config(cv, group, mutualTrigger=mutual)
    days = [dt.date(2024, 1, d) for d in range(8, 13)]
    ref = reference(cv, symbols, days) if group == "securityCreditAccount" else None
    engine = create(cv, f"replay_{group}_{len(symbols)}_{mutual}_{os.getpid()}", cfg, ref)
    return backtest_append_seconds(cv, engine, table)


def main():
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    print(load_line())
    floor = python_call_floor(cv)
    print(f"\norder admission, µs per refused margin buy ({ORDERS_TIMED} orders; a plugin call alone "
          f"{floor:.1f} µs)")
    print(f"{'books':>6} {'open orders':>12} {'µs/order':>10} {'less the call':>14}")
    results = {}
    for books in (1, 100, 1000):
        for open_orders in (0, 100, 1000):
            us = admission_case(cv, books, open_orders)
            results[(books, open_orders)] = us - floor
            print(f"{books:>6} {open_orders:>12} {us:>10.1f} {us - floor:>14.1f}")
    # Linear in books and open orders: ten times of either at most about ten times the work.
    flags = []
    for (b, o), us in results.items():
        for (b2, o2), us2 in results.items():
            grow = max(b2 / b, (o2 + 1) / (o + 1))
            if b2 >= b and o2 >= o and (b2, o2) != (b, o) and us2 > max(us, 1.0) * grow * 1.5:
                flags.append(f"({b}, {o}) -> ({b2}, {o2}): {us:.1f} -> {us2:.1f} µs")
    print("worse than linear: " + ("; ".join(flags) if flags else "none"))

    print(f"\nsnapshot replay, {ROWS} level-1 rows, empty script onSnapshot per timestamp")
    print(f"{'symbols':>8} {'mutual':>7} {'margin rows/s':>14} {'stock rows/s':>13} {'margin/stock':>13} {'goal':>6}")
    for count in (100, 2000):
        symbols = symbols_of(count)
        table = snapshot_table(cv, symbols, ROWS, FIRST_DAY * DAY_MS + 34_200_000)
        for mutual in (False, True):
            margin = min(replay_case(cv, "securityCreditAccount", table, symbols, mutual) for _ in range(2))
            stock = min(replay_case(cv, "stock", table, symbols, mutual) for _ in range(2))
            ratio = margin / stock
            print(f"{count:>8} {str(mutual):>7} {ROWS / margin:>14,.0f} {ROWS / stock:>13,.0f} {ratio:>13.2f} "
                  f"{'met' if ratio <= 2.0 else 'MISSED':>6}")


if __name__ == "__main__":
    main()
