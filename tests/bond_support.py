"""Shared helpers of the bond backtest tests: three bonds (an annual and a semi-annual
coupon, and one that matures inside January 2024), configurations of the CFETS and
Shanghai exchange modes, and quotation tables in the bond layouts: CFETS quotes with
levels and trades, CFETS bars, and the Shanghai exchange stream of quote levels and
trades."""
import datetime as dt

import _corvalithcpp as cv
from backtest_support import fd, noop1, noop2, noop3, unique
from simulator_support import table_of, ts

ANNUAL, SEMI, SHORT = "BOND_A", "BOND_S", "BOND_M"

REFERENCE = [("symbol", "STRING"), ("couponRate", "DOUBLE"), ("frequency", "INT"), ("valueDate", "DATE"),
             ("maturityDate", "DATE")]
CFETS_QUOTE = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
               ("bidSettlType", "INT[]"), ("bidQty", "LONG[]"), ("bidPrice", "DOUBLE[]"), ("bidYield", "DOUBLE[]"),
               ("askSettlType", "INT[]"), ("askQty", "LONG[]"), ("askPrice", "DOUBLE[]"), ("askYield", "DOUBLE[]"),
               ("tradePrice", "DOUBLE[]"), ("tradeQty", "LONG[]"), ("settlType", "INT[]"), ("yield", "DOUBLE[]")]
CFETS_BAR = [("symbol", "STRING"), ("symbolName", "STRING"), ("tradeDate", "TIMESTAMP"), ("tradeClean", "DOUBLE"),
             ("tradeDirty", "DOUBLE"), ("tradeAccruedInterest", "DOUBLE"), ("yield", "DOUBLE"),
             ("tradeVolume", "DOUBLE")]
XSHG = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("msgType", "INT"), ("symbolName", "STRING"),
        ("bidId", "INT"), ("bidTime", "TIMESTAMP"), ("bidParty", "STRING"), ("bidClean", "DOUBLE"),
        ("bidQty", "LONG"), ("bidDirty", "DOUBLE"), ("bidYield", "DOUBLE"), ("askId", "INT"),
        ("askTime", "TIMESTAMP"), ("askParty", "STRING"), ("askClean", "DOUBLE"), ("askQty", "LONG"),
        ("askDirty", "DOUBLE"), ("askYield", "DOUBLE"), ("accruedInterest", "DOUBLE"), ("tradeTime", "TIMESTAMP"),
        ("tradeClean", "DOUBLE"), ("tradeAccruedInterest", "DOUBLE"), ("tradeDirty", "DOUBLE"), ("yield", "DOUBLE"),
        ("tradeVolume", "INT"), ("tradeValue", "DOUBLE"), ("tradeType", "INT")]


def reference(rows=None):
    """The bond reference table: couponRate in percent. By default BOND_A pays 5% once a
    year until 2026.01.02, BOND_S 4% twice a year until 2025.01.02 and BOND_M 3% once a
    year until 2024.01.04."""
    rows = rows or [(ANNUAL, 5.0, 1, "2021.01.02", "2026.01.02"), (SEMI, 4.0, 2, "2020.01.02", "2025.01.02"),
                    (SHORT, 3.0, 1, "2019.01.04", "2024.01.04")]
    return table_of(REFERENCE, rows)


def bond_config(market="CFETSBond", data_type=2, **extra):
    """A bond configuration over January 2024 with 100,000,000 of cash; INT settings need cv.Int."""
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 1, 31), "strategyGroup": market,
              "dataType": cv.Int(data_type), "cash": 1e8, "commission": 0.0, "tax": 0.0}
    config.update(extra)
    return config


def create_bond(config=None, name=None, jit=None, security=None, **given):
    """A bond engine made by createBacktester with the callbacks `given` (None leaves one
    out); onSnapshot (quotes) or onBar (bars) is a no-op unless given."""
    config = bond_config() if config is None else config
    market = "onBar" if int(config["dataType"]) in (3, 4) else "onSnapshot"
    named = {"initialize": noop1, "onOrder": noop2, "onTrade": noop2, market: noop3}
    named.update(given)
    callbacks = {key: fd(f, key) for key, f in named.items() if f is not None}
    return cv.plugin_backtest_createBacktester(name or unique("bond"), config, callbacks,
                                               False if jit is None else jit, security if security is not None else reference())


def positional_bond(config=None, name=None, security=None, onBar=None, onSnapshot=noop3, **given):
    """A bond engine made by createBacktestEngine."""
    config = bond_config() if config is None else config
    order = ["initialize", "beforeTrading", "onBar", "onSnapshot", "onOrder", "onTrade", "afterTrading", "finalized"]
    named = {"initialize": noop1, "beforeTrading": noop1, "onBar": onBar, "onSnapshot": onSnapshot,
             "onOrder": noop2, "onTrade": noop2, "afterTrading": noop1, "finalized": noop1}
    named.update(given)
    args = [fd(named[key], key) if named[key] is not None else None for key in order]
    return cv.plugin_backtest_createBacktestEngine(name or unique("bond"), config, security if security is not None else reference(), *args)


def quote(symbol, time, bids=(), asks=(), trades=(), source="X_BOND", settl=0):
    """One CFETS quote row: bids and asks as (price, qty, yield) levels, trades as (price,
    qty, yield)."""
    return (symbol, source, ts(time), [settl] * len(bids), [q for _, q, _ in bids], [p for p, _, _ in bids],
            [y for _, _, y in bids], [settl] * len(asks), [q for _, q, _ in asks], [p for p, _, _ in asks],
            [y for _, _, y in asks], [p for p, _, _ in trades], [q for _, q, _ in trades], [settl] * len(trades),
            [y for _, _, y in trades])


def cfets_quotes(*rows):
    return table_of(CFETS_QUOTE, list(rows))


def bar(symbol, time, clean, dirty=None, accrued=0.0, yield_=0.03, volume=1e6):
    """One CFETS bar row (yields are fractions)."""
    return (symbol, symbol + " name", ts(time), clean, clean + accrued if dirty is None else dirty, accrued, yield_,
            volume)


def cfets_bars(*rows):
    return table_of(CFETS_BAR, list(rows))


def level(symbol, time, bid=None, ask=None, accrued=0.5, name="bond"):
    """One Shanghai exchange quote row: bid and ask as (id, clean, qty[, yield[, party]])
    or None; dirty prices are clean + accrued."""
    def side(s):
        if s is None:
            return [None, None, "", None, None, None, None]
        sid, clean, qty = s[:3]
        y = s[3] if len(s) > 3 else 3.0
        party = s[4] if len(s) > 4 else "P" + str(sid)
        return [sid, ts(time), party, clean, qty, clean + accrued, y]
    return (symbol, ts(time), 0, name, *side(bid), *side(ask), accrued, None, None, None, None, None, None,
            None, None)


def trade(symbol, time, clean, volume, yield_=3.0, accrued=0.5, name="bond"):
    """One Shanghai exchange trade row (the yield in percent)."""
    return (symbol, ts(time), 1, name, None, None, "", None, None, None, None, None, None, "", None, None, None, None,
            None, ts(time), clean, accrued, clean + accrued, yield_, volume, clean * volume, 1)


def xshg_rows(*rows):
    return table_of(XSHG, list(rows))


def value(v):
    return v.to_python() if hasattr(v, "to_python") else v


def plain(message):
    """A message dictionary as a Python dict of Python values (vectors as lists)."""
    out = {}
    for k, v in message.items():
        v = value(v)
        out[value(k)] = list(v) if hasattr(v, "__iter__") and not isinstance(v, str) else v
    return out
