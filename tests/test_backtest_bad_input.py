"""Quotation rows and settings a backtest must not trade on: a row outside the backtest
window is skipped alone, and input that cannot be right is refused with a message that
names the setting or the row."""
import datetime as dt
import math
import re

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
import backtest_crypto_support as cs
import bond_support as bs
import futures_support as fs
import multi_asset_quote_support as mqs
import multi_asset_support as ms
import option_support as ops
from backtest_support import (BT, TICK_WITH_SNAPSHOTS, bars, cash, create, engine_names, snapshots, stock_config,
                              trade_details, value)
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


# ---- settings that cannot be right ----------------------------------------------------------------

@pytest.mark.parametrize("extra, message", [
    ({"commission": -0.5}, "Invalid config: commission must not be less than 0."),
    ({"tax": -0.001}, "Invalid config: tax must not be less than 0."),
    ({"commission": math.nan}, "Invalid config: commission must not be null or NaN."),
    ({"orderBookMatchingRatio": math.nan}, "Invalid config: orderBookMatchingRatio must not be null or NaN."),
    ({"startDate": dt.date(2024, 2, 1)}, "Invalid config: startDate must not be after endDate."),
], ids=["negative commission", "negative tax", "NaN commission", "NaN order book ratio", "start after end"])
def test_a_setting_that_cannot_be_right_refuses_the_engine(extra, message):
    with pytest.raises(Exception, match="^" + re.escape(BT + message) + "$"):
        create(stock_config(**extra))
    assert engine_names() == []


def crypto_at_its_first_quotation(latency):
    engine, _ = cs.create(cs.config(latency=latency))
    cv.plugin_backtest_appendQuotationMsg(engine, cs.snapshots(("BTCPERP", "09:30:00.000", 100)))


# Every engine hands its latency to its simulators, which refuse one below -1 (an order
# would take effect before it was sent) as they refuse 2147483647. An engine is refused at
# creation; a cryptocurrency engine makes its simulators at its first quotation, which is
# refused.
LATENCY_ENGINES = pytest.mark.parametrize("make, at_creation", [
    (lambda latency: create(stock_config(1, latency=latency)), True),
    (lambda latency: fs.FuturesStrategy(fs.futures_config(latency=latency)), True),
    (lambda latency: bs.create_bond(bs.bond_config(latency=latency)), True),
    (lambda latency: ms.create(ms.multi_config(latency=latency)), True),
    (crypto_at_its_first_quotation, False),
], ids=["stock", "futures", "bond", "multi-asset", "cryptocurrency"])


@LATENCY_ENGINES
@pytest.mark.parametrize("latency", [-2, -5000, 2147483647])
def test_a_latency_below_minus_one_refuses_the_engine(make, at_creation, latency):
    with pytest.raises(Exception, match=re.escape("config latency is out of range")):
        make(cv.Int(latency))
    assert (engine_names() == []) == at_creation


# A latency is a whole number of milliseconds: a fraction (below -1 or not) is refused as
# the INT it must be, never cut to -1; -1 itself is taken.
@LATENCY_ENGINES
def test_a_latency_is_an_int_and_minus_one_is_taken(make, at_creation):
    for latency in (-1.5, -1.0000001, -1.0):
        with pytest.raises(Exception, match=re.escape("Invalid config: latency must be a INT scalar.")):
            make(latency)
    assert engine_names() == []
    make(cv.Int(-1))
    assert len(engine_names()) == 1


@pytest.mark.parametrize("cash", [-1000.0, "-0.01"], ids=["negative", "negative decimal"])
def test_a_cryptocurrency_account_with_a_debt_refuses_the_engine(cash):
    if isinstance(cash, str):
        cash = cs.D(cash)
    with pytest.raises(Exception, match=re.escape(BT + "Invalid cash for spot.")):
        cs.create(cs.config(cash={"spot": cash, "futures": 10000.0, "option": 10000.0}))
    assert engine_names() == []


def futures_reference_with(column, v):
    frame = pd.DataFrame([fs.CONTRACTS[0]], columns=[name for name, _ in fs.REFERENCE])
    frame[column] = v
    frame["deliveryCommissionMode"] = frame["deliveryCommissionMode"].astype("int32")
    return frame


@pytest.mark.parametrize("column, v, message", [
    ("multiplier", -10.0, "multiplier of IF2401 must be greater than 0."),
    ("multiplier", math.nan, "multiplier is NULL."),
    ("marginRatio", -0.125, "marginRatio of IF2401 must not be less than 0."),
    ("commission", -2.0, "commission of IF2401 must not be less than 0."),
])
def test_an_order_on_a_contract_with_unusable_terms_is_refused_and_changes_nothing(column, v, message):
    refusals = []

    def step(s, ctx, msg):
        try:
            s.submit("IF2401", 100.0, 1, 1)
        except Exception as e:
            refusals.append(str(e))

    s = fs.FuturesStrategy(fs.futures_config(mode3=True), {"09:30:00": step}, ref=futures_reference_with(column, v))
    s.feed(fs.snapshot("IF2401", "09:30:00.000", 100.0), fs.snapshot("IF2401", "09:30:03.000", 100.0))
    assert refusals == [BT + "Invalid security reference data: " + message]
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.cash() == 1e6 and s.trades == []
    assert cv.plugin_backtest_getPosition(s.engine).to_pandas().empty


# ---- orders that cannot be right ------------------------------------------------------------------

def test_an_order_type_beyond_int_is_refused_not_wrapped():
    refusals = []

    def onBar(ctx, msg, ind):
        try:
            cv.plugin_backtest_submitOrder(ctx["engine"], ("A.XSHG", ctx["tradeTime"], 2 ** 40, 10.0, 100, 1))
        except Exception as e:
            refusals.append(str(e))

    engine = create(onBar=onBar)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(("A.XSHG", "09:31:00.000", 10.0, 10.0, 10.0, 10.0, 100),
                                                       ("A.XSHG", "09:32:00.000", 10.0, 10.0, 10.0, 10.0, 100)))
    assert refusals == [BT + "Invalid order type 1099511627776."]
    assert trade_details(engine).empty


NO_PRICE = "A limit order needs a positive price."
BEYOND_LIMITS = "The user order price cannot be greater than upLimitPrice or less than downLimitPrice."


@pytest.mark.parametrize("price, direction, reason", [
    (0.0, 1, NO_PRICE),
    (8.0, 1, BEYOND_LIMITS),
    (12.0, 2, BEYOND_LIMITS),
], ids=["buy at 0", "buy below the down limit", "sell above the up limit"])
def test_quotation_only_matching_refuses_a_stock_limit_order_the_simulator_refuses(price, direction, reason):
    def onBar(ctx, msg, ind):
        if str(ctx["tradeTime"])[11:16] == "09:31":
            cv.plugin_backtest_submitOrder(ctx["engine"], ("A.XSHG", ctx["tradeTime"], 5, price, 100, direction))

    engine = create(stock_config(matchingMode=cv.Int(3), outputOrderInfo=True), onBar=onBar)
    if direction == 2:
        cv.plugin_backtest_setPosition(engine, "A.XSHG", 100, 10.0, 10.0)
    before = cash(engine)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(("A.XSHG", "09:31:00.000", 10.0, 10.0, 10.0, 10.0, 100, 11.0, 9.0),
                                                       ("A.XSHG", "09:32:00.000", 10.0, 10.0, 10.0, 10.0, 100, 11.0, 9.0)))
    details = trade_details(engine)
    assert list(zip(details.orderStatus, details.orderInfo)) == [(-1, reason)]
    assert cash(engine) == before


def test_quotation_only_matching_refuses_an_option_sell_far_above_its_up_limit():
    s = ops.OptionStrategy(ops.option_config(outputOrderInfo=True), {"09:30:00": lambda s, ctx, msg: s.submit("FC", 1e300, 1, 2)})
    s.feed(ops.snapshot("FC", "09:30:00.000", 5.0, 100.0), ops.snapshot("FC", "09:30:03.000", 5.0, 100.0))
    details = s.details()
    assert list(zip(details.orderStatus, details.orderInfo)) == [(-1, BEYOND_LIMITS)]
    assert s.cash() == 1e6
    summary = cv.plugin_backtest_getTotalPortfolios(s.engine).to_pandas()
    assert summary.totalReturn.tolist() == [0.0]


def bond_orders(*orders):
    """Submits each bond order tuple from the first bar's onBar; returns what each call
    answered or raised, and the engine."""
    answers = []

    def onBar(ctx, msg, ind):
        if answers:
            return
        for o in orders:
            try:
                answers.append([int(value(i)) for i in cv.plugin_backtest_submitOrder(ctx["engine"], o(ctx), "b")])
            except Exception as e:
                answers.append(str(e))

    engine = bs.create_bond(bs.bond_config(data_type=4, matchingMode=cv.Int(3), outputOrderInfo=True), onBar=onBar)
    cv.plugin_backtest_appendQuotationMsg(engine, bs.cfets_bars(bs.bar(bs.ANNUAL, "2 15:00:00.000", 100.0),
                                                                bs.bar(bs.ANNUAL, "3 15:00:00.000", 100.0)))
    return answers, engine


def bond_buy(price, qty):
    return lambda ctx: (bs.ANNUAL, ctx["tradeTime"], 1, 0, price, qty, 0.0, 0, 1, 0, "X_BOND")


def test_a_bond_order_needs_a_positive_price_and_quantity_on_the_side_it_trades():
    answers, engine = bond_orders(bond_buy(0.0, 1000), bond_buy(100.0, 0), bond_buy(100.0, 0.5))
    assert answers == [[1], BT + "Bid or ask qty must greater than zero.", BT + "Bid or ask qty must greater than zero."]
    details = trade_details(engine)
    assert list(zip(details.orderStatus, details.orderInfo)) == [(-1, NO_PRICE)]
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == 1e8


# ---- quotation times that cannot be right ---------------------------------------------------------

def crypto_bar(time, day="2024.01.02"):
    return (0, "BTCUSDT", time, day, 1.0, 1.0, 1.0, 1.0, 1.0, 0, 0, 0)


def feed_crypto(*rows):
    engine, _ = cs.create(cs.config(4))
    cv.plugin_backtest_appendQuotationMsg(engine, table_of(cs.BAR, list(rows)))


def feed_futures(first_time):
    s = fs.FuturesStrategy(fs.futures_config(3))
    first = list(fs.bar("IF2401", "09:31:00.000", 100.0))
    first[2] = first_time
    s.feed_bars(tuple(first), fs.bar("IF2401", "09:32:00.000", 100.0), fs.bar("IF2401", "09:33:00.000", 100.0))


def feed_multi_asset_without_a_time(account, symbol):
    """Bars in one table per account, the first of `account`'s without a time (the stock
    account's bars have no trading day)."""
    s = mqs.Strategy(mqs.config(unified=False))
    tables = mqs.message([mqs.Q(account, symbol, t, 10.0) for t in ("09:31:00.000", "09:32:00.000")], False)
    cv._global_exec("def (mutable t) { update t set tradeTime = NULL where tradeTime = 2024.01.02T09:31:00.000 }")(
        tables[account])
    cv.plugin_backtest_appendQuotationMsg(s.engine, tables)


def feed_option(first_time):
    s = ops.OptionStrategy(ops.option_config(3))
    first = list(ops.bar("FC", "09:31:00.000", 5.0, 100.0))
    first[2] = first_time
    s.feed_bars(tuple(first), ops.bar("FC", "09:32:00.000", 5.0, 100.0), ops.bar("FC", "09:33:00.000", 5.0, 100.0))


EARLY = ts("2023.06.01T09:31:00.000")


@pytest.mark.parametrize("feed, message", [
    (lambda: feed_crypto(crypto_bar(ts("3 00:00:00.000"), "2024.01.03"), crypto_bar(ts("2 00:00:00.000"))),
     "The dates of quotation must be increasive."),
    # Time 0, 1970.01.01T00:00:00.000, is no quotation time, before any other check.
    (lambda: feed_crypto(crypto_bar(ts("1970.01.01T00:00:00.000"))), "Quotation timestamp can'te be zero."),
    (lambda: feed_crypto(crypto_bar(ts("1970.01.01T00:00:00.001"))),
     "Invalid quotation of BTCUSDT on trading day 2024.01.02: tradeTime 1970.01.01T00:00:00.001 lies before "
     "startDate."),
    (lambda: feed_crypto(crypto_bar(None), crypto_bar(ts("2 00:01:00.000"))),
     "Invalid quotation of BTCUSDT on trading day 2024.01.02: tradeTime is null."),
    (lambda: feed_crypto(crypto_bar(ts("2023.06.01T00:00:00.000")), crypto_bar(ts("2 00:01:00.000"))),
     "Invalid quotation of BTCUSDT on trading day 2024.01.02: tradeTime 2023.06.01T00:00:00.000 lies before "
     "startDate."),
    (lambda: feed_futures(None), "Invalid quotation of IF2401 on trading day 2024.01.02: tradeTime is null."),
    (lambda: feed_futures(EARLY), "Invalid quotation of IF2401 on trading day 2024.01.02: tradeTime "
                                  "2023.06.01T09:31:00.000 lies before startDate."),
    (lambda: feed_option(None), "Invalid quotation of FC on trading day 2024.01.02: tradeTime is null."),
    (lambda: feed_option(EARLY), "Invalid quotation of FC on trading day 2024.01.02: tradeTime "
                                 "2023.06.01T09:31:00.000 lies before startDate."),
    (lambda: feed_multi_asset_without_a_time("futures", "IF2401"),
     "Invalid quotation of IF2401 on trading day 2024.01.02: tradeTime is null."),
    (lambda: feed_multi_asset_without_a_time("stock", "600000.XSHG"),
     "Invalid quotation of 600000.XSHG: tradeTime is null."),
], ids=["crypto date back", "crypto time 0", "crypto time 0.001", "crypto null time", "crypto early time", "futures null time",
        "futures early time", "option null time", "option early time", "multi-asset futures null time",
        "multi-asset stock null time"])
def test_a_quotation_time_that_cannot_be_right_is_refused_naming_the_row(feed, message):
    with pytest.raises(Exception, match="^" + re.escape(BT + message) + "$"):
        feed()


def test_a_night_session_before_the_first_trading_day_is_taken():
    # Friday evening's night session belongs to Monday's trading day, the first one.
    seen = []
    s = fs.FuturesStrategy(fs.futures_config(3, startDate=dt.date(2024, 1, 8)),
                           onBar=lambda ctx, msg, ind: seen.append(str(ctx["tradeTime"])))
    s.feed_bars(fs.bar("IF2401", "2024.01.05T21:01:00.000", 100.0, day="2024.01.08"),
                fs.bar("IF2401", "2024.01.08T09:01:00.000", 100.0, day="2024.01.08"))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert [t[:16] for t in seen] == ["2024.01.05T21:01", "2024.01.08T09:01"]


# ---- what a refusal leaves behind -----------------------------------------------------------------

def test_an_order_table_with_a_bad_last_row_makes_no_order_and_takes_no_id():
    answers = []

    def onBar(ctx, msg, ind):
        if answers:
            return
        n = 3000  # three batches of rows: the bad row is in the last one
        orders = pd.DataFrame({"symbol": ["A.XSHG"] * n,
                               "timestamp": np.full(n, np.datetime64("2024-01-02T09:31:00", "ms")),
                               "orderType": np.full(n, 5, dtype="int32"), "price": 10.0,
                               "qty": np.full(n, 100, dtype="int64"), "direction": np.full(n, 1, dtype="int32")})
        orders.loc[n - 1, "direction"] = 9
        try:
            cv.plugin_backtest_submitOrder(ctx["engine"], orders, "many")
        except Exception as e:
            answers.append(str(e))
        answers.append(list(value(cv.plugin_backtest_submitOrder(ctx["engine"],
                                                                 ("A.XSHG", ctx["tradeTime"], 5, 10.0, 100, 1), "one"))))

    engine = create(onBar=onBar)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(("A.XSHG", "09:31:00.000", 10.0, 10.0, 10.0, 10.0, 100),
                                                       ("A.XSHG", "09:32:00.000", 10.0, 10.0, 10.0, 10.0, 100)))
    assert answers == [BT + "Invalid order direction 9.", [1]]
    cv.plugin_backtest_appendEndMarker(engine)
    assert set(trade_details(engine).label) == {"one"}


def test_a_bond_engine_whose_first_day_end_failed_reports_a_zero_summary():
    engine = bs.create_bond(bs.bond_config(data_type=4, matchingMode=cv.Int(3)),
                            security=bs.reference([(bs.ANNUAL, 5.0, 3, "2021.01.02", "2026.01.02")]))
    cv.plugin_backtest_setPosition(engine, bs.ANNUAL, 10, 100.0)
    with pytest.raises(Exception, match="frequency must be 1, 2, 4 or 12"):
        cv.plugin_backtest_appendQuotationMsg(engine, bs.cfets_bars(bs.bar(bs.ANNUAL, "2 15:00:00.000", 100.0),
                                                                    bs.bar(bs.ANNUAL, "3 15:00:00.000", 100.0)))
    summary = cv.plugin_backtest_getReturnSummary(engine).to_pandas().iloc[0]
    assert summary.notna().all() and (summary == 0).all()
