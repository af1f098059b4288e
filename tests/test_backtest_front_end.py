"""The backtest plugin functions as Python calls them: the function table, engine creation
and its callbacks, the engine list and handles, dropping engines, feeding checks and the
argument checks of orders."""
import datetime as dt
import math

import pytest

import _corvalithcpp as cv
import backtest_crypto_support
import bond_support
import futures_support
import margin_support
import multi_asset_support
import option_support
from backtest_support import (BT, SNAPSHOT, bars, callbacks, cash, create, engine_names, fd, handle_of, minute, noop1,
                              noop2, noop3, positional, snapshots, stock_config, unique, value)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from conftest import run_python
from simulator_support import table_of, ts

EXPECTED_FUNCTIONS = [
    "setUniverse", "createBacktestEngine", "dropBacktestEngine", "submitOrder", "cancelOrder", "getPosition",
    "getDailyPosition", "appendQuotationMsg", "getAvailableCash", "getTodayPnl", "getTradeDetails",
    "getContextDict", "getDailyTotalPortfolios", "getReturnSummary", "backtestGetOpenOrders",
    "getBacktestEngineList", "subscribeIndicator", "getLastestPrices", "getTotalPortfolios",
    "getMarginSecuPosition", "getMarginTradingPosition", "getSecuLendingPosition", "setSecurityReferenceData",
    "endWaitAPI", "initialize", "setRealTimeOutputTable", "genIndicatorColumns", "createBacktester",
    "triggerDailySettlement", "getStockTotalPortfolios", "getFuturesTotalPortfolios", "getOptionTotalPortfolios",
    "setSimulatorTradingMode", "updatePosition", "getCryptocurrencyPosition", "getCryptocurrencyTotalPortfolios",
    "setPosition", "getConfig", "appendEndMarker"]

INVALID_ENGINE = BT + "The first arg must be a valid backtest engine."


pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def names():
    return engine_names()


# ---- the function table ----------------------------------------------------------------------

def test_the_module_has_the_39_plugin_functions_in_table_order():
    # Attribute order is the order the module's dictionary keeps.
    attributes = [name for name in vars(cv) if name.startswith("plugin_backtest_")]
    assert attributes == ["plugin_backtest_" + name for name in EXPECTED_FUNCTIONS]


@pytest.mark.parametrize("args", [(), (cv.Int(1), "x")])
def test_end_wait_api_returns_void_whatever_it_is_given(args):
    assert isinstance(cv.plugin_backtest_endWaitAPI(*args), cv.Void)


def test_script_reaches_the_functions_in_the_backtest_plugin_namespace():
    engine = create()
    assert value(cv._global_exec(f"BacktestPlugin::getAvailableCash({handle_of(engine)}l)")) == 1e6


def test_a_runtime_restart_removes_and_registers_the_script_functions_again():
    out = run_python("""
        import _corvalithcpp as cv
        from _corvalithcpp import _runtime_testing as t
        cv.pyobjs_init(); cv.cr_init([])
        print(len(t.registered_functions("BacktestPlugin::")))
        cv.cr_uninit()
        print(len(t.registered_functions("BacktestPlugin::")))
        cv.cr_init([])
        print(len(t.registered_functions("BacktestPlugin::")))
    """)
    assert out.split() == ["39", "0", "39"]


# ---- creation ----------------------------------------------------------------------------------

def test_a_fresh_runtime_lists_no_engine():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        engines = cv.plugin_backtest_getBacktestEngineList()
        print(type(engines).__name__, len(list(engines.items())))
    """)
    assert out.split() == ["Dictionary", "0"]


@pytest.mark.parametrize("reference", [None, cv.Int(5), "table"])
def test_a_stock_engine_ignores_its_security_reference_argument(reference):
    if isinstance(reference, str):
        reference = bars(("A.XSHG", "09:31:00.000", 1.0, 1.0, 1.0, 1.0, 1))
    name = unique()
    args = [fd(noop1, "initialize"), fd(noop1, "beforeTrading"), fd(noop3, "onBar"), None, fd(noop2, "onOrder"),
            fd(noop2, "onTrade"), fd(noop1, "afterTrading"), fd(noop1, "finalized")]
    engine = cv.plugin_backtest_createBacktestEngine(name, stock_config(), reference, *args)
    assert str(engine) == name
    assert names() == [name]


@pytest.mark.parametrize("reference, message", [
    (None, "Missings security reference data."),
    (cv.Int(5), "Invalid security reference data, should be a table."),
])
def test_a_futures_engine_needs_a_reference_table(reference, message):
    config = stock_config(strategyGroup="futures")
    args = [fd(noop1, "initialize")] * 2 + [fd(noop3, "onBar"), None] + [fd(noop2, "onOrder")] * 2 + \
        [fd(noop1, "afterTrading"), fd(noop1, "finalized")]
    with pytest.raises(Exception, match="^" + escape(BT + message)):
        cv.plugin_backtest_createBacktestEngine(unique(), config, reference, *args)
    assert names() == []


def escape(text):
    import re
    return re.escape(text)


@pytest.mark.parametrize("name, config, message", [
    (cv.Int(1), stock_config(), "Name must be a string scalar."),
    ("", stock_config(), "Name cannot be empty."),
    ("e", {"a": 1, "b": 2}, "Config must be a <string, any> dictionary."),
    ("e", cv.Int(1), "Config must be a dictionary."),
    ("e", stock_config(dataType=1), "Invalid config: dataType must be a INT scalar."),
    ("e", stock_config(strategyGroup="multiAsset"),
     "Invalid config: cash should be a dictionary and the type of key is string."),
])
def test_creation_errors_leave_nothing_registered(name, config, message):
    reference = bars(("A.XSHG", "09:31:00.000", 1.0, 1.0, 1.0, 1.0, 1))
    with pytest.raises(Exception, match=escape(BT + message)):
        cv.plugin_backtest_createBacktester(name, config, {"initialize": fd(noop1, "initialize")}, False, reference)
    assert names() == []


def test_a_name_is_taken_until_its_engine_is_dropped():
    first = create(name="e1")
    with pytest.raises(Exception, match=escape(BT + "Already have a engine with the same name e1.")):
        create(name="e1")
    assert names() == ["e1"]
    assert cash(first) == 1e6
    cv.plugin_backtest_dropBacktestEngine(first)
    create(name="e1")
    assert names() == ["e1"]


def test_the_engine_list_holds_resources_carrying_each_handle():
    a, b = create(name="a"), create(name="b")
    listed = cv.plugin_backtest_getBacktestEngineList()
    assert [k for k, _ in listed.items()] == ["a", "b"]
    assert [str(listed[k]) for k in ("a", "b")] == ["a", "b"]
    handles = [handle_of(e) for e in (a, b)]
    assert handles[0] != handles[1]
    for key, handle in zip(("a", "b"), handles):
        assert handle_of(listed[key]) == handle


def test_an_engine_outlives_every_resource_value_and_is_reached_by_its_handle():
    engine = create()
    handle = cv.Long(handle_of(engine))
    del engine
    import gc
    gc.collect()
    assert cash(handle) == 1e6
    with pytest.raises(Exception, match=escape(INVALID_ENGINE)):
        cv.plugin_backtest_getAvailableCash(cv.Long(handle.to_python() + 1000))


# ---- callbacks -----------------------------------------------------------------------------------

class ErrorKeepingStrategy:
    """Keeps the exceptions its onBar catches; holds its callback objects as attributes or,
    while it runs, in the frame that feeds the engine (which the traceback of a kept
    exception holds). With `partial`, onBar is the engine's partial application of a
    function object over a method with one more parameter, and both are attributes."""

    def __init__(self, as_attributes, partial=False):
        self.errors = []
        self.as_attributes = as_attributes
        self.partial = partial

    def on_bar(self, ctx, msg, ind):
        try:
            raise ValueError("kept")
        except ValueError as e:
            self.errors.append(e)

    def on_bar_of(self, tag, ctx, msg, ind):
        self.on_bar(ctx, msg, ind)

    def start(self):
        given = callbacks(onBar=self.on_bar)
        if self.partial:
            self.function = cv.FunctionDef(self.on_bar_of, name="onBarOf")
            given["onBar"] = self.bound = cv._global_exec("f{1}", {"f": self.function})
        if self.as_attributes:
            self.callbacks = given
        self.engine = cv.plugin_backtest_createBacktester(unique(), stock_config(), given)
        self.feed("09:31:00.000", "09:32:00.000")

    def feed(self, *times):
        cv.plugin_backtest_appendQuotationMsg(self.engine, bars(*[("600000.XSHG", t, 10.0, 9.8, 10.2, 10.0, 1000)
                                                                  for t in times]))

    def drop(self):
        cv.plugin_backtest_dropBacktestEngine(self.engine)
        del self.engine


STRATEGY_FORMS = {"callbacks in the frame": (False, False), "callbacks as attributes": (True, False),
                  "a function and its engine partial as attributes": (True, True)}


@pytest.mark.parametrize("form", STRATEGY_FORMS.values(), ids=STRATEGY_FORMS.keys())
def test_a_strategy_keeping_exceptions_its_callback_caught_is_freed_once_its_engine_is_dropped(form):
    import gc
    import weakref
    strategy = ErrorKeepingStrategy(*form)
    strategy.start()
    strategy.drop()
    assert len(strategy.errors) >= 1
    gone = weakref.ref(strategy)
    del strategy
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("form", STRATEGY_FORMS.values(), ids=STRATEGY_FORMS.keys())
def test_a_strategy_whose_engine_still_runs_is_not_collected_and_its_callbacks_still_answer(form):
    import gc
    import weakref
    strategy = ErrorKeepingStrategy(*form)
    strategy.start()
    called = len(strategy.errors)
    gone = weakref.ref(strategy)
    del strategy
    gc.collect()
    assert gone() is not None
    gone().feed("09:33:00.000")
    assert len(gone().errors) == called + 1
    gone().drop()
    gc.collect()
    assert gone() is None


def test_initialize_runs_at_creation_with_the_live_context():
    seen = []
    engine = create(config=stock_config(context={"k": 7, "note": "x"}),
                    initialize=lambda ctx: seen.append((ctx["k"], ctx["note"], int(ctx["engine"]))))
    handle = int(cv.plugin_backtest_getContextDict(engine)["engine"])
    assert seen == [(7, "x", handle)]


@pytest.mark.parametrize("data_type, name", [(3, "onBar"), (1, "onTick")])
def test_the_positional_third_callback_is_named_by_data_type(data_type, name):
    config = stock_config(data_type)
    with pytest.raises(Exception, match=escape(BT + f"The {name} param must be a function scalar with 3 parameter.")):
        positional(config, onBar=noop2)
    assert names() == []


def test_positional_null_on_snapshot_passes_and_null_on_order_fails():
    positional(onSnapshot=None)
    with pytest.raises(Exception, match=escape(BT + "The onOrder param must be a function scalar with 2 parameter.")):
        positional(onOrder=None)


def test_a_rejected_callback_frees_the_name():
    name = unique()
    with pytest.raises(Exception, match=escape(BT + "The onOrder param must be a function scalar with 2 parameter.")):
        create(name=name, onOrder=lambda ctx, order, extra: None)
    assert names() == []
    create(name=name)
    assert names() == [name]


def test_a_callback_taking_any_arguments_passes_the_arity_check():
    create(onBar=lambda *args: None, onOrder=lambda ctx, *rest: None)


def test_minute_bars_need_on_bar_or_on_timer():
    with pytest.raises(Exception, match=escape(BT + "Must set onBar in minute or day mode when not set onTimer callback.")):
        create(onBar=None)
    assert names() == []


class Boom(Exception):
    pass


def raising(raised):
    """A callback of any arity that raises a new Boom, kept in `raised`."""
    def callback(*args):
        raised.append(Boom("from the strategy"))
        raise raised[-1]
    return callback


@pytest.mark.parametrize("callback", ["initialize", "beforeTrading", "onBar", "onOrder", "onTrade", "afterTrading",
                                      "finalize"])
def test_a_python_exception_of_any_callback_reaches_the_caller_as_raised(callback):
    # initialize fails the creation, the others the append that runs them; the caller gets
    # the very exception object the strategy raised.
    raised, ordered = [], []

    def on_bar(ctx, msg, ind):
        if not ordered:
            ordered.append(cv.plugin_backtest_submitOrder(ctx["engine"], ("600000.XSHG", ctx["tradeTime"], 5, 11.0,
                                                                          100, 1), "x"))

    given = {"onBar": on_bar, callback: raising(raised)}
    with pytest.raises(Boom) as caught:
        engine = create(**given)
        cv.plugin_backtest_appendQuotationMsg(engine, bars(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0),
                                                           minute(3, "09:31", 10.0)))
        cv.plugin_backtest_appendEndMarker(engine)
    assert caught.value is raised[0]
    if callback == "initialize":
        assert names() == []


def crypto_engine(initialize):
    recorder = backtest_crypto_support.Recorder()
    recorder.on_initialize = initialize
    return backtest_crypto_support.create(recorder=recorder)


CREATIONS = {
    "createBacktester": lambda init: create(initialize=init),
    "createBacktester compiled": lambda init: create(initialize=init, jit=True),
    "createBacktestEngine": lambda init: positional(initialize=init),
    "futures": lambda init: futures_support.FuturesStrategy(initialize=init),
    "option": lambda init: option_support.OptionStrategy(initialize=init),
    "cryptocurrency": crypto_engine,
    "multi-asset createBacktester": lambda init: multi_asset_support.create(initialize=init),
    "multi-asset createBacktestEngine": lambda init: multi_asset_support.positional(initialize=init),
}


@pytest.mark.parametrize("creation", CREATIONS.values(), ids=CREATIONS.keys())
def test_an_exception_of_initialize_reaches_the_creator_as_raised_and_drops_the_engine(creation):
    raised = []
    with pytest.raises(Boom) as caught:
        creation(raising(raised))
    assert caught.value is raised[0]
    assert names() == []


# ---- drop ------------------------------------------------------------------------------------------

def test_dropping_by_name_or_resource_removes_the_same_engine():
    for by_name in (True, False):
        name = unique()
        engine = create(name=name)
        assert cv.plugin_backtest_dropBacktestEngine(name if by_name else engine) is None or True
        for target in (name, engine):
            with pytest.raises(Exception, match=escape(BT + f"There is currently no engine named {name}.")):
                cv.plugin_backtest_dropBacktestEngine(target)
        with pytest.raises(Exception, match=escape(INVALID_ENGINE)):
            cv.plugin_backtest_getAvailableCash(engine)


def test_a_handle_does_not_drop_an_engine():
    engine = create(onBar=noop3)
    handle = cv.Long(handle_of(engine))
    with pytest.raises(Exception, match=escape(BT + "Must pass a resource or a string in destroyBacktestEngine.")):
        cv.plugin_backtest_dropBacktestEngine(handle)


def test_the_simulators_are_named_after_the_engine_and_go_with_it():
    def simulators(prefix):
        return sorted(e[0] for e in cv.MatchingEngineSimulator.list() if e[0].startswith(prefix + "_"))

    for data_type, frequency, suffixes in [(0, 0, ["_XSHE_backtest", "_XSHG_backtest"]),
                                           (5, 3000, ["_XSHE_backtest", "_XSHG_backtest"]),
                                           (6, 0, ["_XSHE_backtest", "_XSHG_backtest"]),
                                           (1, 0, ["_backtest"]), (2, 0, ["_backtest"]),
                                           (3, 0, ["_backtest"]), (4, 0, ["_backtest"])]:
        name = unique()
        extra = {"frequency": cv.Int(frequency)} if frequency else {}
        tick = data_type in (0, 5, 6)
        engine = create(stock_config(data_type, **extra), name=name,
                        onBar=None if tick or data_type in (1, 2) else noop3,
                        onSnapshot=noop3 if tick or data_type in (1, 2) else None)
        assert simulators(name) == [name + s for s in suffixes], data_type
        cv.plugin_backtest_dropBacktestEngine(engine)
        assert simulators(name) == []


def bond_without_maturity(name):
    ref = table_of(bond_support.REFERENCE[:4], [(bond_support.ANNUAL, 5.0, 1, "2021.01.02")])
    return bond_support.create_bond(name=name, security=ref)


def compiled_with_reserved_context(group):
    if group == "margin":
        return lambda name: margin_support.create_margin(
            margin_support.margin_config(context={"tradeTime": 1, "x": "a"}), name=name, jit=True)
    return lambda name: bond_support.create_bond(bond_support.bond_config(context={"tradeTime": 1, "x": "a"}),
                                                 name=name, jit=True)


@pytest.mark.parametrize("make, message", [
    (bond_without_maturity, "Invalid security info: can't get column maturityDate."),
    (compiled_with_reserved_context("margin"), "Invalid config: config context dictionary should't have these keys"),
    (compiled_with_reserved_context("bond"), "Invalid config: config context dictionary should't have these keys"),
], ids=["bond reference", "compiled margin context", "compiled bond context"])
def test_a_creation_failing_after_its_simulator_was_made_leaves_no_simulator(make, message):
    name = unique()
    for _ in range(2):  # the second attempt finds the name free and fails the same way
        with pytest.raises(Exception, match=escape(BT + message)):
            make(name)
        assert [e[0] for e in cv.MatchingEngineSimulator.list() if e[0].startswith(name)] == []
        assert names() == []
    create(name=name)
    assert names() == [name]


def test_the_runtime_stop_drops_every_engine():
    out = run_python("""
        import _corvalithcpp as cv
        import sys
        sys.path.insert(0, "tests")
        from backtest_support import create, noop3
        cv.pyobjs_init(); cv.cr_init([])
        for name in ("a", "b", "c"):
            create(name=name)
        cv.cr_uninit()
        cv.cr_init([])
        print(len(list(cv.plugin_backtest_getBacktestEngineList().items())),
              len([e for e in cv.MatchingEngineSimulator.list() if e[0].endswith("_backtest")]))
    """)
    assert out.split() == ["0", "0"]


# ---- feeding -----------------------------------------------------------------------------------------

def test_an_empty_table_changes_nothing():
    engine = create(onBar=noop3)
    assert isinstance(cv.plugin_backtest_appendQuotationMsg(engine, bars()), cv.Void)
    assert isinstance(cv.plugin_backtest_appendQuotationMsg(engine, bars()), cv.Void)


def test_a_wrong_quotation_argument_ends_the_engine():
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + "The 2nd arg must be a table.")):
        cv.plugin_backtest_appendQuotationMsg(engine, {"a": 1})
    message = BT + "The engine was terminated due to receiving an error.(Error msg: " + BT + \
        "The 2nd arg must be a table.)"
    for call in (lambda: cv.plugin_backtest_appendQuotationMsg(engine, bars()),
                 lambda: cv.plugin_backtest_appendEndMarker(engine)):
        with pytest.raises(Exception, match=escape(message)):
            call()
    # A failed engine still answers queries and can be dropped.
    assert cash(engine) == 1e6
    cv.plugin_backtest_dropBacktestEngine(engine)


SNAPSHOT_ROWS = [
    [{"symbol": "600000.XSHG", "time": "09:30:00.000", "last": 10.0, "bids": [(9.99, 100), (9.98, 200)],
      "offers": [(10.01, 300)], "up": 11.0, "down": 9.0, "totalBid": 300, "totalOffer": 300},
     {"symbol": "600001.XSHG", "time": "09:30:00.000", "last": None},
     {"symbol": "600002.XSHG", "time": "09:30:03.000", "last": 20.0, "offers": [(20.01, 100), (20.02, 100)]},
     {"symbol": "600000.XSHG", "time": "09:30:03.000", "last": 10.01, "source": "XSHE"}],
    # The timestamp the first table ended with goes on in the next one.
    [{"symbol": "600001.XSHG", "time": "09:30:03.000", "last": 15.0, "bids": [(14.99, 100)]},
     {"symbol": "600000.XSHG", "time": "09:30:06.000", "last": 10.02, "bids": [(10.01, 500)]}],
]


def plain_message(msg):
    return {value(key): item.to_list() if isinstance(item, cv.Vector) else value(item) for key, item in msg.items()}


SNAPSHOT_KEYS = [name for name, _ in SNAPSHOT]


def compiled_message(msg):
    """The level-1 fields of a compiled snapshot message, as plain_message gives them."""
    return {key: (lambda v: v.to_list() if isinstance(v, cv.Vector) else value(v))(getattr(msg, key))
            for key in SNAPSHOT_KEYS}


def snapshot_table(data_type, rows):
    """Snapshots of data type 1, or 2 with each row's trades (one at its last price)."""
    if data_type == 1:
        return snapshots(*rows)
    trades = [[] if r["last"] is None else [r["last"]] for r in rows]
    full = [(r["symbol"], r.get("source", "XSHG"), ts(r["time"]), r["last"], r.get("up"), r.get("down"),
             r.get("totalBid", 0), r.get("totalOffer", 0), [p for p, _ in r.get("bids", [])],
             [q for _, q in r.get("bids", [])], [p for p, _ in r.get("offers", [])],
             [q for _, q in r.get("offers", [])], t, [100] * len(t)) for r, t in zip(rows, trades)]
    return table_of(SNAPSHOT + [("tradePrice", "DOUBLE[]"), ("tradeQty", "LONG[]")], full)


@pytest.mark.parametrize("universe", [None, ["600000.XSHG", "600001.XSHG"]])
@pytest.mark.parametrize("data_type", [1, 2])
def test_snapshot_messages_carry_their_rows_one_per_call_as_by_symbol(universe, data_type):
    """One call per message builds each message at its call (so do compiled strategies);
    the by-symbol form fills them all first: all hand over each row as it is, also rows that
    wait for the next table."""
    per_message, by_symbol, compiled = [], [], []
    config = stock_config(data_type)
    engines = [create(config, onSnapshot=lambda ctx, msg, ind: per_message.append(plain_message(msg))),
               positional(config, onBar=None, onSnapshot=lambda ctx, msgs, ind: by_symbol.extend(
                   plain_message(m) for _, m in msgs.items())),
               create(config, jit=True, onSnapshot=lambda ctx, msg, ind: compiled.append(compiled_message(msg)))]
    for engine in engines:
        if universe:
            cv.plugin_backtest_setUniverse(engine, universe)
        for rows in SNAPSHOT_ROWS:
            # A table made for the call alone: the engine keeps what it still needs of it.
            cv.plugin_backtest_appendQuotationMsg(engine, snapshot_table(data_type, rows))
        cv.plugin_backtest_appendEndMarker(engine)
    expected = [r for table in SNAPSHOT_ROWS for r in table if not universe or r["symbol"] in universe]
    order = lambda m: (m["timestamp"], m["symbol"])  # noqa: E731
    assert sorted(per_message, key=order) == sorted(by_symbol, key=order)
    assert compiled == [{key: m[key] for key in SNAPSHOT_KEYS} for m in per_message]
    assert [(m["symbol"], m["symbolSource"], m["lastPrice"], m["bidPrice"], m["offerQty"]) for m in per_message] == [
        (r["symbol"], r.get("source", "XSHG"), r["last"], [p for p, _ in r.get("bids", [])],
         [q for _, q in r.get("offers", [])]) for r in expected]


def stock_bars_feed(record, data_type=3):
    engine = create(stock_config(data_type), **({"onBar": record} if data_type == 3 else {"onSnapshot": record}))
    if data_type == 3:
        return engine, lambda times: bars(*[("600000.XSHG", t, 10.0, 9.8, 10.2, 10.0, 1000) for t in times])
    return engine, lambda times: snapshots(*[{"symbol": "600000.XSHG", "time": t, "last": 10.0} for t in times])


def futures_feed(record, data_type=1):
    config = futures_support.futures_config(data_type)
    engine = futures_support.FuturesStrategy(config, onSnapshot=record if data_type == 1 else None,
                                             onBar=record if data_type == 3 else None).engine
    if data_type == 1:
        return engine, lambda times: futures_support.snapshots(
            *[futures_support.snapshot("IF2401", t, 100.0) for t in times])
    return engine, lambda times: futures_support.bars(*[futures_support.bar("IF2401", t, 100.0) for t in times])


def option_feed(record):
    engine = option_support.OptionStrategy(option_support.option_config(1), onSnapshot=record).engine
    return engine, lambda times: option_support.snapshots(*[option_support.snapshot("FC", t, 5.0, 100.0)
                                                            for t in times])


def margin_feed(record):
    engine = margin_support.create_margin(onBar=record)
    return engine, lambda times: bars(*[margin_support.minute(8, t[:5], 10.0) for t in times])


def bond_feed(record):
    engine = bond_support.create_bond(onSnapshot=record)
    return engine, lambda times: bond_support.cfets_quotes(
        *[bond_support.quote(bond_support.ANNUAL, t, bids=[(100.0, 100, 3.0)], asks=[(100.2, 100, 2.9)])
          for t in times])


@pytest.mark.parametrize("make", [stock_bars_feed, lambda r: stock_bars_feed(r, 1), futures_feed,
                                  lambda r: futures_feed(r, 3), option_feed, margin_feed, bond_feed],
                         ids=["stock bars", "stock snapshots", "futures snapshots", "futures bars", "option snapshots",
                              "margin bars", "bond quotes"])
def test_a_time_going_back_within_a_day_is_refused_after_the_rows_before_it(make):
    seen = []
    engine, table = make(lambda ctx, msg, ind: seen.append(str(value(ctx["tradeTime"]))[11:16]))
    with pytest.raises(Exception, match=escape(
            BT + "Invalid cache quotation data, may due to the inserted quotation was not sorted by timestamp.")):
        cv.plugin_backtest_appendQuotationMsg(engine, table(["09:33:00.000", "09:31:00.000", "09:32:00.000",
                                                             "09:34:00.000"]))
    assert seen == ["09:33"]


@pytest.mark.parametrize("make, order", [
    (stock_bars_feed, lambda t: ("600000.XSHG", t, 5, 9.0, 100, 1)),
    (lambda r: stock_bars_feed(r, 1), lambda t: ("600000.XSHG", t, 5, 9.0, 100, 1)),
    (futures_feed, lambda t: futures_support.order("IF2401", t, 99.0, 1, 1)),
    (lambda r: futures_feed(r, 3), lambda t: futures_support.order("IF2401", t, 99.0, 1, 1)),
], ids=["stock bars", "stock snapshots", "futures snapshots", "futures bars"])
def test_an_order_cancelled_in_the_callback_that_sent_it_is_cancelled(make, order):
    ids = []

    def market(ctx, msg, ind):
        if not ids:
            ids.extend(value(cv.plugin_backtest_submitOrder(ctx["engine"], order(ctx["tradeTime"]), "l")))
            cv.plugin_backtest_cancelOrder(ctx["engine"], "", ids)

    engine, table = make(market)
    before = cash(engine)
    cv.plugin_backtest_appendQuotationMsg(engine, table(["09:31:00.000", "09:32:00.000", "09:33:00.000"]))
    assert cv.plugin_backtest_getTradeDetails(engine).to_pandas()["orderStatus"].tolist() == [2]
    assert cash(engine) == before
    assert len(cv.plugin_backtest_backtestGetOpenOrders(engine)) == 0


@pytest.mark.parametrize("symbols", [cv._global_exec("1 2 3"), "A"])
def test_the_universe_is_a_string_vector(symbols):
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + "Symbol list must be a string vector in setUniverse.")):
        cv.plugin_backtest_setUniverse(engine, symbols)
    cv.plugin_backtest_setUniverse(engine, ["A", "B", "A"])


def test_the_trading_mode_is_a_bool_checked_before_the_engine():
    with pytest.raises(Exception, match=escape(BT + "mode should be a bool scalar.")):
        cv.plugin_backtest_setSimulatorTradingMode(cv.Int(99), cv.Int(1))
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + "Not support to invoke triggerDailySettlement when isBacktestMode is true.")):
        cv.plugin_backtest_triggerDailySettlement(engine)
    cv.plugin_backtest_setSimulatorTradingMode(engine, False)


# ---- argument checks ------------------------------------------------------------------------------------

@pytest.mark.parametrize("function, count", [
    ("createBacktestEngine", 11), ("createBacktester", 3), ("dropBacktestEngine", 1), ("submitOrder", 2),
    ("cancelOrder", 1), ("appendQuotationMsg", 2), ("setUniverse", 2), ("subscribeIndicator", 3),
    ("appendEndMarker", 1), ("setSimulatorTradingMode", 2), ("triggerDailySettlement", 1),
    ("getAvailableCash", 1), ("getContextDict", 1), ("getTradeDetails", 1), ("getPosition", 1),
    ("getDailyPosition", 1), ("getTodayPnl", 1), ("getTotalPortfolios", 1), ("getDailyTotalPortfolios", 1),
    ("getReturnSummary", 1), ("backtestGetOpenOrders", 1), ("getLastestPrices", 1), ("getConfig", 1),
    ("genIndicatorColumns", 1), ("getStockTotalPortfolios", 1), ("getMarginSecuPosition", 1),
    ("setRealTimeOutputTable", 2), ("setSecurityReferenceData", 2), ("setPosition", 4), ("updatePosition", 3)])
def test_too_few_arguments_are_refused_by_name(function, count):
    engine = create(onBar=noop3)
    args = [engine] + [cv.Int(0)] * (count - 2) if count > 1 else []
    with pytest.raises(Exception, match=escape(BT + f"{function} needs at least {count} arguments.")):
        getattr(cv, "plugin_backtest_" + function)(*args)


@pytest.mark.parametrize("args, message", [
    (({"a": 1},), "Msg must be a table or a tuple."),
    ((("A", 1, 5, 10.0, 100, 1), cv.Int(1)), "Label must be a string scalar."),
    ((("A", 1, 5, 10.0, 100, 1), "x", 1.0), "OrderType must be a int scalar."),
    ((("A", 1, 5, 10.0, 100, 1), "x", cv.Int(0), cv.Int(1)), "Strategy must be a string scalar."),
])
def test_order_arguments_are_checked_before_the_engine_sees_them(args, message):
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + message)):
        cv.plugin_backtest_submitOrder(engine, *args)


T0930 = dt.datetime(2024, 1, 2, 9, 30)
PRICED_ORDERS = {
    "stock": (lambda: create(onBar=noop3), lambda p: ("600000.XSHG", T0930, 5, p, 100, 1)),
    "margin": (margin_support.create_margin, lambda p: ("600000.XSHG", T0930, 5, p, 100, 1)),
    "futures": (lambda: futures_support.FuturesStrategy().engine,
                lambda p: futures_support.order("IF2401", T0930, p, 1, 1)),
    "multi-asset": (multi_asset_support.create, lambda p: multi_asset_support.order("IF2401", T0930, p)),
    "bond": (bond_support.create_bond,
             lambda p: (bond_support.ANNUAL, T0930, 1, 0, p, 100, 0.0, 0, 1, 0, "X_BOND")),
}


@pytest.mark.parametrize("kind", PRICED_ORDERS)
@pytest.mark.parametrize("price", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
def test_a_price_that_is_no_finite_number_is_refused_as_such(kind, price):
    # Python's nan and infinities arrive as the engine's DOUBLE null.
    make, order = PRICED_ORDERS[kind]
    engine = make()
    with pytest.raises(Exception, match=escape(BT + "Order price must be a finite number.")):
        cv.plugin_backtest_submitOrder(engine, order(price), "l")
    assert cv.plugin_backtest_getTradeDetails(engine).to_pandas().empty


# Every kind of engine with an order it would take while it runs: (engine, order tuple,
# the trailing arguments of submitOrder and of cancelOrder).
# The option and cryptocurrency engines take orders only for symbols they have a quotation of.
def quoted_option_engine():
    s = option_support.OptionStrategy()
    s.feed(option_support.snapshot("FC", "09:30:00.000", 1.0, 100.0))
    return s.engine


def crypto_engine():
    engine = backtest_crypto_support.create()[0]
    cv.plugin_backtest_appendQuotationMsg(engine, backtest_crypto_support.snapshots(("BTCPERP", "09:30:00.000", 100)))
    return engine


ORDERS_OF_EVERY_KIND = {
    **{kind: (make, lambda order=order: order(10.0), ("l",), ("",)) for kind, (make, order) in PRICED_ORDERS.items()},
    "option": (quoted_option_engine, lambda: option_support.order("FC", T0930, 1.0, 1, 1), ("l",), ("",)),
    "crypto": (crypto_engine, lambda: backtest_crypto_support.order("BTCPERP", 1, 1, 100.0), ("l", cv.Int(0), "futures"),
               ("", "futures")),
}


def end_by_marker(engine):
    cv.plugin_backtest_appendEndMarker(engine)
    return "the END quotation."


def end_by_error(engine):
    with pytest.raises(Exception, match="must be a"):
        cv.plugin_backtest_appendQuotationMsg(engine, cv.Int(1))
    return "an error.(Error msg: "


@pytest.mark.parametrize("kind", ORDERS_OF_EVERY_KIND)
@pytest.mark.parametrize("end", [end_by_marker, end_by_error], ids=["end marker", "error"])
def test_a_terminated_engine_takes_no_orders_or_cancels(kind, end):
    # An order then would freeze cash that no day end gives back, and no cancel could reach
    # it: both are refused as appends are, and nothing is recorded.
    make, order, submit_rest, cancel_rest = ORDERS_OF_EVERY_KIND[kind]
    engine = make()
    before = cash(engine)
    reason = end(engine)
    refusal = BT + "The engine was terminated due to receiving " + reason
    with pytest.raises(Exception, match="^" + escape(refusal)):
        cv.plugin_backtest_submitOrder(engine, order(), *submit_rest)
    with pytest.raises(Exception, match="^" + escape(refusal)):
        cv.plugin_backtest_cancelOrder(engine, cv.Void.VOID_VALUE, [1], *cancel_rest)
    assert cash(engine) == before
    assert cv.plugin_backtest_getTradeDetails(engine).to_pandas().empty
    cv.plugin_backtest_dropBacktestEngine(engine)


def test_cancel_needs_a_condition():
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + "Must specify at least one condition in cancelOrder.")):
        cv.plugin_backtest_cancelOrder(engine)


@pytest.mark.parametrize("args, message", [
    ((cv.Int(1), {"a": 1}), "marketDataType should be a string scalar."),
    (("kline", cv.Int(1)), "dict should be a dictionary."),
    (("kline", {"a": 1}, cv.Int(1)), "account should be string scalar."),
])
def test_subscription_arguments_are_checked(args, message):
    engine = create(onBar=noop3)
    with pytest.raises(Exception, match=escape(BT + message)):
        cv.plugin_backtest_subscribeIndicator(engine, *args)


def test_trade_details_take_an_optional_string_account():
    engine = create(onBar=noop3)
    assert len(cv.plugin_backtest_getTradeDetails(engine, cv.Void.VOID_VALUE).to_pandas()) == 0
    with pytest.raises(Exception, match=escape(BT + "Param account should be string scalar.")):
        cv.plugin_backtest_getTradeDetails(engine, cv.Int(1))


def test_the_runtime_stop_waits_for_an_engine_busy_in_another_thread():
    out = run_python("""
        import sys, threading, time
        sys.path.insert(0, "tests")
        import _corvalithcpp as cv
        from backtest_support import bars, create
        cv.pyobjs_init(); cv.cr_init([])
        started = threading.Event()

        def on_bar(ctx, msg, ind):
            started.set()
            time.sleep(0.002)

        busy = create(name="busy", onBar=on_bar)
        create(name="idle_a"); create(name="idle_b")
        rows = [("600000.XSHG", f"2 {9 + (m + 30) // 60:02d}:{(m + 30) % 60:02d}:00.000", 10.0, 9.9, 10.1, 10.0, 100)
                for m in range(200)]
        failures = []

        def append():
            try:
                cv.plugin_backtest_appendQuotationMsg(busy, bars(*rows))
            except Exception as e:
                failures.append(str(e))

        worker = threading.Thread(target=append)
        worker.start()
        started.wait()
        cv.cr_uninit()
        worker.join()
        cv.cr_init([])
        print(len(list(cv.plugin_backtest_getBacktestEngineList().items())))
        print(len(failures))
    """)
    # The append in the other thread ends with an error; all three engines are gone.
    assert out.split() == ["0", "1"]
