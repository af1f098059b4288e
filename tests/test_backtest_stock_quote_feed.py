"""The simulator of a stock snapshot or bar backtest sees every quotation row of a symbol
before an order of that symbol reaches it, however the rows came: an order for one symbol
sent from another symbol's callback, rows carried from one appended table into the next
(the first table gone meanwhile), a new trading day."""
import pytest

import _corvalithcpp as cv
from backtest_support import (RecordingStrategy, append_in_tables, backtest_runtime, bars, create, no_engines_left,  # noqa: F401
                              snapshots, stock_config, trade_details, value)

A, B = "600000.XSHG", "600001.XSHG"


def quote(symbol, time, price):
    """A snapshot whose best offer (1,000 shares) and last price are `price`."""
    return {"symbol": symbol, "time": time, "last": price, "up": 12.0, "down": 8.0, "totalBid": 0, "totalOffer": 0,
            "bids": [(price - 0.01, 1000)], "offers": [(price, 1000)]}


class CrossOrders(RecordingStrategy):
    """Buys 100 of B (at 11.0, or at the market) from A's callback at the times given
    ("HH:MM:SS", or "D HH:MM:SS" on day D of January 2024)."""

    def __init__(self, when, data_type=1, order_type=5):
        super().__init__()
        self.when, self.order_type = set(when), order_type
        market = "onBar" if data_type in (3, 4) else "onSnapshot"
        self.engine = create(stock_config(data_type), onOrder=self.on_order, onTrade=self.on_trade,
                             **{market: self.on_market})

    def on_market(self, ctx, msg, ind):
        if "symbol" in msg:  # one snapshot
            self.now, symbols = msg["timestamp"], [value(msg["symbol"])]
        else:  # the bars of one time, by symbol
            self.now, symbols = ctx["tradeTime"], [value(s) for s, _ in msg.items()]
        stamp = str(value(self.now))
        if A in symbols and (stamp[11:19] in self.when or f"{int(stamp[8:10])} {stamp[11:19]}" in self.when):
            self.submit(B, 100, 11.0 if self.order_type == 5 else 0.0, 1, self.order_type)

    def fills(self):
        details = trade_details(self.engine)
        filled = details[details.orderStatus.isin([0, 1]) & (details.tradeQty > 0)]
        return [(str(t)[8:19], p) for t, p in zip(filled.tradeTime, filled.tradePrice)]


# Rows of one timestamp come in varying symbol orders; B's price moves at every row.
ROWS = [quote(A, "09:30:00.000", 10.0), quote(B, "09:30:00.000", 10.0),
        quote(B, "09:30:03.000", 10.1), quote(A, "09:30:03.000", 10.0),
        quote(A, "09:30:06.000", 10.0), quote(B, "09:30:06.000", 10.2),
        quote(B, "09:30:09.000", 10.3), quote(A, "09:30:09.000", 10.0),
        quote(B, "09:30:12.000", 10.4), quote(A, "09:30:12.000", 10.0)]


@pytest.mark.parametrize("cuts", [[], [4], [6], [3, 7]], ids=["one table", "cut at a time", "cut within a time",
                                                              "three tables"])
def test_an_order_from_another_symbols_callback_fills_at_the_latest_row(backtest_runtime, no_engines_left, cuts):
    s = CrossOrders(["09:30:06", "09:30:12"])
    append_in_tables(s.engine, snapshots, ROWS, cuts)
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.fills() == [("02 09:30:06", 10.2), ("02 09:30:12", 10.4)]


def test_orders_on_a_second_day_fill_at_that_days_rows(backtest_runtime, no_engines_left):
    s = CrossOrders(["2 09:30:06", "3 09:30:09"])
    days = [dict(r, time=f"{day} {r['time']}", last=r["last"] + shift, offers=[(p + shift, q) for p, q in r["offers"]],
                 bids=[(p + shift, q) for p, q in r["bids"]])
            for day, shift in ((2, 0.0), (3, 0.5)) for r in ROWS]
    cv.plugin_backtest_appendQuotationMsg(s.engine, snapshots(*days))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert s.fills() == [("02 09:30:06", 10.2), ("03 09:30:09", 10.8)]


@pytest.mark.parametrize("data_type", [3, 4], ids=["minute bars", "day bars"])
def test_a_market_order_from_another_symbols_bar_fills_at_the_symbols_latest_bar(backtest_runtime, no_engines_left,
                                                                                 data_type):
    day = (lambda d, t: f"{d} {t}") if data_type == 4 else (lambda d, t: f"2 09:3{d - 1}:00.000")
    bar = lambda symbol, d, price: (symbol, day(d, "15:00:00.000"), price, price, price, price, 10000, 12.0, 8.0)  # noqa: E731
    rows = [bar(A, 2, 10.0), bar(B, 2, 10.0), bar(B, 3, 10.5), bar(A, 3, 10.0), bar(A, 4, 10.0), bar(B, 4, 10.7)]
    s = CrossOrders(["3 15:00:00"] if data_type == 4 else ["09:32:00"], data_type=data_type, order_type=0)
    cv.plugin_backtest_appendQuotationMsg(s.engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert [p for _, p in s.fills()] == [10.5]


def test_an_order_sent_while_the_simulator_fills_another_symbol_keeps_both_symbols_quotes(backtest_runtime,
                                                                                         no_engines_left):
    # With a latency of 1 s an order rests until the next snapshot of its symbol, which
    # fills it against the symbol's snapshot before. A's first fill (in the middle of A's
    # 09:30:06 snapshot) sends a buy of B, whose 09:30:06 row came first.
    class Chain(RecordingStrategy):
        def __init__(self):
            super().__init__()
            self.engine = create(stock_config(1, latency=cv.Int(1000)), onSnapshot=self.on_snapshot,
                                 onOrder=self.on_order, onTrade=self.on_trade)

        def on_snapshot(self, ctx, msg, ind):
            self.now = msg["timestamp"]
            stamp = str(value(self.now))[11:19]
            if value(msg["symbol"]) == A and stamp in ("09:30:03", "09:30:06"):
                self.submit(A, 100, 11.0 if stamp == "09:30:06" else 10.0, 1)

        def on_trade(self, ctx, trades):
            super().on_trade(ctx, trades)
            if len(self.trades) == 1:
                self.submit(B, 100, 11.0, 1)

    s = Chain()
    cv.plugin_backtest_appendQuotationMsg(s.engine, snapshots(
        quote(A, "09:30:00.000", 10.0), quote(B, "09:30:00.000", 10.0),
        quote(A, "09:30:03.000", 10.0), quote(B, "09:30:03.000", 10.1),
        quote(B, "09:30:06.000", 10.2), quote(A, "09:30:06.000", 10.05),
        quote(B, "09:30:09.000", 10.3), quote(A, "09:30:09.000", 10.4),
        quote(A, "09:30:12.000", 10.4)))
    cv.plugin_backtest_appendEndMarker(s.engine)
    details = trade_details(s.engine)
    filled = details[details.orderStatus.isin([0, 1]) & (details.tradeQty > 0)]
    assert list(zip(filled.symbol, filled.tradePrice)) == [(A, 10.0), (B, 10.2), (A, 10.05)]
