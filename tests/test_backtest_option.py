"""An option backtest from Python: creation with the option reference table, the
exchange-style margin of short options, orders filled at once (matching mode 3) or by
the simulator, contract adjustments from their ex-date on, the day's flow and the close
of expiring positions. Amounts are computed by hand from the contracts of
option_support."""
import datetime as dt
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, engine_names, fd, noop1, noop2, noop3, unique, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from option_support import (BAR, SNAPSHOT, OptionStrategy, bar, contract, end_row, option_config, reference, snapshot,
                            snapshots)
from simulator_support import table_of

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def escape(text):
    return "^" + re.escape(text)


def create(config, ref, **given):
    named = {"initialize": noop1, "beforeTrading": noop1, "onBar": None, "onSnapshot": noop3, "onOrder": noop2,
             "onTrade": noop2, "afterTrading": noop1, "finalized": noop1}
    if int(config["dataType"]) in (3, 4):
        named.update(onBar=noop3, onSnapshot=None)
    named.update(given)
    args = [fd(f, k) if f is not None else None for k, f in named.items()]
    return cv.plugin_backtest_createBacktestEngine(unique("opt"), config, ref, *args)


def reasons(strategy):
    details = strategy.details()
    return dict(zip(details.orderId, details.orderInfo))


# ---- creation and reference data --------------------------------------------------------------------

DIVIDENDS = table_of([("symbol", "STRING"), ("endDate", "DATE"), ("annDate", "DATE"), ("recordDate", "DATE"),
                      ("exDate", "DATE"), ("payDate", "DATE"), ("divListDate", "DATE"), ("bonusRatio", "DOUBLE"),
                      ("capitalConversion", "DOUBLE"), ("afterTaxCashDiv", "DOUBLE"), ("allotPrice", "DOUBLE"),
                      ("allotRatio", "DOUBLE")], [])
BAD_ROWS = {
    # The underlying kind is tested before the option type.
    "kind": [contract("X", 0, 10.0, 3, 1.0)],
    "type": [contract("X", 1, 10.0, 3, 1.0)],
    "adjustment": [contract("X", 1, 10.0, 1, 1.0, "2024.01.03", 1.0, 0.0)],
}


@pytest.mark.parametrize("config, ref, message", [
    # The data type is refused before the (bad) reference table is read.
    (option_config(data_type=2), reference(BAD_ROWS["kind"]),
     "Only support snapshot(1), minute(3) and day(4) data type on option engine."),
    (option_config(), reference(BAD_ROWS["kind"]),
     "Invalid security info: underlyingAssetType should be 1, 2 or 3."),
    (option_config(), reference(BAD_ROWS["type"]), "Invalid security info: option type should be 1(call) or 2(put)."),
    (option_config(), reference(BAD_ROWS["adjustment"]), "adjStrikePrice and adjMultiplier must be positive."),
    # A bad reference row is reported before a refused stockDividend table.
    (option_config(stockDividend=DIVIDENDS), reference(BAD_ROWS["type"]),
     "Invalid security info: option type should be 1(call) or 2(put)."),
    (option_config(stockDividend=DIVIDENDS), reference(),
     "Invalid config: not support stockDividend in option backtest."),
], ids=["data type", "kind", "type", "adjustment", "reference first", "stock dividend"])
def test_creation_refuses_bad_configurations_and_reference_rows(config, ref, message):
    with pytest.raises(Exception, match=escape(BT + message)):
        create(config, ref)
    assert engine_names() == []


def test_an_ex_date_column_needs_the_adjustment_columns():
    with pytest.raises(Exception, match=escape(BT + "Invalid security info: can't get column adjStrikePrice.")):
        create(option_config(), reference(columns=16))
    # Without exDate (and without underlyingCode) the table is complete.
    create(option_config(), reference(columns=14))


def test_a_null_ex_date_adds_no_adjustment():
    rows = [contract("X", 3, 10000.0, 1, 3.0, None, None, None)]
    create(option_config(), reference(rows))


# ---- margin and cash ----------------------------------------------------------------------------------

@pytest.mark.parametrize("symbol, price, qty, underlying, margin", [
    ("EC", 0.05, 2, 2.8, 4920.0),   # 2 x 10000 x (0.05 + max(0.196, 0.336 - 0.2))
    ("EP", 0.02, 1, 2.8, 1950.0),   # 10000 x min(2.5, 0.02 + max(0.07 x 2.5, 0.036))
    ("FC", 2.0, 1, 90.0, 65.0),     # 20 + max(0.5 x 90, 90 - 0.5 x 10 x 10) with u 10, m 0.1
    ("IP", 50.0, 1, 3100.0, 32200.0),  # 5000 + max(18000, 37200 - 10000)
])
def test_a_sell_open_pays_its_fee_and_holds_its_margin(symbol, price, qty, underlying, margin):
    def write(s, ctx, msg):
        s.submit(symbol, price, qty, 2)

    s = OptionStrategy(steps={"09:30:00": write})
    s.feed(snapshot(symbol, "09:30:00.000", price, underlying), snapshot(symbol, "09:30:03.000", price, underlying))
    assert [t["tradeQty"] for t in s.trades] == [qty]
    # No premium comes in; only the fee (2.0 per contract) leaves.
    assert s.cash() == pytest.approx(1e6 - 2.0 * qty - margin)


def test_a_buy_open_pays_premium_and_fee_from_cash():
    def buy(s, ctx, msg):
        s.submit("EC", 0.125, 4, 1)

    s = OptionStrategy(steps={"09:30:00": buy})
    s.feed(snapshot("EC", "09:30:00.000", 0.125, 2.8), snapshot("EC", "09:30:03.000", 0.25, 2.9))
    assert s.cash() == 1e6 - 4 * 0.125 * 10000 - 8


# ---- initial positions ---------------------------------------------------------------------------------

def test_initial_positions_of_both_sides_are_taken_before_any_quotation_and_traded_after():
    # Shorts take only their fee: their margin, which needs the underlying's price, is
    # valued once quotations give one, so later setPosition calls do not need it.
    def close(s, ctx, msg):
        s.closes = s.submit("FC", 2.0, 2, 4) + s.submit("IC", 50.0, 1, 3)

    s = OptionStrategy(steps={"09:30:00": close})
    for symbol, qty, price in [("EP", -1, 0.02), ("FC", -2, 2.0), ("EC", 2, 0.05), ("IC", 1, 50.0), ("EP", -1, 0.02)]:
        cv.plugin_backtest_setPosition(s.engine, symbol, qty, price, price)
    s.feed(*[snapshot(symbol, time, price, underlying) for time in ("09:30:00.000", "09:30:03.000")
             for symbol, price, underlying in [("EP", 0.02, 2.8), ("FC", 2.0, 90.0), ("EC", 0.05, 2.8),
                                               ("IC", 50.0, 3100.0)]])
    assert [s.statuses(i) for i in s.closes] == [[4, 1], [4, 1]]
    held = cv.plugin_backtest_getPosition(s.engine).to_pandas().set_index("symbol")
    assert held[["longPosition", "shortPosition"]].to_dict("index") == {
        "EC": {"longPosition": 2, "shortPosition": 0}, "EP": {"longPosition": 0, "shortPosition": 2},
        "FC": {"longPosition": 0, "shortPosition": 0}, "IC": {"longPosition": 0, "shortPosition": 0}}
    # Fees of 2.0 on each of the 7 contracts set and the 3 closed; EC's premium 2 x 0.05 x
    # 10000 paid, IC's 50 x 100 paid and received back; the two EP held at a margin of 1950
    # each.
    assert s.cash() == pytest.approx(1e6 - 2.0 * 10 - 1000 - 2 * 1950)


def test_an_initial_position_beyond_the_cash_left_is_refused_after_shorts():
    s = OptionStrategy(option_config(cash=1100.0))
    cv.plugin_backtest_setPosition(s.engine, "FC", -1, 2.0, 2.0)
    cv.plugin_backtest_setPosition(s.engine, "EC", 2, 0.05, 0.05)
    # 1100 less FC's fee of 2 and EC's 1000 + 4; IC needs 50 x 100 + 2.
    with pytest.raises(RuntimeError, match=escape("Insufficient available cash to setPosition. (Available cash: "
                                                  "94.000000)")):
        cv.plugin_backtest_setPosition(s.engine, "IC", 1, 50.0, 50.0)
    cv.plugin_backtest_setPosition(s.engine, "EP", -1, 0.02, 0.02)


# ---- orders -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("cash, accepted", [(1252.0, True), (1251.5, False)])
def test_a_buy_open_needs_premium_plus_fee_within_the_available_cash(cash, accepted):
    def buy(s, ctx, msg):
        s.ids = s.submit("EC", 0.125, 1, 1)

    s = OptionStrategy(option_config(cash=cash, outputOrderInfo=True), {"09:30:00": buy})
    s.feed(snapshot("EC", "09:30:00.000", 0.125, 2.8), snapshot("EC", "09:30:03.000", 0.125, 2.8))
    if accepted:
        assert s.statuses(s.ids[0]) == [4, 1]
        assert s.cash() == 0
    else:
        assert s.statuses(s.ids[0]) == [-1]
        assert reasons(s)[s.ids[0]] == "Insufficient available cash. (Available cash: 1251.500000)"


def test_a_close_needs_the_closable_quantity():
    def trade(s, ctx, msg):
        s.submit("EC", 0.125, 3, 1)
        s.over = s.submit("EC", 0.125, 4, 3)
        s.exact = s.submit("EC", 0.125, 3, 3)

    s = OptionStrategy(option_config(outputOrderInfo=True), {"09:30:00": trade})
    s.feed(snapshot("EC", "09:30:00.000", 0.125, 2.8), snapshot("EC", "09:30:03.000", 0.125, 2.8))
    assert reasons(s)[s.over[0]] == "Insufficient position to close. (Order quantity: 4, closable position: 3)"
    assert s.statuses(s.exact[0]) == [4, 1]
    # Bought and sold at the same price: the fees of 6 contracts are lost.
    assert s.cash() == 1e6 - 12


@pytest.mark.parametrize("backtester", [False, True], ids=["createBacktestEngine", "createBacktester"])
def test_matching_mode_3_reports_each_fill_to_on_order_and_once_to_on_trade(backtester):
    received, statuses = [], []

    def on_snapshot(ctx, msg, ind):
        if not statuses and not received:
            cv.plugin_backtest_submitOrder(engine, ("EC", "SSE", ctx["tradeTime"], 5, 0.125, 0.0, 2, 1, 0), "")

    def on_order(ctx, orders):
        for o in (orders if not hasattr(orders, "items") else [orders]):
            statuses.append(value(o["status"]))

    def on_trade(ctx, trades):
        received.append(trades)

    if backtester:
        callbacks = {"initialize": fd(noop1, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                     "onOrder": fd(on_order, "onOrder"), "onTrade": fd(on_trade, "onTrade")}
        engine = cv.plugin_backtest_createBacktester(unique("opt"), option_config(), callbacks, False, reference())
    else:
        engine = create(option_config(), reference(), onSnapshot=on_snapshot, onOrder=on_order, onTrade=on_trade)
    rows = [snapshot("EC", "09:30:00.000", 0.125, 2.8), snapshot("EC", "09:30:03.000", 0.125, 2.8)]
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    assert statuses == [4, 1]
    assert len(received) == 1
    # A dictionary in createBacktester form, a one-element list otherwise.
    trade = received[0] if backtester else received[0][0]
    assert hasattr(trade, "items") and (backtester or len(received[0]) == 1)
    # The total fee is the one charged: 2 contracts x 2.0.
    assert value(trade["totalFee"]) == 4.0


def test_algorithm_type_9_closes_what_the_long_book_covers_and_opens_otherwise():
    def open_long(s, ctx, msg):
        s.submit("EC", 0.125, 5, 1)

    def algo(s, ctx, msg):
        s.first = s.submit("EC", 0.125, 3, 1, algo=9)
        s.second = s.submit("EC", 0.125, 3, 1, algo=9)

    s = OptionStrategy(option_config(enableAlgoOrder=True), {"09:30:00": open_long, "09:30:03": algo})
    s.feed(*(snapshot("EC", f"09:30:0{k}.000", 0.125, 2.8) for k in (0, 3, 6)))
    direction = {o["orderId"]: o["direction"] for o in s.orders}
    assert direction[s.first[0]] == 3
    assert direction[s.second[0]] == 1


@pytest.mark.parametrize("algo", [5, 6])
def test_take_profit_and_stop_loss_orders_are_refused(algo):
    def submit(s, ctx, msg):
        s.submit("EC", 0.125, 1, 1, algo=algo, take_profit=0.2, stop_price=0.1)

    s = OptionStrategy(option_config(enableAlgoOrder=True), {"09:30:00": submit})
    with pytest.raises(Exception, match=re.escape(BT + "Option backtest only support type 8 and 9 algorithm order.")):
        s.feed(snapshot("EC", "09:30:00.000", 0.125, 2.8), snapshot("EC", "09:30:03.000", 0.125, 2.8))


def test_a_buy_open_filled_below_its_price_gets_the_difference_back():
    def buy(s, ctx, msg):
        s.ids = s.submit("EC", 0.06, 10, 1)

    s = OptionStrategy(option_config(mode3=False), {"09:30:00": buy})
    s.feed(snapshot("EC", "09:30:00.000", 0.05, 2.8, offers=[(0.05, 4)]),
           snapshot("EC", "09:30:03.000", 0.05, 2.8, offers=[(0.05, 10)]),
           snapshot("EC", "09:30:06.000", 0.05, 2.8, offers=[(0.05, 10)]))
    fills = [(t["tradePrice"], t["tradeQty"]) for t in s.trades]
    assert sum(q for _, q in fills) == 10
    paid = sum(p * q for p, q in fills) * 10000
    assert s.cash() == pytest.approx(1e6 - paid - 20)


def test_a_cancelled_buy_open_returns_what_it_froze():
    def buy(s, ctx, msg):
        s.ids = s.submit("EC", 0.04, 10, 1)  # rests below the offer

    def check_and_cancel(s, ctx, msg):
        s.frozen = s.cash()
        cv.plugin_backtest_cancelOrder(s.engine, cv.Void.VOID_VALUE, s.ids)

    s = OptionStrategy(option_config(mode3=False), {"09:30:00": buy, "09:30:03": check_and_cancel})
    s.feed(*(snapshot("EC", f"09:30:0{k}.000", 0.05, 2.8) for k in (0, 3, 6)))
    assert s.frozen == pytest.approx(1e6 - 4000 - 20)
    assert s.statuses(s.ids[0])[-1] == 2
    assert s.cash() == 1e6


def test_a_sell_open_order_holds_its_margin_while_open_and_gives_it_back_when_cancelled():
    def write(s, ctx, msg):
        s.ids = s.submit("EC", 0.09, 2, 2)  # rests above the bid

    def check_and_cancel(s, ctx, msg):
        s.frozen = s.cash()
        cv.plugin_backtest_cancelOrder(s.engine, cv.Void.VOID_VALUE, s.ids)

    s = OptionStrategy(option_config(mode3=False), {"09:30:00": write, "09:30:03": check_and_cancel})
    s.feed(*(snapshot("EC", f"09:30:0{k}.000", 0.05, 2.8) for k in (0, 3, 6)))
    # Frozen: the fee 4 and the margin at the last price, 2 x 10000 x (0.05 + max(0.196, 0.136)).
    assert s.frozen == pytest.approx(1e6 - 4 - 4920)
    assert s.cash() == 1e6


# ---- the day's flow -----------------------------------------------------------------------------------

def test_a_table_of_only_the_end_row_finishes_the_run():
    calls = []
    s = OptionStrategy(finalized=lambda ctx: calls.append("finalize"))
    s.feed(end_row())
    assert calls == ["finalize"]
    with pytest.raises(Exception):
        s.feed(snapshot("EC", "09:30:00.000", 0.05, 2.8))


def test_a_date_change_hands_on_the_last_timestamp_before_the_day_ends():
    calls = []

    def on_snapshot(ctx, msg, ind):
        calls.append(("onSnapshot", str(ctx["tradeTime"])[:10]))

    s = OptionStrategy(onSnapshot=on_snapshot, beforeTrading=lambda ctx: calls.append(("beforeTrading",)),
                       afterTrading=lambda ctx: calls.append(("afterTrading",)))
    s.feed(snapshot("EC", "09:30:00.000", 0.05, 2.8),
           snapshot("EC", "2024.01.03T09:30:00.000", 0.05, 2.8))
    assert calls == [("beforeTrading",), ("onSnapshot", "2024.01.02"), ("afterTrading",), ("beforeTrading",)]


@pytest.mark.parametrize("second_day", [dt.date(2024, 1, 3), dt.date(2024, 1, 4)], ids=["on the ex-date", "after it"])
def test_an_adjustment_applies_before_before_trading_of_its_first_trading_day(second_day):
    seen = {}

    def before(ctx):
        seen[value(ctx["tradeDate"])] = value(cv.plugin_backtest_getAvailableCash(s.engine))

    def write(s_, ctx, msg):
        s_.submit("EP", 0.02, 1, 2)

    s = OptionStrategy(steps={"09:30:00": write}, beforeTrading=before)
    s.feed(snapshot("EP", "09:30:00.000", 0.02, 2.8), snapshot("EP", "09:30:03.000", 0.02, 2.8),
           snapshot("EP", f"{second_day:%Y.%m.%d}T09:30:00.000", 0.02, 2.8))
    # Strike 2.4 and multiplier 10200: 10200 x (0.02 + max(0.07 x 2.4, 0.336 - 0.4)).
    assert seen[second_day] == pytest.approx(1e6 - 2 - 0.188 * 10200)


def test_an_adjustment_due_on_the_first_trade_date_applies_before_its_before_trading():
    seen = []
    rows = [contract("EP", 3, 10000.0, 2, 2.5, "2024.01.02", 2.4, 10200.0)]

    def write(s_, ctx, msg):
        s_.submit("EP", 0.02, 1, 2)

    s = OptionStrategy(steps={"09:30:00": write}, ref=reference(rows))
    s.feed(snapshot("EP", "09:30:00.000", 0.02, 2.8), snapshot("EP", "09:30:03.000", 0.02, 2.8))
    assert s.cash() == pytest.approx(1e6 - 2 - 0.188 * 10200)


def test_expiring_positions_are_closed_at_the_last_price_without_fee():
    def trade(s, ctx, msg):
        s.submit("EC", 0.125, 2, 1)
        s.submit("EP", 0.0625, 1, 2)

    s = OptionStrategy(steps={"09:30:00": trade})
    s.feed(snapshot("EC", "2024.01.05T09:30:00.000", 0.125, 2.8),
           snapshot("EP", "2024.01.05T09:30:00.000", 0.0625, 2.8),
           snapshot("EC", "2024.01.05T09:30:03.000", 0.25, 2.9),
           snapshot("EP", "2024.01.05T09:30:03.000", 0.03125, 2.9),
           end_row())
    details = s.details()
    closes = details[details.label == "__auto_close_position_on_last_trading_day"]
    assert sorted(zip(closes.symbol, closes.direction, closes.tradePrice, closes.tradeQty)) == [
        ("EC", 3, 0.25, 2), ("EP", 4, 0.03125, 1)]
    # Premium 2500 paid and 5000 back; the short put (adjusted to multiplier 10200 on
    # 2024.01.03) realizes (0.0625 - 0.03125) x 10200; fees 3 x 2.0 on the opening orders only.
    assert s.cash() == pytest.approx(1e6 - 2500 + 5000 + 318.75 - 6)


@pytest.mark.parametrize("data_type, mode3", [(1, True), (3, True), (3, False), (4, False)],
                         ids=["snapshots", "minute bars", "minute bars simulated", "day bars simulated"])
def test_messages_carry_the_underlying_price_and_short_options_are_valued_with_it(data_type, mode3):
    seen = []

    def write(s, ctx, msg):
        seen.append(value(msg["EC"]["underlyingPrice"]))
        s.submit("EC", 0.05, 2, 2)

    s = OptionStrategy(option_config(data_type, mode3=mode3), {"09:30:00": write})
    if data_type == 1:
        s.feed(snapshot("EC", "09:30:00.000", 0.05, 2.8), snapshot("EC", "09:31:00.000", 0.05, 2.8))
    else:
        day = data_type == 4
        s.feed_bars(bar("EC", "09:30:00.000", 0.05, 2.8), bar("EC", "2024.01.03T09:30:00.000" if day else
                                                           "09:31:00.000", 0.05, 2.8))
    assert seen == [2.8]
    assert [t["tradeQty"] for t in s.trades] == [2]
    assert s.cash() == pytest.approx(1e6 - 4 - 4920)


EXTENDED_SNAPSHOT = SNAPSHOT[:15] + [
    ("signal", "DOUBLE[]"), ("prevClosePrice", "DOUBLE"), ("settlementPrice", "DOUBLE"),
    ("prevSettlementPrice", "DOUBLE"), ("underlyingPrice", "DOUBLE"), ("Theta", "DOUBLE"), ("Vega", "DOUBLE"),
    ("Gamma", "DOUBLE"), ("Delta", "DOUBLE"), ("IV", "DOUBLE")]


def test_compiled_strategies_read_the_extended_layout():
    calls = []

    def on_snapshot(ctx, msg, ind):
        calls.append((value(msg.symbol), value(msg.underlyingPrice), value(msg.prevClosePrice),
                      list(value(msg.signal))))
        if len(calls) == 1:
            cv.plugin_backtest_submitOrder(engine, ("EC", "SSE", msg.timestamp, 5, 0.05, 0.0, 2, 2, 0), "w")

    callbacks = {"initialize": fd(noop1, "initialize"), "onSnapshot": fd(on_snapshot, "onSnapshot"),
                 "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    engine = cv.plugin_backtest_createBacktester(unique("opt"), option_config(), callbacks, True, reference())

    def row(time):
        return snapshot("EC", time, 0.05, 2.8)[:15] + ([0.5, 1.5], 0.04, 0.045, 0.044, 2.8, 0.0, 0.0, 0.0, 0.0, 0.0)

    cv.plugin_backtest_appendQuotationMsg(engine, table_of(EXTENDED_SNAPSHOT, [row("09:30:00.000"),
                                                                              row("09:30:03.000")]))
    assert calls == [("EC", 2.8, 0.04, [0.5, 1.5])]
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e6 - 4 - 4920)


SNAPSHOT_BARS = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]


def test_bars_cut_from_snapshots_hand_on_every_timestamp_of_the_bar_at_the_first_row_past_it():
    seen = []

    def on_bar(ctx, msg, ind):
        seen.append((str(ctx["barTime"])[11:19], value(msg["EC"]["close"]), value(msg["EC"]["volume"])))

    config = option_config(callbackForSnapshot=cv.Int(2), frequency=cv.Int(60000))
    s = OptionStrategy(config, onBar=on_bar, onSnapshot=None)
    times = ["09:30:00.000", "09:30:20.000", "09:30:40.000", "09:31:00.500", "09:32:10.000"]
    rows = [snapshot("EC", t, 0.05, 2.8) + (0.05, 0.0625 + k / 64, 0.05, 0.5, 10 * (k + 1))
            for k, t in enumerate(times)]
    cv.plugin_backtest_appendQuotationMsg(s.engine, table_of(SNAPSHOT + SNAPSHOT_BARS, rows[:4]))
    # The three rows of the first minute arrive together, once the row past 09:31 is read.
    assert seen == [("09:31:00", 0.0625 + 2 / 64, 30)]
    cv.plugin_backtest_appendQuotationMsg(s.engine, table_of(SNAPSHOT + SNAPSHOT_BARS, rows[4:]))
    assert [b[0] for b in seen] == ["09:31:00", "09:32:00"]


def test_a_table_message_holds_each_bar_of_the_timestamp_once():
    sizes = []

    def on_bar(ctx, msg, ind):
        sizes.append(len(msg.to_pandas()))

    s = OptionStrategy(option_config(3, msgAsTable=True), onBar=on_bar, onSnapshot=None)
    s.feed_bars(bar("EC", "09:31:00.000", 0.05, 2.8), bar("EP", "09:31:00.000", 0.02, 2.8),
                bar("EC", "09:32:00.000", 0.05, 2.8))
    assert sizes == [2]


GREEKS = ["Theta", "Vega", "Gamma", "Delta", "IV"]
EXTENDED_BAR = BAR[:9] + [("amount", "DOUBLE")] + BAR[9:11] + [
    ("signal", "DOUBLE[]"), ("prevClosePrice", "DOUBLE"), ("settlementPrice", "DOUBLE"),
    ("prevSettlementPrice", "DOUBLE"), ("underlyingPrice", "DOUBLE")] + [(g, "DOUBLE") for g in GREEKS]
# Two rows of greeks; the second has a null IV, which both forms keep as null.
GREEK_ROWS = [(-0.0125, 0.25, 1.5, 0.625, 0.1875), (-0.015625, 0.125, 1.25, -0.375, None)]


@pytest.mark.parametrize("data_type", [1, 3], ids=["snapshots", "minute bars"])
def test_compiled_and_dictionary_strategies_see_the_same_greeks(data_type):
    """A dictionary strategy reads the greeks from extra columns of the plain layout, a
    compiled one from the extended layout; both see each row's values."""
    seen = {True: [], False: []}

    def record(compiled, msg):
        # Snapshots arrive one message per call, bars by symbol.
        row = msg if data_type == 1 else msg["EC"]
        seen[compiled].append(tuple(value(getattr(row, g) if compiled else row[g]) for g in GREEKS))

    def run(compiled):
        def on_quote(ctx, msg, ind):
            record(compiled, msg)

        name = "onBar" if data_type == 3 else "onSnapshot"
        callbacks = {"initialize": fd(noop1, "initialize"), name: fd(on_quote, name),
                     "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
        engine = cv.plugin_backtest_createBacktester(unique("opt"), option_config(data_type), callbacks, compiled,
                                                     reference())
        times = ["09:31:00.000", "09:32:00.000", "09:33:00.000"]
        greeks = GREEK_ROWS + [GREEK_ROWS[0]]
        if data_type == 1:
            plain = [snapshot("EC", t, 0.05, 2.8) for t in times]
            if compiled:
                rows = [p[:15] + ([0.5], 0.04, 0.045, 0.044, 2.8) + g for p, g in zip(plain, greeks)]
                layout = EXTENDED_SNAPSHOT
            else:
                rows, layout = [p + g for p, g in zip(plain, greeks)], SNAPSHOT + [(g, "DOUBLE") for g in GREEKS]
        else:
            plain = [bar("EC", t, 0.05, 2.8) for t in times]
            if compiled:
                rows = [p[:9] + (5.0,) + p[9:11] + ([0.5], 0.04, 0.045, 0.044, 2.8) + g for p, g in zip(plain, greeks)]
                layout = EXTENDED_BAR
            else:
                rows, layout = [p + g for p, g in zip(plain, greeks)], BAR + [(g, "DOUBLE") for g in GREEKS]
        cv.plugin_backtest_appendQuotationMsg(engine, table_of(layout, rows))
        cv.plugin_backtest_appendEndMarker(engine)

    run(False)
    run(True)
    assert seen[False] == [GREEK_ROWS[0], GREEK_ROWS[1], GREEK_ROWS[0]]
    assert seen[True] == seen[False]
