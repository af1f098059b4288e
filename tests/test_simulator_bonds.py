"""Bond quote simulation: the column maps of quotes and user orders, the channels of the
bond engine, order ids of two-sided orders and cancels, the handler's admission (lots,
CFFEX rules, latency), the order types, queue positions, the trade pass, and the
reports."""
import pytest

import _corvalithcpp as cv
from simulator_support import (BOND_ORDER, BOND_QUOTE, X, detail_columns, empty_table, identity_map, make_sim,
                               run_side_by_side, table_of, ts, unique)

QTY = "The order qty does not match the requirements."


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_bonds_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def quote(s, symbol, t, bids=(), asks=(), trades=(), source="X_BOND", parties=None):
    """One quote: levels and trades as (price, qty, settlType)."""
    row = [symbol, source, ts(t), [b[0] for b in bids], [b[1] for b in bids], [b[2] for b in bids],
           [a[0] for a in asks], [a[1] for a in asks], [a[2] for a in asks], [x[0] for x in trades],
           [x[1] for x in trades], [x[2] for x in trades], [0.0 for _ in trades]]
    schema = s.quote_schema
    if parties is not None:
        row += [parties[0], parties[1]]
    s.sim.insert_market(table_of(schema, [tuple(row)]))


def orders(s, *rows):
    """Orders as (symbol, t, orderType, direction, settlType, bidPrice, bidQty, askPrice,
    askQty[, channel[, orderId]]); returns the ids."""
    full = [(r[0], ts(r[1]), r[2], r[3], r[10] if len(r) > 10 else 0, r[4], r[5], r[6], r[7], r[8],
             r[9] if len(r) > 9 else "X_BOND") for r in rows]
    return [int(i) for i in s.sim.insert_order(table_of(BOND_ORDER, full))]


def rows_of(s, order_id, *extra):
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    return [tuple(r) for r in df[["OrderStatus", "VolumeTraded", "TradePrice", *extra]].itertuples(index=False)]


def bond(exchange="XSHE", **config):
    return make_sim(3, exchange, **config)


# ---- column maps ------------------------------------------------------------------------------


def create(exchange="XSHE", quote_schema=BOND_QUOTE, quote_map=None, config=None):
    cfg = {"dataType": 3.0, **(config or {})}
    return cv.createMatchingEngineSimulator(unique(), exchange, cfg, empty_table(quote_schema),
                                            quote_map if quote_map is not None else identity_map(quote_schema),
                                            empty_table(BOND_ORDER), identity_map(BOND_ORDER),
                                            empty_table(detail_columns(cfg, 3, exchange)))


def yield_names(schema):
    names = {"bidMDEntryPx": "bidYield", "askMDEntryPx": "askYield", "tradePrice": "yield"}
    return [(names.get(n, n), k) for n, k in schema if n != "yield"]


def test_yield_mode_resolves_the_yield_columns():
    quote_schema = yield_names(BOND_QUOTE)
    order_schema = [({"bidPrice": "bidYield", "askPrice": "askYield"}.get(n, n), k) for n, k in BOND_ORDER]
    cfg = {"dataType": 3.0, "bondPriceMode": 0.0}
    sim = cv.createMatchingEngineSimulator(unique(), "XSHE", cfg, empty_table(quote_schema),
                                           identity_map(quote_schema), empty_table(order_schema),
                                           identity_map(order_schema), empty_table(detail_columns(cfg, 3)))
    sim.drop()
    with pytest.raises(Exception, match="bidYield in XBond snapshot must be a table column"):
        create(config={"bondPriceMode": 0.0})


@pytest.mark.parametrize("exchange, refused", [("CFFEX", True), ("cffex", False)])
def test_cffex_adds_the_party_columns(exchange, refused):
    if refused:
        with pytest.raises(Exception, match="bidParty in XBond snapshot must be a table column"):
            create(exchange)
    else:
        create(exchange).drop()


def test_quotation_map_with_symbol_values_is_refused():
    keys = ", ".join(f'"{n}"' for n, _ in BOND_QUOTE)
    symbol_map = X(f"dict([{keys}], symbol([{keys}]))")
    with pytest.raises(Exception, match="quotationColMap must be a dictionary with string key and string value."):
        create(quote_map=symbol_map)


# ---- engine -----------------------------------------------------------------------------------------


def test_channels_keep_separate_books():
    s = bond()
    quote(s, "B1", "10:00:00.000", asks=[(100.2, 500_000, 0)], source="X_BOND")
    quote(s, "B1", "10:00:00.000", asks=[(100.4, 500_000, 0)], source="ESP")
    assert list(s.sim.symbol_list) == ["B1"]
    # Without "latency" (0) an order acts at once when it is not later than the latest quote.
    ids = orders(s, ("B1", "10:00:00.000", 1, 1, 0, 100.5, 100_000, 0.0, 0, "ESP"))
    assert rows_of(s, ids[0]) == [(1, 100_000, 100.4)]
    with pytest.raises(Exception, match="symbolSource must be X_BOND, ESP or CFFEX_BOND"):
        quote(s, "B1", "10:00:02.000", source="esp")
    with pytest.raises(Exception, match="channel must be X_BOND, ESP, CFFEX_BOND"):
        orders(s, ("B1", "10:00:01.000", 1, 1, 0, 100.5, 100_000, 0.0, 0, "x_bond"))


def test_order_ids_of_two_sided_orders_cancels_and_reset():
    s = bond()
    quote(s, "B1", "10:00:00.000", bids=[(99.0, 500_000, 0)], asks=[(101.0, 500_000, 0)])
    ids = orders(s, ("B1", "10:00:00.000", 2, 1, 0, 99.5, 100_000, 100.5, 100_000))
    assert ids == [1]
    df = s.sim.get_open_orders().to_pandas()
    assert list(df["orderId"]) == [1, 1] and list(df["direction"]) == [1, 2]
    # A cancel later than the latest quote takes effect at the next one.
    assert orders(s, ("B1", "10:00:02.000", 6, 1, 0, 0.0, 0, 0.0, 0, "X_BOND", 1)) == [1]
    quote(s, "B1", "10:00:05.000", bids=[(99.0, 500_000, 0)], asks=[(101.0, 500_000, 0)])
    assert sorted(r[0] for r in rows_of(s, 1)) == [2, 2]  # both legs cancelled
    assert orders(s, ("B1", "10:00:03.000", 1, 1, 0, 99.5, 100_000, 0.0, 0)) == [2]
    s.sim.reset()
    assert orders(s, ("B1", "10:00:04.000", 1, 1, 0, 99.5, 100_000, 0.0, 0)) == [1]


def test_limit_price_for_a_symbol_never_quoted():
    s = bond()
    s.sim.set_limit_price(X("table(`B9 as s, [101.0] as u, [99.0] as d)"))
    assert list(s.sim.symbol_list) == ["B9"]
    assert len(s.sim.get_open_orders("B9")) == 0


# ---- handler ----------------------------------------------------------------------------------------


def test_before_the_first_quote_limit_orders_wait_and_market_orders_are_refused():
    s = bond(outputRejectDetails=1.0)
    ids = orders(s, ("B1", "09:59:00.000", 1, 1, 0, 100.5, 100_000, 0.0, 0),
                 ("B1", "09:59:00.000", 3, 1, 0, 0.0, 100_000, 0.0, 0))
    assert rows_of(s, ids[0]) == []
    assert rows_of(s, ids[1], "rejectInfo") == [(-1, 0, 0.0, "No quotes are available for this market order. ")]
    quote(s, "B1", "10:00:00.000", asks=[(100.4, 500_000, 0)])
    assert rows_of(s, ids[0]) == [(1, 100_000, 100.4)]


def test_cancel_of_a_pending_order():
    s = bond(latency=5000.0)
    quote(s, "B1", "10:00:00.000", asks=[(101.0, 500_000, 0)])
    ids = orders(s, ("B1", "10:00:01.000", 1, 1, 0, 100.5, 100_000, 0.0, 0))
    orders(s, ("B1", "10:00:02.000", 6, 1, 0, 0.0, 0, 0.0, 0, "X_BOND", ids[0]))
    quote(s, "B1", "10:00:10.000", asks=[(101.0, 500_000, 0)])
    assert rows_of(s, ids[0]) == [(2, 100_000, 0.0)]


@pytest.mark.parametrize("exchange, lots, side, qty, refused", [
    ("XSHE", True, 1, 150_000, False),
    ("XSHE", True, 1, 120_000, True),
    ("XSHE", False, 1, 20_000_000, False),
    ("XSHE", False, 1, 15_000_000, True),
    ("CFFEX", True, 2, 250, False),
    ("CFFEX", True, 1, 250, True),
])
def test_quantity_rules(exchange, lots, side, qty, refused):
    s = bond(exchange, tradeInLots=1.0 if lots else 0.0, outputRejectDetails=1.0)
    parties = (["P1"], ["P2"]) if exchange == "CFFEX" else None
    quote(s, "B1", "10:00:00.000", bids=[(99.0, 1, 0)], asks=[(101.0, 1, 0)], parties=parties)
    bid, ask = (100.0, qty) if side == 1 else (0.0, 0)
    ids = orders(s, ("B1", "10:00:00.000", 1, side, 0, 100.0 if side == 1 else 0.0, qty if side == 1 else 0,
                     100.0 if side == 2 else 0.0, qty if side == 2 else 0))
    if refused:
        assert rows_of(s, ids[0], "rejectInfo") == [(-1, 0, 0.0, QTY)]
    else:
        assert rows_of(s, ids[0]) == [] and len(s.sim.get_open_orders()) == 1


def test_fill_or_kill_that_cannot_fill_whole_is_cancelled_whole():
    s = bond()
    quote(s, "B1", "10:00:00.000", asks=[(100.4, 200_000, 0)])
    ids = orders(s, ("B1", "10:00:00.000", 8, 1, 0, 100.5, 300_000, 0.0, 0))
    assert rows_of(s, ids[0]) == [(2, 300_000, 0.0)]


def test_unknown_order_type_raises_at_insert():
    s = bond()
    with pytest.raises(Exception, match="appendMsg:: UserOrder wrong order Type 5"):
        orders(s, ("B1", "09:59:00.000", 5, 1, 0, 100.5, 100_000, 0.0, 0))  # would wait: refused at once
    quote(s, "B1", "10:00:00.000", asks=[(101.0, 500_000, 0)])
    with pytest.raises(Exception, match="appendMsg:: UserOrder wrong order Type 5"):
        orders(s, ("B1", "10:00:00.000", 5, 1, 0, 100.5, 100_000, 0.0, 0))
    # Nothing was left pending to block later quotes.
    quote(s, "B1", "10:00:05.000", asks=[(101.0, 500_000, 0)])


def test_queue_position_of_a_resting_buy():
    s = bond(outputQueuePosition=1.0)
    quote(s, "B1", "10:00:00.000", bids=[(101.0, 3, 0), (100.5, 4, 0), (100.0, 5, 0), (100.7, 9, 1)],
          asks=[(102.0, 500_000, 0)])
    orders(s, ("B1", "10:00:00.000", 1, 1, 0, 100.5, 100_000, 0.0, 0))
    row = s.sim.get_open_orders().to_pandas().iloc[0]
    assert (row["openVolumeWithBetterPrice"], row["openVolumeAtOrderPrice"], row["openVolumeWithWorsePrice"],
            row["depthWithBetterPrice"], row["priorOpenVolumeAtOrderPrice"]) == (3, 4, 5, 1, 4)


def test_mode_2_applies_each_settlement_types_trades_once():
    s = bond(matchingMode=2.0)
    quote(s, "B1", "10:00:00.000", bids=[(99.0, 500_000, 0)], asks=[(101.0, 500_000, 0)])
    ids = orders(s, ("B1", "10:00:01.000", 1, 2, 0, 0.0, 0, 100.0, 500_000))
    quote(s, "B1", "10:00:02.000", bids=[(99.0, 500_000, 0)], asks=[(101.0, 500_000, 0)],
          trades=[(100.0, 200_000, 0), (100.0, 100_000, 1)])
    assert rows_of(s, ids[0]) == [(0, 200_000, 100.0)]


def test_cancel_row_has_no_user_order_id():
    s = bond(outputUserOrderId=1.0)
    quote(s, "B1", "10:00:00.000", asks=[(101.0, 500_000, 0)])
    # One call: a new order with the user's id 555, then a cancel of an unknown order.
    ids = orders(s, ("B1", "10:00:01.000", 1, 1, 0, 100.5, 100_000, 0.0, 0, "X_BOND", 555),
                 ("B1", "10:00:02.000", 6, 1, 0, 0.0, 0, 0.0, 0, "X_BOND", 99))
    orders(s, ("B1", "10:00:03.000", 6, 1, 0, 0.0, 0, 0.0, 0, "X_BOND", ids[0]))
    quote(s, "B1", "10:00:05.000", asks=[(101.0, 500_000, 0)])
    df = s.results().set_index("OrderSysID")
    assert df.loc[99, "OrderStatus"] == -2 and df.isna().loc[99, "extraLong"]
    assert df.loc[ids[0], "OrderStatus"] == 2 and df.loc[ids[0], "extraLong"] == 555


def test_new_order_walks_levels_of_its_settlement_type_in_lots():
    s = bond()
    quote(s, "B1", "10:00:00.000", asks=[(100.3, 900_000, 1), (100.4, 120_000, 0), (100.5, 500_000, 0)])
    ids = orders(s, ("B1", "10:00:00.000", 1, 1, 0, 100.5, 300_000, 0.0, 0))
    # 120,000 is cut to a lot of 100,000; the other settlement type is skipped.
    assert rows_of(s, ids[0]) == [(0, 100_000, 100.4), (1, 200_000, 100.5)]


@pytest.mark.parametrize("trades, fills, ahead_after", [
    ([(100.0, 200_000, 0)], [], 100_000),                                   # only the queue moves
    ([(100.0, 200_000, 0), (100.0, 250_000, 0)], [(0, 150_000, 100.0)], 0),  # then 150,000 fill
    ([(100.5, 200_000, 0), (99.5, 400_000, 0)], [], 100_000),              # 99.5 does not reach the sell
    ([(100.0, 400_000, 1)], [], 300_000),                                   # another settlement type
])
def test_trades_fill_a_resting_order_once_the_queue_ahead_is_used(trades, fills, ahead_after):
    s = bond(outputQueuePosition=1.0)
    quote(s, "B1", "10:00:00.000", bids=[(99.0, 500_000, 0)], asks=[(100.0, 300_000, 0)])
    ids = orders(s, ("B1", "10:00:00.000", 1, 2, 0, 0.0, 0, 100.0, 500_000))  # 300,000 ahead of it
    quote(s, "B1", "10:00:01.000", bids=[(99.0, 500_000, 0)], asks=[(100.5, 300_000, 0)], trades=trades)
    assert rows_of(s, ids[0]) == fills
    row = s.sim.get_open_orders().to_pandas().iloc[0]
    assert row["openQty"] == 500_000 - sum(f[1] for f in fills)
    assert row["priorOpenVolumeAtOrderPrice"] == ahead_after


def test_resting_order_crosses_a_new_quote_at_its_own_price():
    s = bond()
    quote(s, "B1", "10:00:00.000", asks=[(101.0, 500_000, 0)])
    ids = orders(s, ("B1", "10:00:00.000", 1, 1, 0, 100.5, 100_000, 0.0, 0),
                 ("B1", "10:00:00.000", 1, 1, 1, 100.4, 100_000, 0.0, 0),
                 ("B1", "10:00:00.000", 1, 1, 0, 100.2, 100_000, 0.0, 0))
    quote(s, "B1", "10:00:01.000", asks=[(100.3, 500_000, 0)])
    assert rows_of(s, ids[0]) == [(1, 100_000, 100.5)]
    # Another settlement type, and a price the offers do not reach: both rest.
    assert list(s.sim.get_open_orders().to_pandas()["orderId"]) == ids[1:]


def test_quotes_and_orders_from_two_threads():
    import threading

    s = bond()
    n = 150
    errors, ids = [], []

    def feed():
        try:
            for i in range(n):
                quote(s, "B1", f"10:{i // 60:02d}:{i % 60:02d}.000", bids=[(99.0, 500_000, 0)],
                      asks=[(101.0, 500_000, 0)])
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    def order():
        try:
            for i in range(n):
                ids.extend(orders(s, ("B1", f"10:{i // 60:02d}:{i % 60:02d}.000", 1, 1, 0, 99.5, 100_000, 0.0, 0)))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    run_side_by_side(feed, order)
    assert errors == []
    assert sorted(ids) == list(range(1, n + 1))
    booked = set(s.sim.get_open_orders().to_pandas()["orderId"])
    assert booked == set(ids)  # none crosses: every order rests or waits, none is lost
