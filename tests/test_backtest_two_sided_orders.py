"""Two-sided orders (algorithm type 8) on futures and option engines: one order with a bid
side and an ask side becomes a mother record with two children in the simulator; the
children show in the open orders, a cancel of the mother cancels both, and onOrder and
onTrade receive the mother's two-sided message."""
import re

import pytest

import _corvalithcpp as cv
import futures_support as fut
import option_support as opt
from backtest_support import BT, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

# (strategy class, configuration maker, snapshot maker, symbol, bid price, ask price).
# The bid side fills against the second snapshot's offer; the ask side is far above the
# book and stays open until it is cancelled.
KINDS = {
    "futures": (fut.FuturesStrategy, fut.futures_config, lambda sym, t, **kw: fut.snapshot(sym, t, 100.0, **kw),
                "IF2401", 99.8, 109.0),
    "option": (opt.OptionStrategy, lambda **kw: opt.option_config(mode3=False, **kw),
               lambda sym, t, **kw: opt.snapshot(sym, t, 1.5, 100.0, **kw), "FC", 1.5, 3.0),
}


def two_sided(symbol, time, bid_price, bid_qty, ask_price, ask_qty, source="CFFEX", bid_flag=1, ask_flag=2):
    """symbol, symbolSource, timestamp, orderType, bidOffsetFlag, bidPrice, bidQty,
    askOffsetFlag, askPrice, askQty, bidDifftolerance, askDifftolerance, quantityAllowed."""
    return (symbol, source, time, 5, bid_flag, bid_price, bid_qty, ask_flag, ask_price, ask_qty, 0.0, 0.0, True)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_two_sided_order_fills_one_side_and_cancels_as_one(kind):
    strategy, config, snap, symbol, bid, ask = KINDS[kind]
    seen = {}

    def place(s, ctx, msg):
        ids = cv.plugin_backtest_submitOrder(s.engine, two_sided(symbol, s.now, bid, 2, ask, 3), "pair", cv.Int(8))
        s.mother = [int(value(i)) for i in ids]
        seen["open"] = cv.plugin_backtest_backtestGetOpenOrders(s.engine).to_pandas()

    def cancel(s, ctx, msg):
        cv.plugin_backtest_cancelOrder(s.engine, "", [s.mother[0]])
        seen["after"] = cv.plugin_backtest_backtestGetOpenOrders(s.engine).to_pandas()

    s = strategy(config(enableAlgoOrder=True), {"09:30:00": place, "09:30:06": cancel})
    s.feed(snap(symbol, "09:30:00.000"), snap(symbol, "09:30:03.000", offers=[(bid, 10)]),
           snap(symbol, "09:30:06.000"), snap(symbol, "09:30:09.000"))

    # One id for the submission; its two children follow it and are what the simulator holds.
    (mother,) = s.mother
    open_orders = seen["open"]
    assert list(open_orders.orderId) == [mother + 1, mother + 2]
    assert list(open_orders.direction) == [1, 2]
    assert list(open_orders.totalQty) == [2, 3]
    assert list(open_orders.label) == ["pair", "pair"]
    assert seen["after"].empty

    # Every event reaches the strategy as the mother's two-sided message.
    assert [o["orderId"] for o in s.orders] == [mother, mother]
    filled, cancelled = s.orders
    assert (filled["bidOrderStatus"], filled["askOrderStatus"], filled["orderStatus"]) == (1, 4, 0)
    assert (filled["bidTradeVolume"], filled["askVolumeRemain"]) == (2, 3)
    assert (cancelled["bidOrderStatus"], cancelled["askOrderStatus"], cancelled["orderStatus"]) == (1, 2, 1)
    assert cancelled["askVolumeRemain"] == 0
    assert (filled["bidOrderId"], filled["askOrderId"]) == (mother + 1, mother + 2)
    assert "symbol" not in filled and "label" not in filled
    assert [t["orderId"] for t in s.trades] == [mother]

    # The trade details name the children, each with its mother.
    details = s.details()
    assert list(details.orderId) == [mother + 1, mother + 2]
    assert list(details.orderStatus) == [1, 2]
    assert list(details.motherOrderId) == [mother, mother]


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("change, message", [
    (dict(bid_flag=2), "Invalid bid order direction, should be 1 or 3."),
    (dict(ask_flag=1), "Invalid ask order direction, should be 2 or 4."),
    (dict(bid_qty=0), "Order bid qty and ask qty must greater than zero."),
], ids=["bid-flag", "ask-flag", "bid-qty"])
def test_a_malformed_two_sided_order_fails_with_its_reason(kind, change, message):
    strategy, config, snap, symbol, bid, ask = KINDS[kind]
    seen = {}

    def place(s, ctx, msg):
        fields = dict(bid_price=bid, bid_qty=2, ask_price=ask, ask_qty=3)
        fields.update(change)
        try:
            cv.plugin_backtest_submitOrder(s.engine, two_sided(symbol, s.now, **fields), "", cv.Int(8))
        except Exception as e:  # noqa: BLE001 (the type is checked below)
            seen["error"] = e

    s = strategy(config(enableAlgoOrder=True), {"09:30:00": place})
    s.feed(snap(symbol, "09:30:00.000"), snap(symbol, "09:30:03.000"))
    assert not isinstance(seen["error"], (IndexError, KeyError, TypeError))
    assert str(seen["error"]) == BT + message


def test_a_plain_futures_layout_is_refused_for_a_two_sided_order():
    seen = {}

    def place(s, ctx, msg):
        with pytest.raises(Exception, match=re.escape(BT + "Algorithm user order msg need symbol, symbolSource, "
                                                            "timestamp, orderType, bidOffsetFlag")) as caught:
            cv.plugin_backtest_submitOrder(s.engine, fut.order("IF2401", s.now, 100.0, 1, 1), "", cv.Int(8))
        seen["type"] = caught.type

    s = fut.FuturesStrategy(fut.futures_config(enableAlgoOrder=True), {"09:30:00": place})
    s.feed(fut.snapshot("IF2401", "09:30:00.000", 100.0), fut.snapshot("IF2401", "09:30:03.000", 100.0))
    assert seen["type"] is not IndexError
