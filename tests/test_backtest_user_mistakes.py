"""The slips a newcomer makes in a backtest are named instead of run past: a configuration
key or callback name that nothing reads is refused with the name meant, a quotation column
of another type says what it received and how to convert it (and the conversion named
works), and a bare Python function among the callbacks says to wrap it."""
import glob
import os
import re

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
import backtest_crypto_support as crypto
import bond_support as bonds
import futures_support as futures
import margin_support as margin
import multi_asset_support as multi
import option_support as options
from backtest_support import BT, create, engine_names, fd, noop1, noop2, noop3, stock_config, unique
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from conftest import ROOT

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def refused(message, error=RuntimeError):
    return pytest.raises(error, match="^" + re.escape(message) + "$")


# ---- configuration keys and callback names -----------------------------------------------------------

CONFIG_SLIPS = [
    ({"comission": 0.0003}, "comission", "commission"),
    ({"matchingmode": cv.Int(2)}, "matchingmode", "matchingMode"),
    ({"Cash": 1e6}, "Cash", "cash"),
    ({"benchMark": "600000.XSHG"}, "benchMark", "benchmark"),
    ({"enableIndicatorOptimise": True}, "enableIndicatorOptimise", "enableIndicatorOptimize"),
    ({"dataRetentionWindows": "3"}, "dataRetentionWindows", "dataRetentionWindow"),
    # A slip is refused even when its value is None, which a known key takes for absent.
    ({"prevClosePrices": None}, "prevClosePrices", "prevClosePrice"),
]


@pytest.mark.parametrize("extra,key,meant", CONFIG_SLIPS)
def test_a_configuration_key_nothing_reads_is_refused_with_the_key_meant(extra, key, meant):
    with refused(BT + f"Invalid config: unknown key {key}, did you mean {meant}?"):
        create(stock_config(**extra), name="slip")
    assert "slip" not in engine_names()


CALLBACK_SLIPS = [
    ("finalized", "finalize"),   # the positional form's name
    ("onbar", "onBar"),
    ("initialise", "initialize"),
    ("onOrders", "onOrder"),
]


@pytest.mark.parametrize("name,meant", CALLBACK_SLIPS)
def test_a_callback_name_no_engine_calls_is_refused_with_the_name_meant(name, meant):
    callbacks = {"onBar": fd(noop3, "onBar"), name: fd(noop1, name)}
    with refused(BT + f"Invalid eventCallbacks: unknown callback {name}, did you mean {meant}?"):
        cv.plugin_backtest_createBacktester("slip", stock_config(), callbacks)
    assert "slip" not in engine_names()


def section(path, heading):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    return text.split(heading + "\n")[1].split("\n## ")[0]


def documented_keys():
    """The keys of the configuration table of docs/backtest.md: every name in backticks in
    the first cell of its rows."""
    rows = [line for line in section("docs/backtest.md", "## Configuration").split("\n") if line.startswith("| `")]
    return [key for row in rows for key in re.findall(r"`(\w+)`", row.split("|")[1])]


def futures_engine(config):
    callbacks = {"initialize": fd(noop1), "onSnapshot": fd(noop3, "onSnapshot"), "onOrder": fd(noop2, "onOrder"),
                 "onTrade": fd(noop2, "onTrade")}
    return cv.plugin_backtest_createBacktester(unique("fut"), config, callbacks, False, futures.reference())


def option_engine(config):
    callbacks = {"initialize": fd(noop1), "onSnapshot": fd(noop3, "onSnapshot"), "onOrder": fd(noop2, "onOrder"),
                 "onTrade": fd(noop2, "onTrade")}
    return cv.plugin_backtest_createBacktester(unique("opt"), config, callbacks, False, options.reference())


# A configuration of each strategy group and what creates an engine of it.
GROUPS = {
    "stock": (stock_config, create),
    "securityCreditAccount": (margin.margin_config, margin.create_margin),
    "futures": (futures.futures_config, futures_engine),
    "option": (options.option_config, option_engine),
    "CFETSBond": (bonds.bond_config, bonds.create_bond),
    "XSHGBond": (lambda: bonds.bond_config("XSHGBond"), bonds.create_bond),
    "cryptocurrency": (crypto.config, lambda config: crypto.create(config)[0]),
    "multiAsset": (multi.multi_config, multi.create),
}


@pytest.mark.parametrize("group", GROUPS)
def test_every_documented_key_is_accepted_by_every_strategy_group(group):
    make_config, make_engine = GROUPS[group]
    config = make_config()
    keys = documented_keys()
    assert {"startDate", "commission", "lineOfCredit", "fundingRate", "dataRetentionWindow"} <= set(keys)
    # None leaves each key at its default (the ratios and fee rates, which refuse a null,
    # get theirs): what is tested is that no key is taken for a slip.
    defaults = {"commission": 0.0, "tax": 0.0, "matchingRatio": 1.0, "orderBookMatchingRatio": 1.0}
    config.update({key: defaults.get(key) for key in keys if key not in config})
    assert make_engine(config) is not None


def keys_read_by_the_engines():
    """The configuration keys the backtest sources read, found at the calls that read them."""
    reading = re.compile(r'\b(?:setConfig\([^;]*?|readOption\(config,\s*|configValue\(config,\s*|'
                         r'lookupKey\([\w.]*configDictionary,\s*|readThreeLimits\(dict,\s*|'
                         r'readConcentration\(dict,\s*)"(\w+)"')
    parsing = re.compile(r'\blookupKey\(dict,\s*"(\w+)"')
    keys = set()
    for path in glob.glob(os.path.join(ROOT, "plugins", "backtest", "*", "*.cpp")):
        if os.sep + "tests" + os.sep in path:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        keys.update(reading.findall(text))
        if os.path.basename(path).startswith("config_"):
            keys.update(parsing.findall(text))
    return keys


def test_every_key_the_engines_read_is_documented_and_so_accepted():
    read = keys_read_by_the_engines()
    # Each kind of reading site is still found.
    assert {"startDate", "context", "lineOfCredit", "maintenanceMargin", "longConcentration", "fundingRate",
            "dataRetentionWindow", "callbackForSnapshot"} <= read
    assert read <= set(documented_keys())


# ---- quotation columns of another type ---------------------------------------------------------------

TIMES = pd.date_range("2024-01-02 09:31", periods=3, freq="min")


def stock_bars():
    return pd.DataFrame({"symbol": "600000.XSHG", "tradeTime": TIMES.values.astype("datetime64[ms]"), "open": 10.0,
                         "low": 9.9, "high": 10.1, "close": [10.0, 10.02, 10.04], "volume": np.int64(10000),
                         "upLimitPrice": 11.0, "downLimitPrice": 9.0})


def futures_bars():
    n = len(TIMES)
    return pd.DataFrame({"symbol": "IF2401", "symbolSource": "CFFEX", "tradeTime": TIMES.values.astype("datetime64[ms]"),
                         "tradingDay": [dt.date() for dt in TIMES], "open": 3500.0, "low": 3499.0, "high": 3511.0,
                         "close": np.full(n, 3500.0), "volume": np.int64(1000), "upLimitPrice": 3850.0,
                         "downLimitPrice": 3150.0})


def stock_bar_engine():
    return create(stock_config())


def futures_bar_engine():
    callbacks = {"onBar": fd(noop3, "onBar"), "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
    return cv.plugin_backtest_createBacktester(unique("fut"), futures.futures_config(data_type=3), callbacks, False,
                                               futures.reference())


# (engine, table, column, the column as a newcomer gives it, received, expected, pandas' conversion)
WRONG_TYPES = [
    (stock_bar_engine, stock_bars, "tradeTime", lambda c: TIMES, "NANOTIMESTAMP", "TIMESTAMP",
     '.astype("datetime64[ms]")'),
    (stock_bar_engine, stock_bars, "tradeTime", lambda c: TIMES.values.astype("datetime64[s]"), "DATETIME",
     "TIMESTAMP", '.astype("datetime64[ms]")'),
    (stock_bar_engine, stock_bars, "volume", lambda c: c.astype("float64"), "DOUBLE", "LONG", '.astype("int64")'),
    (stock_bar_engine, stock_bars, "close", lambda c: np.int64([10, 11, 12]), "LONG", "DOUBLE",
     '.astype("float64")'),
    (stock_bar_engine, stock_bars, "symbol", lambda c: [600000] * 3, "LONG", "STRING", ".astype(str)"),
    (futures_bar_engine, futures_bars, "tradingDay", lambda c: TIMES.normalize(), "NANOTIMESTAMP", "DATE",
     ".dt.date"),
]


def apply(text, column):
    """Pandas' conversion as the message writes it, applied to a column."""
    return column.dt.date if text == ".dt.date" else column.astype(eval(text[len(".astype("):-1]))


@pytest.mark.parametrize("engine,table,column,given,received,expected,pandas", WRONG_TYPES)
def test_a_column_of_another_type_names_what_it_got_and_a_conversion_that_works(engine, table, column, given,
                                                                                 received, expected, pandas):
    bad = table()
    bad[column] = given(bad[column])
    mapping = f'convert_table(table, {{"{column}": "{expected}"}})'
    with refused(BT + f"Invalid data type of column {column}, should be {expected}. Received {received}; convert "
                 f"the column first, e.g. with pandas' {pandas} or with {mapping}."):
        cv.plugin_backtest_appendQuotationMsg(engine(), bad)
    # Both conversions the message names make the table acceptable.
    converted = bad.copy()
    converted[column] = apply(pandas, converted[column])
    cv.plugin_backtest_appendQuotationMsg(engine(), converted)
    cv.plugin_backtest_appendQuotationMsg(engine(), cv.convert_table(bad, {column: expected}))


def test_an_array_column_of_another_type_is_converted_by_its_type_name():
    snapshot = pd.DataFrame({"symbol": ["600000.XSHG"], "symbolSource": ["XSHG"],
                             "timestamp": np.array(["2024-01-02T09:30"], dtype="datetime64[ms]"),
                             "lastPrice": [10.0], "upLimitPrice": [11.0], "downLimitPrice": [9.0],
                             "totalBidQty": np.int64([0]), "totalOfferQty": np.int64([0]), "bidPrice": [[9.99]],
                             "bidQty": [[100.0]], "offerPrice": [[10.01]], "offerQty": [[100]]})
    mapping = 'convert_table(table, {"bidQty": "LONG[]"})'
    with refused(BT + "Invalid data type of column bidQty, should be LONG[]. Received DOUBLE[]; convert the column "
                 f"first, e.g. with {mapping}."):
        cv.plugin_backtest_appendQuotationMsg(create(stock_config(1)), snapshot)
    # The table the engine was given (Python lists of floats become DOUBLE[] on the way).
    table = cv.convert_table(snapshot, {})
    cv.plugin_backtest_appendQuotationMsg(create(stock_config(1)), cv.convert_table(table, {"bidQty": "LONG[]"}))


# ---- bare Python functions among the callbacks -------------------------------------------------------

def on_bar(ctx, msg, ind):
    pass


def test_a_bare_function_in_the_callbacks_dictionary_is_named_with_its_wrapping():
    with refused('The onBar callback is a Python function; wrap it in FunctionDef: FunctionDef(on_bar, name="onBar").',
                 cv.DataError):
        cv.plugin_backtest_createBacktester("bare", stock_config(), {"onBar": on_bar})
    with refused('The onOrder callback is a Python function; wrap it in FunctionDef: FunctionDef(func, name="onOrder").',
                 cv.DataError):
        cv.plugin_backtest_createBacktester("bare", stock_config(), {"onBar": fd(on_bar, "onBar"),
                                                                     "onOrder": lambda ctx, order: None})
    assert "bare" not in engine_names()


def test_a_bare_function_among_the_positional_callbacks_is_named_by_its_place():
    wrapped = {"initialize": fd(noop1), "beforeTrading": fd(noop1), "onBar": fd(on_bar, "onBar"), "onSnapshot": None,
               "onOrder": fd(noop2), "onTrade": noop2, "afterTrading": fd(noop1), "finalized": fd(noop1)}
    with refused('The onTrade callback is a Python function; wrap it in FunctionDef: FunctionDef(noop2, name="onTrade").',
                 cv.DataError):
        cv.plugin_backtest_createBacktestEngine("bare", stock_config(), None, *wrapped.values())
    assert "bare" not in engine_names()
