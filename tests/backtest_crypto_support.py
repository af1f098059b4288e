"""Builders of the cryptocurrency backtest tests: a security table with a spot pair, a
perpetual, a dated future and an option, funding tables, snapshot and bar rows with
decimal prices, configurations and engines made by createBacktester with recording
callbacks."""
import datetime as dt
from decimal import Decimal

import _corvalithcpp as cv
from backtest_support import fd, unique
from simulator_support import table_of, ts

SECURITY = [("symbol", "STRING"), ("contractType", "INT"), ("contractSize", "D"), ("marginRatio", "D"),
            ("tradeUnit", "D"), ("takerRate", "D"), ("makerRate", "D"), ("deliveryCommissionMode", "INT")]
FUNDING = [("symbol", "STRING"), ("settlementTime", "TIMESTAMP"), ("lastFundingRate", "D")]
FUNDING_WITH_MARK = FUNDING + [("markPrice", "D")]
SNAPSHOT = [("contractType", "INT"), ("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("tradingDay", "DATE"),
            ("lastPrice", "D"), ("upLimitPrice", "D"), ("downLimitPrice", "D"), ("totalBidQty", "D"),
            ("totalOfferQty", "D"), ("bidPrice", "D[]"), ("bidQty", "D[]"), ("offerPrice", "D[]"),
            ("offerQty", "D[]"), ("highPrice", "D"), ("lowPrice", "D")]
# dataType 2: the trades since the previous snapshot after the levels.
SNAPSHOT_WITH_TRADES = SNAPSHOT[:13] + [("tradePrice", "D[]"), ("tradeQty", "D[]")] + SNAPSHOT[13:]
BAR = [("contractType", "INT"), ("symbol", "STRING"), ("tradeTime", "TIMESTAMP"), ("tradingDay", "DATE"),
       ("close", "D"), ("open", "D"), ("low", "D"), ("high", "D"), ("volume", "D"), ("upLimitPrice", "D"),
       ("downLimitPrice", "D"), ("amount", "D")]

SPOT, FUTURES, PERP, OPTION = 0, 1, 2, 3
# Contract type of each symbol of the default security table.
CONTRACT = {"BTCUSDT": SPOT, "BTC0628": FUTURES, "BTCPERP": PERP, "ETHPERP": PERP, "BTCCALL": OPTION}


def securities(*rows):
    """Rows of (symbol, contractType, contractSize, marginRatio, tradeUnit, takerRate,
    makerRate, deliveryCommissionMode); by default every symbol of CONTRACT with size and
    unit 1, margin 0.1, taker 0.001, maker 0.0005 and fees on the notional."""
    rows = rows or [(s, c, 1, 0.1, 1, 0.001, 0.0005, 2) for s, c in CONTRACT.items()]
    return table_of(SECURITY, rows)


def funding(*rows):
    """(symbol, time, rate[, markPrice]) rows; a fourth column when any row has a mark."""
    if any(len(r) > 3 for r in rows):
        return table_of(FUNDING_WITH_MARK, [(r[0], ts(r[1]), r[2], r[3] if len(r) > 3 else None) for r in rows])
    return table_of(FUNDING, [(r[0], ts(r[1]), r[2]) for r in rows])


def day_of(time):
    """The trading day of a time written for ts(): "HH:MM:SS.mmm" is 2024.01.02."""
    return f"2024.01.{int(time.split(' ')[0]):02d}" if " " in time else "2024.01.02"


def snapshots(*rows, trades=False):
    """Snapshot rows as (symbol, time, last[, bids [(p, q)], offers [(p, q)]]); the
    contract type comes from CONTRACT ("END" rows take 0). With `trades` (dataType 2)
    each row also holds one trade of 1 at the last price."""
    out = []
    for r in rows:
        symbol, time, last = r[:3]
        bids = r[3] if len(r) > 3 else []
        offers = r[4] if len(r) > 4 else []
        levels = [[p for p, _ in bids], [q for _, q in bids], [p for p, _ in offers], [q for _, q in offers]]
        out.append((CONTRACT.get(symbol, 0), symbol, ts(time), day_of(time), last, 0, 0,
                    sum(q for _, q in bids), sum(q for _, q in offers), *levels, *([[last], [1]] if trades else []),
                    last, last))
    return table_of(SNAPSHOT_WITH_TRADES if trades else SNAPSHOT, out)


def bars(*rows):
    """Bar rows as (symbol, time, open, low, high, close, volume)."""
    return table_of(BAR, [(CONTRACT.get(r[0], 0), r[0], ts(r[1]), day_of(r[1]), r[5], r[2], r[3], r[4], r[6], 0, 0, 0)
                          for r in rows])


def config(data_type=1, cash=None, fundings=None, **extra):
    """A cryptocurrency configuration over January 2024; cash 10,000 per account by default."""
    cfg = {"startDate": dt.date(2024, 1, 1), "endDate": dt.date(2024, 1, 31), "strategyGroup": "cryptocurrency",
           "dataType": cv.Int(data_type),
           "cash": cash if cash is not None else {"spot": 10000.0, "futures": 10000.0, "option": 10000.0},
           "fundingRate": fundings if fundings is not None else funding(("BTCPERP", "23:59:00.000", 0.0))}
    cfg.update(extra)
    return cfg


class Recorder:
    """Callbacks that record what they receive; `on_snapshot` and `on_bar` may be replaced
    by a function (ctx, msg, ind) to act on the messages."""

    def __init__(self):
        self.calls = []
        self.orders = []
        self.trades = []
        self.messages = []
        self.on_snapshot = None
        self.on_bar = None
        self.on_initialize = None

    def callbacks(self, market):
        def initialize(ctx):
            self.calls.append("initialize")
            if self.on_initialize:
                self.on_initialize(ctx)

        def beforeTrading(ctx):
            self.calls.append("beforeTrading")

        def onSnapshot(ctx, msg, ind):
            self.calls.append("onSnapshot")
            self.messages.append(sorted((str(k), str(v["timestamp"])) for k, v in msg.items()))
            if self.on_snapshot:
                self.on_snapshot(ctx, msg, ind)

        def onBar(ctx, msg, ind):
            self.calls.append("onBar")
            self.messages.append(sorted(str(k) for k, _ in msg.items()))
            if self.on_bar:
                self.on_bar(ctx, msg, ind)

        def onOrder(ctx, order):
            self.calls.append("onOrder")
            self.orders.append({str(k): v.to_python() for k, v in order.items()})

        def onTrade(ctx, trade):
            self.calls.append("onTrade")
            self.trades.append({str(k): v.to_python() for k, v in trade.items()})

        def finalize(ctx):
            self.calls.append("finalize")

        named = {"initialize": initialize, "beforeTrading": beforeTrading, "onOrder": onOrder, "onTrade": onTrade,
                 "finalize": finalize}
        if market == "onSnapshot":
            named["onSnapshot"] = onSnapshot
        elif market == "onBar":
            named["onBar"] = onBar
        return {name: fd(f, name) for name, f in named.items()}


def create(cfg=None, recorder=None, security=None, name=None, jit=False, with_market=True):
    """An engine made by createBacktester with a Recorder's callbacks (with the market-data
    callback of the data type unless `with_market` is false); returns (engine, recorder)."""
    cfg = config() if cfg is None else cfg
    recorder = recorder or Recorder()
    market = ("onBar" if int(cfg["dataType"]) in (3, 4) else "onSnapshot") if with_market else None
    engine = cv.plugin_backtest_createBacktester(name or unique("crypto"), cfg, recorder.callbacks(market), jit,
                                                 security if security is not None else securities())
    return engine, recorder


def order(symbol, direction, qty, price, order_type=5, extra=()):
    """An order tuple: symbol, source, time, orderType, price, lowerLimit, upperLimit,
    orderQty, direction, slippage, validity, expireTime."""
    return (symbol, "BINANCE", 0, order_type, price, 0, 0, qty, direction, 0, 0, 0) + tuple(extra)


def submit(engine, tuple_, account="", label="l"):
    return [int(i) for i in cv.plugin_backtest_submitOrder(engine, tuple_, label, cv.Int(0), account)]


def table(result):
    return result.to_pandas()


def D(text):
    return Decimal(text)
