"""Shared helpers of the futures backtest tests: a reference table of two contracts,
futures snapshot and bar tables, configurations, order tuples and a strategy that runs
steps at given times and records what onOrder and onTrade receive.

The two contracts:
- "IF2401": multiplier 10, margin ratio 0.125, commission 2.0 per contract (mode 1);
- "RB2401": multiplier 10, margin ratio 0.25, commission 0.0625 of the notional (mode 2).
Their amounts are exact binary fractions, so hand-computed cash figures compare exactly.
"""
import datetime as dt
import math

import _corvalithcpp as cv
from backtest_support import fd, noop1, noop2, noop3, unique, value
from simulator_support import table_of, ts

X = cv._global_exec

REFERENCE = [("symbol", "STRING"), ("multiplier", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"),
             ("priceUnit", "DOUBLE"), ("priceTick", "DOUBLE"), ("commission", "DOUBLE"),
             ("deliveryCommissionMode", "INT")]
CONTRACTS = [("IF2401", 10.0, 0.125, 1.0, 1.0, 0.2, 2.0, 1), ("RB2401", 10.0, 0.25, 1.0, 1.0, 1.0, 0.0625, 2)]

SNAPSHOT = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"), ("tradingDay", "DATE"),
            ("lastPrice", "DOUBLE"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"),
            ("totalBidQty", "LONG"), ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
            ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]"), ("highPrice", "DOUBLE"), ("lowPrice", "DOUBLE")]
BAR = [("symbol", "STRING"), ("symbolSource", "STRING"), ("tradeTime", "TIMESTAMP"), ("tradingDay", "DATE"),
       ("open", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("close", "DOUBLE"), ("volume", "LONG"),
       ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]


def reference(rows=None):
    """The reference table of `rows` (the two contracts unless given)."""
    return table_of(REFERENCE, CONTRACTS if rows is None else rows)


def futures_config(data_type=1, mode3=False, **extra):
    """A futures configuration over January 2024 with 1,000,000 of cash; matching mode 3
    with `mode3`; `extra` keys are added as given (INT settings need cv.Int)."""
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "futures",
              "dataType": cv.Int(data_type), "cash": 1e6}
    if mode3:
        config["matchingMode"] = cv.Int(3)
    config.update(extra)
    return config


def trading_day(time):
    """The trading day of a time text as the snapshot helpers take it."""
    text = ts(time)
    return text.split("T")[0]


def snapshot(symbol, time, last, bids=None, offers=None, up=None, down=None, high=None, low=None,
             total_bid=1000, total_offer=1000, day=None):
    """One futures snapshot row. Without levels the book is one tick (0.2) around the last
    price with 1000 lots on each side; limits default to 10% around the last price."""
    base = last if last is not None and math.isfinite(last) else 100.0
    if bids is None:
        bids = [(base - 0.2, 1000)]
    if offers is None:
        offers = [(base + 0.2, 1000)]
    return (symbol, "CFFEX", ts(time), day or trading_day(time), last,
            base * 1.1 if up is None else up, base * 0.9 if down is None else down, total_bid, total_offer,
            [p for p, _ in bids], [q for _, q in bids], [p for p, _ in offers], [q for _, q in offers],
            base + 1 if high is None else high, base - 1 if low is None else low)


def snapshots(*rows):
    """A futures snapshot table of rows made by `snapshot` (or tuples in its layout)."""
    return table_of(SNAPSHOT, list(rows))


def bar(symbol, time, close, volume=10_000, up=0.0, down=0.0, day=None):
    return (symbol, "CFFEX", ts(time), day or trading_day(time), close, close - 0.4, close + 0.4, close, volume, up,
            down)


def bars(*rows):
    return table_of(BAR, list(rows))


def order(symbol, time, price, qty, direction, order_type=5, stop_price=0.0, source="CFFEX", time_in_force=0):
    """A futures order tuple: symbol, symbolSource, timestamp, orderType, price, stopPrice,
    orderQty, direction, timeInForce."""
    return (symbol, source, time, order_type, price, stop_price, qty, direction, time_in_force)


def algo_order(symbol, time, price, qty, direction, stop_loss, take_profit, order_type=5, slippage=0.0,
               expire=None, source="CFFEX", time_in_force=0):
    """A take-profit / stop-loss order tuple: symbol, symbolSource, timestamp, orderType,
    price, stopLossPrice, takeProfitPrice, orderQty, direction, slippage, timeInForce,
    expireTime."""
    return (symbol, source, time, order_type, price, stop_loss, take_profit, qty, direction, slippage, time_in_force,
            expire or dt.datetime(2030, 1, 1))


def plain(message):
    """A plain dict of a message (the first element of a one-element list)."""
    if not hasattr(message, "items"):
        message = message[0]
    return {value(k): value(v) for k, v in message.items()}


class FuturesStrategy:
    """A futures strategy made by createBacktestEngine whose market data callback runs the
    step given for each time ("HH:MM:SS" of the context's tradeTime) and records what
    onOrder and onTrade receive (as plain dicts)."""

    def __init__(self, config=None, steps=None, ref=None, name=None, **callbacks):
        self.config = config or futures_config()
        self.steps = dict(steps or {})
        self.orders, self.trades = [], []
        self.now = None
        bar_data = int(self.config["dataType"]) in (3, 4)
        named = {"initialize": noop1, "beforeTrading": noop1, "onBar": self.on_market if bar_data else None,
                 "onSnapshot": None if bar_data else self.on_market, "onOrder": self.on_order,
                 "onTrade": self.on_trade, "afterTrading": noop1, "finalized": noop1}
        named.update(callbacks)
        order_ = ["initialize", "beforeTrading", "onBar", "onSnapshot", "onOrder", "onTrade", "afterTrading",
                  "finalized"]
        args = [fd(named[k], k) if named[k] is not None else None for k in order_]
        self.name = name or unique("fut")
        self.engine = cv.plugin_backtest_createBacktestEngine(self.name, self.config,
                                                              reference() if ref is None else ref, *args)

    def on_market(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        step = self.steps.pop(str(self.now)[11:19], None)
        if step:
            step(self, ctx, msg)

    def on_order(self, ctx, message):
        self.orders.append(plain(message))

    def on_trade(self, ctx, trades):
        for t in (trades if not hasattr(trades, "items") else [trades]):
            self.trades.append(plain(t))

    def submit(self, symbol, price, qty, direction, order_type=5, algo=None, label="", stop_price=0.0,
               take_profit=None):
        """Submits one order at the current time; with `take_profit` a take-profit / stop-loss
        order (stop_price is its stop-loss price). Returns the ids."""
        if take_profit is None:
            message = order(symbol, self.now, price, qty, direction, order_type, stop_price)
        else:
            message = algo_order(symbol, self.now, price, qty, direction, stop_price, take_profit, order_type)
        args = [self.engine, message, label]
        if algo is not None:
            args.append(cv.Int(algo))
        return [int(value(i)) for i in cv.plugin_backtest_submitOrder(*args)]

    def feed(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, snapshots(*rows))

    def feed_bars(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, bars(*rows))

    def cash(self):
        return value(cv.plugin_backtest_getAvailableCash(self.engine))

    def statuses(self, order_id):
        return [o["status"] for o in self.orders if o["orderId"] == order_id]

    def details(self):
        return cv.plugin_backtest_getTradeDetails(self.engine).to_pandas()


__all__ = ["X", "REFERENCE", "CONTRACTS", "SNAPSHOT", "BAR", "reference", "futures_config", "snapshot", "snapshots",
           "bar", "bars", "order", "algo_order", "plain", "FuturesStrategy", "noop1", "noop2", "noop3"]
