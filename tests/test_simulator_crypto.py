"""Crypto simulation: the DECIMAL128 price-limit tables, creation checks of the decimal
scale, the snapshot engine (depth walks, resting passes, latency, market orders, reports,
open orders) and the minute-bar and day-bar engine, and concurrent use of one crypto
simulator."""
from decimal import Decimal

import pytest

import _corvalithcpp as cv
from crypto_support import D, insert_bars, insert_orders, insert_snapshots, rows_of, snapshot_rows
from simulator_support import (CRYPTO_SNAPSHOT_ORDER, CRYPTO_SNAPSHOT_QUOTE, X, detail_columns, empty_table,
                               identity_map, make_sim, run_side_by_side, unique, with_scale)

QTY = "The order qty does not match the requirements."
PRICE = "The user order price cannot be greater than upLimitPrice or less than downLimitPrice."


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_crypto_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def book(s, last=100.0):
    insert_snapshots(s, ("BTC", "10:00:00.000", last, [(99.0, 2), (98.0, 3)], [(101.0, 1.5), (102.0, 2.5)]))


# ---- price-limit tables -----------------------------------------------------------------------


@pytest.mark.parametrize("table, message", [
    ("table(`BTC as s, decimal128([1], 8) as u)", "the columns of data must be equal to 3"),
    ("table(`BTC as s, decimal128([1], 8) as u, decimal128([1], 8) as d, 1 as x)",
     "the columns of data must be equal to 3"),
    ("table(`BTC as s, [100.0] as u, decimal128([1], 8) as d)", "the upLimitPrice column must be a decimal128 vector"),
    ("table(`BTC as s, decimal128([100], 8) as u, [1.0] as d)",
     "the downLimitPrice column must be a decimal128 vector"),
    ("table(`BTC as s, decimal128([100], 4) as u, decimal128([1], 4) as d)",
     "the scale of upLimitPrice must be equal to the config scale"),
    ("table(`BTC as s, decimal128([100], 8) as u, decimal128([1], 4) as d)",
     "the scale of downLimitPrice must be equal to the config scale"),
    ("table(1 as s, decimal128([100], 8) as u, decimal128([1], 8) as d)",
     "the symbol column must be a string vector or symbol vector"),
])
def test_limit_table_is_refused(table, message):
    s = make_sim(13)
    with pytest.raises(Exception, match=message):
        s.sim.set_limit_price(X(table))
    assert list(s.sim.symbol_list) == []


def test_limit_tables_store_limits_and_a_bad_row_changes_nothing():
    s = make_sim(13, outputRejectDetails=1.0)
    book(s)
    # A SYMBOL column, equal limits, and an up limit of 0 (none) are accepted.
    s.sim.set_limit_price(X("table(symbol(`BTC`ETH) as s, decimal128([100.5, 0], 8) as u, "
                            "decimal128([100.5, 5], 8) as d)"))
    assert sorted(s.sim.symbol_list) == ["BTC", "ETH"]
    # Up below down in the second row: the first row's new limits are not stored either.
    with pytest.raises(Exception, match="upLimitPrice must be not less than downLimitPrice"):
        s.sim.set_limit_price(X("table(`BTC`XRP as s, decimal128([200, 1], 8) as u, decimal128([50, 2], 8) as d)"))
    assert sorted(s.sim.symbol_list) == ["BTC", "ETH"]
    s.sim.set_limit_price(X('table(1:0, `s`u`d, [STRING, "DECIMAL128(8)", "DECIMAL128(8)"])'))
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 101.0, 1, 1), ("BTC", "10:00:02.000", 5, 100.5, 1, 1))
    assert rows_of(s, ids[0], "rejectInfo") == [(-1, 0, 0, PRICE)]
    assert rows_of(s, ids[1]) == [] and len(s.sim.get_open_orders()) == 1
    # ETH: no upper limit, a lower limit of 5.
    insert_snapshots(s, ("ETH", "10:00:00.000", 3000.0, [(2999.0, 1)], [(3001.0, 1)]))
    eth = insert_orders(s, ("ETH", "10:00:01.000", 5, 1_000_000.0, 1, 1), ("ETH", "10:00:02.000", 5, 4.0, 1, 1))
    assert rows_of(s, eth[0]) == [(1, D(1), D(3001))]
    assert rows_of(s, eth[1], "rejectInfo") == [(-1, 0, 0, PRICE)]


# ---- creation --------------------------------------------------------------------------------------


def test_order_details_must_carry_the_quote_scale():
    details = empty_table(detail_columns({"dataType": 13.0}, 13, "BINANCE", 4))
    with pytest.raises(Exception, match="the scale of orderDetailsOutput must be equal to the config scale 8"):
        make_sim(13, details=details)


def test_dummy_tables_must_share_one_scale():
    quote = with_scale(CRYPTO_SNAPSHOT_QUOTE, 8)
    orders = with_scale(CRYPTO_SNAPSHOT_ORDER, 8)
    orders = [(n, "DECIMAL128(4)" if n == "price" else k) for n, k in orders]
    details = empty_table(detail_columns({"dataType": 13.0}, 13))
    with pytest.raises(Exception, match="crypto decimal columns must share one scale"):
        cv.createMatchingEngineSimulator(unique(), "BINANCE", {"dataType": 13.0}, empty_table(quote),
                                         identity_map(quote), empty_table(orders), identity_map(orders), details)


def test_backtester_dictionary_creates_a_snapshot_simulator_in_mode_2():
    s = make_sim(13, outputOrderTradeFlag=1.0, matchingMode=2.0)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 101.0, 1, 1))
    assert list(s.results()["extraInt"]) == [2]
    assert rows_of(s, ids[0]) == [(1, D(1), D(101))]


# ---- snapshots ---------------------------------------------------------------------------------------


def test_limit_buy_walks_the_offers_at_the_median_price():
    s = make_sim(13)
    book(s, last=101.5)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 102.0, 3, 1))
    # Fills at the median of level, order price and last price.
    assert rows_of(s, ids[0]) == [(0, D("1.5"), D("101.5")), (1, D("1.5"), D("102"))]


@pytest.mark.parametrize("tif, expected", [
    (1, [(2, D(5), D(0))]),                                   # fill or kill: nothing fills
    (2, [(0, D("1.5"), D(101)), (0, D("2.5"), D(102)), (2, D(1), D(0))]),  # fill and kill: the rest cancelled
    (0, [(0, D("1.5"), D(101)), (0, D("2.5"), D(102))]),     # the rest rests
])
def test_time_in_force(tif, expected):
    s = make_sim(13)
    book(s, last=100.0)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 102.0, 5, 1, 0, tif))
    assert rows_of(s, ids[0]) == expected
    assert len(s.sim.get_open_orders()) == (1 if tif == 0 else 0)


# A null price ends the levels of its side, as on stock and futures snapshots: the null
# level and those after it offer nothing. Before the mending a null price read as the lowest
# of prices, so a buy took the null level, and walked on past it, at the median price.
@pytest.mark.parametrize("offers, fills", [
    ([(None, 2)], []),
    ([(None, 2), (99.0, 7)], []),
    ([(99.0, 2), (None, 3)], [(0, D(2), D(100))]),
])
@pytest.mark.parametrize("resting", [False, True], ids=["arriving", "resting"])
def test_a_null_offer_price_ends_the_offers(offers, fills, resting):
    s = make_sim(13)
    if resting:
        insert_snapshots(s, ("BTC", "10:00:00.000", 100.0, [(98.0, 1)], [(101.0, 1)]))
        oid, = insert_orders(s, ("BTC", "10:00:00.000", 5, 100.0, 5, 1))
        insert_snapshots(s, ("BTC", "10:00:01.000", 100.0, [(98.0, 1)], offers, {"totalOfferQty": 0}))
    else:
        insert_snapshots(s, ("BTC", "10:00:00.000", 100.0, [(98.0, 1)], offers, {"totalOfferQty": 0}))
        oid, = insert_orders(s, ("BTC", "10:00:00.000", 5, 100.0, 5, 1))
    assert rows_of(s, oid) == fills


def test_levels_stay_right_across_the_block_boundary():
    # 1,500 snapshot rows (more than one block of 1,024): each symbol's own offers.
    s = make_sim(13)
    n = 1500
    rows = [(f"S{i}", "10:00:00.000", 100.0, [], [(100.0 + j, i + 1) for j in range(i % 7 + 1)]) for i in range(n)]
    insert_snapshots(s, *rows)
    orders = [(f"S{i}", "10:00:01.000", 5, 1000.0, 100000, 1) for i in range(n)]
    ids = insert_orders(s, *orders)
    df = s.results()
    traded = df.groupby("OrderSysID")["VolumeTraded"].agg(["sum", "count"])
    for i, order_id in enumerate(ids):
        k = i % 7 + 1
        assert traded.loc[order_id, "count"] == k
        assert traded.loc[order_id, "sum"] == D(k * (i + 1))


@pytest.mark.parametrize("latency, waits", [(None, False), (0.0, True)])
def test_latency_absent_acts_at_once_and_latency_0_waits(latency, waits):
    config = {} if latency is None else {"latency": latency}
    s = make_sim(13, **config)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 101.0, 1, 1))
    assert rows_of(s, ids[0]) == ([] if waits else [(1, D(1), D(101))])
    if waits:
        book(s)  # the next snapshot (same time here is earlier than the order: still waits)
        insert_snapshots(s, ("BTC", "10:00:02.000", 100.0, [], [(101.0, 1)]))
        assert rows_of(s, ids[0]) == [(1, D(1), D(101))]


def test_market_buy_without_any_limit_trades_and_reports_no_limit_price():
    s = make_sim(13)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 0, 0.0, 2, 1))
    df = s.results()
    assert rows_of(s, ids[0]) == [(0, D("1.5"), D(101)), (1, D("0.5"), D(102))]
    assert set(df["LimitPrice"]) == {D(0)}


def test_matching_ratio_bounds_a_resting_buy_by_the_offered_total():
    s = make_sim(13, matchingRatio=0.5)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 100.5, 10, 1))  # below the offers: rests
    insert_snapshots(s, ("BTC", "10:00:02.000", 100.0, [(99.0, 1)], [(101.0, 1)], {"totalOfferQty": 8}))
    assert rows_of(s, ids[0]) == [(0, D(4), D(100))]
    insert_snapshots(s, ("BTC", "10:00:03.000", 100.0, [(99.0, 1)], [(101.0, 1)], {"totalOfferQty": 20}))
    assert rows_of(s, ids[0])[1:] == [(1, D(6), D(100))]


def test_report_columns_of_refusals_and_non_fills():
    s = make_sim(13, outputTimeInfo=1.0, outputRejectDetails=1.0)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 100.5, 0, 1),       # -1: no quantity
                        ("BTC", "10:00:02.000", 6, 0.0, 0, 1, 99),        # -2: unknown order
                        ("BTC", "10:00:03.000", 5, 101.0, 1, 1))          # a fill
    df = s.results().set_index("OrderSysID")
    assert df.loc[ids[0], "LimitPrice"] == D("100.5") and df.loc[ids[0], "OrderStatus"] == -1
    assert df.loc[99, "LimitPrice"] == D(0) and df.loc[99, "OrderStatus"] == -2
    rows = s.results()
    non_fill = rows[~rows["OrderStatus"].isin([0, 1])]
    assert non_fill["StartMatchTime"].isna().all() and non_fill["EndMatchTime"].isna().all()
    fill = rows[rows["OrderStatus"] == 1]
    assert fill["StartMatchTime"].notna().all() and fill["EndMatchTime"].notna().all()


def test_open_orders_list_both_books_then_pending_orders():
    s = make_sim(13, latency=1000.0, outputQueuePosition=1.0)
    book(s)
    insert_orders(s, ("BTC", "09:59:00.000", 5, 99.5, 1, 1), ("BTC", "09:59:00.000", 5, 103.0, 1, 2))
    insert_snapshots(s, ("BTC", "10:00:00.500", 100.0, [(99.0, 2)], [(104.0, 1)]))
    insert_orders(s, ("BTC", "10:00:01.000", 5, 99.0, 1, 1))
    df = s.sim.get_open_orders().to_pandas()
    assert list(df["isMatching"]) == [True, True, False]
    assert list(df["direction"]) == [1, 2, 1]
    pending = df.iloc[2]
    assert pending["openVolumeWithBetterPrice"] is None or pending.isna()["openVolumeWithBetterPrice"]
    assert pending.isna()["depthWithBetterPrice"]
    assert df.iloc[0]["openVolumeWithWorsePrice"] == D(2)


def test_cancel_and_reset():
    s = make_sim(13)
    book(s)
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 99.5, 1, 1), ("BTC", "10:00:02.000", 5, 99.6, 1, 1),
                        ("BTC", "10:00:02.000", 5, 99.4, 1, 1))
    insert_orders(s, ("BTC", "10:00:00.900", 6, 0.0, 0, 1, ids[0]), ("BTC", "10:00:03.000", 6, 0.0, 0, 1, ids[1]),
                  ("BTC", "10:00:02.000", 6, 0.0, 0, 1, ids[2]))
    assert rows_of(s, ids[0])[-1][0] == -2  # earlier than the order
    assert rows_of(s, ids[1]) == [(2, D(1), D(0))]
    # Sent in the moment of its order, before any quote reached it: accepted, then cancelled.
    assert rows_of(s, ids[2]) == [(4, D(0), D(0)), (2, D(1), D(0))]
    s.sim.reset(True)
    assert rows_of(s, ids[0])[-1] == (2, D(1), D(0))
    assert insert_orders(s, ("BTC", "10:00:04.000", 5, 99.5, 1, 1)) == [1]


# ---- bars ----------------------------------------------------------------------------------------------


def test_bar_amount_column_may_have_any_type():
    quote = [(n, "STRING" if n == "amount" else k) for n, k in with_scale(
        [("symbol", "STRING"), ("symbolSource", "STRING"), ("tradeTime", "TIMESTAMP"), ("open", "D"), ("low", "D"),
         ("high", "D"), ("close", "D"), ("volume", "D"), ("amount", "D"), ("upLimitPrice", "D"),
         ("downLimitPrice", "D")], 8)]
    orders = with_scale(CRYPTO_SNAPSHOT_ORDER[:-1], 8)
    details = empty_table(detail_columns({"dataType": 14.0}, 14))
    sim = cv.createMatchingEngineSimulator(unique(), "BINANCE", {"dataType": 14.0}, empty_table(quote),
                                           identity_map(quote), empty_table(orders), identity_map(orders), details)
    sim.insert_market(X('table(`BTC as symbol, "B" as symbolSource, 2024.01.02T10:00:00.000 as tradeTime, '
                        'decimal128([10], 8) as open, decimal128([9], 8) as low, decimal128([11], 8) as high, '
                        'decimal128([10], 8) as close, decimal128([100], 8) as volume, "x" as amount, '
                        'decimal128([0], 8) as upLimitPrice, decimal128([0], 8) as downLimitPrice)'))
    assert list(sim.symbol_list) == ["BTC"]


def test_bar_order_price_of_another_scale_is_refused_before_any_row():
    s = make_sim(14)
    with pytest.raises(Exception, match="scale 8"):
        insert_orders(s, ("BTC", "10:00:01.000", 5, 10.0, 1, 1), scale=4)
    assert len(s.results()) == 0


def test_bar_ratio_caps_the_fill():
    s = make_sim(14, orderBookMatchingRatio=0.125)
    insert_bars(s, ("BTC", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 100))
    ids = insert_orders(s, ("BTC", "10:00:01.000", 0, 0.0, 50, 1))
    assert rows_of(s, ids[0]) == [(0, D(13), D(10)), (2, D(37), D(0))]


@pytest.mark.parametrize("data_type", [14, 15])
def test_bar_order_of_another_type_is_refused(data_type):
    s = make_sim(data_type, outputRejectDetails=1.0)
    insert_bars(s, ("BTC", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 100))
    ids = insert_orders(s, ("BTC", "10:00:01.000", 3, 10.0, 5, 1))
    assert rows_of(s, ids[0], "rejectInfo") == [(-1, 0, 0, "order type must be 0, 5 or 6.")]


def test_no_buy_fills_at_the_bar_up_limit():
    s = make_sim(14)
    insert_bars(s, ("BTC", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 100))
    ids = insert_orders(s, ("BTC", "10:00:01.000", 5, 10.5, 5, 1))
    insert_bars(s, ("BTC", "10:01:00.000", 10.5, 10.5, 10.5, 10.5, 100, 10.5, 9.0))
    assert rows_of(s, ids[0]) == []
    insert_bars(s, ("BTC", "10:02:00.000", 10.4, 10.4, 10.5, 10.4, 100, 11.0, 9.0))
    assert rows_of(s, ids[0]) == [(1, D(5), D("10.5"))]


def test_day_bar_cancel_is_applied_at_once_and_null_volume_fills_nothing():
    s = make_sim(15)
    insert_bars(s, ("BTC", "00:00:00.000", 10.0, 9.8, 10.3, 10.0, None))
    ids = insert_orders(s, ("BTC", "1 10:00:01.000", 5, 10.5, 5, 1))  # the day before the bar
    assert rows_of(s, ids[0]) == [(2, D(5), D(0))]  # nothing fills at a null volume; the rest is cancelled
    ids2 = insert_orders(s, ("BTC", "10:00:02.000", 6, 0.0, 0, 1, 77))
    assert ids2 == [77]
    assert rows_of(s, 77) == [(-2, D(0), D(0))]  # applied at once, not kept waiting


# ---- threads ---------------------------------------------------------------------------------------------


def test_quotes_and_orders_from_two_threads():
    s = make_sim(13)
    snapshots = 200
    errors, ids = [], []

    def feed():
        try:
            for i in range(snapshots):
                t = f"10:{i // 60:02d}:{i % 60:02d}.000"
                insert_snapshots(s, ("BTC", t, 100.0, [(99.0, 5)], [(101.0, 5)]))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    def order():
        try:
            for i in range(snapshots):
                t = f"10:{i // 60:02d}:{i % 60:02d}.500"
                ids.extend(insert_orders(s, ("BTC", t, 5, 99.5, 1, 1)))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    run_side_by_side(feed, order)
    assert errors == []
    assert sorted(ids) == list(range(1, snapshots + 1))
    df = s.results()
    done = set(df[df["OrderStatus"] == 1]["OrderSysID"])
    open_ids = set(s.sim.get_open_orders().to_pandas()["orderId"])
    assert done.isdisjoint(open_ids) and done | open_ids == set(ids)


def test_composite_rows_carry_the_reported_record():
    quote = with_scale(CRYPTO_SNAPSHOT_QUOTE, 8)
    orders = with_scale(CRYPTO_SNAPSHOT_ORDER, 8)
    cfg = {"dataType": 13.0, "outputOrderDetailsAndSnapshot": 1.0}
    details = empty_table(detail_columns(cfg, 13))
    composite = empty_table([("kind", "INT"), ("payload", "BLOB")])
    sim = cv.createMatchingEngineSimulator(unique(), "BINANCE", cfg, empty_table(quote), identity_map(quote),
                                           empty_table(orders), identity_map(orders), details, composite)
    s = type("S", (), {"sim": sim, "data_type": 13, "results": lambda self: details.to_pandas()})()
    book(s)
    insert_orders(s, ("BTC", "10:00:01.000", 5, 102.0, 2, 1), ("BTC", "10:00:02.000", 5, 0.0, 0, 2))
    rows = details.to_pandas()
    payloads = composite.to_pandas()
    assert list(payloads["kind"]) == [1] * len(rows)
    for (_, detail), blob in zip(rows.iterrows(), payloads["payload"]):
        record = cv.loads(blob if isinstance(blob, bytes) else blob.encode("latin-1")).to_pandas()
        assert list(record.columns)[:3] == ["OrderSysID", "Symbol", "Direction"]
        assert (record["OrderSysID"][0], record["OrderStatus"][0]) == (detail["OrderSysID"], detail["OrderStatus"])
        assert Decimal(str(record["VolumeTraded"][0])) == detail["VolumeTraded"]
