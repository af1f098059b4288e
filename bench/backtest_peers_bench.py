"""Backtests side by side with the backtesters a quant would pick instead: the same data,
the same strategy decisions and the same fills on every side, the sides alternated in one
run (each side in a process of its own, three rounds, the order reversed every round,
medians counted).

Workload 1: minute bars of 50 symbols over 20 days (240,000 rows); a crossover of the
5-bar and 20-bar means of the closes, decided on integer sums of cents, buys 100 shares
when the fast mean crosses above the slow one and sells them when it crosses below; every
order fills at the close of its own bar. Sides:
  project python    the documented loop `for key, bar in msg.items()` with Python callbacks
  project compiled  the same Python callbacks in compiled mode (`bar.close`)
  project script    the same strategy as engine script
  backtrader        cheat-on-close market orders (filled in the next cycle: the orders of
                    the last bar stay unfilled, and the check leaves them out)
  nautilus_trader   market orders on bar execution
  vectorbt python   from_order_func with the order function run by Python
  vectorbt numba    the same order function compiled by numba
Goals: project python at least 300,000 rows/s and at least 20 times backtrader and
nautilus_trader.

Workload 2: 10-level snapshots every 3 seconds of 10 symbols over 5 days (240,000
snapshots); the strategy joins the best bid and the best ask with one lot each and, when
one of them moves, cancels its order on that side and places one at the new price. Sides:
project python (createBacktestEngine, onSnapshot by symbol), project script and
hftbacktest (numba). Fill rules differ (the project's simulator against hftbacktest's
queue model), so the sides are checked on the orders they placed. Goal: project python
takes at most the time of hftbacktest.

The script sides run the same strategies as engine script. Goals: on both workloads
the script side takes at most the time of the python side (run alone), and on
workload 2 its run takes at most the time of hftbacktest's run.

Every time is the CPU time of the thread that runs the backtest (a loaded machine shows
in wall time, which is printed beside it). "run" goes from the framework's own input
objects to the end of the run; "total" also counts building those inputs from the
workload's arrays and, for numba, compiling the strategy (the goal of workload 2 is on
the total, the ratio of the runs alone is printed beside it). The quoting strategy of
workload 2 rests from the closing call auction on (14:57), when the exchange takes no
orders. The peers live in a virtual
environment of their own (`make bench` makes .venv-peers from bench/peers-requirements.txt:
their numpy pin differs from the build's); without it only the project's sides run.

Run with `python -m bench.backtest_peers_bench` after `make build`; BACKTEST_PEERS_DAYS
scales both workloads' days (default: 20 and 5), BACKTEST_PEERS_ROUNDS the rounds (3).
"""
import argparse
import datetime as dt
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS_PYTHON = os.environ.get("BACKTEST_PEERS_PYTHON", os.path.join(ROOT, ".venv-peers", "bin", "python"))
ROUNDS = int(os.environ.get("BACKTEST_PEERS_ROUNDS", "3"))
SCALE = os.environ.get("BACKTEST_PEERS_DAYS")

# Workload 1.
BAR_SYMBOLS, BAR_DAYS, BARS_A_DAY = 50, int(SCALE or 20), 240
FAST, SLOW, LOT = 5, 20, 100
# Workload 2.
BOOK_SYMBOLS, BOOK_DAYS, SNAPSHOTS_A_DAY, LEVELS = 10, max(1, int(SCALE or 20) // 4), 4800, 10

# Quotes rest from the closing call auction on (14:57): the exchange takes no orders then.
AUCTION_MINUTE = 14 * 60 + 57
GOAL_ROWS = 300_000
GOAL_PEER_RATIO = 20.0
DAY_MS = 86_400_000
FIRST_DAY = np.datetime64("2024-01-02")


# ---- data --------------------------------------------------------------------------------

def trading_days(n):
    return np.busday_offset(FIRST_DAY, np.arange(n), roll="forward").astype("datetime64[ms]").astype(np.int64)


def bar_data():
    """Workload 1 as arrays: per row (time-major, symbols in order within a time) the
    symbol number, the time in ms since the epoch and the close in cents."""
    rng = np.random.default_rng(76)
    minutes = np.concatenate([np.arange(120) * 60_000 + 570 * 60_000, np.arange(120) * 60_000 + 780 * 60_000])
    times = (trading_days(BAR_DAYS)[:, None] + minutes[None, :]).ravel()
    steps = rng.integers(-3, 4, size=(BAR_SYMBOLS, len(times)))
    cents = np.maximum(1000 + 10 * np.arange(BAR_SYMBOLS)[:, None] + np.cumsum(steps, axis=1), 100)
    return {"symbol": np.tile(np.arange(BAR_SYMBOLS), len(times)), "time": np.repeat(times, BAR_SYMBOLS),
            "close": cents.T.ravel().astype(np.int64)}


def book_data():
    """Workload 2 as arrays: per snapshot (time-major) the symbol number, the time in ms
    and the best bid in cents; the ask is one or two cents above (its own draw), the levels
    a cent apart, and the quantities drawn per level."""
    rng = np.random.default_rng(77)
    seconds = np.concatenate([np.arange(2400) * 3000 + 34_200_000, np.arange(2400) * 3000 + 46_800_000])
    times = (trading_days(BOOK_DAYS)[:, None] + seconds[None, :]).ravel()
    n = len(times)
    moves = rng.choice(np.array([-1, 0, 0, 0, 0, 0, 0, 1]), size=(BOOK_SYMBOLS, n))
    bid = 2000 + 100 * np.arange(BOOK_SYMBOLS)[:, None] + np.cumsum(moves, axis=1)
    spread = 1 + (rng.random((BOOK_SYMBOLS, n)) < 0.1)
    qty = rng.integers(1, 50, size=(BOOK_SYMBOLS, n, 2 * LEVELS)) * 100
    return {"symbol": np.tile(np.arange(BOOK_SYMBOLS), n), "time": np.repeat(times, BOOK_SYMBOLS),
            "bid": bid.T.ravel().astype(np.int64), "ask": (bid + spread).T.ravel().astype(np.int64),
            "qty": qty.transpose(1, 0, 2).reshape(-1, 2 * LEVELS).astype(np.int64)}


def bar_names():
    return [f"{600000 + s}.XSHG" for s in range(BAR_SYMBOLS)]


def book_names():
    return [f"{601000 + s}.XSHG" for s in range(BOOK_SYMBOLS)]


# ---- the shared decisions ---------------------------------------------------------------

class Crossover:
    """The workload-1 decision of every Python side: per symbol the running sums of the
    last 5 and 20 closes in cents; +1 buy, -1 sell, 0 nothing."""

    def __init__(self):
        self.history, self.fast, self.slow, self.above, self.held = {}, {}, {}, {}, {}

    def step(self, symbol, cents):
        history = self.history.get(symbol)
        if history is None:
            history = self.history[symbol] = []
            self.fast[symbol] = self.slow[symbol] = 0
        history.append(cents)
        n = len(history)
        fast = self.fast[symbol] = self.fast[symbol] + cents - (history[-FAST - 1] if n > FAST else 0)
        slow = self.slow[symbol] = self.slow[symbol] + cents - (history[-SLOW - 1] if n > SLOW else 0)
        if n > SLOW + 1:
            del history[0]
        if n < SLOW:
            return 0
        above = fast * SLOW > slow * FAST
        was = self.above.get(symbol)
        self.above[symbol] = above
        if was is None or was == above:
            return 0
        held = self.held.get(symbol, False)
        if above and not held:
            self.held[symbol] = True
            return 1
        if not above and held:
            self.held[symbol] = False
            return -1
        return 0


def crossover_order_function():
    """The workload-1 decision as an order function over a matrix of cents (rows: bars,
    columns: symbols), for vectorbt: numba compiles it, or Python runs it."""
    import numba

    @numba.njit
    def decide(cents, i, col, state):
        # state[col]: 0 below, 1 above, -1 unknown; state[n + col]: held
        n = cents.shape[1]
        if i < SLOW - 1:
            return 0
        fast = 0
        slow = 0
        for k in range(SLOW):
            slow += cents[i - k, col]
            if k < FAST:
                fast += cents[i - k, col]
        above = 1 if fast * SLOW > slow * FAST else 0
        was = state[col]
        state[col] = above
        if was < 0 or was == above:
            return 0
        if above == 1 and state[n + col] == 0:
            state[n + col] = 1
            return 1
        if above == 0 and state[n + col] == 1:
            state[n + col] = 0
            return -1
        return 0

    return decide


def digest(rows):
    """The count and a digest of a side's trades or orders (sorted tuples of ints)."""
    rows = sorted(tuple(int(v) for v in r) for r in rows)
    return len(rows), hashlib.sha256(repr(rows).encode()).hexdigest()[:16]


class Clock:
    """Wall and thread CPU seconds since it was made, or between made and stop()."""

    def __init__(self):
        self.wall, self.cpu = time.perf_counter(), time.thread_time()

    def stop(self):
        self.cpu, self.wall = time.thread_time() - self.cpu, time.perf_counter() - self.wall
        return self


def result(total, run, rows):
    total.stop()
    return {"run_cpu": run.cpu, "run_wall": run.wall, "total_cpu": total.cpu, "total_wall": total.wall,
            "rows": rows}


# ---- project sides -----------------------------------------------------------------------

def project_module():
    sys.path.insert(0, ROOT)
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    return cv


def project_run(cv, engine, table):
    """Feeds `table` and the end marker to a new engine, which is dropped afterwards; the
    clock of the feed and the trade details."""
    try:
        run = Clock()
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        cv.plugin_backtest_appendEndMarker(engine)
        run.stop()
        return run, cv.plugin_backtest_getTradeDetails(engine).to_pandas()
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def project_bar_table(cv, data):
    names = np.array(bar_names(), dtype=object)
    close = data["close"] / 100.0
    n = len(close)
    return cv.convert_table({"symbol": names[data["symbol"]], "tradeTime": data["time"].astype("datetime64[ms]"),
                             "open": close, "low": close, "high": close, "close": close,
                             "volume": np.full(n, 1_000_000_000, dtype=np.int64), "upLimitPrice": np.full(n, 1e4),
                             "downLimitPrice": np.full(n, 0.01)}, {"symbol": "STRING"})


BAR_SCRIPT = """def (mutable ctx, msg, ind) {
    for (symbol in msg.keys()) {
        bar = msg[symbol]
        cents = long(round(bar["close"] * 100))
        // the symbol's last closes, kept in place as the Python form keeps its list
        closes = "h:" + symbol
        if (isVoid(ctx[closes])) ctx[closes] = long([])
        ctx[closes].append!(cents)
        n = size(ctx[closes])
        if (n > %(slow)d) ctx[closes].removeHead!(1)
        if (n < %(slow)d) continue
        above = sum(tail(ctx[closes], %(fast)d)) * %(slow)d > sum(ctx[closes]) * %(fast)d
        was = ctx["a:" + symbol]
        ctx["a:" + symbol] = above
        if (isVoid(was) or was == above) continue
        held = ctx["held:" + symbol]
        if (isVoid(held)) held = false
        if (above and !held) {
            BacktestPlugin::submitOrder(ctx["engine"], (symbol, bar["tradeTime"], 5, bar["close"], %(lot)d, 1), "")
            ctx["held:" + symbol] = true
        } else if (!above and held) {
            BacktestPlugin::submitOrder(ctx["engine"], (symbol, bar["tradeTime"], 5, bar["close"], %(lot)d, 3), "")
            ctx["held:" + symbol] = false
        }
    }
}""" % {"fast": FAST, "slow": SLOW, "lot": LOT}


# The order and trade callbacks do nothing; the script strategies take them in script, so
# that their runs measure the interpreter and not a call into Python per order and trade.
EMPTY_REPORT_SCRIPT = "def (mutable ctx, msg) {}"


def report_callbacks(fd, form, on_order, on_trade):
    if form == "script":
        return fd(EMPTY_REPORT_SCRIPT), fd(EMPTY_REPORT_SCRIPT)
    return fd(on_order, name="onOrder"), fd(on_trade, name="onTrade")


def project_bars(form, data):
    cv = project_module()
    total = Clock()
    table = project_bar_table(cv, data)
    decide = Crossover()
    submit = cv.plugin_backtest_submitOrder

    def initialize(ctx):
        pass

    def on_bar(ctx, msg, ind):  # the documented loop
        for key, bar in msg.items():
            sym = key.to_python()  # the key is a String value object
            close = float(bar["close"])
            act = decide.step(sym, round(close * 100))
            if act:
                submit(ctx["engine"], (sym, bar["tradeTime"], 5, close, LOT, 1 if act > 0 else 3), "")

    def on_bar_compiled(ctx, msg, ind):
        for key, bar in msg.items():
            sym = key.to_python()
            close = float(bar.close)
            act = decide.step(sym, round(close * 100))
            if act:
                submit(ctx.engine, (sym, bar.tradeTime, 5, close, LOT, 1 if act > 0 else 3), "")

    def on_order(ctx, order):
        pass

    def on_trade(ctx, trade):
        pass

    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2030, 12, 31), "strategyGroup": "stock",
              "dataType": cv.Int(3), "cash": 1e10, "commission": 0.0, "tax": 0.0, "matchingMode": cv.Int(2)}
    fd = cv.FunctionDef
    bar_callback = {"python": fd(on_bar, name="onBar"), "compiled": fd(on_bar_compiled, name="onBar"),
                    "script": fd(BAR_SCRIPT)}[form]
    order_callback, trade_callback = report_callbacks(fd, form, on_order, on_trade)
    callbacks = {"initialize": fd(initialize, name="initialize"), "onBar": bar_callback,
                 "onOrder": order_callback, "onTrade": trade_callback}
    engine = cv.plugin_backtest_createBacktester(f"peers_{form}_{os.getpid()}", config, callbacks, form == "compiled")
    run, trades = project_run(cv, engine, table)
    filled = trades[trades.orderStatus == 1]
    number = {name: i for i, name in enumerate(bar_names())}
    rows = zip(filled.symbol.map(number), filled.tradeTime.values.astype("datetime64[ms]").astype(np.int64),
               np.where(filled.direction == 1, 1, -1), np.round(filled.tradePrice * 100), filled.tradeQty)
    return result(total, run, rows)


# ---- peer sides --------------------------------------------------------------------------

def backtrader_bars(data):
    import backtrader as bt
    import pandas as pd

    total = Clock()
    names = bar_names()
    frames = []
    for s in range(BAR_SYMBOLS):
        mask = data["symbol"] == s
        close = data["close"][mask] / 100.0
        index = pd.to_datetime(data["time"][mask], unit="ms")
        frames.append(pd.DataFrame({"open": close, "high": close, "low": close, "close": close,
                                    "volume": 1e9, "openinterest": 0.0}, index=index))
    decide = Crossover()
    fills = []

    class Strategy(bt.Strategy):
        def next(self):
            for feed in self.datas:
                cents = round(feed.close[0] * 100)
                act = decide.step(feed._name, cents)
                if act > 0:
                    self.buy(data=feed, size=LOT)
                elif act < 0:
                    self.sell(data=feed, size=LOT)

        def notify_order(self, order):
            if order.status == order.Completed:
                fills.append((order.data._name, order.executed.dt, order.executed.size, order.executed.price))

    cerebro = bt.Cerebro(stdstats=False)
    cerebro.broker.set_coc(True)
    cerebro.broker.setcash(1e10)
    for s, frame in enumerate(frames):
        cerebro.adddata(bt.feeds.PandasData(dataname=frame, timeframe=bt.TimeFrame.Minutes), name=names[s])
    cerebro.addstrategy(Strategy)
    run = Clock()
    cerebro.run()
    run.stop()
    number = {name: i for i, name in enumerate(names)}
    rows = [(number[name], int(round((bt.num2date(when) - dt.datetime(1970, 1, 1)).total_seconds() * 1000)),
             1 if size > 0 else -1, round(price * 100), abs(size)) for name, when, size, price in fills]
    return result(total, run, rows)


def nautilus_bars(data):
    import pandas as pd
    from nautilus_trader.backtest.engine import BacktestEngine, BacktestEngineConfig
    from nautilus_trader.config import LoggingConfig, StrategyConfig
    from nautilus_trader.model.currencies import USD
    from nautilus_trader.model.data import Bar, BarType
    from nautilus_trader.model.enums import AccountType, OmsType, OrderSide
    from nautilus_trader.model.identifiers import Venue
    from nautilus_trader.model.objects import Money, Quantity
    from nautilus_trader.persistence.wranglers import BarDataWrangler
    from nautilus_trader.test_kit.providers import TestInstrumentProvider
    from nautilus_trader.trading.strategy import Strategy

    total = Clock()
    engine = BacktestEngine(BacktestEngineConfig(logging=LoggingConfig(bypass_logging=True)))
    engine.add_venue(venue=Venue("XSHG"), oms_type=OmsType.NETTING, account_type=AccountType.CASH,
                     base_currency=USD, starting_balances=[Money(10_000_000_000, USD)])
    names = bar_names()
    instruments, bar_types = [], {}
    for s, name in enumerate(names):
        instrument = TestInstrumentProvider.equity(symbol=name.split(".")[0], venue="XSHG")
        engine.add_instrument(instrument)
        bar_type = BarType.from_str(f"{instrument.id}-1-MINUTE-LAST-EXTERNAL")
        mask = data["symbol"] == s
        close = data["close"][mask] / 100.0
        frame = pd.DataFrame({"open": close, "high": close, "low": close, "close": close, "volume": 1e9},
                             index=pd.to_datetime(data["time"][mask], unit="ms", utc=True))
        engine.add_data(BarDataWrangler(bar_type, instrument).process(frame))
        instruments.append(instrument)
        bar_types[bar_type] = s
    decide = Crossover()
    lot = Quantity.from_int(LOT)

    class Crossing(Strategy):
        def on_start(self):
            for bar_type in bar_types:
                self.subscribe_bars(bar_type)

        def on_bar(self, bar: Bar):
            symbol = bar_types[bar.bar_type]
            act = decide.step(symbol, round(bar.close.as_double() * 100))
            if act:
                side = OrderSide.BUY if act > 0 else OrderSide.SELL
                self.submit_order(self.order_factory.market(instruments[symbol].id, side, lot))

    engine.add_strategy(Crossing(StrategyConfig()))
    run = Clock()
    engine.run()
    run.stop()
    number = {instrument.id.value: s for s, instrument in enumerate(instruments)}
    fills = engine.trader.generate_fills_report()
    rows = [(number[str(r.instrument_id)], pd.Timestamp(r.ts_event).value // 1_000_000,
             1 if r.order_side == "BUY" else -1, round(float(r.last_px) * 100), int(float(r.last_qty)))
            for r in fills.itertuples()]
    engine.dispose()
    return result(total, run, rows)


def vectorbt_bars(data, compiled):
    if not compiled:
        os.environ["NUMBA_DISABLE_JIT"] = "1"
    import pandas as pd
    import vectorbt as vbt
    from vectorbt.portfolio import nb as pnb
    import numba

    total = Clock()
    decide = crossover_order_function()
    times = np.unique(data["time"])
    cents = data["close"].reshape(len(times), BAR_SYMBOLS)
    close = pd.DataFrame(cents / 100.0, index=pd.to_datetime(times, unit="ms"), columns=bar_names())
    state = np.concatenate([np.full(BAR_SYMBOLS, -1, dtype=np.int64), np.zeros(BAR_SYMBOLS, dtype=np.int64)])

    @numba.njit
    def order_func(c, cents, state):
        act = decide(cents, c.i, c.col, state)
        if act > 0:
            return pnb.order_nb(LOT, c.close[c.i, c.col])
        if act < 0:
            return pnb.order_nb(-LOT, c.close[c.i, c.col])
        return pnb.order_nothing_nb()

    def run():
        return vbt.Portfolio.from_order_func(close, order_func, cents, state, init_cash=1e10, freq="1min")

    if compiled:  # numba compiles at the first call: a warm-up on the first days
        run_state = state.copy()
        vbt.Portfolio.from_order_func(close.iloc[:60], order_func, cents[:60], run_state, init_cash=1e10, freq="1min")
    clock = Clock()
    portfolio = run()
    clock.stop()
    rows = [(r.col, times[r.idx], 1 if r.side == 0 else -1, round(r.price * 100), round(r.size))
            for r in portfolio.orders.records.itertuples()]
    return result(total, clock, rows)


# ---- workload 2 --------------------------------------------------------------------------

class Quoter:
    """The workload-2 decision of the Python sides: the price of each symbol's quote on
    each side; moved() tells whether a side's best price moved (and remembers it)."""

    def __init__(self):
        self.price = {}

    def moved(self, symbol, side, cents):
        key = (symbol, side)
        if self.price.get(key) == cents:
            return False
        self.price[key] = cents
        return True


def project_book_table(cv, data):
    names = np.array(book_names(), dtype=object)
    n = len(data["bid"])
    level = np.arange(LEVELS)
    bids = (data["bid"][:, None] - level) / 100.0
    asks = (data["ask"][:, None] + level) / 100.0
    ends = np.arange(1, n + 1, dtype=np.int32) * LEVELS
    levels = lambda values, kind: cv.create_array_vector(ends, np.ascontiguousarray(values).ravel(), kind)  # noqa: E731
    return cv.convert_table({
        "symbol": names[data["symbol"]], "symbolSource": np.full(n, "XSHG", dtype=object),
        "timestamp": data["time"].astype("datetime64[ms]"), "lastPrice": data["bid"] / 100.0,
        "upLimitPrice": np.full(n, 1e4), "downLimitPrice": np.full(n, 0.01),
        "totalBidQty": data["qty"][:, :LEVELS].sum(axis=1), "totalOfferQty": data["qty"][:, LEVELS:].sum(axis=1),
        "bidPrice": levels(bids, "DOUBLE"), "bidQty": levels(data["qty"][:, :LEVELS], "LONG"),
        "offerPrice": levels(asks, "DOUBLE"), "offerQty": levels(data["qty"][:, LEVELS:], "LONG")},
        {"symbol": "STRING", "symbolSource": "STRING"})


BOOK_SCRIPT = """def (mutable ctx, msg, ind) {
    if (time(ctx["tradeTime"]) >= 14:57:00.000) return
    engine = ctx["engine"]
    for (symbol in msg.keys()) {
        snapshot = msg[symbol]
        prices = [snapshot["bidPrice"][0], snapshot["offerPrice"][0]]
        for (side in 0 1) {
            key = symbol + (iif(side == 0, ":b", ":a"))
            price = prices[side]
            if (ctx[key] == price) continue
            ctx[key] = price
            id = ctx[key + "id"]
            if (!isVoid(id)) BacktestPlugin::cancelOrder(engine, symbol, id, "")
            ctx[key + "id"] = BacktestPlugin::submitOrder(engine,
                (symbol, snapshot["timestamp"], 5, price, %(lot)d, iif(side == 0, 1, 2)), "")
        }
    }
}""" % {"lot": LOT}


def project_books(form, data):
    cv = project_module()
    total = Clock()
    table = project_book_table(cv, data)
    quoter = Quoter()
    orders = {}
    submit, cancel = cv.plugin_backtest_submitOrder, cv.plugin_backtest_cancelOrder

    def on_snapshot(ctx, msg, ind):  # the documented loop
        when = ctx["tradeTime"].to_python()
        if when.hour * 60 + when.minute >= AUCTION_MINUTE:
            return
        engine = ctx["engine"]
        for key, snapshot in msg.items():
            sym = key.to_python()
            for side, column, direction in ((0, "bidPrice", 1), (1, "offerPrice", 2)):
                price = float(snapshot[column][0])
                if not quoter.moved(sym, side, round(price * 100)):
                    continue
                kept = orders.get((sym, side))
                if kept is not None:
                    cancel(engine, sym, kept, "")
                orders[(sym, side)] = submit(engine, (sym, snapshot["timestamp"], 5, price, LOT, direction), "")

    def initialize(ctx):
        pass

    def on_order(ctx, order):
        pass

    def on_trade(ctx, trade):
        pass

    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2030, 12, 31), "strategyGroup": "stock",
              "dataType": cv.Int(1), "cash": 1e10, "commission": 0.0, "tax": 0.0}
    fd = cv.FunctionDef
    snapshot = fd(on_snapshot, name="onSnapshot") if form == "python" else fd(BOOK_SCRIPT)
    one = fd(initialize, name="initialize")
    engine = cv.plugin_backtest_createBacktestEngine(f"peers_book_{form}_{os.getpid()}", config, None, one, one, None,
                                                     snapshot, *report_callbacks(fd, form, on_order, on_trade),
                                                     one, one)
    run, details = project_run(cv, engine, table)
    placed = details.drop_duplicates("orderId")
    number = {name: i for i, name in enumerate(book_names())}
    rows = zip(placed.symbol.map(number), placed.sendTime.values.astype("datetime64[ms]").astype(np.int64),
               np.where(placed.direction == 1, 1, -1), np.round(placed.orderPrice * 100))
    return result(total, run, rows)


def hftbacktest_events(data):
    """hftbacktest's feed: per symbol, each snapshot as depth events of its 20 levels and
    a zero quantity for each price that left the book, at the snapshot's time (ns)."""
    import numba
    from hftbacktest import BUY_EVENT, DEPTH_EVENT, EXCH_EVENT, LOCAL_EVENT, SELL_EVENT
    from hftbacktest.binding import event_dtype

    @numba.njit
    def fill(out, times, bids, asks, qty):
        k = 0
        for i in range(len(times)):
            for side in range(2):
                flag = EXCH_EVENT | LOCAL_EVENT | DEPTH_EVENT | (BUY_EVENT if side == 0 else SELL_EVENT)
                sign = -1 if side == 0 else 1
                best = bids[i] if side == 0 else asks[i]
                if i > 0:
                    last = bids[i - 1] if side == 0 else asks[i - 1]
                    for level in range(LEVELS):
                        price = last + sign * level
                        if abs(price - best) >= LEVELS or sign * (price - best) < 0:
                            out[k].ev = flag
                            out[k].exch_ts = out[k].local_ts = times[i]
                            out[k].px = price / 100.0
                            out[k].qty = 0.0
                            k += 1
                for level in range(LEVELS):
                    out[k].ev = flag
                    out[k].exch_ts = out[k].local_ts = times[i]
                    out[k].px = (best + sign * level) / 100.0
                    out[k].qty = qty[i, side * LEVELS + level]
                    k += 1
        return k

    feeds = []
    for s in range(BOOK_SYMBOLS):
        mask = data["symbol"] == s
        times = data["time"][mask] * 1_000_000
        out = np.zeros(int(mask.sum()) * 4 * LEVELS, dtype=event_dtype)
        n = fill(out, times, data["bid"][mask], data["ask"][mask], data["qty"][mask].astype(np.float64))
        feeds.append(out[:n].copy())
    return feeds


def hftbacktest_books(data):
    import numba
    from hftbacktest import GTC, LIMIT, NEW, BacktestAsset, HashMapMarketDepthBacktest

    total = Clock()
    feeds = hftbacktest_events(data)
    times = np.unique(data["time"]) * 1_000_000

    @numba.njit
    def quote(hbt, times, out):
        n = hbt.num_assets
        price = np.full((n, 2), -1, dtype=np.int64)
        order = np.full((n, 2), -1, dtype=np.int64)
        next_id = 1
        k = 0
        hbt.elapse(0)  # the clock starts at the first event
        for t in times:
            # just past the snapshot's time: its events are in the book
            if hbt.elapse(t + 1 - hbt.current_timestamp) != 0:
                break
            if (t // 1_000_000) % DAY_MS >= AUCTION_MINUTE * 60_000:
                continue
            for a in range(n):
                depth = hbt.depth(a)
                for side in range(2):
                    tick = depth.best_bid_tick if side == 0 else depth.best_ask_tick
                    if tick == price[a, side]:
                        continue
                    price[a, side] = tick
                    if order[a, side] >= 0:
                        kept = hbt.orders(a).get(order[a, side])
                        if kept is not None and kept.status == NEW:
                            hbt.cancel(a, order[a, side], False)
                    if side == 0:
                        hbt.submit_buy_order(a, next_id, tick * 0.01, LOT, GTC, LIMIT, False)
                    else:
                        hbt.submit_sell_order(a, next_id, tick * 0.01, LOT, GTC, LIMIT, False)
                    order[a, side] = next_id
                    next_id += 1
                    out[k, 0], out[k, 1], out[k, 2], out[k, 3] = a, t // 1_000_000, 1 - 2 * side, tick
                    k += 1
            hbt.clear_inactive_orders(-1)
        return k

    def backtest(feeds):
        assets = [BacktestAsset().data(feed).linear_asset(1.0).constant_order_latency(0, 0).risk_adverse_queue_model()
                  .no_partial_fill_exchange().trading_value_fee_model(0.0, 0.0).tick_size(0.01).lot_size(1.0)
                  .last_trades_capacity(0) for feed in feeds]
        return HashMapMarketDepthBacktest(assets)

    # numba compiles at the first call: a warm-up on the first snapshots
    warm = backtest([feed[:1000].copy() for feed in feeds])
    quote(warm, times[:10], np.zeros((100, 4), dtype=np.int64))
    warm.close()
    out = np.zeros((len(data["bid"]) * 2, 4), dtype=np.int64)
    hbt = backtest(feeds)
    run = Clock()
    k = quote(hbt, times, out)
    run.stop()
    hbt.close()
    return result(total, run, out[:k].tolist())


# ---- the run -------------------------------------------------------------------------------

# name: (workload, runs in the peers' environment, function of the loaded data)
SIDES = {
    "project python": (1, False, lambda d: project_bars("python", d)),
    "project compiled": (1, False, lambda d: project_bars("compiled", d)),
    "project script": (1, False, lambda d: project_bars("script", d)),
    "backtrader": (1, True, backtrader_bars),
    "nautilus_trader": (1, True, nautilus_bars),
    "vectorbt python": (1, True, lambda d: vectorbt_bars(d, False)),
    "vectorbt numba": (1, True, lambda d: vectorbt_bars(d, True)),
    "project python ": (2, False, lambda d: project_books("python", d)),
    "project script ": (2, False, lambda d: project_books("script", d)),
    "hftbacktest numba": (2, True, hftbacktest_books),
}


def run_side(name, folder):
    """Runs one side in a new process; its result, or None (with the error printed)."""
    workload, peer, _ = SIDES[name]
    python = PEERS_PYTHON if peer else sys.executable
    command = [python, "-m", "bench.backtest_peers_bench", "--side", name, "--data", folder]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{name.strip()}: failed\n{done.stderr[-2000:]}", file=sys.stderr)
        return None
    return json.loads(done.stdout.splitlines()[-1])


def side_main(name, folder):
    workload = SIDES[name][0]
    with np.load(os.path.join(folder, f"workload{workload}.npz")) as loaded:
        data = {key: loaded[key] for key in loaded.files}
    out = SIDES[name][2](data)
    out["rows"] = [list(map(int, r)) for r in out["rows"]]
    print(json.dumps(out))


def report(rows, results, reference, allowed=None):
    """Prints the sides of one workload: medians, rows/s, and whether their trades (or
    orders) are the reference side's; allowed[name] drops the reference's trades that the
    side's fill rules cannot make."""
    print(f"{'side':20}{'run s':>8}{'wall s':>8}{'total s':>9}{'rows/s (k)':>12}{'trades':>9}  same as {reference.strip()}")
    medians = {}
    expected = results[reference][0]["rows"] if results.get(reference) else []
    for name, runs in results.items():
        if not runs:
            continue
        drop = (allowed or {}).get(name)
        wanted = digest([r for r in expected if not drop(r)] if drop else expected)
        run = statistics.median(r["run_cpu"] for r in runs)
        wall = statistics.median(r["run_wall"] for r in runs)
        total = statistics.median(r["total_cpu"] for r in runs)
        medians[name] = (run, total)
        count, key = digest(runs[0]["rows"])
        same = all(digest(r["rows"]) == (count, key) for r in runs) and (count, key) == wanted
        print(f"{name.strip():20}{run:8.3f}{wall:8.3f}{total:9.3f}{rows / run / 1e3:12.1f}{count:9d}  "
              f"{'yes' if same else 'NO'}")
    return medians


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--side")
    parser.add_argument("--data")
    parser.add_argument("--only", help="comma-separated side names to run")
    args = parser.parse_args(argv)
    if args.side:
        side_main(args.side, args.data)
        return 0
    from bench.support import load_line

    peers = os.path.exists(PEERS_PYTHON)
    if not peers:
        print(f"the peers are not installed ({PEERS_PYTHON} is missing): `make bench` installs them; "
              "only the project's sides run")
    names = [n for n, (_, peer, _) in SIDES.items() if peers or not peer]
    if args.only:
        wanted = {w.strip() for w in args.only.split(",")}
        names = [n for n in names if n.strip() in wanted]
    print(load_line())
    results = {name: [] for name in names}
    with tempfile.TemporaryDirectory() as folder:
        np.savez(os.path.join(folder, "workload1.npz"), **bar_data())
        np.savez(os.path.join(folder, "workload2.npz"), **book_data())
        for round_ in range(ROUNDS):
            for name in (names if round_ % 2 == 0 else names[::-1]):
                out = run_side(name, folder)
                if out is not None:
                    results[name].append(out)
    print(load_line())
    bar_rows = BAR_SYMBOLS * BAR_DAYS * BARS_A_DAY
    book_rows = BOOK_SYMBOLS * BOOK_DAYS * SNAPSHOTS_A_DAY
    print(f"\nworkload 1: {bar_rows:,} minute bars ({BAR_SYMBOLS} symbols x {BAR_DAYS} days), MA({FAST}/{SLOW}) "
          f"crossover, fills at the close; CPU seconds, medians of {ROUNDS}")
    # backtrader fills a cheat-on-close order in the next cycle, which the last bar lacks
    last_bar = int(bar_data()["time"][-1])
    one = report(bar_rows, {n: r for n, r in results.items() if SIDES[n][0] == 1}, "project python",
                 {"backtrader": lambda trade: trade[1] == last_bar})
    print(f"\nworkload 2: {book_rows:,} 10-level snapshots ({BOOK_SYMBOLS} symbols x {BOOK_DAYS} days, every 3 s), "
          "quotes joining the best bid and ask; orders compared")
    two = report(book_rows, {n: r for n, r in results.items() if SIDES[n][0] == 2}, "project python ")
    print()
    if "project python" in one:
        rate = bar_rows / one["project python"][0]
        print(f"workload 1, project python: {rate:,.0f} rows/s (goal: at least {GOAL_ROWS:,})")
        for peer in ("backtrader", "nautilus_trader"):
            if peer in one:
                ratio = one[peer][0] / one["project python"][0]
                print(f"workload 1, project python / {peer}: {ratio:.1f}x as fast (goal: at least {GOAL_PEER_RATIO:.0f}x)")
    if "project python " in two and "hftbacktest numba" in two:
        ours, theirs = two["project python "], two["hftbacktest numba"]
        print(f"workload 2, project python / hftbacktest numba, total time: {ours[1] / theirs[1]:.2f} "
              f"(goal: at most 1.0); run alone: {ours[0] / theirs[0]:.2f}")
    for number, medians, python, script in ((1, one, "project python", "project script"),
                                            (2, two, "project python ", "project script ")):
        if python in medians and script in medians:
            print(f"workload {number}, project script / project python, run: "
                  f"{medians[script][0] / medians[python][0]:.2f} (goal: at most 1.0)")
    if "project script " in two and "hftbacktest numba" in two:
        print(f"workload 2, project script / hftbacktest numba, run: "
              f"{two['project script '][0] / two['hftbacktest numba'][0]:.2f} (goal: at most 1.0)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
