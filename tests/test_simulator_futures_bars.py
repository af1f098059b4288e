"""Futures minute-bar and day-bar simulation: the price scale by exchange, direction codes,
the volume share of a bar, the futures cancel windows, cancels on day bars, the commodity day
expiry on every trading day (forgotten by a reset, as in the snapshot engine), and bars without volume."""
import pytest

import _corvalithcpp as cv
from simulator_support import make_sim, open_orders, rows_of

COMMODITY_WINDOW = "An order cannot be canceled in [20:59, 21:00] or [08:59, 09:00]."
UNKNOWN = "The order to be canceled does not exist or has been fully traded."


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_futures_bars_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def test_universal_prices_keep_five_decimals():
    s = make_sim(7, "universal")
    s.bars(("IF", "10:00:00.000", 3.2, 3.1, 3.3, 3.2, 100))
    oid, = s.orders(("IF", "10:00:30.000", 5, 3.14159, 1, 1))
    s.bars(("IF", "10:01:00.000", 3.2, 3.1, 3.3, 3.2, 100))
    assert rows_of(s, oid, "LimitPrice") == [(1, 1, 3.14159, 3.14159)]


def test_direction_code_four_is_a_buy_shown_as_one_in_results_and_four_in_open_orders():
    s = make_sim(7, "commodity")
    s.bars(("IF", "10:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    oid, = s.orders(("IF", "10:00:30.000", 5, 100.0, 3, 4))
    s.bars(("IF", "10:01:00.000", 100.0, 99.0, 101.0, 100.0, 2))
    df = s.results()
    assert list(df["Direction"]) == [1] and rows_of(s, oid) == [(0, 2, 100.0)]
    oo = open_orders(s)
    assert list(zip(oo["orderId"], oo["direction"], oo["openQty"])) == [(oid, 4, 1)]


@pytest.mark.parametrize("volume, outcome", [(5, [(0, 2, 100.0)]), (None, []), (0, [])])
def test_a_bar_fills_a_share_of_its_volume(volume, outcome):
    s = make_sim(7, "universal", orderBookMatchingRatio=0.5)
    s.bars(("IF", "10:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    oid, = s.orders(("IF", "10:00:30.000", 5, 100.0, 3, 1))
    s.bars(("IF", "10:01:00.000", 100.0, 99.0, 101.0, 100.0, volume))
    assert rows_of(s, oid) == outcome
    assert list(open_orders(s)["openQty"]) == [3 - sum(r[1] for r in outcome)]


@pytest.mark.parametrize("exchange, cancel_at, refusal", [
    ("commodity", "20:59:30.000", COMMODITY_WINDOW),
    ("equity", "14:58:00.000", "An order cannot be canceled in [9:20, 9:25] or [14:57, 15:00]."),
    ("universal", "20:59:30.000", None),
])
def test_cancel_windows(exchange, cancel_at, refusal):
    s = make_sim(7, exchange, outputRejectDetails=1.0)
    s.bars(("IF", "14:50:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    oid, = s.orders(("IF", "14:50:30.000", 5, 90.0, 1, 1))
    s.bars(("IF", "14:51:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    s.orders(("IF", cancel_at, 6, 0.0, 0, 1, oid))
    s.bars(("IF", cancel_at[:-3] + "900", 100.0, 99.0, 101.0, 100.0, 100))
    got = rows_of(s, oid, "rejectInfo")
    assert got == ([(-2, 0, 0.0, refusal)] if refusal else [(2, 1, 0.0, "")])


def test_day_bars_apply_a_cancel_at_once():
    s = make_sim(8, "commodity", outputRejectDetails=1.0)
    oid, = s.orders(("IF", "09:00:00.000", 5, 90.0, 2, 1))
    s.bars(("IF", "10:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert rows_of(s, oid) == [(2, 2, 0.0)]      # a day bar: not filled at 90, cancelled
    s.orders(("IF", "15:00:00.000", 6, 0.0, 0, 1, oid))
    assert rows_of(s, oid, "rejectInfo")[-1] == (-2, 0, 0.0, UNKNOWN)


def test_commodity_expiry_on_the_first_bar_of_every_day_session():
    s = make_sim(7, "commodity")
    s.bars(("IF", "2 20:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    night, = s.orders(("IF", "2 21:30:00.000", 5, 90.0, 1, 1))
    s.bars(("IF", "2 21:31:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert list(open_orders(s)["orderId"]) == [night]
    s.bars(("IF", "3 09:01:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert rows_of(s, night) == [(2, 1, 0.0)]          # effective before 08:55 of day 3
    day, = s.orders(("IF", "3 10:00:00.000", 5, 90.0, 1, 1))
    s.bars(("IF", "3 10:01:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    s.bars(("IF", "3 14:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert rows_of(s, day) == []                       # the same trading day
    s.bars(("IF", "4 09:01:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert rows_of(s, day) == [(2, 1, 0.0)]            # the next day as the first
    assert open_orders(s).empty


@pytest.mark.parametrize("data_type", [7, 6])   # futures bars, and snapshots alike
def test_reset_forgets_the_day_whose_orders_expired(data_type):
    def quote(s, time):
        if data_type == 7:
            s.bars(("IF", time, 100.0, 99.0, 101.0, 100.0, 100))
        else:
            s.futures_snapshots(dict(symbol="IF", time=time, last=100.0, bids=[(99.0, 5)], offers=[(101.0, 5)]))
    s = make_sim(data_type, "commodity")
    quote(s, "3 09:01:00.000")                        # day 3's expiry runs (nothing to expire)
    s.sim.reset(False)
    oid, = s.orders(("IF", "3 08:30:00.000", 5, 90.0, 1, 1))
    quote(s, "3 09:05:00.000")                        # as on a new handler, day 3's expiry runs again
    assert [r[:2] for r in rows_of(s, oid)] == [(2, 1)]
    assert open_orders(s).empty


def test_equity_has_no_expiry_and_no_trading_hours():
    s = make_sim(7, "equity")
    s.bars(("IF", "2 20:00:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    oid, = s.orders(("IF", "2 21:30:00.000", 5, 99.5, 1, 1))
    s.bars(("IF", "3 09:01:00.000", 100.0, 99.0, 101.0, 100.0, 100))
    assert rows_of(s, oid) == [(1, 1, 99.5)]


def test_futures_bar_rows_reach_their_handlers_by_symbol():
    s = make_sim(7, "universal")
    s.bars(("IF", "10:00:00.000", 100.0, 99.0, 101.0, 100.0, 100), ("IC", "10:00:00.000", 50.0, 49.0, 51.0, 50.0, 1))
    a, b = s.orders(("IF", "10:00:30.000", 5, 99.5, 1, 1), ("IC", "10:00:30.000", 5, 49.5, 3, 1))
    s.bars(("IF", "10:01:00.000", 100.0, 99.0, 101.0, 100.0, 100), ("IC", "10:01:00.000", 50.0, 49.0, 51.0, 50.0, 1))
    assert rows_of(s, a) == [(1, 1, 99.5)] and rows_of(s, b) == [(0, 1, 49.5)]
