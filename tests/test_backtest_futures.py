"""A futures backtest from Python: creation with a reference table, quotations into the
futures simulators (or filled at once with matching mode 3), margin and fee checks,
fills booked into long and short books and the maintenance margin. Amounts are computed
by hand from the two contracts of futures_support (IF2401: multiplier 10, margin 0.125,
2.0 per contract; RB2401: multiplier 10, margin 0.25, 0.0625 of the notional)."""
import datetime as dt
import math
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, engine_names, fd, noop1, noop2, noop3, unique, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from futures_support import (SNAPSHOT, X, FuturesStrategy, bar, bars, futures_config, order, reference, snapshot,
                             snapshots)
from simulator_support import table_of

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

MODES = pytest.mark.parametrize("mode3", [True, False], ids=["mode3", "simulator"])
MAINTENANCE = BT + "Maintainance margin has exceeded."
ORDER = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"), ("orderType", "INT"),
         ("price", "DOUBLE"), ("stopPrice", "DOUBLE"), ("orderQty", "LONG"), ("direction", "INT"),
         ("timeInForce", "INT")]


def escape(text):
    return "^" + re.escape(text)


def positional(config, ref, name=None, **given):
    """A futures engine made by createBacktestEngine with no-op callbacks."""
    bar_data = int(config["dataType"]) in (3, 4)
    named = {"initialize": noop1, "beforeTrading": noop1, "onBar": noop3 if bar_data else None,
             "onSnapshot": None if bar_data else noop3, "onOrder": noop2, "onTrade": noop2,
             "afterTrading": noop1, "finalized": noop1}
    named.update(given)
    args = [fd(f, k) if f is not None else None for k, f in named.items()]
    return cv.plugin_backtest_createBacktestEngine(name or unique("fut"), config, ref, *args)


def simulator_symbols(engine_name):
    return sorted(value(cv.MatchingEngineSimulator.get(engine_name + "_backtest").symbol_list))


def reasons(strategy):
    details = strategy.details()
    return dict(zip(details.orderId, details.orderInfo))


# ---- creation and reference data --------------------------------------------------------------

def test_a_stock_dividend_table_is_refused_whatever_its_layout():
    dividends = table_of([("symbol", "STRING")], [("IF2401",)])
    with pytest.raises(Exception, match=escape(BT + "Invalid config: not support stockDividend in futures goods "
                                                    "backtest engine.")):
        positional(futures_config(stockDividend=dividends), reference())
    assert engine_names() == []


@pytest.mark.parametrize("drop, message", [
    ("multiplier", "Invalid security info: can't get column multiplier."),
    ("deliveryCommissionMode", "Invalid security info: can't get column deliveryCommissionMode."),
])
def test_a_reference_table_needs_every_column(drop, message):
    ref = X(f"t = {reference_script()}; dropColumns!(t, \"{drop}\"); t")
    with pytest.raises(Exception, match=escape(BT + message)):
        positional(futures_config(), ref)


def reference_script():
    return ('table(["IF2401", "RB2401"] as symbol, [10.0, 10.0] as multiplier, [0.125, 0.25] as marginRatio, '
            '[1.0, 1.0] as tradeUnit, [1.0, 1.0] as priceUnit, [0.2, 1.0] as priceTick, [2.0, 0.0625] as commission, '
            'int([1, 2]) as deliveryCommissionMode)')


def test_a_mistyped_reference_column_is_named_with_its_expected_type():
    ref = X(reference_script().replace("int([1, 2])", "[1.0, 2.0]"))
    with pytest.raises(Exception, match=escape(BT + "Invalid security info: invalid type of column "
                                                    "deliveryCommissionMode, should be INT type.")):
        positional(futures_config(), ref)


def buy_at_start(qty=1, symbol="IF2401", price=100.0):
    def step(s, ctx, msg):
        s.ids = s.submit(symbol, price, qty, 1)
    return {"09:30:00": step}


def test_a_symbol_listed_twice_keeps_its_last_row():
    ref = reference([("IF2401", 10.0, 0.125, 1.0, 1.0, 0.2, 2.0, 1), ("IF2401", 10.0, 0.125, 1.0, 1.0, 0.2, 5.0, 1)])
    s = FuturesStrategy(futures_config(mode3=True), buy_at_start(qty=3), ref=ref)
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))
    assert [t["totalFee"] for t in s.trades] == [15.0]


def test_an_infinite_multiplier_is_kept_as_null_and_refused_by_the_book():
    ref = reference([("IF2401", math.inf, 0.125, 1.0, 1.0, 0.2, 2.0, 1)])
    s = FuturesStrategy(futures_config(mode3=True), buy_at_start(), ref=ref)
    with pytest.raises(Exception, match=escape(BT + "Invalid security reference data: multiplier is NULL.")):
        s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))


@MODES
def test_an_empty_reference_table_creates_the_engine_and_refuses_the_first_order(mode3):
    s = FuturesStrategy(futures_config(mode3=mode3), buy_at_start(), ref=reference([]))
    with pytest.raises(Exception, match=escape(BT + "Can't get security reference data of symbol IF2401.")):
        s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))


@pytest.mark.parametrize("data_type", [1, 3, 4])
def test_the_simulator_is_named_after_the_engine_and_goes_with_it(data_type):
    name = unique("fut")
    engine = positional(futures_config(data_type), reference(), name=name)
    assert [e[0] for e in cv.MatchingEngineSimulator.list() if e[0].startswith(name)] == [name + "_backtest"]
    cv.plugin_backtest_dropBacktestEngine(engine)
    assert [e[0] for e in cv.MatchingEngineSimulator.list() if e[0].startswith(name)] == []


@pytest.mark.parametrize("data_type", [0, 2, 5, 6])
def test_data_types_other_than_snapshots_and_bars_are_refused(data_type):
    with pytest.raises(Exception, match=escape(BT + "Only support snapshot(1), minute(3) and day(4) data type on "
                                                    "futures engine.")):
        positional(futures_config(data_type), reference())


def test_an_unknown_futures_type_fails_with_the_simulators_text():
    with pytest.raises(Exception, match="exchange must be commodity, equity or universal for future data type"):
        positional(futures_config(futuresType="metals"), reference())
    assert engine_names() == []


# ---- quotations ----------------------------------------------------------------------------------

@pytest.mark.parametrize("config, filled", [
    ({"futuresType": "commodity"}, True),
    ({"futuresType": "equity"}, True),
    ({"futuresType": "universal"}, False),
    ({"strategyGroup": "universal"}, False),
])
def test_prices_reach_the_simulator_at_its_scale(config, filled):
    # 12.34567 and 12.3457 are both 12346 thousandths, but 1234567 and 1234570 hundred-
    # thousandths: a limit buy at the one meets an offer at the other only in thousandths.
    def buy(s, ctx, msg):
        s.ids = s.submit("IF2401", 12.34567, 1, 1)

    s = FuturesStrategy(futures_config(**config), {"09:30:00": buy})
    row = dict(bids=[(12.0, 10)], offers=[(12.3457, 10)])
    s.feed(snapshot("IF2401", "09:30:00.000", 12.3457, **row), snapshot("IF2401", "09:30:03.000", 12.3457, **row))
    assert (1 in s.statuses(s.ids[0])) == filled


def test_a_null_bid_quantity_is_an_empty_level():
    def sell(s, ctx, msg):
        s.ids = s.submit("IF2401", 100.0, 1, 2)

    s = FuturesStrategy(futures_config(), {"09:30:00": sell})
    rows = [snapshot("IF2401", t, 100.0, bids=[(100.0, None)], offers=[(100.4, 5)], total_bid=0)
            for t in ("09:30:00.000", "09:30:03.000")]
    s.feed(*rows)
    assert s.trades == []
    assert s.statuses(s.ids[0]) in ([], [4])


@MODES
@pytest.mark.parametrize("up", [None, math.inf])
def test_a_row_without_a_usable_up_limit_leaves_buys_unlimited(mode3, up):
    def buy(s, ctx, msg):
        s.ids = s.submit("IF2401", 100.4, 1, 1)

    s = FuturesStrategy(futures_config(mode3=mode3), {"09:30:00": buy})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.4, up=up, offers=[(100.4, 10)]),
           snapshot("IF2401", "09:30:03.000", 100.4, up=up, offers=[(100.4, 10)]))
    assert s.statuses(s.ids[0])[-1] == 1


@pytest.mark.parametrize("last", [None, math.inf])
def test_a_row_without_a_usable_last_price_keeps_the_last_price(last):
    def buy(s, ctx, msg):
        s.submit("IF2401", 0.0, 1, 1, order_type=0)

    s = FuturesStrategy(futures_config(mode3=True), {"09:30:03": buy})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", last),
           snapshot("IF2401", "09:30:06.000", 101.0))
    assert [t["tradePrice"] for t in s.trades] == [100.0]


def per_message_engine(config, rows_script, calls):
    """An engine made by createBacktester whose onSnapshot records the time of each message."""
    def on_snapshot(ctx, msg, ind):
        calls.append(value(msg["timestamp"]))

    callbacks = {"initialize": fd(noop1, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    engine = cv.plugin_backtest_createBacktester(unique("fut"), config, callbacks, False, reference())
    cv.plugin_backtest_appendQuotationMsg(engine, X(rows_script))
    cv.plugin_backtest_appendEndMarker(engine)
    return engine


def numbered_rows(n):
    """n snapshot rows of IF2401, one per second from 09:30:00 on 2024.01.02."""
    return (f"n = {n}; table(take(\"IF2401\", n) as symbol, take(\"CFFEX\", n) as symbolSource, "
            f"2024.01.02T09:30:00.000 + (0..(n - 1)) * 1000 as timestamp, take(2024.01.02, n) as tradingDay, "
            f"take(100.0, n) as lastPrice, take(110.0, n) as upLimitPrice, take(90.0, n) as downLimitPrice, "
            f"take(10l, n) as totalBidQty, take(10l, n) as totalOfferQty, "
            f"arrayVector(int(1..n), take(99.8, n)) as bidPrice, arrayVector(int(1..n), take(10l, n)) as bidQty, "
            f"arrayVector(int(1..n), take(100.2, n)) as offerPrice, arrayVector(int(1..n), take(10l, n)) as offerQty, "
            f"take(101.0, n) as highPrice, take(99.0, n) as lowPrice)")


@MODES
@pytest.mark.parametrize("n", [1024, 2049])
def test_every_row_is_handled_once_across_batch_boundaries(mode3, n):
    calls = []
    per_message_engine(futures_config(mode3=mode3), numbered_rows(n), calls)
    assert len(calls) == n
    assert len(set(calls)) == n


def test_matching_mode_3_feeds_no_simulator_yet_prices_move_and_take_profits_fire():
    def entry(s, ctx, msg):
        s.entry = s.submit("IF2401", 100.0, 2, 1, algo=5, stop_price=95.0, take_profit=105.0)

    s = FuturesStrategy(futures_config(mode3=True, enableAlgoOrder=True), {"09:30:00": entry})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 106.0),
           snapshot("IF2401", "09:30:06.000", 106.0))
    assert simulator_symbols(s.name) == []
    closes = [o for o in s.orders if o["direction"] == 3 and o["status"] == 1]
    assert [(o["price"], o["tradeQty"]) for o in closes] == [(105.0, 2)]
    # Opened at 100 and closed at 105: 2 lots x 5 x 10, less 4 fees of 2.0.
    assert s.cash() == pytest.approx(1e6 + 100 - 8)


@MODES
def test_a_row_outside_the_universe_reaches_nothing(mode3):
    seen = []
    s = FuturesStrategy(futures_config(mode3=mode3), onSnapshot=lambda ctx, msg, ind: seen.extend(
        value(k) for k, _ in msg.items()))
    cv.plugin_backtest_setUniverse(s.engine, ["IF2401"])
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("RB2401", "09:30:00.000", 50.0),
           snapshot("IF2401", "09:30:03.000", 100.0))
    assert set(seen) == {"IF2401"}
    assert simulator_symbols(s.name) == ([] if mode3 else ["IF2401"])
    with pytest.raises(Exception, match="Market data for symbol RB2401 has not been received yet"):
        cv.plugin_backtest_submitOrder(s.engine, order("RB2401", dt.datetime(2024, 1, 2, 9, 30, 3), 0.0, 1, 1, 0))


# ---- order checks ---------------------------------------------------------------------------------

@MODES
@pytest.mark.parametrize("cash, accepted", [(508.0, True), (507.99, False)])
def test_an_opening_order_needs_margin_plus_fee(mode3, cash, accepted):
    # 4 lots of IF2401 at 100: margin 0.125 x 100 x 4 x 10 = 500, fee 4 x 2.0 = 8.
    seen = {}

    def buy(s, ctx, msg):
        s.ids = s.submit("IF2401", 100.0, 4, 1)
        seen["cash"] = s.cash()

    s = FuturesStrategy(futures_config(mode3=mode3, cash=cash, outputOrderInfo=True), {"09:30:00": buy})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.4))
    if accepted:
        # Filled at once, or frozen until the simulator fills it: nothing is left either way.
        assert -1 not in s.statuses(s.ids[0])
        assert seen["cash"] == pytest.approx(0.0, abs=1e-9)
    else:
        assert s.statuses(s.ids[0]) == [-1]
        assert reasons(s)[s.ids[0]] == "Insufficient available cash. (Available cash: 507.990000)"
        assert seen["cash"] == pytest.approx(507.99)


@pytest.mark.parametrize("symbol, prices, fees", [
    ("IF2401", (100.0, 105.0), [4.0, 4.0]),       # 2 lots x 2.0, whatever the price
    ("RB2401", (100.0, 105.0), [125.0, 131.25]),  # 0.0625 x price x 2 x 10
])
def test_the_fee_is_per_contract_or_on_the_notional(symbol, prices, fees):
    def buy(s, ctx, msg):
        for price in prices:
            s.submit(symbol, price, 2, 1)

    s = FuturesStrategy(futures_config(mode3=True), {"09:30:00": buy})
    s.feed(snapshot(symbol, "09:30:00.000", 100.0), snapshot(symbol, "09:30:03.000", 100.0))
    assert [t["totalFee"] for t in s.trades] == fees


def test_matching_mode_3_needs_a_last_price_for_orders_not_of_type_5():
    def buy(s, ctx, msg):
        s.submit("RB2401", 0.0, 1, 1, order_type=0)

    s = FuturesStrategy(futures_config(mode3=True), {"09:30:00": buy})
    with pytest.raises(Exception, match=re.escape(BT + "Market data for symbol RB2401 has not been received yet, "
                                                       "and its last price is unavailable.")):
        s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))


def test_algorithm_type_9_closes_what_the_book_covers_and_opens_otherwise():
    def open_long(s, ctx, msg):
        s.submit("IF2401", 100.0, 2, 1)

    def algo(s, ctx, msg):
        s.first = s.submit("IF2401", 100.0, 2, 1, algo=9)
        s.second = s.submit("IF2401", 100.0, 3, 1, algo=9)

    s = FuturesStrategy(futures_config(mode3=True, enableAlgoOrder=True), {"09:30:00": open_long, "09:30:03": algo})
    s.feed(*(snapshot("IF2401", f"09:30:0{k}.000", 100.0) for k in (0, 3, 6)))
    direction = {o["orderId"]: o["direction"] for o in s.orders}
    assert direction[s.first[0]] == 3
    assert direction[s.second[0]] == 1


@MODES
def test_a_closing_take_profit_order_is_refused(mode3):
    def open_long(s, ctx, msg):
        s.submit("IF2401", 100.0, 2, 1)

    def close(s, ctx, msg):
        s.ids = s.submit("IF2401", 100.0, 2, 3, algo=5, stop_price=110.0, take_profit=90.0)

    s = FuturesStrategy(futures_config(mode3=mode3, enableAlgoOrder=True, outputOrderInfo=True),
                        {"09:30:00": open_long, "09:30:03": close})
    s.feed(*(snapshot("IF2401", f"09:30:0{k}.000", 100.0, offers=[(100.0, 10)]) for k in (0, 3, 6)))
    expected = "Invalid algorithm order." if mode3 else "Algorithm orders are not supported for direction 3."
    assert s.statuses(s.ids[0]) == [-1]
    assert reasons(s)[s.ids[0]] == expected


@MODES
def test_the_returned_ids_include_refused_orders(mode3):
    def three(s, ctx, msg):
        time = str(s.now).replace(" ", "T")
        rows = [order("IF2401", time, 100.0, qty, 1) for qty in (1, 10_000, 1)]
        s.ids = [int(value(i)) for i in cv.plugin_backtest_submitOrder(s.engine, table_of(ORDER, rows))]

    s = FuturesStrategy(futures_config(mode3=mode3), {"09:30:00": three})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))
    assert s.ids == [1, 2, 3]
    assert s.statuses(2) == [-1]
    assert -1 not in s.statuses(1) + s.statuses(3)


# ---- booking ------------------------------------------------------------------------------------------

def test_the_last_partial_fill_releases_exactly_what_the_order_froze():
    def buy(s, ctx, msg):
        s.submit("IF2401", 100.4, 10, 1)

    s = FuturesStrategy(futures_config(), {"09:30:00": buy})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.2, offers=[(100.2, 4)]),
           snapshot("IF2401", "09:30:03.000", 100.0, offers=[(100.0, 10)]),
           snapshot("IF2401", "09:30:06.000", 100.0, offers=[(100.0, 10)]))
    fills = [(t["tradePrice"], t["tradeQty"]) for t in s.trades]
    assert sum(q for _, q in fills) == 10
    assert len(fills) >= 2 and any(p != 100.4 for p, _ in fills)
    opened = sum(p * q for p, q in fills)
    # Fees 10 x 2.0; floating (10 x 100 - opened) x 10; margin 0.125 x 100 x 10 x 10.
    assert s.cash() == pytest.approx(1e6 - 20 + (1000 - opened) * 10 - 1250)


def test_a_cancelled_closing_order_gives_its_quantity_back():
    def open_long(s, ctx, msg):
        s.submit("IF2401", 100.2, 5, 1)

    def close(s, ctx, msg):
        # Sells at 109 rest: the best bid is 100.
        s.first = s.submit("IF2401", 109.0, 5, 3)
        s.second = s.submit("IF2401", 109.0, 5, 3)

    def cancel(s, ctx, msg):
        cv.plugin_backtest_cancelOrder(s.engine, cv.Void.VOID_VALUE, s.first)
        s.third = s.submit("IF2401", 109.0, 5, 3)

    s = FuturesStrategy(futures_config(outputOrderInfo=True), {"09:30:00": open_long, "09:30:03": close,
                                                                "09:30:06": cancel})
    s.feed(*(snapshot("IF2401", f"09:30:0{k}.000", 100.2, offers=[(100.2, 10)]) for k in (0, 3, 6, 9)))
    assert s.statuses(s.first[0])[-1] == 2
    assert reasons(s)[s.second[0]] == "Insufficient position to close. (Order quantity: 5, closable position: 0)"
    assert s.third and -1 not in s.statuses(s.third[0])


def test_a_long_and_a_short_book_offset_their_profits_and_add_their_margins():
    def both(s, ctx, msg):
        s.submit("IF2401", 100.0, 2, 1)
        s.submit("IF2401", 100.0, 2, 2)

    s = FuturesStrategy(futures_config(mode3=True), {"09:30:00": both})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 110.0))
    # Fees 4 x 2.0; profits +200 and -200; margins 2 x 0.125 x 110 x 2 x 10.
    assert s.cash() == pytest.approx(1e6 - 8 - 550)


@MODES
def test_on_trade_reports_the_fee_charged_on_the_notional(mode3):
    # 2 lots of RB2401 at 100: fee 0.0625 x 100 x 2 x 10 = 125, margin 0.25 x 2000 = 500.
    def buy(s, ctx, msg):
        s.submit("RB2401", 100.0, 2, 1)

    s = FuturesStrategy(futures_config(mode3=mode3), {"09:30:00": buy})
    rows = [snapshot("RB2401", f"09:30:0{k}.000", 100.0, offers=[(100.0, 10)]) for k in (0, 3)]
    s.feed(*rows)
    assert [(t["tradePrice"], t["totalFee"], t["totalValue"]) for t in s.trades] == [(100.0, 125.0, 2000.0)]
    assert s.cash() == pytest.approx(1e6 - 125 - 500)


def test_a_batch_breaching_the_maintenance_margin_is_booked_before_the_error():
    # Three buys of 2 lots fill at 100 (the offer) with the last price at 20: the first
    # fill alone leaves an equity of 1000 - 4 - 1600, below 0.75 x its margin of 250.
    def buys(s, ctx, msg):
        time = str(s.now).replace(" ", "T")
        s.ids = [1, 2, 3]
        cv.plugin_backtest_submitOrder(s.engine, table_of(ORDER, [order("IF2401", time, 100.0, 2, 1)] * 3))

    s = FuturesStrategy(futures_config(cash=1000.0), {"09:30:00": buys})
    with pytest.raises(Exception, match=escape(MAINTENANCE)):
        s.feed(*(snapshot("IF2401", t, 20.0, bids=[(19.8, 10)], offers=[(100.0, 10)], up=200.0, down=10.0)
                 for t in ("09:30:00.000", "09:30:03.000")))
    assert [s.statuses(i)[-1] for i in s.ids] == [1, 1, 1]
    assert [(t["tradePrice"], t["tradeQty"]) for t in s.trades] == [(100.0, 2)] * 3
    details = s.details()
    assert len(details[details.orderStatus == 1]) == 3


def test_every_order_is_refused_by_the_maintenance_check_once_breached():
    def buy(s, ctx, msg):
        s.submit("IF2401", 100.0, 7, 1)

    def again(s, ctx, msg):
        s.submit("IF2401", 40.0, 1, 4)

    s = FuturesStrategy(futures_config(mode3=True, cash=1000.0), {"09:30:00": buy, "09:30:03": again})
    # 7 lots at 100: margin 875, cost margin x 0.75 = 656.25; at 40 the equity is 1000 - 14 - 4200.
    with pytest.raises(Exception, match=escape(MAINTENANCE)):
        s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 40.0, down=30.0),
               snapshot("IF2401", "09:30:06.000", 40.0, down=30.0))


# ---- compiled mode ----------------------------------------------------------------------------------

def test_compiled_snapshots_arrive_one_call_per_row_without_indicator_values():
    calls = []

    def on_snapshot(ctx, msg, ind):
        calls.append((msg.symbol, ind.is_null(), type(ind).__name__))

    callbacks = {"initialize": fd(noop1, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    engine = cv.plugin_backtest_createBacktester(unique("fut"), futures_config(), callbacks, True, reference())
    symbols = [f"C{k}" for k in range(5)]
    rows = [snapshot(s, "09:30:00.000", 100.0) for s in symbols] + [snapshot("C0", "09:30:03.000", 100.0)]
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    assert [value(c[0]) for c in calls] == symbols
    assert all(c[1] and c[2] == "Bool" for c in calls)


# ---- bars and indicators ------------------------------------------------------------------------------

MINUTES = ["09:31:00.000", "09:32:00.000", "09:33:00.000"]
DAYS = ["2 15:00:00.000", "3 15:00:00.000", "4 15:00:00.000"]


@MODES
@pytest.mark.parametrize("data_type, times", [(3, MINUTES), (4, DAYS)])
def test_bars_fill_orders_and_value_the_books_at_their_close(data_type, times, mode3):
    def buy(s, ctx, msg):
        s.submit("IF2401", 100.4, 2, 1)

    s = FuturesStrategy(futures_config(data_type, mode3=mode3), {times[0].split(" ")[-1][:8]: buy})
    s.feed_bars(*(bar("IF2401", t, close) for t, close in zip(times, (100.0, 100.0, 101.0))))
    cv.plugin_backtest_appendEndMarker(s.engine)
    fills = [(t["tradePrice"], t["tradeQty"]) for t in s.trades]
    assert sum(q for _, q in fills) == 2
    opened = sum(p * q for p, q in fills)
    # Fees 2 x 2.0; floating (2 x 101 - opened) x 10; margin 0.125 x 101 x 2 x 10.
    assert s.cash() == pytest.approx(1e6 - 4 + (202 - opened) * 10 - 252.5)


@pytest.mark.parametrize("data_type, volume, later_bar, heard", [
    # Minute bars: the buy at 110 fills at the later bar, up to 20% of its volume.
    (3, 10_000, True, [1]),
    (3, 10_000, False, []),
    (3, 4, True, []),
    # Day bars: filled or cancelled against the bar of its day at once.
    (4, 10_000, True, [1]),
    (4, 4, True, [2]),
])
def test_a_bar_order_open_at_the_day_end_is_dropped_without_a_message(data_type, volume, later_bar, heard):
    def buy(s, ctx, msg):
        s.ids = s.submit("IF2401", 110.0, 1, 1)

    s = FuturesStrategy(futures_config(data_type), {"09:31:00": buy})
    rows = [bar("IF2401", "09:31:00.000", 100.0, volume)]
    if later_bar:
        rows.append(bar("IF2401", ("" if data_type == 3 else "3 ") + "09:32:00.000", 105.0, volume))
    s.feed_bars(*rows)
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.statuses(s.ids[0]) == heard
    details = s.details()
    assert len(details[(details.orderId == s.ids[0]) & (details.orderStatus == -3)]) == (0 if heard else 1)


def test_bar_indicators_arrive_by_symbol_with_the_bars():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline", {"m": cv._parseExpr("mavg(close, 2)")})

    def on_bar(ctx, msg, ind):
        seen.append((value(msg["IF2401"]["close"]), value(ind["IF2401"]["m"])))

    s = FuturesStrategy(futures_config(3), initialize=initialize, onBar=on_bar)
    s.feed_bars(*(bar("IF2401", f"09:3{k}:00.000", 100.0 + 2 * k) for k in (1, 2, 3)))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert seen[0][0] == 102.0
    assert seen[1:] == [(104.0, 103.0), (106.0, 105.0)]


@pytest.mark.parametrize("data_type, kind, message", [
    (1, "kline", "Only support to subscribe kline(ohlc) in bar data type."),
    (1, "snapshot_kline", "Only support to subscribe snapshot_kline(snapshot_ohlc) in snapshot data type when "
                          "callback for snapshot is 1 or 2."),
    (3, "snapshot", "Only support to subscribe snapshot in snapshot and tick data type."),
])
def test_indicator_kinds_follow_the_data_type(data_type, kind, message):
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], kind, {"m": cv._parseExpr("mavg(lastPrice, 2)")})

    s = FuturesStrategy(futures_config(data_type), initialize=initialize)
    rows = [bar("IF2401", "09:31:00.000", 100.0)] if data_type == 3 else [snapshot("IF2401", "09:30:00.000", 100.0)]
    with pytest.raises(Exception, match=re.escape(BT + message)):
        (s.feed_bars if data_type == 3 else s.feed)(*rows)


def test_compiled_bars_arrive_by_symbol_in_one_call():
    calls = []

    def on_bar(ctx, msg, ind):
        calls.append((sorted(value(k) for k, _ in msg.items()), ind.is_null()))

    callbacks = {"initialize": fd(noop1, "initialize"), "onBar": fd(on_bar, "onBar"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    engine = cv.plugin_backtest_createBacktester(unique("fut"), futures_config(3), callbacks, True, reference())
    rows = [bar(s, f"09:3{k}:00.000", 100.0) for k in (1, 2) for s in ("IF2401", "RB2401")]
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    assert calls == [(["IF2401", "RB2401"], True)] * 2


def test_snapshot_indicators_arrive_with_the_snapshots():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot", {"m": cv._parseExpr("mavg(lastPrice, 2)")})

    def on_snapshot(ctx, msg, ind):
        seen.append(value(ind["IF2401"]["m"]))

    s = FuturesStrategy(initialize=initialize, onSnapshot=on_snapshot)
    s.feed(*(snapshot("IF2401", f"09:30:0{k}.000", 100.0 + k) for k in (0, 3, 6)))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert seen[1:] == [101.5, 104.5]


def test_compiled_snapshots_get_the_indicator_instance_of_their_row():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx.engine, "snapshot", {"m": cv._parseExpr("mavg(lastPrice, 2)")})

    def on_snapshot(ctx, msg, ind):
        seen.append((value(msg.symbol), value(ind.m)))

    callbacks = {"initialize": fd(initialize, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    engine = cv.plugin_backtest_createBacktester(unique("fut"), futures_config(), callbacks, True, reference())
    rows = [snapshot(s, t, p) for t, p in (("09:30:00.000", 100.0), ("09:30:03.000", 102.0))
            for s in ("IF2401", "RB2401")]
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    # The average of two prices exists from each symbol's second row on.
    assert seen == [("IF2401", None), ("RB2401", None), ("IF2401", 101.0), ("RB2401", 101.0)]


SNAPSHOT_BARS = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]


@pytest.mark.parametrize("mode", [1, 2])
def test_bars_cut_from_snapshots_reach_on_bar(mode):
    bars_seen, snapshots_seen = [], []

    def on_bar(ctx, msg, ind):
        bars_seen.append((str(ctx["barTime"])[11:19], value(msg["IF2401"]["close"])))

    def on_snapshot(ctx, msg, ind):
        snapshots_seen.append(1)

    config = futures_config(callbackForSnapshot=cv.Int(mode), frequency=cv.Int(60000))
    s = FuturesStrategy(config, onBar=on_bar, onSnapshot=on_snapshot if mode == 1 else None)
    times = ["09:30:00.000", "09:30:30.000", "09:31:00.000", "09:31:30.000", "09:32:10.000", "09:33:10.000"]
    rows = [snapshot("IF2401", t, 100.0 + k) + (100.0, 100.0 + k, 99.0, 101.0 + k, 10 * (k + 1))
            for k, t in enumerate(times)]
    cv.plugin_backtest_appendQuotationMsg(s.engine, table_of(SNAPSHOT + SNAPSHOT_BARS, rows))
    assert bars_seen and bars_seen[0][0] == "09:31:00"
    assert (len(snapshots_seen) > 0) == (mode == 1)


@pytest.mark.parametrize("mode", [1, 2])
def test_compiled_bars_cut_from_snapshots_arrive_by_symbol(mode):
    bars_seen = []

    def on_bar(ctx, msg, ind):
        bars_seen.append(sorted((value(k), value(m.close)) for k, m in msg.items()))

    callbacks = {"initialize": fd(noop1, "initialize"), "onBar": fd(on_bar, "onBar"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    if mode == 1:
        callbacks["onSnapshot"] = fd(noop3, "onSnapshot")
    config = futures_config(callbackForSnapshot=cv.Int(mode), frequency=cv.Int(60000))
    engine = cv.plugin_backtest_createBacktester(unique("fut"), config, callbacks, True, reference())
    times = ["09:30:00.000", "09:30:30.000", "09:31:10.000", "09:32:10.000"]
    rows = [snapshot(s, t, 100.0 + k) + (100.0, 100.0 + k, 99.0, 101.0 + k, 10) for k, t in enumerate(times)
            for s in ("IF2401", "RB2401")]
    cv.plugin_backtest_appendQuotationMsg(engine, table_of(SNAPSHOT + SNAPSHOT_BARS, rows))
    assert bars_seen
    assert all([s for s, _ in bar_] == ["IF2401", "RB2401"] for bar_ in bars_seen)


# ---- result queries ---------------------------------------------------------------------------------

def test_the_result_queries_answer_for_a_futures_engine():
    # 2 lots of IF2401 filled at 100, a buy at 90 left open; the last price moves to 110.
    def trade(s, ctx, msg):
        s.submit("IF2401", 100.0, 2, 1)
        s.submit("IF2401", 90.0, 1, 1, label="resting")

    s = FuturesStrategy(futures_config(), {"09:30:00": trade})
    s.feed(snapshot("IF2401", "09:30:00.000", 100.0, offers=[(100.0, 2)]),
           snapshot("IF2401", "09:30:03.000", 110.0, offers=[(110.0, 5)]))
    portfolio = cv.plugin_backtest_getTotalPortfolios(s.engine).to_pandas().iloc[0]
    # Floating profit (2 x 110 - 200) x 10; margin 0.125 x 110 x 2 x 10; fees 2 x 2.0.
    assert (portfolio.floatingPnl, portfolio.margin, portfolio.totalFee) == pytest.approx((200.0, 275.0, 4.0))
    open_orders = cv.plugin_backtest_backtestGetOpenOrders(s.engine).to_pandas()
    assert list(zip(open_orders.price, open_orders.openQty, open_orders.label)) == [(90.0, 1, "resting")]
    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas()
    assert list(summary.columns)[-4:] == ["benchmarkReturn", "turnoverRate", "dailyWinningRate", "maxMarginRatio"]
    assert len(cv.plugin_backtest_getDailyTotalPortfolios(s.engine).to_pandas()) == 0


# ---- level arrays over several batches of rows -------------------------------------------------------------------

def rows_over_batches():
    """More than two batches of snapshot rows of the two contracts, 0 to 4 levels a side."""
    rows = []
    for i in range(2100):
        k = 30 * 60 + i
        price = 100.0 + (i % 64) * 0.25
        rows.append(snapshot(("IF2401", "RB2401")[i % 2], f"{9 + k // 3600:02d}:{k // 60 % 60:02d}:{k % 60:02d}.000",
                             price, bids=[(price - 0.25 * (level + 1), 100 + i + level) for level in range(i % 5)],
                             offers=[(price + 0.25 * (level + 1), 200 + i + level) for level in range((i + 2) % 5)]))
    return rows


def row_levels(row):
    """bidPrice, bidQty, offerPrice and offerQty of a `snapshot` row."""
    return [list(row[9]), list(row[10]), list(row[11]), list(row[12])]


LEVEL_KEYS = ("bidPrice", "bidQty", "offerPrice", "offerQty")


@pytest.mark.parametrize("jit", [False, True], ids=["messages kept to the end", "compiled messages"])
def test_snapshot_messages_carry_each_rows_levels_across_batches(jit):
    # Every message holds its own row's levels, wherever in which batch the row falls and
    # however many levels the rows before it had: kept past their call (messages by
    # symbol, createBacktestEngine), or read at each call (compiled).
    rows = rows_over_batches()
    seen = []
    if jit:
        def on_snapshot(ctx, msg, ind):
            seen.append([getattr(msg, key).to_list() for key in LEVEL_KEYS])

        engine = cv.plugin_backtest_createBacktester(unique("fut_levels"), futures_config(), {
            "initialize": fd(noop1, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
            "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}, True, reference())
    else:
        def on_snapshot(ctx, msg, ind):
            seen.extend(m for _, m in msg.items())

        engine = FuturesStrategy(onSnapshot=on_snapshot).engine
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    if not jit:
        seen = [[m[key].to_list() for key in LEVEL_KEYS] for m in seen]
    assert len(seen) == len(rows)
    assert [i for i, (s, r) in enumerate(zip(seen, rows)) if s != row_levels(r)] == []
