"""The matching-engine simulator's core from Python: creation and its configuration
checks, the order-details layout, the registry (list, get, names), the readers of
inserted data, price limits, reset and open orders."""
import math
import re

import pytest

import _corvalithcpp as cv
from simulator_support import (BAR_QUOTE, ORDER_SCHEMAS, QUOTE_SCHEMAS, SNAPSHOT_OUTPUT, USER_ORDER, X, detail_columns,
                               empty_table, identity_map, make_sim, table_of, unique, with_scale)


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def create(config, details=None, exchange="XSHE", name=None, extra=()):
    cfg = {"dataType": 4.0, **config}
    details = details if details is not None else empty_table(detail_columns(cfg))
    return cv.createMatchingEngineSimulator(name or unique(), exchange, cfg, empty_table(BAR_QUOTE),
                                           identity_map(BAR_QUOTE), empty_table(USER_ORDER),
                                           identity_map(USER_ORDER), details, *extra)


# ---- creation -------------------------------------------------------------------------


def test_backtester_form_of_configuration_creates_a_simulator():
    # ANY values with BOOL flags, as the backtester sends them.
    sim = create({"outputSeqNum": True, "outputRejectDetails": False, "latency": None, "matchingMode": 1.0})
    assert isinstance(sim, cv.MatchingEngineSimulator)
    assert sim.engine_type == cv.EngineType.ExtensionEngine
    assert sim.stat == {}
    assert str(sim).startswith("ExtensionEngine(name=")


@pytest.mark.parametrize("config, message", [
    ({"latency": float("nan")}, "config latency is out of range"),
    # The largest INT is how -1 is held: given, it held orders until released.
    ({"dataType": 1.0, "latency": 2147483647.0}, "config latency is out of range"),
    # Below -1 an order took effect before it was sent and filled at older quotes, on
    # every data type that takes a latency; a fraction below -1 was cut to -1 and held
    # orders until released.
    *[({"dataType": data_type, "latency": latency}, "config latency is out of range")
      for data_type in (0.0, 1.0, 3.0, 6.0, 13.0) for latency in (-2.0, -5000.0, -1.5, -1.0000001)],
    ({"depth": float("inf")}, "config depth is out of range"),
    ({"dataType": 1e30}, "config dataType is out of range"),
    ({"matchingMode": 4.0}, "matchingMode must be 1, 2 or 3"),
    ({"matchingMode": 0.0}, "matchingMode must be 1, 2 or 3"),
    ({"depth": 0.0}, "depth must be a positive integer"),
    # A depth past any book's levels once took memory without bound at the first order.
    ({"depth": 1e9}, "depth must be at most 10000"),
    ({"latency": 5.0}, "latency only support tick, snapshot, x_bond, future snapshot, generic snapshot, crypto snapshot"),
    ({"latency": -1.0}, "latency only support tick"),
    ({"dataType": 2.0}, "unsupported data type 2"),
    ({"dataType": 16.0}, "unsupported data type 16"),
    ({"dataType": 7.0}, "exchange must be commodity, equity or universal for future data type"),
    ({"mutualTrigger": 1.0}, "mutualTrigger only supports stock tick and stock snapshot."),
    ({"immediateOrderConfirmation": 0.0}, "immediateOrderConfirmation only supports stock tick, stock snapshot"),
])
def test_configuration_refusals(config, message):
    with pytest.raises(Exception, match=message.replace("(", r"\(").replace(".", r"\.")):
        create(config, details=empty_table(detail_columns({})))


# -1 itself holds orders until released, on every data type that takes a latency.
@pytest.mark.parametrize("data_type, exchange", [(0, "XSHE"), (1, "XSHE"), (3, "XSHE"), (6, "equity"), (13, "XSHE")])
def test_a_latency_of_minus_one_is_taken(data_type, exchange):
    assert isinstance(make_sim(data_type, exchange, latency=-1.0).sim, cv.MatchingEngineSimulator)


def test_order_book_output_needs_a_positive_interval():
    cfg = {"outputOrderBook": 1.0, "outputInterval": 0.0}
    snapshot = empty_table(SNAPSHOT_OUTPUT)
    with pytest.raises(Exception, match="outputInterval must be positive when outputOrderBook is set"):
        create(cfg, extra=(None, snapshot))
    with pytest.raises(Exception, match="snapshotOutput is not set up. "):
        create({"outputOrderBook": 1.0})
    assert create({"outputOrderBook": 1.0, "outputInterval": 500.0}, extra=(None, snapshot)) is not None


@pytest.mark.parametrize("config", [{"dataType": 4}, {"dataType": 4.0, "latency": "0"}])
def test_configuration_values_must_be_floats(config):
    with pytest.raises(Exception, match="The config dictionary must be <STRING, double>"):
        cv.createMatchingEngineSimulator(unique(), "XSHE", config, empty_table(BAR_QUOTE), identity_map(BAR_QUOTE),
                                         empty_table(USER_ORDER), identity_map(USER_ORDER),
                                         empty_table(detail_columns({})))


def test_arguments_are_checked():
    with pytest.raises(Exception, match="name must be a scalar string"):
        cv.createMatchingEngineSimulator(1, "XSHE", {"dataType": 4.0})
    with pytest.raises(Exception, match="config must be a dictionary"):
        cv.createMatchingEngineSimulator(unique(), "XSHE", 4.0)
    with pytest.raises(Exception, match="orderDetailsOutput must be a table object."):
        cv.createMatchingEngineSimulator(unique(), "XSHE", {"dataType": 4.0}, empty_table(BAR_QUOTE),
                                         identity_map(BAR_QUOTE), empty_table(USER_ORDER), identity_map(USER_ORDER),
                                         None)
    quote = [c for c in BAR_QUOTE if c[0] != "volume"]
    with pytest.raises(Exception, match="volume in dummyQuoteTable must be a table column"):
        cv.createMatchingEngineSimulator(unique(), "XSHE", {"dataType": 4.0}, empty_table(quote), identity_map(quote),
                                         empty_table(USER_ORDER), identity_map(USER_ORDER),
                                         empty_table(detail_columns({})))


def test_column_map_renames_roles():
    quote = [("sym" if n == "symbol" else n, t) for n, t in BAR_QUOTE]
    orders = [("qty" if n == "orderQty" else n, t) for n, t in USER_ORDER]
    details = empty_table(detail_columns({}))
    sim = cv.createMatchingEngineSimulator(unique(), "XSHE", {"dataType": 4.0}, empty_table(quote),
                                           {"symbol": "sym"}, empty_table(orders), {"orderQty": "qty"}, details)
    sim.insert_market(("000001", X("2024.01.02T10:00:00.000"), 10.0, 9.9, 10.2, 10.1, 1000, 0.0, 11.0, 9.0))
    sim.insert_order(("000001", X("2024.01.02T10:00:01.000"), 5, 10.0, 100, 1, 0))
    assert list(sim.symbol_list) == ["000001"]
    assert len(sim.get_open_orders()) == 1


# The time column of each kind of quotation: (data type, exchange, role).
QUOTE_TIMES = [(0, "XSHE", "timestamp"), (1, "XSHE", "timestamp"), (3, "XSHE", "timestamp"), (4, "XSHE", "tradeTime"),
               (5, "XSHE", "tradeTime"), (6, "equity", "timestamp"), (7, "equity", "tradeTime"),
               (13, "XSHE", "timestamp"), (14, "XSHE", "tradeTime")]


def create_with_quote_time(data_type, exchange, role, kind, details=None):
    quote = [(name, kind if name == role else t) for name, t in with_scale(QUOTE_SCHEMAS[data_type], 8)]
    orders = with_scale(ORDER_SCHEMAS[data_type], 8)
    cfg = {"dataType": float(data_type)}
    details = details if details is not None else empty_table(detail_columns(cfg, data_type, exchange))
    return cv.createMatchingEngineSimulator(unique(), exchange, cfg, empty_table(quote), identity_map(quote),
                                           empty_table(orders), identity_map(orders), details)


# A time of day as a quotation's time stood for that time of 1970.01.01: every order came
# after every quote and none ever matched.
@pytest.mark.parametrize("data_type, exchange, role", QUOTE_TIMES)
@pytest.mark.parametrize("kind", ["TIME", "MINUTE", "SECOND", "NANOTIME"])
def test_a_quotation_time_of_day_is_refused_at_creation(data_type, exchange, role, kind):
    message = f"The quotation field {role} must be a date or a point in time, not {kind}."
    with pytest.raises(Exception, match="^" + message.replace(".", r"\.") + "$"):
        create_with_quote_time(data_type, exchange, role, kind)


@pytest.mark.parametrize("data_type, exchange, role", QUOTE_TIMES)
def test_inserted_quotations_timed_by_a_time_of_day_are_refused(data_type, exchange, role):
    s = make_sim(data_type, exchange)
    quote = [(name, "TIME" if name == role else t) for name, t in s.quote_schema]
    with pytest.raises(Exception, match=f"^The quotation field {role} must be a date or a point in time, not TIME\\.$"):
        s.sim.insert_market(empty_table(quote))


# A null time placed a quotation nowhere: read as the earliest moment, its time of day
# was past 15:00 (the close) of that day.
@pytest.mark.parametrize("data_type, exchange, role", QUOTE_TIMES)
def test_inserted_quotations_with_a_null_time_are_refused(data_type, exchange, role):
    s = make_sim(data_type, exchange)
    schema = QUOTE_SCHEMAS[data_type]
    nulls = tuple([] if kind.endswith("[]") else None for _, kind in schema)
    with pytest.raises(Exception, match=f"^The quotation field {role} must be a date or a point in time, not null\\.$"):
        s.sim.insert_market(table_of(schema, [nulls]))
    assert list(s.sim.symbol_list) == []


# Time 0, 1970.01.01T00:00:00.000, is where a market keeps "no quotation yet": a quotation
# there was taken and never seen (an order at its prices was refused for want of quotes).
# The table is refused whole, rows before 1970 and all (of a NANOTIMESTAMP, any time in
# the first millisecond; of a DATE, 1970.01.01).
@pytest.mark.parametrize("data_type, exchange, role", QUOTE_TIMES)
@pytest.mark.parametrize("kind, zero", [("TIMESTAMP", "1970.01.01T00:00:00.000"),
                                        ("NANOTIMESTAMP", "1970.01.01T00:00:00.000000500"),
                                        ("DATE", "1970.01.01T00:00:00.000")])
def test_inserted_quotations_at_time_0_are_refused_whole(data_type, exchange, role, kind, zero):
    s = make_sim(data_type, exchange)
    schema = [(name, kind if name == role else t) for name, t in QUOTE_SCHEMAS[data_type]]
    row = lambda symbol, t: tuple(symbol if name == "symbol" else t if name == role else [] if k.endswith("[]")  # noqa: E731
                                  else None for name, k in schema)
    message = f"The quotation field {role} can't be 1970.01.01T00:00:00.000, the time that stands for no quotation yet."
    with pytest.raises(Exception, match="^" + re.escape(message) + "$"):
        s.sim.insert_market(table_of(schema, [row("S1", "1969.12.31T10:00:00.000"), row("S2", zero)]))
    assert list(s.sim.symbol_list) == []


def test_inserted_bars_timed_by_a_time_of_day_are_refused_whole():
    s = make_sim(4)
    quote = [(name, "TIME" if name == "tradeTime" else t) for name, t in s.quote_schema]
    with pytest.raises(Exception, match="not TIME"):
        s.sim.insert_market(table_of(quote, [("000001", "10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000, 0.0, 11.0, 9.0),
                                             ("000002", "10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000, 0.0, 11.0, 9.0)]))
    assert list(s.sim.symbol_list) == []


@pytest.mark.parametrize("kind", ["DATE", "DATETIME", "NANOTIMESTAMP"])
def test_a_quotation_time_naming_a_moment_is_taken(kind):
    details = empty_table(detail_columns({}))
    sim = create_with_quote_time(5, "XSHE", "tradeTime", kind, details)  # day bars
    bar = lambda day: ("000001", X(f"{kind.lower()}(2024.01.0{day}T15:00:00.000)"), 10.0, 9.9, 10.2, 10.1, 1000,  # noqa: E731
                       0.0, 11.0, 9.0)
    sim.insert_market(bar(2))
    sim.insert_order(("000001", X("2024.01.02T15:00:30.000"), 5, 10.5, 300, 1, 0))
    sim.insert_market(bar(3))
    filled = details.to_pandas()
    assert list(zip(filled.OrderStatus, filled.VolumeTraded, filled.TradeTime.dt.date.astype(str))) == [
        (1, 300, "2024-01-03")]


# ---- the order-details layout ------------------------------------------------------------


def test_sequence_number_comes_before_the_time_columns():
    cfg = {"outputSeqNum": 1.0, "outputTimeInfo": 1.0}
    cols = detail_columns({"dataType": 4.0, **cfg})
    assert [c[0] for c in cols[11:]] == ["seqNum", "InsertTime", "StartMatchTime", "EndMatchTime"]
    swapped = cols[:11] + cols[12:] + cols[11:12]
    with pytest.raises(Exception, match="orderDetailsOutput column 11 must be"):
        create(cfg, details=empty_table(swapped))

    s = make_sim(4, **cfg)
    s.bars(("000001", "10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.orders(("000001", "10:00:30.000", 5, 10.0, 100, 1), ("000001", "10:00:40.000", 5, 10.05, 200, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    df = s.results()
    assert list(df["seqNum"]) == [1, 2]
    assert str(df["InsertTime"][0]) == "2024-01-02 10:00:00"
    # Fills carry their match stamps (wall clock, nanoseconds); they are not timestamps of the run.
    assert (df["StartMatchTime"].notna() & df["EndMatchTime"].notna()).all()
    assert (df["EndMatchTime"] >= df["StartMatchTime"]).all()


def test_missing_composite_table_turns_composite_output_off():
    # Argument 8 given as None: the composite output is cleared, the simulator works.
    s = create({"outputOrderDetailsAndSnapshot": 1.0}, extra=(None,))
    assert s is not None
    with pytest.raises(Exception, match="orderDetailsAndSnapshotOutput must be a table object."):
        create({}, extra=(1.0,))
    with pytest.raises(Exception, match="orderDetailsAndSnapshotOutput must have 2 columns"):
        create({}, extra=(empty_table([("kind", "INT")]),))
    assert create({}, extra=(empty_table([("kind", "INT"), ("msg", "BLOB")]),)) is not None


# ---- the registry --------------------------------------------------------------------------


def test_registry_order_duplicates_and_lookup():
    base = unique("reg")
    made = [create({"registerStreamEngine": 0.0}, name=f"{base}_{n}") for n in "cab"]
    twin = create({"registerStreamEngine": 0.0}, name=f"{base}_c")
    names = [entry[0] for entry in cv.MatchingEngineSimulator.list() if entry[0].startswith(base)]
    assert names == [f"{base}_c", f"{base}_a", f"{base}_b"]  # a name is listed once, in creation order
    # The two simulators of one name are separate simulators.
    made[0].insert_order(("000001", X("2024.01.02T10:00:00.000"), 5, 10.0, 100, 1, 0))
    assert list(made[0].symbol_list) == ["000001"] and list(twin.symbol_list) == []
    entry = next(e for e in cv.MatchingEngineSimulator.list() if e[0] == f"{base}_a")
    assert entry[1] == cv.EngineType.ExtensionEngine and isinstance(entry[2], str)
    assert cv.MatchingEngineSimulator.get("nope") is None
    assert isinstance(cv.MatchingEngineSimulator.get(f"{base}_a"), cv.MatchingEngineSimulator)
    for sim in made + [twin]:
        sim.drop()
    assert not [e for e in cv.MatchingEngineSimulator.list() if e[0].startswith(base)]


def test_registered_names_are_unique_and_drop_ends_the_simulator():
    name = unique("named")
    sim = create({}, name=name)
    with pytest.raises(Exception, match=f"name {name} already exists"):
        create({}, name=name)
    del sim
    again = cv.MatchingEngineSimulator.get(name)  # the Python object is not the engine's life
    again.drop()
    with pytest.raises(Exception, match="must pass a engine to dropMatchEngine"):
        again.drop()
    assert cv.MatchingEngineSimulator.get(name) is None
    assert create({}, name=name) is not None  # the name is free again


def test_snapshots_are_only_for_tick_simulators():
    with pytest.raises(Exception, match="getSnapshot is only be supported in tick matching. "):
        make_sim(4).sim.get_snapshot()


# ---- readers of inserted data ----------------------------------------------------------------


@pytest.mark.parametrize("data, message", [
    ((), "[PLUGIN::MatchingEngineSimulator]: The size of tuple data cannot be 0. "),
    (("000001", None, 5, [10.0, 10.1], 100, 1, 0),
     "[PLUGIN::MatchingEngineSimulator]: The size of an item in a vector data must be 1. "),
    (("000001", 5), "[PLUGIN::MatchingEngineSimulator]: The size of tuple data is not equal to the size of dummy table. "),
    (5, "[PLUGIN::MatchingEngineSimulator]: The inserted data must be a tuple or a table. "),
])
def test_inserted_data_refusals(data, message):
    s = make_sim(4)
    with pytest.raises(Exception) as info:
        s.sim.insert_order(data)
    assert message in str(info.value)


def test_one_row_tuple_inserts_one_order():
    s = make_sim(4)
    ids = s.sim.insert_order(("000001", X("2024.01.02T10:00:00.000"), 5, 10.0, 100, 1, 0))
    assert list(ids) == [1]
    open_orders = s.sim.get_open_orders("000001").to_pandas()
    assert list(open_orders["orderId"]) == [1] and list(open_orders["isMatching"]) == [False]


# An order of each simulator that raises at insertion: (data type, exchange, row at a
# time and of an order type, the message of type 99).
RAISING_ORDERS = {
    "stock snapshots": (1, "XSHE", lambda t, k: ("000001", t, k, 10.0, 100, 1, 0),
                        "appendMsg:: UserOrder wrong order Type 99"),
    "stock ticks": (0, "XSHE", lambda t, k: ("000001", t, k, 10.0, 100, 1, 0), "appendMsg:: UserOrder wrong order Type99"),
    "futures snapshots": (6, "equity", lambda t, k: ("IF", t, k, 10.0, 1, 1, 0, 0),
                          "appendMsg:: UserOrder wrong order Type 99"),
    "bonds": (3, "XSHE", lambda t, k: ("000001", t, 1 if k == 5 else k, 1, 0, 1, 100.0, 100000, 0.0, 0, "X_BOND"),
              "appendMsg:: UserOrder wrong order Type 99"),
}


@pytest.mark.parametrize("simulator", RAISING_ORDERS)
def test_a_batch_stopped_by_a_bad_row_keeps_the_rows_before_it_and_their_ids(simulator):
    data_type, exchange, row, message = RAISING_ORDERS[simulator]
    s = make_sim(data_type, exchange)
    orders = lambda *rows: s.sim.insert_order(table_of(ORDER_SCHEMAS[data_type], list(rows)))  # noqa: E731
    with pytest.raises(Exception, match="^" + message + "$"):
        orders(*[row(f"2024.01.02T10:00:3{i}.000", kind) for i, kind in enumerate((5, 99, 5))])
    assert list(s.sim.get_open_orders().to_pandas().orderId) == [1]
    # The bad row took id 2: the next order gets 3.
    assert list(orders(row("2024.01.02T10:00:40.000", 5))) == [3]


def test_inserted_column_kinds_are_checked():
    s = make_sim(4)
    with pytest.raises(Exception, match="column 4 of the inserted data must be INTEGRAL"):
        s.sim.insert_order(("000001", X("2024.01.02T10:00:00.000"), 5, 10.0, 100.0, 1, 0))
    with pytest.raises(Exception, match="msgType must be 1 or 2|tuple"):
        s.sim.insert_market(("000001",))


# ---- price limits ------------------------------------------------------------------------------


def test_limit_prices_admit_refuse_and_validate_before_storing():
    s = make_sim(4, outputRejectDetails=1.0)
    sym = "000001"
    limits = lambda rows: X("table(" + ", ".join(  # noqa: E731
        [f'string([{", ".join(repr(r[0]) for r in rows)}]) as symbol',
         f'double([{", ".join(str(r[1]) for r in rows)}]) as up',
         f'double([{", ".join(str(r[2]) for r in rows)}]) as down']) + ")")
    assert s.sim.set_limit_price(limits([(sym, 10.0005, 9.0)]))
    s.bars((sym, "10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.orders((sym, "10:00:10.000", 5, 10.001, 100, 1), (sym, "10:00:20.000", 5, 10.002, 100, 1))
    s.bars((sym, "10:01:00.000", 10.5, 10.4, 10.6, 10.5, 1000))  # no fill: low above both prices
    df = s.results()
    refused = df[df["OrderStatus"] == -1]
    assert list(refused["OrderSysID"]) == [2]
    assert list(refused["rejectInfo"]) == [
        "The user order price cannot be greater than upLimitPrice or less than downLimitPrice."]
    assert list(s.sim.get_open_orders(sym).to_pandas()["orderId"]) == [1]

    # A bad row leaves every limit as it was, also those of the rows before it.
    with pytest.raises(Exception, match="upLimitPrice must be not less than downLimitPrice"):
        s.sim.set_limit_price(limits([(sym, 20.0, 1.0), ("000002", 9.0, 10.0)]))
    assert "000002" not in list(s.sim.symbol_list)
    s.orders((sym, "10:01:10.000", 5, 10.002, 100, 1))
    assert list(s.results()["OrderStatus"])[-1] == -1

    with pytest.raises(Exception, match="data must be a table."):
        s.sim.set_limit_price({"000001": 10.0})
    with pytest.raises(Exception, match="the columns of data must be equal to 3"):
        s.sim.set_limit_price(X("table(['a'] as s, [1.0] as u)"))
    s.sim.drop()
    with pytest.raises(Exception, match="must pass a engine to setLimitPrice"):
        s.sim.set_limit_price(limits([(sym, 10.0, 9.0)]))


def test_zero_up_limit_means_none():
    s = make_sim(4)
    s.sim.set_limit_price(X("table(['000001'] as s, [0.0] as u, [9.0] as d)"))
    s.bars(("000001", "10:00:00.000", 100.0, 99.0, 101.0, 100.0, 1000))
    s.orders(("000001", "10:00:10.000", 5, 500.0, 100, 1), ("000001", "10:00:20.000", 5, 8.0, 100, 1))
    s.bars(("000001", "10:01:00.000", 100.0, 99.0, 101.0, 100.0, 1000))
    # The buy book is matched best price first: the order above the missing up limit fills, the one
    # below the down limit is refused.
    assert s.statuses() == [(1, 1, 100), (2, -1, 0)]


# ---- reset and open orders -----------------------------------------------------------------------


def test_reset_cancels_then_restarts_ids_and_sequence_numbers():
    s = make_sim(4, outputSeqNum=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000), ("000002", "10:00:00.000", 5.0, 4.9, 5.1, 5.0, 10))
    s.orders(("000001", "10:00:10.000", 5, 9.0, 100, 1), ("000002", "10:00:20.000", 5, 6.0, 300, 2))
    s.bars(("000001", "10:01:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.sim.reset(True)
    df = s.results()
    assert sorted(zip(df["OrderSysID"], df["OrderStatus"], df["VolumeTraded"])) == [(1, 2, 100), (2, 2, 300)]
    assert sorted(df["seqNum"]) == [1, 2]
    assert sorted(list(s.sim.symbol_list)) == ["000001", "000002"]
    assert len(s.sim.get_open_orders()) == 0
    assert s.orders(("000001", "10:02:10.000", 5, 9.0, 100, 1)) == [1]
    s.bars(("000001", "10:03:00.000", 10.0, 8.0, 10.2, 10.1, 1000))
    assert list(s.results()["seqNum"])[-1] == 1

    s.sim.reset()  # without cancelling: nothing is reported
    assert len(s.results()) == 3


@pytest.mark.parametrize("config", [{}, {"outputQueuePosition": 1.0}])
def test_open_orders_of_a_symbol_without_handler_is_the_empty_table(config):
    s = make_sim(4, **config)
    for orders in (s.sim.get_open_orders("000001"), s.sim.get_open_orders()):
        df = orders.to_pandas()
        assert list(df.columns) == ["orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction",
                                    "isMatching"]
        assert len(df) == 0
    s.orders(("000001", "10:00:10.000", 5, 9.0, 100, 1))
    assert len(s.sim.get_open_orders().to_pandas().columns) == 8
    with pytest.raises(Exception, match="symbol must be a string"):
        s.sim.get_open_orders(5)


def test_drop_ends_every_operation():
    s = make_sim(4)
    s.orders(("000001", "10:00:10.000", 5, 9.0, 100, 1), ("000002", "10:00:10.000", 5, 9.0, 100, 1))
    assert sorted(list(s.sim.symbol_list)) == ["000001", "000002"]
    s.sim.drop()
    with pytest.raises(Exception, match="must pass a engine to getAllSymbol"):
        s.sim.symbol_list


def test_script_sees_the_simulator_as_a_stream_engine():
    name = unique("face")
    s = make_sim(4, name=name)
    # Rows appended to the engine as a table are market data.
    X('append!(getStreamEngine("' + name + '"), table(["000001"] as symbol, [2024.01.02T10:00:00.000] as t, '
      '[10.0] as open, [9.9] as low, [10.2] as high, [10.1] as close, [1000] as volume, [0.0] as amount, '
      '[11.0] as up, [9.0] as down))')
    assert list(s.sim.symbol_list) == ["000001"]
    stat = X("getStreamEngineStat()")["MATCHING_ENGINE_SNAP"].to_pandas()
    assert stat[stat["name"] == name]["numSymbols"].tolist() == [1]
    X('dropStreamEngine("' + name + '")')
    assert cv.MatchingEngineSimulator.get(name) is None
