"""Futures snapshot simulation: admission checks and price limits, market-order working
prices, depth fills at the median price, fills of resting orders from volume, new lows and
highs and queue moves (an empty side or a zero low tells nothing), fill-or-kill, latency and
the activation pauses, cancel rules, the commodity day expiry (every trading day), reset, and
the reading of snapshot rows (null and non-finite prices, level counts)."""
import math

import pandas as pd
import pytest

import _corvalithcpp as cv
from simulator_support import FUTURES_SNAPSHOT_QUOTE, make_sim, open_orders, rows_of, rows_table, ts

PRICE = "The user order price cannot be greater than upLimitPrice or less than downLimitPrice."
UNKNOWN = "The order to be canceled does not exist or has been fully traded."
HOURS = "User orders must be placed during trading hours."
LIMITS = [("symbol", "STRING"), ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_futures_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def snap(time, last=3000.0, bids=(), offers=(), symbol="IF", **extra):
    return dict(symbol=symbol, time=time, last=last, bids=list(bids), offers=list(offers), **extra)


# ---- admission -----------------------------------------------------------------------------


def test_limit_prices_with_up_zero_leave_no_upper_limit():
    s = make_sim(6, "universal", outputRejectDetails=1.0)
    s.sim.set_limit_price(rows_table(LIMITS, [("IF", 0.0, 3000.0)]))
    s.futures_snapshots(snap("10:00:00.000", bids=[(3099.0, 5)], offers=[(3101.0, 5)]))
    high, low = s.orders(("IF", "10:00:00.000", 5, 1_000_000.0, 1, 1), ("IF", "10:00:00.000", 5, 2999.0, 1, 1))
    assert rows_of(s, high) == [(1, 1, 3101.0)]   # median of 1,000,000, 3000 and 3101
    assert rows_of(s, low, "rejectInfo") == [(-1, 0, 0.0, PRICE)]


def test_market_buy_without_limits_works_at_ten_times_the_last_price_and_rests():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=3000.0, bids=[(2999.0, 5)]))
    s.orders(("IF", "10:00:00.000", 0, 0.0, 2, 1))
    oo = open_orders(s)
    assert list(zip(oo["price"], oo["openQty"], oo["isMatching"])) == [(30000.0, 2, True)]


# A last price whose tenfold lies beyond the price range (1e15 held to 3 decimals) leaves
# the market buy without a limit: it takes the offers and rests the rest at the largest
# price. Before the mending the tenfold wrapped to a negative price, the buy took nothing
# and rested there.
def test_market_buy_whose_tenfold_last_price_is_beyond_the_range_has_no_limit():
    s = make_sim(6, "equity")
    s.futures_snapshots(snap("10:00:00.000", last=1e15, bids=[(9e14, 5)], offers=[(1e15, 10)]))
    oid, = s.orders(("IF", "10:00:00.000", 0, 0.0, 12, 1))
    assert rows_of(s, oid) == [(0, 10, 1e15)]
    oo = open_orders(s)
    assert list(zip(oo["openQty"], oo["price"] > 1e15)) == [(2, True)]


@pytest.mark.parametrize("exchange, price, reported, scale_ok", [
    ("universal", 3.14159, 3.14159, True),    # five decimals kept
    ("commodity", 3.14159, 3.142, True),      # three decimals
])
def test_price_scale_by_exchange(exchange, price, reported, scale_ok):
    s = make_sim(6, exchange)
    s.futures_snapshots(snap("10:00:00.000", last=price, offers=[(price, 5)]))
    oid, = s.orders(("IF", "10:00:00.000", 5, price, 1, 1))
    assert rows_of(s, oid) == [(1, 1, reported)]


@pytest.mark.parametrize("row, refusal", [
    (("IF", "10:00:00.000", 5, 3000.0, 0, 1), "The order qty does not match the requirements."),
    (("IF", "10:00:00.000", 5, 3200.0, 1, 1), PRICE),   # above the snapshot's up limit
    (("IF", "10:00:00.000", 5, 2700.0, 1, 2), PRICE),   # below its down limit
])
def test_admission_checks(row, refusal):
    s = make_sim(6, "universal", outputRejectDetails=1.0)
    s.futures_snapshots(snap("10:00:00.000", up=3100.0, down=2900.0, bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    oid, = s.orders(row)
    assert rows_of(s, oid, "rejectInfo") == [(-1, 0, 0.0, refusal)]


def test_unsupported_order_type_is_refused_when_queued_and_later_snapshots_still_apply():
    s = make_sim(6, "universal", latency=100.0)
    s.futures_snapshots(snap("10:00:00.000", offers=[(3001.0, 5)]))
    with pytest.raises(Exception, match="appendMsg:: UserOrder wrong order Type 3"):
        s.orders(("IF", "10:00:00.000", 3, 3001.0, 1, 1))
    oid, = s.orders(("IF", "10:00:00.000", 5, 3001.0, 1, 1))
    s.futures_snapshots(snap("10:00:01.000", offers=[(3001.0, 5)]))
    assert rows_of(s, oid) == [(1, 1, 3001.0)]


# ---- matching ------------------------------------------------------------------------------


def test_depth_fill_price_is_the_median_and_depth_is_consumed_by_earlier_orders():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=102.0, offers=[(100.0, 3), (104.0, 5)]))
    a, b = s.orders(("IF", "10:00:00.000", 5, 105.0, 2, 1), ("IF", "10:00:00.000", 5, 105.0, 4, 1))
    assert rows_of(s, a) == [(1, 2, 102.0)]
    assert rows_of(s, b) == [(0, 1, 102.0), (1, 3, 104.0)]   # one left at 100, then 104 (median 104)


@pytest.mark.parametrize("offers, outcome", [
    ([(100.0, 4), (101.0, 5)], [(2, 10)]),              # 9 cannot fill 10: cancelled whole
    ([(100.0, 4), (101.0, 6)], [(0, 4), (1, 6)]),
])
def test_fill_or_kill(offers, outcome):
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=100.0, offers=offers))
    oid, = s.orders(("IF", "10:00:00.000", 5, 101.0, 10, 1, 0, 1))
    assert [r[:2] for r in rows_of(s, oid)] == outcome


def test_fill_and_kill_cancels_the_rest():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=100.0, offers=[(100.0, 4)]))
    oid, = s.orders(("IF", "10:00:00.000", 5, 101.0, 10, 1, 0, 2))
    assert [r[:2] for r in rows_of(s, oid)] == [(0, 4), (2, 6)]
    assert open_orders(s).empty


def test_resting_buys_share_the_traded_volume_at_the_last_price():
    s = make_sim(6, "universal", matchingRatio=0.5)
    s.futures_snapshots(snap("10:00:00.000", last=101.0, bids=[(99.0, 5)], offers=[(102.0, 5)]))
    a, b = s.orders(("IF", "10:00:00.000", 5, 100.0, 40, 1), ("IF", "10:00:00.000", 5, 100.0, 40, 1))
    s.futures_snapshots(snap("10:00:01.000", last=100.0, totalOffer=100, bids=[(99.0, 5)], offers=[(102.0, 5)]))
    assert rows_of(s, a) == [(1, 40, 100.0)]   # 100 x 0.5 = 50 available
    assert rows_of(s, b) == [(0, 30, 100.0)]   # the budget is lowered by the fill: 60 x 0.5


def test_a_new_low_and_a_queue_move_fill_resting_buys():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=101.0, bids=[(100.0, 5)], offers=[(102.0, 5)], low=99.0))
    oid, later = s.orders(("IF", "10:00:00.000", 5, 100.0, 10, 1), ("IF", "10:00:00.000", 5, 100.0, 10, 1))
    s.futures_snapshots(snap("10:00:01.000", last=101.0, totalOffer=3, bids=[(100.0, 5)], offers=[(102.0, 5)],
                             low=98.0))
    assert rows_of(s, oid) == [(0, 3, 100.0)]          # new low 98 <= 100: the traded volume
    s.futures_snapshots(snap("10:00:02.000", last=101.0, bids=[(99.0, 5)], offers=[(102.0, 5)], low=98.0))
    assert rows_of(s, oid)[1:] == [(0, 5, 100.0)]      # the best bid left 100: its queue of 5 traded
    assert rows_of(s, later) == []                     # ... and the queue is used up


def test_an_empty_side_or_a_zero_low_is_no_price_move():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=100.0, bids=[(99.0, 10)], offers=[(101.0, 10)], low=98.0,
                             high=102.0))
    buy, sell = s.orders(("IF", "10:00:00.000", 5, 99.0, 5, 1), ("IF", "10:00:00.000", 5, 101.0, 5, 2))
    s.futures_snapshots(snap("10:00:01.000", last=100.0, totalBid=50, totalOffer=50, low=0.0, high=0.0))
    assert rows_of(s, buy) == [] and rows_of(s, sell) == []
    assert len(open_orders(s)) == 2


def test_open_orders_show_the_handler_time_on_resting_and_pending_rows():
    s = make_sim(6, "universal", latency=5000.0, outputQueuePosition=1.0)
    waiting, = s.orders(("IF", "09:59:00.000", 5, 2990.0, 1, 1))
    assert open_orders(s)["updateTime"].isna().all()          # no snapshot yet: no time
    s.futures_snapshots(snap("10:00:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    pending, = s.orders(("IF", "10:00:00.000", 5, 2990.0, 1, 1))
    s.futures_snapshots(snap("10:00:03.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    oo = open_orders(s)
    assert list(zip(oo["orderId"], oo["isMatching"])) == [(waiting, True), (pending, False)]
    assert list(oo["updateTime"]) == [pd.Timestamp(ts("10:00:03.000").replace("T", " "))] * 2
    assert oo["depthWithBetterPrice"].isna().tolist() == [False, True]   # a pending order has no position


def test_direction_code_is_reported_and_four_is_a_buy():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=100.0, offers=[(101.0, 1)]))
    oid, = s.orders(("IF", "10:00:00.000", 5, 101.0, 3, 4))
    df = s.results()
    assert list(df["Direction"]) == [4]
    oo = open_orders(s)
    assert list(zip(oo["orderId"], oo["direction"], oo["openQty"])) == [(oid, 4, 2)]


# ---- time: latency, pauses, cancels, expiry -----------------------------------------------


def test_latency_equal_arrival_waits_and_zero_latency_admits():
    s = make_sim(6, "universal", latency=1000.0)
    s.futures_snapshots(snap("10:00:01.000", offers=[(3001.0, 5)]))
    oid, = s.orders(("IF", "10:00:00.000", 5, 3001.0, 1, 1))   # arrives 10:00:01.000 = the clock: waits
    assert rows_of(s, oid) == []
    s.futures_snapshots(snap("10:00:02.000", offers=[(3001.0, 5)]))
    assert rows_of(s, oid) == [(1, 1, 3001.0)]


def test_cancel_of_an_order_still_pending_is_refused():
    s = make_sim(6, "universal", latency=-1.0, outputRejectDetails=1.0)
    oid, = s.orders(("IF", "10:00:00.000", 5, 3000.0, 1, 1))
    s.orders(("IF", "10:00:00.100", 6, 0.0, 0, 1, oid))
    df = s.results()
    assert list(zip(df["OrderStatus"], df["rejectInfo"])) == [(-2, UNKNOWN)]
    assert list(open_orders(s)["isMatching"]) == [False]


def test_equity_pending_order_waits_through_the_closing_pause():
    s = make_sim(6, "equity", latency=100.0)
    s.futures_snapshots(snap("14:50:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    oid, = s.orders(("IF", "14:57:30.000", 5, 2990.0, 1, 1))
    s.futures_snapshots(snap("14:58:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert list(open_orders(s)["isMatching"]) == [False]
    s.futures_snapshots(snap("3 09:31:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert list(open_orders(s)["isMatching"]) == [True]


@pytest.mark.parametrize("exchange, cancel_at, refusal", [
    ("commodity", "20:59:30.000", "An order cannot be canceled in [20:59, 21:00] or [08:59, 09:00]."),
    ("commodity", "09:00:00.000", "An order cannot be canceled in [20:59, 21:00] or [08:59, 09:00]."),
    ("commodity", "21:00:00.001", None),
    ("equity", "09:22:00.000", "An order cannot be canceled in [9:20, 9:25] or [14:57, 15:00]."),
    ("universal", "09:22:00.000", None),
])
def test_cancel_windows_by_exchange(exchange, cancel_at, refusal):
    s = make_sim(6, exchange, outputRejectDetails=1.0)
    s.futures_snapshots(snap("08:56:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    oid, = s.orders(("IF", "08:56:00.000", 5, 2990.0, 1, 1))
    s.orders(("IF", cancel_at, 6, 0.0, 0, 1, oid))   # later than the clock: waits for the next snapshot
    s.futures_snapshots(snap(cancel_at[:-3] + "900", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    cancel = rows_of(s, oid, "rejectInfo")
    assert cancel == ([(-2, 0, 0.0, refusal)] if refusal else [(2, 1, 0.0, "")])


def test_commodity_expiry_runs_on_the_first_day_quote_of_every_trading_day():
    s = make_sim(6, "commodity")
    s.futures_snapshots(snap("2 21:01:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    first, = s.orders(("IF", "2 21:02:00.000", 5, 2990.0, 1, 1))
    s.futures_snapshots(snap("3 09:01:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert [r[:2] for r in rows_of(s, first)] == [(2, 1)]    # placed before 08:55 of day 3
    second, = s.orders(("IF", "3 10:00:00.000", 5, 2990.0, 1, 1))
    s.futures_snapshots(snap("3 14:00:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert rows_of(s, second) == []                          # same day: kept
    s.futures_snapshots(snap("4 09:01:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert [r[:2] for r in rows_of(s, second)] == [(2, 1)]   # the next day expires it too
    assert open_orders(s).empty


def test_commodity_night_quote_before_the_day_session_takes_only_orders_after_20_55():
    s = make_sim(6, "commodity", latency=10.0, outputRejectDetails=1.0)
    early, late = s.orders(("IF", "2 14:00:00.000", 5, 2990.0, 1, 1), ("IF", "2 20:58:00.000", 5, 2990.0, 1, 1))
    s.futures_snapshots(snap("2 21:01:00.000", bids=[(2999.0, 5)], offers=[(3001.0, 5)]))
    assert rows_of(s, early, "rejectInfo") == [(-1, 0, 0.0, HOURS)]
    assert rows_of(s, late) == []
    assert list(open_orders(s)["orderId"]) == [late]


# ---- engine operations ---------------------------------------------------------------------


def test_reset_restarts_order_ids_and_sequence_numbers():
    s = make_sim(6, "universal", outputSeqNum=1.0)
    s.futures_snapshots(snap("10:00:00.000", offers=[(3001.0, 5)]))
    s.orders(("IF", "10:00:00.000", 5, 3001.0, 1, 1), ("IF", "10:00:00.000", 5, 3001.0, 1, 1))
    s.sim.reset(True)
    before = len(s.results())
    ids = s.orders(("IF", "10:00:00.000", 5, 3001.0, 1, 1))
    assert ids == [1]
    s.futures_snapshots(snap("10:00:01.000", offers=[(3001.0, 5)]))
    assert list(s.results()["seqNum"])[before:] == [1]


def test_snapshot_rows_null_prices_and_level_counts():
    s = make_sim(6, "universal")
    s.futures_snapshots(snap("10:00:00.000", last=None, bids=[(10.5, 1), (None, 2), (10.3, 3)], offers=[]))
    buy, = s.orders(("IF", "10:00:00.000", 5, 10.5, 1, 2))       # a sell: one bid level at 10.5
    assert rows_of(s, buy) == [(1, 1, 10.5)]
    rest, = s.orders(("IF", "10:00:00.000", 5, 10.0, 5, 2))
    # A null last price is no price: the traded volume does not fill the resting sell.
    s.futures_snapshots(snap("10:00:01.000", last=None, totalBid=100, bids=[(9.0, 1)]))
    assert rows_of(s, rest) == []


def quote_row(time, last=3000.0, bids=((2999.0, 1),), offers=((3001.0, 1),), symbol="IF"):
    return (symbol, ts(time), last, None, None, 0, 0, [p for p, _ in bids], [q for _, q in bids],
            [p for p, _ in offers], [q for _, q in offers], 0.0, 0.0)


@pytest.mark.parametrize("bad, message", [
    (dict(bids=((1.0, 1), (2.0, 2))), None),   # replaced below: three prices, two quantities
    (dict(last=math.inf), "price out of range"),
    (dict(offers=[(3000.0 + i, 1) for i in range(51)]),
     r"\[PLUGIN::MatchingEngineSimulator\]: offer price value size exceed limit size 50"),
])
def test_bad_rows_raise_with_the_earlier_rows_applied(bad, message):
    s = make_sim(6, "universal")
    oid, = s.orders(("IF", "09:59:00.000", 5, 3001.0, 1, 1))   # waits for the first snapshot
    rows = [quote_row("10:00:00.000", symbol="IF"), quote_row("10:00:01.000", symbol="IC", **bad)]
    if message is None:
        rows[1] = rows[1][:7] + ([1.0, 2.0, 3.0], [1, 2]) + rows[1][9:]
        message = "the size of bid price and bid qty must be equal"
    with pytest.raises(Exception, match=message):
        s.sim.insert_market(rows_table(FUTURES_SNAPSHOT_QUOTE, rows))
    assert rows_of(s, oid) == [(1, 1, 3001.0)]
    assert sorted(s.sim.get_open_orders().to_pandas()["symbol"]) == []
