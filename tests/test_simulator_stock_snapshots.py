"""Stock level-2 snapshot simulation (Shenzhen and Shanghai): reading snapshot and order rows,
the clock (cancel windows, no-matching periods, the close), matching of resting orders against
depth, volume and trades, the exchanges' order types, refusals and acceptances, and the
composite output."""
import math

import pandas as pd
import pytest

import _corvalithcpp as cv
from simulator_support import (STOCK_SNAPSHOT_QUOTE, USER_ORDER, X, empty_table, make_sim, open_orders,
                               rows_of, rows_table, stock_snapshot_row)

WINDOW = "An order cannot be canceled in [9:20, 9:25] or [14:57, 15:00]."
TOO_EARLY = "The cancelation of an order must be made later than the order time."
PRICE = "The user order price cannot be greater than upLimitPrice or less than downLimitPrice."
LIMITS = [("symbol", "STRING"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_stock_snapshots_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def snap(time, last=10.0, bids=(), offers=(), symbol="000001", **extra):
    return dict(symbol=symbol, time=time, last=last, bids=list(bids), offers=list(offers), **extra)


def resting_buy(exchange="XSHE", symbol="000001", price=10.0, qty=100, latency=-1.0, **config):
    """A simulator with one buy resting since 9:16 (no offers yet); latency -1 makes cancels act at once."""
    s = make_sim(1, exchange, latency=latency, outputRejectDetails=1.0, **config)
    s.stock_snapshots(snap("09:16:00.000", symbol=symbol, bids=[(9.9, 100)]))
    oid, = s.orders((symbol, "09:16:00.000", 5, price, qty, 1))
    return s, oid


# ---- input -----------------------------------------------------------------------------------


def test_unequal_bid_arrays_raise_after_earlier_rows_were_applied():
    s, oid = resting_buy()
    rows = [stock_snapshot_row(snap("09:31:00.000", offers=[(10.0, 100)])),
            stock_snapshot_row(snap("09:31:03.000"))]
    rows[1] = rows[1][:7] + ([10.0, 9.99, 9.98], [1, 2]) + rows[1][9:]
    with pytest.raises(Exception, match="the size of bid price and bid qty must be equal"):
        s.sim.insert_market(rows_table(STOCK_SNAPSHOT_QUOTE, rows))
    assert rows_of(s, oid) == [(1, 100, 10.0)]


def test_a_row_of_51_levels_raises_also_past_the_first_row():
    s, oid = resting_buy()
    rows = [stock_snapshot_row(snap("09:31:00.000", offers=[(10.0, 100)])),
            stock_snapshot_row(snap("09:31:03.000", bids=[(9.0 - i / 100, 1) for i in range(51)]))]
    with pytest.raises(Exception, match=r"\[PLUGIN::MatchingEngineSimulator\]: bid price value size exceed "
                                        r"limit size 50"):
        s.sim.insert_market(rows_table(STOCK_SNAPSHOT_QUOTE, rows))
    assert rows_of(s, oid) == [(1, 100, 10.0)]


def test_an_empty_order_table_changes_nothing():
    s, _ = resting_buy()
    ids = s.sim.insert_order(empty_table(USER_ORDER))
    assert len(ids.to_list()) == 0 and str(ids.to_numpy().dtype) == "int64"
    assert len(open_orders(s)) == 1 and s.results().empty


# ---- the clock -------------------------------------------------------------------------------


@pytest.mark.parametrize("cancel_at, refusal", [
    ("09:20:00.000", WINDOW), ("09:25:00.000", WINDOW), ("14:57:00.000", WINDOW), ("15:00:00.000", WINDOW),
    ("09:25:00.001", None),
    ("09:15:59.999", TOO_EARLY),   # before the order
    ("09:16:00.000", None),        # the order's own time, no quote since: one moment, the cancel second
])
def test_cancel_windows_and_order_time(cancel_at, refusal):
    s, oid = resting_buy()
    s.orders(("000001", cancel_at, 6, 0.0, 0, 1, oid))
    got = rows_of(s, oid, "rejectInfo")
    assert got == ([(-2, 0, 0.0, refusal)] if refusal else [(2, 100, 0.0, "")])


@pytest.mark.parametrize("time, fills", [("09:20:00.000", False), ("14:58:00.000", False), ("09:30:00.000", True)])
def test_no_matching_periods(time, fills):
    s, oid = resting_buy()
    s.stock_snapshots(snap(time, offers=[(10.0, 100)]))
    assert rows_of(s, oid) == ([(1, 100, 10.0)] if fills else [])


@pytest.mark.parametrize("mutual, fills", [(False, False), (True, True)])
def test_after_the_close_nothing_matches_without_mutual_trigger(mutual, fills):
    s, oid = resting_buy(latency=0.0, **({"mutualTrigger": 1.0} if mutual else {}))
    s.stock_snapshots(snap("15:00:03.000", last=10.2))
    s.stock_snapshots(snap("15:00:06.000", offers=[(10.0, 100)]))
    assert bool(rows_of(s, oid)) == fills


def test_pending_market_order_at_the_close_is_refused():
    s = make_sim(1, "XSHE", latency=100.0, outputRejectDetails=1.0, immediateOrderConfirmation=1.0)
    s.stock_snapshots(snap("14:59:59.850", bids=[(9.9, 100)], offers=[(10.1, 100)]))
    late, market = s.orders(("000001", "15:10:00.000", 5, 10.0, 100, 1), ("000001", "14:59:59.800", 0, 0.0, 100, 1))
    s.stock_snapshots(snap("15:00:00.000", bids=[(9.9, 100)], offers=[(10.1, 100)]))
    assert rows_of(s, market, "rejectInfo") == [(4, 0, 0.0, ""),
                                                (-1, 0, 0.0, "after market close, market order is not allowed. ")]
    assert rows_of(s, late, "rejectInfo")[-1] == (-1, 0, 0.0, "User orders must be placed during trading hours.")
    assert open_orders(s).empty


# ---- matching --------------------------------------------------------------------------------


def test_order_book_ratio_takes_a_share_of_a_level():
    s = make_sim(1, "XSHE", orderBookMatchingRatio=0.5)
    s.stock_snapshots(snap("09:31:00.000", bids=[(10.0, 1001)]))
    oid, = s.orders(("000001", "09:31:00.000", 5, 10.0, 1000, 2))
    assert rows_of(s, oid) == [(0, 500, 10.0)]


def test_earlier_arrival_fills_first_and_uses_the_level_up():
    s = make_sim(1, "XSHE")
    s.stock_snapshots(snap("09:31:00.000", bids=[(9.9, 100)]))
    first, second = s.orders(("000001", "09:31:01.000", 5, 10.0, 100, 1), ("000001", "09:31:02.000", 5, 10.0, 100, 1))
    s.stock_snapshots(snap("09:32:00.000", bids=[(9.9, 100)]))
    s.stock_snapshots(snap("09:33:00.000", offers=[(10.0, 100)]))
    assert rows_of(s, first) == [(1, 100, 10.0)]
    assert rows_of(s, second) == []


def test_matching_mode_2_trade_fills_a_resting_sell_at_its_own_price():
    s = make_sim(1, "XSHE", matchingMode=2.0, outputQueuePosition=1.0)
    s.stock_snapshots(snap("09:31:00.000", bids=[(9.9, 100)]))
    oid, = s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 2))
    s.stock_snapshots(snap("09:31:03.000", last=10.05, bids=[(9.9, 100)], trades=[(10.05, 300)]))
    assert rows_of(s, oid, "priorOpenVolumeAtOrderPrice") == [(1, 100, 10.0, 0)]


def test_matching_mode_1_fills_from_traded_volume_beyond_the_queue_ahead():
    s = make_sim(1, "XSHE")
    s.stock_snapshots(snap("09:31:00.000", bids=[(9.9, 100)], offers=[(10.0, 300)]))
    oid, = s.orders(("000001", "09:31:00.000", 5, 10.0, 500, 2))    # rests behind 300 at 10.00
    s.stock_snapshots(snap("09:31:03.000", last=10.0, totalBid=450, bids=[(9.9, 100)], offers=[(10.0, 800)]))
    assert rows_of(s, oid) == [(0, 150, 10.0)]


@pytest.mark.parametrize("price, rests_at", [(10.0, 10.0), (10.1, 10.05)])
def test_shanghai_type_9_is_bounded_by_its_price(price, rests_at):
    s = make_sim(1, "XSHG")
    s.stock_snapshots(snap("09:31:00.000", symbol="600000", bids=[(10.05, 100)], offers=[(10.2, 100)]))
    s.orders(("600000", "09:31:00.000", 9, price, 100, 1))
    oo = open_orders(s)
    assert list(zip(oo["price"], oo["openQty"])) == [(rests_at, 100)]


def test_shenzhen_type_4_fills_all_or_nothing():
    s = make_sim(1, "XSHE")
    s.stock_snapshots(snap("09:31:00.000", offers=[(10.0, 500), (10.1, 400)]))
    oid, = s.orders(("000001", "09:31:00.000", 4, 0.0, 1000, 1))
    assert rows_of(s, oid) == [(2, 1000, 0.0)]


def test_shanghai_type_1_rests_the_rest_at_the_last_fill_price():
    s = make_sim(1, "XSHG")
    s.stock_snapshots(snap("09:31:00.000", symbol="600000", offers=[(10.01, 100), (10.02, 100)]))
    oid, = s.orders(("600000", "09:31:00.000", 1, 0.0, 300, 1))
    assert rows_of(s, oid) == [(0, 100, 10.01), (0, 100, 10.02)]
    oo = open_orders(s)
    assert list(zip(oo["price"], oo["openQty"])) == [(10.02, 100)]


def test_handler_limits_check_limit_orders_only():
    s = make_sim(1, "XSHE", outputRejectDetails=1.0)
    s.sim.set_limit_price(rows_table(LIMITS, [("000001", 11.0, 9.0)]))
    s.stock_snapshots(snap("09:31:00.000", offers=[(10.0, 100)]))
    limit, market = s.orders(("000001", "09:31:00.000", 5, 11.01, 100, 1), ("000001", "09:31:00.000", 0, 0.0, 100, 1))
    assert rows_of(s, limit, "rejectInfo") == [(-1, 0, 0.0, PRICE)]
    assert rows_of(s, market, "rejectInfo") == [(1, 100, 10.0, "")]


def test_unsupported_type_raises_at_insert_and_later_snapshots_still_apply():
    s = make_sim(1, "XSHE", latency=100.0)
    s.stock_snapshots(snap("09:31:00.000", bids=[(9.9, 100)]))
    with pytest.raises(Exception, match="appendMsg:: UserOrder wrong order Type 7"):
        s.orders(("000001", "09:31:00.000", 7, 10.0, 100, 1))
    oid, = s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 1))
    s.stock_snapshots(snap("09:31:03.000", offers=[(10.0, 100)]))
    s.stock_snapshots(snap("09:31:06.000", offers=[(10.0, 100)]))
    assert rows_of(s, oid) == [(1, 100, 10.0)]


def test_unsupported_type_acting_at_once_raises_too():
    s = make_sim(1, "XSHE")
    s.stock_snapshots(snap("09:31:00.000", offers=[(10.0, 100)]))
    with pytest.raises(Exception, match="appendMsg:: UserOrder wrong order Type 7"):
        s.orders(("000001", "09:31:00.000", 7, 10.0, 100, 1))


@pytest.mark.parametrize("confirmation", [True, False])
def test_acceptance_rows_only_with_immediate_confirmation(confirmation):
    config = {"immediateOrderConfirmation": 1.0} if confirmation else {}
    s = make_sim(1, "XSHE", outputRejectDetails=1.0, **config)
    s.stock_snapshots(snap("09:31:00.000", offers=[(10.0, 100)]))
    refused, filled = s.orders(("000001", "09:31:00.000", 5, 10.0, 150, 1), ("000001", "09:31:00.000", 5, 10.0, 100, 1))
    qty = "The order qty does not match the requirements."
    assert rows_of(s, refused, "rejectInfo") == ([(4, 0, 0.0, "")] if confirmation else []) + [(-1, 0, 0.0, qty)]
    assert [r[0] for r in rows_of(s, filled)] == ([4] if confirmation else []) + [1]
    assert (4 in set(s.results()["OrderStatus"])) == confirmation


def test_composite_rows_carry_the_record_they_report():
    composite = X("table(1:0, `kind`payload, [INT, BLOB])")
    s = make_sim(1, "XSHE", composite=composite, outputOrderDetailsAndSnapshot=1.0, outputTimeInfo=1.0)
    s.stock_snapshots(snap("09:31:00.000", offers=[(10.0, 100), (10.01, 100)]))
    s.orders(("000001", "09:31:00.000", 5, 10.01, 200, 1), ("000001", "09:31:00.000", 5, 9.0, 150, 1))
    details = s.results()
    rows = composite.to_pandas()
    assert list(rows["kind"]) == [1] * len(details) and len(details) == 3
    for i, payload in enumerate(rows["payload"]):
        one = cv.loads(payload if isinstance(payload, bytes) else payload.encode("latin-1")).to_pandas()
        assert len(one) == 1
        for column in one.columns:
            a, b = one[column][0], details[column][i]
            assert (pd.isna(a) and pd.isna(b)) or a == b, column


@pytest.mark.parametrize("symbol, side, qty, level, filled", [
    ("000001", 1, 200, 150, 100),   # ordinary board: buy fills in lots of 100
    ("000001", 2, 200, 150, 150),   # sells fill whole
    ("123001", 1, 60, 57, 50),      # Shenzhen "12": lots of 10
])
def test_fills_are_truncated_to_lots(symbol, side, qty, level, filled):
    s = make_sim(1, "XSHE")
    book = {"offers": [(10.0, level)]} if side == 1 else {"bids": [(10.0, level)]}
    s.stock_snapshots(snap("09:31:00.000", symbol=symbol, **book))
    oid, = s.orders((symbol, "09:31:00.000", 5, 10.0, qty, side))
    assert rows_of(s, oid) == [(0, filled, 10.0)]


def test_open_orders_show_queue_positions_from_the_snapshot():
    s = make_sim(1, "XSHE", matchingMode=2.0, outputQueuePosition=1.0)
    s.stock_snapshots(snap("09:31:00.000", bids=[(10.0, 300), (9.99, 200)], offers=[(10.02, 100)]))
    s.orders(("000001", "09:31:00.000", 5, 9.99, 100, 1))
    oo = open_orders(s)
    row = oo.iloc[0]
    assert (row["openVolumeWithBetterPrice"], row["openVolumeAtOrderPrice"], row["depthWithBetterPrice"],
            row["priorOpenVolumeAtOrderPrice"]) == (300, 200, 1, 200)


# ---- levels kept from snapshot to snapshot --------------------------------------------------


def offers(n, first=10.0):
    return [(round(first + i / 100, 2), 100) for i in range(n)]


def sweep(s, symbol, time, qty):
    """A Shenzhen type 1 buy over every offer level; its (status, qty, price) rows."""
    oid, = s.orders((symbol, time, 1, 0.0, qty, 1))
    return rows_of(s, oid)


def swept(levels, qty):
    rows = [(0 if i < levels - 1 or levels * 100 < qty else 1, 100, round(10.0 + i / 100, 2)) for i in range(levels)]
    return rows + ([(2, qty - levels * 100, 0.0)] if levels * 100 < qty else [])


def test_each_symbol_keeps_exactly_the_levels_of_its_latest_snapshot():
    # Two symbols in one table, their level counts going up and down (1 level, the most a row
    # may have, fewer than before): a sweep meets exactly the latest snapshot's levels.
    s = make_sim(1, "XSHE")
    counts = {"000001": [5, 2, 50, 1], "000002": [50, 1, 3, 2]}
    s.stock_snapshots(*[snap(f"09:31:0{3 * i}.000", symbol=symbol, offers=offers(n[i]))
                        for i in range(4) for symbol, n in counts.items()])
    assert sweep(s, "000001", "09:31:09.000", 1000) == swept(1, 1000)
    assert sweep(s, "000002", "09:31:09.000", 1000) == swept(2, 1000)
    s.stock_snapshots(snap("09:31:12.000", symbol="000002", offers=offers(3)),
                      snap("09:31:12.000", symbol="000001", offers=offers(50)))
    assert sweep(s, "000001", "09:31:12.000", 5000) == swept(50, 5000)
    assert sweep(s, "000002", "09:31:12.000", 1000) == swept(3, 1000)
    s.stock_snapshots(snap("09:31:15.000", symbol="000001"))
    assert sweep(s, "000001", "09:31:15.000", 100) == [(2, 100, 0.0)]  # no offers: cancelled whole


def test_the_queue_ahead_comes_from_the_symbols_own_previous_snapshot():
    # Matching mode 1: a resting sell at the last price fills the traded volume beyond the
    # quantity its previous snapshot showed at its price, with two symbols interleaved.
    s = make_sim(1, "XSHE")
    s.stock_snapshots(snap("09:31:00.000", symbol="000001", bids=[(9.9, 100)], offers=[(10.0, 300)]),
                      snap("09:31:00.000", symbol="000002", bids=[(9.9, 100)], offers=[(10.0, 100)]))
    a, b = s.orders(("000001", "09:31:00.000", 5, 10.0, 500, 2), ("000002", "09:31:00.000", 5, 10.0, 500, 2))
    s.stock_snapshots(snap("09:31:03.000", symbol="000002", bids=[(9.9, 100)], offers=[(10.0, 50)]),
                      snap("09:31:03.000", symbol="000001", totalBid=450, bids=[(9.9, 100)], offers=[(10.0, 800)]),
                      snap("09:31:06.000", symbol="000002", totalBid=450, bids=[(9.9, 100)], offers=[(10.0, 800)]))
    assert rows_of(s, a) == [(0, 150, 10.0)]
    assert rows_of(s, b) == [(0, 400, 10.0)]


def test_an_order_released_within_an_insert_meets_the_snapshot_before_it():
    # The order arrives between two snapshots of its symbol in one table: it is released at
    # the second against the levels of the first (another symbol's row between them).
    s = make_sim(1, "XSHE", latency=1000.0)
    s.stock_snapshots(snap("09:30:00.000", offers=offers(1)))
    oid, = s.orders(("000001", "09:30:59.000", 1, 0.0, 1000, 1))   # arrives 09:31:00.000
    s.stock_snapshots(snap("09:30:59.500", offers=offers(4)), snap("09:30:59.500", symbol="000002", offers=offers(7)),
                      snap("09:31:01.000", offers=offers(2)))
    assert rows_of(s, oid) == swept(4, 1000)


def test_a_failing_row_leaves_the_levels_of_the_rows_before_it():
    s = make_sim(1, "XSHE")
    rows = [stock_snapshot_row(snap("09:31:00.000", offers=offers(3))),
            stock_snapshot_row(snap("09:31:00.000", symbol="000002", offers=offers(2))),
            stock_snapshot_row(snap("09:31:03.000", symbol="000002", offers=[(math.inf, 100)]))]
    with pytest.raises(Exception, match="price out of range"):
        s.sim.insert_market(rows_table(STOCK_SNAPSHOT_QUOTE, rows))
    s.stock_snapshots(*[snap("09:31:00.000", symbol=f"{600000 + i}", offers=offers(9, 20.0)) for i in range(50)])
    assert sweep(s, "000001", "09:31:00.000", 1000) == swept(3, 1000)
    assert sweep(s, "000002", "09:31:00.000", 1000) == swept(2, 1000)
