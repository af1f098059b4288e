"""What a stock backtest answers about its results: positions and today's profit in the
engine's three forms, the daily position and portfolio rows each day end writes, the
winning rate and the return summary, open orders from the engine's records and from the
simulators, and the real-time output tables a run fills."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import (BT, Strategy, bars, cash, create, minute, positional, snapshots, stock_config, ticks,
                              value)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SYMBOL = "600000.XSHG"
V = cv.Void.VOID_VALUE


def rows(table):
    return table.to_pandas().to_dict("records")


def plain(answer):
    """A dictionary answer as a dict of Python values."""
    return {value(k): value(v) for k, v in answer.items()}


def buy_once(s, ctx, msg):
    if not getattr(s, "bought", False):
        s.bought = True
        s.submit(SYMBOL, 100, 10.5, 1)


def buy_then_hold(**config):
    """Buys 100 shares at 10.5 at the first 09:31 bar (quotation-only matching fills at once)."""
    return Strategy({"09:31": buy_once}, config=stock_config(matchingMode=cv.Int(3), **config))


# ---- positions and today's profit ---------------------------------------------------------------------

@pytest.mark.parametrize("form", ["backtester", "positional", "compiled"])
def test_a_symbol_never_held_is_an_empty_answer_and_no_symbol_a_table(form):
    engine = {"backtester": lambda: create(), "positional": lambda: positional(),
              "compiled": lambda: create(jit=True)}[form]()
    answer = cv.plugin_backtest_getPosition(engine, SYMBOL)
    if form == "backtester":
        assert isinstance(answer, cv.Dictionary) and len(answer) == 0
    elif form == "positional":
        assert isinstance(answer, cv.Table) and len(answer.to_pandas()) == 0
    else:
        assert value(answer.symbol) == SYMBOL
        assert [value(answer[i]) for i in range(1, 11)] == [0] * 10
    everything = cv.plugin_backtest_getPosition(engine)
    assert isinstance(everything, cv.Table)
    assert list(everything.to_pandas().columns)[:4] == ["symbol", "lastDayLongPosition", "lastDayShortPosition",
                                                         "longPosition"]


def test_a_position_row_counts_today_and_averages_only_what_was_opened():
    s = buy_then_hold()
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    today = plain(cv.plugin_backtest_getPosition(s.engine, SYMBOL))
    assert today == {"symbol": SYMBOL, "lastDayLongPosition": 0, "lastDayShortPosition": 0, "longPosition": 100,
                     "longPositionAvgPrice": 10.5, "shortPosition": 0, "shortPositionAvgPrice": 0.0,
                     "todayBuyVolume": 100, "todayBuyValue": 1050.0, "todaySellVolume": 0, "todaySellValue": 0.0}
    s.feed(minute(3, "09:31", 11.0), minute(3, "09:32", 11.0))
    next_day = plain(cv.plugin_backtest_getPosition(s.engine, SYMBOL))
    assert (next_day["lastDayLongPosition"], next_day["todayBuyVolume"], next_day["longPositionAvgPrice"]) == (100, 0,
                                                                                                                10.5)


def test_pending_bonus_shares_count_in_the_long_position():
    dividends = cv._global_exec(
        'table(["600000.XSHG"] as symbol, [2024.01.01] as endDate, [2024.01.01] as annDate, '
        '[2024.01.02] as recordDate, [2024.01.04] as exDate, [2024.01.04] as payDate, [2024.01.08] as divListDate, '
        '[0.3] as bonusRatio, [0.0] as capitalConversion, [0.0] as afterTaxCashDiv, [0.0] as allotPrice, '
        '[0.0] as allotRatio)')
    s = buy_then_hold(stockDividend=dividends)
    s.feed(minute(2, "09:31", 10.0), minute(3, "09:31", 10.0), minute(4, "09:31", 10.0), minute(4, "09:32", 10.0))
    held = plain(cv.plugin_backtest_getPosition(s.engine, SYMBOL))
    assert held["longPosition"] == 130


def test_today_pnl_measures_from_the_day_start_and_today_s_trades():
    s = buy_then_hold()
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    # Bought 100 at 10.5, worth 10.0 now: both profits are -50 on the day of the buy.
    assert plain(cv.plugin_backtest_getTodayPnl(s.engine, SYMBOL)) == {"symbol": SYMBOL, "pnl": -50.0,
                                                                      "todayPnl": -50.0}
    s.feed(minute(3, "09:31", 11.0), minute(3, "09:32", 11.0))
    assert plain(cv.plugin_backtest_getTodayPnl(s.engine, SYMBOL)) == {"symbol": SYMBOL, "pnl": 100.0,
                                                                      "todayPnl": 0.0}
    assert len(cv.plugin_backtest_getTodayPnl(s.engine, "600001.XSHG")) == 0
    assert rows(cv.plugin_backtest_getTodayPnl(s.engine, "")) == [{"symbol": SYMBOL, "pnl": 100.0, "todayPnl": 0.0}]


def test_compiled_today_pnl_of_a_symbol_not_held_is_zeros_and_needs_a_symbol():
    engine = create(jit=True)
    answer = cv.plugin_backtest_getTodayPnl(engine, SYMBOL)
    assert (value(answer.symbol), value(answer.pnl), value(answer.todayPnl)) == (SYMBOL, 0.0, 0.0)
    with pytest.raises(Exception, match=re.escape("[PLUGIN::BACKTEST]must specify a symbol for getTodayPnl in JIT model.")):
        cv.plugin_backtest_getTodayPnl(engine, "")


def test_a_symbol_closed_out_has_no_daily_position_row():
    def sell(s, ctx, msg):
        s.submit(SYMBOL, 100, 11.0, 3)

    s = buy_then_hold()
    s.steps["09:40"] = sell
    s.feed(minute(2, "09:31", 10.0), minute(3, "09:40", 11.0), minute(4, "09:31", 11.0))
    cv.plugin_backtest_appendEndMarker(s.engine)
    daily = rows(cv.plugin_backtest_getDailyPosition(s.engine))
    assert [(str(r["tradeDate"])[:10], r["longPosition"]) for r in daily] == [("2024-01-02", 100)]
    assert len(cv.plugin_backtest_getDailyPosition(s.engine, SYMBOL).to_pandas()) == 1


# ---- valuation, the day end and the return summary -------------------------------------------------------

def test_without_positions_and_orders_the_equity_is_the_cash():
    engine = create(stock_config(cash=50_000.0))
    now = plain(cv.plugin_backtest_getTotalPortfolios(engine))
    assert (now["totalMarketValue"], now["totalEquity"], now["netValue"], now["cash"]) == (0.0, 50_000.0, 1.0,
                                                                                          50_000.0)


def test_each_day_end_measures_the_day_against_the_last_one_and_counts_winning_days():
    s = buy_then_hold()
    s.feed(minute(2, "09:31", 10.0), minute(3, "09:31", 11.0), minute(4, "09:31", 11.0))
    cv.plugin_backtest_appendEndMarker(s.engine)
    days = rows(cv.plugin_backtest_getDailyTotalPortfolios(s.engine))
    assert [d["totalEquity"] for d in days] == [1e6 - 50, 1e6 + 50, 1e6 + 50]
    # The first day against the initial cash, later ones against the row before.
    assert [d["pnl"] for d in days] == [-50.0, 100.0, 0.0]
    assert days[1]["ratio"] == pytest.approx(100 / (1e6 - 50))
    assert [d["totalMarketValue"] for d in days] == [1000.0, 1100.0, 1100.0]
    summary = rows(cv.plugin_backtest_getReturnSummary(s.engine))[0]
    assert list(summary) == ["totalReturn", "annualReturn", "annualVolatility", "annualSkew", "annualKur",
                             "sharpeRatio", "maxDrawdown", "drawdownRatio", "beta", "alpha", "annualExcessReturn",
                             "benchmarkReturn", "turnoverRate", "dailyWinningRate"]
    assert summary["totalReturn"] == pytest.approx(50 / 1e6)
    # Three days held, one of them won: a day of no profit is not a winning day.
    assert summary["dailyWinningRate"] == pytest.approx(1 / 3)


def test_a_flat_idle_day_leaves_the_winning_rate_alone_a_day_that_sold_out_counts():
    def sell(s, ctx, msg):
        s.submit(SYMBOL, 100, 11.0, 3)

    s = buy_then_hold()
    s.steps["09:40"] = sell
    other = "600001.XSHG"
    s.feed(minute(2, "09:31", 10.0), minute(3, "09:40", 11.0), minute(4, "09:31", 11.0, symbol=other),
           minute(5, "09:31", 11.0, symbol=other))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert len(rows(cv.plugin_backtest_getDailyTotalPortfolios(s.engine))) == 4
    # Held on the 2nd (a loss), sold out at a gain on the 3rd; the 4th and 5th are idle.
    assert rows(cv.plugin_backtest_getReturnSummary(s.engine))[0]["dailyWinningRate"] == pytest.approx(0.5)


def test_open_orders_keep_their_cash_in_the_equity():
    def buy_low(s, ctx, msg):
        s.submit(SYMBOL, 100, 9.0, 1)

    s = Strategy({"09:31": buy_low})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    now = plain(cv.plugin_backtest_getTotalPortfolios(s.engine))
    assert now["cash"] == pytest.approx(1e6 - 900)
    assert now["totalEquity"] == pytest.approx(1e6)


def test_daily_rows_carry_the_benchmark_only_when_one_is_configured():
    plain_run = buy_then_hold()
    with_benchmark = buy_then_hold(benchmark=SYMBOL)
    for s in (plain_run, with_benchmark):
        s.feed(minute(2, "09:31", 10.0), minute(3, "09:31", 12.0))
        cv.plugin_backtest_appendEndMarker(s.engine)
    assert "benchmarkClosePrice" not in rows(cv.plugin_backtest_getDailyTotalPortfolios(plain_run.engine))[0]
    days = rows(cv.plugin_backtest_getDailyTotalPortfolios(with_benchmark.engine))
    assert [(d["benchmarkClosePrice"], d["benchmarkNetValue"]) for d in days] == [(10.0, 1.0), (12.0, 1.2)]
    assert rows(cv.plugin_backtest_getReturnSummary(with_benchmark.engine))[0]["benchmarkReturn"] == pytest.approx(0.2)
    assert "benchmarkClosePrice" not in plain(cv.plugin_backtest_getTotalPortfolios(with_benchmark.engine))


# ---- open orders ----------------------------------------------------------------------------------------

def snapshot(time, last=10.0):
    return dict(symbol=SYMBOL, time=time, last=last, bids=[(9.9, 1000)], offers=[(10.1, 1000)], totalBid=1000,
                totalOffer=1000)


def test_open_orders_from_the_engine_records_are_filtered_by_symbol_ids_and_label():
    def orders(s, ctx, msg):
        s.ids = s.submit(SYMBOL, 100, 9.0, 1, label="a") + s.submit("600001.XSHG", 100, 9.0, 1, label="b")

    s = Strategy({"09:31": orders})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:31", 10.0, symbol="600001.XSHG"), minute(2, "09:32", 10.0))
    everything = cv.plugin_backtest_backtestGetOpenOrders(s.engine)
    assert [value(o["orderId"]) for o in everything] == s.ids
    assert [value(o["label"]) for o in cv.plugin_backtest_backtestGetOpenOrders(s.engine, SYMBOL)] == ["a"]
    assert [value(o["symbol"]) for o in cv.plugin_backtest_backtestGetOpenOrders(s.engine, V, V, "b")] == [
        "600001.XSHG"]
    assert len(cv.plugin_backtest_backtestGetOpenOrders(s.engine, V, [s.ids[1]], "a")) == 0


def test_queue_positions_come_from_the_simulator_under_the_user_s_ids_and_labels():
    engine = create(stock_config(1, outputQueuePosition=cv.Int(1), cash=1000.0))
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(snapshot("09:30:00.000"), snapshot("09:30:03.000")))
    none = cv.plugin_backtest_backtestGetOpenOrders(engine, V, V, V, True).to_pandas()
    assert len(none) == 0
    assert list(none.columns)[:8] == ["orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction",
                                      "isMatching"]
    assert list(none.columns)[-1] == "label"
    time = cv.Timestamp(2024, 1, 2, 9, 30, 3, 0)
    # The first order is refused by the cash check and never reaches the simulator.
    cv.plugin_backtest_submitOrder(engine, (SYMBOL, time, 5, 10.0, 1000, 1))
    cv.plugin_backtest_submitOrder(engine, (SYMBOL, time, 5, 9.0, 100, 1), "queued")
    queued = rows(cv.plugin_backtest_backtestGetOpenOrders(engine, V, V, V, True))
    assert [(r["orderId"], r["label"], r["openQty"]) for r in queued] == [(2, "queued", 100)]


def test_queue_positions_need_the_setting():
    engine = create(stock_config(1))
    with pytest.raises(Exception, match=re.escape(BT + "Invalid config: need outputQueuePosition config great than 0.")):
        cv.plugin_backtest_backtestGetOpenOrders(engine, V, V, V, True)


def test_tick_data_asks_both_exchange_simulators_shanghai_first():
    engine = create(stock_config(5, frequency=cv.Int(3000), outputQueuePosition=cv.Int(1)))
    cv.plugin_backtest_appendQuotationMsg(engine, ticks(
        (SYMBOL, 0, "09:30:01.000", 0, 2, 10.0, 100, 1, 0, 1, 1, 1),
        ("000001.XSHE", 1, "09:30:01.000", 0, 2, 20.0, 100, 2, 0, 1, 1, 2),
        (SYMBOL, 0, "09:30:05.000", 0, 2, 10.0, 100, 3, 0, 1, 1, 3)))
    time = cv.Timestamp(2024, 1, 2, 9, 30, 5, 0)
    cv.plugin_backtest_submitOrder(engine, ("000001.XSHE", time, 5, 19.0, 100, 1), "sz")
    cv.plugin_backtest_submitOrder(engine, (SYMBOL, time, 5, 9.0, 100, 1), "sh")
    queued = rows(cv.plugin_backtest_backtestGetOpenOrders(engine, V, V, V, True))
    assert [(r["orderId"], r["label"]) for r in queued] == [(2, "sh"), (1, "sz")]


# ---- real-time output tables ------------------------------------------------------------------------------

def empty_like(table):
    return cv._global_exec("select * from t where 1 = 0", {"t": table})


def test_bound_output_tables_receive_fills_and_day_ends():
    s = Strategy({"09:31": buy_once})
    engine = s.engine
    outputs = {"position": empty_like(cv.plugin_backtest_getPosition(engine)),
               "totalPortfolios": empty_like(cv.plugin_backtest_getDailyTotalPortfolios(engine)),
               "dailyPosition": empty_like(cv.plugin_backtest_getDailyPosition(engine)),
               "dailyTotalPortfolios": empty_like(cv.plugin_backtest_getDailyTotalPortfolios(engine)),
               "tradeDetails": empty_like(cv.plugin_backtest_getTradeDetails(engine))}
    cv.plugin_backtest_setRealTimeOutputTable(engine, outputs)
    # The buy fills on the 09:32 bar of the simulator.
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0), minute(3, "09:31", 11.0))
    cv.plugin_backtest_appendEndMarker(engine)
    assert [r["longPosition"] for r in rows(outputs["position"])] == [100]
    assert [r["cash"] for r in rows(outputs["totalPortfolios"])] == [1e6 - 1050]
    assert len(rows(outputs["dailyPosition"])) == 2
    assert rows(outputs["dailyTotalPortfolios"]) == rows(cv.plugin_backtest_getDailyTotalPortfolios(engine))
    assert len(rows(outputs["tradeDetails"])) == len(rows(cv.plugin_backtest_getTradeDetails(engine)))


def test_a_wrong_output_table_is_refused_and_an_empty_dictionary_unbinds_every_table():
    s = Strategy({"09:31": buy_once})
    position = empty_like(cv.plugin_backtest_getPosition(s.engine))
    cv.plugin_backtest_setRealTimeOutputTable(s.engine, {"position": position})
    wrong = cv._global_exec("table(1 2 as a)")
    with pytest.raises(Exception, match=re.escape(BT + "wrong table structure for position")):
        cv.plugin_backtest_setRealTimeOutputTable(s.engine, {"position": wrong})
    with pytest.raises(Exception, match=re.escape(BT + "tradeDetails must be a Table for setTradingOutput")):
        cv.plugin_backtest_setRealTimeOutputTable(s.engine, {"position": position, "tradeDetails": 1.0, "snapshot": 2.0})
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    assert len(rows(position)) == 1
    cv.plugin_backtest_setRealTimeOutputTable(s.engine, cv.create_dictionary("STRING", "ANY", True))
    s.steps["09:33"] = lambda s, ctx, msg: s.submit(SYMBOL, 100, 10.5, 1)
    s.feed(minute(2, "09:33", 10.0), minute(2, "09:34", 10.0))
    assert plain(cv.plugin_backtest_getPosition(s.engine, SYMBOL))["longPosition"] == 200
    assert len(rows(position)) == 1


def test_ohlc_is_bound_before_kline():
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline", {"ma": cv._parseExpr("mavg(close, 2)")})

    engine = create(initialize=initialize)
    layout = cv.plugin_backtest_genIndicatorColumns(engine, "kline")
    wrong = cv._global_exec("table(1 2 as a)")
    # With "ohlc" given, "kline" is not even looked at.
    cv.plugin_backtest_setRealTimeOutputTable(engine, {"ohlc": layout, "kline": 5.0})
    cv.plugin_backtest_setRealTimeOutputTable(engine, {"kline": layout})
    with pytest.raises(Exception, match=re.escape(BT + "wrong table structure for kline")):
        cv.plugin_backtest_setRealTimeOutputTable(engine, {"kline": wrong})
    with pytest.raises(Exception, match=re.escape(BT + "kline must be a Table for setTradingOutput")):
        cv.plugin_backtest_setRealTimeOutputTable(engine, {"kline": 5.0, "unused": "text"})


def test_compiled_queries_answer_instances_during_the_run():
    seen = []

    def on_bar(ctx, msg, ind):
        if not seen:
            cv.plugin_backtest_submitOrder(ctx.engine, (SYMBOL, ctx.tradeTime, 5, 10.5, 100, 1))
        position = cv.plugin_backtest_getPosition(ctx.engine, SYMBOL)
        portfolio = cv.plugin_backtest_getStockTotalPortfolios(ctx.engine)
        orders = cv.plugin_backtest_backtestGetOpenOrders(ctx.engine)
        seen.append((value(position.longPosition), value(portfolio.totalEquity), len(orders)))

    engine = create(stock_config(matchingMode=cv.Int(3)), jit=True, onBar=on_bar)
    cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(2, "09:31", 10.0), minute(2, "09:32", 11.0),
                                                       minute(2, "09:33", 11.0)))
    assert seen == [(100, 1e6 - 50, 0), (100, 1e6 + 50, 0)]
