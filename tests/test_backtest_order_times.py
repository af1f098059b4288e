"""Order times in every temporal type. Wherever an order's time comes in (a strategy's
order tuple, an order message of columns, a stop order's time and expiry, a cryptocurrency
order, the simulator's order and cancel rows), a moment given as a DATE, DATEHOUR,
DATETIME, TIMESTAMP or NANOTIMESTAMP, a numpy datetime64 of any unit, a Python datetime or
a pandas Timestamp is booked at its millisecond timestamp (rounded toward the past); a time
of day or a month names no moment and is refused, naming the field and the type, with
nothing recorded; so is a null time (numpy's and pandas' NaT, or a null of any engine
temporal type; a multi-asset order tuple refuses it as a required element left out),
while a stop order's null expiry is no expiry."""
import datetime as dt
import re

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
import backtest_crypto_support as crypto
import multi_asset_support as multi
from backtest_support import BT, Strategy, minute, stock_config, trade_details, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import BOND_ORDER, CRYPTO_SNAPSHOT_ORDER, FUTURES_ORDER, USER_ORDER, make_sim, table_of

X = cv._global_exec

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

# Each type's form of 2024.01.02 09:31 (as far as the type holds it), as a scalar and as a
# one-element vector, and the time it is booked at. Before the mending an engine type other
# than TIMESTAMP, and a numpy datetime64 in seconds, were booked at their raw count read as
# milliseconds (1970.01.20, 1970.01.01 or, for nanoseconds, the year 54,005,533).
MOMENTS = {
    "TIMESTAMP": (lambda: X("2024.01.02T09:31:00.000"), lambda: X("[2024.01.02T09:31:00.000]"), "09:31:00"),
    "DATETIME": (lambda: X("datetime(2024.01.02T09:31:00)"), lambda: X("[datetime(2024.01.02T09:31:00)]"),
                 "09:31:00"),
    "NANOTIMESTAMP": (lambda: X("2024.01.02T09:31:00.000999999"), lambda: X("[2024.01.02T09:31:00.000999999]"),
                      "09:31:00"),
    "DATEHOUR": (lambda: X("datehour(2024.01.02T09:31:00)"), lambda: X("[datehour(2024.01.02T09:31:00)]"),
                 "09:00:00"),
    "DATE": (lambda: X("2024.01.02"), lambda: X("[2024.01.02]"), "00:00:00"),
    "datetime64[s]": (lambda: np.datetime64("2024-01-02T09:31:00", "s"),
                      lambda: np.array(["2024-01-02T09:31:00"], dtype="datetime64[s]"), "09:31:00"),
    "datetime64[ns]": (lambda: np.datetime64("2024-01-02T09:31:00.000999999", "ns"),
                       lambda: np.array(["2024-01-02T09:31:00.000999999"], dtype="datetime64[ns]"), "09:31:00"),
    "datetime": (lambda: dt.datetime(2024, 1, 2, 9, 31), lambda: [dt.datetime(2024, 1, 2, 9, 31)], "09:31:00"),
    "Timestamp": (lambda: pd.Timestamp("2024-01-02 09:31"), lambda: pd.Series([pd.Timestamp("2024-01-02 09:31")]),
                  "09:31:00"),
}
# Types that name no moment, as a scalar and as a one-element vector.
NO_MOMENTS = {
    "SECOND": (lambda: X("09:31:00"), lambda: X("[09:31:00]")),
    "TIME": (lambda: X("09:31:00.000"), lambda: X("[09:31:00.000]")),
    "MONTH": (lambda: X("2024.01M"), lambda: X("[2024.01M]")),
}
# Null times, as a scalar and as a one-element vector. Before the mending each was taken,
# given an id and refused later with "User orders must be placed during trading hours.".
NULLS = {
    **{t: (lambda t=t: X(f"{t.lower()}(NULL)"), lambda t=t: X(f"take({t.lower()}(NULL), 1)"))
       for t in ["DATE", "DATEHOUR", "DATETIME", "TIMESTAMP", "NANOTIMESTAMP"]},
    "numpy NaT": (lambda: np.datetime64("NaT"), lambda: np.array(["NaT"], dtype="datetime64[ms]")),
    "pandas NaT": (lambda: pd.NaT, lambda: pd.Series([pd.NaT], dtype="datetime64[ns]")),
}
SYMBOL = "600000.XSHG"


def refusal(field, type_name):
    return f"The order field {field} must be a date or a point in time, not {type_name}."


NULL_REFUSAL = "The order field timestamp must be a date or a point in time, not null."


def on_first_bar(step, **config):
    """A stock strategy on minute bars of 09:31 and 09:32 whose 09:31 bar runs `step`; a
    step's exception is kept in `error`, then a valid order is sent (its id tells whether
    the failed call took one)."""
    def run(s, ctx, msg):
        try:
            step(s)
        except Exception as e:  # noqa: BLE001 (kept for the test to read)
            s.error = str(e)
            s.after = s.submit(SYMBOL, 100, 10.5, 1)
    s = Strategy({"09:31": run}, config=stock_config(**config))
    s.error = None
    s.feed(minute(2, "09:31", 10.0), minute(2, "09:32", 10.0))
    return s


def order_tuple(t):
    return (SYMBOL, t, 5, 10.5, 100, 1)


def order_columns(t):
    return ([SYMBOL], t, [5], [10.5], [100], [1])


def stop_order(t, expire):
    return (SYMBOL, "XSHG", t, 5, 10.5, 9.0, 12.0, 100, 1, 0.0, 0, expire)


# ---- moments are booked at their time ---------------------------------------------------------------

@pytest.mark.parametrize("kind", MOMENTS)
@pytest.mark.parametrize("entry", ["order tuple", "order columns", "stop order"])
def test_a_strategy_order_is_booked_at_the_moment_it_gives(kind, entry):
    scalar, vector, booked = MOMENTS[kind]
    submit = {
        "order tuple": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_tuple(scalar())),
        "order columns": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_columns(vector())),
        "stop order": lambda s: cv.plugin_backtest_submitOrder(s.engine, stop_order(scalar(), scalar()), "l",
                                                               cv.Int(5)),
    }[entry]
    s = on_first_bar(lambda s: submit(s), enableAlgoOrder=entry == "stop order")
    assert s.error is None
    details = trade_details(s.engine)
    assert {str(t) for t in details.sendTime} == {"2024-01-02 " + booked}
    if entry == "stop order":
        assert {str(t) for t in details.expireTime} == {"2024-01-02 " + booked}
    if booked == "09:31:00":  # within trading hours: the buy fills on the next bar
        assert list(details.orderStatus) == [1]


@pytest.mark.parametrize("kind", MOMENTS)
def test_a_simulator_order_and_its_cancel_take_the_moment_they_give(kind):
    scalar, _, booked = MOMENTS[kind]
    s = make_sim(5)  # day bars: an order waits for its day's bar, a cancel acts at once
    oid, = s.sim.insert_order(("000001", scalar(), 5, 9.0, 100, 1, 0))
    assert [str(t) for t in s.sim.get_open_orders().to_pandas().timestamp] == ["2024-01-02 " + booked]
    # A cancel of the same moment, sent after the order, cancels it.
    s.sim.insert_order(("000001", scalar(), 6, 0.0, 0, 1, oid))
    results = s.results()
    assert list(zip(results.OrderStatus, results.SendingTime)) == [(2, pd.Timestamp("2024-01-02 " + booked))]


# ---- times that name no moment are refused -----------------------------------------------------------

@pytest.mark.parametrize("kind", NO_MOMENTS)
@pytest.mark.parametrize("entry, field", [("order tuple", "timestamp"), ("order columns", "timestamp"),
                                          ("stop order", "expireTime")])
def test_a_strategy_order_without_a_moment_is_refused_and_takes_no_id(kind, entry, field):
    scalar, vector = NO_MOMENTS[kind]
    now = X("2024.01.02T09:31:00.000")
    submit = {
        "order tuple": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_tuple(scalar())),
        "order columns": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_columns(vector())),
        "stop order": lambda s: cv.plugin_backtest_submitOrder(s.engine, stop_order(now, scalar()), "l", cv.Int(5)),
    }[entry]
    s = on_first_bar(submit, enableAlgoOrder=entry == "stop order")
    assert s.error == BT + refusal(field, kind)
    assert s.after == [1]
    assert list(trade_details(s.engine).orderId) == [1]


@pytest.mark.parametrize("kind", NO_MOMENTS)
@pytest.mark.parametrize("field", ["timestamp", "expireTime"])
def test_a_cryptocurrency_order_without_a_moment_is_refused_and_takes_no_id(kind, field):
    scalar, _ = NO_MOMENTS[kind]
    engine, _ = crypto.create()
    cv.plugin_backtest_appendQuotationMsg(engine, crypto.snapshots(("BTCPERP", "09:30:00.000", 100)))
    order = list(crypto.order("BTCPERP", 1, 1, 90))
    order[2 if field == "timestamp" else 11] = scalar()
    with pytest.raises(Exception, match="^" + re.escape(BT + refusal(field, kind))):
        crypto.submit(engine, tuple(order), "futures")
    assert crypto.submit(engine, crypto.order("BTCPERP", 1, 1, 90), "futures") == [1]


@pytest.mark.parametrize("kind", [*NO_MOMENTS, *NULLS])
@pytest.mark.parametrize("cancel", [False, True], ids=["order", "cancel"])
def test_a_simulator_order_row_without_a_moment_is_refused(kind, cancel):
    scalar = (NO_MOMENTS.get(kind) or NULLS[kind])[0]
    message = refusal("timestamp", kind) if kind in NO_MOMENTS else NULL_REFUSAL
    s = make_sim(4)
    s.bars(("000001", "2024.01.01T15:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    if cancel:
        s.orders(("000001", "2024.01.02T09:31:00.000", 5, 9.0, 100, 1))
    row = ("000001", scalar(), 6, 0.0, 0, 1, 1) if cancel else ("000001", scalar(), 5, 9.0, 100, 1, 0)
    with pytest.raises(Exception, match="^" + re.escape(message)):
        s.sim.insert_order(row)
    assert len(s.sim.get_open_orders().to_pandas()) == (1 if cancel else 0)
    assert s.results().empty


# ---- a null time is refused at entry -------------------------------------------------------------------

@pytest.mark.parametrize("kind", NULLS)
@pytest.mark.parametrize("entry", ["order tuple", "order columns", "stop order", "second of two rows"])
def test_a_strategy_order_with_a_null_time_is_refused_and_takes_no_id(kind, entry):
    scalar, vector = NULLS[kind]
    now = X("2024.01.02T09:31:00.000")
    submit = {
        "order tuple": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_tuple(scalar())),
        "order columns": lambda s: cv.plugin_backtest_submitOrder(s.engine, order_columns(vector())),
        "stop order": lambda s: cv.plugin_backtest_submitOrder(s.engine, stop_order(scalar(), now), "l", cv.Int(5)),
        "second of two rows": lambda s: cv.plugin_backtest_submitOrder(s.engine, (
            [SYMBOL, SYMBOL], cv.Vector.from_list([now, scalar()], type="TIMESTAMP"), [5, 5], [10.5, 10.5],
            [100, 100], [1, 1])),
    }[entry]
    s = on_first_bar(submit, enableAlgoOrder=entry == "stop order")
    assert s.error == BT + NULL_REFUSAL
    assert s.after == [1]
    assert list(trade_details(s.engine).orderId) == [1]


def test_a_stop_order_without_expiry_is_taken():
    now = X("2024.01.02T09:31:00.000")
    s = on_first_bar(lambda s: cv.plugin_backtest_submitOrder(s.engine, stop_order(now, np.datetime64("NaT")), "l",
                                                              cv.Int(5)), enableAlgoOrder=True)
    assert s.error is None
    assert trade_details(s.engine).expireTime.isna().all()


@pytest.mark.parametrize("kind", ["TIMESTAMP", "numpy NaT", "pandas NaT", "integer"])
def test_a_cryptocurrency_order_with_a_null_time_is_refused_and_takes_no_id(kind):
    engine, _ = crypto.create()
    cv.plugin_backtest_appendQuotationMsg(engine, crypto.snapshots(("BTCPERP", "09:30:00.000", 100)))
    order = list(crypto.order("BTCPERP", 1, 1, 90))
    order[2] = X("long(NULL)") if kind == "integer" else NULLS[kind][0]()
    with pytest.raises(Exception, match="^" + re.escape(BT + NULL_REFUSAL)):
        crypto.submit(engine, tuple(order), "futures")
    order = list(crypto.order("BTCPERP", 1, 1, 90))
    order[11] = np.datetime64("NaT")  # a null expiry is none
    assert crypto.submit(engine, tuple(order), "futures") == [1]


# A multi-asset order tuple of each account: (symbol, symbolSource, timestamp, orderType,
# price, stopLossPrice, takeProfitPrice, orderQty, direction, slippage, timeInForce,
# expireTime); an option exercise gives only symbol, source, time and direction 5. A null
# time is a required element left out, refused as such with the account's wording.
MULTI_ASSET_ORDERS = {
    "stock": (("600000.XSHG", "XSHG", 5, 10.5, 100, 1), "in stock account."),
    "futures": (("IF2401", "CFFEX", 5, 100.0, 1, 1), "in futures or option account."),
    "option": (("FC", "SSE", 5, 2.0, 1, 1), "in futures or option account."),
    "option exercise": (("FC", "SSE", None, None, None, 5), "in exercise option in option account ."),
}


@pytest.mark.parametrize("kind", [*NULLS, "None"])
@pytest.mark.parametrize("account", MULTI_ASSET_ORDERS)
def test_a_multi_asset_order_with_a_null_time_cannot_leave_out_its_timestamp(kind, account):
    (symbol, source, order_type, price, qty, direction), where = MULTI_ASSET_ORDERS[account]
    as_int = lambda v: None if v is None else cv.Int(v)  # noqa: E731
    time = None if kind == "None" else NULLS[kind][0]()
    order = (symbol, source, time, as_int(order_type), price, None, None, as_int(qty), cv.Int(direction), None, None,
             None)
    engine = multi.create()
    with pytest.raises(Exception, match="^" + re.escape(f"{BT}Can't ignore param timestamp {where}") + "$"):
        cv.plugin_backtest_submitOrder(engine, order)


# One order row of each simulator's user-order layout, its time null.
NULL_TIME_ROWS = {
    "stock ticks": (0, "XSHE", USER_ORDER, ("000001", None, 5, 9.0, 100, 1, 0)),
    "stock snapshots": (1, "XSHE", USER_ORDER, ("000001", None, 5, 9.0, 100, 1, 0)),
    "bonds": (3, "XSHE", BOND_ORDER, ("000001", None, 1, 1, 0, 1, 100.0, 100, 0.0, 0, "X_BOND")),
    "futures snapshots": (6, "equity", FUTURES_ORDER, ("IF2401", None, 5, 9.0, 1, 1, 0, 0)),
    "crypto snapshots": (13, "XSHE", CRYPTO_SNAPSHOT_ORDER, ("BTC", "src", None, 5, 9.0, 1.0, 1, 0, 0)),
}


@pytest.mark.parametrize("simulator", NULL_TIME_ROWS)
def test_every_simulator_refuses_a_null_order_time_whole(simulator):
    data_type, exchange, schema, row = NULL_TIME_ROWS[simulator]
    s = make_sim(data_type, exchange)
    valid = tuple(X("2024.01.02T09:31:00.000") if v is None else v for v in row)
    with pytest.raises(Exception, match="^" + re.escape(NULL_REFUSAL)):
        s.sim.insert_order(table_of(schema, [valid, row]))
    assert s.sim.get_open_orders().to_pandas().empty
    assert s.results().empty
