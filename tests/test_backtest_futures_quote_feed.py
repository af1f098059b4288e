"""The simulator of a futures snapshot or bar backtest sees every quotation row of a
contract before an order of that contract reaches it, however the rows came: an order for
one contract sent from another contract's callback, rows carried from one appended table
into the next (the first table gone meanwhile), a new trading day."""
import pytest

import _corvalithcpp as cv
from backtest_support import append_in_tables, backtest_runtime, no_engines_left, value  # noqa: F401 (fixtures)
from futures_support import FuturesStrategy, bar, bars, futures_config, snapshot, snapshots

A, B = "IF2401", "RB2401"


def quote(symbol, time, price):
    """A snapshot whose best offer (10 lots) and last price are `price`."""
    return snapshot(symbol, time, price, bids=[(price - 1.0, 10)], offers=[(price, 10)])


# Rows of one timestamp come in varying contract orders; B's price moves at every row.
ROWS = [quote(A, "09:30:00.000", 100.0), quote(B, "09:30:00.000", 100.0),
        quote(B, "09:30:03.000", 101.0), quote(A, "09:30:03.000", 100.0),
        quote(A, "09:30:06.000", 100.0), quote(B, "09:30:06.000", 102.0),
        quote(B, "09:30:09.000", 103.0), quote(A, "09:30:09.000", 100.0),
        quote(B, "09:30:12.000", 104.0), quote(A, "09:30:12.000", 100.0)]


class CrossOrders(FuturesStrategy):
    """Buys one lot of B (at 110, or at the market) from A's callback at the times given
    ("HH:MM:SS", or "D HH:MM:SS" on day D of January 2024)."""

    def __init__(self, when, data_type=1, order_type=5, **config):
        self.when, self.order_type = set(when), order_type
        super().__init__(futures_config(data_type, **config))

    def on_market(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        symbols = [value(msg["symbol"])] if "symbol" in msg else [value(s) for s, _ in msg.items()]
        stamp = str(value(self.now))
        if A in symbols and (stamp[11:19] in self.when or f"{int(stamp[8:10])} {stamp[11:19]}" in self.when):
            self.submit(B, 110.0 if self.order_type == 5 else 0.0, 1, 1, self.order_type)

    def fills(self):
        return [(str(t["tradeTime"])[8:19], t["tradePrice"]) for t in self.trades]


@pytest.mark.parametrize("cuts", [[], [4], [6], [3, 7]], ids=["one table", "cut at a time", "cut within a time",
                                                              "three tables"])
def test_an_order_from_another_contracts_callback_fills_at_the_latest_row(backtest_runtime, no_engines_left, cuts):
    s = CrossOrders(["09:30:06", "09:30:12"])
    append_in_tables(s.engine, snapshots, ROWS, cuts)
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.fills() == [("02 09:30:06", 102.0), ("02 09:30:12", 104.0)]


@pytest.mark.parametrize("futures_type", ["equity", "commodity"])
def test_orders_on_a_second_day_fill_at_that_days_rows(backtest_runtime, no_engines_left, futures_type):
    s = CrossOrders(["2 09:30:06", "3 09:30:09"], futuresType=futures_type)
    days = []
    for day, shift in ((2, 0.0), (3, 5.0)):
        for r in ROWS:
            symbol, time, price = r[0], r[2], r[4]
            days.append(quote(symbol, f"{day} {time[-12:]}", price + shift))
    s.feed(*days)
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.fills() == [("02 09:30:06", 102.0), ("03 09:30:09", 108.0)]


@pytest.mark.parametrize("data_type", [3, 4], ids=["minute bars", "day bars"])
def test_a_market_order_from_another_contracts_bar_fills_at_the_contracts_latest_bar(backtest_runtime,
                                                                                   no_engines_left, data_type):
    when = (lambda d: f"{d} 15:00:00.000") if data_type == 4 else (lambda d: f"2 09:3{d - 1}:00.000")
    rows = [bar(A, when(2), 100.0), bar(B, when(2), 100.0), bar(B, when(3), 105.0), bar(A, when(3), 100.0),
            bar(A, when(4), 100.0), bar(B, when(4), 107.0)]
    s = CrossOrders(["3 15:00:00"] if data_type == 4 else ["09:32:00"], data_type=data_type, order_type=0)
    cv.plugin_backtest_appendQuotationMsg(s.engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert [p for _, p in s.fills()] == [105.0]


def moving_limit_rows(data_type):
    """A and B each timestamp (in varying orders), B's limit up price moving every time:
    105, 103, 105, 103, 105 (bars: B's low reaches 103 at the times of 103); A's limit up
    is 110 (bars: none)."""
    rows = []
    for k in range(5):
        up = 103.0 if k % 2 else 105.0
        if data_type == 1:
            time = f"09:30:{3 * k:02d}.000"
            a, b = quote(A, time, 100.0), snapshot(B, time, 100.0, offers=[(100.0, 10)], up=up, down=90.0)
        else:
            time = f"2 09:3{k}:00.000"
            a, b = bar(A, time, 100.0), bar(B, time, 103.4 if k % 2 else 100.0, up=up, down=90.0)
        rows += [a, b] if k % 2 else [b, a]
    return rows


@pytest.mark.parametrize("cuts", [[], [3, 7]], ids=["one table", "three tables"])
@pytest.mark.parametrize("data_type", [1, 3], ids=["snapshots", "minute bars"])
def test_matching_mode_3_checks_an_order_against_the_contracts_latest_limits(backtest_runtime, no_engines_left,
                                                                           data_type, cuts):
    # B bought from A's callback at every time: refused where B's latest limit up is 103,
    # as the price (104) is above it or (bars, at 102) B's low reaches it.
    class Buys(CrossOrders):
        def on_market(self, ctx, msg, ind):
            self.now = ctx["tradeTime"]
            symbols = [value(msg["symbol"])] if "symbol" in msg else [value(s) for s, _ in msg.items()]
            if A in symbols:
                self.ids.append(self.submit(B, 104.0 if data_type == 1 else 102.0, 1, 1)[0])

    s = Buys([], data_type=data_type, matchingMode=cv.Int(3))
    s.ids = []
    append_in_tables(s.engine, snapshots if data_type == 1 else bars, moving_limit_rows(data_type), cuts)
    cv.plugin_backtest_appendEndMarker(s.engine)
    refused = [any(o["status"] == -1 for o in s.orders if o["orderId"] == i) for i in s.ids]
    assert refused == [False, True, False, True, False]
