"""Days before 1970 run by the same clock as any other day: every rule that reads a time of
day (trading hours, the opening call and the close, cancel windows, the futures day
sessions and the commodity day expiry) reads 10:00:30 on 1969.12.31 as 10:00:30. Each
scenario is run on days of 2024 and of 1969 and must give the same rows."""
import pytest

import _corvalithcpp as cv
from simulator_support import make_sim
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
