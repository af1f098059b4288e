"""A backtest over days before 1970 runs as one over any other days: its orders meet the
trading hours of their day, its timers fire at their time of day, and its days end and
are reported under their own dates. Each run is made on two days of 2024 and on two days
of 1969 and must give the same results, dates aside."""
import datetime as dt
import re

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
import backtest_crypto_support as cps
import bond_support as bds
import futures_support as fts
import margin_support as mgs
import multi_asset_quote_support as mqs
import multi_asset_support as mas
import option_support as ops
from backtest_support import (BT, SNAPSHOT, TICK, TICK_WITH_SNAPSHOTS, RecordingStrategy, bars, create, end_message, fd,
                              messages, noop1, snapshot_message, snapshots, stock_config, tick_message, trade_details,
                              unique, value)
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


# ---- every engine before 1970, across its start and from 1970.01.01 -----------------------------
#
# Each engine runs a few trading days twice: from a day of 1969 or 1970 and from the same
# date 56 years later, whose calendar is the same to the weekday (the margin engine's
# trading days, the bonds' coupon dates and leap years fall alike). The two runs must give
# the same callbacks, orders, trades, positions, day ends and results, every date and time
# read as (days since the first day, time of day). The first row of each day is at its
# start: midnight, or a millisecond later in the runs that hold 1970.01.01, whose midnight
# is time 0, which no quotation may carry.

LATER = 56
FIRST_DAYS = {"in 1969": (dt.date(1969, 12, 22), "00:00:00.000"),
              "across 1970": (dt.date(1969, 12, 31), "00:00:00.001"),
              "from 1970.01.01": (dt.date(1970, 1, 1), "00:00:00.001")}


class Days:
    """The first `count` weekdays from `first`, each with its first quotation at `start`;
    `date(k)` and `time(k, clock)` write day k for the engine, `plain` reads what the engine
    gives back."""

    def __init__(self, first, count=3, start="00:00:00.000"):
        weekdays = (first + dt.timedelta(n) for n in range(3 * count))
        self.first, self.start = first, start
        self.days = [d for d in weekdays if d.weekday() < 5][:count]

    def clocks(self):
        """The times of day of a day's quotations (the futures, option, margin,
        cryptocurrency and multi-asset runs)."""
        return (self.start, "10:00:00.000", "10:01:00.000", "14:59:00.000")

    def date(self, k):
        return f"{self.days[k]:%Y.%m.%d}"

    def time(self, k, clock):
        return f"{self.date(k)}T{clock}"

    def plain(self, v):
        """A value with its dates and times as (days since the first day, time of day), NaN
        and null as None."""
        v = value(v)
        if isinstance(v, (dt.date, np.datetime64, pd.Timestamp)):
            if pd.isna(v):
                return None
            t = pd.Timestamp(v)
            return (t.normalize() - pd.Timestamp(self.first)).days, t.strftime("%H:%M:%S.%f")
        if isinstance(v, float) and np.isnan(v):
            return None
        if isinstance(v, dict):
            return {k: self.plain(x) for k, x in v.items()}
        return v

    def rows(self, table):
        return [{k: self.plain(x) for k, x in row.items()} for row in table.to_pandas().to_dict("records")]

    def results(self, engine, *accounts):
        """The result tables, by account where given."""
        tables = {"details": cv.plugin_backtest_getTradeDetails, "positions": cv.plugin_backtest_getDailyPosition,
                  "days": cv.plugin_backtest_getDailyTotalPortfolios, "summary": cv.plugin_backtest_getReturnSummary}
        return {(name, a): self.rows(get(engine, *([a] if a else []))) for name, get in tables.items()
                for a in accounts or [None]}


class Calls:
    """The callbacks of a run, logged with the context's date or time and the orders'
    messages; `steps` maps (day, "HH:MM:SS") to a step run once in the market data
    callback at that time."""

    def __init__(self, days, steps):
        self.days, self.steps, self.log = days, steps, []

    def market(self, ctx, msg, ind):
        now = self.days.plain(ctx["tradeTime"])
        self.log.append(("market", now))
        step = self.steps.pop((now[0], now[1][:8]), None)
        if step:
            step(ctx, msg)

    def before(self, ctx):
        self.log.append(("before", self.days.plain(ctx["tradeDate"])))

    def after(self, ctx):
        self.log.append(("after", self.days.plain(ctx["tradeDate"])))

    def order(self, ctx, message):
        self.log.append(("order", self.days.plain({value(k): v for k, v in message.items()})))

    def callbacks(self, market):
        return {"initialize": fd(noop1, "initialize"), "beforeTrading": fd(self.before, "beforeTrading"),
                "afterTrading": fd(self.after, "afterTrading"), "onOrder": fd(self.order, "onOrder"),
                "onTrade": fd(lambda ctx, t: None, "onTrade"), market: fd(self.market, market)}


def submit(ctx, message, *extra):
    return cv.plugin_backtest_submitOrder(ctx["engine"], message, *extra)


def run_stock(days, data_type, **extra):
    """Bars, or snapshots (with `extra` settings: cut into minute bars, which onBar logs with
    their bar time); rows come at midnight, within minutes and on a minute."""
    calls = Calls(days, {(0, "10:00:30"): lambda ctx, msg: submit(ctx, (SYMBOL, ctx["tradeTime"], 5, 10.5, 200, 1)),
                         (1, "10:00:30"): lambda ctx, msg: submit(ctx, (SYMBOL, ctx["tradeTime"], 5, 9.5, 100, 2))})
    config = stock_config(data_type, startDate=days.days[0], endDate=days.days[-1], **extra)
    market = "onBar" if data_type == 3 else "onSnapshot"
    callbacks = calls.callbacks(market)
    if extra:
        def on_bar(ctx, msg, ind):
            calls.log.append(("bar", days.plain(ctx["barTime"]), sorted(str(k) for k, _ in msg.items())))
        callbacks["onBar"] = fd(on_bar, "onBar")
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, callbacks)
    clocks = (days.start, "10:00:30.000", "10:01:30.000", "10:02:00.000", "14:59:00.000")
    times = [days.time(k, clock) for k in range(3) for clock in clocks]
    if data_type == 3:
        quotes = bars(*[(SYMBOL, t, 10.0, 9.8, 10.2, 10.0, 10_000) for t in times])
    elif extra:
        bar_columns = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"),
                       ("volume", "LONG")]
        quotes = table_of(SNAPSHOT + bar_columns, [(SYMBOL, "XSHG", t, 10.0 + n % 5 * 0.01, None, None, 100, 100,
                                                    [9.99], [1000], [10.0], [1000], 10.0, 10.0 + n % 5 * 0.01,
                                                    9.9, 10.1, 10) for n, t in enumerate(times)])
    else:
        quotes = snapshots(*[{"symbol": SYMBOL, "time": t, "last": 10.0, "bids": [(9.99, 1000)],
                              "offers": [(10.0, 1000)]} for t in times])
    cv.plugin_backtest_appendQuotationMsg(engine, quotes)
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


def run_futures(days):
    calls = Calls(days, {(0, "10:00:00"): lambda ctx, msg: submit(ctx, ("IF2401", "CFFEX", ctx["tradeTime"], 5, 100.6,
                                                                          0.0, 2, 1, 0), ""),
                         (1, "10:00:00"): lambda ctx, msg: submit(ctx, ("IF2401", "CFFEX", ctx["tradeTime"], 5, 99.0,
                                                                          0.0, 1, 3, 0), "")})
    config = fts.futures_config(1, startDate=days.days[0], endDate=days.days[-1])
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, calls.callbacks("onSnapshot"), False,
                                                 fts.reference())
    rows = [fts.snapshot("IF2401", days.time(k, clock), 100.0 + n * 0.2, day=days.date(k))
            for k in range(3) for n, clock in enumerate(days.clocks())]
    cv.plugin_backtest_appendQuotationMsg(engine, fts.snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


def run_option(days):
    # The call expires at the end of day 1 and is exercised against its underlying price.
    reference = ops.reference([ops.contract("FC", 1, 10.0, 1, 100.0, last_day=days.date(1)),
                               ops.contract("FP", 1, 10.0, 2, 100.0, last_day=days.date(2))])
    calls = Calls(days, {(0, "10:00:00"): lambda ctx, msg: [
        submit(ctx, (s, "SSE", ctx["tradeTime"], 5, p, 0.0, 2, 1, 0), "") for s, p in (("FC", 5.0), ("FP", 2.0))]})
    config = ops.option_config(1, startDate=days.days[0], endDate=days.days[-1])
    callbacks = calls.callbacks("onSnapshot")
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, callbacks, False, reference)
    rows = [ops.snapshot(s, days.time(k, clock), p + n * 0.1, 104.0, day=days.date(k))
            for k in range(3) for n, clock in enumerate(days.clocks()) for s, p in (("FC", 5.0), ("FP", 2.0))]
    cv.plugin_backtest_appendQuotationMsg(engine, ops.snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


def run_bond(days):
    # Day bars stamped at the day's start; bonds whose latest coupon date is before the first day
    # (in 1969 for the runs of 1969 and 1970), one of them held from before the first day,
    # bought on day 0 and partly sold on day 1.
    def date(offset):
        return f"{days.first + dt.timedelta(offset):%Y.%m.%d}"

    def order(symbol, direction, bid=(0.0, 0), ask=(0.0, 0)):
        return lambda ctx, msg: submit(ctx, (symbol, ctx["tradeTime"], 1, 0, *bid, *ask, direction, None, "X_BOND"), "")

    reference = bds.reference([(bds.ANNUAL, 5.0, 1, date(-400), date(700)), (bds.SEMI, 4.0, 2, date(-100), date(300))])
    calls = Calls(days, {(0, "00:00:00"): order(bds.SEMI, 1, bid=(99.0, 10)),
                         (1, "00:00:00"): order(bds.ANNUAL, 2, ask=(101.0, 5))})
    config = bds.bond_config(data_type=4, matchingMode=cv.Int(3), startDate=days.days[0], endDate=days.days[-1])
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, calls.callbacks("onBar"), False, reference)
    cv.plugin_backtest_setPosition(engine, bds.ANNUAL, 10, 100.0)
    rows = [bds.bar(s, days.time(k, days.start), 100.0 + k * 0.5, yield_=0.04) for k in range(3)
            for s in (bds.ANNUAL, bds.SEMI)]
    cv.plugin_backtest_appendQuotationMsg(engine, bds.cfets_bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


def run_margin(days):
    # Four trading days, the third without quotations: it is walked all the same, and a
    # cash dividend is paid on it.
    days = Days(days.first, 4, days.start)
    dividend = cv._global_exec(
        f'table(["{SYMBOL}"] as symbol, [{days.date(0)}] as endDate, [{days.date(0)}] as annDate, '
        f'[{days.date(0)}] as recordDate, [{days.date(1)}] as exDate, [{days.date(2)}] as payDate, '
        f'[{days.date(1)}] as divListDate, [0.0] as bonusRatio, [0.0] as capitalConversion, [0.5] as afterTaxCashDiv, '
        f'[0.0] as allotPrice, [0.0] as allotRatio)')

    def orders(*given):
        return lambda ctx, msg: [submit(ctx, (symbol, ctx["tradeTime"], 5, *rest)) for symbol, *rest in given]

    # A margin buy and a plain buy, then a short sale.
    calls = Calls(days, {(0, "10:00:00"): orders((SYMBOL, 10.0, 500, 3), (SYMBOL, 10.0, 100, 1)),
                         (1, "10:00:00"): orders((mgs.STOCK_B, 20.0, 100, 4))})
    config = mgs.margin_config(startDate=days.days[0], endDate=days.days[-1], marginTradingInterestRate=0.072,
                               secuLendingInterestRate=0.09, stockDividend=dividend)
    reference = mgs.reference(days=[days.date(k) for k in range(4)])
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, calls.callbacks("onBar"), False, reference)
    rows = [(s, days.time(k, clock), p, p, p, p, 100_000) for k in (0, 1, 3) for clock in days.clocks()
            for s, p in ((SYMBOL, 10.0 + k * 0.1), (mgs.STOCK_B, 20.0 - k * 0.1))]
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


def run_crypto(days):
    # A spot buy and a perpetual long, funded at 08:00 of day 1 and closed at 10:00.
    funding = cps.funding(("BTCPERP", days.time(1, "08:00:00.000"), 0.001))
    config = cps.config(startDate=days.days[0], endDate=days.days[-1], fundings=funding)
    calls = Calls(days, {})
    orders = {(0, "10:00:00", "BTCUSDT"): (cps.order("BTCUSDT", 1, 1, 101), "spot"),
              (0, "10:00:00", "BTCPERP"): (cps.order("BTCPERP", 1, 2, 101), "futures"),
              (1, "10:00:00", "BTCPERP"): (cps.order("BTCPERP", 3, 1, 99), "futures")}

    def market(ctx, msg, ind):
        calls.market(ctx, msg, ind)
        now = calls.log[-1][1]
        for symbol, _ in msg.items():
            given = orders.get((now[0], now[1][:8], str(symbol)))
            if given:
                cps.submit(ctx["engine"], *given)

    callbacks = calls.callbacks("onSnapshot")
    callbacks["onSnapshot"] = fd(market, "onSnapshot")
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, callbacks, False, cps.securities())
    rows = []
    for k in range(3):
        for n, clock in enumerate(days.clocks()):
            for symbol in ("BTCUSDT", "BTCPERP"):
                last = 100.0 + n
                rows.append((cps.CONTRACT[symbol], symbol, days.time(k, clock), days.date(k), last, 0, 0, 5, 5,
                             [last - 1], [5], [last + 1], [5], last, last))
    cv.plugin_backtest_appendQuotationMsg(engine, table_of(cps.SNAPSHOT, rows))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine, "spot", "futures")


def run_multi_asset(days, unified):
    # Stock, futures and option accounts; the call expires at the end of day 1 and is
    # exercised into the futures account.
    reference = table_of(mqs.REFERENCE, [
        ("IF2401", 1, 0, 0.0, 10.0, 0.1, 1.0, 1.0, 0.2, 1.0, 1, days.date(2), days.date(2), days.date(2), ""),
        ("FC", 2, 1, 3500.0, 10.0, 0.1, 1.0, 1.0, 0.2, 1.0, 1, days.date(1), days.date(1), days.date(1), "IF2401")])
    data_type = 3 if unified else 1
    config = mqs.config(data_type=data_type, unified=unified, startDate=days.days[0], endDate=days.days[-1])

    def order(symbol, price, qty, direction):
        return lambda ctx, msg: submit(ctx, mqs.order(symbol, ctx["tradeTime"], price, qty, direction), "")

    calls = Calls(days, {(0, "10:00:00"): lambda ctx, msg: [order("IF2401", 3600.0, 1, 1)(ctx, msg),
                                                           order("FC", 120.0, 2, 1)(ctx, msg),
                                                           order(SYMBOL, 10.5, 100, 1)(ctx, msg)],
                         (1, "10:00:00"): order("IF2401", 3500.0, 1, 3)})
    market = "onBar" if unified else "onSnapshot"
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, calls.callbacks(market), False, reference)
    rows = []
    for k in range(3):
        for n, clock in enumerate(days.clocks()):
            rows.append(mqs.Q("stock", SYMBOL, days.time(k, clock), 10.0 + n * 0.1, None, days.date(k)))
            rows.append(mqs.Q("futures", "IF2401", days.time(k, clock), 3550.0 + n, None, days.date(k)))
            if k < 2:
                rows.append(mqs.Q("option", "FC", days.time(k, clock), 100.0 + n, 3550.0 + n, days.date(k)))
    cv.plugin_backtest_appendQuotationMsg(engine, mqs.message(rows, unified, snapshots=not unified))
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine, "stock", "futures", "option")


def run_ticks(days, data_type, frequency=None):
    """Order-by-order data from the start of each day, as the strategy receives it (the
    simulators' snapshots of each interval where the data has a frequency)."""
    calls = Calls(days, {})
    on_snapshot = calls.market

    extra = {"frequency": cv.Int(frequency)} if frequency else {}
    config = stock_config(data_type, startDate=days.days[0], endDate=days.days[-1], **extra)
    callbacks = calls.callbacks("onSnapshot")
    callbacks["onSnapshot"] = fd(on_snapshot, "onSnapshot")
    callbacks["onTick"] = fd(lambda ctx, msg, ind: calls.log.append(("tick", days.plain(ctx["tradeTime"]))), "onTick")
    config["enableSubscriptionToTickQuotes"] = True
    engine = cv.plugin_backtest_createBacktester(unique("days"), config, callbacks)
    # (time, direction, price, qty) of each day's entrusts; the snapshot at 09:30 where the
    # data holds snapshots.
    entrusts = [(days.start, 1, 9.0, 100), ("09:30:01.000", 1, 9.5, 100), ("09:30:05.000", 2, 10.0, 300),
                ("09:30:09.000", 1, 10.0, 500), ("14:59:00.000", 1, 9.0, 100)]
    rows, seq = [], 0
    for k in range(3):
        for clock, direction, price, qty in entrusts:
            seq += 1
            time = days.time(k, clock)
            if data_type == 0:
                rows.append(tick_message(SYMBOL, time, "entrust", price, qty, direction, seq=seq,
                                         **({"buy_no": seq} if direction == 1 else {"sell_no": seq})))
            else:
                rows.append((SYMBOL, 0, time, 0, 2, price, qty, seq if direction == 1 else 0,
                             seq if direction == 2 else 0, direction, 1, seq))
            if clock == "09:30:01.000" and not frequency:
                time = days.time(k, "09:30:00.000")
                rows.insert(-1, snapshot_message(SYMBOL, time, 10.0) if data_type == 0 else
                            (SYMBOL, 0, time, 2, 0, None, 0, 0, 0, 0, 1, 0, 10.0, 11.0, 9.0, 100, 100, [9.99], [100],
                             [10.01], [100]))
    if data_type == 0:
        quotes = messages(*rows)
    elif data_type == 6:
        quotes = table_of(TICK_WITH_SNAPSHOTS, [r if len(r) > 12 else r + (None, None, None, 0, 0, [], [], [], [])
                                                for r in rows])
    else:
        quotes = table_of(TICK, rows)
    cv.plugin_backtest_appendQuotationMsg(engine, quotes)
    cv.plugin_backtest_appendEndMarker(engine)
    return calls.log, days.results(engine)


BOND_MEASURES = {"fullBondPrice", "duration", "convexity", "DV01"}
ENGINES = {
    "stock bars": lambda days: run_stock(days, 3),
    "stock snapshots": lambda days: run_stock(days, 1),
    "stock snapshots cut into minute bars": lambda days: run_stock(days, 1, callbackForSnapshot=cv.Int(1),
                                                                  frequency=cv.Int(60000)),
    "stock ticks as text messages": lambda days: run_ticks(days, 0),
    "stock ticks as text messages, by 3 s interval": lambda days: run_ticks(days, 0, 3000),
    "stock ticks by 3 s interval": lambda days: run_ticks(days, 5, 3000),
    "stock ticks with snapshot rows": lambda days: run_ticks(days, 6),
    "futures": run_futures,
    "options": run_option,
    "bonds": run_bond,
    "margin": run_margin,
    "cryptocurrencies": run_crypto,
    "multi-asset, one table of bars": lambda days: run_multi_asset(days, True),
    "multi-asset, snapshots by account": lambda days: run_multi_asset(days, False),
}


@pytest.mark.parametrize("first", FIRST_DAYS)
@pytest.mark.parametrize("engine", ENGINES)
def test_every_engine_runs_days_of_1969_and_1970_as_the_same_days_56_years_later(engine, first):
    day, start = FIRST_DAYS[first]
    calls, results = ENGINES[engine](Days(day, start=start))
    later_calls, later_results = ENGINES[engine](Days(day.replace(year=day.year + LATER), start=start))
    assert calls == later_calls
    if engine == "bonds" and first != "in 1969":
        # The analytics measure a coupon period holding 1970.01.01 from that day (see the
        # test of bond analytics below): those four measures alone differ from 2026's.
        for rows in (results, later_results):
            rows[("positions", None)] = [{k: v for k, v in row.items() if k not in BOND_MEASURES}
                                         for row in rows[("positions", None)]]
    assert results == later_results
    # The run did something: its days began and each ended with a row, and an order filled
    # (order-by-order data is only watched).
    assert [entry for entry in later_calls if entry[0] == "before"][:2] == [("before", (0, "00:00:00.000000")),
                                                                          ("before", (1, "00:00:00.000000"))]
    assert all(len(rows) >= 3 for (name, _), rows in later_results.items() if name == "days")
    if not engine.startswith("stock ticks"):
        assert any(row["orderStatus"] == 1 for (name, _), rows in later_results.items() if name == "details"
                   for row in rows)


# ---- a quotation at time 0 ----------------------------------------------------------------------
#
# 1970.01.01T00:00:00.000 is time 0, which no quotation may carry: each run above, from
# 1970.01.01 at its midnight, is refused at its first row and its engine ends there, as
# after any failure. (Order-by-order rows, bars, snapshots of every handler, every strategy
# group; the accounts' own tables of a multi-asset engine have their own message.)

ZERO_ONLY = {
    "stock snapshots as bars of snapshots": lambda days: run_stock(days, 1, callbackForSnapshot=cv.Int(2),
                                                                   frequency=cv.Int(60000)),
}


def zero_refusal(engine):
    if engine == "multi-asset, snapshots by account":
        return BT + "The value of market data's timestamp can't be zero."
    return BT + "Quotation timestamp can'te be zero."


@pytest.mark.parametrize("engine", [*ENGINES, *ZERO_ONLY])
def test_a_quotation_at_time_0_is_refused_and_ends_the_engine(engine, monkeypatch):
    fed = []
    append = cv.plugin_backtest_appendQuotationMsg
    monkeypatch.setattr(cv, "plugin_backtest_appendQuotationMsg", lambda e, q: (fed.append(e), append(e, q))[1])
    with pytest.raises(Exception, match=re.escape(zero_refusal(engine))):
        {**ENGINES, **ZERO_ONLY}[engine](Days(dt.date(1970, 1, 1), start="00:00:00.000"))
    with pytest.raises(Exception, match=re.escape("terminated due to receiving an error.(Error msg: " +
                                                  zero_refusal(engine))):
        cv.plugin_backtest_appendEndMarker(fed[-1])


# ---- results before the first quotation -------------------------------------------------------
#
# Before its first quotation an engine reports the trade date it starts with: 1970.01.01,
# and 1969.12.31 on the cryptocurrency engine; an end of the data before any quotation ends
# that day under the same date, with the positions set before it (whose rows lacked their
# date and failed the day end).

def holding(symbol, qty, price):
    return lambda engine: cv.plugin_backtest_setPosition(engine, symbol, qty, price)


BEFORE_FIRST = {
    "stock": (lambda: create(), (), "1970-01-01", holding(SYMBOL, 100, 10.0)),
    "futures": (lambda: fts.FuturesStrategy().engine, (), "1970-01-01", None),
    "options": (lambda: ops.OptionStrategy().engine, (), "1970-01-01", None),
    "margin": (lambda: mgs.create_margin(), (), "1970-01-01", None),
    "bonds": (lambda: bds.create_bond(), (), "1970-01-01", None),
    "multi-asset": (lambda: mas.create(), ("stock", "futures", "option", "strategy"), "1970-01-01", None),
    "cryptocurrencies": (lambda: cps.create()[0], ("spot", "futures"), "1969-12-31", None),
}


def dates_of(result):
    """The tradeDate values of a portfolio result (a table or a dictionary)."""
    if isinstance(result, cv.Table):
        return [str(pd.Timestamp(d).date()) for d in result.to_pandas()["tradeDate"]]
    return [str(pd.Timestamp(value(result["tradeDate"])).date())]


@pytest.mark.parametrize("engine", BEFORE_FIRST)
def test_before_the_first_quotation_results_carry_the_engines_first_trade_date(engine):
    make, accounts, expected, hold = BEFORE_FIRST[engine]
    e = make()
    if hold:
        hold(e)
    for account in accounts or [None]:
        portfolio = cv.plugin_backtest_getTotalPortfolios(e, *([account] if account else []))
        assert dates_of(portfolio) == [expected], account
    cv.plugin_backtest_appendEndMarker(e)
    for account in accounts or [None]:
        if account == "strategy":
            continue
        days = cv.plugin_backtest_getDailyTotalPortfolios(e, *([account] if account else []))
        assert dates_of(days) == [expected], account
    if hold:
        assert dates_of(cv.plugin_backtest_getDailyPosition(e)) == [expected]


# ---- bond analytics about 1970.01.01 ------------------------------------------------------------
#
# The day end prices bonds as bondDirtyPrice, bondDuration and bondConvexity do with the
# start date 1970.01.01 (a coupon period holding it is cut short there); before 1970.01.01,
# which would lie after the settlement, as a bond issued long before.

BONDS_ABOUT_1970 = [(bds.ANNUAL, 5.0, 1, "1968.06.15", "1972.06.15"), (bds.SEMI, 4.0, 2, "1969.03.01", "1971.09.01")]


def test_bonds_about_1970_are_measured_as_the_analytics_from_1970_01_01():
    days = ["1969.12.31", "1970.01.02", "1970.01.05"]
    config = bds.bond_config(data_type=4, matchingMode=cv.Int(3), startDate=dt.date(1969, 12, 31),
                             endDate=dt.date(1970, 1, 6))
    engine = bds.create_bond(config, security=bds.reference(BONDS_ABOUT_1970))
    for symbol, *_ in BONDS_ABOUT_1970:
        cv.plugin_backtest_setPosition(engine, symbol, 10, 100.0)
    rows = [bds.bar(symbol, f"{day}T00:00:00.001", 100.0, yield_=0.04) for day in days
            for symbol, *_ in BONDS_ABOUT_1970]
    cv.plugin_backtest_appendQuotationMsg(engine, bds.cfets_bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    positions = cv.plugin_backtest_getDailyPosition(engine).to_pandas()
    for symbol, coupon, frequency, _, maturity in BONDS_ABOUT_1970:
        for day in days:
            # Any start on or before the latest coupon date measures a whole period.
            start = "1970.01.01" if day >= "1970.01.01" else "1960.01.01"
            args = f'{start}, {maturity}, 100, {coupon / 100}, {frequency}, "ActualActual", "FixedRate", {day}, 0.04'
            row = positions[(positions.symbol == symbol) & (positions.tradeDate == pd.Timestamp(day.replace(".", "-")))]
            assert row.fullBondPrice.tolist() == [pytest.approx(X(f'bondDirtyPrice({args}, "YTM")').to_python())]
            assert row.duration.tolist() == [pytest.approx(X(f'bondDuration({args}, "YTM")').to_python())]
            assert row.convexity.tolist() == [pytest.approx(X(f'bondConvexity({args}, "YTM")').to_python())]
