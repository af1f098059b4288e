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


@pytest.mark.parametrize("data_type, extra", [(0, {}), (5, {"frequency": cv.Int(3000)}), (6, {})])
def test_compiled_strategies_of_order_by_order_data_are_refused_at_creation(data_type, extra):
    with pytest.raises(Exception, match=re.escape(
            "[PLUGIN::BACKTEST] Compiled callbacks of order-by-order data (data types 0, 5 and 6) are not available "
            "yet.")):
        create(stock_config(data_type, **extra), jit=True)
    assert len(list(cv.plugin_backtest_getBacktestEngineList().items())) == 0
