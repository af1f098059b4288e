"""Shared helpers of the multi-asset backtest tests: a combined security reference table
(a stock row, two futures, a call and a put on the futures contract "IF2401"),
configurations with separate or shared cash accounts, and engines made by
createBacktester or createBacktestEngine.

The contracts:
- "IF2401": futures, multiplier 10, margin ratio 0.125, commission 2.0 per contract;
- "RB2401": futures, multiplier 10, margin ratio 0.25, commission 0.0625 of the notional;
- "FC" / "FP": a call and a put on "IF2401" (assetType 2: options on futures),
  multiplier 10, margin ratio 0.1, strike 100, commission 2.0 per contract, last trading
  day 2024.01.05.
"""
import datetime as dt

import _corvalithcpp as cv
from backtest_support import fd, noop1, noop2, noop3, unique
from simulator_support import table_of

REFERENCE = [("symbol", "STRING"), ("assetType", "INT"), ("optType", "INT"), ("strikePrice", "DOUBLE"),
             ("multiplier", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"), ("priceUnit", "DOUBLE"),
             ("priceTick", "DOUBLE"), ("commission", "DOUBLE"), ("deliveryCommissionMode", "INT"),
             ("lastTradingDay", "DATE"), ("exerciseDate", "DATE"), ("exerciseSettlementDate", "DATE"),
             ("underlyingCode", "STRING")]
LAST_DAY = "2024.01.05"


def row(symbol, asset_type, opt_type=0, strike=0.0, multiplier=10.0, margin=0.125, commission=2.0, mode=1,
        underlying=""):
    return (symbol, asset_type, opt_type, strike, multiplier, margin, 1.0, 1.0, 0.2, commission, mode, LAST_DAY,
            LAST_DAY, LAST_DAY, underlying)


ROWS = [row("600000.XSHG", 0), row("IF2401", 1), row("RB2401", 1, margin=0.25, commission=0.0625, mode=2),
        row("FC", 2, 1, 100.0, margin=0.1, underlying="IF2401"),
        row("FP", 2, 2, 100.0, margin=0.1, underlying="IF2401")]


def reference(rows=None, layout=None):
    """The combined reference table of `rows` (ROWS unless given)."""
    return table_of(layout or REFERENCE, ROWS if rows is None else rows)


def multi_config(cash=None, data_type=1, **extra):
    """A multi-asset configuration over January 2024; `cash` maps account strings to
    amounts (separate stock, futures and option accounts of 1,000,000 unless given)."""
    if cash is None:
        cash = {"stock": 1e6, "futures": 1e6, "option": 1e6}
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": "multiAsset",
              "dataType": cv.Int(data_type), "cash": cash, "commission": 0.0, "tax": 0.0}
    config.update(extra)
    return config


def market_callback(config):
    return "onBar" if int(config["dataType"]) in (3, 4) else "onSnapshot"


def create(config=None, ref=None, name=None, **given):
    """A multi-asset engine made by createBacktester; callbacks `given` replace the no-ops
    (None leaves one out). `ref` False gives no reference table."""
    config = multi_config() if config is None else config
    named = {"initialize": noop1, "onOrder": noop2, "onTrade": noop2, market_callback(config): noop3}
    named.update(given)
    callbacks = {key: fd(f, key) for key, f in named.items() if f is not None}
    args = [name or unique("ma"), config, callbacks, cv.Void.VOID_VALUE]
    if ref is not False:
        args.append(reference() if ref is None else ref)
    return cv.plugin_backtest_createBacktester(*args)


def positional(config=None, ref=None, name=None, **given):
    """A multi-asset engine made by createBacktestEngine."""
    config = multi_config() if config is None else config
    order = ["initialize", "beforeTrading", "onBar", "onSnapshot", "onOrder", "onTrade", "afterTrading", "finalized"]
    named = {"initialize": noop1, "beforeTrading": noop1, "onBar": None, "onSnapshot": None, "onOrder": noop2,
             "onTrade": noop2, "afterTrading": noop1, "finalized": noop1}
    named[market_callback(config)] = noop3
    named.update(given)
    args = [fd(named[key], key) if named[key] is not None else None for key in order]
    return cv.plugin_backtest_createBacktestEngine(name or unique("ma"), config,
                                                   reference() if ref is None else ref, *args)


def order(symbol, time, price=0.0, qty=1, direction=1, order_type=5, source="SSE"):
    """The 12-element order tuple of a multi-asset engine."""
    return [symbol, source, time, cv.Int(order_type), price, None, None, cv.Int(qty), cv.Int(direction), None, None,
            None]
