"""The plugin's queries and settings on a stock engine: how each reads its arguments
(and which it ignores), what it refuses, which answers Python receives as copies and
which stay live."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, Strategy, cash, create, minute, positional, stock_config, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SYMBOL = "600000.XSHG"
V = cv.Void.VOID_VALUE


def refused(message):
    return pytest.raises(Exception, match=re.escape(BT + message))


def traded_engine():
    """A run that bought 100 shares on 2024.01.02 and holds them into the 3rd."""
    def buy(s, ctx, msg):
        if not getattr(s, "bought", False):
            s.bought = True
            s.submit(SYMBOL, 100, 10.5, 1)

    s = Strategy({"09:31": buy}, config=stock_config(matchingMode=cv.Int(3)))
    s.feed(minute(2, "09:31", 10.0), minute(3, "09:31", 11.0))
    return s


# ---- settings -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("last, expected", [(None, 10.5), (11.0, 11.0), (0.0, 10.5), (V, 10.5)])
def test_set_position_takes_the_order_price_as_last_price_unless_one_is_given(last, expected):
    engine = create()
    args = [engine, SYMBOL, 100, 10.5] + ([] if last is None else [last])
    cv.plugin_backtest_setPosition(*args)
    assert value(cv.plugin_backtest_getLastestPrices(engine, SYMBOL)[SYMBOL]) == expected
    assert value(cv.plugin_backtest_getPosition(engine, SYMBOL)["longPosition"]) == 100


def test_set_position_reads_typed_arguments_and_ignores_a_sixth():
    engine = create()
    with refused("Invalid data type of argument orderPrice, should be DOUBLE."):
        cv.plugin_backtest_setPosition(engine, SYMBOL, 100, 10)
    with refused("setPosition needs at least 4 arguments."):
        cv.plugin_backtest_setPosition(engine, SYMBOL, 100)
    cv.plugin_backtest_setPosition(engine, SYMBOL, 100, 10.5, 10.5, cv.Int(7))
    assert cash(engine) == pytest.approx(1e6 - 1050)


def test_update_position_checks_its_arguments_before_the_engine_and_needs_a_bond_engine():
    engine = create()
    with pytest.raises(Exception, match=re.escape(BT + "in updatePosition, qty cannot be 0.")):
        cv.plugin_backtest_updatePosition(cv.Int(-1), SYMBOL, 0)
    with refused("The 4th arg price must be a double scalar."):
        cv.plugin_backtest_updatePosition(engine, SYMBOL, 10, 101)
    with refused("The 3rd arg qty must be a integral scalar."):
        cv.plugin_backtest_updatePosition(engine, SYMBOL, 1.5)
    with refused("only bond backtest support updatePosition."):
        cv.plugin_backtest_updatePosition(engine, SYMBOL, 10)


def test_security_reference_data_checks_the_table_first_then_the_engine_kind():
    engine = create()
    with refused("argument security reference data must be a table."):
        cv.plugin_backtest_setSecurityReferenceData(engine, 1.0)
    with refused("Only securityCreditAccount or futures backtest engine support setSecurityReference interface."):
        cv.plugin_backtest_setSecurityReferenceData(engine, cv._global_exec("table(1 2 as a)"))


def test_get_config_is_the_live_configuration_with_every_given_key():
    # lineOfCredit is a margin-trading key: a stock engine keeps it without reading it.
    engine = create(stock_config(lineOfCredit=0.5))
    first = cv.plugin_backtest_getConfig(engine)
    assert {value(k) for k, _ in first.items()} >= {"startDate", "endDate", "strategyGroup", "dataType", "cash",
                                                "lineOfCredit"}
    first["added"] = 1.5
    assert value(cv.plugin_backtest_getConfig(engine)["added"]) == 1.5


def test_the_context_stays_live():
    engine = create(stock_config(context={"n": 1, "s": "x"}))
    cv.plugin_backtest_getContextDict(engine)["n"] = 2
    assert value(cv.plugin_backtest_getContextDict(engine)["n"]) == 2


# ---- account and portfolio queries ---------------------------------------------------------------------------

@pytest.mark.parametrize("second", [cv.Int, lambda: "spot", lambda: 1.5, lambda: None])
def test_available_cash_of_a_stock_engine_ignores_a_second_argument(second):
    engine = create()
    assert value(cv.plugin_backtest_getAvailableCash(engine, second())) == 1e6


def test_today_pnl_needs_a_symbol():
    engine = create()
    with refused("Failed to read argument symbol."):
        cv.plugin_backtest_getTodayPnl(engine)


def test_total_portfolios_by_engine_kind():
    s = traded_engine()
    stock = cv.plugin_backtest_getStockTotalPortfolios(s.engine)
    assert {value(k): value(v) for k, v in stock.items()} == {
        value(k): value(v) for k, v in cv.plugin_backtest_getTotalPortfolios(s.engine).items()}
    with refused("only futures engine support getFuturesTotalPortfolios"):
        cv.plugin_backtest_getFuturesTotalPortfolios(s.engine)
    with refused("only option engine support getOptionTotalPortfolios"):
        cv.plugin_backtest_getOptionTotalPortfolios(s.engine)


def test_latest_prices_before_and_after_quotations():
    engine = create()
    assert len(cv.plugin_backtest_getLastestPrices(engine)) == 0
    with refused(f"Market data for symbol {SYMBOL} has not been received yet, and its last price is unavailable."):
        cv.plugin_backtest_getLastestPrices(engine, SYMBOL)
    s = traded_engine()
    assert {value(k): value(v) for k, v in cv.plugin_backtest_getLastestPrices(s.engine).items()} == {SYMBOL: 11.0}


def test_a_positional_engine_answers_tables():
    engine = positional(stock_config(matchingMode=cv.Int(3)))
    assert isinstance(cv.plugin_backtest_getTotalPortfolios(engine), cv.Table)
    assert isinstance(cv.plugin_backtest_getTodayPnl(engine, SYMBOL), cv.Table)
    assert isinstance(cv.plugin_backtest_backtestGetOpenOrders(engine), cv.Table)


# ---- trades, positions, open orders, indicator layouts ---------------------------------------------------------

def test_trade_details_take_an_omitted_or_string_account_and_python_keeps_a_copy():
    s = traded_engine()
    before = cv.plugin_backtest_getTradeDetails(s.engine, V)
    count = len(before.to_pandas())
    assert count > 0
    with refused("Param account should be string scalar."):
        cv.plugin_backtest_getTradeDetails(s.engine, cv.Int(1))
    with refused("Param account should be string scalar."):
        cv.plugin_backtest_getTradeDetails(s.engine, None)
    s.steps["09:40"] = lambda s, ctx, msg: s.submit(SYMBOL, 100, 11.0, 3)
    s.feed(minute(3, "09:40", 11.0), minute(3, "09:41", 11.0))
    assert len(before.to_pandas()) == count
    assert len(cv.plugin_backtest_getTradeDetails(s.engine, "any").to_pandas()) > count


def test_python_keeps_copies_of_position_and_portfolio_answers():
    s = traded_engine()
    position = cv.plugin_backtest_getPosition(s.engine, SYMBOL)
    portfolio = cv.plugin_backtest_getTotalPortfolios(s.engine)
    daily = cv.plugin_backtest_getDailyPosition(s.engine)
    s.feed(minute(4, "09:31", 12.0))
    assert value(position["lastDayLongPosition"]) == 100 and value(position["todayBuyVolume"]) == 0
    assert value(portfolio["totalMarketValue"]) == 1100.0
    assert len(daily.to_pandas()) == 1
    assert len(cv.plugin_backtest_getDailyPosition(s.engine).to_pandas()) == 2
    assert value(cv.plugin_backtest_getTotalPortfolios(s.engine)["totalMarketValue"]) == 1200.0


def test_open_order_arguments():
    s = traded_engine()
    assert len(cv.plugin_backtest_backtestGetOpenOrders(s.engine, V, V, V, False, cv.Int(5))) == 0
    assert len(cv.plugin_backtest_backtestGetOpenOrders(s.engine, V, [1, 2])) == 0
    with refused("Invalid data category of arg orders, should be INTEGRAL type."):
        cv.plugin_backtest_backtestGetOpenOrders(s.engine, V, [1.5])


def test_indicator_columns_read_ohlc_as_kline_and_check_their_arguments_first():
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline", {"ma": cv._parseExpr("mavg(close, 2)")})

    engine = create(initialize=initialize)
    kline = cv.plugin_backtest_genIndicatorColumns(engine, "kline").to_pandas()
    assert list(kline.columns) == ["symbol", "ma"]
    assert list(cv.plugin_backtest_genIndicatorColumns(engine, "ohlc").to_pandas().columns) == ["symbol", "ma"]
    assert list(cv.plugin_backtest_genIndicatorColumns(engine, V, "spot").to_pandas().columns) == ["symbol", "ma"]
    with refused("marketDataType must be a string scalar."):
        cv.plugin_backtest_genIndicatorColumns(cv.Int(-1), 1.5)
    with refused("accountType must be a string scalar."):
        cv.plugin_backtest_genIndicatorColumns(engine, "kline", cv.Int(1))


@pytest.mark.parametrize("function", ["getMarginSecuPosition", "getMarginTradingPosition", "getSecuLendingPosition"])
def test_margin_position_getters_refuse_a_stock_engine(function):
    engine = create()
    with refused("Only margin backtest support this interface."):
        getattr(cv, "plugin_backtest_" + function)(engine)


def test_queries_refuse_a_handle_that_names_no_engine():
    for function in ("getPosition", "getReturnSummary", "getConfig", "getDailyTotalPortfolios"):
        with refused("The first arg must be a valid backtest engine."):
            getattr(cv, "plugin_backtest_" + function)(cv.Long(-7))
