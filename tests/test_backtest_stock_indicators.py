"""Indicator values in stock callbacks: subscriptions made in initialize, computed by
stream engines (or over table windows with enableIndicatorOptimize) and handed out with
the bars, snapshots and ticks of every data type, one row per message."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import (BT, TICK_WITH_SNAPSHOTS, bars, create, end_message, messages, positional,
                              snapshot_message, snapshots, stock_config, tick_message, value)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import table_of, ts

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SH, SZ = "600000.XSHG", "000001.XSHE"
CUMULATIVE_QTY = "cumsum(qty)"


def subscribing(*subscriptions):
    """An initialize that subscribes (kind, metric) pairs, each metric named "v"."""
    def initialize(ctx):
        for kind, metric in subscriptions:
            cv.plugin_backtest_subscribeIndicator(ctx["engine"], kind, {"v": cv._parseExpr(metric)})
    return initialize


def indicator_values(ind):
    """The "v" values an indicator argument carries: a table's column, a dictionary by
    symbol, one row's value, or None for no indicator."""
    if isinstance(ind, cv.Table):
        return list(ind.to_pandas().v)
    if isinstance(ind, cv.Dictionary):
        keys = [value(k) for k, _ in ind.items()]
        if "v" in keys:
            return value(ind["v"])
        return {k: value(ind[k]["v"]) for k in keys}
    return None


def recorder(seen):
    return lambda ctx, msg, ind: seen.append(indicator_values(ind))


@pytest.mark.parametrize("form, optimized", [("backtester", False), ("table", False), ("backtester", True),
                                             ("table", True)])
def test_bar_callbacks_receive_each_symbol_s_values_in_the_engine_s_form(form, optimized):
    seen = []
    config = stock_config(3, enableIndicatorOptimize=optimized)
    init = subscribing(("kline", "mavg(close, 2)"))
    if form == "backtester":
        engine = create(config, initialize=init, onBar=recorder(seen))
    else:
        config["msgAsTable"] = True
        engine = positional(config, initialize=init, onBar=recorder(seen))
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        (SH, "09:31:00.000", 10, 9.9, 10.1, 10.0, 100), ("600001.XSHG", "09:31:00.000", 10, 9.9, 10.1, 20.0, 100),
        (SH, "09:32:00.000", 10, 9.9, 10.1, 11.0, 100), ("600001.XSHG", "09:32:00.000", 10, 9.9, 10.1, 21.0, 100)))
    cv.plugin_backtest_appendEndMarker(engine)  # the last bar time waits for the end
    if form == "backtester":
        assert seen == [{SH: None, "600001.XSHG": None}, {SH: 10.5, "600001.XSHG": 20.5}]
    else:
        assert seen[1] == [10.5, 20.5] and len(seen[0]) == 2


def test_a_bar_time_without_rows_of_the_universe_calls_nothing():
    seen = []
    engine = create(stock_config(3), initialize=subscribing(("kline", "close")), onBar=recorder(seen))
    cv.plugin_backtest_setUniverse(engine, [SH])
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        ("600001.XSHG", "09:31:00.000", 10, 9.9, 10.1, 10.0, 100), (SH, "09:32:00.000", 10, 9.9, 10.1, 11.0, 100),
        ("600001.XSHG", "09:33:00.000", 10, 9.9, 10.1, 10.0, 100)))
    cv.plugin_backtest_appendEndMarker(engine)
    assert seen == [{SH: 11.0}]


def test_each_snapshot_message_gets_its_own_indicator_row():
    seen = []
    engine = create(stock_config(1), initialize=subscribing(("snapshot", "lastPrice * 2")),
                    onSnapshot=recorder(seen))
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        {"symbol": SH, "time": "09:30:00.000", "last": 10.0}, {"symbol": "600001.XSHG", "time": "09:30:00.000",
                                                              "last": 20.0},
        {"symbol": SH, "time": "09:30:03.000", "last": 10.5}))
    assert seen == [20.0, 40.0]


@pytest.mark.parametrize("kinds, message", [
    ([("snapshot", "lastPrice"), ("snapshot", "lastPrice")], "Can't subscribe multiple times indicator on the same mode."),
    ([("entrust", CUMULATIVE_QTY), ("trade", CUMULATIVE_QTY), ("tick", CUMULATIVE_QTY)],
     "Alreday subscribe the entrust or entrust indicator."),
    ([("tick", CUMULATIVE_QTY), ("trade", CUMULATIVE_QTY)], "Alreday subscribe the tick indicator."),
    ([("kline", "close")], "Only support to subscribe kline(ohlc) in bar data type."),
])
def test_subscriptions_a_data_type_cannot_serve_fail_at_the_first_append(kinds, message):
    engine = create(stock_config(0, enableSubscriptionToTickQuotes=True), initialize=subscribing(*kinds),
                    onTick=lambda ctx, msg, ind: None)
    with pytest.raises(Exception, match=re.escape(BT + message)):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(tick_message(SH, "09:30:00.000", "trade")))


def test_with_tables_as_messages_replay_takes_a_tick_indicator_but_not_entrust_or_trade():
    config = stock_config(0, enableSubscriptionToTickQuotes=True, msgAsTable=True)
    rows = messages(tick_message(SH, "09:30:00.000", "trade"), end_message())
    accepted = positional(config, initialize=subscribing(("tick", CUMULATIVE_QTY)), onBar=lambda c, m, i: None,
                          onSnapshot=lambda c, m, i: None)
    cv.plugin_backtest_appendQuotationMsg(accepted, rows)
    for kind in ("entrust", "trade"):
        refused = positional(config, initialize=subscribing((kind, CUMULATIVE_QTY)), onBar=lambda c, m, i: None,
                             onSnapshot=lambda c, m, i: None)
        with pytest.raises(Exception, match=re.escape(
                BT + "Invalid config: msgAsTable should be false when subscribe entrust or trade in dataType 0.")):
            cv.plugin_backtest_appendQuotationMsg(refused, rows)


# ---- replayed text messages ------------------------------------------------------------------------------------

def joined(msg):
    """The "v" column joined to a replayed message: a table's, or per symbol of a
    dictionary of tick tables or snapshot rows."""
    if isinstance(msg, cv.Table):
        return list(msg.to_pandas().v)
    out = {}
    for key, item in msg.items():
        out[value(key)] = list(item.to_pandas().v) if isinstance(item, cv.Table) else value(item["v"])
    return out


REPLAYED = [snapshot_message(SH, "09:30:00.000", 10.0), tick_message(SH, "09:30:01.000", "entrust", qty=100),
            tick_message(SH, "09:30:01.000", "trade", qty=30), tick_message(SH, "09:30:01.000", "entrust", qty=50),
            end_message()]


def test_replayed_messages_carry_their_indicator_columns():
    calls = []
    on = lambda kind: (lambda ctx, msg, ind: calls.append((kind, joined(msg))))  # noqa: E731
    as_tables = positional(stock_config(0, enableSubscriptionToTickQuotes=True, msgAsTable=True),
                           initialize=subscribing(("tick", CUMULATIVE_QTY), ("snapshot", "lastPrice * 2")),
                           onBar=on("tick"), onSnapshot=on("snapshot"))
    cv.plugin_backtest_appendQuotationMsg(as_tables, messages(*REPLAYED))
    assert calls == [("snapshot", [20.0]), ("tick", [100.0, 130.0, 180.0])]
    calls.clear()
    # Entrust and trade values come from their own stream engines.
    by_symbol = create(stock_config(0, enableSubscriptionToTickQuotes=True),
                       initialize=subscribing(("entrust", CUMULATIVE_QTY), ("trade", CUMULATIVE_QTY)),
                       onTick=on("tick"), onSnapshot=lambda c, m, i: None)
    cv.plugin_backtest_appendQuotationMsg(by_symbol, messages(*REPLAYED))
    assert calls == [("tick", {SH: [100.0, 30.0, 150.0]})]


def test_snapshots_taken_from_the_simulators_carry_the_snapshot_indicator():
    calls = []
    engine = positional(stock_config(0, msgAsTable=True, frequency=cv.Int(1000)),
                        initialize=subscribing(("snapshot", "lastPrice * 2")), onBar=None,
                        onSnapshot=lambda ctx, msg, ind: calls.append(joined(msg)))
    cv.plugin_backtest_appendQuotationMsg(engine, messages(tick_message(SH, "09:30:01.000", "trade", 10.0),
                                                           end_message()))
    assert calls == [[20.0]]


# ---- order-by-order tables -----------------------------------------------------------------------------------

def tick_rows(*rows):
    """Data type 6 rows: (symbol, time, sourceType, qty) ticks and (symbol, time, last) snapshots."""
    full = []
    for r in rows:
        if len(r) == 3:
            full.append((r[0], 0, ts(r[1]), 2, 0, None, 0, 0, 0, 0, 1, 0, r[2], 11.0, 9.0, 100, 100, [r[2] - 0.01],
                         [100], [r[2] + 0.01], [100]))
        else:
            full.append((r[0], 0, ts(r[1]), r[2], 2 if r[2] == 0 else 0, 10.0, r[3], 1, 2, 1, 1, 1, None, None, None,
                         0, 0, [], [], [], []))
    return table_of(TICK_WITH_SNAPSHOTS, full)


def test_each_order_by_order_message_gets_its_own_row_and_a_kind_without_one_gets_none():
    ticks, snaps = [], []
    engine = create(stock_config(6, enableSubscriptionToTickQuotes=True),
                    initialize=subscribing(("entrust", CUMULATIVE_QTY), ("snapshot", "lastPrice * 2")),
                    onTick=recorder(ticks), onSnapshot=recorder(snaps))
    cv.plugin_backtest_appendQuotationMsg(engine, tick_rows(
        (SH, "09:30:00.000", 0, 100), (SH, "09:30:00.000", 0, 50), (SH, "09:30:00.000", 1, 30),
        (SH, "09:30:00.000", 10.0), (SH, "09:30:03.000", 0, 10)))
    assert ticks == [100.0, 150.0, None]
    assert snaps == [20.0]


# ---- compiled strategies -----------------------------------------------------------------------------------------

def test_compiled_snapshot_calls_get_the_indicator_instance_of_their_own_message():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx.engine, "snapshot", {"v": cv._parseExpr("lastPrice * 2")})

    def on_snapshot(ctx, msg, ind):
        seen.append((value(msg.symbol), value(ind.symbol), value(ind.v)))

    engine = create(stock_config(1), jit=True, initialize=initialize, onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        *({"symbol": s, "time": "09:30:00.000", "last": p} for s, p in [(SH, 10.0), ("600001.XSHG", 20.0),
                                                                         ("600002.XSHG", 30.0)]),
        {"symbol": SH, "time": "09:30:03.000", "last": 10.5}))
    assert seen == [(SH, SH, 20.0), ("600001.XSHG", "600001.XSHG", 40.0), ("600002.XSHG", "600002.XSHG", 60.0)]


def test_compiled_bar_calls_get_instances_by_symbol_or_the_no_indicator_marker():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx.engine, "kline", {"v": cv._parseExpr("mavg(close, 2)")})

    def on_bar(ctx, msg, ind):
        seen.append({value(k): value(v.v) for k, v in ind.items()} if isinstance(ind, cv.Dictionary) else value(ind))

    rows = bars((SH, "09:31:00.000", 10, 9.9, 10.1, 10.0, 100), (SH, "09:32:00.000", 10, 9.9, 10.1, 11.0, 100))
    engine = create(stock_config(3), jit=True, initialize=initialize, onBar=on_bar)
    cv.plugin_backtest_appendQuotationMsg(engine, rows)
    cv.plugin_backtest_appendEndMarker(engine)  # the last bar comes with its value too
    assert seen == [{SH: None}, {SH: 10.5}]
    seen.clear()
    plain = create(stock_config(3), jit=True, onBar=on_bar)
    cv.plugin_backtest_appendQuotationMsg(plain, rows)
    assert seen == [None]


# ---- compiled order-by-order strategies ----------------------------------------------------------------------

def compiled_values(seen):
    """A compiled callback that records its indicator instance's "v" (None for the marker)."""
    def record(ctx, msg, ind):
        seen.append((value(msg.symbol), value(getattr(ind, "v", None))))
    return record


def test_compiled_order_by_order_messages_get_the_instance_of_their_own_row():
    ticks, snaps = [], []
    init = lambda ctx: [cv.plugin_backtest_subscribeIndicator(ctx.engine, kind, {"v": cv._parseExpr(metric)})  # noqa
                        for kind, metric in (("entrust", CUMULATIVE_QTY), ("snapshot", "lastPrice * 2"))]
    engine = create(stock_config(6, enableSubscriptionToTickQuotes=True), jit=True, initialize=init,
                    onTick=compiled_values(ticks), onSnapshot=compiled_values(snaps))
    cv.plugin_backtest_appendQuotationMsg(engine, tick_rows(
        (SH, "09:30:00.000", 0, 100), ("600001.XSHG", "09:30:00.000", 0, 50), (SH, "09:30:00.000", 1, 30),
        (SH, "09:30:00.000", 10.0), (SH, "09:30:03.000", 0, 10)))
    # Trades have no subscription of their own: the marker.
    assert ticks == [(SH, 100.0), ("600001.XSHG", 50.0), (SH, None)]
    assert snaps == [(SH, 20.0)]


@pytest.mark.parametrize("kinds, expected", [
    (("tick",), [100.0, 130.0, 180.0]),
    (("entrust", "trade"), [100.0, 30.0, 150.0]),
    (("trade",), [None, 30.0, None]),
])
def test_compiled_replayed_ticks_get_the_values_of_their_subscription(kinds, expected):
    seen = []

    def initialize(ctx):
        for kind in kinds:
            cv.plugin_backtest_subscribeIndicator(ctx.engine, kind, {"v": cv._parseExpr(CUMULATIVE_QTY)})

    engine = create(stock_config(0, enableSubscriptionToTickQuotes=True), jit=True, initialize=initialize,
                    onTick=compiled_values(seen), onSnapshot=lambda ctx, msg, ind: None)
    cv.plugin_backtest_appendQuotationMsg(engine, messages(*REPLAYED))
    assert [v for _, v in seen] == expected


@pytest.mark.parametrize("optimized", [False, True])
def test_values_by_symbol_follow_symbols_that_leave_and_join_and_kept_ones_stay_as_they_were(optimized):
    # The dictionaries by symbol are rewritten in place from bar to bar: a symbol missing
    # at a bar is absent, a new one appears with its null, and a dictionary a strategy
    # keeps is the one of its own bar.
    seen, kept = [], []

    def on_bar(ctx, msg, ind):
        seen.append(indicator_values(ind))
        rows = [ind[k] for k, _ in ind.items()]
        seen.append([[value(k) for k, _ in row.items()] for row in rows])
        kept.append(ind)

    engine = create(stock_config(3, enableIndicatorOptimize=optimized),
                    initialize=subscribing(("kline", "mavg(close, 2)")), onBar=on_bar)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        (SH, "09:31:00.000", 10, 9.9, 10.1, 10.0, 100), (SZ, "09:31:00.000", 10, 9.9, 10.1, 20.0, 100),
        (SH, "09:32:00.000", 10, 9.9, 10.1, 11.0, 100),
        (SH, "09:33:00.000", 10, 9.9, 10.1, 12.0, 100), (SZ, "09:33:00.000", 10, 9.9, 10.1, 22.0, 100),
        ("600001.XSHG", "09:33:00.000", 10, 9.9, 10.1, 5.0, 100)))
    cv.plugin_backtest_appendEndMarker(engine)
    expected = [{SH: None, SZ: None}, {SH: 10.5}, {SH: 11.5, SZ: 21.0, "600001.XSHG": None}]
    assert seen[0::2] == expected
    assert all(keys == ["symbol", "v"] for step in seen[1::2] for keys in step)
    assert [indicator_values(ind) for ind in kept] == expected
    assert value(kept[2]["600001.XSHG"]["symbol"]) == "600001.XSHG"


@pytest.mark.parametrize("optimized", [False, True])
@pytest.mark.parametrize("change", ["ind[\"600000.XSHG\"].erase!(\"v\")", "ind[\"600000.XSHG\"].clear!()",
                                    "ind.erase!(\"600000.XSHG\")"], ids=["erase a value", "clear a row", "erase a row"])
def test_values_by_symbol_a_script_holds_and_changes_keep_their_own_bars(optimized, change):
    # Each bar, the strategy takes the values of a row (held in the context until the next
    # bar, then appended) and changes the dictionary: every bar still shows its own close
    # and the held values stay those of the bar before.
    engine = create(stock_config(3, enableIndicatorOptimize=optimized, context={"kept": [0, ""], "n": 0}),
                    initialize=subscribing(("kline", "close")),
                    onBar="def (mutable ctx, msg, mutable ind) { ctx.kept.append!(ind[\"600000.XSHG\"][\"v\"]); "
                          "if (ctx.n > 0) ctx.kept.append!(ctx.held[1]); ctx.held = values(ind[\"600000.XSHG\"]); "
                          f"ctx.n = ctx.n + 1; {change} }}")
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*[(s, f"09:3{t}:00.000", 10, 9.9, 10.1, 10.0 + t + 10 * k, 100)
                                                         for t in range(1, 5) for k, s in enumerate([SH, SZ])]))
    cv.plugin_backtest_appendEndMarker(engine)
    kept = [value(v) for v in cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]]
    assert kept == [11.0, 12.0, 11.0, 13.0, 12.0, 14.0, 13.0]
