"""Shared helpers of the backtest tests: configurations, strategies made of Python
functions or script, and quotation tables in the stock layouts (minute bars, level-1
snapshots, tick-by-tick order and trade rows) for a few symbols."""
import datetime as dt
import gc
import itertools
import os

import pytest

import _corvalithcpp as cv
from simulator_support import table_of, ts

BT = "[PLUGIN::BACKTEST] "

BAR = [("symbol", "STRING"), ("tradeTime", "TIMESTAMP"), ("open", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"),
       ("close", "DOUBLE"), ("volume", "LONG"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]
SNAPSHOT = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"), ("lastPrice", "DOUBLE"),
            ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"), ("totalBidQty", "LONG"),
            ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"), ("offerPrice", "DOUBLE[]"),
            ("offerQty", "LONG[]")]
TICK = [("symbol", "STRING"), ("symbolSource", "INT"), ("timestamp", "TIMESTAMP"), ("sourceType", "INT"),
        ("orderType", "INT"), ("price", "DOUBLE"), ("qty", "LONG"), ("buyNo", "LONG"), ("sellNo", "LONG"),
        ("direction", "INT"), ("channelNo", "INT"), ("seqNum", "LONG")]
TICK_WITH_SNAPSHOTS = TICK + [("lastPrice", "DOUBLE"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"),
                              ("totalBidQty", "LONG"), ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"),
                              ("bidQty", "LONG[]"), ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]")]

_names = itertools.count()


def unique(prefix="bt"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def stock_config(data_type=3, **extra):
    """A stock configuration over January 2024 with 1,000,000 of cash; `extra` keys are
    added as given (INT settings need cv.Int)."""
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "stock",
              "dataType": cv.Int(data_type), "cash": 1e6, "commission": 0.0, "tax": 0.0}
    config.update(extra)
    return config


def fd(f, name=None):
    """A Python callback as an engine function definition; script text as a script one."""
    if isinstance(f, str):
        return cv.FunctionDef(f)
    return cv.FunctionDef(f, name=name or f.__name__)


def noop1(ctx):
    pass


def noop2(ctx, msg):
    pass


def noop3(ctx, msg, ind):
    pass


def callbacks(**given):
    """The callback dictionary of createBacktester: initialize, onOrder and onTrade as
    no-ops unless given; every value a Python function or script text."""
    named = {"initialize": noop1, "onOrder": noop2, "onTrade": noop2}
    named.update(given)
    return {name: fd(f, name) for name, f in named.items() if f is not None}


def create(config=None, name=None, jit=None, **given):
    """A stock engine made by createBacktester with the callbacks `given` (None leaves one
    out); the market data callback of the data type (onBar of bars, onSnapshot of the
    others) is a no-op unless given."""
    config = stock_config() if config is None else config
    market = "onBar" if int(config["dataType"]) in (3, 4) else "onSnapshot"
    given = {market: noop3, **given}
    args = [name or unique(), config, callbacks(**given)]
    if jit is not None:
        args.append(jit)
    return cv.plugin_backtest_createBacktester(*args)


def positional(config=None, name=None, onBar=noop3, onSnapshot=None, **given):
    """A stock engine made by createBacktestEngine (security reference NULL)."""
    config = stock_config() if config is None else config
    order = ["initialize", "beforeTrading", "onBar", "onSnapshot", "onOrder", "onTrade", "afterTrading", "finalized"]
    named = {"initialize": noop1, "beforeTrading": noop1, "onBar": onBar, "onSnapshot": onSnapshot,
             "onOrder": noop2, "onTrade": noop2, "afterTrading": noop1, "finalized": noop1}
    named.update(given)
    args = [fd(named[key], key) if named[key] is not None and not isinstance(named[key], cv.Constant) else named[key]
            for key in order]
    return cv.plugin_backtest_createBacktestEngine(name or unique(), config, None, *args)


def engine_names():
    return [name for name, _ in cv.plugin_backtest_getBacktestEngineList().items()]


def drop_all():
    for name in engine_names():
        try:
            cv.plugin_backtest_dropBacktestEngine(name)
        except Exception:
            pass


@pytest.fixture(scope="module")
def backtest_runtime():
    """The runtime started for a module of backtest tests; its engines go at the end."""
    cv.pyobjs_init()
    cv.cr_init([])
    yield
    drop_all()


@pytest.fixture
def no_engines_left():
    """Drops the engines a test made."""
    yield
    drop_all()


def bars(*rows):
    """Minute bars as (symbol, time, open, low, high, close, volume[, up, down]); a time as
    "HH:MM:SS.mmm" (on 2024.01.02), "D HH:MM:SS.mmm" (on 2024.01.0D) or a full text."""
    full = [(r[0], ts(r[1]), *r[2:7], *(list(r[7:9]) + [None, None])[:2]) for r in rows]
    return table_of(BAR, full)


def snapshots(*rows):
    """Level-1 (or deeper) snapshots as dicts: symbol, time, last, bids and offers as lists
    of (price, qty), optional up, down, totalBid, totalOffer."""
    full = []
    for r in rows:
        bids, offers = r.get("bids", []), r.get("offers", [])
        full.append((r["symbol"], r.get("source", "XSHG"), ts(r["time"]), r.get("last", 0.0), r.get("up"),
                     r.get("down"), r.get("totalBid", 0), r.get("totalOffer", 0), [p for p, _ in bids],
                     [q for _, q in bids], [p for p, _ in offers], [q for _, q in offers]))
    return table_of(SNAPSHOT, full)


def ticks(*rows):
    """Tick rows as (symbol, source 0 XSHG / 1 XSHE, time, sourceType, orderType, price, qty,
    buyNo, sellNo, direction, channelNo, seqNum)."""
    return table_of(TICK, [(r[0], r[1], ts(r[2]), *r[3:]) for r in rows])


MESSAGE = [("msgTime", "TIMESTAMP"), ("msgType", "STRING"), ("body", "STRING"), ("symbol", "STRING")]


def epoch_ms(text):
    """Milliseconds since the epoch of a time given as ts() takes it."""
    return int((dt.datetime.fromisoformat(ts(text).replace(".", "-", 2)) - dt.datetime(1970, 1, 1)).total_seconds()
               * 1000)


def tick_message(symbol, time, kind, price=10.0, qty=100, direction=1, order_type=None, buy_no=0, sell_no=0, seq=1):
    """A text-message row of data type 0: an "entrust" (limit order unless `order_type` says
    otherwise) or "trade" of `symbol` at `time`."""
    order_type = order_type if order_type is not None else (2 if kind == "entrust" else 0)
    body = ",".join(map(str, (symbol, symbol[-4:], epoch_ms(time), 0 if kind == "entrust" else 1, order_type, price,
                              qty, buy_no, sell_no, direction, 1, seq)))
    return (ts(time), kind, body, symbol)


def snapshot_message(symbol, time, last):
    """A text-message "snapshot" row of data type 0 with one bid and one offer level."""
    body = ",".join(map(str, (symbol, symbol[-4:], epoch_ms(time), last, 11.0, 9.0, 100, 100, f"{last - 0.01}|",
                              "100|", f"{last + 0.01}|", "100|", "", 1, last)))
    return (ts(time), "snapshot", body, symbol)


def end_message(time="15:00:00.000"):
    return (ts(time), "END", "", "")


def messages(*rows):
    """A data type 0 quotation table of message rows."""
    return table_of(MESSAGE, list(rows))


def append_in_tables(engine, make_table, rows, cuts):
    """Appends `rows` as tables made by `make_table`, cut before each index in `cuts`; each
    table is gone before the next one comes (what the engine keeps of its rows must be its
    own by then)."""
    bounds = [0, *cuts, len(rows)]
    for first, end in zip(bounds, bounds[1:]):
        table = make_table(*rows[first:end])
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        del table
        gc.collect()


def trade_details(engine):
    return cv.plugin_backtest_getTradeDetails(engine).to_pandas()


def value(v):
    """A Python value of an engine scalar (a Python value stays as it is)."""
    return v.to_python() if hasattr(v, "to_python") else v


def cash(engine):
    return value(cv.plugin_backtest_getAvailableCash(engine))


def handle_of(engine):
    """The engine's handle, as the context's "engine" entry carries it."""
    return value(cv.plugin_backtest_getContextDict(engine)["engine"])


class RecordingStrategy:
    """The part of a test strategy that records what onOrder and onTrade receive (as plain
    dicts) and submits orders at the time of the quotation being handled (`self.now`,
    set by the subclass's market data callback)."""

    def __init__(self):
        self.orders, self.trades = [], []

    def on_order(self, ctx, order):
        self.orders.append({value(k): value(v) for k, v in order.items()})

    def on_trade(self, ctx, trades):
        for t in (trades if isinstance(trades, list) else [trades]):
            self.trades.append({value(k): value(v) for k, v in t.items()})

    def submit(self, symbol, qty, price, direction, order_type=5, label=None, time=None):
        args = [self.engine, (symbol, time or self.now, order_type, price, qty, direction)]
        if label is not None:
            args.append(label)
        return list(value(cv.plugin_backtest_submitOrder(*args)))


class Strategy(RecordingStrategy):
    """A strategy whose onBar runs the steps given for each bar time (by "HH:MM" of the
    bar) and records what onOrder and onTrade receive (as plain dicts)."""

    def __init__(self, steps=None, config=None, **callbacks):
        super().__init__()
        self.steps = steps or {}
        self.engine = create(config or stock_config(), onBar=self.on_bar, onOrder=self.on_order,
                             onTrade=self.on_trade, **callbacks)

    def on_bar(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        minute = str(self.now)[11:16]
        step = self.steps.get(minute)
        if step:
            step(self, ctx, msg)

    def feed(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, bars(*rows))

    def statuses(self, order_id):
        return [o["status"] for o in self.orders if o["orderId"] == order_id]


def minute(day, hhmm, close, volume=10_000, symbol="600000.XSHG"):
    return (symbol, f"{day} {hhmm}:00.000", close, close - 0.2, close + 0.2, close, volume)
