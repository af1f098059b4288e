"""What strategies receive from order-by-order data with a frequency (data type 5) or
with snapshot rows (data type 6): entrust rows, then trade rows, to onTick; snapshots to
onSnapshot, from the data or from the simulators at each interval's end; in the three
message forms."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import TICK_WITH_SNAPSHOTS, create, positional, stock_config, ticks, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import table_of, ts

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SH, SZ = "600000.XSHG", "000001.XSHE"


def entrust(symbol, time, seq, price=10.0):
    return (symbol, 0 if symbol == SH else 1, time, 0, 2, price, 100, seq, 0, 1, 1, seq)


def trade(symbol, time, seq, price=10.0):
    return (symbol, 0 if symbol == SH else 1, time, 1, 0, price, 100, 1, 2, 1, 1, seq)


def with_snapshots(*rows):
    """Data type 6 rows: ticks as entrust()/trade() give them, snapshots as (symbol, time, last)."""
    full = []
    for r in rows:
        if len(r) == 3:
            symbol, time, last = r
            full.append((symbol, 0 if symbol == SH else 1, ts(time), 2, 0, None, 0, 0, 0, 0, 1, 0, last, 11.0, 9.0,
                         100, 100, [last - 0.01], [100], [last + 0.01], [100]))
        else:
            full.append((*r[:2], ts(r[2]), *r[3:], None, None, None, 0, 0, [], [], [], []))
    return table_of(TICK_WITH_SNAPSHOTS, full)


class Log:
    def __init__(self):
        self.calls, self.times = [], []

    def describe(self, msg):
        if isinstance(msg, cv.Table):
            frame = msg.to_pandas()
            return ("table", [(s, int(k)) for s, k in zip(frame.iloc[:, 0], frame.sourceType)]
                    if "sourceType" in frame else list(frame.iloc[:, 0]))
        if "symbol" in [value(k) for k, _ in msg.items()]:
            return ("message", value(msg["symbol"]))
        return ("by symbol", sorted(value(k) for k, _ in msg.items()))

    def on_tick(self, ctx, msg, ind):
        self.calls.append(("tick",) + self.describe(msg))

    def on_snapshot(self, ctx, msg, ind):
        self.calls.append(("snapshot",) + self.describe(msg))
        if isinstance(msg, cv.Table):
            self.times.append(sorted({str(t)[11:19] for t in msg.to_pandas().iloc[:, 1]}))


def engine_of(form, log, data_type, **config):
    config = stock_config(data_type, enableSubscriptionToTickQuotes=True, **config)
    if form == "backtester":
        return create(config, onTick=log.on_tick, onSnapshot=log.on_snapshot)
    if form == "table":
        config["msgAsTable"] = True
    return positional(config, onBar=log.on_tick, onSnapshot=log.on_snapshot)


def test_a_time_going_back_within_a_day_is_refused_after_the_rows_before_it():
    # With snapshot rows (data type 6); with a frequency only the intervals keep their order.
    seen = []

    def record(ctx, msg, ind):
        seen.append(str(value(ctx["tradeTime"]))[11:16])

    engine = create(stock_config(6, enableSubscriptionToTickQuotes=True), onTick=record, onSnapshot=record)
    rows = [entrust(SH, t, n + 1) for n, t in enumerate(["09:33:00.000", "09:31:00.000", "09:34:00.000"])]
    with pytest.raises(Exception, match=re.escape(
            "[PLUGIN::BACKTEST] Invalid cache quotation data, may due to the inserted quotation was not sorted by "
            "timestamp.")):
        cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(*rows))
    assert seen == ["09:33"]  # the ticks of 09:33 were handed on


def test_each_window_hands_entrusts_then_trades_then_snapshots_in_every_form():
    expected = {
        "backtester": [("tick", "message", SH), ("tick", "message", SZ), ("tick", "message", SH),
                       ("snapshot", "message", SH)],
        "table": [("tick", "table", [(SH, 0), (SZ, 0)]), ("tick", "table", [(SH, 1)]),
                  ("snapshot", "table", [(SH, 2)])],
        "dictionary": [("tick", "by symbol", [SZ, SH]), ("tick", "by symbol", [SH]),
                       ("snapshot", "by symbol", [SH])],
    }
    for form, calls in expected.items():
        log = Log()
        engine = engine_of(form, log, 6)
        cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(
            trade(SH, "09:30:00.000", 3), entrust(SH, "09:30:00.000", 1), entrust(SZ, "09:30:00.000", 2),
            (SH, "09:30:00.000", 10.0), entrust(SH, "09:30:03.000", 4)))
        assert log.calls == calls, form


@pytest.mark.parametrize("universe, takes_ticks, calls", [
    (None, True, [("tick", "table", [(SH, 0), (SZ, 0)]), ("tick", "table", [(SZ, 1)]),
                  ("snapshot", "table", [(SZ, 2), (SH, 2)])]),
    ([SH], True, [("tick", "table", [(SH, 0)]), ("snapshot", "table", [(SH, 2)])]),
    (None, False, [("snapshot", "message", SZ), ("snapshot", "message", SH)]),
    ([SZ], False, [("snapshot", "message", SZ)]),
])
def test_a_window_keeps_the_rows_of_the_universe_and_ticks_only_for_a_strategy_taking_them(universe, takes_ticks,
                                                                                           calls):
    log = Log()
    if takes_ticks:
        engine = engine_of("table", log, 6)
    else:
        engine = create(stock_config(6), onSnapshot=log.on_snapshot)
    if universe:
        cv.plugin_backtest_setUniverse(engine, universe)
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(
        entrust(SH, "09:30:00.000", 1), (SZ, "09:30:00.000", 10.0), entrust(SZ, "09:30:00.000", 2),
        trade(SZ, "09:30:00.000", 3), (SH, "09:30:00.000", 10.0), entrust(SH, "09:30:03.000", 4)))
    assert log.calls == calls


def test_the_rows_of_a_timestamp_kept_at_the_end_of_a_table_join_the_next_table_s_window():
    log = Log()
    engine = engine_of("table", log, 6)
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(entrust(SH, "09:30:00.000", 1)))
    assert log.calls == []
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(entrust(SZ, "09:30:00.000", 2),
                                                                 entrust(SH, "09:30:03.000", 3)))
    assert log.calls == [("tick", "table", [(SH, 0), (SZ, 0)])]
    cv.plugin_backtest_appendEndMarker(engine)
    assert log.calls[1:] == [("tick", "table", [(SH, 0)])]


def test_each_interval_ends_with_the_simulators_snapshots_shanghai_first_at_the_interval_time():
    log = Log()
    engine = engine_of("table", log, 5, frequency=cv.Int(3000))
    cv.plugin_backtest_appendQuotationMsg(engine, ticks(
        entrust(SZ, "09:30:01.000", 1, 20.0), entrust(SH, "09:30:02.000", 2), trade(SH, "09:30:02.500", 3),
        entrust(SH, "09:30:03.001", 4)))
    assert log.calls == [("tick", "table", [(SZ, 0), (SH, 0)]), ("tick", "table", [(SH, 1)]),
                         ("snapshot", "table", [SH]), ("snapshot", "table", [SZ])]
    assert log.times == [["09:30:00"], ["09:30:00"]]
    # Last prices come from the snapshots; a book without trades has none to give.
    prices = cv.plugin_backtest_getLastestPrices(engine)
    assert (value(prices[SH]), value(prices[SZ])) == (10.0, None)
    # The end marker reports the last interval: its ticks, then Shanghai's snapshot.
    cv.plugin_backtest_appendEndMarker(engine)
    assert log.calls[4:] == [("tick", "table", [(SH, 0)]), ("snapshot", "table", [SH])]
    assert log.times[2:] == [["09:30:03"]]


# ---- compiled strategies ---------------------------------------------------------------------------------------

class CompiledLog:
    """What compiled callbacks read from their message instances and the context."""

    def __init__(self):
        self.calls = []

    def on_tick(self, ctx, msg, ind):
        self.calls.append(("tick", value(msg.symbol), value(msg.sourceType), value(msg.seqNum),
                           str(ctx.tradeTime)[11:19]))

    def on_snapshot(self, ctx, msg, ind):
        self.calls.append(("snapshot", value(msg.symbol), str(msg.timestamp)[11:19], value(msg.lastPrice)))


def compiled_engine(log, data_type, **config):
    return create(stock_config(data_type, enableSubscriptionToTickQuotes=True, **config), jit=True,
                  onTick=log.on_tick, onSnapshot=log.on_snapshot)


def test_compiled_callbacks_get_each_message_of_a_window_entrusts_then_trades_then_snapshots():
    log = CompiledLog()
    engine = compiled_engine(log, 6)
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(
        trade(SH, "09:30:00.000", 3), entrust(SH, "09:30:00.000", 1), entrust(SZ, "09:30:00.000", 2),
        (SH, "09:30:00.000", 10.0), entrust(SH, "09:30:03.000", 4)))
    assert log.calls == [("tick", SH, 0, 1, "09:30:00"), ("tick", SZ, 0, 2, "09:30:00"),
                         ("tick", SH, 1, 3, "09:30:00"), ("snapshot", SH, "09:30:00", 10.0)]
    # A window that spans two tables keeps its first messages until the rest arrive.
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(trade(SZ, "09:30:03.000", 5),
                                                                 entrust(SH, "09:30:06.000", 6)))
    assert log.calls[4:] == [("tick", SH, 0, 4, "09:30:03"), ("tick", SZ, 1, 5, "09:30:03")]
    cv.plugin_backtest_appendEndMarker(engine)
    assert log.calls[6:] == [("tick", SH, 0, 6, "09:30:06")]
    assert value(cv.plugin_backtest_getLastestPrices(engine)[SH]) == 10.0


def test_a_compiled_strategy_without_on_tick_gets_only_its_snapshots():
    log = CompiledLog()
    engine = create(stock_config(6), jit=True, onSnapshot=log.on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(
        entrust(SH, "09:30:00.000", 1), (SH, "09:30:00.000", 10.0), (SZ, "09:30:00.000", 20.0),
        trade(SH, "09:30:03.000", 2), (SH, "09:30:03.000", 10.5)))
    cv.plugin_backtest_appendEndMarker(engine)
    assert log.calls == [("snapshot", SH, "09:30:00", 10.0), ("snapshot", SZ, "09:30:00", 20.0),
                         ("snapshot", SH, "09:30:03", 10.5)]


def test_compiled_callbacks_get_the_simulators_snapshots_one_by_one_stamped_with_the_interval_time():
    log = CompiledLog()
    engine = compiled_engine(log, 5, frequency=cv.Int(3000))
    cv.plugin_backtest_appendQuotationMsg(engine, ticks(
        entrust(SZ, "09:30:01.000", 1, 20.0), entrust(SH, "09:30:02.000", 2), trade(SH, "09:30:02.500", 3),
        entrust(SH, "09:30:03.001", 4)))
    assert [c[:4] for c in log.calls[:3]] == [("tick", SZ, 0, 1), ("tick", SH, 0, 2), ("tick", SH, 1, 3)]
    assert log.calls[3:] == [("snapshot", SH, "09:30:00", 10.0), ("snapshot", SZ, "09:30:00", 0.0)]
    cv.plugin_backtest_appendEndMarker(engine)
    assert log.calls[5:] == [("tick", SH, 0, 4, "09:30:03"), ("snapshot", SH, "09:30:03", 10.0)]


def test_a_compiled_script_strategy_trades_on_order_by_order_data():
    on_tick = "@jit def (mutable ctx, msg, ind) { ctx.seen = ctx.seen + msg.qty }"
    on_snapshot = ("@jit def (mutable ctx, msg, ind) { if (!ctx.held) { BacktestPlugin::submitOrder(ctx.engine, "
                   "(msg.symbol, msg.timestamp, 5, msg.lastPrice, 100, 1), \"entry\"); ctx.held = true } }")
    engine = create(stock_config(6, enableSubscriptionToTickQuotes=True, context={"held": False, "seen": 0}),
                    jit=True, onTick=on_tick, onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, with_snapshots(
        entrust(SH, "09:30:00.000", 1), (SH, "09:30:00.000", 10.0), trade(SH, "09:30:03.000", 2)))
    cv.plugin_backtest_appendEndMarker(engine)
    context = cv.plugin_backtest_getContextDict(engine)
    assert (value(context.held), value(context.seen)) == (True, 200)
    details = cv.plugin_backtest_getTradeDetails(engine).to_pandas()
    assert list(details.label.unique()) == ["entry"]
