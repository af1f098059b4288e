"""A multi-asset backtest from Python, before any quotation: creation with stock,
futures and option cash accounts (separate or shared) and one combined reference table,
the account strings of the queries, the order tuple and its routing, option exercises
checked against the futures account, the strategy's total portfolio and the context the
callbacks share. Positions come from setPosition; contracts from multi_asset_support."""
import datetime as dt
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, engine_names, fd, noop1, unique, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from multi_asset_support import REFERENCE, ROWS, create, multi_config, positional, reference, row
from multi_asset_quote_support import Q, message
from simulator_support import table_of

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

T = dt.datetime(2024, 1, 2, 9, 30)
FUTURES_ONLY = {"futures": 1e6}
SHARED = {"stock, futures , option": 3e6}


def escape(text):
    return "^" + re.escape(BT + text) + "$"


def plain(message):
    return {value(k): value(v) for k, v in message.items()}


def ordered(symbol, direction=1, qty=1, price=10.0, order_type=5, source="SSE", time=T):
    """The 12-element order tuple."""
    return (symbol, source, time, cv.Int(order_type), price, None, None, cv.Int(qty), cv.Int(direction), None, None,
            None)


def exercise(symbol, direction=cv.Int(5)):
    """An exercise tuple with only symbol, symbolSource, timestamp and direction."""
    return (symbol, "SSE", T, None, None, None, None, None, direction, None, None, None)


class Recorder:
    """onOrder's messages as plain dicts."""

    def __init__(self):
        self.orders = []

    def __call__(self, ctx, order):
        self.orders.append(plain(order))


# ---- construction --------------------------------------------------------------------------------------

@pytest.mark.parametrize("settings, ref, message", [
    ({"dataType": cv.Int(5)}, None, "Not support tick data type in multi backtest engine."),
    ({"dataType": cv.Int(2)}, None, "Only support dataType 1, 3 and 4 in multiAsset backtest."),
    # Any value of callbackForSnapshot is refused, 0 included.
    ({"callbackForSnapshot": cv.Int(0)}, None, "Not support callbackForSnapshot in multiAsset backtest yet."),
    ({"enableIndicatorOptimize": True}, None, "Not support enableIndicatorOptimize in multiAsset backtest yet."),
    ({"matchingMode": cv.Int(3)}, None, "Not support matching mode 3 in multiAsset backtest yet."),
    ({"cash": 1e6}, None, "Invalid config: cash should be a dictionary and the type of key is string."),
    ({"cash": {"stock": 1000000}}, None, "The value of cash dictionary should be double."),
    ({"cash": {"stock,stock": 1e6}}, None, "Asset stock is already used for other account."),
    ({"cash": {"stock": 1e6, "stocks": 1e6}}, None, "Asset stocks is already used for other account."),
    ({"cash": {"Stock": 1e6}}, None, "Invalid account string Stock."),
    ({"cash": {",stock": 1e6}}, None, "Argument account can't be empty."),
    ({"cash": {"stock,futures": 1e6, "option": 1e6}}, None,
     "When account sharing is exists, all asset types must share the same account."),
    ({"cash": FUTURES_ONLY}, False, "Miss security reference data of strategy futures."),
    ({"cash": {"option": 1e6}}, table_of(REFERENCE, [r for r in ROWS if r[1] != 2]),
     "Miss security reference data of strategy option."),
    ({"cash": {"futures": 1e6, "option": 1e6}}, reference(ROWS + [row("X", 5)]),
     "Invalid contract type, should be 0, 1, 2, 3, 4."),
    # A bad contract type fails even in a stock row, and with a stock account only.
    ({"cash": {"stock": 1e6}}, table_of(REFERENCE, [row("600000.XSHG", 5)]),
     "Invalid contract type, should be 0, 1, 2, 3, 4."),
])
def test_creation_refuses_bad_settings_and_leaves_no_engine(settings, ref, message):
    before = engine_names()
    with pytest.raises(RuntimeError, match=escape(message)):
        create(multi_config(**settings), ref=ref)
    assert engine_names() == before


def test_compiled_mode_is_refused():
    callbacks = {"initialize": fd(noop1, "initialize")}
    with pytest.raises(RuntimeError, match=re.escape(BT + "Not support JIT mode  in multiAsset backtest yet.")):
        cv.plugin_backtest_createBacktester(unique("ma"), multi_config(), callbacks, True, reference())


def test_keyed_reference_table_is_refused():
    keyed = cv._global_exec("keyedTable")("symbol", reference())
    with pytest.raises(RuntimeError, match=escape("SecurityReference should be a basic table.")):
        create(ref=keyed)


@pytest.mark.parametrize("cash, present, absent", [
    ({"stock": 1e6}, ["stock"], ["futures", "option"]),
    # A trailing comma adds no account: "stock," is the stock account alone.
    ({"stock,": 1e6}, ["stock"], ["futures", "option"]),
    # An account without cash gets no engine, and then needs no reference data.
    ({"stock": 1e6, "futures": 0.0}, ["stock"], ["futures", "option"]),
    ({"futures": 5e5, "option": 2e5}, ["futures", "option"], ["stock"]),
    (SHARED, ["stock", "futures", "option"], []),
    ({"stock,futures": 0.0}, [], ["stock", "futures", "option"]),
])
def test_each_account_with_cash_gets_an_engine(cash, present, absent):
    ref = reference() if any(name != "stock" for name in present) else False
    engine = create(multi_config(cash), ref=ref)
    for name in present:
        amount = 3e6 if cash is SHARED else cash.get(name, cash.get(name + ","))
        assert value(cv.plugin_backtest_getAvailableCash(engine, name)) == amount
    for name in absent:
        with pytest.raises(RuntimeError, match=escape(f"getAvailableCash: the engine of strategy {name} doesn't exist.")):
            cv.plugin_backtest_getAvailableCash(engine, name)


def test_the_engine_keeps_the_users_settings():
    engine = create(multi_config(benchmark="600000.XSHG"))
    config = cv.plugin_backtest_getConfig(engine)
    assert value(config["strategyGroup"]) == "multiAsset"
    assert value(config["benchmark"]) == "600000.XSHG"


def test_dropping_the_engine_drops_its_account_engines():
    name = "ma_dropped"
    cv.plugin_backtest_dropBacktestEngine(create(name=name))
    # The account engines and their simulators are gone with it: the name builds again.
    cv.plugin_backtest_dropBacktestEngine(create(name=name))


# ---- reference data ------------------------------------------------------------------------------------

FUTURES_COLUMNS = [("symbol", "STRING"), ("multiplier", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"),
                   ("priceUnit", "DOUBLE"), ("priceTick", "DOUBLE"), ("commission", "DOUBLE"),
                   ("deliveryCommissionMode", "INT")]
OPTION_COLUMNS = [("symbol", "STRING"), ("underlyingAssetType", "INT"), ("multiplier", "DOUBLE"), ("type", "INT"),
                  ("strikePrice", "DOUBLE"), ("marginRatio", "DOUBLE"), ("tradeUnit", "DOUBLE"),
                  ("priceUnit", "DOUBLE"), ("priceTick", "DOUBLE"), ("commission", "DOUBLE"),
                  ("deliveryCommissionMode", "INT"), ("lastTradingDay", "DATE"), ("exerciseDate", "DATE"),
                  ("exerciseSettlementDate", "DATE")]


def account_of(engine, symbol):
    """The account an order of `symbol` without an asset type goes to, as the refusal of
    a missing required element names it."""
    with pytest.raises(RuntimeError) as failure:
        cv.plugin_backtest_submitOrder(engine, (symbol, None, T, None, 1.0, None, None, cv.Int(1), cv.Int(1), None,
                                                None, None))
    text = str(failure.value)
    return "stock" if "stock account" in text else "contract" if "futures or option" in text else text


def test_a_futures_account_takes_the_eight_futures_columns():
    ref = table_of(FUTURES_COLUMNS, [("IF2401", 10.0, 0.125, 1.0, 1.0, 0.2, 2.0, 1)])
    engine = create(multi_config(FUTURES_ONLY), ref=ref)
    assert value(cv.plugin_backtest_getAvailableCash(engine, "futures")) == 1e6


def test_an_option_account_takes_the_fourteen_option_columns():
    ref = table_of(OPTION_COLUMNS, [("FC", 1, 10.0, 1, 100.0, 0.1, 1.0, 1.0, 0.2, 2.0, 1, "2024.01.05", "2024.01.05",
                                     "2024.01.05")])
    engine = create(multi_config({"stock": 1e6, "option": 1e6}), ref=ref)
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 5.0, "option")
    assert value(cv.plugin_backtest_getPosition(engine, "FC", "option")["longPosition"]) == 2
    # The option symbol routes to the option account, anything else to the stock account.
    assert account_of(engine, "FC") == "contract"
    assert account_of(engine, "600000.XSHG") == "stock"


def test_a_combined_table_is_split_by_asset_type_and_left_unchanged():
    ref = reference(ROWS + [row("EC", 4, 1, 3.0, multiplier=10000.0, margin=0.1, underlying="510050.XSHG")])
    engine = create(multi_config(), ref=ref)
    for symbol in ["IF2401", "RB2401", "FC", "FP", "EC"]:
        assert account_of(engine, symbol) == "contract", symbol
    # Stock rows are dropped: their symbols go to the stock account.
    assert account_of(engine, "600000.XSHG") == "stock"
    # The option rows' underlying kinds are the asset type less one; the caller's table
    # keeps its asset types.
    assert list(ref.to_pandas().assetType) == [0, 1, 1, 2, 2, 4]
    cv.plugin_backtest_setPosition(engine, "EC", 1, 0.1, 0.1, "option")
    cv.plugin_backtest_setPosition(engine, "FC", 1, 5.0, 5.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    assert value(cv.plugin_backtest_getPosition(engine, "EC", "option")["longPosition"]) == 1


def test_only_the_futures_account_takes_new_reference_data():
    engine = create()
    for account in ["option", "futures "]:
        with pytest.raises(RuntimeError, match=escape("Only futures account support setSecurityReferenceData.")):
            cv.plugin_backtest_setSecurityReferenceData(engine, reference(), account)
    cv.plugin_backtest_setSecurityReferenceData(engine, table_of(FUTURES_COLUMNS, [
        ("AG2402", 15.0, 0.1, 1.0, 1.0, 1.0, 1.0, 1)]), "futures")
    # The new symbol routes to the futures account.
    assert account_of(engine, "AG2402") == "contract"
    stock_only = create(multi_config({"stock": 1e6}), ref=False)
    with pytest.raises(RuntimeError, match=escape("The engine of futures account doesn't exist.")):
        cv.plugin_backtest_setSecurityReferenceData(stock_only, reference(), "futures")


# ---- queries -------------------------------------------------------------------------------------------

QUERIES = [
    ("getPosition", lambda e, a: cv.plugin_backtest_getPosition(e, "", a)),
    ("getOpenOrders", lambda e, a: cv.plugin_backtest_backtestGetOpenOrders(e, "", None, "", False, a)),
    ("getLastPrice", lambda e, a: cv.plugin_backtest_getLastestPrices(e, "", a)),
    ("getAvailableCash", lambda e, a: cv.plugin_backtest_getAvailableCash(e, a)),
    ("getTodayPnl", lambda e, a: cv.plugin_backtest_getTodayPnl(e, "600000.XSHG", a)),
]


@pytest.mark.parametrize("operation, query", QUERIES, ids=[q[0] for q in QUERIES])
def test_an_empty_account_means_the_stock_account(operation, query):
    engine = create(multi_config({"stock": 2e6, "futures": 1e6}))
    cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 12.0, "stock")
    assert str(query(engine, "")) == str(query(engine, "stock"))
    without_stock = create(multi_config(FUTURES_ONLY))
    with pytest.raises(RuntimeError, match=escape(f"{operation}: the engine of strategy stock doesn't exist.")):
        query(without_stock, "")
    with pytest.raises(RuntimeError, match=escape("Invalid account string bond.")):
        query(engine, "bond")


def test_last_prices_and_positions_belong_to_their_account():
    engine = create()
    cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 12.0, "stocks")
    cv.plugin_backtest_setPosition(engine, "IF2401", 2, 100.0, 101.0, "futures")
    assert plain(cv.plugin_backtest_getLastestPrices(engine, "", "stock")) == {"600000.XSHG": 12.0}
    assert plain(cv.plugin_backtest_getLastestPrices(engine, "", "futures")) == {"IF2401": 101.0}
    assert plain(cv.plugin_backtest_getLastestPrices(engine, "", "options")) == {}
    futures = cv.plugin_backtest_getPosition(engine, "", "futures").to_pandas()
    assert list(futures.symbol) == ["IF2401"] and list(futures.longPosition) == [2]


def test_daily_positions_and_trade_details_combine_the_accounts():
    engine = create()
    daily = cv.plugin_backtest_getDailyPosition(engine).to_pandas()
    assert list(daily.columns) == ["symbol", "assetType", "tradeDate", "lastDayLongPosition", "lastDayShortPosition",
                                   "longPosition", "longPositionAvgPrice", "shortPosition", "shortPositionAvgPrice",
                                   "todayBuyVolume", "todayBuyValue", "todaySellVolume", "todaySellValue"]
    assert daily.empty
    assert cv.plugin_backtest_getTradeDetails(engine).to_pandas().empty
    # An exercise books an option close and a futures open: futures rows come first.
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    cv.plugin_backtest_submitOrder(engine, exercise("FC"), "ex")
    details = cv.plugin_backtest_getTradeDetails(engine).to_pandas()
    assert list(details.columns[:3]) == ["orderId", "assetType", "symbol"]
    assert list(zip(details.assetType, details.symbol)) == [("futures", "IF2401"), ("option", "FC")]
    options = cv.plugin_backtest_getTradeDetails(engine, "options").to_pandas()
    assert list(zip(options.assetType, options.symbol)) == [("options", "FC")]
    with pytest.raises(RuntimeError, match=escape("Invalid account string bond.")):
        cv.plugin_backtest_getDailyPosition(engine, "", "bond")
    with pytest.raises(RuntimeError, match=escape("getTradeDetails: the engine of strategy stock doesn't exist.")):
        cv.plugin_backtest_getTradeDetails(create(multi_config(FUTURES_ONLY)), "stock")


def test_output_tables_are_refused_with_a_shared_account():
    engine = create(multi_config(SHARED))
    with pytest.raises(RuntimeError, match=escape(
            "Not support setRealTimeOutputTable interface  when share the same account.")):
        cv.plugin_backtest_setRealTimeOutputTable(engine, {"stock": "none", "futures": 0.0})


# ---- orders --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("message, asset, text", [
    # A table is refused before the asset type is looked at.
    (table_of([("symbol", "STRING")], [("600000.XSHG",)]), "bond",
     "Only support tuple data form to submit order in multi backtest."),
    (ordered("600000.XSHG") + (None,), "", "Invalid num of order tuple."),
    (ordered("600000.XSHG")[:11], "", "Invalid num of order tuple."),
    ((cv.Int(1),) + ordered("x")[1:], "", "Symbol field shoule be a string scalar."),
    (ordered("600000.XSHG"), "bond", "Invalid account string bond."),
    # Direction 5 is an exercise in the option account only.
    (ordered("600000.XSHG", direction=5), "", "Invalid order direction 5."),
    (ordered("IF2401", direction=5), "", "Invalid order direction 5."),
    # symbolSource may be left out in the stock account, not in the futures account.
    (("IF2401",) + (None,) + ordered("x")[2:], "", "Can't ignore param symbolSource in futures or option account."),
    # The lowest missing position is named.
    (("600000.XSHG", None, None, None) + ordered("x")[4:], "", "Can't ignore param timestamp in stock account."),
    # Direction 5 makes an exercise only as an INT: as a LONG the orderType is missing.
    (exercise("FC", 5), "", "Can't ignore param orderType in futures or option account."),
    (("FC", None, T) + (None,) * 5 + (cv.Int(5),) + (None,) * 3, "",
     "Can't ignore param symbolSource in exercise option in option account ."),
])
def test_order_tuples_are_checked(message, asset, text):
    engine = create()
    with pytest.raises(RuntimeError, match=escape(text)):
        cv.plugin_backtest_submitOrder(engine, message, "", cv.Int(0), asset)


def test_an_order_for_a_missing_account_is_refused():
    engine = create(multi_config({"futures": 1e6, "option": 1e6}))
    with pytest.raises(RuntimeError, match=escape("submitOrder: the engine of strategy stock doesn't exist.")):
        cv.plugin_backtest_submitOrder(engine, ordered("IF2401"), "", cv.Int(0), "stock")


def test_algorithm_orders_are_refused_first():
    engine = create()
    with pytest.raises(RuntimeError, match=escape("Algorithm order type only support 0 in multi backtest.")):
        cv.plugin_backtest_submitOrder(engine, ("600000.XSHG", 1.0, T), "", cv.Int(1))


def test_an_order_without_asset_type_needs_a_known_symbol_or_a_stock_account():
    # Every symbol of a futures-only reference table is a futures contract.
    engine = create(multi_config({"futures": 1e6}), ref=table_of(FUTURES_COLUMNS, [
        ("IF2401", 10.0, 0.125, 1.0, 1.0, 0.2, 2.0, 1)]))
    assert account_of(engine, "IF2401") == "contract"
    with pytest.raises(RuntimeError, match=escape(
            "Can't get assetType from security reference data and there's no stock asset, please specify the "
            "assetType argument.")):
        cv.plugin_backtest_submitOrder(engine, ordered("600000.XSHG"))


def test_orders_reach_the_account_of_their_symbol():
    recorder = Recorder()
    engine = create(onOrder=recorder)
    stock = list(value(cv.plugin_backtest_submitOrder(engine, ordered("600000.XSHG", qty=100), "s")))
    futures = list(value(cv.plugin_backtest_submitOrder(engine, ordered("IF2401", price=100.0), "f")))
    assert stock == [1] and futures == [1]
    # The stock order waits in the stock account, the futures order in the futures account.
    stock_open = cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False, "")
    futures_open = cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False, "futures")
    assert [value(o["symbol"]) for o in stock_open] == ["600000.XSHG"]
    assert [value(o["symbol"]) for o in futures_open] == ["IF2401"]
    # The futures account's margin holds the order at once.
    assert value(cv.plugin_backtest_getAvailableCash(engine, "futures")) < 1e6
    # An empty account cancels in the stock account only.
    cv.plugin_backtest_cancelOrder(engine, "", None, "s", "")
    cv.plugin_backtest_cancelOrder(engine, "", None, "f", "")
    assert len(cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False, "futures")) == 1


def test_an_exercise_opens_the_futures_position_of_its_net_option_position():
    recorder = Recorder()
    engine = create(onOrder=recorder)
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    cv.plugin_backtest_submitOrder(engine, exercise("FC"), "ex")
    assert value(cv.plugin_backtest_getPosition(engine, "FC", "option")["longPosition"]) == 0
    assert value(cv.plugin_backtest_getPosition(engine, "IF2401", "futures")["longPosition"]) == 3
    finals = [(o["account"], o["symbol"], o["direction"], o["qty"]) for o in recorder.orders if o["status"] == 1]
    assert finals == [("option", "FC", 3, 2), ("futures", "IF2401", 1, 2)]


@pytest.mark.parametrize("cash, reason", [
    ({"stock": 1e6, "option": 1e6}, BT + "submitOrder: the engine of strategy futures doesn't exist."),
    # 20 contracts of IF2401 at 100 need 20 x (2 + 10 x 100 x 0.125) = 2540; one held
    # contract leaves 2000 - 127 available.
    ({"option": 1e6, "futures": 2000.0},
     "Insufficient available cash in the futures account to exercise the option.(Available cash: 1873.000000)"),
])
def test_an_exercise_the_futures_account_cannot_carry_changes_nothing(cash, reason):
    recorder = Recorder()
    engine = create(multi_config(cash, outputOrderInfo=True), onOrder=recorder)
    cv.plugin_backtest_setPosition(engine, "FC", 20, 5.0, 6.0, "option")
    if "futures" in cash:
        cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    before_cash = value(cv.plugin_backtest_getAvailableCash(engine, "option"))
    cv.plugin_backtest_submitOrder(engine, exercise("FC"), "ex")
    assert [(o["status"], o["direction"]) for o in recorder.orders] == [(-1, 5)]
    assert reason in str(cv.plugin_backtest_getTradeDetails(engine, "option").to_pandas().orderInfo[0])
    assert value(cv.plugin_backtest_getPosition(engine, "FC", "option")["longPosition"]) == 20
    assert value(cv.plugin_backtest_getAvailableCash(engine, "option")) == before_cash


def account_state(engine):
    """What the futures and option accounts show: cash, portfolio row (margin included),
    positions, open orders and trade details."""
    def records(t):
        if hasattr(t, "to_pandas"):
            return t.to_pandas().to_dict("records")
        return plain(t) if hasattr(t, "items") else [plain(r) for r in t]
    return {a: (value(cv.plugin_backtest_getAvailableCash(engine, a)),
                records(cv.plugin_backtest_getTotalPortfolios(engine, a)),
                records(cv.plugin_backtest_getPosition(engine, "", a)),
                records(cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False, a)),
                records(cv.plugin_backtest_getTradeDetails(engine, a))) for a in ("futures", "option")}


def test_a_user_exercise_and_its_close_share_the_order_id_submit_returned():
    recorder = Recorder()
    engine = create(onOrder=recorder)
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    assert list(value(cv.plugin_backtest_submitOrder(engine, exercise("FC"), "ex"))) == [1]
    assert {o["orderId"] for o in recorder.orders if o["account"] == "option"} == {1}
    assert cv.plugin_backtest_getTradeDetails(engine, "option").to_pandas()["orderId"].tolist() == [1]
    # The next order takes the next id.
    assert list(value(cv.plugin_backtest_submitOrder(engine, ordered("FC", price=5.0)))) == [2]


def test_expiring_calls_the_futures_account_can_pay_only_one_of_are_exercised_one_by_one():
    # IF2401 at 110: each exercise needs 2 + 10 x 110 x 0.125 = 139.5 of the futures
    # account's 200. The first call is exercised; the second, which the rest cannot pay,
    # is not closed for an exercise but by the day end's automatic close.
    ref = reference(ROWS + [row("FC2", 2, 1, 90.0, margin=0.1, underlying="IF2401")])
    engine = create(multi_config({"option": 1e6, "futures": 200.0}), ref=ref)
    cv.plugin_backtest_setPosition(engine, "FC", 1, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "FC2", 1, 5.0, 6.0, "option")
    rows = [Q("futures", "IF2401", "5 09:31:00.000", 110.0), Q("option", "FC", "5 09:31:00.000", 10.0, 110.0),
            Q("option", "FC2", "5 09:31:00.000", 20.0, 110.0)]
    cv.plugin_backtest_appendQuotationMsg(engine, message(rows, True, True))
    cv.plugin_backtest_appendEndMarker(engine)
    assert value(cv.plugin_backtest_getPosition(engine, "IF2401", "futures")["longPosition"]) == 1
    options = cv.plugin_backtest_getTradeDetails(engine, "option").to_pandas()
    assert list(zip(options["symbol"], options["label"])) == [
        ("FC", "__auto_exercise_option_on_last_trading_day"), ("FC2", "__auto_close_position_on_last_trading_day")]


def test_an_exercise_that_fails_changes_neither_account():
    # The short put has no underlying price yet, so the option account cannot be valued:
    # the exercise fails before its calls are closed or its futures are opened. Once the
    # put is quoted, both accounts equal those of a twin engine that never tried.
    def engine_with_positions(**callbacks):
        engine = create(**callbacks)
        cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
        cv.plugin_backtest_setPosition(engine, "FP", -1, 5.0, 5.0, "option")
        cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
        return engine

    recorder = Recorder()
    engine, twin = engine_with_positions(onOrder=recorder), engine_with_positions()
    with pytest.raises(RuntimeError, match=escape("The underlying price of FP is not exist.")):
        cv.plugin_backtest_submitOrder(engine, exercise("FC"), "ex")
    assert recorder.orders == []
    rows = [Q("futures", "IF2401", "09:31:00.000", 100.0), Q("option", "FC", "09:31:00.000", 6.0, 100.0),
            Q("option", "FP", "09:31:00.000", 5.0, 100.0)]
    for e in (engine, twin):
        cv.plugin_backtest_appendQuotationMsg(e, message(rows, True, True))
    assert account_state(engine) == account_state(twin)
    assert value(cv.plugin_backtest_getPosition(engine, "FC", "option")["longPosition"]) == 2
    assert value(cv.plugin_backtest_getPosition(engine, "IF2401", "futures")["longPosition"]) == 1


@pytest.mark.parametrize("cash, exercised", [
    # Available 200 after the positions; the exercise needs 2 x (2 + 125) = 254, and
    # closing the 2 calls at 6 brings in 2 x 6 x 10 - 4 = 116 on the shared account.
    (431.0, True),
    (331.0, False),
])
def test_a_shared_account_counts_the_option_proceeds_toward_an_exercise(cash, exercised):
    recorder = Recorder()
    engine = create(multi_config({"futures,option": cash}), onOrder=recorder)
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    assert value(cv.plugin_backtest_getAvailableCash(engine, "futures")) == cash - 231.0
    cv.plugin_backtest_submitOrder(engine, exercise("FC"))
    assert value(cv.plugin_backtest_getPosition(engine, "IF2401", "futures")["longPosition"]) == (3 if exercised else 1)
    assert (recorder.orders[0]["status"] == -1) != exercised


def test_an_option_order_without_exercise_needs_no_futures_account():
    recorder = Recorder()
    engine = create(multi_config({"option": 1e6}), onOrder=recorder)
    ids = list(value(cv.plugin_backtest_submitOrder(engine, ordered("FC", price=5.0))))
    assert ids == [1]
    assert all(o["status"] != -1 for o in recorder.orders)
    assert [value(o["symbol"]) for o in cv.plugin_backtest_backtestGetOpenOrders(engine, "", None, "", False,
                                                                                "option")] == ["FC"]


def test_positions_are_set_per_account_before_the_first_quotation():
    engine = create()
    with pytest.raises(RuntimeError, match=escape("Argument account can't be empty.")):
        cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 10.0, "")
    with pytest.raises(RuntimeError, match=escape("setPosition: the engine of strategy stock doesn't exist.")):
        cv.plugin_backtest_setPosition(create(multi_config(FUTURES_ONLY)), "600000.XSHG", 100, 10.0, 10.0, "stock")
    cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 10.0, "stock")
    assert value(cv.plugin_backtest_getAvailableCash(engine, "stock")) == 1e6 - 1000.0
    assert value(cv.plugin_backtest_getAvailableCash(engine, "futures")) == 1e6


# ---- total portfolios ----------------------------------------------------------------------------------

SUMMED = ["margin", "floatingPnl", "realizedPnl", "totalPnl", "cash", "totalEquity", "pnl", "totalFee"]


def portfolios(engine, account):
    return plain(cv.plugin_backtest_getTotalPortfolios(engine, account))


def test_the_strategy_row_sums_separate_accounts():
    engine = create()
    cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 12.0, "stock")
    cv.plugin_backtest_setPosition(engine, "IF2401", 2, 100.0, 101.0, "futures")
    cv.plugin_backtest_setPosition(engine, "FC", 3, 5.0, 6.0, "option")
    rows = {a: portfolios(engine, a) for a in ["stock", "futures", "option"]}
    # Each account answers with its own engine's row.
    assert "assetType" not in rows["futures"] and "margin" in rows["futures"]
    strategy = portfolios(engine, "strategy")
    assert strategy["assetType"] == "strategy"
    for column in SUMMED:
        assert strategy[column] == pytest.approx(sum(r.get(column, 0.0) for r in rows.values())), column
    assert strategy["totalMarketValue"] == pytest.approx(rows["stock"]["totalMarketValue"] +
                                                         rows["option"]["totalMarketValue"])
    assert strategy["frozenFunds"] == pytest.approx(rows["stock"]["frozenFunds"])
    # Before the first day end the profit is measured from the initial capital.
    assert strategy["pnl"] == pytest.approx(strategy["totalEquity"] - 3e6)
    assert strategy["netValue"] == pytest.approx(strategy["totalEquity"] / 3e6)


def test_a_shared_account_row_has_no_equity_of_its_own():
    engine = create(multi_config(SHARED))
    cv.plugin_backtest_setPosition(engine, "IF2401", 2, 100.0, 101.0, "futures")
    futures = portfolios(engine, "futures")
    assert futures["assetType"] == "futures"
    for column in ["totalEquity", "netValue", "totalReturn", "ratio"]:
        assert futures[column] is None, column
    strategy = portfolios(engine, "strategy")
    assert futures["cash"] == strategy["cash"] == value(cv.plugin_backtest_getAvailableCash(engine, "futures"))
    assert futures["marginRatio"] == pytest.approx(futures["margin"] / strategy["totalEquity"])
    assert strategy["pnl"] == pytest.approx(strategy["totalEquity"] - 3e6)
    assert strategy["ratio"] == pytest.approx(strategy["totalEquity"] / 3e6 - 1)


def test_portfolios_in_dictionary_mode_answer_the_latest_values():
    engine = create()
    first = plain(cv.plugin_backtest_getTotalPortfolios(engine, "strategy"))
    cv.plugin_backtest_setPosition(engine, "600000.XSHG", 100, 10.0, 12.0, "stock")
    second = plain(cv.plugin_backtest_getTotalPortfolios(engine, "strategy"))
    assert list(first) == list(second)
    assert (first["cash"], first["totalMarketValue"]) == (3e6, 0.0)
    assert (second["cash"], second["totalMarketValue"], second["floatingPnl"]) == (3e6 - 1200.0, 1200.0, 200.0)


@pytest.mark.parametrize("account, text", [
    ("", "Argument account can't be empty."),
    ("Strategy", "Invalid account string Strategy."),
    ("option", "getTotalPortfolios: the engine of strategy option doesn't exist."),
])
def test_portfolio_accounts_are_checked(account, text):
    engine = create(multi_config({"stock": 1e6}), ref=False)
    with pytest.raises(RuntimeError, match=escape(text)):
        cv.plugin_backtest_getTotalPortfolios(engine, account)


# ---- callbacks and context -----------------------------------------------------------------------------

def test_the_context_is_shared_with_the_account_engines():
    seen = []

    def initialize(ctx):
        ctx["x"] = 1
        seen.append(("initialize", value(ctx["engine"])))

    def on_order(ctx, order):
        seen.append(("onOrder", value(ctx["x"]), value(ctx["engine"])))

    def on_trade(ctx, trade):
        seen.append(("onTrade", value(ctx["x"]), value(ctx["engine"])))

    engine = create(initialize=initialize, onOrder=on_order, onTrade=on_trade)
    handle = value(cv.plugin_backtest_getContextDict(engine)["engine"])
    cv.plugin_backtest_setPosition(engine, "FC", 2, 5.0, 6.0, "option")
    cv.plugin_backtest_setPosition(engine, "IF2401", 1, 100.0, 100.0, "futures")
    # The exercise's option close and futures open reach onOrder and onTrade from the
    # option and the futures account.
    cv.plugin_backtest_submitOrder(engine, exercise("FC"))
    assert seen[0] == ("initialize", handle)
    assert {s[0] for s in seen[1:]} == {"onOrder", "onTrade"}
    assert all(s[1:] == (1, handle) for s in seen[1:])


def test_initialize_runs_once_when_the_callbacks_are_set(capfd):
    def initialize(ctx):
        print("initialized")

    positional(initialize=initialize)
    assert capfd.readouterr().out.count("initialized") == 1


def test_an_engine_without_accounts_takes_any_callbacks():
    calls = []
    create(multi_config({"stock": 0.0}), ref=False, onSnapshot=None, initialize=lambda ctx: calls.append(1))
    assert calls == [1]


def test_a_snapshot_engine_needs_on_snapshot_once_it_has_an_account():
    with pytest.raises(RuntimeError, match=escape("Must set onSnapshot in snasphot mode 0.")):
        create(onSnapshot=None)
