"""Indicators of a stand-alone option engine: initialize runs when the callbacks are set and
once more at the first append, where its subscriptions take effect, and every callback
gets its rows' values, in script and compiled strategies alike; genIndicatorColumns
answers with the engine's one bar indicator (asked for as "kline") and one snapshot
indicator."""
import pytest

import _corvalithcpp as cv
from backtest_support import fd, noop2, noop3, unique, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from option_support import (SNAPSHOT, OptionStrategy, bar, bars, extended_bars, extended_snapshots, option_config,
                            reference, snapshot, snapshots)
from simulator_support import table_of

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

def quotations(data_type, compiled, prices):
    """FC quotations one minute apart from 09:31, at the given prices (underlying 100)."""
    times = [f"09:3{k + 1}:00.000" for k in range(len(prices))]
    if data_type == 1:
        rows = [snapshot("FC", t, p, 100.0) for t, p in zip(times, prices)]
        return (extended_snapshots if compiled else snapshots)(*rows)
    rows = [bar("FC", t, p, 100.0) for t, p in zip(times, prices)]
    return (extended_bars if compiled else bars)(*rows)


@pytest.mark.parametrize("compiled", [False, True], ids=["script", "compiled"])
@pytest.mark.parametrize("data_type", [1, 3], ids=["snapshots", "minute bars"])
def test_subscriptions_made_in_initialize_reach_the_callbacks(data_type, compiled):
    runs, seen = [], []
    price = "lastPrice" if data_type == 1 else "close"

    def initialize(ctx):
        runs.append(1)
        engine = ctx.engine if compiled else ctx["engine"]
        kind = "snapshot" if data_type == 1 else "kline"
        cv.plugin_backtest_subscribeIndicator(engine, kind, {"m": cv._parseExpr(f"mavg({price}, 2)")})

    def member(ind):
        return value(ind.m if compiled else ind["m"])

    def on_snapshot(ctx, msg, ind):
        seen.append(member(ind))

    def on_bar(ctx, msg, ind):
        seen.append({value(k): member(v) for k, v in ind.items()})

    callbacks = {"initialize": fd(initialize, "initialize"), "onOrder": fd(noop2, "onOrder"),
                 "onTrade": fd(noop2, "onTrade")}
    if data_type == 1:
        callbacks["onSnapshot"] = fd(on_snapshot, "onSnapshot")
    else:
        callbacks["onBar"] = fd(on_bar, "onBar")
    engine = cv.plugin_backtest_createBacktester(unique("opt"), option_config(data_type), callbacks, compiled,
                                                 reference())
    assert len(runs) == 1
    cv.plugin_backtest_appendQuotationMsg(engine, quotations(data_type, compiled, [1.5, 1.75, 2.0]))
    cv.plugin_backtest_appendEndMarker(engine)
    assert len(runs) == 2
    expected = [None, 1.625, 1.875]
    assert seen == (expected if data_type == 1 else [{"FC": m} for m in expected])


SNAPSHOT_BARS = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]


def columns(engine, *kind):
    return list(cv.plugin_backtest_genIndicatorColumns(engine, *kind).to_pandas().columns)


def test_indicator_columns_answer_the_bar_indicator_as_kline():
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot_kline", {"k": cv._parseExpr("close")})
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot", {"s": cv._parseExpr("lastPrice")})

    config = option_config(callbackForSnapshot=cv.Int(1), frequency=cv.Int(60000))
    s = OptionStrategy(config, initialize=initialize, onBar=noop3)
    row = snapshot("FC", "09:30:00.000", 1.5, 100.0) + (1.5, 1.5, 1.5, 1.5, 10)
    cv.plugin_backtest_appendQuotationMsg(s.engine, table_of(SNAPSHOT + SNAPSHOT_BARS, [row]))
    assert columns(s.engine, "kline") == ["symbol", "k"]
    assert columns(s.engine, "ohlc") == ["symbol", "k"]
    assert columns(s.engine, "snapshot") == ["symbol", "s"]
    # Any other kind answers the table of no indicator.
    assert columns(s.engine, "snapshot_kline") == ["symbol"]
    with pytest.raises(Exception, match="must specify quote when subscribe more than 1 indicator"):
        columns(s.engine)


def test_indicator_columns_without_a_kind_answer_the_only_indicator():
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline", {"k": cv._parseExpr("close")})

    s = OptionStrategy(option_config(3), initialize=initialize, onBar=noop3, onSnapshot=None)
    s.feed_bars(bar("FC", "09:31:00.000", 1.5, 100.0))
    assert columns(s.engine) == ["symbol", "k"]
    assert columns(s.engine, "snapshot") == ["symbol"]
