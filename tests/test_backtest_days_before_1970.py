"""A backtest over days before 1970 runs as one over any other days: its orders meet the
trading hours of their day, its timers fire at their time of day, and its days end and
are reported under their own dates. Each run is made on two days of 2024 and on two days
of 1969 and must give the same results, dates aside."""
import datetime as dt

import pytest

import _corvalithcpp as cv
from backtest_support import (TICK_WITH_SNAPSHOTS, RecordingStrategy, bars, create, end_message, fd, messages, noop1,
                              snapshot_message, snapshots, stock_config, tick_message, trade_details, unique, value)
from simulator_support import table_of
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)

X = cv._global_exec

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

DAYS = {"2024": (dt.date(2024, 1, 2), dt.date(2024, 1, 3)), "1969": (dt.date(1969, 12, 30), dt.date(1969, 12, 31))}
SYMBOL = "600000.XSHG"


class Run(RecordingStrategy):
    """A stock strategy that buys 100 at `price` on the first quotation of each day at 10:00
    and records when its timer (at `timer_at`) fires."""

    def __init__(self, data_type, days, price, timer_at=None):
        super().__init__()
        self.price, self.timers, self.bought = price, [], set()
        config = stock_config(data_type, startDate=days[0], endDate=days[-1] + dt.timedelta(days=1))
        market = "onBar" if data_type == 3 else "onSnapshot"
        callbacks = {"initialize": fd(noop1, "initialize"), "onOrder": fd(self.on_order, "onOrder"),
                     "onTrade": fd(self.on_trade, "onTrade"), market: fd(self.on_market, market)}
        if timer_at:
            timers = X("dict(SECOND, ANY)")
            timers[X(timer_at)] = fd(self.on_timer, "onTimer")
            callbacks["onTimer"] = timers
        self.engine = cv.plugin_backtest_createBacktester(unique("days"), config, callbacks)

    def on_market(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        day = str(self.now)[:10]
        if str(self.now)[11:16] == "10:00" and day not in self.bought:
            self.bought.add(day)
            self.submit(SYMBOL, 100, self.price, 1)

    def on_timer(self, ctx, *rest):
        self.timers.append(value(ctx["tradeTime"]))


def minute_bars(days):
    return bars(*[(SYMBOL, f"{d:%Y.%m.%d}T{hm}:00.000", 10.0, 9.8, 10.2, 10.0, 10_000)
                  for d in days for hm in ("10:00", "10:01", "15:00")])


def level_one(days):
    return snapshots(*[{"symbol": SYMBOL, "time": f"{d:%Y.%m.%d}T{t}", "last": 10.0, "bids": [(9.99, 1000)],
                        "offers": [(10.0, 1000)]} for d in days for t in ("10:00:00.000", "10:00:03.000", "15:00:03.000")])


def outcome(run, days):
    """Trade details, daily positions and timer times with each time as (day index, time of day)."""
    names = [f"{d:%Y-%m-%d}" for d in days]
    at = lambda t: (names.index(str(t)[:10]), str(t)[11:19])  # noqa: E731
    details = trade_details(run.engine)
    positions = cv.plugin_backtest_getDailyPosition(run.engine).to_pandas()
    return {
        "details": [(r.orderId, at(r.sendTime), at(r.tradeTime), r.tradeQty, r.tradePrice, r.orderStatus)
                    for r in details.itertuples(index=False)],
        "positions": [(r.symbol, names.index(str(r.tradeDate)[:10]), r.lastDayLongPosition, r.longPosition)
                      for r in positions.itertuples(index=False)],
        "timers": [at(t) for t in run.timers],
    }


RUNS = {
    "minute bars and a timer": lambda days: (Run(3, days, 10.5, timer_at="10:01:00"), minute_bars),
    "snapshots and a timer": lambda days: (Run(1, days, 10.0, timer_at="10:00:01"), level_one),
}


@pytest.mark.parametrize("kind", RUNS)
def test_a_backtest_before_1970_runs_as_one_in_2024(kind):
    results = {}
    for year, days in DAYS.items():
        run, quotes = RUNS[kind](days)
        cv.plugin_backtest_appendQuotationMsg(run.engine, quotes(days))
        results[year] = outcome(run, days)
    assert results["1969"] == results["2024"]
    # The orders filled, the first day ended with a position, and the timer fired daily.
    assert [status for *_, status in results["2024"]["details"]] == [1, 1]
    assert results["2024"]["positions"][0][:2] == (SYMBOL, 0)
    assert [day for day, _ in results["2024"]["timers"]] == [0, 1]


class DayLog:
    """The callbacks of a tick strategy, logging each call with its day (as an index into
    `days`) and time of day."""

    def __init__(self, days):
        self.names = [f"{d:%Y-%m-%d}" for d in days]
        self.log = []

    def at(self, t):
        t = str(value(t))
        return self.names.index(t[:10]), t[11:19]

    def on_tick(self, ctx, msg, ind):
        self.log.append(("tick", *self.at(ctx["tradeTime"])))

    def on_snapshot(self, ctx, msg, ind):
        self.log.append(("snapshot", *self.at(ctx["tradeTime"])))

    def before(self, ctx):
        self.log.append(("before", self.names.index(str(value(ctx["tradeDate"]))[:10])))

    def after(self, ctx):
        self.log.append(("after", self.names.index(str(value(ctx["tradeDate"]))[:10])))


def text_messages(days):
    rows = []
    for d in days:
        rows += [tick_message(SYMBOL, f"{d:%Y.%m.%d}T09:30:01.000", "entrust"),
                 snapshot_message(SYMBOL, f"{d:%Y.%m.%d}T09:30:03.000", 10.0)]
    return messages(*rows, end_message(f"{days[-1]:%Y.%m.%d}T15:00:00.000"))


def ticks_with_snapshots(days):
    rows = []
    for n, d in enumerate(days):
        rows += [(SYMBOL, 0, f"{d:%Y.%m.%d}T09:30:01.000", 0, 2, 10.0, 100, n + 1, 0, 1, 1, n + 1, None, None, None, 0,
                  0, [], [], [], []),
                 (SYMBOL, 0, f"{d:%Y.%m.%d}T09:30:03.000", 2, 0, None, 0, 0, 0, 0, 1, 0, 10.0, 11.0, 9.0, 100, 100,
                  [9.99], [100], [10.01], [100])]
    return table_of(TICK_WITH_SNAPSHOTS, rows)


# Tick data walks its rows into trading days itself: text messages (data type 0) and ticks
# with snapshot rows (data type 6).
@pytest.mark.parametrize("data_type, quotes", [(0, text_messages), (6, ticks_with_snapshots)],
                         ids=["text messages", "ticks with snapshots"])
def test_tick_data_before_1970_opens_and_ends_its_days_as_in_2024(data_type, quotes):
    logs = {}
    for year, days in DAYS.items():
        log = DayLog(days)
        config = stock_config(data_type, enableSubscriptionToTickQuotes=True, startDate=days[0], endDate=days[-1])
        engine = create(config, onTick=log.on_tick, onSnapshot=log.on_snapshot, beforeTrading=log.before,
                        afterTrading=log.after)
        cv.plugin_backtest_appendQuotationMsg(engine, quotes(days))
        logs[year] = log.log
    assert logs["1969"] == logs["2024"]
    assert [entry for entry in logs["2024"] if entry[0] in ("before", "after")][:3] == [
        ("before", 0), ("after", 0), ("before", 1)]

