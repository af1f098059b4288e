"""Quotation rows and settings a backtest must not trade on: a row outside the backtest
window is skipped alone, and input that cannot be right is refused with a message that
names the setting or the row."""
import pytest

import _corvalithcpp as cv
import futures_support as fs
from backtest_support import TICK_WITH_SNAPSHOTS, bars, create, snapshots, stock_config, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import table_of, ts

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


# ---- a row outside the window is skipped alone --------------------------------------------------

def stock_bars_with_an_early_row():
    seen = []

    def onBar(ctx, msg, ind):
        seen.extend((value(s), str(b["tradeTime"])[11:16], value(b["close"])) for s, b in msg.items())

    engine = create(onBar=onBar)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        ("A.XSHG", "09:31:00.000", 1.0, 1.0, 1.0, 1.0, 100), ("A.XSHG", "09:32:00.000", 2.0, 2.0, 2.0, 2.0, 100),
        ("B.XSHG", "2023.12.29T09:32:00.000", 9.0, 9.0, 9.0, 9.0, 100),
        ("A.XSHG", "09:33:00.000", 3.0, 3.0, 3.0, 3.0, 100)))
    cv.plugin_backtest_appendEndMarker(engine)
    return seen


def stock_snapshots_with_a_late_row():
    seen = []

    def onSnapshot(ctx, msg, ind):
        seen.append((value(msg["symbol"]), str(msg["timestamp"])[11:19], value(msg["lastPrice"])))

    engine = create(stock_config(1), onSnapshot=onSnapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        {"symbol": "A.XSHG", "time": "09:30:00.000", "last": 10.0},
        {"symbol": "A.XSHG", "time": "2024.02.05T09:30:03.000", "last": 99.0},
        {"symbol": "A.XSHG", "time": "09:30:06.000", "last": 11.0},
        {"symbol": "A.XSHG", "time": "09:30:09.000", "last": 12.0}))
    cv.plugin_backtest_appendEndMarker(engine)
    return seen


def futures_snapshots_with_a_trading_day_far_ahead():
    seen = []

    def onSnapshot(ctx, msg, ind):
        seen.extend((value(s), str(ctx["tradeTime"])[11:19], value(m["lastPrice"])) for s, m in msg.items())

    s = fs.FuturesStrategy(fs.futures_config(), onSnapshot=onSnapshot)
    s.feed(fs.snapshot("IF2401", "09:30:00.000", 100.0), fs.snapshot("IF2401", "09:30:03.000", 99.0, day="2024.06.03"),
           fs.snapshot("IF2401", "09:30:06.000", 102.0), fs.snapshot("IF2401", "09:30:09.000", 103.0))
    cv.plugin_backtest_appendEndMarker(s.engine)
    return seen


def ticks_with_snapshots_with_rows_on_both_sides():
    seen = []

    def onSnapshot(ctx, msg, ind):
        seen.append((str(msg["timestamp"])[11:19], value(msg["lastPrice"])))

    def snapshot(time, last):
        return ("600000.XSHG", 0, ts(time), 2, 0, None, 0, 0, 0, 0, 1, 0, last, 11.0, 9.0, 100, 100, [last - 0.01],
                [100], [last + 0.01], [100])

    engine = create(stock_config(6), onSnapshot=onSnapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, table_of(TICK_WITH_SNAPSHOTS, [
        snapshot("09:30:00.000", 10.0), snapshot("09:30:00.000", 10.5), snapshot("2023.12.29T09:30:00.000", 9.0),
        snapshot("09:30:03.000", 11.0), snapshot("2024.02.05T09:30:00.000", 99.0), snapshot("09:30:06.000", 12.0)]))
    cv.plugin_backtest_appendEndMarker(engine)
    return seen


@pytest.mark.parametrize("run, delivered", [
    (stock_bars_with_an_early_row, [("A.XSHG", "09:31", 1.0), ("A.XSHG", "09:32", 2.0), ("A.XSHG", "09:33", 3.0)]),
    (stock_snapshots_with_a_late_row,
     [("A.XSHG", "09:30:00", 10.0), ("A.XSHG", "09:30:06", 11.0), ("A.XSHG", "09:30:09", 12.0)]),
    (futures_snapshots_with_a_trading_day_far_ahead,
     [("IF2401", "09:30:00", 100.0), ("IF2401", "09:30:06", 102.0), ("IF2401", "09:30:09", 103.0)]),
    (ticks_with_snapshots_with_rows_on_both_sides,
     [("09:30:00", 10.0), ("09:30:00", 10.5), ("09:30:03", 11.0), ("09:30:06", 12.0)]),
], ids=["stock bar before the start", "stock snapshot after the end", "futures trading day far ahead",
        "ticks with snapshots on both sides"])
def test_a_row_outside_the_window_between_rows_inside_it_is_skipped_alone(run, delivered):
    assert run() == delivered
