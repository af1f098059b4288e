"""Days before 1970 run by the same clock as any other day: every rule that reads a time of
day (trading hours, the opening call and the close, cancel windows, the futures day
sessions and the commodity day expiry) reads 10:00:30 on 1969.12.31 as 10:00:30. Each
scenario is run on days of 2024 and of 1969 and must give the same rows."""
import re

import pytest

import _corvalithcpp as cv
from crypto_support import insert_orders, snapshot_rows
from simulator_support import BAR_QUOTE, CRYPTO_BAR_QUOTE, CRYPTO_SNAPSHOT_QUOTE, make_sim, table_of
from simulator_support import tick_order as tick

DAYS = {"2024": ("2024.01.02", "2024.01.03"), "1969": ("1969.12.30", "1969.12.31")}


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("simulator_1969_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def book(symbol, time, last=10.0):
    return {"symbol": symbol, "time": time, "last": last, "bids": [(last - 0.01, 1000)], "offers": [(last, 1000)]}


def stock_snapshots(d1, d2):
    s = make_sim(1, "XSHE", outputRejectDetails=1.0)
    s.stock_snapshots(book("000001", f"{d1}T10:00:00.000"))
    s.orders(("000001", f"{d1}T10:00:30.000", 5, 10.0, 100, 1))
    s.stock_snapshots(book("000001", f"{d1}T10:01:00.000"))
    return s


def stock_minute_bars(d1, d2):
    s = make_sim(4, "XSHE", outputRejectDetails=1.0)
    s.bars(("000001", f"{d1}T10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.orders(("000001", f"{d1}T10:00:30.000", 5, 9.95, 300, 1))
    s.bars(("000001", f"{d1}T10:01:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    # A cancel in the closing window is refused; the order rests on.
    s.orders(("000001", f"{d1}T14:58:00.000", 5, 9.0, 100, 1))
    s.orders(("000001", f"{d1}T14:58:30.000", 6, 0.0, 0, 1, 2))
    return s


def stock_ticks(d1, d2):
    s = make_sim(0, "XSHE", outputRejectDetails=1.0)
    s.ticks(tick("000001", f"{d1}T10:00:00.000", 1, 10.0, 1000, False))
    s.orders(("000001", f"{d1}T10:00:30.000", 5, 10.0, 100, 1))
    s.ticks(tick("000001", f"{d1}T10:01:00.000", 2, 9.9, 100, True))
    # Sent in the opening call of the next day, a market order is refused when the
    # continuous session opens.
    s.orders(("000001", f"{d2}T09:16:00.000", 0, 0.0, 100, 1))
    s.ticks(tick("000001", f"{d2}T09:30:00.000", 3, 9.9, 100, True))
    return s


def futures_snapshots(d1, d2):
    s = make_sim(6, "commodity", outputRejectDetails=1.0)
    s.futures_snapshots(book("RB", f"{d1}T10:00:00.000"))
    s.orders(("RB", f"{d1}T10:00:30.000", 5, 10.0, 1, 1, 0, 0),
             ("RB", f"{d1}T10:00:30.000", 5, 9.0, 1, 1, 0, 0))
    s.futures_snapshots(book("RB", f"{d1}T10:01:00.000"))
    # The first quote of the next day session ends the orders of the day before.
    s.futures_snapshots(book("RB", f"{d2}T09:00:00.000"))
    return s


def futures_minute_bars(d1, d2):
    s = make_sim(7, "commodity", outputRejectDetails=1.0)
    s.bars(("RB", f"{d1}T10:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.orders(("RB", f"{d1}T10:00:30.000", 5, 9.95, 3, 1), ("RB", f"{d1}T10:00:30.000", 5, 9.0, 1, 1))
    s.bars(("RB", f"{d1}T10:01:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    s.bars(("RB", f"{d2}T09:00:00.000", 10.0, 9.9, 10.2, 10.1, 1000))
    # A cancel in the commodity window before the day session opens is refused.
    s.orders(("RB", f"{d2}T09:00:10.000", 5, 9.0, 1, 1))
    s.orders(("RB", f"{d2}T08:59:30.000", 6, 0.0, 0, 1, 3))
    return s


SCENARIOS = {"stock snapshots": stock_snapshots, "stock minute bars": stock_minute_bars, "stock ticks": stock_ticks,
             "futures snapshots": futures_snapshots, "futures minute bars": futures_minute_bars}


def rows(s, days):
    """The result rows with their times given as (day index, time of day)."""
    df = s.results()
    at = lambda t: (days.index(t.strftime("%Y.%m.%d")), t.strftime("%H:%M:%S"))  # noqa: E731
    return [(r.OrderSysID, r.OrderStatus, r.VolumeTraded, r.TradePrice, at(r.SendingTime), at(r.TradeTime),
             r.rejectInfo) for r in df.itertuples(index=False)]


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_a_day_before_1970_runs_as_a_day_of_2024(scenario):
    results = {year: rows(SCENARIOS[scenario](*days), days) for year, days in DAYS.items()}
    assert results["1969"] == results["2024"]
    # Each scenario fills an order inside the trading hours, and refuses nothing for hours.
    assert any(status in (0, 1) for _, status, *_ in results["2024"])
    assert not any("trading hours" in reason for *_, reason in results["2024"])


# ---- time 0 and the day bars about it -----------------------------------------------------------
#
# A market keeps time 0 (1970.01.01T00:00:00.000) for "no quotation yet": quotations there
# are refused whole, so a day bar of 1970.01.01 is stamped after its midnight; the days
# before, 1969.12.31 among them, are quoted as any other.

ZERO_REFUSAL = "can't be 1970.01.01T00:00:00.000, the time that stands for no quotation yet."


def crypto_snapshot(time, offer):
    return table_of(CRYPTO_SNAPSHOT_QUOTE, snapshot_rows(("BTC", time, offer, [(offer - 1, 5)], [(offer, 5)])))


def test_a_crypto_snapshot_at_time_0_is_refused_where_one_a_day_later_fills():
    later = make_sim(13, outputRejectDetails=1.0)
    later.sim.insert_market(crypto_snapshot("1970.01.02T00:00:00.000", 101))
    insert_orders(later, ("BTC", "1970.01.02T00:00:00.000", 5, 101, 1, 1))
    assert later.statuses() == [(1, 1, 1)]
    zero = make_sim(13, outputRejectDetails=1.0)
    with pytest.raises(Exception, match=re.escape("The quotation field timestamp " + ZERO_REFUSAL)):
        zero.sim.insert_market(crypto_snapshot("1970.01.01T00:00:00.000", 101))
    # Nothing of it was taken; a millisecond later the same snapshot quotes as any other.
    assert list(zero.sim.symbol_list) == []
    zero.sim.insert_market(crypto_snapshot("1970.01.01T00:00:00.001", 101))
    insert_orders(zero, ("BTC", "1970.01.01T00:00:00.001", 5, 101, 1, 1))
    assert zero.statuses() == [(1, 1, 1)]


def day_bar(data_type, time):
    if data_type == 15:
        return table_of(CRYPTO_BAR_QUOTE, [("BTC", "BINANCE", time, 10.0, 9.9, 10.2, 10.1, 1000, 0, 20.0, 1.0)])
    return table_of(BAR_QUOTE, [("000001", time, 10.0, 9.9, 10.2, 10.1, 1000, 0.0, None, None)])


def day_bar_order(s, time):
    if s.data_type == 15:
        return insert_orders(s, ("BTC", time, 5, 10.1, 1, 1))
    return s.orders(("000001", time, 5, 10.1, 100, 1))


# Stock (5), futures (8) and crypto (15) day bars: the order of 10:00:30 waits for the next
# day's bar. The bar of 1970.01.01 at its midnight refused the order of 1969.12.31 for want
# of quotes; it is refused itself, and the order fills at the bar of that day after it.
@pytest.mark.parametrize("data_type, exchange", [(5, "XSHE"), (8, "commodity"), (15, "XSHE")])
@pytest.mark.parametrize("day, next_day", [("1969.12.30", "1969.12.31"), ("1969.12.31", "1970.01.01"),
                                           ("2025.12.31", "2026.01.01")])
def test_a_day_bar_of_1969_12_31_quotes_its_day(data_type, exchange, day, next_day):
    s = make_sim(data_type, exchange, outputRejectDetails=1.0)
    s.sim.insert_market(day_bar(data_type, f"{day}T00:00:00.000"))
    day_bar_order(s, f"{day}T10:00:30.000")
    if next_day == "1970.01.01":
        with pytest.raises(Exception, match=re.escape("The quotation field tradeTime " + ZERO_REFUSAL)):
            s.sim.insert_market(day_bar(data_type, f"{next_day}T00:00:00.000"))
        assert s.statuses() == []
    s.sim.insert_market(day_bar(data_type, f"{next_day}T00:00:00.001"))
    df = s.results()
    assert list(zip(df.OrderStatus, df.TradePrice.astype(float), df.rejectInfo)) == [(1, 10.1, "")]
    assert [t.strftime("%Y.%m.%d") for t in df.TradeTime] == [next_day]


# The order-book rows of stock ticks fall every outputInterval ms, on 1969.12.31 at the
# times of day of any other day.
@pytest.mark.parametrize("year", DAYS)
def test_order_book_rows_before_1970_fall_on_the_interval(year):
    d1, _ = DAYS[year]
    s = make_sim(0, "XSHE", outputOrderBook=1.0, outputInterval=1000.0)
    for n, clock in enumerate(("10:00:00.500", "10:00:02.300", "10:00:05.100")):
        s.ticks(tick("000001", f"{d1}T{clock}", n + 1, 10.0, 100, True))
    times = [t.strftime("%Y.%m.%d %H:%M:%S.%f") for t in s.snapshot.to_pandas()["time"]]
    assert times == [f"{d1} 10:00:01.000000", f"{d1} 10:00:03.000000"]
