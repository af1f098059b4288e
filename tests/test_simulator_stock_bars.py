"""Stock minute-bar and day-bar simulation: the order checks (lot sizes by board, trading
hours, price limits), fills against a bar (price, volume cap, limit-up and limit-down
bars), market orders, the flow of orders and cancels across bars, the open-order table,
the order-trade flag, and concurrent use of one simulator from several threads."""

import pandas as pd
import pytest

import _corvalithcpp as cv
from simulator_support import make_sim, run_side_by_side

QTY = "The order qty does not match the requirements."
HOURS = "User orders must be placed during trading hours."


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_bars_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def rows_of(s, order_id):
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    cols = ["OrderStatus", "VolumeTraded", "TradePrice"] + (["rejectInfo"] if "rejectInfo" in df else [])
    return [tuple(r) for r in df[cols].itertuples(index=False)]


# ---- order checks ---------------------------------------------------------------------------


@pytest.mark.parametrize("exchange, symbol, side, qty, data_type, refused", [
    ("XSHG", "688001", 1, 150, 4, True),       # star board: at least 200
    ("XSHG", "688001", 1, 200, 4, False),
    ("XSHG", "688001", 1, 100_001, 4, True),   # at most 100,000 for a limit order on minute bars ...
    ("XSHG", "688001", 1, 100_001, 5, False),  # ... and no maximum on day bars
    ("XSHE", "000001", 1, 150, 4, True),       # ordinary board: buys in lots of 100
    ("XSHE", "000001", 2, 150, 4, False),      # sells of any size
    ("XSHE", "123001", 1, 15, 4, True),        # Shenzhen "12": multiples of 10
    ("XSHE", "123001", 2, 20, 4, False),
    ("XSHG", "113001", 2, 15, 4, True),        # Shanghai "11": multiples of 10
])
def test_quantity_rules_by_board(exchange, symbol, side, qty, data_type, refused):
    s = make_sim(data_type, exchange, outputRejectDetails=1.0)
    price = 10.5 if side == 1 else 9.5
    bar = (symbol, "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 10_000_000)
    if data_type == 5:
        s.orders((symbol, "09:00:00.000", 5, price, qty, side))
        s.bars(bar)
    else:
        s.bars(bar)
        s.orders((symbol, "10:00:30.000", 5, price, qty, side))
        s.bars((symbol, "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 10_000_000))
    first = rows_of(s, 1)[0]
    if refused:
        assert first == (-1, 0, 0.0, QTY)
    else:
        assert first[0] == 1 and first[1] == qty


def test_star_board_market_order_maximum_on_minute_bars():
    s = make_sim(4, "XSHG", outputRejectDetails=1.0)
    s.bars(("688001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 10_000_000))
    s.orders(("688001", "10:00:30.000", 0, 0.0, 50_001, 1), ("688001", "10:00:40.000", 0, 0.0, 50_000, 1))
    assert rows_of(s, 1) == [(-1, 0, 0.0, QTY)]
    assert rows_of(s, 2) == [(1, 50_000, 10.0, "")]


@pytest.mark.parametrize("moment, refused", [("15:00:00.000", True), ("14:59:59.999", False)])
def test_trading_hours_on_minute_bars(moment, refused):
    # Match mode 2 matches an order at once at a bar of its own time, so only the order's
    # own effective time is judged.
    s = make_sim(4, matchingMode=2.0, outputRejectDetails=1.0)
    s.bars(("000001", moment, 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", moment, 5, 10.0, 100, 1))
    assert rows_of(s, 1) == ([(-1, 0, 0.0, HOURS)] if refused else [(1, 100, 10.0, "")])


def test_a_bar_at_the_close_refuses_resting_orders():
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "14:58:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "14:58:30.000", 5, 9.0, 100, 1))
    s.bars(("000001", "14:59:00.000", 10.0, 9.8, 10.3, 10.0, 1000))  # rests: low above its price
    s.bars(("000001", "15:00:00.000", 10.0, 8.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(-1, 0, 0.0, HOURS)]


def test_day_bars_make_no_hours_test():
    s = make_sim(5)
    s.orders(("000001", "1 20:00:00.000", 0, 0.0, 100, 1))   # the evening before the bar
    s.bars(("000001", "15:00:00.000", 10.0, 9.8, 10.3, 10.1, 1000))
    assert rows_of(s, 1) == [(1, 100, 10.1)]


# ---- fills against a bar -----------------------------------------------------------------------


@pytest.mark.parametrize("side, filled, status", [(1, 200, 0), (2, 250, 0)])
def test_fill_is_capped_by_bar_volume_and_rounded_to_lots(side, filled, status):
    s = make_sim(4, orderBookMatchingRatio=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    price = 10.5 if side == 1 else 9.5
    s.orders(("000001", "10:00:30.000", 5, price, 300, side))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 250))
    # A limit order fills at its own price.
    assert rows_of(s, 1) == [(status, filled, price)]
    assert list(s.sim.get_open_orders().to_pandas()["openQty"]) == [300 - filled]


def test_ratio_spreads_a_fill_over_bars():
    s = make_sim(4, orderBookMatchingRatio=0.1)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, 10.5, 500, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 10.2, 10.3, 10.0, 1000))
    s.bars(("000001", "10:02:00.000", 10.0, 10.2, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(0, 100, 10.5), (0, 100, 10.5)]


@pytest.mark.parametrize("side, price, bar", [
    (1, 11.0, (11.0, 11.0, 11.0, 11.0, 1000, 11.0, 9.0)),  # one-price limit-up bar: no buy fills
    (2, 9.0, (9.0, 9.0, 9.0, 9.0, 1000, 11.0, 9.0)),       # one-price limit-down bar: no sell fills
    (1, 10.1, (10.0, 10.2, 10.3, 10.2, 1000, 11.0, 9.0)),  # a buy below the bar's low waits
])
def test_no_fill_at_a_limit_bar_or_beyond_the_price(side, price, bar):
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, price, 100, side))
    s.bars(("000001", "10:01:00.000", *bar))
    assert rows_of(s, 1) == []
    assert len(s.sim.get_open_orders()) == 1


@pytest.mark.parametrize("volume", [None, -100, 0])
def test_bar_without_volume_fills_nothing(volume):
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, 10.5, 100, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, volume))
    s.orders(("000001", "10:01:30.000", 0, 0.0, 100, 1))  # a market order is cancelled whole
    assert rows_of(s, 1) == []
    assert rows_of(s, 2) == [(2, 100, 0.0)]


def test_market_order_fills_at_the_close_and_the_rest_is_cancelled():
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.05, 300))
    s.orders(("000001", "10:00:30.000", 0, 0.0, 1000, 1))
    assert rows_of(s, 1) == [(0, 300, 10.05), (2, 700, 0.0)]
    assert s.results()["LimitPrice"].tolist() == [10.05, 10.05]  # the close stands in for a price


# A bar whose prices are null has no close (nor open) to stand in for a market order's
# price: the order is cancelled whole and shows no price, not the null marker as one.
@pytest.mark.parametrize("data_type, exchange, sym, mode", [(4, "XSHE", "000001", 1.0), (5, "XSHE", "000001", 1.0),
                                                            (5, "XSHE", "000001", 2.0), (7, "equity", "IF", 1.0),
                                                            (8, "equity", "IF", 1.0)])
def test_market_order_meeting_a_bar_without_prices_is_cancelled_without_a_price(data_type, exchange, sym, mode):
    s = make_sim(data_type, exchange, matchingMode=mode)
    if data_type in (4, 7):  # minute bars: the market order meets the latest bar
        s.bars((sym, "10:00:00.000", None, None, None, None, 1000))
        s.orders((sym, "10:00:30.000", 0, 0.0, 100, 1))
    else:  # day bars: the order waits for the first bar at or after it
        s.orders((sym, "10:00:30.000", 0, 0.0, 100, 1))
        s.bars((sym, "15:00:00.000", None, None, None, None, 1000))
    assert rows_of(s, 1) == [(2, 100, 0.0)]
    assert s.results()["LimitPrice"].tolist() == [0.0]


def test_bar_price_limits_refuse_an_order_beyond_them():
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000, 11.0, 9.0))
    s.orders(("000001", "10:00:30.000", 5, 11.5, 100, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000, 11.0, 9.0))
    assert rows_of(s, 1) == [(-1, 0, 0.0, "The user order price cannot be greater than upLimitPrice or less than "
                                          "downLimitPrice.")]


# ---- the flow of orders across bars ---------------------------------------------------------------


@pytest.mark.parametrize("mode, price", [(1.0, 10.1), (2.0, 10.0)])
def test_day_bar_order_before_the_first_bar_meets_its_close_or_open(mode, price):
    s = make_sim(5, matchingMode=mode)
    s.orders(("000001", "09:00:00.000", 0, 0.0, 500, 1))
    assert rows_of(s, 1) == []
    s.bars(("000001", "15:00:00.000", 10.0, 9.8, 10.3, 10.1, 300))
    assert rows_of(s, 1) == [(0, 300, price), (2, 200, 0.0)]
    assert len(s.sim.get_open_orders()) == 0  # day-bar orders never rest


def test_minute_bar_market_order_before_any_bar_is_refused():
    s = make_sim(4, outputRejectDetails=1.0)
    s.orders(("000001", "10:00:30.000", 0, 0.0, 100, 1))
    assert rows_of(s, 1) == [(-1, 0, 0.0, "There are no available quotes earlier than the market order time when "
                                          "dataType is 4.")]


def test_limit_order_waits_for_the_next_bar_in_mode_1_and_fills_at_the_close_in_mode_2():
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, 10.5, 100, 1))
    assert rows_of(s, 1) == []
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(1, 100, 10.5)]

    s2 = make_sim(4, matchingMode=2.0)
    s2.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s2.orders(("000001", "10:00:00.000", 5, 10.5, 100, 1))
    assert rows_of(s2, 1) == [(1, 100, 10.5)]


def test_one_bar_fills_booked_and_newly_effective_orders_in_book_order():
    # Orders 1 and 2 rest from an earlier bar; 3 to 6 take effect at the 10:02 bar. That
    # bar fills the sells by ascending price, then the buys by descending price and time,
    # whichever of them were booked before; the part of 3 left by the volume cap rests.
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:10.000", 5, 9.9, 100, 1), ("000001", "10:00:10.000", 5, 10.2, 100, 2))
    s.bars(("000001", "10:01:00.000", 10.0, 10.0, 10.1, 10.0, 1000))
    assert len(s.results()) == 0
    s.orders(("000001", "10:01:10.000", 5, 10.0, 300, 1), ("000001", "10:01:10.000", 5, 9.95, 100, 1),
             ("000001", "10:01:10.000", 5, 10.15, 100, 2), ("000001", "10:01:10.000", 5, 9.9, 100, 1))
    s.bars(("000001", "10:02:00.000", 10.0, 9.8, 10.3, 10.0, 200))
    s.bars(("000001", "10:03:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    df = s.results()
    assert list(zip(df["OrderSysID"], df["OrderStatus"], df["VolumeTraded"], df["TradePrice"])) == [
        (5, 1, 100, 10.15), (2, 1, 100, 10.2), (3, 0, 200, 10.0), (4, 1, 100, 9.95), (1, 1, 100, 9.9),
        (6, 1, 100, 9.9), (3, 1, 100, 10.0)]
    assert s.sim.get_open_orders("000001").to_pandas().empty


def test_cancel_reaches_an_order_that_took_effect_at_the_same_bar():
    # The bar at 10:04 applies, in time order: order 1 (10:03:10), its cancel (10:03:20),
    # order 2 (10:03:30). The cancel finds order 1 although no bar has passed over it yet.
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "10:03:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:03:10.000", 5, 9.0, 100, 1), ("000001", "10:03:20.000", 6, 0.0, 0, 1, 1),
             ("000001", "10:03:30.000", 5, 9.0, 200, 1))
    s.bars(("000001", "10:04:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(2, 100, 0.0, "")]
    assert s.sim.get_open_orders("000001").to_pandas()["orderId"].tolist() == [2]


def test_every_row_of_a_long_order_table_keeps_its_own_values():
    # 2,500 orders (more than two blocks of rows are read at a time), each with its own
    # price, quantity, time and direction: the waiting orders show exactly what each row held.
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    rows = []
    for i in range(2500):
        buy = i % 3 != 0
        price = round((9.0 - (i % 97) * 0.01) if buy else (11.0 + (i % 89) * 0.01), 2)
        rows.append(("000001", f"10:00:{10 + i // 1000:02d}.{i % 1000:03d}", 5, price, 100 * (1 + i % 7),
                     1 if buy else 2))
    ids = s.orders(*rows)
    waiting = s.sim.get_open_orders().to_pandas().set_index("orderId")
    assert len(waiting) == 2500
    for oid, (_, t, _, price, qty, direction) in zip(ids, rows):
        row = waiting.loc[oid]
        assert (row["price"], row["totalQty"], row["direction"]) == (price, qty, direction), oid
        assert row["timestamp"] == pd.Timestamp(f"2024-01-02 {t}"), oid


@pytest.mark.parametrize("data_type, message", [
    (4, "An order cannot be canceled in [9:20, 9:25] or [14:57, 15:00]."),
    (5, "The order to be canceled does not exist or has been fully traded."),
])
def test_cancel_in_the_opening_window(data_type, message):
    s = make_sim(data_type, outputRejectDetails=1.0)
    s.bars(("000001", "09:21:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "09:22:00.000", 6, 0.0, 0, 1, 77))
    # Minute bars keep the request until a bar reaches it; day bars apply it on arrival.
    if data_type == 4:
        assert rows_of(s, 77) == []
        s.bars(("000001", "09:23:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 77) == [(-2, 0, 0.0, message)]


def test_cancel_of_a_resting_order_and_its_refusals():
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, 9.0, 300, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000))  # rests
    s.orders(("000001", "10:00:30.000", 6, 0.0, 0, 1, 1),   # same time as the order
             ("000001", "10:01:10.000", 6, 0.0, 0, 1, 1),
             ("000001", "10:01:20.000", 6, 0.0, 0, 1, 1))
    s.bars(("000001", "10:02:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [
        (-2, 0, 0.0, "The cancelation of an order must be made later than the order time."),
        (2, 300, 0.0, ""),
        (-2, 0, 0.0, "The order to be canceled does not exist or has been fully traded."),
    ]


def test_cancel_of_an_order_waiting_for_its_day_bar():
    # On day bars a cancel request acts when it arrives, also on an order still waiting
    # for its bar; one earlier than the order is refused.
    s = make_sim(5, outputRejectDetails=1.0)
    s.orders(("000001", "09:00:00.000", 5, 10.5, 100, 1), ("000001", "09:00:00.000", 5, 10.5, 100, 1),
             ("000001", "09:10:00.000", 6, 0.0, 0, 1, 1), ("000001", "08:59:59.999", 6, 0.0, 0, 1, 2))
    assert rows_of(s, 1) == [(2, 100, 0.0, "")]
    assert rows_of(s, 2) == [(-2, 0, 0.0, "The cancelation of an order must be made later than the order time.")]
    s.bars(("000001", "15:00:00.000", 10.0, 9.8, 10.3, 10.1, 1000))
    assert rows_of(s, 1) == [(2, 100, 0.0, "")]
    assert rows_of(s, 2)[1:] == [(1, 100, 10.5, "")]


def test_a_cancel_sent_with_its_order_reaches_it_while_it_waits_for_the_next_minute_bar():
    # Sent at the latest bar's time, the order waits for the next bar; the cancel sent in
    # the same moment acts at once and cancels it there, before any bar could fill it.
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:00.000", 5, 10.5, 100, 1), ("000001", "10:00:00.000", 6, 0.0, 0, 1, 1))
    assert rows_of(s, 1) == [(2, 100, 0.0, "")]
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(2, 100, 0.0, "")]


@pytest.mark.parametrize("qty", [0, -100])
def test_order_without_quantity_is_refused_when_it_arrives(qty):
    s = make_sim(4, outputRejectDetails=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:30.000", 5, 10.5, qty, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    assert rows_of(s, 1) == [(-1, 0, 0.0, QTY)]


def test_open_orders_list_buys_sells_then_pending():
    s = make_sim(4)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:00:10.000", 5, 11.0, 100, 2), ("000001", "10:00:20.000", 5, 9.0, 200, 1))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 1000))
    s.orders(("000001", "10:01:10.000", 5, 9.5, 300, 1))
    df = s.sim.get_open_orders("000001").to_pandas()
    assert df["orderId"].tolist() == [2, 1, 3]
    assert df["direction"].tolist() == [1, 2, 1]
    assert df["isMatching"].tolist() == [True, True, False]
    assert df["price"].tolist() == [9.0, 11.0, 9.5]


def test_order_trade_flag_and_user_order_id():
    s = make_sim(4, outputOrderTradeFlag=1.0, outputUserOrderId=1.0)
    s.bars(("000001", "10:00:00.000", 10.0, 9.8, 10.3, 10.0, 100))
    # An order older than the latest bar is matched on arrival against it.
    s.orders(("000001", "09:59:30.000", 5, 10.5, 300, 1, 4242))
    s.bars(("000001", "10:01:00.000", 10.0, 9.8, 10.3, 10.0, 100))
    s.orders(("000001", "10:01:30.000", 6, 0.0, 0, 1, 1))
    s.bars(("000001", "10:02:00.000", 10.0, 10.4, 10.6, 10.5, 100))
    df = s.results()
    assert list(zip(df["OrderStatus"], df["VolumeTraded"], df["extraInt"])) == [(0, 100, 2), (0, 100, 1), (2, 100, 3)]
    assert df["extraLong"].tolist() == [4242, 4242, 4242]


def test_price_beyond_the_integer_range_is_an_error():
    s = make_sim(4)
    with pytest.raises(Exception, match="price out of range"):
        s.orders(("000001", "10:00:00.000", 5, 1e300, 100, 1))
    with pytest.raises(Exception, match="price out of range"):
        s.bars(("000001", "10:00:00.000", 10.0, 9.8, 1e300, 10.0, 1000))
    # A null price is no price: a limit order without one is refused, not booked.
    s.orders(("000001", "10:00:00.000", 5, None, 100, 2))
    assert s.sim.get_open_orders().to_pandas().empty and list(s.results()["OrderStatus"]) == [-1]


def test_unsupported_order_type_and_empty_symbol_are_refused():
    s = make_sim(4, outputRejectDetails=1.0)
    s.orders(("000001", "10:00:00.000", 3, 10.0, 100, 1), ("", "10:00:00.000", 5, 10.0, 100, 1))
    assert rows_of(s, 1) == [(-1, 0, 0.0, "order type must be 0, 5 or 6.")]
    assert rows_of(s, 2) == [(-1, 0, 0.0, "The symbol for the user order must not be empty.")]


# ---- concurrent use ------------------------------------------------------------------------------------


def test_bars_and_orders_from_two_threads():
    s = make_sim(4)
    errors = []
    ids = []
    minutes = 120

    def feed_bars():
        try:
            for m in range(minutes):
                t = f"{10 + m // 60:02d}:{m % 60:02d}:00.000"
                s.bars(("000001", t, 10.0, 9.8, 10.3, 10.0, 1000))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def send_orders():
        try:
            for m in range(minutes):
                t = f"{10 + m // 60:02d}:{m % 60:02d}:30.000"
                ids.extend(s.orders(("000001", t, 5, 10.5 if m % 2 else 9.0, 100, 1)))
                s.sim.get_open_orders()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    run_side_by_side(feed_bars, send_orders)
    assert errors == []
    assert sorted(ids) == list(range(1, minutes + 1))
    df = s.results()
    filled = set(df[df["OrderStatus"] == 1]["OrderSysID"])
    open_ids = set(s.sim.get_open_orders().to_pandas()["orderId"])
    assert filled.isdisjoint(open_ids) and filled | open_ids == set(ids)
