"""Stock tick simulation (data type 0): the Shenzhen and Shanghai order books rebuilt from
order and trade ticks, the admission of user orders (latency, trading hours, lot rules,
no-quote refusals), the opening-call batch and the close pass, the matching of resting
user orders against exchange orders in price-time priority, execution of market kinds
against the depth, interval snapshots and the tick input checks."""
import pytest

import _corvalithcpp as cv
from simulator_support import make_sim
from simulator_support import tick_cancel as cancel
from simulator_support import tick_order as order
from simulator_support import tick_trade as trade

QTY = "The order qty does not match the requirements."
HOURS = "User orders must be placed during trading hours."


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_ticks_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def rows_of(s, order_id, cols=("OrderStatus", "VolumeTraded", "TradePrice")):
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    return [tuple(r) for r in df[list(cols)].itertuples(index=False)]


def snapshot(s, symbol):
    df = s.sim.get_snapshot(symbol).to_pandas()
    assert len(df) == 1
    return df.iloc[0]


def open_orders(s):
    return s.sim.get_open_orders().to_pandas()


def book_sides(row):
    bids = [(p, q) for p, q in zip(row["bidPrice"], row["bidQty"]) if q]
    asks = [(p, q) for p, q in zip(row["offerPrice"], row["offerQty"]) if q]
    return bids, asks


# ---- input ---------------------------------------------------------------------------------------


def test_ticks_reach_the_book_in_input_order_across_blocks():
    # 2,500 rows: a lone sell, pairs of (buy at 10.00, its cancel) whose halves straddle
    # the 1,024-row blocks, and a last buy at 10.50. In input order every pair cancels out.
    s = make_sim(0, "XSHE", outputOrderBook=True)
    rows = [order("000001", "09:25:00.000", 1, 11.0, 500, False)]
    for i in range(1, 2499, 2):
        rows.append(order("000001", "09:25:00.000", i + 1, 10.0, 100, True))
        rows.append(cancel("000001", "09:25:00.000", 100, i + 1, True, seq=i + 2))
    rows.append(order("000001", "09:25:00.000", 2500, 10.5, 700, True))
    assert len(rows) == 2500
    s.ticks(*rows)
    bids, asks = book_sides(snapshot(s, "000001"))
    assert bids == [(10.5, 700)] and asks == [(11.0, 500)]


@pytest.mark.parametrize("bad, message", [
    (("000001", "09:31:00.000", 1, 2, 10.0, 100, 1, 2, 0, 9), "orderType must be 0 for deal or 1 for cancel order!"),
    (("000001", "09:31:00.000", 0, 0, 10.0, 100, 3, 0, 1, 9),
     "orderType must be 1,3 for market order or 2 for limit order or 10 for cancel order!"),
    (("000001", "09:31:00.000", 2, 2, 10.0, 100, 3, 0, 1, 9), "sourceType must be 0 for order or 1 for trade!"),
    # A limit order or a deal without a price.
    (("000001", "09:31:00.000", 0, 2, None, 100, 3, 0, 1, 9), "price must not be null"),
    (("000001", "09:31:00.000", 1, 0, None, 100, 1, 3, 0, 9), "price must not be null"),
])
def test_bad_tick_rows_raise_with_the_rows_before_applied(bad, message):
    s = make_sim(0, "XSHE", outputOrderBook=True)
    with pytest.raises(RuntimeError, match=message):
        s.ticks(order("000001", "09:31:00.000", 1, 9.9, 200, True), bad)
    bids, _ = book_sides(snapshot(s, "000001"))
    assert bids == [(9.9, 200)]


def test_previous_close_for_cage_symbols_and_snapshot_without_output():
    s = make_sim(0, "XSHE")
    with pytest.raises(RuntimeError, match="Can't find the previous close price for 300001"):
        s.ticks(order("300001", "09:31:00.000", 1, 10.0, 100, True))
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, True))  # no cage: no previous close needed
    assert s.sim.set_prev_close({"300001": 10.005})
    s.ticks(order("300001", "09:31:00.000", 1, 10.0, 100, True))
    assert sorted(s.sim.symbol_list) == ["000001", "300001"]
    with pytest.raises(RuntimeError, match="The snapshot output table must be set up before getSnapshotTable. "):
        s.sim.get_snapshot()
    sh = make_sim(0, "XSHG")
    sh.ticks(order("300001", "09:31:00.000", 1, 10.0, 100, True))  # Shanghai never asks for one


def test_order_ids_restart_after_reset_and_cancels_name_their_target():
    s = make_sim(0, "XSHE")
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False))
    s.orders(("000001", "09:31:00.000", 5, 9.0, 100, 1))
    s.sim.reset()
    ids = s.orders(("000001", "09:32:00.000", 5, 9.0, 100, 1), ("000001", "09:32:00.000", 5, 9.1, 100, 1),
                   ("000001", "09:32:00.000", 6, 0.0, 0, 1, 1), ("000001", "09:32:00.000", 5, 9.2, 100, 1))
    assert ids == [1, 2, 1, 3]


# ---- the Shenzhen book ------------------------------------------------------------------------------


@pytest.mark.parametrize("time, price, best_bid", [
    ("09:31:00.000", 10.201, 0.0),     # beyond the cage (10.00 + 2%): not the best bid, not in depth
    ("09:31:00.000", 10.200, 10.2),
    ("09:29:00.000", 10.201, 10.201),  # no cage before 9:30
])
def test_price_cage_of_symbols_starting_with_3(time, price, best_bid):
    s = make_sim(0, "XSHE", outputOrderBook=True)
    s.sim.set_prev_close({"300001": 9.5})
    # The last price becomes 10.00 in the call auction; the book is then empty.
    s.ticks(order("300001", "09:25:00.000", 1, 10.0, 100, True), order("300001", "09:25:00.000", 2, 10.0, 100, False),
            trade("300001", "09:25:00.000", 10.0, 100, 1, 2), order("300001", time, 3, price, 100, True))
    row = snapshot(s, "300001")
    assert row["lastPrice"] == 10.0
    assert row["bidPrice"][0] == best_bid
    assert row["bidQty"][0] == (100 if best_bid else 0)


def test_cancel_tick_removes_the_whole_remaining_quantity():
    s = make_sim(0, "XSHE", outputOrderBook=True)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 300, True), order("000001", "09:31:00.000", 2, 9.9, 100, True),
            cancel("000001", "09:31:01.000", 100, 1, True))
    bids, _ = book_sides(snapshot(s, "000001"))
    assert bids == [(9.9, 100)]


def test_queue_position_of_a_resting_buy():
    s = make_sim(0, "XSHE", outputQueuePosition=True)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 200, True), order("000001", "09:31:00.000", 2, 10.01, 300, True),
            order("000001", "09:31:00.000", 3, 9.99, 400, True))
    s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 1))
    s.ticks(order("000001", "09:31:02.000", 4, 10.0, 100, True), order("000001", "09:31:03.000", 5, 10.5, 100, False),
            order("000001", "09:31:03.000", 6, 10.5, 100, True), trade("000001", "09:31:03.000", 10.5, 100, 6, 5))
    o = open_orders(s).iloc[0]
    assert (o["openVolumeWithBetterPrice"], o["depthWithBetterPrice"], o["openVolumeAtOrderPrice"],
            o["priorOpenVolumeAtOrderPrice"], o["openVolumeWithWorsePrice"]) == (300, 1, 300, 200, 400)


# ---- the Shanghai book -------------------------------------------------------------------------------


def test_shanghai_book_takes_limit_orders_only_and_trades_with_missing_orders():
    s = make_sim(0, "XSHG", outputOrderBook=True)
    with pytest.raises(RuntimeError, match=r"XSHG Stock Tick Mode: the order type must be LIMIT_ORDER\(2\)"):
        s.ticks(order("600000", "09:31:00.000", 1, 10.0, 100, True, kind=1))
    s.ticks(trade("600000", "09:31:01.000", 10.2, 300, 7, 8), trade("600000", "09:31:01.000", 10.1, 100, 9, 10))
    row = snapshot(s, "600000")
    assert (row["lastPrice"], row["highPrice"], row["lowPrice"]) == (10.1, 10.2, 10.1)
    assert (row["totalBidQty"], row["totalOfferQty"]) == (0, 400)  # the buy numbers are the smaller


# ---- admission --------------------------------------------------------------------------------------------------


def test_latency_holds_an_order_until_a_later_tick():
    s = make_sim(0, "XSHE", latency=100.0)
    s.ticks(order("000001", "10:00:00.000", 1, 10.0, 500, False))
    s.orders(("000001", "10:00:00.000", 5, 10.0, 100, 1))
    assert list(open_orders(s)["isMatching"]) == [False]
    s.ticks(order("000001", "10:00:00.100", 2, 9.0, 100, True))   # not after the arrival time
    assert s.results().empty
    s.ticks(order("000001", "10:00:00.101", 3, 9.0, 100, True))
    assert rows_of(s, 1) == [(1, 100, 10.0)]


@pytest.mark.parametrize("latency, refused", [(0.0, True), (50.0, False)])
def test_market_order_before_the_first_tick(latency, refused):
    s = make_sim(0, "XSHE", latency=latency, outputRejectDetails=True)
    s.orders(("000001", "09:31:00.000", 0, 0.0, 100, 1))
    if refused:
        assert rows_of(s, 1, ("OrderStatus", "rejectInfo")) == [(-1, "No quotes are available for this market order. ")]
        assert open_orders(s).empty
    else:
        assert s.results().empty and len(open_orders(s)) == 1


@pytest.mark.parametrize("stamp, refused", [("09:15:00.000", True), ("15:00:00.000", True), ("09:15:00.001", False)])
def test_latency_minus_one_needs_an_order_time_in_trading_hours(stamp, refused):
    s = make_sim(0, "XSHE", latency=-1.0, outputRejectDetails=True)
    s.orders(("000001", stamp, 5, 10.0, 100, 1))
    assert (rows_of(s, 1, ("OrderStatus", "rejectInfo")) == [(-1, HOURS)]) == refused


@pytest.mark.parametrize("exchange", ["XSHE", "XSHG"])
@pytest.mark.parametrize("stamp, refused", [("09:00:00.000", True), ("09:15:00.000", True), ("09:15:00.001", False),
                                            ("09:31:00.000", False)])
def test_an_order_sent_before_the_trading_hours_is_refused_during_the_session(exchange, stamp, refused):
    # The quotes at 10:00 are in the continuous session (the second one, with a user
    # order resting, marks the session as known); the order, sent earlier, is admitted at
    # once and checked by the time it was sent.
    s = make_sim(0, exchange, outputRejectDetails=True)
    sym = "000001" if exchange == "XSHE" else "600000"
    s.ticks(order(sym, "10:00:00.000", 1, 10.0, 100, False))
    s.orders((sym, "10:00:00.000", 5, 9.0, 100, 1))
    s.ticks(order(sym, "10:00:01.000", 2, 10.0, 100, False))
    s.orders((sym, stamp, 5, 9.0, 100, 1))
    assert rows_of(s, 1, ("OrderStatus", "rejectInfo"))[-1:] != [(-1, HOURS)]
    second = rows_of(s, 2, ("OrderStatus", "rejectInfo"))
    assert (second[-1:] == [(-1, HOURS)]) == refused, second


@pytest.mark.parametrize("kind, qty, refused", [(5, 100_001, True), (5, 100_000, False), (0, 50_001, True),
                                                (0, 50_000, False)])
def test_star_board_lot_rule(kind, qty, refused):
    s = make_sim(0, "XSHG", outputRejectDetails=True)
    s.ticks(order("688001", "09:31:00.000", 1, 10.0, 100_000, False))
    s.orders(("688001", "09:31:00.000", kind, 9.0 if kind == 5 else 0.0, qty, 1))
    first = rows_of(s, 1, ("OrderStatus", "rejectInfo"))
    assert (first[:1] == [(-1, QTY)]) == refused


@pytest.mark.parametrize("exchange, statuses", [("XSHE", [4, -1]), ("XSHG", [-1])])
def test_refused_order_is_confirmed_first_only_in_shenzhen(exchange, statuses):
    s = make_sim(0, exchange, immediateOrderConfirmation=True)
    sym = "000001" if exchange == "XSHE" else "600000"
    s.ticks(order(sym, "09:31:00.000", 1, 10.0, 100, False))
    s.orders((sym, "09:31:00.000", 5, 10.0, 150, 1))  # buys come in lots of 100
    assert [r[0] for r in rows_of(s, 1)] == statuses


# ---- pending orders and the clock -------------------------------------------------------------------------------


def test_opening_call_batch_admits_by_price_time_and_larger_id():
    s = make_sim(0, "XSHE", outputRejectDetails=True)
    s.ticks(order("000001", "09:16:00.000", 1, 9.99, 400, False))
    ids = s.orders(("000001", "09:20:00.000", 5, 10.00, 100, 1), ("000001", "09:21:00.000", 5, 10.01, 100, 1),
                   ("000001", "09:20:00.000", 5, 10.00, 100, 1), ("000001", "09:19:00.000", 5, 9.99, 100, 1),
                   ("000001", "09:22:00.000", 0, 0.0, 100, 1))
    assert ids == [1, 2, 3, 4, 5] and s.results().empty
    s.ticks(order("000001", "09:30:00.000", 2, 10.5, 100, False))
    df = s.results()
    fills = df[df["OrderStatus"] == 1]
    assert list(fills["OrderSysID"]) == [2, 3, 1, 4]  # each takes 100 of the 400 offered at 9.99
    assert rows_of(s, 5, ("OrderStatus", "rejectInfo")) == [(-1, "before market open, market order is not allowed. ")]


def test_close_pass_rests_limit_orders_silently_and_refuses_market_orders():
    s = make_sim(0, "XSHE", outputRejectDetails=True)
    s.ticks(order("000001", "14:58:00.000", 1, 10.0, 100, False))
    s.orders(("000001", "14:58:30.000", 5, 9.0, 100, 1), ("000001", "14:58:30.000", 0, 0.0, 100, 1))
    s.ticks(order("000001", "15:00:00.000", 2, 10.1, 100, False))
    assert rows_of(s, 2, ("OrderStatus", "rejectInfo")) == [(-1, "after market close, market order is not allowed. ")]
    assert rows_of(s, 1) == []
    o = open_orders(s)
    assert list(o["orderId"]) == [1] and list(o["isMatching"]) == [True]


# ---- matching ---------------------------------------------------------------------------------------------------


def test_matching_ratio_and_lot_rounding_at_a_level():
    s = make_sim(0, "XSHE", orderBookMatchingRatio=0.5)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 301, False), order("000001", "09:31:00.000", 2, 9.99, 301, True))
    s.orders(("000001", "09:31:00.000", 5, 9.99, 300, 2), ("000001", "09:31:00.000", 5, 10.0, 300, 1))
    assert rows_of(s, 1) == [(0, 150, 9.99)]
    assert rows_of(s, 2) == [(0, 100, 10.0)]


def test_resting_user_order_filled_by_an_exchange_order_in_time_priority():
    s = make_sim(0, "XSHE", outputOrderTradeFlag=True)
    s.ticks(order("000001", "09:31:00.000", 1, 9.99, 100, False))
    s.orders(("000001", "09:31:00.000", 5, 9.99, 200, 2))  # behind the exchange's 100 at 9.99
    s.ticks(order("000001", "09:31:05.000", 2, 10.05, 250, True))
    assert rows_of(s, 1, ("OrderStatus", "VolumeTraded", "TradePrice", "extraInt")) == [(0, 150, 9.99, 1)]


def test_shenzhen_fill_or_kill_is_cancelled_whole_when_short():
    s = make_sim(0, "XSHE", immediateOrderConfirmation=True)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 500, False), order("000001", "09:31:00.000", 2, 10.01, 300, False))
    s.orders(("000001", "09:31:00.000", 4, 0.0, 1000, 1))
    assert rows_of(s, 1) == [(4, 0, 0.0), (2, 1000, 0.0)]


def test_shenzhen_fill_or_kill_reaches_levels_beyond_the_depth():
    s = make_sim(0, "XSHE", depth=2.0)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False), order("000001", "09:31:00.000", 2, 10.01, 100, False),
            order("000001", "09:31:00.000", 3, 10.02, 300, False))
    s.orders(("000001", "09:31:00.000", 4, 0.0, 500, 1))
    assert rows_of(s, 1) == [(0, 100, 10.0), (0, 100, 10.01), (1, 300, 10.02)]


def test_shanghai_market_order_rests_its_rest_at_the_last_fill_price():
    s = make_sim(0, "XSHG")
    s.ticks(order("600000", "09:31:00.000", 1, 10.01, 100, False), order("600000", "09:31:00.000", 2, 10.02, 100, False))
    s.orders(("600000", "09:31:00.000", 1, 0.0, 300, 1))
    assert rows_of(s, 1) == [(0, 100, 10.01), (0, 100, 10.02)]
    o = open_orders(s).iloc[0]
    assert (o["price"], o["openQty"], o["isMatching"]) == (10.02, 100, True)


def test_snapshot_rows_at_interval_boundaries():
    s = make_sim(0, "XSHE", outputOrderBook=True, outputInterval=3000.0, depth=2.0)
    s.ticks(order("000001", "09:30:00.500", 1, 10.0, 100, True), order("000001", "09:30:03.000", 2, 10.1, 200, False))
    assert len(s.snapshot.to_pandas()) == 0
    s.ticks(order("000001", "09:30:07.200", 3, 9.9, 300, True))
    rows = s.snapshot.to_pandas()
    assert len(rows) == 1
    row = rows.iloc[0]
    assert str(row["time"]) == "2024-01-02 09:30:03"
    assert list(row["bidPrice"]) == [10.0, 0.0] and list(row["bidQty"]) == [100, 0]
    assert list(row["offerPrice"]) == [10.1, 0.0] and list(row["offerQty"]) == [200, 0]


def test_sequence_numbers_run_across_symbols():
    s = make_sim(0, "XSHE", outputSeqNum=True, immediateOrderConfirmation=True)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False), order("000002", "09:31:00.000", 1, 20.0, 100, False))
    s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 1), ("000002", "09:31:00.000", 5, 20.0, 100, 1),
             ("000001", "09:31:00.000", 5, 9.0, 100, 1))
    assert list(s.results()["seqNum"]) == list(range(1, len(s.results()) + 1))
    assert set(s.results()["Symbol"]) == {"000001", "000002"}


# ---- mended faults ---------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("latency", [0.0, 100.0])
def test_unsupported_order_type_raises_at_insertion(latency):
    s = make_sim(0, "XSHE", latency=latency, outputOrderBook=True)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False))
    with pytest.raises(RuntimeError, match="appendMsg:: UserOrder wrong order Type7"):
        s.orders(("000001", "09:31:00.000", 7, 10.0, 100, 1))
    assert open_orders(s).empty
    s.ticks(order("000001", "09:31:01.000", 2, 9.9, 100, True))  # later ticks still apply
    bids, _ = book_sides(snapshot(s, "000001"))
    assert bids == [(9.9, 100)]


def test_exchange_market_order_without_a_price_stays_out_of_the_best_prices():
    s = make_sim(0, "XSHE", outputOrderBook=True)
    s.ticks(order("000001", "09:31:00.000", 1, 9.0, 100, True))
    s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 2))
    s.ticks(order("000001", "09:31:01.000", 2, 0.0, 100, True, kind=1),   # market buy, no ask
            order("000001", "09:31:02.000", 3, 10.5, 100, False))
    assert snapshot(s, "000001")["bidPrice"][0] == 9.0
    assert rows_of(s, 1) == []  # the resting sell at 10.00 is not filled
    s.orders(("000001", "09:31:02.000", 0, 0.0, 100, 2))  # a market sell meets the real bid
    assert rows_of(s, 2) == [(1, 100, 9.0)]


def test_closing_auction_trade_fills_orders_beyond_its_price():
    s = make_sim(0, "XSHE")
    s.ticks(order("000001", "14:50:00.000", 1, 10.5, 5000, False), order("000001", "14:50:00.000", 2, 9.5, 5000, True))
    s.orders(("000001", "14:50:00.000", 5, 10.01, 600, 1), ("000001", "14:50:00.000", 5, 10.0, 300, 1),
             ("000001", "14:50:00.000", 5, 9.99, 700, 2))
    s.ticks(order("000001", "14:58:00.000", 3, 10.0, 1000, True), order("000001", "14:58:00.000", 4, 10.0, 1000, False),
            trade("000001", "14:58:00.000", 10.0, 1000, 3, 4))
    assert rows_of(s, 1) == [(1, 600, 10.0)]
    assert rows_of(s, 2) == []      # at exactly the trade's price: not filled
    assert rows_of(s, 3) == [(1, 700, 10.0)]


@pytest.mark.parametrize("exchange", ["XSHE", "XSHG"])
@pytest.mark.parametrize("stamp, fills", [("14:56:59.999", [(1, 100, 10.0)]), ("14:57:00.000", [])])
def test_continuous_matching_ends_at_1457_after_ticks_earlier_that_day(exchange, stamp, fills):
    s = make_sim(0, exchange)
    s.ticks(order("000001", "09:31:00.000", 1, 10.5, 100, False))
    s.orders(("000001", "09:31:00.000", 5, 10.0, 100, 1))
    s.ticks(order("000001", "10:00:00.000", 2, 10.6, 100, False))  # a tick inside the session
    s.ticks(order("000001", stamp, 3, 10.0, 100, False))             # a sell that crosses the user's buy
    assert rows_of(s, 1) == fills


def test_held_exchange_market_order_is_matched_at_the_last_price():
    s = make_sim(0, "XSHE")
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False))
    s.orders(("000001", "09:31:00.000", 5, 10.0, 1000, 2))  # behind the exchange's 100
    s.ticks(order("000001", "09:31:01.000", 2, 0.0, 1000, True, kind=1),  # market buy: held
            trade("000001", "09:31:01.000", 10.0, 100, 2, 1))             # takes the exchange's 100 first
    assert rows_of(s, 1) == []
    s.ticks(order("000001", "09:31:02.000", 3, 9.0, 100, True))           # the next order tick ends the hold
    assert rows_of(s, 1) == [(0, 900, 10.0)]


@pytest.mark.parametrize("cancel_orders", [True, False])
def test_reset_reports_open_orders_cancelled_when_asked(cancel_orders):
    s = make_sim(0, "XSHE", latency=100.0)
    s.ticks(order("000001", "09:31:00.000", 1, 10.0, 100, False))
    s.orders(("000001", "09:30:00.000", 5, 9.0, 100, 1), ("000001", "09:31:00.000", 5, 9.5, 200, 1))
    assert list(open_orders(s)["isMatching"]) == [True, False]
    s.sim.reset(cancel_orders)
    statuses = sorted(rows_of(s, 1) + rows_of(s, 2))
    assert statuses == ([(2, 100, 0.0), (2, 200, 0.0)] if cancel_orders else [])
    assert open_orders(s).empty


def test_mutual_trigger_moves_every_symbols_clock():
    s = make_sim(0, "XSHE", mutualTrigger=True, immediateOrderConfirmation=True, outputRejectDetails=True)
    s.ticks(order("000001", "14:59:59.000", 1, 10.0, 100, False))
    s.orders(("000002", "15:00:00.000", 5, 9.0, 100, 1))
    assert rows_of(s, 1, ("OrderStatus", "rejectInfo")) == [
        (4, ""), (-1, "In mutualTrigger mode, user orders cannot be placed after 15:00. ")]
    s.ticks(order("000001", "15:00:00.000", 2, 10.0, 100, False))
    s.orders(("000002", "14:59:59.500", 5, 9.0, 100, 1))  # another symbol's quote reached 15:00
    assert rows_of(s, 2, ("OrderStatus", "rejectInfo"))[-1] == (
        -1, "In mutualTrigger mode, user orders cannot be placed after the quote at 15:00. ")


def test_snapshot_of_listed_symbols_and_a_one_row_tuple():
    s = make_sim(0, "XSHG", outputOrderBook=True, depth=1.0)
    s.sim.insert_market(("600000", cv._global_exec("2024.01.02T09:31:00.000"), 0, 2, 10.0, 100, 1, 0, 1, 1))
    assert len(s.sim.get_snapshot("600001").to_pandas()) == 0
    row = snapshot(s, "600000")
    assert (row["avgBidPrice"], row["totalBidQty"], row["lowPrice"]) == (0.0, 0, 0.0)
    assert list(row["bidPrice"]) == [10.0] and list(row["bidQty"]) == [100]
