"""The cryptocurrency backtest engine from Python: creation and its refusals, cash, orders
and their fills in exact decimals, funding, daily settlement, the clock of snapshots and
bars, the end of the data and the per-account results."""
import re

import pytest

import _corvalithcpp as cv
from backtest_crypto_support import (D, Recorder, bars, config, create, funding, order, securities, snapshots,
                                     submit, table)
from backtest_support import backtest_runtime, fd, no_engines_left, noop1, noop2, unique  # noqa: F401

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

BT = "[PLUGIN::BACKTEST] "


def raises(text):
    return pytest.raises(Exception, match=re.escape(text))


# ---- creation ---------------------------------------------------------------------------


@pytest.mark.parametrize("cfg, security, message", [
    (config(data_type=3), None, BT + "onBar is needed when dataType is 3"),
    (config(data_type=2), None, BT + "onSnapshot is needed when dataType is 2"),
    ({**config(), "fundingRate": None}, None, BT + "Invalid config: fundingRate must be a table."),
    (config(), securities(("BTCUSDT", 0, 1, 0.1, 2, 0.001, 0.0005, 2)),
     "For spot account type, both contractSize and tradeUnit must be set to 1."),
    (config(), securities(("X", 7, 1, 0.1, 1, 0.001, 0.0005, 2)), BT + "unknown contract type: 7"),
    (config(), securities(("X", 1, 1, 0.1, 1, 0.001, 0.0005, 3)),
     BT + "Invalid security info: deliveryCommissionMode must be 1 or 2."),
    (config(cash={"spot": 1000.0, "futures": 2000.0}), None, BT + "please set cash for option"),
    (config(cash={"spot": cv.Int(1000), "futures": cv.Int(2000), "option": cv.Int(1)}), None,
     BT + "please set cash for spot"),
    (config(cash={"spot": float("nan"), "futures": 2000.0, "option": 1.0}), None, BT + "Invalid cash for spot."),
    (config(cash={"spot": 1000.0, "futures": -0.01, "option": 0.0}), None, BT + "Invalid cash for futures."),
    (config(cash={"spot": 1000.0, "futures": 0.0, "option": D("-0.00000001")}), None, BT + "Invalid cash for option."),
    (config(cash={"spot": cv.Double.NULL_VALUE, "futures": 0.0, "option": 0.0}), None, BT + "Invalid cash for spot."),
    ({**config(), "cash": 1000.0}, None, BT + "Invalid config: cash must be a dict type in cryptocurrency."),
])
def test_a_refused_creation_leaves_no_engine(cfg, security, message):
    name = unique("refused")
    with raises(message):
        create(cfg, security=security, name=name, with_market="needed" not in message)
    assert name not in [n for n, _ in cv.plugin_backtest_getBacktestEngineList().items()]


def test_cash_keeps_its_decimals_and_futures_rows_take_any_trade_unit():
    cfg = config(cash={"spot": 1000.75, "futures": D("2000.123456785"), "option": 0.1})
    engine, _ = create(cfg, security=securities(("BTCUSDT", 0, 1, 0.1, 1, 0.001, 0.0005, 2),
                                                ("BTCUSDT2", 1, 1, 0.1, 2, 0.001, 0.0005, 2)))
    cash = {a: cv.plugin_backtest_getAvailableCash(engine, a).to_python() for a in ("spot", "futures", "option")}
    assert cash == {"spot": D("1000.75000000"), "futures": D("2000.12345679"), "option": D("0.10000000")}
    assert cv.plugin_backtest_getAvailableCash(engine).to_python() == D("1000.75")
    with raises(BT + "unknown accountType: margin"):
        cv.plugin_backtest_getAvailableCash(engine, "margin")


def test_a_fresh_engine_answers_its_queries_empty():
    engine, recorder = create()
    assert recorder.calls == ["initialize"]  # once, at creation
    equity = table(cv.plugin_backtest_getTotalPortfolios(engine))
    assert equity.accountType.tolist() == ["spot"]
    assert str(equity.tradeDate[0].date()) == "1969-12-31"  # trade date -1: no quotation yet
    assert equity.totalEquity[0] == D("10000")
    details = table(cv.plugin_backtest_getTradeDetails(engine))
    assert details.columns.tolist() == ["orderId", "symbol", "direction", "sendTime", "orderPrice", "orderQty",
                                        "tradeTime", "tradePrice", "tradeQty", "orderStatus", "label", "accountType"]
    assert len(details) == 0
    summary = table(cv.plugin_backtest_getReturnSummary(engine))
    assert summary.accountType.tolist() == ["spot", "futures", "option"]
    assert len(summary.columns) == 15
    assert table(cv.plugin_backtest_getCryptocurrencyTotalPortfolios(engine, "option")).accountType.tolist() == [
        "option"]


def test_each_account_runs_its_own_simulator_until_the_engine_is_dropped():
    name = unique("sims")
    engine, _ = create(config(matchingMode=cv.Int(4)), name=name)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", "09:30:00.000", 100)))
    expected = {f"{name}_{a}_backtest" for a in ("spot", "futures", "option")}
    assert expected <= {s[0] for s in cv.MatchingEngineSimulator.list()}
    cv.plugin_backtest_dropBacktestEngine(engine)
    assert not expected & {s[0] for s in cv.MatchingEngineSimulator.list()}


def test_matching_mode_three_fails_at_the_first_quotation():
    engine, _ = create(config(matchingMode=cv.Int(3)))
    with raises(BT + "Crypto backtest does not support matching mode 3."):
        cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", "09:30:00.000", 100)))


# ---- orders and fills --------------------------------------------------------------------

T1, T2, T3 = "09:30:00.000", "09:30:01.000", "3 09:30:00.000"
BOOK_BTC = ([(99.5, 10)], [(100.5, 10)])
BOOK_ETH = ([(49.9, 10)], [(50.1, 10)])


def trade_on_first_rows(recorder, engine_orders):
    """onSnapshot submits each order of `engine_orders` (account, tuple) on the first row of
    its symbol."""
    pending = list(engine_orders)

    def on_snapshot(ctx, msg, ind):
        for symbol, _ in msg.items():
            for entry in [p for p in pending if p[1][0] == str(symbol)]:
                pending.remove(entry)
                submit(ctx["engine"], entry[1], entry[0])
    recorder.on_snapshot = on_snapshot


def test_perpetual_positions_funding_and_settlement_in_exact_decimals():
    cfg = config(fundings=funding(("BTCPERP", T2, 0.0001), ("ETHPERP", T2, 0.0002)))
    engine, recorder = create(cfg)
    # A long of 2 BTCPERP at a limit of 101 fills at once against the offer of 100.5 (the
    # median of 100.5, 101 and the last price 100) as taker; a short of 1 ETHPERP at 49
    # fills against the bid of 49.9.
    trade_on_first_rows(recorder, [("futures", order("BTCPERP", 1, 2, 101)),
                                   ("futures", order("ETHPERP", 2, 1, 49))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100, *BOOK_BTC),
                                                            ("ETHPERP", T1, 50, *BOOK_ETH),
                                                            ("BTCPERP", T2, 110)))
    trades = [(t["symbol"], t["tradePrice"], t["tradeQty"], t["tradeValue"]) for t in recorder.trades]
    assert trades == [("BTCPERP", D("100.5"), D("2"), D("201")), ("ETHPERP", D("49.9"), D("1"), D("49.9"))]
    # What moved the cash of 10000:
    #   BTCPERP fill: margin 2 x 100 x 0.1 = 20, taker fee 0.201
    #   ETHPERP fill: margin 1 x 50 x 0.1 = 5, taker fee 0.0499
    #   funding at T2: the long of 2 pays 0.0001 x 200 = 0.02, the short receives 0.0002 x 50 = 0.01
    #   mark of BTCPERP 100 -> 110: 2 more of margin, floating 2 x (110 - 100.5) = 19
    futures = table(cv.plugin_backtest_getTotalPortfolios(engine, "futures")).iloc[0]
    assert futures.margin == D("27")
    assert futures.cash == D("9972.7391")
    assert futures.floatingPnl == D("18.9")  # 19 on BTCPERP, 49.9 - 50 on the ETHPERP short
    assert futures.realizedPnl == D("-0.2509")
    assert futures.totalEquity == D("10018.6391")
    assert futures.pnl == D("18.6391")
    assert futures.totalFee == D("0.2609")
    assert futures.totalFundingFee == D("0.01")
    assert futures.netValue == pytest.approx(1.00186391)
    assert futures.marginRatio == 0.00269497  # 27 / 10018.6391 in 8 decimals

    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T3, 110)))
    daily = table(cv.plugin_backtest_getDailyTotalPortfolios(engine))
    assert daily.accountType.tolist() == ["spot", "futures", "option"]
    assert daily[daily.accountType == "futures"].totalEquity.tolist() == [D("10018.6391")]
    assert daily[daily.accountType == "spot"].totalEquity.tolist() == [D("10000")]
    positions = table(cv.plugin_backtest_getPosition(engine, "", "futures"))
    assert positions.symbol.tolist() == ["BTCPERP", "ETHPERP"]
    assert positions.longPosition.tolist() == [D("2"), D("0")]
    assert positions.lastDayLongPosition.tolist() == [D("2"), D("0")]
    assert positions.shortPositionAvgPrice.tolist() == [D("0"), D("49.9")]
    position = cv.plugin_backtest_getCryptocurrencyPosition(engine, "BTCPERP", "futures")
    assert position["longPositionAvgPrice"].to_python() == D("100.5")
    assert position["todayBuyVolume"].to_python() == D("0")  # reset by the settlement
    summary = table(cv.plugin_backtest_getReturnSummary(engine, "futures")).iloc[0]
    assert summary.maxMarginRatio == 0.00269497


def test_funding_reaches_perpetual_positions_only_at_the_given_or_the_standing_mark():
    # Entries of the dated future and of the spot pair are never settled; a null mark
    # counts as none, so the ETHPERP entry takes the mark of 50 standing before the row.
    cfg = config(fundings=funding(("BTCPERP", T2, 0.001, 200), ("ETHPERP", T2, 0.001, None),
                                  ("BTC0628", T2, 0.01, 100), ("BTCUSDT", T2, 0.01, 100)))
    engine, recorder = create(cfg)
    trade_on_first_rows(recorder, [("futures", order("BTCPERP", 1, 1, 101)), ("futures", order("ETHPERP", 2, 1, 49)),
                                   ("futures", order("BTC0628", 1, 1, 101)), ("spot", order("BTCUSDT", 1, 1, 101))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        ("BTCPERP", T1, 100, *BOOK_BTC), ("ETHPERP", T1, 50, *BOOK_ETH), ("BTC0628", T1, 100, *BOOK_BTC),
        ("BTCUSDT", T1, 100, *BOOK_BTC), ("BTCPERP", T2, 110), ("ETHPERP", T2, 60)))
    assert len(recorder.trades) == 4
    funded = {a: table(cv.plugin_backtest_getTotalPortfolios(engine, a)).totalFundingFee[0]
              for a in ("spot", "futures")}
    # The BTCPERP long pays 0.001 x 200; the ETHPERP short receives 0.001 x 50.
    assert funded == {"spot": D("0"), "futures": D("0.15")}


def test_order_messages_follow_the_order_through_its_fills():
    engine, recorder = create()
    # A sell of 3 against a bid of 1 fills 1 and rests; the data then ends.
    trade_on_first_rows(recorder, [("futures", order("ETHPERP", 2, 3, 49))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("ETHPERP", T1, 50, [(49.9, 1)], [(50.1, 1)])))
    assert [o["status"] for o in recorder.orders] == [0]
    assert recorder.calls[-2:] == ["onOrder", "onTrade"]
    assert recorder.trades[0]["totalVolume"] == D("1")
    assert recorder.orders[0]["price"] == recorder.trades[0]["orderPrice"] == D("49")
    cv.plugin_backtest_appendEndMarker(engine)
    details = table(cv.plugin_backtest_getTradeDetails(engine, "futures"))
    assert details.orderStatus.tolist() == [0, -3]
    assert details.tradeQty.tolist() == [D("1"), D("2")]  # the unfilled rest at the end
    assert recorder.calls[-1] == "finalize"
    # Every frozen amount is back: only the fill's margin and fee are spent.
    equity = table(cv.plugin_backtest_getTotalPortfolios(engine, "futures")).iloc[0]
    assert equity.cash == D("9994.9501")  # 10000 - 1 x 50 x 0.1 of margin at the mark - the fee of 0.0499
    with raises("The engine was terminated due to receiving the END quotation."):
        cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("ETHPERP", T2, 50)))


def test_orders_are_read_from_tuples_of_twelve_fields_and_routed_by_account():
    engine, _ = create()
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", T1, 100), ("BTCPERP", T1, 100)))
    assert submit(engine, order("BTCUSDT", 1, 1, 90, extra=("ignored",))) == [1]  # empty account: spot
    assert submit(engine, order("BTCPERP", 1, 1, 90), "futures") == [2]
    with raises(BT + "order tuple should have at least 12 fields."):
        submit(engine, order("BTCPERP", 1, 1, 90)[:11], "futures")
    with raises(BT + "order msg must be a tuple in cryptocurrency backtest."):
        cv.plugin_backtest_submitOrder(engine, snapshots(("BTCPERP", T1, 100)), "l", cv.Int(0), "futures")
    with raises(BT + "cryptocurrency submitOrder(engine, msg, label, algoType, account) need 5 arguments"):
        cv.plugin_backtest_submitOrder(engine, order("BTCPERP", 1, 1, 90), "l")
    with raises(BT + "unknown symbol BTCPERP in spot account"):
        submit(engine, order("BTCPERP", 1, 1, 90))
    with raises(BT + "Invalid order direction 5, should be 1, 2, 3 or 4."):
        submit(engine, order("BTCPERP", 5, 1, 90), "futures")
    assert submit(engine, order("BTCPERP", 1, 1, 90), "futures") == [5]  # refused calls used their ids
    open_orders = table(cv.plugin_backtest_backtestGetOpenOrders(engine, "", cv.Void.VOID_VALUE, "", "futures"))
    assert open_orders.orderId.tolist() == [2, 5]
    assert table(cv.plugin_backtest_backtestGetOpenOrders(engine)).orderId.tolist() == [1]
    # Without an account the cancel reaches every account.
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", T2, 100), ("BTCPERP", T2, 100)))
    cv.plugin_backtest_cancelOrder(engine)
    details = table(cv.plugin_backtest_getTradeDetails(engine))
    assert sorted(zip(details.orderId, details.orderStatus, details.accountType)) == [
        (1, 2, "spot"), (2, 2, "futures"), (5, 2, "futures")]
    assert table(cv.plugin_backtest_backtestGetOpenOrders(engine, "", cv.Void.VOID_VALUE, "", "futures")).empty


def test_an_order_the_account_cannot_pay_is_refused_to_on_order_only():
    engine, recorder = create(config(cash={"spot": 100.0, "futures": 100.0, "option": 100.0}))
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", T1, 100)))
    submit(engine, order("BTCUSDT", 1, 1, 100))  # 100 and a fee of 0.1 exceed the cash
    assert [o["status"] for o in recorder.orders] == [-1]
    assert recorder.trades == []
    assert cv.plugin_backtest_getAvailableCash(engine).to_python() == D("100")


def account_state(engine):
    """Everything an account shows: cash, portfolio (frozen funds included), positions,
    open orders and trade details, per account."""
    state = {}
    for account in ("spot", "futures", "option"):
        state[account] = (
            cv.plugin_backtest_getAvailableCash(engine, account).to_python(),
            table(cv.plugin_backtest_getTotalPortfolios(engine, account)).to_dict("records"),
            table(cv.plugin_backtest_getPosition(engine, "", account)).to_dict("records"),
            table(cv.plugin_backtest_backtestGetOpenOrders(engine, "", cv.Void.VOID_VALUE, "", account)).to_dict(
                "records"),
            table(cv.plugin_backtest_getTradeDetails(engine, account)).to_dict("records"))
    return state


def test_an_order_before_the_first_quotation_is_refused_and_leaves_the_account_as_it_was():
    # initialize runs at creation, before any quotation: the account has no simulator and
    # no prices yet, so it refuses the order before recording anything.
    seen = {}

    def on_initialize(ctx):
        seen["before"] = account_state(ctx["engine"])
        with raises(BT + "The futures account takes orders only after its first quotation."):
            submit(ctx["engine"], order("BTCPERP", 1, 1, 101), "futures")
        cv.plugin_backtest_cancelOrder(ctx["engine"], "", cv.Void.VOID_VALUE, "", "futures")
        seen["after"] = account_state(ctx["engine"])

    recorder = Recorder()
    recorder.on_initialize = on_initialize
    engine, _ = create(recorder=recorder)
    assert seen["after"] == seen["before"]
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100, *BOOK_BTC)))
    assert submit(engine, order("BTCPERP", 1, 1, 101), "futures") == [2]  # the refused call used id 1
    cv.plugin_backtest_appendEndMarker(engine)
    details = table(cv.plugin_backtest_getTradeDetails(engine, "futures"))
    assert details.orderId.tolist() == [2]  # no phantom order at the end
    assert recorder.orders and all(o["orderId"] == 2 for o in recorder.orders)


# A null price ends the levels of its side, as the simulator reads crypto snapshots: the
# null level and those after it offer nothing, so a buy at 100 waits for the next row.
@pytest.mark.parametrize("offers, first_fills", [
    ([(None, 2), (99, 7)], []),
    ([(99, 2), (None, 3), (98, 4)], [(D("100"), D("2"))]),
])
def test_a_null_offer_price_ends_the_offers_the_account_trades_against(offers, first_fills):
    engine, recorder = create()
    trade_on_first_rows(recorder, [("spot", order("BTCUSDT", 1, 5, 100))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", T1, 100, [(98, 10)], offers)))
    assert [(t["tradePrice"], t["tradeQty"]) for t in recorder.trades] == first_fills
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", T2, 100, [(98, 10)], [(99, 7)])))
    assert sum(t["tradeQty"] for t in recorder.trades) == D("5")


def test_an_order_cancelled_in_the_callback_that_sent_it_is_accepted_then_cancelled():
    engine, recorder = create()
    ids = []

    def on_snapshot(ctx, msg, ind):
        if not ids:
            ids.extend(submit(ctx["engine"], order("BTCPERP", 1, 1, 99), "futures"))
            cv.plugin_backtest_cancelOrder(ctx["engine"], "", ids, "", "futures")

    recorder.on_snapshot = on_snapshot
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100, *BOOK_BTC), ("BTCPERP", T2, 100)))
    assert [(o["orderId"], o["status"]) for o in recorder.orders] == [(1, 4), (1, 2)]
    assert cv.plugin_backtest_getAvailableCash(engine, "futures").to_python() == D("10000")
    assert table(cv.plugin_backtest_backtestGetOpenOrders(engine, "", cv.Void.VOID_VALUE, "", "futures")).empty


@pytest.mark.parametrize("data_type", [1, 3], ids=["snapshots", "bars"])
def test_a_time_going_back_within_a_day_is_refused_after_the_rows_before_it(data_type):
    engine, recorder = create(config(data_type=data_type))
    times = ["09:33:00.000", "09:31:00.000", "09:34:00.000"]
    rows = (snapshots(*[("BTCPERP", t, 100) for t in times]) if data_type == 1 else
            bars(*[("BTCPERP", t, 100, 99, 101, 100, 10) for t in times]))
    with raises(BT + "Invalid cache quotation data, may due to the inserted quotation was not sorted by timestamp."):
        cv.plugin_backtest_appendQuotationMsg(engine, rows)
    # Only the 09:33 row reached the strategy.
    assert recorder.messages == ([[("BTCPERP", "2024.01.02T09:33:00.000")]] if data_type == 1 else [["BTCPERP"]])


# ---- the clock ----------------------------------------------------------------------------


@pytest.mark.parametrize("pieces, expected", [
    (False, [[("BTCPERP", T1)], [("ETHPERP", T1)], [("BTCUSDT", T1)]]),
    (True, [[("BTCPERP", T1), ("BTCUSDT", T1), ("ETHPERP", T1)]]),
])
def test_snapshots_of_one_time_reach_on_snapshot_one_by_one_or_together(pieces, expected):
    engine, recorder = create(config(msgAsPiecesOnSnapshot=pieces))
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100), ("ETHPERP", T1, 50),
                                                            ("BTCUSDT", T1, 100), ("BTCPERP", T2, 100)))
    stamp = lambda rows: [(s, "2024.01.02T" + t) for s, t in rows]  # noqa: E731
    assert recorder.messages[:len(expected)] == [stamp(m) for m in expected]


def test_rows_left_at_the_end_of_a_table_reach_the_strategy_with_the_next_append():
    engine, recorder = create(config(msgAsPiecesOnSnapshot=True))
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100), ("ETHPERP", T1, 50)))
    assert recorder.messages == []
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T2, 100)))
    assert recorder.messages == [[("BTCPERP", "2024.01.02T" + T1), ("ETHPERP", "2024.01.02T" + T1)]]
    # The last time of a day reaches onSnapshot after the next day's beforeTrading.
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T3, 100)))
    assert recorder.calls[-2:] == ["beforeTrading", "onSnapshot"]
    assert recorder.messages[-1] == [("BTCPERP", "2024.01.02T" + T2)]
    cv.plugin_backtest_appendEndMarker(engine)
    assert recorder.messages[-1] == [("BTCPERP", "2024.01.03T09:30:00.000")]
    assert recorder.calls[-1] == "finalize"
    assert recorder.calls.count("beforeTrading") == 2


def test_minute_bars_reach_on_bar_once_every_symbol_of_the_universe_has_its_bar():
    engine, recorder = create(config(data_type=3))
    cv.plugin_backtest_setUniverse(engine, ["BTCPERP", "ETHPERP"])
    cv.plugin_backtest_appendQuotationMsg(engine, bars(("BTCPERP", T1, 100, 99, 101, 100, 5),
                                                       ("ETHPERP", T1, 50, 49, 51, 50, 5)))
    assert recorder.messages == [["BTCPERP", "ETHPERP"]]
    cv.plugin_backtest_appendQuotationMsg(engine, bars(("BTCPERP", T2, 100, 99, 101, 100, 5),
                                                       ("BTCUSDT", T2, 100, 99, 101, 100, 5)))
    assert recorder.messages == [["BTCPERP", "ETHPERP"]]
    cv.plugin_backtest_appendEndMarker(engine)
    assert recorder.messages == [["BTCPERP", "ETHPERP"], ["BTCPERP"]]


def test_rows_outside_the_dates_move_nothing_and_end_stops_the_table():
    cfg = config()
    engine, recorder = create({**cfg, "startDate": cfg["startDate"].replace(day=3)})
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100), ("END", T3, 0),
                                                            ("BTCPERP", T3, 100)))
    assert recorder.calls == ["initialize", "finalize"]
    # The end of the data settles every account once, even without a trading day.
    assert table(cv.plugin_backtest_getDailyTotalPortfolios(engine)).accountType.tolist() == [
        "spot", "futures", "option"]


@pytest.mark.parametrize("zero", [0.0, D("0")], ids=["DOUBLE", "DECIMAL128"])
def test_an_account_without_cash_stays_idle_and_reports_zeros(zero):
    # A strategy that trades no options gives its option account 0: the account is
    # created, refuses what it cannot pay and settles every day with 0 figures, without
    # a division by its starting equity, while the futures account trades as usual.
    engine, recorder = create(config(cash={"spot": 1000.0, "futures": 1000.0, "option": zero}, benchmark="BTCPERP"))
    trade_on_first_rows(recorder, [("option", order("BTCCALL", 1, 1, 10)), ("futures", order("BTCPERP", 1, 1, 101))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        ("BTCPERP", T1, 100, *BOOK_BTC), ("BTCCALL", T1, 10, [(9.5, 10)], [(10.5, 10)]), ("BTCPERP", T3, 110),
        ("BTCCALL", T3, 11), ("BTCPERP", "4 09:30:00.000", 120)))
    assert sorted((o["symbol"], o["status"]) for o in recorder.orders) == [("BTCCALL", -1), ("BTCPERP", 1)]
    assert cv.plugin_backtest_getAvailableCash(engine, "option").to_python() == 0
    cv.plugin_backtest_appendEndMarker(engine)
    daily = table(cv.plugin_backtest_getDailyTotalPortfolios(engine, "option"))
    assert len(daily) == 3
    figures = daily.drop(columns=["tradeDate", "accountType"])
    assert (figures.map(float) == 0).all().all()
    summary = table(cv.plugin_backtest_getReturnSummary(engine)).set_index("accountType")
    assert (summary.loc["option"] == 0).all()
    # The last day's equity: 1000 less a fee of 0.1005 plus a floating 19.5.
    assert summary.loc["futures"].totalReturn == pytest.approx(0.0193995)


def test_a_day_after_equity_ended_at_zero_has_the_ratio_zero_and_the_run_goes_on():
    # All the cash of 1001 buys 10 BTCUSDT at 100 with a taker fee of 1, and the price
    # falls to 0 that day: the day ends with no equity. The next day's ratio has no base
    # (0, as for an account without cash); the days after it settle as usual.
    engine, recorder = create(config(cash={"spot": 1001.0, "futures": 1000.0, "option": 1000.0}))
    trade_on_first_rows(recorder, [("spot", order("BTCUSDT", 1, 10, 100))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        ("BTCUSDT", T1, 100, [(99, 10)], [(100, 10)]), ("BTCUSDT", T2, 0.0), ("BTCUSDT", T3, 50)))
    assert [(t["tradePrice"], t["tradeQty"]) for t in recorder.trades] == [(D("100"), D("10"))]
    live = table(cv.plugin_backtest_getTotalPortfolios(engine, "spot")).iloc[0]
    assert (live.totalEquity, live.pnl, live.ratio) == (D("500"), D("500"), 0.0)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCUSDT", "4 09:30:00.000", 60)))
    cv.plugin_backtest_appendEndMarker(engine)
    daily = table(cv.plugin_backtest_getDailyTotalPortfolios(engine, "spot"))
    assert daily.totalEquity.tolist() == [D("0"), D("500"), D("600")]
    assert daily.pnl.tolist() == [D("-1001"), D("500"), D("100")]
    assert daily.ratio.tolist() == [-1.0, 0.0, pytest.approx(0.2)]


def test_a_benchmark_of_the_futures_account_leaves_the_others_settling_normally():
    engine, recorder = create(config(benchmark="BTCPERP"))
    trade_on_first_rows(recorder, [("futures", order("BTCPERP", 1, 1, 101))])
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        ("BTCPERP", T1, 100, *BOOK_BTC), ("BTCPERP", T3, 110), ("BTCPERP", "4 09:30:00.000", 121)))
    cv.plugin_backtest_appendEndMarker(engine)
    summary = table(cv.plugin_backtest_getReturnSummary(engine)).set_index("accountType")
    assert summary.loc["spot"].annualExcessReturn == 0.0
    # The benchmark's net values are 1.0, 1.1, 1.21 over the first settlement's 100.
    futures = summary.loc["futures"]
    assert futures.annualExcessReturn == pytest.approx(futures.annualReturn - (1.21 ** (252 / 3) - 1))


# ---- indicators and outputs -----------------------------------------------------------------


def test_indicators_are_subscribed_by_contract_type_during_initialize():
    errors, values = [], []
    metrics = {"p": cv._parseExpr("mavg(lastPrice, 2)")}

    def on_initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot", metrics, "perp")
        try:
            cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot", metrics, "swap")
        except Exception as e:
            errors.append(str(e))

    recorder = Recorder()
    recorder.on_initialize = on_initialize
    recorder.on_snapshot = lambda ctx, msg, ind: values.extend(
        (str(s), row["p"].to_python()) for s, row in ind.items())
    engine, _ = create(recorder=recorder)
    assert errors == [BT + "unknown contractType: swap"]
    columns = lambda kind, account: table(cv.plugin_backtest_genIndicatorColumns(engine, kind, account))  # noqa: E731
    assert columns("snapshot", "futures").columns.tolist() == ["symbol", "p"]
    assert columns("snapshot", "stock").columns.tolist() == ["symbol"]  # "stock" is the spot account
    with raises(BT + "Invalid accountType: margin"):
        columns("snapshot", "margin")
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100), ("BTCPERP", T2, 102)))
    assert values == [("BTCPERP", None), ("BTCPERP", 101.0)]
    with raises(BT + "Invoke subscribeIndicator should in initialize function."):
        cv.plugin_backtest_subscribeIndicator(engine, "snapshot", metrics, "perp")


def test_real_time_outputs_are_checked_and_filled_per_account():
    engine, recorder = create()
    trade_on_first_rows(recorder, [("futures", order("BTCPERP", 1, 2, 101))])
    trades = cv.plugin_backtest_getTradeDetails(engine)  # an empty table of the trade layout
    with raises(BT + "wrong table structure for futures.position"):
        cv.plugin_backtest_setRealTimeOutputTable(engine, {"futures": {"tradeDetails": trades, "position": trades}})
    cv.plugin_backtest_setRealTimeOutputTable(engine, {"futures": {"tradeDetails": trades}})
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(("BTCPERP", T1, 100, *BOOK_BTC)))
    rows = trades.to_pandas()
    assert rows.orderStatus.tolist() == [1]
    assert rows.tradePrice.tolist() == [D("100.5")]
    assert rows.accountType.tolist() == ["futures"]


# ---- one strategy in every form, from the first quotation to the results -------------------------


def python_strategy(kind, compiled):
    """Buys 2 BTCPERP to open once, at the last price (or close) + 1; the fill's quantity
    goes into the context. A compiled strategy reads instances (ctx.engine, msg.symbol),
    an interpreted one dictionaries."""
    held = []

    def entry(ctx, row):
        if held:
            return
        key = "close" if kind == "bars" else "lastPrice"
        price = (getattr(row, key) if compiled else row[key]).to_python()
        cv.plugin_backtest_submitOrder(ctx.engine if compiled else ctx["engine"],
                                       order("BTCPERP", 1, 2, float(price) + 1), "entry", cv.Int(0), "futures")
        held.append(True)

    def on_market(ctx, msg, ind):
        if compiled and kind == "snapshots":  # one instance per row
            if str(msg.symbol) == "BTCPERP":
                entry(ctx, msg)
            return
        for symbol, row in msg.items():
            if str(symbol) == "BTCPERP":
                entry(ctx, row)

    def on_trade(ctx, trade):  # order messages are dictionaries in every form
        if compiled:
            ctx.filled = float(trade["totalVolume"].to_python())
        else:
            ctx["filled"] = trade["totalVolume"]

    return {"onBar" if kind == "bars" else "onSnapshot": on_market, "onTrade": on_trade}


def script_strategy(kind, compiled, listed=False):
    """The strategy of python_strategy as script text (the trade message inside a list
    when `listed`: createBacktestEngine's form)."""
    get = (lambda obj, key: f"{obj}.{key}") if compiled else (lambda obj, key: f'{obj}["{key}"]')
    held, engine = get("ctx", "held"), get("ctx", "engine")
    submit_ = (lambda symbol, price: f'BacktestPlugin::submitOrder({engine}, ({symbol}, "", 0, 5, {price} + 1, 0, 0, '
               f'2, 1, 0, 0, 0), "entry", 0, "futures"); {held} = true')
    head = ("@jit def" if compiled else "def") + " (mutable ctx, msg, ind) { "
    price_key = "close" if kind == "bars" else "lastPrice"
    if compiled and kind == "snapshots":
        body = f'if (!{held} && msg.symbol == "BTCPERP") {{ {submit_("msg.symbol", get("msg", price_key))} }}'
    else:
        body = (f'for (sym in msg.keys()) {{ if (!{held} && sym == "BTCPERP") {{ '
                f'{submit_("sym", get("msg[sym]", price_key))} }} }}')
    trade = "msg[0]" if listed else "msg"
    on_trade = (("@jit def" if compiled else "def") + " (mutable ctx, msg) { "
                f'{get("ctx", "filled")} = double({trade}["totalVolume"]) }}')
    return {"onBar" if kind == "bars" else "onSnapshot": head + body + " }", "onTrade": on_trade}


# The data type of each kind of quotation.
DATA_TYPES = {"snapshots": 1, "snapshots-with-trades": 2, "bars": 3, "day-bars": 4}


def quotations(kind):
    rows = [("BTCPERP", "09:30:00.000", 100, [(99.5, 10)], [(100.5, 10)]), ("BTCUSDT", "09:30:00.000", 100),
            ("BTCPERP", "09:31:00.000", 102, [(101.5, 10)], [(102.5, 10)]), ("BTCPERP", "3 09:30:00.000", 104)]
    if DATA_TYPES[kind] >= 3:
        return bars(*((s, t, p, p - 1, p + 1, p, 10) for s, t, p, *_ in rows))
    return snapshots(*rows, trades=DATA_TYPES[kind] == 2)


@pytest.mark.parametrize("kind", list(DATA_TYPES))
@pytest.mark.parametrize("form, compiled, positional", [
    ("python", False, False), ("python", True, False), ("script", False, False), ("script", True, False),
    ("script", False, True)], ids=["python", "python-compiled", "script", "script-compiled", "script-positional"])
def test_a_strategy_runs_from_the_first_quotation_to_its_results(kind, form, compiled, positional):
    bars_ = DATA_TYPES[kind] >= 3
    callback_kind = "bars" if bars_ else "snapshots"
    strategy = (python_strategy(callback_kind, compiled) if form == "python" else
                script_strategy(callback_kind, compiled, listed=positional))
    cfg = config(DATA_TYPES[kind], context={"held": False, "filled": 0.0, "note": "x"})
    name = unique("smoke")
    if positional:
        # initialize, beforeTrading, onBar, onSnapshot, onOrder, onTrade, afterTrading, finalize;
        # this form takes no context from the configuration: initialize makes its entries.
        start = 'def (mutable ctx) { ctx["held"] = false; ctx["filled"] = 0.0 }'
        given = [start, noop1, None, None, noop2, strategy["onTrade"], noop1, noop1]
        given[2 if bars_ else 3] = strategy["onBar" if bars_ else "onSnapshot"]
        callbacks = [fd(f, "callback") if f is not None else None for f in given]
        engine = cv.plugin_backtest_createBacktestEngine(name, cfg, securities(), *callbacks)
    else:
        recorder = Recorder()
        named = recorder.callbacks("onBar" if bars_ else "onSnapshot")
        named.update({key: fd(f, key) for key, f in strategy.items()})
        engine = cv.plugin_backtest_createBacktester(name, cfg, named, compiled, securities())
    cv.plugin_backtest_appendQuotationMsg(engine, quotations(kind))
    cv.plugin_backtest_appendEndMarker(engine)

    details = table(cv.plugin_backtest_getTradeDetails(engine, "futures"))
    assert details.label.tolist() == ["entry"]
    assert details.tradeQty.tolist() == [D("2")]
    assert float(str(cv.plugin_backtest_getContextDict(engine)["filled"])) == 2.0  # written by onTrade
    position = table(cv.plugin_backtest_getPosition(engine, "", "futures")).set_index("symbol").loc["BTCPERP"]
    assert position.longPosition == D("2")
    equity = table(cv.plugin_backtest_getDailyTotalPortfolios(engine, "futures"))
    assert equity.margin.tolist() == [D("20.4"), D("20.8")]  # 2 x 102 x 0.1, then 2 x 104 x 0.1
    assert table(cv.plugin_backtest_getReturnSummary(engine)).accountType.tolist() == ["spot", "futures", "option"]
