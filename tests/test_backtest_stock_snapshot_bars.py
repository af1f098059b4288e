"""Bars cut from stock snapshots (callbackForSnapshot 1 and 2) reaching onBar: a compiled
strategy gets the compiled context, compiled bar messages by symbol and its
snapshot_kline indicator instances (or the null marker without a subscription), as its
script twin gets dictionaries; the last bar, which never closes, arrives at the end of
the data (an END row or appendEndMarker) with its own bar time."""
import pytest

import _corvalithcpp as cv
from backtest_support import SNAPSHOT, create, noop3, stock_config, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import table_of, ts

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

BAR_COLUMNS = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]
SYMBOLS = ("600000.XSHG", "000001.XSHE")
# Four one-minute bars: 09:30 (two snapshots), 09:31, 09:32 and 09:33, which never closes.
TIMES = ["09:30:00.000", "09:30:30.000", "09:31:10.000", "09:32:10.000", "09:33:10.000"]


def quotation(end_row):
    rows = [(s, s[-4:], ts(t), 10.0 + k, 20.0, 5.0, 100, 100, [9.9], [100], [10.1], [100], 10.0, 10.0 + k, 9.0,
             11.0, 10) for k, t in enumerate(TIMES) for s in SYMBOLS]
    if end_row:
        rows.append(("END", "XSHG", ts("15:00:00.000"), 0.0, 0.0, 0.0, 0, 0, [], [], [], [], 0.0, 0.0, 0.0, 0.0, 0))
    return table_of(SNAPSHOT + BAR_COLUMNS, rows)


def run(mode, compiled, indicator, end_row):
    """The (bar time, closes by symbol, indicator by symbol or None) of every onBar call."""
    seen = []

    def initialize(ctx):
        if indicator:
            engine = ctx.engine if compiled else ctx["engine"]
            cv.plugin_backtest_subscribeIndicator(engine, "snapshot_kline", {"m": cv._parseExpr("mavg(close, 2)")})

    def read(row, name):
        return value(getattr(row, name) if compiled else row[name])

    def on_bar(ctx, msg, ind):
        bar_time = str(value(ctx.barTime if compiled else ctx["barTime"]))[11:19]
        closes = {value(k): read(m, "close") for k, m in msg.items()}
        if compiled and not indicator:
            # The "no indicator" marker: a null BOOL.
            assert ind.is_null()
            values = None
        else:
            values = {value(k): read(v, "m") for k, v in ind.items()} if indicator else None
        seen.append((bar_time, closes, values))

    config = stock_config(1, callbackForSnapshot=cv.Int(mode), frequency=cv.Int(60000))
    engine = create(config, jit=compiled, initialize=initialize, onBar=on_bar,
                    onSnapshot=noop3 if mode == 1 else None)
    cv.plugin_backtest_appendQuotationMsg(engine, quotation(end_row))
    if not end_row:
        cv.plugin_backtest_appendEndMarker(engine)
    return seen


@pytest.mark.parametrize("end_row", [False, True], ids=["end marker", "END row"])
@pytest.mark.parametrize("indicator", [False, True], ids=["plain", "indicator"])
@pytest.mark.parametrize("mode", [1, 2])
def test_compiled_strategies_get_the_bars_their_script_twin_gets(mode, indicator, end_row):
    compiled = run(mode, True, indicator, end_row)
    assert compiled == run(mode, False, indicator, end_row)
    # Each bar at the end of its minute, the last one too.
    assert [b for b, _, _ in compiled] == ["09:31:00", "09:32:00", "09:33:00", "09:34:00"]
    assert [sorted(c) for _, c, _ in compiled] == [sorted(SYMBOLS)] * 4
    # The close of a bar is its last snapshot's; the indicator averages two bar closes.
    assert [c["600000.XSHG"] for _, c, _ in compiled] == [11.0, 12.0, 13.0, 14.0]
    if indicator:
        assert [v["000001.XSHE"] for _, _, v in compiled] == [None, 11.5, 12.5, 13.5]
