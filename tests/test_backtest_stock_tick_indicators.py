"""Indicators on order-by-order data (data types 5 and 6) with enableIndicatorOptimize: the
engine computes the snapshot, entrust and trade values itself, over the rows of each
source type, and every message gets the values a stream engine would give it, also when a
window spans two tables; "kline" is refused on this data."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, create, stock_config, ticks, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from test_backtest_stock_tick_callbacks import SH, SZ, entrust, trade, with_snapshots

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

ROWS = [trade(SH, "09:30:00.000", 3), entrust(SH, "09:30:00.000", 1), entrust(SZ, "09:30:00.000", 2),
        (SH, "09:30:00.000", 10.0), entrust(SH, "09:30:03.000", 4), (SH, "09:30:03.000", 11.0),
        trade(SH, "09:30:03.000", 5, 10.5), (SH, "09:30:06.000", 12.0), entrust(SZ, "09:30:06.000", 6)]
METRICS = {"snapshot": ("m", "mavg(lastPrice, 2)"), "entrust": ("q", "cumsum(qty)"), "trade": ("t", "cumsum(price)")}


def run(optimized, compiled, split):
    """(callback, symbol, indicator value) of every message; the rows in one table, or in
    two whose cut falls inside the 09:30:03 window."""
    seen = []

    def initialize(ctx):
        engine = ctx.engine if compiled else ctx["engine"]
        for kind, (name, metric) in METRICS.items():
            cv.plugin_backtest_subscribeIndicator(engine, kind, {name: cv._parseExpr(metric)})

    def read(row, name):
        return value(getattr(row, name) if compiled else row[name])

    def record(callback, msg, ind):
        symbol = read(msg, "symbol")
        kind = "snapshot" if callback == "snapshot" else "entrust" if read(msg, "sourceType") == 0 else "trade"
        seen.append((kind, symbol, float(read(ind, METRICS[kind][0]) or 0.0)))

    extra = {"enableIndicatorOptimize": True, "dataRetentionWindow": "ALL"} if optimized else {}
    config = stock_config(6, enableSubscriptionToTickQuotes=True, **extra)
    engine = create(config, jit=compiled, initialize=initialize,
                    onTick=lambda ctx, msg, ind: record("tick", msg, ind),
                    onSnapshot=lambda ctx, msg, ind: record("snapshot", msg, ind))
    for part in ([ROWS[:6], ROWS[6:]] if split else [ROWS]):
        cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(*part))
    cv.plugin_backtest_appendEndMarker(engine)
    return seen


@pytest.mark.parametrize("split", [False, True], ids=["one table", "two tables"])
@pytest.mark.parametrize("compiled", [False, True], ids=["script", "compiled"])
def test_optimized_tick_indicators_give_the_stream_engines_values(compiled, split):
    optimized = run(True, compiled, split)
    assert optimized == run(False, compiled, split)
    assert optimized == [("entrust", SH, 100.0), ("entrust", SZ, 100.0), ("trade", SH, 10.0), ("snapshot", SH, 0.0),
                         ("entrust", SH, 200.0), ("trade", SH, 20.5), ("snapshot", SH, 10.5),
                         ("entrust", SZ, 200.0), ("snapshot", SH, 11.5)]


@pytest.mark.parametrize("data_type", [5, 6])
def test_kline_is_refused_on_order_by_order_data(data_type):
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline", {"m": cv._parseExpr("mavg(price, 2)")})

    extra = {"frequency": cv.Int(3000)} if data_type == 5 else {}
    config = stock_config(data_type, enableSubscriptionToTickQuotes=True, enableIndicatorOptimize=True, **extra)
    engine = create(config, initialize=initialize, onTick=lambda ctx, msg, ind: None)
    rows = [entrust(SH, "09:30:00.000", 1), entrust(SH, "09:30:03.000", 2)]
    table = with_snapshots(*rows) if data_type == 6 else ticks(*rows)
    with pytest.raises(Exception, match=re.escape(BT + "Should subscribe snapshot, tick, entrust or trade on 5 or 6 "
                                                       "data type.")):
        cv.plugin_backtest_appendQuotationMsg(engine, table)
