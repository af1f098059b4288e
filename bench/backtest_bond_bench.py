"""Bond backtests: quotation replay and the day-end valuation.

1. Replay (rows per second) with an empty script strategy, against the bond simulator
   alone on the same rows in the same run:
   - CFETS quotes (5 levels a side, a trade every fourth row), 100 bonds;
   - the Shanghai exchange stream (one quote row per level, a trade every fourth
     timestamp), whose peer is the simulator given the books the stream assembles to.
   Goal: the backtest takes at most 1.5 times the simulator's time.
2. The day end against the number of bonds held (three analytics calls per bond: duration,
   convexity and dirty price), against a scalar Python version of the same analytics (three
   functions, each building the bond's coupon schedule) on the same bonds and days in the
   same run. The backtest's time is its whole run (engine made, positions set, bars fed,
   positions valued, day-end rows written, engine dropped); the day ends alone are the
   replay of the bars (where every day end happens) less the same replay holding no bonds,
   each the best of DAY_END_RUNS runs: at 10 bonds both replays take about half a
   millisecond, so a few runs or the whole run's fixed costs (making the engine, the
   Python calls setting the positions) would drown the difference. Goal: at least 50
   times faster.

Times are the calling thread's CPU time (best of a few runs), so other processes on a
loaded machine weigh little. Run with `python -m bench.backtest_bond_bench` after
`make build`; BACKTEST_BOND_ROWS sets the replay rows (default 200,000).
"""
import datetime as dt
import itertools
import math
import os
import time

import numpy as np

from bench.support import best_cpu_ms, load_line

ROWS = int(os.environ.get("BACKTEST_BOND_ROWS", "200000"))
BONDS = 100
LEVELS = 5
DAY_MS = 86_400_000
FIRST_DAY_MS = 19724 * DAY_MS  # 2024.01.02
RUNS = 3
DAY_END_RUNS = 15
_names = itertools.count()


def cv_module():
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    return cv


def symbols(n):
    return np.array([f"B{i:04d}" for i in range(n)], dtype=object)


def reference(cv, n):
    names = ", ".join(f'"B{i:04d}"' for i in range(n))
    return cv._global_exec(f"table(string([{names}]) as symbol, take(3.5, {n}) as couponRate, take(1, {n}) as frequency, "
                           f"take(2020.06.15, {n}) as valueDate, take(2029.06.15, {n}) as maturityDate)")


def array_column(cv, values, kind, per_row):
    rows = values.shape[0]
    ends = np.arange(1, rows + 1, dtype=np.int32) * per_row
    return cv.create_array_vector(ends, np.ascontiguousarray(values).ravel(), kind)


def ragged(cv, lists, kind, dtype):
    ends = np.cumsum([len(x) for x in lists]).astype(np.int32)
    flat = np.array([v for x in lists for v in x], dtype=dtype)
    return cv.create_array_vector(ends, flat, kind)


# ---- CFETS quotes ------------------------------------------------------------------------------------

def cfets_table(cv, rows):
    i = np.arange(rows)
    names = symbols(BONDS)[i % BONDS]
    times = (FIRST_DAY_MS + 34_200_000 + (i // BONDS) * 1000).astype("datetime64[ms]")
    mid = 100.0 + (i % 50) * 0.01
    level = np.arange(LEVELS)
    bid = mid[:, None] - 0.01 * (level + 1)
    ask = mid[:, None] + 0.01 * (level + 1)
    qty = np.full((rows, LEVELS), 1_000_000, dtype=np.int64)
    settl = np.zeros((rows, LEVELS), dtype=np.int32)
    yields = np.full((rows, LEVELS), 3.0)
    traded = i % 4 == 0
    trades = [[m] if t else [] for m, t in zip(mid, traded)]
    data = {"symbol": names, "symbolSource": np.full(rows, "X_BOND", dtype=object), "timestamp": times,
            "bidSettlType": array_column(cv, settl, "INT", LEVELS), "bidQty": array_column(cv, qty, "LONG", LEVELS),
            "bidPrice": array_column(cv, bid, "DOUBLE", LEVELS), "bidYield": array_column(cv, yields, "DOUBLE", LEVELS),
            "askSettlType": array_column(cv, settl, "INT", LEVELS), "askQty": array_column(cv, qty, "LONG", LEVELS),
            "askPrice": array_column(cv, ask, "DOUBLE", LEVELS), "askYield": array_column(cv, yields, "DOUBLE", LEVELS),
            "tradePrice": ragged(cv, trades, "DOUBLE", np.float64),
            "tradeQty": ragged(cv, [[1_000_000] * len(t) for t in trades], "LONG", np.int64),
            "settlType": ragged(cv, [[0] * len(t) for t in trades], "INT", np.int32),
            "yield": ragged(cv, [[3.0] * len(t) for t in trades], "DOUBLE", np.float64)}
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"})


OLD_ORDER = ["timestamp", "symbol", "symbolSource", "bidYield", "askYield", "bidPrice", "askPrice", "bidQty", "askQty",
             "bidSettlType", "askSettlType", "settlType", "tradePrice", "yield", "tradeQty"]


def old_layout(cv, table):
    """The same rows in the column order createBacktestEngine's callers use."""
    columns = ", ".join(OLD_ORDER)
    cv._global_exec("def bondBenchOld(t) { return select " + columns + " from t }")
    return cv._global_call("bondBenchOld", table)


def backtest_config(cv, market, data_type=2, **extra):
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 12, 31), "strategyGroup": market,
              "dataType": cv.Int(data_type), "cash": 1e12, "commission": 0.0, "tax": 0.0}
    config.update(extra)
    return config


def backtest_run(cv, table, market, callbacks):
    def run():
        engine = cv.plugin_backtest_createBacktester(f"bond_bench_{next(_names)}", backtest_config(cv, market),
                                                     callbacks, False, reference(cv, BONDS))
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        cv.plugin_backtest_dropBacktestEngine(engine)
    return run


def positional_run(cv, table, callback):
    noop1 = cv.FunctionDef("def (mutable ctx) {}")
    noop2 = cv.FunctionDef("def (mutable ctx, o) {}")

    def run():
        engine = cv.plugin_backtest_createBacktestEngine(
            f"bond_bench_{next(_names)}", backtest_config(cv, "CFETSBond"), reference(cv, BONDS), noop1, noop1, None,
            callback, noop2, noop2, noop1, noop1)
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        cv.plugin_backtest_dropBacktestEngine(engine)
    return run


def details_table(cv, with_party):
    extra = "`quoteParty" if with_party else ""
    extra_type = ",STRING" if with_party else ""
    return cv._global_exec(
        "table(1:0, `OrderSysID`Symbol`Direction`SendingTime`LimitPrice`VolumeTotalOriginal`TradeTime`TradePrice"
        f"`VolumeTraded`OrderStatus`OrderReceiveTime`yield{extra}, [LONG,STRING,INT,TIMESTAMP,DOUBLE,LONG,TIMESTAMP,"
        f"DOUBLE,LONG,INT,NANOTIMESTAMP,DOUBLE{extra_type}])")


def orders_table(cv):
    return cv._global_exec("table(1:0, `symbol`timestamp`orderType`settlType`bidPrice`bidQty`askPrice`askQty"
                           "`direction`orderId`channel, [STRING,TIMESTAMP,INT,INT,DOUBLE,LONG,DOUBLE,LONG,INT,LONG,"
                           "STRING])")


SIMULATOR_CONFIG = {"dataType": 3.0, "matchingMode": 2.0, "latency": 0.0, "orderBookMatchingRatio": 1.0,
                    "depth": 6.0, "outputOrderBook": 0.0}


def simulator_run(cv, table, exchange, roles):
    orders = orders_table(cv)
    same = {c: c for c in orders.to_pandas().columns}

    def run():
        config = dict(SIMULATOR_CONFIG, **({"tradeInLots": 1.0} if exchange == "CCFX" else {}))
        sim = cv.createMatchingEngineSimulator(f"bond_sim_{next(_names)}", exchange, config, table, roles, orders,
                                               same, details_table(cv, exchange == "CFFEX"))
        sim.insert_market(table)
        sim.drop()
    return run


CFETS_ROLES = {"symbol": "symbol", "symbolSource": "symbolSource", "timestamp": "timestamp",
               "bidMDEntryPx": "bidPrice", "bidMDEntrySize": "bidQty", "bidSettlType": "bidSettlType",
               "askMDEntryPx": "askPrice", "askMDEntrySize": "askQty", "askSettlType": "askSettlType",
               "tradePrice": "tradePrice", "tradeQty": "tradeQty", "settlType": "settlType", "yield": "yield"}


# ---- the Shanghai exchange stream ------------------------------------------------------------------------

XSHG_COLUMNS = ["symbol", "timestamp", "msgType", "symbolName", "bidId", "bidTime", "bidParty", "bidClean", "bidQty",
                "bidDirty", "bidYield", "askId", "askTime", "askParty", "askClean", "askQty", "askDirty", "askYield",
                "accruedInterest", "tradeTime", "tradeClean", "tradeAccruedInterest", "tradeDirty", "yield",
                "tradeVolume", "tradeValue", "tradeType"]


def xshg_stream(cv, rows):
    """Per timestamp and bond: LEVELS quote rows (one bid and one ask each), and a trade
    row at every fourth timestamp; then the books the stream assembles to."""
    per_step = BONDS * LEVELS + BONDS // 4
    steps = max(1, rows // per_step)
    names = symbols(BONDS)
    cols = {c: [] for c in XSHG_COLUMNS}
    books = {"symbol": [], "symbolSource": [], "timestamp": [], "bid": [], "ask": [], "trades": []}
    pending_trades = {}
    for step in range(steps):
        t = FIRST_DAY_MS + 34_200_000 + step * 1000
        for b, name in enumerate(names):
            mid = 100.0 + ((step + b) % 50) * 0.01
            bids = [round(mid - 0.01 * (k + 1), 4) for k in range(LEVELS)]
            asks = [round(mid + 0.01 * (k + 1), 4) for k in range(LEVELS)]
            for k in range(LEVELS):
                row = [name, t, 0, "bond", k + 1, t, "P", bids[k], 1000, bids[k] + 0.5, 3.0, k + 100, t, "P", asks[k],
                       1000, asks[k] + 0.5, 3.0, 0.5, 0, 0.0, 0.0, 0.0, 0.0, 0, 0.0, 0]
                for c, v in zip(XSHG_COLUMNS, row):
                    cols[c].append(v)
            books["symbol"].append(name)
            books["timestamp"].append(t)
            books["bid"].append(sorted(bids, reverse=True))
            books["ask"].append(sorted(asks))
            books["trades"].append(pending_trades.pop(name, []))
        for b in range(0, BONDS, 4):
            name = names[b]
            if step % 4:
                continue
            mid = 100.0 + ((step + b) % 50) * 0.01
            row = [name, t, 1, "bond", 0, 0, "", 0.0, 0, 0.0, 0.0, 0, 0, "", 0.0, 0, 0.0, 0.0, 0.0, t, mid, 0.5,
                   mid + 0.5, 3.0, 100, mid * 100, 1]
            for c, v in zip(XSHG_COLUMNS, row):
                cols[c].append(v)
            pending_trades[name] = [mid]
    int_columns = {"msgType", "bidId", "askId", "tradeVolume", "tradeType"}
    long_columns = {"bidQty", "askQty"}
    time_columns = {"timestamp", "bidTime", "askTime", "tradeTime"}
    data = {}
    for c in XSHG_COLUMNS:
        if c in time_columns:
            data[c] = np.array(cols[c], dtype=np.int64).astype("datetime64[ms]")
        elif c in int_columns:
            data[c] = np.array(cols[c], dtype=np.int32)
        elif c in long_columns:
            data[c] = np.array(cols[c], dtype=np.int64)
        elif c in ("symbol", "symbolName", "bidParty", "askParty"):
            data[c] = np.array(cols[c], dtype=object)
        else:
            data[c] = np.array(cols[c], dtype=np.float64)
    stream = cv.convert_table(data, {c: "STRING" for c in ("symbol", "symbolName", "bidParty", "askParty")})
    n = len(books["symbol"])
    book_data = {
        "symbol": np.array(books["symbol"], dtype=object), "symbolSource": np.full(n, "CFFEX_BOND", dtype=object),
        "timestamp": np.array(books["timestamp"], dtype=np.int64).astype("datetime64[ms]"),
        "bidMDEntryPx": ragged(cv, books["bid"], "DOUBLE", np.float64),
        "bidMDEntrySize": ragged(cv, [[1000] * LEVELS] * n, "LONG", np.int64),
        "askMDEntryPx": ragged(cv, books["ask"], "DOUBLE", np.float64),
        "askMDEntrySize": ragged(cv, [[1000] * LEVELS] * n, "LONG", np.int64),
        "tradePrice": ragged(cv, books["trades"], "DOUBLE", np.float64),
        "tradeQty": ragged(cv, [[100] * len(t) for t in books["trades"]], "LONG", np.int64),
        "bidSettlType": ragged(cv, [[2] * LEVELS] * n, "INT", np.int32),
        "askSettlType": ragged(cv, [[2] * LEVELS] * n, "INT", np.int32),
        "settlType": ragged(cv, [[2] * len(t) for t in books["trades"]], "INT", np.int32),
        "yield": ragged(cv, [[3.0] * len(t) for t in books["trades"]], "DOUBLE", np.float64),
        "bidParty": ragged(cv, [["P"] * LEVELS] * n, "STRING", object),
        "askParty": ragged(cv, [["P"] * LEVELS] * n, "STRING", object)}
    book_table = cv.convert_table(book_data, {"symbol": "STRING", "symbolSource": "STRING"})
    return stream, book_table


# ---- the day end ---------------------------------------------------------------------------------------

def schedule(maturity, frequency, settlement):
    """The coupon dates after `settlement` (back from maturity every 12 / frequency months)
    and the coupon date before it."""
    step = 12 // frequency
    dates = []
    k = 0
    while True:
        month = maturity.month - k * step
        year = maturity.year + (month - 1) // 12
        month = (month - 1) % 12 + 1
        last = [31, 29 if year % 4 == 0 and (year % 100 or year % 400 == 0) else 28, 31, 30, 31, 30, 31, 31, 30, 31,
                30, 31][month - 1]
        d = dt.date(year, month, min(maturity.day, last))
        if d <= settlement:
            dates.reverse()
            return dates, d
        dates.append(d)
        k += 1


def flows(maturity, coupon, frequency, settlement, y):
    """(time in periods, present value) of each remaining payment per 100 face."""
    dates, previous = schedule(maturity, frequency, settlement)
    e = (dates[0] - previous).days
    dsc = (dates[0] - settlement).days
    regular = 100 * coupon / frequency
    base = 1 + y / frequency
    out = []
    for j in range(len(dates)):
        t = dsc / e + j
        cf = regular + (100 if j == len(dates) - 1 else 0)
        out.append((t, cf * base ** -t))
    return out, base


def python_duration(maturity, coupon, frequency, settlement, y):
    pvs, _ = flows(maturity, coupon, frequency, settlement, y)
    return sum(pv * t / frequency for t, pv in pvs) / sum(pv for _, pv in pvs)


def python_convexity(maturity, coupon, frequency, settlement, y):
    pvs, base = flows(maturity, coupon, frequency, settlement, y)
    second = sum(pv * t * (t + 1) / (frequency * frequency) / (base * base) for t, pv in pvs)
    return second / sum(pv for _, pv in pvs)


def python_dirty_price(maturity, coupon, frequency, settlement, y):
    pvs, _ = flows(maturity, coupon, frequency, settlement, y)
    return sum(pv for _, pv in pvs)


def python_analytics(maturity, coupon, frequency, settlement, y):
    """Duration, convexity and dirty price of one bond: three calls, as the engine makes."""
    return (python_duration(maturity, coupon, frequency, settlement, y),
            python_convexity(maturity, coupon, frequency, settlement, y),
            python_dirty_price(maturity, coupon, frequency, settlement, y))


def day_end_backtest(cv, bonds, days, hold=True, replay_times=None):
    """A whole backtest run over `days` days of bars for `bonds` bonds, holding each of
    them (or none); with `replay_times` a list, the calling thread's CPU milliseconds of
    the replay of the bars (the day ends included) are added to it."""
    times = [FIRST_DAY_MS + d * DAY_MS + 54_000_000 for d in range(days)]
    rows = [(f"B{b:04d}", t) for t in times for b in range(bonds)]
    data = {"symbol": np.array([r[0] for r in rows], dtype=object),
            "symbolName": np.full(len(rows), "bond", dtype=object),
            "tradeDate": np.array([r[1] for r in rows], dtype=np.int64).astype("datetime64[ms]"),
            "tradeClean": np.full(len(rows), 100.0), "tradeDirty": np.full(len(rows), 100.0),
            "tradeAccruedInterest": np.zeros(len(rows)), "yield": np.full(len(rows), 0.035),
            "tradeVolume": np.full(len(rows), 1e6)}
    table = cv.convert_table(data, {"symbol": "STRING", "symbolName": "STRING"})
    script = cv.FunctionDef("def (mutable ctx, msg, ind) {}")

    def run():
        engine = cv.plugin_backtest_createBacktester(
            f"bond_days_{next(_names)}", backtest_config(cv, "CFETSBond", 4, matchingMode=cv.Int(3)),
            {"onBar": script, "initialize": cv.FunctionDef("def (mutable ctx) {}"),
             "onOrder": cv.FunctionDef("def (mutable ctx, o) {}"), "onTrade": cv.FunctionDef("def (mutable ctx, t) {}")},
            False, reference(cv, bonds))
        for b in range(bonds if hold else 0):
            cv.plugin_backtest_setPosition(engine, f"B{b:04d}", 1000, 100.0)
        start = time.thread_time()
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        if replay_times is not None:
            replay_times.append((time.thread_time() - start) * 1000)
        cv.plugin_backtest_dropBacktestEngine(engine)
    return run


def day_end_python(bonds, days):
    maturity = dt.date(2029, 6, 15)
    dates = [dt.date(2024, 1, 2) + dt.timedelta(days=d) for d in range(days)]

    def run():
        for d in dates:
            for _ in range(bonds):
                python_analytics(maturity, 0.035, 1, d, 0.035)
    return run


def main():
    cv = cv_module()
    print(load_line())
    script = {"onSnapshot": cv.FunctionDef("def (mutable ctx, msg, ind) {}"),
              "onTransaction": cv.FunctionDef("def (mutable ctx, msg, ind) {}"),
              "initialize": cv.FunctionDef("def (mutable ctx) {}"), "onOrder": cv.FunctionDef("def (mutable ctx, o) {}"),
              "onTrade": cv.FunctionDef("def (mutable ctx, t) {}")}
    print("\nreplay with an empty script strategy against the bond simulator alone (goal: <= 1.5x)")
    table = cfets_table(cv, ROWS)
    cfets = {k: v for k, v in script.items() if k != "onTransaction"}
    simulator = best_cpu_ms(simulator_run(cv, table, "CCFX", CFETS_ROLES), RUNS)
    by_symbol = best_cpu_ms(positional_run(cv, old_layout(cv, table), script["onSnapshot"]), RUNS)
    per_message = best_cpu_ms(backtest_run(cv, table, "CFETSBond", cfets), RUNS)
    print(f"  CFETS quotes   {ROWS:>8} rows: simulator {simulator:8.1f} ms ({ROWS / simulator * 1000:>10,.0f} rows/s)")
    print(f"    backtest, onSnapshot by symbol per timestamp {by_symbol:8.1f} ms "
          f"({ROWS / by_symbol * 1000:>10,.0f} rows/s): {by_symbol / simulator:.2f}x")
    print(f"    backtest, onSnapshot per message (createBacktester) {per_message:8.1f} ms "
          f"({ROWS / per_message * 1000:>10,.0f} rows/s): {per_message / simulator:.2f}x (information)")
    stream, books = xshg_stream(cv, ROWS)
    rows = len(stream)
    backtest = best_cpu_ms(backtest_run(cv, stream, "XSHGBond", script), RUNS)
    simulator = best_cpu_ms(simulator_run(cv, books, "CFFEX", {c: c for c in books.to_pandas().columns}), RUNS)
    print(f"  Shanghai stream {rows:>7} rows: backtest {backtest:8.1f} ms ({rows / backtest * 1000:>10,.0f} rows/s), "
          f"simulator on its {len(books)} books {simulator:8.1f} ms: {backtest / simulator:.2f}x")

    print("\nday ends with duration, convexity and dirty price per bond, against scalar Python (goal: >= 50x)")
    sample = python_analytics(dt.date(2029, 6, 15), 0.035, 1, dt.date(2024, 1, 2), 0.035)
    print(f"  (the Python version at 2024.01.02: duration {sample[0]:.6f}, convexity {sample[1]:.6f}, "
          f"dirty price {sample[2]:.6f})")
    days = 20
    for bonds in (10, 100, 1000):
        held, idle = [], []
        engine = best_cpu_ms(day_end_backtest(cv, bonds, days, replay_times=held), DAY_END_RUNS)
        best_cpu_ms(day_end_backtest(cv, bonds, days, hold=False, replay_times=idle), DAY_END_RUNS)
        # The scalar version's short runs (up to 100 bonds) get as many tries as the engine's.
        python = best_cpu_ms(day_end_python(bonds, days), DAY_END_RUNS if bonds <= 100 else RUNS)
        day_ends = max(min(held) - min(idle), 1e-3)
        print(f"  {bonds:>5} bonds x {days} days: backtest (whole run) {engine:8.2f} ms, Python analytics "
              f"{python:9.2f} ms: {python / engine:6.1f}x; day ends alone {day_ends:8.3f} ms: "
              f"{python / day_ends:6.1f}x")


if __name__ == "__main__":
    main()
