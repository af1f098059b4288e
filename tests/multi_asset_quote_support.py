"""Quotations of a multi-asset engine in both message shapes, from one list of rows.

A row is Q(account, symbol, time, price, underlying, day, volume): account "stock",
"futures" or "option"; time as simulator_support.ts takes it ("HH:MM:SS.mmm" on 2024.01.02,
"D HH:MM:SS.mmm" on 2024.01.0D, or a full text); day the trading day (the time's date unless
given); volume a bar's (100 unless given). `message(rows, unified)` makes the unified table
("multiAsset", every row with its account type) or one table per account in the account's
own layout.

The reference data (one combined table): the futures contract "IF2401" (multiplier 10,
margin ratio 0.1, commission 1.0 per contract) and the call "FC" on it (strike 3500,
multiplier 10, last trading day 2024.01.03). The strategy records what its callbacks see.
"""
import collections
import datetime as dt

import _corvalithcpp as cv
from backtest_support import fd, unique, value
from futures_support import plain
from simulator_support import table_of, ts

REFERENCE = [("symbol", "STRING"), ("assetType", "INT"), ("optType", "INT"), ("strikePrice", "DOUBLE"),
             ("multiplier", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"), ("priceUnit", "DOUBLE"),
             ("priceTick", "DOUBLE"), ("commission", "DOUBLE"), ("deliveryCommissionMode", "INT"),
             ("lastTradingDay", "DATE"), ("exerciseDate", "DATE"), ("exerciseSettlementDate", "DATE"),
             ("underlyingCode", "STRING")]
CONTRACTS = [("IF2401", 1, 0, 0.0, 10.0, 0.1, 1.0, 1.0, 0.2, 1.0, 1, "2024.01.31", "2024.01.31", "2024.01.31", ""),
             ("FC", 2, 1, 3500.0, 10.0, 0.1, 1.0, 1.0, 0.2, 1.0, 1, "2024.01.03", "2024.01.03", "2024.01.03",
              "IF2401")]

_LEVELS = [("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"), ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]")]
FUTURES_SNAPSHOT = ([("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
                     ("tradingDay", "DATE"), ("lastPrice", "DOUBLE"), ("upLimitPrice", "DOUBLE"),
                     ("downLimitPrice", "DOUBLE"), ("totalBidQty", "LONG"), ("totalOfferQty", "LONG")] + _LEVELS +
                    [("highPrice", "DOUBLE"), ("lowPrice", "DOUBLE")])
STOCK_SNAPSHOT = ([("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
                   ("lastPrice", "DOUBLE"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"),
                   ("totalBidQty", "LONG"), ("totalOfferQty", "LONG")] + _LEVELS)
FUTURES_BAR = [("symbol", "STRING"), ("symbolSource", "STRING"), ("tradeTime", "TIMESTAMP"), ("tradingDay", "DATE"),
               ("open", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("close", "DOUBLE"), ("volume", "LONG"),
               ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]
STOCK_BAR = [("symbol", "STRING"), ("tradeTime", "TIMESTAMP"), ("open", "DOUBLE"), ("low", "DOUBLE"),
             ("high", "DOUBLE"), ("close", "DOUBLE"), ("volume", "LONG"), ("upLimitPrice", "DOUBLE"),
             ("downLimitPrice", "DOUBLE")]
UNDERLYING = [("underlyingPrice", "DOUBLE")]
ACCOUNT_TYPE = [("assetType", "INT")]
ACCOUNT_TYPES = {"stock": 0, "futures": 1, "option": 2}

Q = collections.namedtuple("Q", "account symbol time price underlying day volume", defaults=(0.0, None, 100))


def reference():
    return table_of(REFERENCE, CONTRACTS)


def config(data_type=3, unified=True, cash=None, **extra):
    """A multi-asset configuration over January 2024; `cash` maps account strings to cash
    (every account with 1,000,000 unless given)."""
    result = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "multiAsset",
              "dataType": cv.Int(data_type), "multiAssetQuoteUnifiedInput": unified,
              "cash": cash or {"stock": 1e6, "futures": 1e6, "option": 1e6}}
    result.update(extra)
    return result


def _day(q):
    return q.day or ts(q.time).split("T")[0]


def _snapshot(q, with_day=True):
    p = q.price
    head = (q.symbol, "X", ts(q.time)) + ((_day(q),) if with_day else ())
    body = (p, p * 1.1, p * 0.9, 1000, 1000, [p - 0.2], [1000], [p + 0.2], [1000])
    return head + body + ((p, p) if with_day else ())


def _bar(q, with_source=True):
    p = q.price
    head = (q.symbol, "X", ts(q.time), _day(q)) if with_source else (q.symbol, ts(q.time))
    return head + (p, p, p, p, q.volume, 0.0, 0.0)


def account_table(account, rows, snapshots=False):
    """One account's table in its own layout."""
    if account == "stock":
        layout = STOCK_SNAPSHOT if snapshots else STOCK_BAR
        return table_of(layout, [_snapshot(q, False) if snapshots else _bar(q, False) for q in rows])
    layout = FUTURES_SNAPSHOT if snapshots else FUTURES_BAR
    make = _snapshot if snapshots else _bar
    if account == "option":
        return table_of(layout + UNDERLYING, [make(q) + (q.underlying,) for q in rows])
    return table_of(layout, [make(q) for q in rows])


def unified_table(rows, snapshots=False, account_types=None):
    """The unified table; `account_types` overrides the account type of each row."""
    layout = (FUTURES_SNAPSHOT if snapshots else FUTURES_BAR) + ACCOUNT_TYPE + UNDERLYING
    make = _snapshot if snapshots else _bar
    types = account_types or [ACCOUNT_TYPES[q.account] for q in rows]
    return table_of(layout, [make(q) + (t, q.underlying) for q, t in zip(rows, types)])


def message(rows, unified, snapshots=False):
    if unified:
        return {"multiAsset": unified_table(rows, snapshots)}
    accounts = {}
    for q in rows:
        accounts.setdefault(q.account, []).append(q)
    return {a: account_table(a, accounts[a], snapshots) for a in ("stock", "futures", "option") if a in accounts}


def order(symbol, time, price, qty, direction):
    """A multi-asset order tuple (12 elements; the optional ones empty)."""
    return (symbol, "X", time, 5, price, None, None, qty, direction, None, None, None)


def indicators(ind):
    """The indicator argument as plain values (the engine reuses its dictionaries): a
    dict of symbol -> row dict (None for a missing row), or None."""
    if not hasattr(ind, "items"):
        return None
    return {str(k): (plain(v) if hasattr(v, "items") else None) for k, v in ind.items()}


class Strategy:
    """A multi-asset engine whose callbacks record what they see: each onBar / onSnapshot
    call as (tradeTime text, sorted message symbols, indicator), beforeTrading dates,
    afterTrading and finalize counts, and the orders. `steps` maps a tradeTime text
    ("HH:MM:SS" or the full text) to a function(strategy, ctx, msg) run in that callback;
    `name` names the engine (a new unique name unless given)."""

    def __init__(self, cfg=None, ref=None, steps=None, name=None, **callbacks):
        self.config = cfg or config()
        self.steps = dict(steps or {})
        self.calls, self.days, self.orders = [], [], []
        self.after = self.finalized = 0
        bar_data = int(self.config["dataType"]) in (3, 4)
        named = {"initialize": lambda ctx: None, "beforeTrading": self.before, "onBar": self.market,
                 "onSnapshot": self.market, "onOrder": self.on_order, "onTrade": lambda ctx, t: None,
                 "afterTrading": self.after_trading, "finalize": self.finalize}
        if bar_data:
            named["onSnapshot"] = None
        else:
            named["onBar"] = None
        named.update(callbacks)
        names = ["initialize", "beforeTrading", "onBar", "onSnapshot", "onOrder", "onTrade", "afterTrading",
                 "finalize"]
        args = [fd(named[k], k) if named[k] is not None else None for k in names]
        self.engine = cv.plugin_backtest_createBacktestEngine(name or unique("multi"), self.config,
                                                              reference() if ref is None else ref, *args)

    def before(self, ctx):
        self.days.append(str(ctx["tradeDate"]))

    def after_trading(self, ctx):
        self.after += 1

    def finalize(self, ctx):
        self.finalized += 1

    def market(self, ctx, msg, ind):
        now = str(ctx["tradeTime"])
        symbols = sorted(str(k) for k, _ in msg.items()) if hasattr(msg, "items") else [str(msg["symbol"])]
        self.calls.append((now, symbols, indicators(ind)))
        step = self.steps.pop(now, None) or self.steps.pop(now[11:19], None)
        if step:
            step(self, ctx, msg)

    def on_order(self, ctx, message):
        self.orders.append(plain(message))

    def submit(self, ctx, symbol, price, qty, direction):
        return cv.plugin_backtest_submitOrder(self.engine, order(symbol, ctx["tradeTime"], price, qty, direction), "")

    def feed(self, rows, unified=None, snapshots=None):
        unified = self.config["multiAssetQuoteUnifiedInput"] if unified is None else unified
        snapshots = int(self.config["dataType"]) == 1 if snapshots is None else snapshots
        cv.plugin_backtest_appendQuotationMsg(self.engine, message(rows, unified, snapshots))

    def daily(self, account=None):
        args = [self.engine] if account is None else [self.engine, account]
        return cv.plugin_backtest_getDailyTotalPortfolios(*args).to_pandas()

    def times(self):
        return [t[11:19] for t, _, _ in self.calls]


def account_state(engine, accounts=("futures", "option")):
    """Everything the accounts show, by account: available cash, the portfolio row (margin
    included), positions, open orders and trade details, as plain values."""
    def records(t):
        return t.to_pandas().to_dict("records")
    return {a: (value(cv.plugin_backtest_getAvailableCash(engine, a)),
                records(cv.plugin_backtest_getTotalPortfolios(engine, a)),
                records(cv.plugin_backtest_getPosition(engine, "", a)),
                records(cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False, a)),
                records(cv.plugin_backtest_getTradeDetails(engine, a))) for a in accounts}


def end(account, time="5 15:00:00.000"):
    return Q(account, "END", time, 0.0)


__all__ = ["Q", "Strategy", "config", "reference", "message", "account_table", "unified_table", "order", "end",
           "value", "account_state"]
