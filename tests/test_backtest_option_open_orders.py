"""The option engine's open orders with queue positions, a table with user order ids and a
"label" column in script and compiled strategies alike, also when nothing is open; and
the order-book level counts a compiled strategy's snapshots must agree in, also with
matching mode 3, where no simulator is fed."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, fd, noop2, unique, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from option_support import extended_snapshots, option_config, reference, snapshot, snapshots

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

V = cv.Void.VOID_VALUE


def engine_with(compiled, config, on_snapshot):
    callbacks = {"initialize": fd(lambda ctx: None, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    return cv.plugin_backtest_createBacktester(unique("opt"), config, callbacks, compiled, reference())


@pytest.mark.parametrize("compiled", [False, True], ids=["script", "compiled"])
def test_queue_positions_are_a_table_with_labels(compiled):
    seen = {}

    def on_snapshot(ctx, msg, ind):
        time = msg.timestamp if compiled else msg["timestamp"]
        queued = cv.plugin_backtest_backtestGetOpenOrders(ctx.engine if compiled else ctx["engine"], V, V, V, True)
        if "empty" not in seen:
            seen["empty"] = queued
            cv.plugin_backtest_submitOrder(engine, ("FC", "SSE", time, 5, 1.0, 0.0, 2, 1, 0), "resting")
        else:
            seen["open"] = queued

    engine = engine_with(compiled, option_config(mode3=False, outputQueuePosition=cv.Int(1)), on_snapshot)
    rows = [snapshot("FC", t, 1.5, 100.0) for t in ("09:30:00.000", "09:30:03.000", "09:30:06.000")]
    cv.plugin_backtest_appendQuotationMsg(engine, (extended_snapshots if compiled else snapshots)(*rows))
    empty, open_ = seen["empty"].to_pandas(), seen["open"].to_pandas()
    assert list(empty.columns) == list(open_.columns)
    assert list(empty.columns)[0] == "orderId" and list(empty.columns)[-1] == "label"
    assert len(empty) == 0
    assert list(open_.orderId) == [1]
    assert list(open_.label) == ["resting"]


@pytest.mark.parametrize("compiled, refused", [(True, True), (False, False)], ids=["compiled", "script"])
def test_matching_mode_3_checks_a_compiled_strategys_level_counts(compiled, refused):
    calls = []
    engine = engine_with(compiled, option_config(), lambda ctx, msg, ind: calls.append(1))
    # Two bid prices, one bid quantity.
    rows = [snapshot("FC", t, 1.5, 100.0, bids=[(1.4, 10), (1.3, 10)]) for t in ("09:30:00.000", "09:30:03.000")]
    rows = [r[:10] + ([10],) + r[11:] for r in rows]
    table = (extended_snapshots if compiled else snapshots)(*rows)
    if refused:
        with pytest.raises(Exception, match=re.escape(BT + "the size of bid price and bid qty must be equal")):
            cv.plugin_backtest_appendQuotationMsg(engine, table)
    else:
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        assert calls == [1]
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e6)
