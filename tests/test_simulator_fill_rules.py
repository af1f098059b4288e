"""Fills a trader would accept, across the stock simulators: price-time priority with ties
going to the exchange's order, each unit of exchange liquidity filling user orders at most
once (also when an incoming order shows up as several ticks), lot rounding of an order's
total fill rather than of each level, no fill before the order exists, and refusals of
orders without a usable limit price or with an unknown direction, and, on every simulator,
the cancel sent in its order's own moment. Every expectation below is worked out by hand
from the scenario in its comment."""
import math

import pytest

import _corvalithcpp as cv
from crypto_support import insert_bars, insert_orders, insert_snapshots
from simulator_support import BOND_ORDER, make_sim, table_of, tick_order, tick_trade, ts

NO_PRICE = "A limit order needs a positive price."
NO_DIRECTION = "The direction of a user order must be 1 (buy) or 2 (sell)."
NO_DIRECTED_CODE = ("The direction of a user order must be 1 (buy to open), 2 (sell to open), 3 (sell to close) or "
                    "4 (buy to close).")


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_fill_rules_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def fills_of(s, order_id, cols=("OrderStatus", "VolumeTraded", "TradePrice", "TradeTime")):
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    return [tuple(str(v) if c == "TradeTime" else v for c, v in zip(cols, r))
            for r in df[list(cols)].itertuples(index=False)]


# ---- one exchange queue, one incoming sell ----------------------------------------------------------
# The exchange's buy queue at 10.00: #1 300 (09:30:00.000), user order U1 200 (arrives
# 09:30:01.000), #11 100 (09:30:02.000), then user order U2 300 (arrives at `u2`). An
# exchange sell of 700 at 10.00 arrives at 09:30:03.000 and, in price-time priority, meets
# #1 300, U1 200, #11 100 and U2 100. A tie in time goes to the exchange's order.
#
# How the sell reaches the simulator:
#   "order":  an order tick of 700 first, then its trades (Shenzhen);
#   "trades": its trades with #1 and #11 first, then its rest of 300 as an order tick
#             (Shanghai: an order that trades on arrival is not in the book);
#   "market": a market sell of 700 held until the next order tick, its trades with #1 and #11,
#             and its remainder of 300 matched at the last price (Shenzhen).
#
# Before the mending, a tie inside a run of user orders went to the user ("order" with U2
# at 09:30:02.000 gave U2 200), and the trade with #11 was credited to U1 while the later
# rest filled the user orders again ("trades" and "market" gave U1 200 and U2 200).
SELL_AT = "2024-01-02 09:30:03"


def one_queue(exchange, form, u2):
    sym = "000001" if exchange == "XSHE" else "600000"
    s = make_sim(0, exchange)
    s.ticks(tick_order(sym, "09:30:00.000", 1, 10.0, 300, True))
    u1, = s.orders((sym, "09:30:01.000", 5, 10.0, 200, 1))
    s.ticks(tick_order(sym, "09:30:02.000", 11, 10.0, 100, True))  # admits U1 before the tick
    if u2 != "09:30:02.000":
        s.ticks(tick_order(sym, u2, 12, 9.0, 100, True))  # U2 is then admitted at once
    u2_id, = s.orders((sym, u2, 5, 10.0, 300, 1))
    t = "09:30:03.000"
    if form == "order":
        s.ticks(tick_order(sym, t, 20, 10.0, 700, False), tick_trade(sym, t, 10.0, 300, 1, 20),
                tick_trade(sym, t, 10.0, 100, 11, 20))
    elif form == "trades":
        s.ticks(tick_trade(sym, t, 10.0, 300, 1, 20), tick_trade(sym, t, 10.0, 100, 11, 20),
                tick_order(sym, t, 20, 10.0, 300, False))
    else:
        s.ticks(tick_order(sym, t, 20, 0.0, 700, False, kind=1), tick_trade(sym, t, 10.0, 300, 1, 20),
                tick_trade(sym, t, 10.0, 100, 11, 20), tick_order(sym, "09:30:04.000", 21, 11.0, 100, False))
    return s, u1, u2_id


@pytest.mark.parametrize("exchange, form, u2, u1_fills, u2_fills", [
    # One walk of 700: U1 is filled whole, U2 by what is left after #11.
    ("XSHE", "order", "09:30:02.500", [(1, 200)], [(0, 100)]),
    ("XSHE", "order", "09:30:02.000", [(1, 200)], [(0, 100)]),  # the tie with #11 goes to #11
    # The trade with #11 (100) fills U1 first; the rest (300) fills U1's other 100, then
    # #11's 100 (still ahead of U2 in the simulated queue), then U2 100.
    ("XSHG", "trades", "09:30:02.500", [(0, 100), (1, 100)], [(0, 100)]),
    ("XSHG", "trades", "09:30:02.000", [(0, 100), (1, 100)], [(0, 100)]),
    ("XSHE", "market", "09:30:02.500", [(0, 100), (1, 100)], [(0, 100)]),
])
def test_each_unit_of_an_incoming_order_fills_user_orders_once(exchange, form, u2, u1_fills, u2_fills):
    s, u1, u2_id = one_queue(exchange, form, u2)
    # Every fill of a resting order is at its own price, at the sell's time (the held
    # remainder is matched before the next tick moves the clock).
    assert fills_of(s, u1) == [(st, q, 10.0, SELL_AT) for st, q in u1_fills]
    assert fills_of(s, u2_id) == [(st, q, 10.0, SELL_AT) for st, q in u2_fills]


# ---- lot rounding of an order's total fill ---------------------------------------------------------
# Asks: 50 at 10.00 and `second` at 10.01. Buys on the ordinary boards trade in lots of 100;
# the rounding applies to what the order takes in total, walking from the best price, so the
# odd 50 at 10.00 is taken with 50 at 10.01. Before the mending each level was rounded alone:
# the limit buy of 100 took 100 at 10.01 (a worse price), and the market buy of 100 against
# 50 + 50 took nothing and was cancelled whole.
def with_asks(engine, exchange, second):
    sym = "000001" if exchange == "XSHE" else "600000"
    if engine == "ticks":
        s = make_sim(0, exchange)
        s.ticks(tick_order(sym, "09:31:00.000", 1, 10.0, 50, False), tick_order(sym, "09:31:00.000", 2, 10.01, second, False))
    else:
        s = make_sim(1, exchange)
        s.stock_snapshots(dict(symbol=sym, time="09:31:00.000", last=10.0, bids=[(9.99, 1000)],
                               offers=[(10.0, 50), (10.01, second)]))
    return s, sym


@pytest.mark.parametrize("engine, exchange", [("ticks", "XSHE"), ("ticks", "XSHG"), ("snapshots", "XSHE"),
                                              ("snapshots", "XSHG")])
@pytest.mark.parametrize("kind, qty, second, expected, resting", [
    (5, 100, 100, [(0, 50, 10.0), (1, 50, 10.01)], 0),
    (0, 100, 50, [(0, 50, 10.0), (1, 50, 10.01)], 0),
    # 150 on offer rounds down to 100, still taken from the best price first.
    (5, 200, 100, [(0, 50, 10.0), (0, 50, 10.01)], 100),
    (0, 200, 100, [(0, 50, 10.0), (0, 50, 10.01), (2, 100, 0.0)], 0),
])
def test_lot_rounding_applies_to_the_total_walking_from_the_best_price(engine, exchange, kind, qty, second, expected,
                                                                       resting):
    s, sym = with_asks(engine, exchange, second)
    oid, = s.orders((sym, "09:31:00.000", kind, 10.01 if kind == 5 else 0.0, qty, 1))
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "TradePrice")) == expected
    open_qty = s.sim.get_open_orders().to_pandas()["openQty"].tolist()
    assert open_qty == ([resting] if resting else [])


@pytest.mark.parametrize("mode, second_snapshot, expected", [
    # A buy of 100 resting at 10.01 meets asks of 50 at 10.00 and 50 at 10.01.
    (1, dict(offers=[(10.0, 50), (10.01, 50)]), [(0, 50, 10.0), (1, 50, 10.01)]),
    # Matching mode 2: trades of 50 and 50 at 10.01 with nothing queued ahead of the order
    # fill it 100 (each trade alone is half a lot).
    (2, dict(offers=[(10.02, 500)], trades=[(10.01, 50), (10.01, 50)]), [(1, 100, 10.01)]),
])
def test_a_resting_snapshot_order_rounds_its_total_over_a_snapshot(mode, second_snapshot, expected):
    s = make_sim(1, "XSHE", matchingMode=float(mode))
    s.stock_snapshots(dict(symbol="000001", time="09:31:00.000", last=10.0, bids=[(9.99, 1000)],
                           offers=[(10.02, 500)]))
    oid, = s.orders(("000001", "09:31:00.000", 5, 10.01, 100, 1))
    s.stock_snapshots(dict(symbol="000001", time="09:31:03.000", last=10.01, bids=[(9.99, 1000)], **second_snapshot))
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "TradePrice")) == expected


# ---- no fill before the order exists -------------------------------------------------------------
# Day bars stamped at the close: day 1 (2024.01.02) closes at 10.10, day 2 (2024.01.03) at
# 10.30. An order sent on day 2 at 09:21:10 waits for day 2's bar and fills at its close,
# at its time. Before the mending it was matched at once against day 1's bar, at 10.10, with
# a trade time earlier than its sending time.
@pytest.mark.parametrize("data_type, exchange, sym, qty", [(5, "XSHE", "000001", 100), (8, "equity", "IF", 1),
                                                           (8, "commodity", "IF", 1)])
@pytest.mark.parametrize("kind, price", [(5, 10.5), (0, 0.0)])
def test_a_day_bar_order_waits_for_the_first_bar_at_or_after_it(data_type, exchange, sym, qty, kind, price):
    s = make_sim(data_type, exchange)
    s.bars((sym, "2 15:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    oid, = s.orders((sym, "3 09:21:10.000", kind, price, qty, 1))
    assert fills_of(s, oid) == []
    assert s.sim.get_open_orders().to_pandas()["isMatching"].tolist() == [False]
    s.bars((sym, "3 15:00:00.000", 10.2, 10.1, 10.4, 10.3, 1000))
    limit_or_market = price if kind == 5 else 10.3  # a limit order fills at its own price
    assert fills_of(s, oid) == [(1, qty, limit_or_market, "2024-01-03 15:00:00")]
    df = s.results()
    assert (df["TradeTime"] >= df["SendingTime"]).all()


# ---- orders no market can execute -------------------------------------------------------------------
# Each market holds bids at 10.00 (and offers at 10.50) when the order comes; every
# simulator refuses the order with one -1 row and its reason, and books nothing. Before the
# mending a limit sell without a price acted as "sell at any price": filled at the best bid
# (ticks, snapshots) or at the bar's high (bars); and a direction of 0, 5, -1 or null made a
# stock order a sell.
def market_with_bids(data_type):
    """A simulator of `data_type` whose book (or latest bar) would fill a sell at 10.00 and
    a buy at 10.50; returns it and its symbol."""
    if data_type in ("XSHE", "XSHG"):
        sym = "000001" if data_type == "XSHE" else "600000"
        s = make_sim(0, data_type, outputRejectDetails=1.0)
        s.ticks(tick_order(sym, "10:00:00.000", 1, 10.0, 1000, True), tick_order(sym, "10:00:00.000", 2, 10.5, 1000, False))
    elif data_type == 1:
        sym, s = "000001", make_sim(1, "XSHE", outputRejectDetails=1.0)
        s.stock_snapshots(dict(symbol=sym, time="10:00:00.000", last=10.0, bids=[(10.0, 1000)], offers=[(10.5, 1000)]))
    elif data_type == 6:
        sym, s = "IF", make_sim(6, "equity", outputRejectDetails=1.0)
        s.futures_snapshots(dict(symbol=sym, time="10:00:00.000", last=10.0, bids=[(10.0, 10)], offers=[(10.5, 10)]))
    else:
        sym = "IF" if data_type in (7, 8) else "000001"
        s = make_sim(data_type, "equity" if data_type in (7, 8) else "XSHE", outputRejectDetails=1.0)
        s.bars((sym, "10:00:00.000", 10.0, 9.5, 11.0, 10.0, 1000))
    return s, sym


MARKETS = ["XSHE", "XSHG", 1, 4, 5, 6, 7, 8]


@pytest.mark.parametrize("data_type", MARKETS)
@pytest.mark.parametrize("price", [None, float("nan"), 0.0, -10.0])
def test_a_limit_order_without_a_usable_price_is_refused(data_type, price):
    s, sym = market_with_bids(data_type)
    qty = 100 if data_type not in (6, 7, 8) else 1
    if price is not None and math.isnan(price):
        # A Python NaN in a one-row tuple.
        row = (sym, cv._global_exec("2024.01.02T10:00:00.000"), 5, price, qty, 2, 0) + ((0,) if data_type == 6 else ())
        oid, = s.sim.insert_order(row)
    else:
        oid, = s.orders((sym, "10:00:00.000", 5, price, qty, 2))
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "rejectInfo")) == [(-1, 0, NO_PRICE)]
    assert s.sim.get_open_orders().to_pandas().empty


@pytest.mark.parametrize("data_type", [13, 14])
@pytest.mark.parametrize("price", [None, 0.0, -10.0])
def test_a_crypto_limit_order_without_a_usable_price_is_refused(data_type, price):
    s = make_sim(data_type, outputRejectDetails=1.0)
    if data_type == 13:
        insert_snapshots(s, ("BTC", "10:00:00.000", 10.0, [(10.0, 5)], [(10.5, 5)]))
    else:
        insert_bars(s, ("BTC", "10:00:00.000", 10.0, 9.5, 11.0, 10.0, 100))
    oid, = insert_orders(s, ("BTC", "10:00:00.000", 5, price, 1, 2))
    assert fills_of(s, oid, ("OrderStatus", "rejectInfo")) == [(-1, NO_PRICE)]
    assert s.sim.get_open_orders().to_pandas().empty


@pytest.mark.parametrize("data_type", ["XSHE", "XSHG", 1, 4, 5])
@pytest.mark.parametrize("direction", [0, 5, -1, None])
def test_a_stock_order_of_unknown_direction_is_refused(data_type, direction):
    s, sym = market_with_bids(data_type)
    oid, = s.orders((sym, "10:00:00.000", 5, 10.0, 100, direction))
    rows = s.results()
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "rejectInfo")) == [(-1, 0, NO_DIRECTION)]
    # The row shows the direction as given.
    shown = rows["Direction"].iloc[0]
    assert (shown == direction) if direction is not None else rows["Direction"].isna().iloc[0]
    assert s.sim.get_open_orders().to_pandas().empty


# Futures and crypto orders carry the codes 1 to 4 (1 and 4 buy); any other code (0, 5, -1,
# null) made the order a sell, which filled at the bids. It is refused like a stock order of
# unknown direction, and its row shows the code as given.
@pytest.mark.parametrize("data_type", [6, 7, 8, 13, 14, 15])
@pytest.mark.parametrize("direction", [0, 5, -1, None])
def test_a_futures_or_crypto_order_of_unknown_direction_is_refused(data_type, direction):
    if data_type >= 13:
        s = make_sim(data_type, outputRejectDetails=1.0)
        if data_type == 13:
            insert_snapshots(s, ("BTC", "10:00:00.000", 10.0, [(10.0, 5)], [(10.5, 5)]))
        else:
            insert_bars(s, ("BTC", "10:00:00.000", 10.0, 9.5, 11.0, 10.0, 100))
        oid, = insert_orders(s, ("BTC", "10:00:00.000", 5, 10.0, 1, direction))
    else:
        s, sym = market_with_bids(data_type)
        oid, = s.orders((sym, "10:00:00.000", 5, 10.0, 1, direction))
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "rejectInfo")) == [(-1, 0, NO_DIRECTED_CODE)]
    shown = s.results()["Direction"]
    assert (shown.iloc[0] == direction) if direction is not None else shown.isna().iloc[0]
    assert s.sim.get_open_orders().to_pandas().empty


@pytest.mark.parametrize("exchange", ["XSHE", "XSHG"])
def test_refused_orders_are_confirmed_first_with_immediate_confirmation(exchange):
    sym = "000001" if exchange == "XSHE" else "600000"
    s = make_sim(0, exchange, immediateOrderConfirmation=True, outputRejectDetails=1.0)
    s.ticks(tick_order(sym, "10:00:00.000", 1, 10.0, 1000, True))
    ids = s.orders((sym, "10:00:00.000", 5, None, 100, 2), (sym, "10:00:00.000", 5, 10.0, 100, 0))
    assert [fills_of(s, i, ("OrderStatus", "rejectInfo")) for i in ids] == [[(4, ""), (-1, NO_PRICE)],
                                                                           [(4, ""), (-1, NO_DIRECTION)]]


# ---- a cancel sent in the same moment as its order ---------------------------------------------------
# A buy far below the market (it can only rest) and its cancel, both stamped 10:00:00, are
# inserted one after the other, with or without a quote before them; the next quote comes
# at 10:00:01. The cancel is sent in the order's own moment, after it, and no quote reached
# the order in between: it cancels the order, also when no quote had come yet (before the
# mending the first quote reached the waiting order first, and the cancel was refused as
# "not later than the order", or on crypto snapshots as unknown).
def bond_order(s, t, order_type, bid_price, bid_qty, order_id=0):
    """A bid of bond B1 (or, with type 6, the cancel of `order_id`); returns its id."""
    row = ("B1", ts(t), order_type, 1, order_id, 0, bid_price, bid_qty, 0.0, 0, "X_BOND")
    return int(s.sim.insert_order(table_of(BOND_ORDER, [row]))[0])


def bond_quote(s, t):
    row = ("B1", "X_BOND", ts(t), [99.0], [500_000], [0], [101.0], [500_000], [0], [], [], [], [])
    s.sim.insert_market(table_of(s.quote_schema, [row]))


# data type: (exchange, quote(s, time), buy(s, time) -> id, cancel(s, time, id))
SIMULATORS = {
    0: ("XSHE", lambda s, t: s.ticks(tick_order("000001", t, 1, 10.0, 100, False)),
        lambda s, t: s.orders(("000001", t, 5, 9.0, 100, 1))[0],
        lambda s, t, oid: s.orders(("000001", t, 6, 0.0, 0, 1, oid))),
    1: ("XSHE", lambda s, t: s.stock_snapshots(dict(symbol="000001", time=t, last=10.0, bids=[(9.9, 100)],
                                                     offers=[(10.1, 100)])),
        lambda s, t: s.orders(("000001", t, 5, 9.0, 100, 1))[0],
        lambda s, t, oid: s.orders(("000001", t, 6, 0.0, 0, 1, oid))),
    3: ("XSHE", bond_quote, lambda s, t: bond_order(s, t, 1, 98.0, 100_000),
        lambda s, t, oid: bond_order(s, t, 6, 0.0, 0, oid)),
    **{dt: ("XSHE", lambda s, t: s.bars(("000001", t, 10.0, 9.8, 10.3, 10.0, 1000)),
            lambda s, t: s.orders(("000001", t, 5, 9.0, 100, 1))[0],
            lambda s, t, oid: s.orders(("000001", t, 6, 0.0, 0, 1, oid))) for dt in (4, 5)},
    6: ("universal", lambda s, t: s.futures_snapshots(dict(symbol="IF", time=t, last=3000.0, bids=[(2999.0, 5)],
                                                            offers=[(3001.0, 5)])),
        lambda s, t: s.orders(("IF", t, 5, 2900.0, 1, 1))[0],
        lambda s, t, oid: s.orders(("IF", t, 6, 0.0, 0, 1, oid))),
    **{dt: ("universal", lambda s, t: s.bars(("IF", t, 3000.0, 2990.0, 3010.0, 3000.0, 1000)),
            lambda s, t: s.orders(("IF", t, 5, 2900.0, 1, 1))[0],
            lambda s, t, oid: s.orders(("IF", t, 6, 0.0, 0, 1, oid))) for dt in (7, 8)},
    13: ("universal", lambda s, t: insert_snapshots(s, ("BTC", t, 100.0, [(99.0, 1)], [(101.0, 1)])),
         lambda s, t: insert_orders(s, ("BTC", t, 5, 90.0, 1, 1))[0],
         lambda s, t, oid: insert_orders(s, ("BTC", t, 6, 0.0, 0, 1, oid))),
    **{dt: ("universal", lambda s, t: insert_bars(s, ("BTC", t, 100.0, 99.0, 101.0, 100.0, 10)),
            lambda s, t: insert_orders(s, ("BTC", t, 5, 90.0, 1, 1))[0],
            lambda s, t, oid: insert_orders(s, ("BTC", t, 6, 0.0, 0, 1, oid))) for dt in (14, 15)},
}
BARS = (4, 5, 7, 8, 14, 15)


@pytest.mark.parametrize("data_type, latency", [(dt, None) for dt in SIMULATORS] +
                         [(dt, 100.0) for dt in SIMULATORS if dt not in BARS])
@pytest.mark.parametrize("quoted", [False, True], ids=["before the first quote", "after a quote"])
def test_a_cancel_sent_with_its_order_cancels_it(data_type, latency, quoted):
    exchange, quote, buy, cancel = SIMULATORS[data_type]
    s = make_sim(data_type, exchange, outputRejectDetails=1.0, **({} if latency is None else {"latency": latency}))
    if quoted:
        quote(s, "09:59:00.000")
    oid = buy(s, "10:00:00.000")
    cancel(s, "10:00:00.000", oid)
    quote(s, "10:00:01.000")
    rows = fills_of(s, oid, ("OrderStatus", "rejectInfo"))
    # A crypto order is reported accepted before it is cancelled.
    assert rows == ([(4, ""), (2, "")] if data_type >= 13 else [(2, "")])
    assert s.sim.get_open_orders().to_pandas().empty


# An order at 10:00:00 and then a quote stamped 09:59:30: the quote is older than the order
# and does not reach it (the order waits for a quote of its own time; a buy at the market
# would not fill on it). The cancel stamped 10:00:00 that follows is still sent in the
# order's own moment and cancels it (before the mending every simulator took any quote in
# between as reaching the order and refused the cancel as not later than it). A quote
# stamped 10:00:00.500 does reach the order (it books it), and the cancel after it is
# refused (on day bars the order's day bar used it up: the cancel finds nothing); so is it
# after any quote on crypto snapshots without latency, where an order acts at once and
# every later quote reaches it (the 09:59:30 snapshot would fill it).
TOO_EARLY = "The cancelation of an order must be made later than the order time."
UNKNOWN = "The order to be canceled does not exist or has been fully traded."


@pytest.mark.parametrize("data_type, latency", [(dt, None) for dt in SIMULATORS] +
                         [(dt, 100.0) for dt in SIMULATORS if dt not in BARS])
@pytest.mark.parametrize("between", ["09:59:30.000", "10:00:00.500"])
def test_a_same_moment_cancel_is_refused_only_after_a_quote_that_reached_the_order(data_type, latency, between):
    exchange, quote, buy, cancel = SIMULATORS[data_type]
    s = make_sim(data_type, exchange, outputRejectDetails=1.0, **({} if latency is None else {"latency": latency}))
    quote(s, "09:59:00.000")
    oid = buy(s, "10:00:00.000")
    quote(s, between)
    cancel(s, "10:00:00.000", oid)
    quote(s, "10:00:01.000")
    rows = fills_of(s, oid, ("OrderStatus", "rejectInfo"))
    accepted = [(4, "")] if data_type >= 13 else []
    if between == "09:59:30.000" and (data_type, latency) != (13, None):
        assert rows == accepted + [(2, "")]
        assert s.sim.get_open_orders().to_pandas().empty
    elif data_type in (5, 8, 15):
        assert rows[-1] == (-2, UNKNOWN)
    else:
        assert rows[-1] == (-2, TOO_EARLY)
        assert len(s.sim.get_open_orders().to_pandas()) == 1


# ---- a share of a quantity beyond the 64-bit range ------------------------------------------------
# What one order may take is a level's (or a traded total's) quantity times a matching
# ratio. With a level of the largest LONG at ratio 1, or a ratio far above 1, that product
# lies beyond the 64-bit range; the order still takes what it asks for. Before the mending
# the product turned into a negative share and the order got nothing.
BIG = 9_223_372_036_854_775_807


def stock_level(s, qty):
    s.stock_snapshots(dict(symbol="000001", time="10:00:00.000", last=10.0, bids=[(9.99, 1000)], offers=[(10.01, qty)]))
    return s.orders(("000001", "10:00:00.000", 5, 10.01, 1000, 1))[0]


def stock_traded_total(s, qty):
    s.stock_snapshots(dict(symbol="000001", time="10:00:00.000", last=10.0, bids=[(9.99, 1000)], offers=[(10.02, 1000)]))
    oid = s.orders(("000001", "10:00:00.000", 5, 10.0, 1000, 1))[0]
    s.stock_snapshots(dict(symbol="000001", time="10:00:03.000", last=10.0, bids=[(9.99, 1000)],
                           offers=[(10.02, 1000)], totalOffer=qty))
    return oid


def futures_traded_total(s, qty):
    s.futures_snapshots(dict(symbol="IF", time="10:00:00.000", last=10.0, bids=[(9.99, 10)], offers=[(10.02, 10)]))
    oid = s.orders(("IF", "10:00:00.000", 5, 10.0, 10, 1))[0]
    s.futures_snapshots(dict(symbol="IF", time="10:00:03.000", last=10.0, bids=[(9.99, 10)], offers=[(10.02, 10)],
                             totalOffer=qty))
    return oid


def bond_level(s, qty):
    row = ("B1", "X_BOND", ts("10:00:00.000"), [99.0], [500_000], [0], [100.3], [qty], [0], [], [], [], [])
    s.sim.insert_market(table_of(s.quote_schema, [row]))
    return bond_order(s, "10:00:00.000", 1, 100.5, 300_000)


@pytest.mark.parametrize("data_type, exchange, ratio, scenario, qty, fills", [
    (1, "XSHE", {"orderBookMatchingRatio": 1.0}, stock_level, BIG, [(1, 1000, 10.01)]),
    (1, "XSHE", {"orderBookMatchingRatio": 1e12}, stock_level, 10**9, [(1, 1000, 10.01)]),
    (1, "XSHE", {"matchingRatio": 1e12}, stock_traded_total, 10**9, [(1, 1000, 10.0)]),
    (6, "equity", {"matchingRatio": 1e12}, futures_traded_total, 10**9, [(1, 10, 10.0)]),
    (3, "XSHE", {"orderBookMatchingRatio": 1e300}, bond_level, 900_000, [(1, 300_000, 100.3)]),
])
def test_a_share_beyond_the_64_bit_range_fills_the_whole_order(data_type, exchange, ratio, scenario, qty, fills):
    s = make_sim(data_type, exchange, **ratio)
    oid = scenario(s, qty)
    assert fills_of(s, oid, ("OrderStatus", "VolumeTraded", "TradePrice")) == fills
