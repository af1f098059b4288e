"""An order a callback sends for the symbol whose fills the simulator is reporting (from
onTrade or onOrder, in the middle of that symbol's quotation) is taken as an order sent at
that moment: it is accepted, rests or fills by the usual rules, and its own results reach
the callbacks after the results that caused it."""
import pytest

import _corvalithcpp as cv
from backtest_support import (RecordingStrategy, backtest_runtime, bars, create, no_engines_left,  # noqa: F401
                              snapshots, stock_config, ticks, trade_details, value)

A, B = "600000.XSHG", "600001.XSHG"


def quote(symbol, time, offer, last=10.0):
    """A snapshot offering 1,000 shares at `offer` and bidding 1,000 one tick below it."""
    return {"symbol": symbol, "time": time, "last": last, "up": 12.0, "down": 8.0, "totalBid": 0, "totalOffer": 0,
            "bids": [(offer - 0.01, 1000)], "offers": [(offer, 1000)]}


def bar(symbol, time, close, low):
    return (symbol, time, close, low, close, close, 10_000, 12.0, 8.0)


# A's price drops to 9.95 at the second time (the two resting buys fill there) and rises
# after; rows by data type: snapshots, minute bars.
FEEDS = {
    1: (lambda rows: snapshots(*rows), "09:30:03", [
        quote(A, "09:30:00.000", 10.0), quote(B, "09:30:00.000", 10.0),
        quote(A, "09:30:03.000", 9.95), quote(B, "09:30:03.000", 10.0),
        quote(A, "09:30:06.000", 10.1), quote(B, "09:30:06.000", 10.2),
        quote(A, "09:30:09.000", 10.3), quote(A, "09:30:12.000", 10.5)]),
    3: (lambda rows: bars(*rows), "09:31:00", [
        bar(A, "09:30:00.000", 10.0, 10.0), bar(B, "09:30:00.000", 10.0, 10.0),
        bar(A, "09:31:00.000", 9.95, 9.95), bar(B, "09:31:00.000", 10.0, 10.0),
        bar(A, "09:32:00.000", 10.1, 10.1), bar(A, "09:33:00.000", 10.3, 10.3)]),
}


class FollowUp(RecordingStrategy):
    """Buys 100 of A at 9.95 twice (so that one report carries several rows) at the first
    quotation; then buys 100 more of A at 11.0, once: from the first fill `hook` hears
    ("onTrade" or "onOrder"), or from the market callback of A's second time ("market")."""

    def __init__(self, data_type, hook, **config):
        super().__init__()
        self.data_type, self.hook, self.started, self.followed = data_type, hook, False, None
        market = "onBar" if data_type in (3, 4) else "onSnapshot"
        self.engine = create(stock_config(data_type, **config), onOrder=self.on_order, onTrade=self.on_trade,
                             **{market: self.on_market})

    def on_market(self, ctx, msg, ind):
        if "symbol" in msg:  # one snapshot
            self.now, symbols = msg["timestamp"], [value(msg["symbol"])]
        else:  # the bars of one time, by symbol
            self.now, symbols = ctx["tradeTime"], [value(s) for s, _ in msg.items()]
        if not self.started:
            self.started = True
            self.submit(A, 100, 9.95, 1)
            self.submit(A, 100, 9.95, 1)
        elif self.hook == "market" and A in symbols and str(value(self.now))[11:19] == FEEDS[self.data_type][1]:
            self.follow(ctx)

    def follow(self, ctx):
        if self.followed is None:
            self.now = ctx["tradeTime"]
            self.followed = self.submit(A, 100, 11.0, 1)[0]

    def on_trade(self, ctx, trades):
        super().on_trade(ctx, trades)
        if self.hook == "onTrade":
            self.follow(ctx)

    def on_order(self, ctx, order):
        super().on_order(ctx, order)
        if self.hook == "onOrder" and self.orders[-1]["status"] in (0, 1):
            self.follow(ctx)

    def run(self):
        table_of_rows, _, rows = FEEDS[self.data_type]
        cv.plugin_backtest_appendQuotationMsg(self.engine, table_of_rows(rows))
        cv.plugin_backtest_appendEndMarker(self.engine)
        return trade_details(self.engine)


@pytest.mark.parametrize("hook", ["onTrade", "onOrder"])
@pytest.mark.parametrize("latency, follow_up", [
    # With no latency the buy takes A's 09:30:03 offer at once; with 1 s it arrives
    # between A's rows and fills at A's next one against the one before.
    (None, ("09:30:03", 9.95)),
    (1000, ("09:30:06", 9.95)),
], ids=["no latency", "latency"])
def test_an_order_sent_while_a_snapshots_fills_are_reported_is_an_order_sent_then(backtest_runtime, no_engines_left,
                                                                                  hook, latency, follow_up):
    config = {} if latency is None else {"latency": cv.Int(latency)}
    nested = FollowUp(1, hook, **config)
    details = nested.run()
    # The same order sent from A's 09:30:03 snapshot, once its fills are through.
    reference = FollowUp(1, "market", **config).run()
    assert details.to_dict("records") == reference.to_dict("records")
    rows = details[details.orderId == nested.followed]
    assert [(str(t)[11:19], p) for t, p in zip(rows.tradeTime, rows.tradePrice)] == [follow_up]
    # The callbacks heard the follow-up's fill once, after the fills that caused it.
    assert [t["orderId"] for t in nested.trades] == [1, 2, nested.followed]
    assert [(o["orderId"], o["status"]) for o in nested.orders] == [(1, 1), (2, 1), (nested.followed, 1)]


@pytest.mark.parametrize("hook", ["onTrade", "onOrder"])
def test_an_order_sent_while_a_minute_bars_fills_are_reported_is_an_order_sent_then(backtest_runtime,
                                                                                    no_engines_left, hook):
    nested = FollowUp(3, hook)
    details = nested.run()
    reference = FollowUp(3, "market").run()
    assert details.to_dict("records") == reference.to_dict("records")
    rows = details[details.orderId == nested.followed]
    assert [(str(t)[11:19], p) for t, p in zip(rows.tradeTime, rows.tradePrice)] == [("09:32:00", 11.0)]
    assert [t["orderId"] for t in nested.trades] == [1, 2, nested.followed]
    assert [(o["orderId"], o["status"]) for o in nested.orders] == [(1, 1), (2, 1), (nested.followed, 1)]


def entrust(time, seq, price, direction, qty=100):
    """A limit order row of A (Shanghai) in the tick layout."""
    return (A, 0, time, 0, 2, price, qty, seq if direction == 1 else 0, seq if direction == 2 else 0, direction, 1, seq)


class TickFollowUp(FollowUp):
    """FollowUp on order-by-order rows (data type 5, 3 s windows): the two buys at 10.0
    rest on A's book at the first window and fill against a sell arriving at 09:30:04."""

    def __init__(self, hook):
        RecordingStrategy.__init__(self)
        self.hook, self.started, self.followed = hook, False, None
        self.engine = create(stock_config(5, frequency=cv.Int(3000), enableSubscriptionToTickQuotes=True),
                             onTick=self.on_tick, onOrder=self.on_order, onTrade=self.on_trade)

    def on_tick(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        if not self.started:
            self.started = True
            self.submit(A, 100, 10.0, 1)
            self.submit(A, 100, 10.0, 1)

    def run(self):
        cv.plugin_backtest_appendQuotationMsg(self.engine, ticks(
            entrust("09:30:01.000", 1, 9.99, 1), entrust("09:30:01.000", 2, 10.01, 2, 1000),
            entrust("09:30:04.000", 3, 10.0, 2, 1000), entrust("09:30:07.000", 4, 9.98, 1),
            (A, 0, "09:30:10.000", 1, 0, 10.0, 100, 1, 3, 1, 1, 5)))
        cv.plugin_backtest_appendEndMarker(self.engine)
        return trade_details(self.engine)


@pytest.mark.parametrize("hook", ["onTrade", "onOrder"])
def test_an_order_sent_while_a_ticks_fills_are_reported_takes_the_rest_of_that_tick(backtest_runtime,
                                                                                    no_engines_left, hook):
    s = TickFollowUp(hook)
    details = s.run()
    # The sell of 1,000 at 10.0 fills both resting buys, then the follow-up (a buy at 11.0
    # sent at 09:30:04) takes 100 more of it at its price.
    assert [(o, str(t)[11:19], p, q) for o, t, p, q in
            zip(details.orderId, details.tradeTime, details.tradePrice, details.tradeQty)] == [
        (1, "09:30:04", 10.0, 100), (2, "09:30:04", 10.0, 100), (s.followed, "09:30:04", 10.0, 100)]
    assert [t["orderId"] for t in s.trades] == [1, 2, s.followed]
    assert [(o["orderId"], o["status"]) for o in s.orders] == [(1, 1), (2, 1), (s.followed, 1)]


def test_a_futures_order_sent_while_its_contracts_fills_are_reported_fills_as_sent_then(backtest_runtime,
                                                                                       no_engines_left):
    from futures_support import FuturesStrategy, futures_config, snapshot

    def buy_twice(s, ctx, msg):
        s.submit("IF2401", 100.0, 1, 1)
        s.submit("IF2401", 100.0, 1, 1)

    def on_trade(ctx, trades):
        FuturesStrategy.on_trade(s, ctx, trades)
        if not s.followed:
            s.now = ctx["tradeTime"]
            s.followed = s.submit("IF2401", 101.0, 1, 1)

    s = FuturesStrategy(futures_config(), {"09:30:00": buy_twice}, onTrade=on_trade)
    s.followed = None
    s.feed(snapshot("IF2401", "09:30:00.000", 100.2, offers=[(100.2, 10)]),
           snapshot("IF2401", "09:30:03.000", 100.0, offers=[(100.0, 10)]),
           snapshot("IF2401", "09:30:06.000", 100.4, offers=[(100.4, 10)]))
    # The follow-up, sent at 09:30:03, takes the rest of that snapshot's offer at once.
    assert [(t["orderId"], t["tradePrice"]) for t in s.trades] == [(1, 100.0), (2, 100.0), (3, 100.0)]
