"""Shared helpers of the option backtest tests: a small reference table (a call and a put
per underlying kind, one adjusted), option snapshot and bar tables, configurations and a
strategy that runs steps at given times and records onOrder and onTrade.

The contracts (commission 2.0 per contract, mode 1; tradeUnit 1; last trading day
2024.01.05):
- "FC" / "FP": a call and a put on the futures contract "IF2401" (underlyingAssetType 1),
  multiplier 10, margin ratio 0.1, strike 100;
- "IC" / "IP": a call and a put on an index (type 2), multiplier 100, strike 3000;
- "EC" / "EP": a call and a put on a fund (type 3), multiplier 10000, strikes 3.0 and 2.5;
  "EP" takes strike 2.4 and multiplier 10200 from 2024.01.03 on.
"""
import datetime as dt

import _corvalithcpp as cv
from backtest_support import noop1
from futures_support import FuturesStrategy, order, plain, trading_day
from simulator_support import table_of, ts

REFERENCE = [("symbol", "STRING"), ("underlyingAssetType", "INT"), ("multiplier", "DOUBLE"), ("type", "INT"),
             ("strikePrice", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"), ("priceUnit", "DOUBLE"),
             ("priceTick", "DOUBLE"), ("commission", "DOUBLE"), ("deliveryCommissionMode", "INT"),
             ("lastTradingDay", "DATE"), ("exerciseDate", "DATE"), ("exerciseSettlementDate", "DATE"),
             ("underlyingCode", "STRING"), ("exDate", "DATE"), ("adjStrikePrice", "DOUBLE"),
             ("adjMultiplier", "DOUBLE")]
LAST_DAY = "2024.01.05"


def contract(symbol, kind, multiplier, option_type, strike, ex_date=None, adj_strike=None, adj_multiplier=None,
             margin_ratio=0.1, commission=2.0, mode=1, last_day=LAST_DAY, underlying="IF2401"):
    """One reference row; dates are texts ("2024.01.05")."""
    return (symbol, kind, multiplier, option_type, strike, margin_ratio, 1.0, 1.0, 0.0001, commission, mode, last_day,
            last_day, last_day, underlying, ex_date, adj_strike, adj_multiplier)


CONTRACTS = [contract("FC", 1, 10.0, 1, 100.0), contract("FP", 1, 10.0, 2, 100.0),
             contract("IC", 2, 100.0, 1, 3000.0), contract("IP", 2, 100.0, 2, 3000.0),
             contract("EC", 3, 10000.0, 1, 3.0),
             contract("EP", 3, 10000.0, 2, 2.5, "2024.01.03", 2.4, 10200.0)]

SNAPSHOT = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"), ("tradingDay", "DATE"),
            ("lastPrice", "DOUBLE"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"),
            ("totalBidQty", "LONG"), ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
            ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]"), ("highPrice", "DOUBLE"), ("lowPrice", "DOUBLE"),
            ("underlyingPrice", "DOUBLE")]
BAR = [("symbol", "STRING"), ("symbolSource", "STRING"), ("tradeTime", "TIMESTAMP"), ("tradingDay", "DATE"),
       ("open", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("close", "DOUBLE"), ("volume", "LONG"),
       ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"), ("underlyingPrice", "DOUBLE")]


def reference(rows=None, columns=None):
    """The reference table of `rows` (the six contracts unless given), with the first
    `columns` columns only when given."""
    rows = CONTRACTS if rows is None else rows
    layout = REFERENCE if columns is None else REFERENCE[:columns]
    return table_of(layout, [r[:len(layout)] for r in rows])


def option_config(data_type=1, mode3=True, **extra):
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "option",
              "dataType": cv.Int(data_type), "cash": 1e6}
    if mode3:
        config["matchingMode"] = cv.Int(3)
    config.update(extra)
    return config


def snapshot(symbol, time, last, underlying, bids=None, offers=None, day=None, tick=0.001):
    """One option snapshot row; without levels the book is one tick around the last price
    with 1000 lots on each side."""
    if bids is None:
        bids = [(last - tick, 1000)]
    if offers is None:
        offers = [(last + tick, 1000)]
    return (symbol, "SSE", ts(time), day or trading_day(time), last, last * 2, tick, 1000, 1000,
            [p for p, _ in bids], [q for _, q in bids], [p for p, _ in offers], [q for _, q in offers], last, last,
            underlying)


def snapshots(*rows):
    return table_of(SNAPSHOT, list(rows))


def end_row(time="2024.01.31T15:00:00.000"):
    return ("END", "SSE", ts(time), trading_day(time), 0.0, 0.0, 0.0, 0, 0, [0.0], [0], [0.0], [0], 0.0, 0.0, 0.0)


def bar(symbol, time, close, underlying, day=None):
    return (symbol, "SSE", ts(time), day or trading_day(time), close, close, close, close, 100, 0.0, 0.0, underlying)


def bars(*rows):
    return table_of(BAR, list(rows))


GREEKS = [("Theta", "DOUBLE"), ("Vega", "DOUBLE"), ("Gamma", "DOUBLE"), ("Delta", "DOUBLE"), ("IV", "DOUBLE")]
EXTRA = [("signal", "DOUBLE[]"), ("prevClosePrice", "DOUBLE"), ("settlementPrice", "DOUBLE"),
         ("prevSettlementPrice", "DOUBLE"), ("underlyingPrice", "DOUBLE")] + GREEKS
# The layouts compiled strategies read: the plain ones with the extended columns.
EXTENDED_SNAPSHOT = SNAPSHOT[:15] + EXTRA
EXTENDED_BAR = BAR[:9] + [("amount", "DOUBLE")] + BAR[9:11] + EXTRA


def extended_snapshots(*rows):
    """Rows made by `snapshot` in the extended layout (signal [0.5], greeks 0)."""
    return table_of(EXTENDED_SNAPSHOT, [r[:15] + ([0.5], 0.0, 0.0, 0.0, r[15], 0.0, 0.0, 0.0, 0.0, 0.0)
                                        for r in rows])


def extended_bars(*rows):
    """Rows made by `bar` in the extended layout (amount 0, signal [0.5], greeks 0)."""
    return table_of(EXTENDED_BAR, [r[:9] + (0.0,) + r[9:11] + ([0.5], 0.0, 0.0, 0.0, r[11], 0.0, 0.0, 0.0, 0.0, 0.0)
                                   for r in rows])


class OptionStrategy(FuturesStrategy):
    """An option strategy made by createBacktestEngine (see FuturesStrategy), fed with
    option quotations."""

    def __init__(self, config=None, steps=None, ref=None, **callbacks):
        super().__init__(config or option_config(), steps, reference() if ref is None else ref, **callbacks)

    def feed(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, snapshots(*rows))

    def feed_bars(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, bars(*rows))


__all__ = ["REFERENCE", "CONTRACTS", "SNAPSHOT", "BAR", "EXTENDED_SNAPSHOT", "EXTENDED_BAR", "reference", "contract",
           "option_config", "snapshot", "snapshots", "extended_snapshots", "end_row", "bar", "bars", "extended_bars",
           "order", "plain", "OptionStrategy", "noop1"]
