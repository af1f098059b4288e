"""A stock backtest trading from Python: orders checked against cash and closable shares,
fills booked from the bar simulator and from quotation-only matching, cancels, the day
end, dividends and the strategies that run from the first quotation to trade details."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import (BT, Strategy, bars, cash, create, minute, snapshots, stock_config, ticks, trade_details,
                              unique, value)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)


pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


# ---- order checks ------------------------------------------------------------------------------------

def test_a_limit_buy_is_valued_at_its_own_price_any_other_at_the_last_price():
    def orders(s, ctx, msg):
        s.ids = s.submit("600000.XSHG", 100, 30.0, 1, order_type=5) + s.submit("600000.XSHG", 100, 30.0, 1, order_type=0)

    s = Strategy({"09:31": orders}, config=stock_config(cash=2000.0))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    limit, market = s.ids
    refused = [o for o in s.orders if o["orderId"] == limit]
    assert refused[-1]["status"] == -1
    assert -1 not in s.statuses(market)


def test_two_sells_of_the_same_shares_leave_the_second_refused():
    def buy(s, ctx, msg):
        s.submit("600000.XSHG", 300, 10.5, 1)

    def sell(s, ctx, msg):
        s.sells = s.submit("600000.XSHG", 200, 10.0, 3) + s.submit("600000.XSHG", 200, 10.0, 3)

    s = Strategy({"09:31": buy, "09:33": sell}, config=stock_config(outputOrderInfo=True))
    s.feed(*(minute(2, f"09:3{m}", 10.0) for m in range(1, 5)))
    first, second = s.sells
    assert -1 not in s.statuses(first)
    details = trade_details(s.engine)
    refusal = details[(details.orderId == second) & (details.orderStatus == -1)]
    assert list(refusal.orderInfo) == ["Insufficient position to close. (Order quantity: 200, closable position: 100)"]


def test_quotation_only_matching_books_a_buy_before_the_call_returns():
    seen = {}

    def buy(s, ctx, msg):
        s.submit("600000.XSHG", 100, 10.0, 1)
        seen["cash"] = cash(s.engine)

    s = Strategy({"09:31": buy}, config=stock_config(matchingMode=cv.Int(3), commission=0.001))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    assert seen["cash"] == pytest.approx(1e6 - 1000 - 1.0)
    assert [t["tradeQty"] for t in s.trades] == [100]


def test_a_cancel_after_a_partial_fill_returns_the_rest_of_the_frozen_cash():
    def buy(s, ctx, msg):
        s.order = s.submit("600000.XSHG", 1000, 10.5, 1)[0]

    def cancel(s, ctx, msg):
        cv.plugin_backtest_cancelOrder(s.engine, cv.Void.VOID_VALUE, [s.order])

    s = Strategy({"09:31": buy, "09:33": cancel}, config=stock_config(commission=0.0))
    # 20% of a bar's volume fills: 200 shares at 10.5 on the 09:32 bar, none on 09:33.
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0, volume=1000), minute(2, "09:33", 10.0, volume=0),
           minute(2, "09:34", 10.0))
    assert sum(t["tradeQty"] for t in s.trades) == 200
    assert s.statuses(s.order)[-1] == 2
    assert cash(s.engine) == pytest.approx(1e6 - 200 * 10.5)


def test_an_order_submitted_from_on_order_during_a_submission_leaves_the_rest_of_that_submission_whole():
    # The first order of a two-order submission is refused at once; onOrder hears of it and
    # submits another while the outer submission still has its second order to send.
    class Resubmitting(Strategy):
        def on_order(self, ctx, order):
            super().on_order(ctx, order)
            if value(order["status"]) == -1 and not hasattr(self, "inner"):
                self.inner = self.submit("600000.XSHG", 300, 10.5, 1)

    def both(s, ctx, msg):
        message = (["600000.XSHG"] * 2, [s.now] * 2, [5, 5], [10.5, 10.5], [100, 200], [3, 1])
        s.outer = list(value(cv.plugin_backtest_submitOrder(s.engine, message)))

    s = Resubmitting({"09:31": both})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0), minute(2, "09:33", 10.0))
    refused_sell, outer_buy = map(int, s.outer)
    (inner_buy,) = map(int, s.inner)
    assert s.statuses(refused_sell) == [-1]
    assert inner_buy == outer_buy + 1
    filled = {t["orderId"]: 0 for t in s.trades}
    for t in s.trades:
        filled[t["orderId"]] += t["tradeQty"]
    assert filled == {outer_buy: 200, inner_buy: 300}


def test_an_order_with_only_its_message_takes_the_empty_label_and_type_zero():
    def buy(s, ctx, msg):
        s.ids = s.submit("600000.XSHG", 100, 10.5, 1)

    s = Strategy({"09:31": buy})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    details = trade_details(s.engine)
    assert list(details["label"]) == [""] * len(details)


def test_orders_and_cancels_of_an_engine_whose_simulator_was_dropped_are_refused():
    # The engine's simulator is listed with the others, so a user may drop it: its orders
    # and cancels then name no simulator, and each call says so.
    name = unique("dropped")

    def buy(s, ctx, msg):
        s.order = s.submit("600000.XSHG", 100, 9.0, 1)[0]

    def drop_then_trade(s, ctx, msg):
        cv.MatchingEngineSimulator.get(name + "_backtest").drop()
        s.refusals = []
        for call in (lambda: s.submit("600000.XSHG", 100, 9.0, 1),
                     lambda: cv.plugin_backtest_cancelOrder(s.engine, cv.Void.VOID_VALUE, [s.order])):
            with pytest.raises(Exception) as refusal:
                call()
            s.refusals.append(str(refusal.value))

    s = Strategy({"09:31": buy, "09:32": drop_then_trade}, name=name)
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0), minute(2, "09:33", 10.0))
    assert len(s.refusals) == 2
    assert all("must pass a engine to insertMsg" in text for text in s.refusals), s.refusals


# ---- what onOrder hears of an order on bars -----------------------------------------------------------

def one_price(day, hhmm, price, volume):
    return ("600000.XSHG", f"{day} {hhmm}:00.000", price, price, price, price, volume)


@pytest.mark.parametrize("data_type, price, order_type, volume, later_bar, heard", [
    # Minute bars: a limit order meets the bars later than its own time and fills at its own
    # price once a bar's low reaches it; a market order fills at once at the latest close.
    (3, 11.0, 5, 10_000, True, [(1, 11.0)]),
    (3, 10.5, 5, 10_000, True, [(1, 10.5)]),
    (3, 10.0, 5, 10_000, True, []),
    (3, 0.0, 0, 10_000, True, [(1, 10.0)]),
    (3, 0.0, 0, 10_000, False, [(1, 10.0)]),
    (3, 11.0, 5, 10_000, False, []),
    # 20% of a bar's volume may fill, rounded down to lots of 100: 499 gives no lot, 500 one.
    (3, 11.0, 5, 499, True, []),
    (3, 11.0, 5, 500, True, [(1, 11.0)]),
    # Day bars: every order is filled or cancelled against the bar of its day at once.
    (4, 11.0, 5, 10_000, True, [(1, 11.0)]),
    (4, 11.0, 5, 10_000, False, [(1, 11.0)]),
    (4, 9.0, 5, 10_000, True, [(2, 0.0)]),
    (4, 0.0, 0, 10_000, True, [(1, 10.0)]),
    (4, 11.0, 5, 499, True, [(2, 0.0)]),
])
def test_a_bar_order_is_heard_of_when_it_trades_or_ends_and_an_open_one_at_the_day_end_only(
        data_type, price, order_type, volume, later_bar, heard):
    """One-price bars at 10.0 then (the same day for minute bars, the next day for day bars)
    10.5; a buy of 100 on the first. Accepted orders on bars get no acceptance message: an
    order that neither trades nor ends stays open without a word until the day end drops
    it, which only the trade details show (status -3) while its cash comes back."""
    def buy(s, ctx, msg):
        s.ids = s.submit("600000.XSHG", 100, price, 1, order_type=order_type)

    s = Strategy({"09:31": buy}, config=stock_config(data_type, outputOrderInfo=True))
    rows = [one_price(2, "09:31", 10.0, volume)]
    if later_bar:
        rows.append(one_price(2 if data_type == 3 else 3, "09:32", 10.5, volume))
    s.feed(*rows)
    cv.plugin_backtest_appendEndMarker(s.engine)
    order_id = s.ids[0]
    assert [(o["status"], o["tradeValue"] / 100) for o in s.orders if o["orderId"] == order_id] == heard
    details = trade_details(s.engine)
    dropped = list(details[(details.orderId == order_id) & (details.orderStatus == -3)].tradeQty)
    assert dropped == ([] if heard else [100])
    if not heard:
        assert cash(s.engine) == 1e6


# ---- day end ------------------------------------------------------------------------------------------

def test_an_unfilled_order_gives_its_cash_back_at_the_day_end_and_ids_go_on():
    def buy(s, ctx, msg):
        s.first = s.submit("600000.XSHG", 100, 9.0, 1)

    def next_day(s, ctx, msg):
        s.second = s.submit("600000.XSHG", 100, 9.0, 1)

    s = Strategy({"09:31": buy, "09:35": next_day})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    assert cash(s.engine) == pytest.approx(1e6 - 900)
    s.feed(minute(3, "09:35", 10.0), minute(3, "09:36", 10.0))
    assert s.second[0] > s.first[0]
    assert cash(s.engine) == pytest.approx(1e6 - 900)


@pytest.mark.parametrize("last_bar, symbol, ended", [
    ("14:59", "600000.XSHG", (-3, "")),
    ("15:00", "600000.XSHG", (-1, "User orders must be placed during trading hours.")),
    # Only a bar of the order's own symbol refuses it.
    ("15:00", "600001.XSHG", (-3, "")),
])
def test_an_order_resting_at_a_15_00_minute_bar_is_refused_there_instead_of_ended_by_the_day(last_bar, symbol, ended):
    def buy(s, ctx, msg):
        s.ids = s.submit("600000.XSHG", 100, 9.0, 1)

    s = Strategy({"09:31": buy}, config=stock_config(outputOrderInfo=True))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0), minute(2, last_bar, 10.0, symbol=symbol),
           minute(3, "09:31", 10.0))
    details = trade_details(s.engine)
    assert list(zip(details.orderStatus, details.orderInfo)) == [ended]
    assert s.statuses(s.ids[0]) == ([-1] if ended[0] == -1 else [])
    assert cash(s.engine) == 1e6


def test_after_a_manual_settlement_day_changes_no_longer_end_days():
    days = []
    s = Strategy(afterTrading=lambda ctx: days.append(str(ctx["tradeDate"])))
    cv.plugin_backtest_setSimulatorTradingMode(s.engine, False)
    s.feed(minute(2, "09:31", 10.0))
    cv.plugin_backtest_triggerDailySettlement(s.engine)
    assert len(days) == 1
    s.feed(minute(3, "09:31", 10.0), minute(4, "09:31", 10.0))
    assert len(days) == 1


def test_a_shenzhen_growth_board_symbol_needs_a_previous_close():
    config = stock_config(5, frequency=cv.Int(3000))
    engine = create(config)
    rows = ticks(("300001.XSHE", 1, "09:30:01.000", 0, 2, 10.0, 100, 1, 0, 1, 1, 1),
                 ("300001.XSHE", 1, "09:30:02.000", 0, 2, 10.0, 100, 2, 0, 1, 1, 2))
    with pytest.raises(Exception, match="Can't find the previous close price for 300001.XSHE"):
        cv.plugin_backtest_appendQuotationMsg(engine, rows)


def test_bonus_shares_are_truncated_per_position():
    dividends = cv._global_exec(
        'table(["600000.XSHG", "600001.XSHG"] as symbol, [2024.01.01, 2024.01.01] as endDate, '
        '[2024.01.01, 2024.01.01] as annDate, [2024.01.02, 2024.01.02] as recordDate, '
        '[2024.01.04, 2024.01.04] as exDate, [2024.01.04, 2024.01.04] as payDate, '
        '[2024.01.05, 2024.01.05] as divListDate, [0.3, 0.3] as bonusRatio, [0.0, 0.0] as capitalConversion, '
        '[0.0, 0.0] as afterTaxCashDiv, [0.0, 0.0] as allotPrice, [0.0, 0.0] as allotRatio)')

    def buy(s, ctx, msg):
        s.submit("600000.XSHG", 150, 10.0, 1)
        s.submit("600001.XSHG", 155, 10.0, 1)

    def sell_all(s, ctx, msg):
        s.submit("600000.XSHG", 999, 10.0, 3)
        s.submit("600001.XSHG", 999, 10.0, 3)

    s = Strategy({"09:31": buy, "09:40": sell_all},
                 config=stock_config(matchingMode=cv.Int(3), stockDividend=dividends, outputOrderInfo=True))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:31", 10.0, symbol="600001.XSHG"))
    s.feed(minute(3, "09:32", 10.0), minute(4, "09:32", 10.0), minute(5, "09:32", 10.0),
           minute(5, "09:40", 10.0), minute(5, "09:40", 10.0, symbol="600001.XSHG"), minute(5, "09:41", 10.0))
    details = trade_details(s.engine)
    # 150 + 45 and 155 + 46 (46.5 truncated) shares after the listing date.
    assert sorted(details[details.orderStatus == -1].orderInfo) == [
        "Insufficient position to close. (Order quantity: 999, closable position: 195)",
        "Insufficient position to close. (Order quantity: 999, closable position: 201)"]


# ---- strategies from the first quotation to trade details ---------------------------------------------

def python_strategy(kind, compiled):
    """Buys 100 shares once, at the bar's close + 0.5 or the snapshot's best offer. A
    compiled strategy reads instances (msg.close, ctx.engine), an interpreted one
    dictionaries."""
    held = []

    def buy(ctx, symbol, time, price):
        engine = ctx.engine if compiled else ctx["engine"]
        cv.plugin_backtest_submitOrder(engine, (value(symbol), time, 5, float(value(price)), 100, 1), "entry")
        held.append(True)

    def on_bar(ctx, msg, ind):
        for sym, bar in msg.items():
            if not held:
                close = bar.close if compiled else bar["close"]
                buy(ctx, sym, bar.tradeTime if compiled else bar["tradeTime"], value(close) + 0.5)

    def on_snapshot(ctx, msg, ind):
        if not held:
            if compiled:
                buy(ctx, msg.symbol, msg.timestamp, value(msg.offerPrice)[0])
            else:
                buy(ctx, msg["symbol"], msg["timestamp"], value(msg["offerPrice"])[0])

    return {"onBar": on_bar} if kind == "bars" else {"onSnapshot": on_snapshot}


def script_strategy(kind, compiled):
    get = (lambda obj, key: f"{obj}.{key}") if compiled else (lambda obj, key: f'{obj}["{key}"]')
    held, engine = get("ctx", "held"), get("ctx", "engine")
    head = ("@jit def" if compiled else "def") + " (mutable ctx, msg, ind) { "
    if kind == "bars":
        bar = "msg[sym]"
        body = (f"for (sym in msg.keys()) {{ if (!{held}) {{ BacktestPlugin::submitOrder({engine}, (sym, "
                f"{get(bar, 'tradeTime')}, 5, {get(bar, 'close')} + 0.5, 100, 1), \"entry\"); {held} = true }} }}")
        return {"onBar": head + body + " }"}
    body = (f"if (!{held}) {{ BacktestPlugin::submitOrder({engine}, ({get('msg', 'symbol')}, {get('msg', 'timestamp')}, "
            f"5, {get('msg', 'offerPrice')}[0], 100, 1), \"entry\"); {held} = true }}")
    return {"onSnapshot": head + body + " }"}


def quotations(kind):
    if kind == "bars":
        return bars(*(minute(2, f"09:3{m}", 10.0) for m in range(1, 5)))
    return snapshots(*(dict(symbol="600000.XSHG", time=f"09:3{m}:00.000", last=10.0, bids=[(9.9, 1000)],
                            offers=[(10.1, 1000), (10.2, 500)], totalBid=1000, totalOffer=1500) for m in range(1, 5)))


@pytest.mark.parametrize("kind", ["bars", "snapshots"])
@pytest.mark.parametrize("form", ["python", "script"])
@pytest.mark.parametrize("compiled", [False, True], ids=["interpreted", "compiled"])
def test_a_strategy_runs_from_the_first_quotation_to_its_trades(kind, form, compiled):
    callbacks = (python_strategy if form == "python" else script_strategy)(kind, compiled)
    config = stock_config(3 if kind == "bars" else 1, context={"held": False, "note": "x"})
    engine = create(config, jit=compiled, **callbacks)
    cv.plugin_backtest_appendQuotationMsg(engine, quotations(kind))
    cv.plugin_backtest_appendEndMarker(engine)
    details = trade_details(engine)
    filled = details[details.orderStatus == 1]
    assert list(filled.label) == ["entry"]
    assert list(filled.tradeQty) == [100]
    assert cash(engine) < 1e6


def test_a_python_exception_in_on_bar_reaches_the_caller_unchanged():
    class Boom(Exception):
        pass

    def on_bar(ctx, msg, ind):
        raise Boom("from onBar")

    engine = create(onBar=on_bar)
    with pytest.raises(Boom, match="from onBar"):
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0)))
    with pytest.raises(Exception, match="terminated due to receiving an error"):
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(2, "09:33", 10.0)))


@pytest.mark.parametrize("available, minimum, accepted", [
    (1000.3, False, True), (1000.29, False, False), (1005.0, True, True), (1004.99, True, False)])
def test_an_opening_order_needs_its_value_and_commission(available, minimum, accepted):
    def buy(s, ctx, msg):
        s.ids = s.submit("600000.XSHG", 100, 10.0, 1)

    s = Strategy({"09:31": buy}, config=stock_config(cash=available, commission=0.0003,
                                                      enableMinimumPerTransactionFee=minimum))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    assert (-1 not in s.statuses(s.ids[0])) == accepted


def test_an_ended_engine_refuses_quotations_and_can_be_dropped():
    s = Strategy()
    s.feed(minute(2, "09:31", 10.0))
    cv.plugin_backtest_appendEndMarker(s.engine)
    message = BT + "The engine was terminated due to receiving the END quotation."
    for call in (lambda: cv.plugin_backtest_appendEndMarker(s.engine), lambda: s.feed(minute(2, "09:32", 10.0))):
        with pytest.raises(Exception, match=re.escape(message)):
            call()
    cv.plugin_backtest_dropBacktestEngine(s.engine)


def test_a_sell_left_open_frees_its_shares_at_the_day_end():
    def buy(s, ctx, msg):
        s.submit("600000.XSHG", 100, 10.5, 1)

    def sell_high(s, ctx, msg):
        s.submit("600000.XSHG", 100, 12.0, 3)

    def sell_again(s, ctx, msg):
        s.again = s.submit("600000.XSHG", 100, 10.0, 3)

    s = Strategy({"09:31": buy, "09:33": sell_high, "09:35": sell_again})
    s.feed(*(minute(2, f"09:3{m}", 10.0) for m in range(1, 5)))
    s.feed(minute(3, "09:35", 10.0), minute(3, "09:36", 10.0))
    assert -1 not in s.statuses(s.again[0])


def test_allotted_shares_cost_their_price_and_count_at_it():
    # 100 shares with one allotted share per ten at 8.0: 10 new shares cost 80 on the ex date.
    dividends = cv._global_exec(
        'table(["600000.XSHG"] as symbol, [2024.01.01] as endDate, [2024.01.01] as annDate, '
        '[2024.01.02] as recordDate, [2024.01.04] as exDate, [2024.01.04] as payDate, [2024.01.05] as divListDate, '
        '[0.0] as bonusRatio, [0.0] as capitalConversion, [0.5] as afterTaxCashDiv, [8.0] as allotPrice, '
        '[0.1] as allotRatio)')

    def buy(s, ctx, msg):
        s.submit("600000.XSHG", 100, 10.0, 1)

    def sell(s, ctx, msg):
        s.submit("600000.XSHG", 110, 10.0, 3)

    s = Strategy({"09:31": buy, "09:40": sell}, config=stock_config(matchingMode=cv.Int(3), stockDividend=dividends))
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    after_buy = cash(s.engine)
    s.feed(minute(3, "09:32", 10.0), minute(4, "09:32", 10.0))
    # The allotment is paid on the ex date, the dividend of 0.5 a share on the pay date.
    assert cash(s.engine) == pytest.approx(after_buy - 80 + 50)
    s.feed(minute(5, "09:32", 10.0), minute(5, "09:40", 10.0), minute(5, "09:41", 10.0))
    sold = [t for t in s.trades if t["direction"] == 3]
    assert sum(t["tradeQty"] for t in sold) == 110


def test_minute_bars_outside_the_universe_reach_no_on_bar():
    """A minute whose bars all lie outside the universe calls nothing; the others hand
    over the universe's bars only, each minute its own."""
    calls = []
    engine = create(onBar=lambda ctx, msgs, ind: calls.append(
        sorted((value(symbol), value(m["close"])) for symbol, m in msgs.items())))
    cv.plugin_backtest_setUniverse(engine, ["600000.XSHG", "600001.XSHG"])
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        minute(2, "09:31", 10.0), minute(2, "09:31", 20.0, symbol="600002.XSHG"),
        minute(2, "09:32", 21.0, symbol="600002.XSHG"),
        minute(2, "09:33", 11.0, symbol="600001.XSHG"), minute(2, "09:33", 10.5)))
    cv.plugin_backtest_appendEndMarker(engine)  # the last minute waits for what follows
    assert calls == [[("600000.XSHG", 10.0)], [("600000.XSHG", 10.5), ("600001.XSHG", 11.0)]]


def test_a_minute_of_the_universe_is_one_on_bar_whatever_arrives_between_its_bars():
    # Only the universe's own symbols count toward a minute whose bars have all arrived:
    # a bar of another symbol between them does not close the minute early.
    calls = []
    engine = create(onBar=lambda ctx, msgs, ind: calls.append(sorted(value(symbol) for symbol, _ in msgs.items())))
    cv.plugin_backtest_setUniverse(engine, ["600000.XSHG", "600001.XSHG"])
    cv.plugin_backtest_appendQuotationMsg(engine, bars(
        minute(2, "09:31", 10.0), minute(2, "09:31", 20.0, symbol="600002.XSHG"),
        minute(2, "09:31", 11.0, symbol="600001.XSHG"), minute(2, "09:32", 10.1)))
    assert calls == [["600000.XSHG", "600001.XSHG"]]
