"""A margin-trading (security credit account) backtest from Python: construction checks,
the trading calendar, order admission of the eight directions, bookings and valuation,
result tables, dividends on dates without quotations, initial positions and compiled
strategies. Quotations are generated level-1 and level-3 snapshots and minute bars of
three symbols (one a fund) over the holiday-free week 2024.01.08 to 2024.01.12."""
import datetime as dt

import pytest

import _corvalithcpp as cv
from backtest_support import BT, bars, fd, noop1, noop2, noop3, snapshots, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from margin_support import (FUND, REFERENCE_COLUMNS, STOCK_A, STOCK_B, MarginStrategy, book, create_margin,
                            margin_config, minute, reference)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def refused(text):
    return pytest.raises(Exception, match=text.replace("[", r"\[").replace("]", r"\]").replace("(", r"\(")
                         .replace(")", r"\)").replace(".", r"\."))


# ---- construction and the calendar ---------------------------------------------------------------------

@pytest.mark.parametrize("changes, message", [
    ({"dataType": cv.Int(0)}, "Invalid dataType for margin engine, only support 1, 3, 4."),
    ({"dataType": cv.Int(2)}, "Invalid dataType for margin engine, only support 1, 3, 4."),
    ({"dataType": cv.Int(1), "callbackForSnapshot": cv.Int(1), "frequency": cv.Int(60000)},
     "Bond and margin backtest don't support callbackForSnapshot value 1 and 2 yet."),
    ({"dataType": cv.Int(1), "outputQueuePosition": cv.Int(1)},
     "Invalid config: not support outputQueuePosition in margin backtest."),
])
def test_configurations_the_engine_refuses(changes, message):
    with refused(BT + message):
        create_margin(margin_config(**changes))


@pytest.mark.parametrize("table, message", [
    (lambda: reference(overrides={"kinds": {"marginable": "INT"}}),
     "Invalid security info: invalid type of column marginable, should be BOOL type."),
    (lambda: reference(overrides={(STOCK_B, "2024.01.09"): {"eligibleForLending": None}}),
     "Fail to init margin trading info table."),
    (lambda: reference(order=[c for c in REFERENCE_COLUMNS if c != "symbolSource"]),
     "Invalid security info: can't get column symbolSource."),
])
def test_reference_tables_the_engine_refuses(table, message):
    with refused(BT + message):
        create_margin(reference_table=table())


def test_reference_columns_are_found_by_name():
    reordered = list(reversed(REFERENCE_COLUMNS))
    s = MarginStrategy({"8 09:31": lambda s, ctx, msg: s.submit(STOCK_A, 100, 10.0, 1)},
                       reference_table=reference(order=reordered))
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    assert s.position("secu")["longPosition"] == 100


def test_an_empty_calendar_refuses_the_first_quotation():
    engine = create_margin(margin_config(startDate=dt.date(2024, 1, 13), endDate=dt.date(2024, 1, 14)))
    with refused(BT + "The num of trade days can't be zero"):
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(13, "09:31", 10.0)))


def test_a_quotation_date_outside_the_calendar_is_refused():
    engine = create_margin(margin_config(endDate=dt.date(2024, 1, 14)))
    cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(8, "09:31", 10.0)))
    with refused(BT + "Invalid trade date: 2024.01.13."):
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(13, "09:31", 10.0)))


def test_snapshot_kline_indicators_are_refused():
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot_kline", {"m": cv._parseExpr("lastPrice")})

    engine = create_margin(margin_config(1), initialize=initialize)
    with refused(BT + "Not support snapshot_kline indicator in securityCreditAccount yet."):
        cv.plugin_backtest_appendQuotationMsg(engine, snapshots(book(8, "09:31", 10.0)))


# ---- order admission ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("order_type, order, message", [
    (cv.Int(1), (STOCK_A, 1, 5, 10.0, 100, 1), "Algorithm order type only support 0 in margin backtest."),
    (cv.Int(0), (STOCK_A, 1, 5, 10.0, 100, 9), "Invalid order flag 9."),
    (cv.Int(0), (STOCK_A, 1, 5, 10.0, 0, 3), "Order qty must greater than zero in direction 3."),
])
def test_malformed_orders_fail_the_submission(order_type, order, message):
    failures = []

    def step(s, ctx, msg):
        symbol, _, kind, price, qty, direction = order
        try:
            cv.plugin_backtest_submitOrder(s.engine, (symbol, s.now, kind, price, qty, direction), "", order_type)
        except Exception as e:  # the failure reaches the strategy's call
            failures.append(str(e))

    s = MarginStrategy({"8 09:31": step})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    assert failures and message in failures[0]


def test_a_repayment_may_take_all_the_cash_and_no_more():
    repay = BT.strip() and "Insufficient available cash to reapy. (Available cash: "

    def orders(s, ctx, msg):
        available = value(cv.plugin_backtest_getAvailableCash(s.engine))
        s.exact = s.submit(STOCK_A, 0, available + 0.000009, 5)[0]
        s.over = s.submit(STOCK_A, 0, available + 0.00001, 5)[0]

    s = MarginStrategy({"8 09:31": orders})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    assert s.refusal(s.exact) is None
    assert s.refusal(s.over).startswith(repay)
    assert s.refusal(s.over).endswith(", repay amount: 100000.000010)")


def test_short_sales_are_limit_orders_at_or_above_the_last_price():
    def orders(s, ctx, msg):
        s.near = s.submit(STOCK_A, 100, 10.0 - 0.000001, 4)[0]
        s.below = s.submit(STOCK_A, 100, 9.99, 4)[0]
        s.market = s.submit(STOCK_A, 100, 10.0, 4, order_type=0)[0]

    s = MarginStrategy({"8 09:31": orders})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    assert s.refusal(s.near) is None
    assert s.refusal(s.below) == ("Security lending price must be greater than or equal to the latest price. "
                                  "(order price: 9.990000, lastest price: 10.000000)")
    assert s.refusal(s.market) == "Security lending order must be a limit order(type 5). (order type: 0)"


def test_shares_borrowed_today_are_returned_the_next_day_only():
    def short(s, ctx, msg):
        s.submit(STOCK_A, 100, 10.0, 4)
        s.today = s.submit(STOCK_A, 100, 10.0, 8)[0]

    def buy_back(s, ctx, msg):
        s.tomorrow = s.submit(STOCK_A, 100, 10.0, 8)[0]

    s = MarginStrategy({"8 09:31": short, "9 09:31": buy_back})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0), minute(9, "09:31", 10.0), minute(9, "09:32", 10.0))
    assert s.refusal(s.today) == ("Insufficient security lending positions to close. (Order quantity: 100, "
                                  "closable security lending position: 0)")
    assert s.refusal(s.tomorrow) is None
    assert s.position("lending")["shortPosition"] == 0


def test_orders_of_one_submission_are_checked_after_the_reservations_before_them():
    def orders(s, ctx, msg):
        s.first, s.second = value(cv.plugin_backtest_submitOrder(
            s.engine, ([STOCK_A, STOCK_B], [s.now, s.now], [5, 5], [11.0, 10.0], [9000, 100], [1, 1])))

    s = MarginStrategy({"8 09:31": orders})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:31", 10.0, symbol=STOCK_B), minute(8, "09:32", 10.0))
    assert s.refusal(s.first) is None
    # 9000 x 11 x 1.0003 is frozen: 970.3 of cash are left.
    assert s.refusal(s.second) == "Insufficient available cash. (Available cash: 970.300000)"


@pytest.mark.parametrize("depth", [1, 3])
def test_a_short_sale_is_a_sell_and_fills_against_bids(depth):
    def short(s, ctx, msg):
        s.id = s.submit(STOCK_A, 100, 10.0, 4)[0]

    s = MarginStrategy({"8 09:31": short}, config=margin_config(1))
    s.snapshots(book(8, "09:31", 10.0, depth), book(8, "09:32", 10.0, depth))
    (trade,) = s.trades
    # A buy at 10.0 would have met no offer (the best is 10.01).
    assert (trade["tradePrice"], trade["tradeQty"]) == (10.0, 100)
    # A short sale pays commission and tax; a buy to return commission only.
    assert trade["totalFee"] == pytest.approx(1000 * (0.0003 + 0.001))


def test_funds_are_never_limited_on_the_short_side():
    def shorts(s, ctx, msg):
        s.fund, s.stock = s.submit(FUND, 1000, 3.0, 4) + s.submit(STOCK_A, 100, 10.0, 4)

    s = MarginStrategy({"8 09:31": shorts}, config=margin_config(shortConcentration=[0.01, 0.01, 0.01]))
    s.bars(minute(8, "09:31", 3.0, symbol=FUND), minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    assert s.refusal(s.fund) is None
    # The stock's exposure over the debts with the fund's borrowed shares (3000) in.
    assert s.refusal(s.stock) == ("Short position concentration exceeds the limit. (before: 0.000000, "
                                  "after: 0.250000)")


# ---- booking and valuation -------------------------------------------------------------------------------

def test_a_repayment_above_the_debt_pays_the_debt_and_raises_the_guarantee_ratio():
    def margin_buy(s, ctx, msg):
        s.submit(STOCK_A, 100, 6.0, 3)

    def repay(s, ctx, msg):
        s.before = s.portfolio()
        s.submit(STOCK_A, 0, 1000.0, 5)
        s.after = s.portfolio()

    config = margin_config(commission=0.0, tax=0.0)
    s = MarginStrategy({"8 09:31": margin_buy, "8 09:33": repay}, config=config)
    s.bars(*(minute(8, f"09:3{m}", 6.0) for m in range(1, 5)))
    assert s.before["marginDebt"] == 600
    assert s.after["availableCash"] == pytest.approx(s.before["availableCash"] - 600)
    assert s.after["marginDebt"] == 0
    assert s.after["maintenanceMargin"] > s.before["maintenanceMargin"]
    repayment = s.trades[-1]
    assert (repayment["tradePrice"], repayment["orderPrice"], repayment["tradeQty"]) == (600.0, 1000.0, 0)
    assert s.position("trading")["buyValue"] == 0


def test_closing_a_short_at_a_gain_keeps_the_gain_in_the_equity():
    def short(s, ctx, msg):
        s.submit(STOCK_A, 100, 10.0, 4)

    def buy_back(s, ctx, msg):
        s.open = s.portfolio()
        s.submit(STOCK_A, 100, 9.0, 8)

    def closed(s, ctx, msg):
        s.closed = s.portfolio()

    s = MarginStrategy({"8 09:31": short, "9 09:31": buy_back, "9 09:33": closed})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0), *(minute(9, f"09:3{m}", 9.0) for m in range(1, 5)))
    assert s.position("lending")["shortPosition"] == 0
    gain = 100 * (10.0 - 9.0) - 900 * 0.0003
    # At the close's prices the equity already held the floating gain; closing costs the fee.
    assert s.closed["totalEquity"] == pytest.approx(s.open["totalEquity"] - 900 * 0.0003)
    assert s.closed["frozenFunds"] == pytest.approx(gain)
    assert s.closed["availableCash"] == pytest.approx(s.open["availableCash"])
    # Against the start: the gain less the opening fee.
    assert s.closed["totalEquity"] == pytest.approx(100000 - 1000 * 0.0013 + gain)


def test_after_a_day_end_no_open_order_holds_cash_or_shares():
    def buy(s, ctx, msg):
        s.submit(STOCK_A, 1000, 10.0, 1)

    def unfilled(s, ctx, msg):
        s.submit(STOCK_A, 1000, 5.0, 1)     # far below the market: never fills
        s.submit(STOCK_A, 1000, 20.0, 2)    # far above: the shares stay frozen
        s.frozen = value(cv.plugin_backtest_getAvailableCash(s.engine))

    def sell(s, ctx, msg):
        s.next_day = s.submit(STOCK_A, 1000, 10.0, 2)[0]

    s = MarginStrategy({"8 09:31": buy, "8 09:33": unfilled, "9 09:31": sell})
    s.bars(*(minute(8, f"09:3{m}", 10.0) for m in range(1, 5)))
    cash = 100000 - 10000 * 1.0003
    assert s.frozen == pytest.approx(cash - 5000 * 1.0003)
    assert len(cv.plugin_backtest_backtestGetOpenOrders(s.engine)) == 2
    s.bars(minute(9, "09:31", 10.0), minute(9, "09:32", 10.0))
    assert len(cv.plugin_backtest_backtestGetOpenOrders(s.engine)) == 0
    # The shares the unfilled sell held are free again: the next day's sell takes them.
    assert s.refusal(s.next_day) is None
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(cash + 10000 * (1 - 0.0013))


# ---- results -------------------------------------------------------------------------------------------------

def test_the_return_summary_has_the_fee_columns_and_the_bottom_columns_with_initial_positions():
    plain = MarginStrategy()
    plain.bars(minute(8, "09:31", 10.0))
    plain.end()
    columns = list(cv.plugin_backtest_getReturnSummary(plain.engine).to_pandas().columns)
    assert len(columns) == 17 and columns[-3:] == ["totalFee", "financialFee", "secuLendingFee"]
    loaded = MarginStrategy(config=margin_config(setLastDayPosition=initial_positions(secu=100)))
    loaded.bars(minute(8, "09:31", 10.0))
    loaded.end()
    columns = list(cv.plugin_backtest_getReturnSummary(loaded.engine).to_pandas().columns)
    assert len(columns) == 19 and columns[-2:] == ["bottomRet", "bottomExcessRet"]


def test_a_summary_during_the_first_day_without_a_benchmark_compares_with_nothing():
    s = MarginStrategy()
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas().iloc[0]
    assert (summary.benchmarkReturn, summary.annualExcessReturn, summary.beta) == (0.0, 0.0, 0.0)


def test_output_tables_are_checked_by_their_types():
    engine = create_margin()
    secu = cv._global_exec("table(1:0, `a`b`c`d`e`f`g, [STRING, LONG, DOUBLE, LONG, DOUBLE, LONG, DOUBLE])")
    cv.plugin_backtest_setRealTimeOutputTable(engine, {"secuPosition": secu})
    with refused(BT + "wrong table structure for tradingPosition"):
        cv.plugin_backtest_setRealTimeOutputTable(engine, {"tradingPosition": secu})


def test_real_time_position_tables_receive_a_row_per_fill():
    engine_holder = {}
    secu = cv._global_exec("secuRows = table(1:0, `a`b`c`d`e`f`g, [STRING, LONG, DOUBLE, LONG, DOUBLE, LONG, "
                           "DOUBLE]); secuRows")

    def buy(s, ctx, msg):
        s.submit(STOCK_A, 100, 10.0, 1)

    s = MarginStrategy({"8 09:31": buy})
    engine_holder["e"] = s.engine
    cv.plugin_backtest_setRealTimeOutputTable(s.engine, {"secuPosition": secu})
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0))
    rows = cv._global_exec("secuRows").to_pandas()
    assert list(rows.iloc[-1][["a", "d", "e"]]) == [STOCK_A, 100, 1000.0]


def test_open_orders_refuse_the_last_position_option_and_one_symbol_answers_need_one_symbol():
    engine = create_margin()
    with refused(BT + "Not support isIncludeUpdateOrderLastPosition in this mode."):
        cv.plugin_backtest_backtestGetOpenOrders(engine, "", cv.Void.VOID_VALUE, "", True)
    with refused(BT + "SymbolList size should be 1 when engine is created by createBacktester."):
        cv.plugin_backtest_getMarginTradingPosition(engine, [STOCK_A, STOCK_B])
    empty = cv.plugin_backtest_getMarginSecuPosition(engine, [STOCK_B])
    assert value(empty["symbol"]) == STOCK_B and value(empty["longPosition"]) == 0


def test_position_tables_list_each_held_symbol_once():
    def onBar(ctx, msg, ind):
        if str(ctx["tradeTime"])[11:16] == "09:31":
            cv.plugin_backtest_submitOrder(ctx["engine"], ([STOCK_A, STOCK_B], [ctx["tradeTime"]] * 2, [5, 5],
                                                           [10.0, 10.0], [100, 200], [1, 3]))

    given = {"initialize": noop1, "beforeTrading": noop1, "onBar": onBar, "onSnapshot": None, "onOrder": noop2,
             "onTrade": noop2, "afterTrading": noop1, "finalize": noop1}
    engine = cv.plugin_backtest_createBacktestEngine("margin_tables", margin_config(), reference(),
                                                     *(fd(f, k) if f else None for k, f in given.items()))
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*(minute(8, m, 10.0, symbol=sym) for m in ("09:31", "09:32")
                                                         for sym in (STOCK_A, STOCK_B))))
    every, twice = cv._global_exec("string([])"), [STOCK_A, STOCK_A, STOCK_B]

    def rows(query, symbols):
        table = query(engine, symbols).to_pandas()
        return [(r.symbol, r.longPosition if "longPosition" in table else r.shortPosition)
                for r in table.itertuples()]

    assert rows(cv.plugin_backtest_getMarginSecuPosition, every) == [(STOCK_A, 100)]
    assert rows(cv.plugin_backtest_getMarginSecuPosition, twice) == [(STOCK_A, 100)]
    assert rows(cv.plugin_backtest_getMarginTradingPosition, every) == [(STOCK_B, 200)]
    assert rows(cv.plugin_backtest_getMarginTradingPosition, twice) == [(STOCK_B, 200)]
    assert rows(cv.plugin_backtest_getSecuLendingPosition, every) == []


def test_margin_position_queries_refuse_other_engines():
    from backtest_support import create
    with refused(BT + "Only margin backtest support this interface."):
        cv.plugin_backtest_getMarginSecuPosition(create())


def test_a_week_of_borrowing_and_short_selling_ends_in_the_hand_computed_results():
    """Borrow 5000 to buy on Monday, sell short 100 at 20 on Tuesday, no quotations on
    Wednesday, prices move on Thursday, both closed on Friday; interest of 7.2% and a
    lending fee of 9% a year over 360 days."""
    def margin_buy(s, ctx, msg):
        s.submit(STOCK_A, 500, 10.0, 3)

    def short(s, ctx, msg):
        s.submit(STOCK_B, 100, 20.0, 4)

    def close_both(s, ctx, msg):
        s.submit(STOCK_B, 100, 19.0, 8)
        s.submit(STOCK_A, 500, 11.0, 6)

    config = margin_config(marginTradingInterestRate=0.072, secuLendingInterestRate=0.09)
    s = MarginStrategy({"8 09:31": margin_buy, "9 09:31": short, "12 09:31": close_both}, config=config)
    s.bars(*(row for day, a, b in [(8, 10.0, 20.0), (9, 10.0, 20.0), (11, 11.0, 19.0), (12, 11.0, 19.0)]
             for hhmm in ("09:31", "09:32") for row in (minute(day, hhmm, a), minute(day, hhmm, b, STOCK_B))))
    s.end()

    days = cv.plugin_backtest_getDailyTotalPortfolios(s.engine).to_pandas()
    assert [d.day for d in days.tradeDate] == [8, 9, 10, 11, 12]
    # Interest is 1 a day on the debt of 5000 and the lending fee 0.5 on 2000 borrowed, 0.475
    # once the shares are worth 1900; the sell to repay pays debt and interest on Friday.
    assert list(days.financialFee) == pytest.approx([1, 2, 3, 4, 0])
    assert list(days.secuLendingFee) == pytest.approx([0, 0.5, 1.0, 1.475, 0])
    assert list(days.marginDebt) == pytest.approx([5000, 5000, 5000, 5000, 0])
    fees = 5000 * 0.0003 + 2000 * 0.0013 + 5500 * 0.0013 + 1900 * 0.0003
    margin_result = 500 * (11 - 10) - 5000 * 0.0003 - 5500 * 0.0013 - 4
    short_result = 100 * (20 - 19) - 2000 * 0.0013 - 1900 * 0.0003 - 1.475
    last = days.iloc[-1]
    assert last.totalEquity == pytest.approx(100000 + margin_result + short_result)
    # The short's gain less its costs stays in the lending surplus, not in the cash.
    assert last.frozenFunds == pytest.approx(100 - 1900 * 0.0003 - 1.475)
    assert last.availableCash == pytest.approx(100000 + margin_result - 2000 * 0.0013)

    positions = cv.plugin_backtest_getDailyPosition(s.engine).to_pandas()
    held = sorted((p.tradeDate.day, p.symbol) for p in positions.itertuples())
    assert held == [(8, STOCK_A)] + [(d, sym) for d in (9, 10, 11) for sym in (STOCK_A, STOCK_B)]

    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas().iloc[0]
    assert (summary.totalFee, summary.financialFee, summary.secuLendingFee) == pytest.approx((fees, 4, 1.475))
    assert summary.totalReturn == pytest.approx((margin_result + short_result) / 100000)
    # Thursday is the only day of the five whose value rose.
    assert summary.dailyWinningRate == pytest.approx(0.2)


# ---- dividends, initial positions, compiled strategies -------------------------------------------------------

def initial_positions(secu=0, margin=0, margin_value=0.0, close=10.0, symbol=STOCK_A, lending=0, lending_value=0.0):
    return cv._global_exec(
        f'table(["{symbol}"] as symbol, long([{secu}]) as marginSecuPosition, [{close}] as marginSecuAvgPrice, '
        f'long([{margin}]) as marginPosition, [{margin_value}] as marginBuyValue, long([{lending}]) as '
        f'secuLendingPosition, [{lending_value}] as secuLendingSellValue, [{close}] as closePrice, '
        f'[0.8] as conversionRatio, [0.5] as tradingMargin, [0.5] as lendingMargin)')


def dividends(symbol=STOCK_A, record="2024.01.07", ex="2024.01.08", pay="2024.01.10", listing="2024.01.09",
              bonus=0.0, cash="0.0", allot_price=0.0, allot_ratio=0.0):
    return cv._global_exec(
        f'table(["{symbol}"] as symbol, [2023.12.31] as endDate, [2024.01.01] as annDate, [{record}] as recordDate, '
        f'[{ex}] as exDate, [{pay}] as payDate, [{listing}] as divListDate, [{bonus}] as bonusRatio, '
        f'[0.0] as capitalConversion, double([{cash}]) as afterTaxCashDiv, [{allot_price}] as allotPrice, '
        f'[{allot_ratio}] as allotRatio)')


def test_bonus_shares_are_whole_shares_of_the_ratio():
    config = margin_config(setLastDayPosition=initial_positions(secu=15), stockDividend=dividends(bonus=0.6))
    s = MarginStrategy(config=config)
    s.bars(minute(8, "09:31", 10.0))
    assert s.position("secu")["longPosition"] == 24  # 15 + 9 pending from the ex date
    s.bars(minute(9, "09:31", 10.0))
    assert s.position("secu")["longPosition"] == 24


@pytest.mark.parametrize("held", [{"secu": 1000}, {"lending": 1000, "lending_value": 10000.0}],
                         ids=["collateral", "borrowed"])
def test_a_bonus_issue_leaves_the_bottom_value_as_it_was(held):
    # One share more per share from the ex date halves the price (10 to 5). Held shares
    # (and their bonus shares) and borrowed ones (whose bonus shares are owed to the
    # lender) are worth what they were: the bottom value is that of an engine without
    # the issue whose price stayed at 10, interest included (both accrued at the load).
    def bottom(dividend, price):
        extra = {"stockDividend": dividends(bonus=1.0)} if dividend else {}
        s = MarginStrategy(config=margin_config(setLastDayPosition=initial_positions(**held), **extra))
        s.bars(minute(8, "09:31", price))
        return s.portfolio()["bottomNetValue"]

    assert bottom(True, 5.0) == pytest.approx(bottom(False, 10.0))


def test_a_cash_dividend_is_paid_on_a_pay_date_without_quotations():
    config = margin_config(setLastDayPosition=initial_positions(secu=1000), stockDividend=dividends(cash="0.5"))
    s = MarginStrategy(config=config)
    s.bars(minute(8, "09:31", 10.0))
    assert s.portfolio()["frozenFunds"] == pytest.approx(500)
    s.bars(minute(11, "09:31", 10.0))  # nothing on the 9th and the 10th, the pay date
    assert s.portfolio()["frozenFunds"] == 0
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(100000 + 500)


def test_rights_are_paid_and_allotted_on_own_and_margin_bought_shares_and_compensated_on_borrowed_ones():
    """1000 own shares (at 10) and 1000 margin-bought ones (8000 of debt) held, 100 sold short
    at 10 on the record date; a bonus of 0.1 and rights of 0.3 at 5. Ex date: each long
    position gets 100 + 300 shares and pays 1000 x 0.3 x 5 = 1500 from cash; the lender of
    the borrowed shares gets 10 more shares and the value of the rights:
    ex-rights price (0.3 x 5 + 10) / 1.4, times 100 x 0.3 less the allotment price."""
    def short(s, ctx, msg):
        s.submit(STOCK_A, 100, 10.0, 4)

    def sell_all_margin_bought(s, ctx, msg):
        s.sell = s.submit(STOCK_A, 1400, 10.0, 6)[0]

    config = margin_config(commission=0.0, tax=0.0,
                           setLastDayPosition=initial_positions(secu=1000, margin=1000, margin_value=8000.0),
                           stockDividend=dividends(record="2024.01.08", ex="2024.01.09", pay="2024.01.10",
                                                   listing="2024.01.10", bonus=0.1, allot_price=5.0, allot_ratio=0.3))
    s = MarginStrategy({"8 09:31": short, "10 09:31": sell_all_margin_bought}, config=config)
    s.bars(minute(8, "09:31", 10.0), minute(8, "09:32", 10.0), minute(9, "09:31", 10.0))
    compensation = 100 * 0.3 * ((0.3 * 5 + 10) / 1.4 - 5)
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(100000 - 2 * 1500 - compensation)
    secu, trading = s.position("secu"), s.position("trading")
    assert (secu["longPosition"], secu["buyValue"]) == (1400, pytest.approx(10000 + 1500))
    # The rights were paid from cash: the debt stays, the position's result carries the price.
    assert (trading["longPosition"], trading["buyValue"]) == (1400, pytest.approx(8000))
    assert trading["marginBuyProfit"] == pytest.approx(1400 * 10 - 8000 - 1500)
    assert s.position("lending")["shortPosition"] == 110

    # Listed on the 10th: all 1400 margin-bought shares can be sold; the debt is repaid from
    # the first lot's proceeds, the rest is cash.
    s.bars(minute(10, "09:31", 10.0), minute(10, "09:32", 10.0))
    assert s.refusal(s.sell) is None
    trading = s.position("trading")
    assert (trading["longPosition"], trading["buyValue"]) == (0, 0)
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(
        100000 - 2 * 1500 - compensation + 1400 * 10 - 8000)


def test_rights_beyond_the_cash_leave_the_rest_owed():
    config = margin_config(setLastDayPosition=initial_positions(secu=1000, margin=1000, margin_value=8000.0),
                           stockDividend=dividends(allot_price=200.0, allot_ratio=0.3))
    s = MarginStrategy(config=config)
    s.bars(minute(8, "09:31", 10.0))
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(100000 - 2 * 60000)
    assert s.position("secu")["longPosition"] == 1300


def test_a_null_cash_dividend_pays_nothing():
    config = margin_config(setLastDayPosition=initial_positions(secu=1000), stockDividend=dividends(cash="NULL"))
    s = MarginStrategy(config=config)
    s.bars(minute(8, "09:31", 10.0), minute(11, "09:31", 10.0))
    assert value(cv.plugin_backtest_getAvailableCash(s.engine)) == pytest.approx(100000)


def test_initial_debts_above_the_line_of_credit_are_refused():
    config = margin_config(lineOfCredit=5000.0, setLastDayPosition=initial_positions(margin=1000, margin_value=8000.0))
    engine = create_margin(config)
    with refused(BT + "Bottom position exceeds the line of credit limit."):
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(8, "09:31", 10.0)))


def test_compiled_snapshot_callbacks_run_once_per_message():
    calls = []

    def on_snapshot(ctx, msg, ind):
        calls.append((msg.symbol, value(msg.lastPrice), ind.is_null() if hasattr(ind, "is_null") else ind))

    engine = create_margin(margin_config(1), jit=True, onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(
        book(8, "09:31", 10.0), book(8, "09:31", 20.0, symbol=STOCK_B), book(8, "09:31", 3.0, symbol=FUND),
        book(8, "09:32", 10.0)))
    assert [(c[0], c[1]) for c in calls] == [(STOCK_A, 10.0), (STOCK_B, 20.0), (FUND, 3.0)]


@pytest.mark.parametrize("loaded, fields", [(False, 21), (True, 22)])
def test_the_compiled_portfolio_has_a_bottom_field_with_initial_positions(loaded, fields):
    extra = {"setLastDayPosition": initial_positions(secu=100)} if loaded else {}
    engine = create_margin(margin_config(**extra), jit=True, onBar=noop3)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(8, "09:31", 10.0)))
    portfolio = cv.plugin_backtest_getTotalPortfolios(engine)
    names = [n for n in dir(portfolio) if not n.startswith("_")]
    assert len(names) == fields
    assert ("bottomNetValue" in names) == loaded
    assert value(portfolio.totalEquity) == pytest.approx(100000 + (1000 if loaded else 0))
