"""Replay of text market-data messages (data type 0): batching by timestamp and kind,
the simulators and the strategy in data order, trading days inside the walk, "END", and
the simulators' snapshots at the end of each frequency interval."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import (BT, cash, create, end_message, messages, positional, snapshot_message, stock_config,
                              tick_message, trade_details, value)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SH, SZ = "600000.XSHG", "000001.XSHE"


class Recorder:
    """Callbacks that log what they receive: ("tick" | "snapshot", context time, the
    message's symbols in order), and the day callbacks."""

    def __init__(self):
        self.log = []

    def symbols_of(self, msg):
        if isinstance(msg, cv.Table):
            return [value(s) for s in msg.to_pandas().symbol]
        # Ticks come as a table of rows per symbol, snapshots as one row per symbol.
        return [value(k) for k, v in msg.items()
                for _ in range(len(v.to_pandas()) if isinstance(v, cv.Table) else 1)]

    def on_tick(self, ctx, msg, ind):
        self.log.append(("tick", str(ctx["tradeTime"])[11:], self.symbols_of(msg)))

    def on_snapshot(self, ctx, msg, ind):
        self.log.append(("snapshot", str(ctx["tradeTime"])[11:], self.symbols_of(msg)))

    def before(self, ctx):
        self.log.append(("before", str(ctx["tradeDate"])))

    def after(self, ctx):
        self.log.append(("after", str(ctx["tradeDate"])))

    def final(self, ctx):
        self.log.append(("finalize",))

    def engine(self, positional_form=False, **config):
        config = stock_config(0, enableSubscriptionToTickQuotes=True, **config)
        if positional_form:
            return positional(config, onBar=self.on_tick, onSnapshot=self.on_snapshot, beforeTrading=self.before,
                              afterTrading=self.after, finalized=self.final)
        return create(config, onTick=self.on_tick, onSnapshot=self.on_snapshot, beforeTrading=self.before,
                      afterTrading=self.after, finalize=self.final)


UNSORTED = BT + "Invalid cache quotation data, may due to the inserted quotation was not sorted by timestamp."


@pytest.mark.parametrize("kind", ["entrust", "snapshot"])
def test_a_time_going_back_within_a_day_is_refused_after_the_rows_before_it(kind):
    # (With a frequency only the intervals must keep their order.)
    r = Recorder()
    engine = r.engine()
    row = (lambda t: snapshot_message(SH, t, 10.0)) if kind == "snapshot" else (lambda t: tick_message(SH, t, kind))
    with pytest.raises(Exception, match=re.escape(UNSORTED)):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(row("09:33:00.000"), row("09:31:00.000"),
                                                               row("09:34:00.000")))
    calls = [entry[:2] for entry in r.log if entry[0] in ("tick", "snapshot")]
    # The rows of 09:33 were handed on as at any new time.
    assert calls == [("snapshot" if kind == "snapshot" else "tick", "09:33:00.000")]


# ---- snapshots in the data ---------------------------------------------------------------------------------

def test_ticks_wait_for_a_new_timestamp_and_go_out_shanghai_first_even_across_tables():
    r = Recorder()
    engine = r.engine()
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SZ, "09:30:01.000", "entrust"),
        tick_message(SH, "09:30:01.000", "entrust"),
        tick_message(SH, "09:30:01.000", "trade"),
        tick_message(SH, "09:30:02.000", "entrust")))
    # A batch goes out when the next timestamp arrives, while the context still has its time.
    assert r.log == [("before", "2024.01.02"), ("tick", "09:30:01.000", [SH, SH]), ("tick", "09:30:01.000", [SZ])]
    # The rows of 09:30:02 stay pending across the end of the table.
    cv.plugin_backtest_appendQuotationMsg(engine, messages(tick_message(SH, "09:30:02.000", "trade"),
                                                           tick_message(SZ, "09:30:03.000", "entrust")))
    assert r.log[3:] == [("tick", "09:30:02.000", [SH, SH])]
    cv.plugin_backtest_appendEndMarker(engine)
    assert r.log[4:] == [("tick", "09:30:03.000", [SZ]), ("after", "2024.01.02"), ("finalize",)]


def test_snapshots_of_one_timestamp_make_one_call_and_a_snapshot_row_flushes_the_ticks_before_it():
    r = Recorder()
    engine = r.engine(positional_form=True, msgAsTable=True)
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SH, "09:30:00.000", "entrust"),
        snapshot_message(SH, "09:30:00.000", 10.0),
        snapshot_message(SZ, "09:30:00.000", 20.0),
        tick_message(SH, "09:30:00.000", "trade"),
        snapshot_message(SH, "09:30:03.000", 10.5),
        snapshot_message(SH, "09:30:06.000", 10.6)))
    assert r.log[1:] == [("tick", "09:30:00.000", [SH]), ("snapshot", "09:30:00.000", [SH, SZ]),
                         ("tick", "09:30:00.000", [SH]), ("snapshot", "09:30:03.000", [SH])]
    prices = cv.plugin_backtest_getLastestPrices(engine)
    assert (value(prices[SH]), value(prices[SZ])) == (10.5, 20.0)


def test_the_last_ticks_of_a_day_come_before_its_day_end_and_the_next_day():
    r = Recorder()
    engine = r.engine()
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        snapshot_message(SH, "09:30:00.000", 10.0),
        tick_message(SH, "14:59:59.000", "trade"),
        tick_message(SH, "3 09:30:00.000", "trade")))
    assert r.log == [("before", "2024.01.02"), ("snapshot", "09:30:00.000", [SH]), ("tick", "14:59:59.000", [SH]),
                     ("after", "2024.01.02"), ("before", "2024.01.03")]
    assert len(cv.plugin_backtest_getDailyTotalPortfolios(engine).to_pandas()) == 1


@pytest.mark.parametrize("frequency", [0, 3000])
def test_a_day_ends_exactly_at_midnight(frequency):
    # Rows on the last and the first millisecond of days: each first row opens its day.
    r = Recorder()
    engine = r.engine(**({"frequency": cv.Int(frequency)} if frequency else {}))
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SH, "09:30:00.000", "trade"), tick_message(SH, "23:59:59.999", "trade"),
        tick_message(SH, "3 00:00:00.000", "trade"), tick_message(SH, "3 00:00:00.001", "trade"),
        tick_message(SH, "3 23:59:59.999", "trade"), tick_message(SH, "4 00:00:00.000", "trade")))
    days = [e for e in r.log if e[0] in ("before", "after")]
    assert days == [("before", "2024.01.02"), ("after", "2024.01.02"), ("before", "2024.01.03"),
                    ("after", "2024.01.03"), ("before", "2024.01.04")]


def test_end_in_the_middle_of_a_table_ends_the_backtest_once():
    r = Recorder()
    engine = r.engine()
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SH, "09:30:00.000", "trade"), end_message("09:30:01.000"),
        tick_message(SH, "09:30:02.000", "trade"), end_message("09:30:03.000")))
    assert r.log == [("before", "2024.01.02"), ("tick", "09:30:00.000", [SH]), ("after", "2024.01.02"),
                     ("finalize",)]
    with pytest.raises(Exception):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(tick_message(SH, "09:30:04.000", "trade")))
    assert r.log[-1] == ("finalize",)


def test_rows_outside_the_universe_or_the_window_are_skipped():
    r = Recorder()
    engine = r.engine(endDate=cv._global_exec("2024.01.02"))
    cv.plugin_backtest_setUniverse(engine, [SH])
    unread = ("2024.01.02T09:29:00.000", "trade", "", SZ)  # outside the universe: its empty body is not even read
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        unread, tick_message(SZ, "09:30:00.000", "trade"), tick_message(SH, "09:30:00.000", "trade"),
        tick_message(SH, "15:30:00.001", "trade")))
    cv.plugin_backtest_appendEndMarker(engine)
    assert [e for e in r.log if e[0] == "tick"] == [("tick", "09:30:00.000", [SH])]


@pytest.mark.parametrize("mutual_trigger", [False, True])
@pytest.mark.parametrize("sell_no", [5, " 5"])  # a blank is read by the general reader
def test_replayed_ticks_fill_resting_orders_in_the_simulator(sell_no, mutual_trigger):
    placed = []

    def on_snapshot(ctx, msg, ind):
        if not placed:
            placed.append(cv.plugin_backtest_submitOrder(ctx["engine"], (SH, ctx["tradeTime"], 5, 10.0, 100, 1)))

    engine = create(stock_config(0, mutualTrigger=mutual_trigger), onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        snapshot_message(SH, "09:30:00.000", 10.0),
        tick_message(SH, "09:30:01.000", "entrust", 10.0, 200, direction=2, sell_no=sell_no),
        tick_message(SH, "09:30:02.000", "entrust", 10.0, 200, direction=2, sell_no=6)))
    filled = trade_details(engine)
    filled = filled[filled.orderStatus == 1]
    assert list(filled.tradeQty) == [100] and list(filled.tradePrice) == [10.0]
    assert cash(engine) == pytest.approx(1e6 - 1000.0)


@pytest.mark.parametrize("row, message", [
    (("2024.01.02T09:30:00.000", "quote", "", SH), "Wrong msgType: quote"),
    (("2024.01.02T09:30:00.000", "trade", "", "600000"), "Invalid symbol format, it should be like 'xxxxxx.XSHG'."),
    (("2024.01.02T09:30:00.000", "trade", "", "600000.XSHX"), "Invalid symbol source, must be 'XSHG' or 'XSHE'."),
])
def test_bad_rows_end_the_backtest_with_their_message(row, message):
    r = Recorder()
    engine = r.engine()
    with pytest.raises(Exception, match=re.escape(BT + message)):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(row))


@pytest.mark.parametrize("takes_ticks", [True, False])
@pytest.mark.parametrize("tick, message", [
    (tick_message(SH, "09:30:00.000", "trade", order_type=5), "orderType must be 0 for deal or 1 for cancel order!"),
    (tick_message(SH, "09:30:00.000", "entrust", price=""), "price must not be null"),
    (tick_message(SH, "09:30:00.000", "entrust", qty="1x"), BT + 'Invalid quotation message: field qty is not a LONG: "1x".'),
    (tick_message(SH, "09:30:00.000", "entrust", order_type=2 ** 31),
     BT + 'Invalid quotation message: field orderType is not a INT: "2147483648".'),
    ((*tick_message(SH, "09:30:00.000", "entrust")[:2], tick_message(SH, "09:30:00.000", "entrust")[2] + ",",
      SH), BT + "Invalid quotation message: field seqNum is followed by more fields than the layout's 12."),
])
def test_ticks_the_simulator_or_the_reader_refuses_end_the_backtest_with_its_message(tick, message, takes_ticks):
    # Without onTick the ticks are read straight into the simulator's form: the same refusals.
    engine = Recorder().engine() if takes_ticks else create(stock_config(0))
    with pytest.raises(Exception, match=re.escape(message)):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(tick, tick_message(SH, "09:30:01.000", "trade")))


def test_an_unknown_message_kind_is_reported_after_its_day_began():
    r = Recorder()
    engine = r.engine()
    with pytest.raises(Exception, match="Wrong msgType"):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(("2024.01.02T09:30:00.000", "quote", "", SH)))
    assert r.log == [("before", "2024.01.02")]


def test_a_table_without_the_four_message_columns_is_refused():
    engine = Recorder().engine()
    table = cv._global_exec("table([2024.01.02T09:30:00.000] as msgTime, [`trade] as msgType)")
    with pytest.raises(Exception, match=re.escape(BT + "A quotation table of data type 0 needs")):
        cv.plugin_backtest_appendQuotationMsg(engine, table)


# ---- snapshots from the simulators at each frequency interval ------------------------------------------------

def snapshot_rows(msg):
    frame = msg.to_pandas()
    return [(symbol, time.strftime("%H:%M:%S.%f")[:12]) for symbol, time in zip(frame.iloc[:, 0], frame.iloc[:, 1])]


def test_each_interval_ends_with_its_ticks_and_the_simulator_snapshots_of_its_symbols():
    snapshots = []
    r = Recorder()
    engine = positional(stock_config(0, enableSubscriptionToTickQuotes=True, msgAsTable=True, frequency=cv.Int(1000)),
                        onBar=r.on_tick, onSnapshot=lambda ctx, msg, ind: snapshots.append(snapshot_rows(msg)))
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SZ, "09:30:00.001", "entrust", 20.0),
        tick_message(SH, "09:30:00.500", "entrust"),
        tick_message(SH, "09:30:00.400", "trade", sell_no=1),  # earlier, but inside the same interval
        tick_message(SH, "09:30:01.000", "entrust"),
        tick_message(SH, "09:30:01.001", "trade")))
    # Interval (09:30:00, 09:30:01]: Shanghai then Shenzhen ticks, then both exchanges' snapshots
    # of the symbols seen, stamped with the interval's start.
    assert [e for e in r.log if e[0] == "tick"] == [("tick", "09:30:01.000", [SH, SH, SH]),
                                                     ("tick", "09:30:01.000", [SZ])]
    assert snapshots == [[(SH, "09:30:00.000"), (SZ, "09:30:00.000")]]
    with pytest.raises(Exception, match=re.escape(BT + "The timestamp of quotation must be incremental.")):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(tick_message(SH, "09:30:00.999", "trade")))


def test_end_reports_the_last_interval_and_an_exchange_without_ticks_is_still_asked():
    snapshots = []
    engine = create(stock_config(0, frequency=cv.Int(3000)),
                    onSnapshot=lambda ctx, msg, ind: snapshots.append(sorted(value(k) for k, _ in msg.items())))
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SH, "09:30:01.000", "trade"), tick_message(SH, "09:30:02.000", "trade")))
    assert snapshots == []
    cv.plugin_backtest_appendQuotationMsg(engine, messages(end_message()))
    assert snapshots == [[SH]]
    assert value(cv.plugin_backtest_getLastestPrices(engine)[SH]) == 10.0


def interval_snapshots_kept(on_snapshot):
    """What a script onSnapshot appends to ctx.kept over four 1 s intervals whose books
    (entrusts at other prices each time) differ."""
    engine = create(stock_config(0, frequency=cv.Int(1000), context={"kept": [0, ""], "n": 0}), onSnapshot=on_snapshot)
    rows = [tick_message(symbol, f"09:30:0{t}.{100 + k:03d}", "entrust", 10.0 + t / 10 + k, buy_no=10 * t + k + 1,
                         seq=10 * t + k + 1) for t in range(4) for k, symbol in enumerate([SH, SZ]) if (t, k) != (2, 1)]
    cv.plugin_backtest_appendQuotationMsg(engine, messages(*rows, end_message()))
    return [repr(v) for v in cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]]


@pytest.mark.parametrize("change", [
    "msg[\"600000.XSHG\"].erase!(\"lastPrice\")", "msg[\"600000.XSHG\"].clear!()", "msg.erase!(\"600000.XSHG\")",
    "msg[\"600000.XSHG\"].erase!(\"bidPrice\")"])
def test_interval_snapshots_a_strategy_changes_or_holds_still_show_their_own_books(change):
    # Every interval the strategy keeps its snapshots, holds the values of a row until the
    # next interval, and changes the dictionary: each interval still shows its own books.
    keep = ("ctx.kept.append!(msg); if (ctx.n > 0) ctx.kept.append!(ctx.held); "
            "ctx.held = values(msg[\"600000.XSHG\"]); ctx.n = ctx.n + 1")
    unchanged = interval_snapshots_kept(f"def (mutable ctx, msg, ind) {{ {keep} }}")
    assert len(unchanged) == 4 + 3 * 13 and unchanged[0] != unchanged[1]
    assert interval_snapshots_kept(f"def (mutable ctx, mutable msg, ind) {{ {keep}; {change} }}") == unchanged


def test_snapshot_rows_are_refused_when_snapshots_come_from_the_simulators():
    engine = create(stock_config(0, frequency=cv.Int(1000)))
    with pytest.raises(Exception, match=re.escape(
            BT + "Invalid message type, only trade and entrust types are supported when the dataType is 0 and the "
            "frequency is greater than 0.")):
        cv.plugin_backtest_appendQuotationMsg(engine, messages(snapshot_message(SH, "09:30:00.000", 10.0)))


# ---- compiled strategies ---------------------------------------------------------------------------------------

def compiled_replay(calls, **config):
    def on_tick(ctx, msg, ind):
        calls.append(("tick", str(ctx.tradeTime)[11:], value(msg.symbol), value(msg.sourceType), value(msg.qty)))

    def on_snapshot(ctx, msg, ind):
        calls.append(("snapshot", str(msg.timestamp)[11:], value(msg.symbol), value(msg.lastPrice)))

    return create(stock_config(0, enableSubscriptionToTickQuotes=True, **config), jit=True, onTick=on_tick,
                  onSnapshot=on_snapshot)


def test_compiled_replay_hands_each_message_of_a_batch_in_data_order_shanghai_first():
    calls = []
    engine = compiled_replay(calls)
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        snapshot_message(SH, "09:30:00.000", 10.0), snapshot_message(SZ, "09:30:00.000", 20.0),
        tick_message(SZ, "09:30:01.000", "entrust", qty=5), tick_message(SH, "09:30:01.000", "entrust", qty=1),
        tick_message(SH, "09:30:01.000", "trade", qty=2), tick_message(SH, "09:30:01.000", "entrust", qty=3),
        end_message()))
    assert calls == [("snapshot", "09:30:00.000", SH, 10.0), ("snapshot", "09:30:00.000", SZ, 20.0),
                     ("tick", "09:30:01.000", SH, 0, 1), ("tick", "09:30:01.000", SH, 1, 2),
                     ("tick", "09:30:01.000", SH, 0, 3), ("tick", "09:30:01.000", SZ, 0, 5)]
    prices = cv.plugin_backtest_getLastestPrices(engine)
    assert (value(prices[SH]), value(prices[SZ])) == (10.0, 20.0)


def test_compiled_replay_with_a_frequency_gets_the_simulators_snapshots_one_by_one():
    calls = []
    engine = compiled_replay(calls, frequency=cv.Int(1000))
    cv.plugin_backtest_appendQuotationMsg(engine, messages(
        tick_message(SZ, "09:30:00.500", "entrust", price=20.0), tick_message(SH, "09:30:01.000", "trade", qty=7),
        tick_message(SH, "09:30:01.001", "trade", price=10.5), end_message()))
    # A book without trades has no last price to give.
    assert calls == [("tick", "09:30:01.000", SH, 1, 7), ("tick", "09:30:01.000", SZ, 0, 100),
                     ("snapshot", "09:30:00.000", SH, 10.0), ("snapshot", "09:30:00.000", SZ, 0.0),
                     ("tick", "09:30:01.001", SH, 1, 100), ("snapshot", "09:30:01.000", SH, 10.5)]
