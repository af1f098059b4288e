"""The trade details a stock backtest keeps are complete whenever they are read: from a
callback right after the row it hears of, from a table bound for real-time output, and
after the run; the rows and their order are the same however often they are read."""
import pytest

import _corvalithcpp as cv
from backtest_support import Strategy, bars, create, minute, stock_config, trade_details
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

A, B = "600000.XSHG", "000001.XSHE"


def empty_like(table):
    return cv._global_exec("select * from t where 1 = 0", {"t": table})


class ReadingStrategy(Strategy):
    """Buys 1000 A (20% of a bar's volume fills each bar) and 300 B below the market at
    09:31, cancels both at 09:34, buys 100 B again at 09:35 (and opens the same orders at
    the next day's 09:31); every onOrder and onTrade reads the trade details as they are
    at that moment."""

    def __init__(self, config=None):
        super().__init__({"09:31": self.open, "09:34": self.cancel, "09:35": self.again}, config=config)
        self.reads = []
        self.output = None
        self.output_rows = []

    def open(self, s, ctx, msg):
        self.ids = self.submit(A, 1000, 10.5, 1) + self.submit(B, 300, 9.0, 1)

    def cancel(self, s, ctx, msg):
        cv.plugin_backtest_cancelOrder(self.engine, cv.Void.VOID_VALUE, self.ids)

    def again(self, s, ctx, msg):
        self.submit(B, 100, 10.5, 1)

    def read(self, kind, heard):
        self.reads.append((kind, heard, trade_details(self.engine)))
        if self.output is not None:
            self.output_rows.append(len(self.output.to_pandas()))

    def on_order(self, ctx, order):
        super().on_order(ctx, order)
        self.read("order", self.orders[-1])

    def on_trade(self, ctx, trades):
        super().on_trade(ctx, trades)
        self.read("trade", self.trades[-1])

    def run(self):
        for hhmm in ("09:31", "09:32", "09:33", "09:34", "09:35", "09:36"):
            self.feed(minute(2, hhmm, 10.0, volume=1000), minute(2, hhmm, 10.0, volume=1000, symbol=B))
        self.feed(minute(3, "09:31", 10.0), minute(3, "09:31", 10.0, symbol=B))
        cv.plugin_backtest_appendEndMarker(self.engine)
        return trade_details(self.engine)


def test_a_callback_reads_the_row_of_the_order_or_fill_it_hears_of():
    s = ReadingStrategy()
    final = s.run()
    assert s.trades and any(o["status"] == 2 for o in s.orders)
    for kind, heard, details in s.reads:
        last = details.iloc[-1]
        assert last.orderId == heard["orderId"]
        if kind == "order":
            assert last.orderStatus == heard["status"]
        else:
            assert (last.tradeQty, last.tradePrice) == (heard["tradeQty"], heard["tradePrice"])
        # Every read so far is the start of the final table.
        assert details.equals(final.iloc[:len(details)].reset_index(drop=True))
    # The orders of the second day's 09:31 are still open at its end and written last.
    assert list(final.orderId[final.orderStatus == -3]) == list(final.orderId.iloc[-2:]) == [4, 5]


def test_rows_are_the_same_with_a_real_time_table_bound_and_the_bound_table_gets_each_one():
    plain = ReadingStrategy().run()
    bound = ReadingStrategy()
    bound.output = empty_like(cv.plugin_backtest_getTradeDetails(bound.engine))
    cv.plugin_backtest_setRealTimeOutputTable(bound.engine, {"tradeDetails": bound.output})
    assert bound.run().equals(plain)
    assert bound.output.to_pandas().equals(plain)
    # The bound table had every row at once: as many as the engine's own at each callback.
    assert bound.output_rows == [len(details) for _, _, details in bound.reads]


def test_a_script_holding_the_trade_details_sees_each_row_as_it_is_written():
    initialize = "def (mutable ctx) { ctx.held = BacktestPlugin::getTradeDetails(ctx.engine); ctx.seen = array(INT, 0) }"
    on_order = "def (mutable ctx, msg) { ctx.seen = join(ctx.seen, rows(ctx.held)) }"
    on_bar = ("def (mutable ctx, msg, ind) { if (second(ctx.tradeTime) == 09:31:00) "
              "BacktestPlugin::submitOrder(ctx.engine, (\"600000.XSHG\", ctx.tradeTime, 5, 10.5, 1000, 1)) }")
    engine = create(stock_config(), initialize=initialize, onOrder=on_order, onBar=on_bar)
    # 20% of each bar's volume fills: four fills of 200 after the 09:31 bar.
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*(minute(2, f"09:3{m}", 10.0, volume=1000) for m in range(1, 6))))
    assert list(cv.plugin_backtest_getContextDict(engine)["seen"]) == [1, 2, 3, 4]
    assert len(trade_details(engine)) == 4
