"""Order-by-order stock backtests: rows per second of a backtest with an empty script
strategy against the same ticks fed to the stock tick simulators alone.

Data: ROWS rows of 10 Shanghai symbols, one row per millisecond, entrusts and trades
alternating (limit orders around 10.00, trades of the resting orders), in four forms:
data type 5 (a 3 s frequency: the simulators' snapshots each interval), data type 6
(a snapshot row per symbol every 3 s), and data type 0 text messages with snapshots in
the data and with a 3 s frequency. The strategy is a script onSnapshot that does nothing
(ticks are not subscribed). Peer, in the same run: the same ticks inserted into one stock tick
simulator (the simulators' own cost, which a backtest cannot avoid).

Goal: each backtest takes at most 1.5 times the simulators' time.

Run with `python -m bench.backtest_tick_bench` after `make build`; BACKTEST_TICK_ROWS
sets the rows (default 10^6), BACKTEST_TICK_REPEAT the runs of each case (the least CPU
time counts, default 3), BACKTEST_TICK_CASES a comma-separated subset of the case names'
first characters ("5", "6", "0s", "0f"). Times are CPU seconds of the call, which other
work on the machine disturbs less than elapsed time; compare the ratio, not the times.
"""
import datetime as dt
import os
import sys
import time

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests"))

ROWS = int(os.environ.get("BACKTEST_TICK_ROWS", "1000000"))
REPEAT = max(1, int(os.environ.get("BACKTEST_TICK_REPEAT", "3")))
CASES = [c for c in os.environ.get("BACKTEST_TICK_CASES", "").split(",") if c]
SYMBOLS = [f"6000{i:02d}.XSHG" for i in range(10)]
DAY_START = np.datetime64("2024-01-02T09:30:00.000", "ms")
EMPTY = "def (mutable ctx, msg, ind) { }"


def tick_columns(rows):
    """The tick fields of `rows` rows: entrusts at even positions, trades at odd ones."""
    i = np.arange(rows)
    entrust = i % 2 == 0
    return {
        "symbol": np.array(SYMBOLS, dtype=object)[i % len(SYMBOLS)],
        "timestamp": DAY_START + i.astype("timedelta64[ms]") + np.timedelta64(1, "ms"),
        "sourceType": np.where(entrust, 0, 1).astype(np.int32),
        "orderType": np.where(entrust, 2, 0).astype(np.int32),
        "price": 10.0 + (i % 7) * 0.01,
        "qty": np.full(rows, 100, dtype=np.int64),
        "buyNo": np.where(entrust, i + 1, i).astype(np.int64),
        "sellNo": np.where(entrust, 0, i - 1).astype(np.int64),
        "direction": np.where((i // 2) % 2 == 0, 1, 2).astype(np.int32),
        "seqNum": (i + 1).astype(np.int64),
    }


def typed_table(cv, columns, types):
    return cv.convert_table(columns, types)


def backtest(cv, data_type, table, **config):
    given = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "stock",
             "dataType": cv.Int(data_type), "cash": 1e9}
    given.update(config)
    engine = cv.plugin_backtest_createBacktester(
        f"tick_bench_{data_type}_{os.getpid()}_{time.perf_counter_ns()}", given,
        {"onSnapshot": cv.FunctionDef(EMPTY)})
    try:
        start = time.process_time()
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        return time.process_time() - start
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def order_by_order_table(cv, ticks, with_snapshots):
    columns = dict(ticks)
    columns = {"symbol": columns["symbol"], "symbolSource": np.zeros(ROWS, dtype=np.int32),
               "timestamp": columns["timestamp"], "sourceType": columns["sourceType"],
               "orderType": columns["orderType"], "price": columns["price"], "qty": columns["qty"],
               "buyNo": columns["buyNo"], "sellNo": columns["sellNo"], "direction": columns["direction"],
               "channelNo": np.ones(ROWS, dtype=np.int32), "seqNum": columns["seqNum"]}
    types = {"symbol": "STRING", "timestamp": "TIMESTAMP"}
    if not with_snapshots:
        return typed_table(cv, columns, types)
    # Every 3000th row becomes a snapshot row of its symbol.
    snapshot = np.arange(ROWS) % 3000 == 2999
    columns["sourceType"] = np.where(snapshot, 2, columns["sourceType"]).astype(np.int32)
    columns["orderType"] = np.where(snapshot, 0, columns["orderType"]).astype(np.int32)
    columns.update({"lastPrice": np.full(ROWS, 10.0), "upLimitPrice": np.full(ROWS, 11.0),
                    "downLimitPrice": np.full(ROWS, 9.0), "totalBidQty": np.zeros(ROWS, dtype=np.int64),
                    "totalOfferQty": np.zeros(ROWS, dtype=np.int64)})
    table = typed_table(cv, columns, types)
    names = ", ".join(f"t.{name} as {name}" for name in columns)
    return cv._global_exec(
        f"n = size(t); one = 1..n; table({names}, arrayVector(one, take(9.99, n)) as bidPrice, "
        "arrayVector(one, take(100l, n)) as bidQty, arrayVector(one, take(10.01, n)) as offerPrice, "
        "arrayVector(one, take(100l, n)) as offerQty)", {"t": table})


def message_table(cv, ticks, with_snapshots):
    """Data type 0 rows (time, type, body, symbol)."""
    frame = pd.DataFrame(ticks)
    ms = frame.timestamp.values.astype("datetime64[ms]").astype(np.int64).astype(str)
    kinds = np.where(frame.sourceType.values == 0, "entrust", "trade").astype(object)
    bodies = (frame.symbol + ",XSHG," + ms + "," + frame.sourceType.astype(str) + "," + frame.orderType.astype(str)
              + "," + frame.price.round(2).astype(str) + "," + frame.qty.astype(str) + "," + frame.buyNo.astype(str)
              + "," + frame.sellNo.astype(str) + "," + frame.direction.astype(str) + ",1," + frame.seqNum.astype(str))
    bodies = bodies.values.astype(object)
    if with_snapshots:
        snapshot = np.arange(ROWS) % 3000 == 2999
        kinds = np.where(snapshot, "snapshot", kinds).astype(object)
        snapshot_bodies = (frame.symbol + ",XSHG," + ms + ",10.0,11.0,9.0,100,100,9.99|,100|,10.01|,100|,,1,10.0")
        bodies = np.where(snapshot, snapshot_bodies.values.astype(object), bodies)
    return typed_table(cv, {"msgTime": frame.timestamp.values, "msgType": kinds, "body": bodies,
                            "symbol": frame.symbol.values}, {"msgTime": "TIMESTAMP", "msgType": "STRING",
                                                            "body": "STRING", "symbol": "STRING"})


def simulators_alone(cv, ticks):
    from simulator_support import TICK_QUOTE, make_sim
    sim = make_sim(0, "XSHG")
    names = [name for name, _ in TICK_QUOTE]
    table = typed_table(cv, {name: ticks[name] for name in names}, {"symbol": "STRING", "timestamp": "TIMESTAMP"})
    start = time.process_time()
    sim.sim.insert_market(table)
    return time.process_time() - start


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    ticks = tick_columns(ROWS)
    tables = {
        "5": lambda: order_by_order_table(cv, ticks, False),
        "6": lambda: order_by_order_table(cv, ticks, True),
        "0s": lambda: message_table(cv, ticks, True),
        "0f": lambda: message_table(cv, ticks, False),
    }
    cases = [
        ("5", "5: frequency 3 s", lambda t: backtest(cv, 5, t, frequency=cv.Int(3000))),
        ("6", "6: snapshot rows", lambda t: backtest(cv, 6, t)),
        ("0s", "0: messages, snapshots", lambda t: backtest(cv, 0, t)),
        ("0f", "0: messages, 3 s", lambda t: backtest(cv, 0, t, frequency=cv.Int(3000))),
    ]
    cases = [case for case in cases if not CASES or case[0] in CASES]
    simulator_s = min(simulators_alone(cv, ticks) for _ in range(REPEAT))
    print(f"order-by-order backtests, {ROWS:,} rows, 10 symbols, empty script strategy")
    print(f"{'case':>24}{'backtest':>12}{'simulator':>12}{'rows/s':>12}{'ratio':>8}  (CPU, least of {REPEAT})")
    worst = 0.0
    for key, name, run in cases:
        table = tables[key]()
        seconds = min(run(table) for _ in range(REPEAT))
        ratio = seconds / simulator_s
        worst = max(worst, ratio)
        print(f"{name:>24}{seconds * 1e3:10.0f}ms{simulator_s * 1e3:10.0f}ms{ROWS / seconds:12,.0f}{ratio:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most 1.5)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
