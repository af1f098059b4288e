"""Quotations of a multi-asset engine with stock, futures and option accounts: the unified
table and the per-account tables (a parameter wherever both apply), the routing of rows
to their accounts, the merged callbacks, indicators, the day end (with the automatic
exercise of an expiring call on a futures contract) and the daily results."""
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, value
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from futures_support import plain
from simulator_support import X, table_of, ts
from multi_asset_quote_support import (ACCOUNT_TYPES, CONTRACTS, REFERENCE, STOCK_BAR, Q, Strategy, account_state,
                                      config, end, message, unified_table)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

BOTH = pytest.mark.parametrize("unified", [True, False], ids=["unified", "separate"])


def INDICATOR_TABLE():
    return X("table(string(['600000']) as symbol, [2024.01.02T09:31:00.000] as timestamp)")


def escape(text):
    return "^" + re.escape(BT + text)


def day_rows(day, *prices, minute="09:31:00.000"):
    """One bar per account at `minute` of 2024.01.0`day`: stock 600000, futures IF2401,
    option FC (its underlying the futures price)."""
    stock, futures, option = prices
    t = f"{day} {minute}"
    return [Q("stock", "600000", t, stock), Q("futures", "IF2401", t, futures), Q("option", "FC", t, option, futures)]


# ---- the unified message ----------------------------------------------------------------------------

def test_unified_keys_are_checked_before_any_row():
    s = Strategy()
    rows = day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000")
    with pytest.raises(Exception, match=escape(
            "Can't recognize the key 'stock', only support key 'multiAsset' and 'indicator' when "
            "multiAssetQuoteUnifiedInput is true.")):
        cv.plugin_backtest_appendQuotationMsg(s.engine, {"multiAsset": unified_table(rows), "stock": unified_table(rows)})
    assert s.calls == [] and s.days == []


def test_unified_message_needs_its_table():
    s = Strategy()
    indicator = INDICATOR_TABLE()
    with pytest.raises(Exception, match=escape("Failed to get the quotation table for key multiAsset.")):
        cv.plugin_backtest_appendQuotationMsg(s.engine, {"indicator": indicator})


@pytest.mark.parametrize("bad", [3, -1])
def test_a_row_of_an_unknown_account_type_fails_after_the_rows_before_it(bad):
    s = Strategy()
    rows = [Q("stock", "600000", "09:31:00.000", 10.0), Q("stock", "600000", "09:32:00.000", 10.1),
            Q("stock", "600001", "09:32:00.000", 20.0)]
    with pytest.raises(Exception, match=escape("Invalid account type in quotation table.")):
        cv.plugin_backtest_appendQuotationMsg(s.engine, {"multiAsset": unified_table(rows, account_types=[0, 0, bad])})
    # The first minute was routed and delivered before the bad row was met.
    assert [(t[11:19], symbols) for t, symbols, _ in s.calls] == [("09:31:00", ["600000"])]


def test_a_futures_row_needs_a_futures_account():
    s = Strategy(config(cash={"stock": 1e6}), ref=None)
    rows = [Q("stock", "600000", "09:31:00.000", 10.0), Q("futures", "IF2401", "09:31:00.000", 3500.0)]
    with pytest.raises(Exception, match=escape("Futures account engine has not been created.")):
        s.feed(rows)


# ---- the separate message ---------------------------------------------------------------------------

def test_separate_keys_name_accounts_the_engine_has():
    rows = day_rows(2, 10.0, 3500.0, 50.0)
    s = Strategy(config(unified=False))
    with pytest.raises(Exception, match=escape("Invalid account string bond.")):
        cv.plugin_backtest_appendQuotationMsg(s.engine, {"bond": message(rows, False)["stock"]})
    only_stock = Strategy(config(unified=False, cash={"stock": 1e6}))
    with pytest.raises(Exception, match=escape("Doesn't support asset type futures.")):
        cv.plugin_backtest_appendQuotationMsg(only_stock.engine, message(rows[:2], False))
    indicator = INDICATOR_TABLE()
    with pytest.raises(Exception, match=escape("Failed to get quotation table from stock, option or futures.")):
        cv.plugin_backtest_appendQuotationMsg(Strategy(config(unified=False)).engine, {"indicator": indicator})


def test_separate_bars_of_one_step_make_one_call_with_every_account():
    s = Strategy(config(unified=False))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           [Q("stock", "600000", "3 09:31:00.000", 10.2), Q("futures", "IF2401", "3 09:31:00.000", 3520.0),
            Q("option", "FC", "3 09:31:00.000", 53.0, 3520.0)])
    assert [(t[11:19], symbols) for t, symbols, _ in s.calls] == [
        ("09:31:00", ["600000", "FC", "IF2401"]), ("09:32:00", ["600000", "FC", "IF2401"])]
    # The day of the rows at 2024.01.03 started; the day end of 2024.01.02 ran once.
    assert s.days == ["2024.01.02", "2024.01.03"] and s.after == 1


def test_separate_steps_take_the_trading_day_of_the_first_account_in_group_order():
    # At 21:00 of 2024.01.02 the night session of futures trades for 2024.01.03; the stock
    # account's row of the same time belongs to 2024.01.02, and the stock account is first.
    night = "2024.01.02T21:00:00.000"
    both = Strategy(config(unified=False))
    both.feed([Q("stock", "600000", night, 10.0), Q("futures", "IF2401", night, 3500.0, day="2024.01.03")])
    alone = Strategy(config(unified=False))
    alone.feed([Q("futures", "IF2401", night, 3500.0, day="2024.01.03")])
    assert both.days == ["2024.01.02"] and alone.days == ["2024.01.03"]


def test_an_end_row_in_one_account_ends_the_run_after_its_earlier_rows():
    s = Strategy(config(unified=False))
    stock = [Q("stock", "600000", "09:31:00.000", 10.0), Q("stock", "600000", "09:32:00.000", 10.1),
             end("stock", "09:33:00.000")]
    futures = [Q("futures", "IF2401", f"09:3{m}:00.000", 3500.0 + m) for m in range(1, 6)]
    s.feed(stock + futures)
    assert s.finalized == 1 and s.after == 1
    assert s.times() == ["09:31:00", "09:32:00"]
    assert s.calls[-1][1] == ["600000", "IF2401"]
    # The futures rows after the END were never replayed.
    assert all("09:34" not in t for t, _, _ in s.calls)
    with pytest.raises(Exception):
        s.feed(futures)


def dump(v):
    """A message or indicator argument as plain values (dictionaries nested as they come)."""
    if hasattr(v, "items"):
        return {str(k): dump(x) for k, x in v.items()}
    if hasattr(v, "to_python"):
        return v.to_python()
    return str(v) if isinstance(v, cv.Constant) else v


@BOTH
@pytest.mark.parametrize("data_type, kind, metric", [(1, "snapshot", "mavg(lastPrice, 2)"), (3, "kline", "mavg(close, 2)")],
                         ids=["snapshots", "bars"])
def test_the_end_marker_delivers_the_last_step_as_an_end_row_does(unified, data_type, kind, metric):
    rows = [Q("futures", "IF2401", "09:31:00.000", 3600.0), Q("option", "FC", "09:31:00.000", 100.0, 3600.0),
            Q("futures", "IF2401", "09:32:00.000", 3601.0), Q("option", "FC", "09:32:00.000", 101.0, 3601.0)]

    def run(marker):
        calls = []

        def market(ctx, msg, ind):
            calls.append((str(ctx["tradeTime"]), dump(msg), dump(ind)))

        s = Strategy(config(data_type=data_type, unified=unified), onSnapshot=market, onBar=market,
                     initialize=subscriber(kind, "futures", cv._parseExpr(metric)))
        if marker:
            s.feed(rows)
            cv.plugin_backtest_appendEndMarker(s.engine)
        else:
            s.feed(rows + [end("futures", "09:33:00.000"), end("option", "09:33:00.000")])
        assert s.finalized == 1
        return calls

    by_row = run(False)
    assert [t[11:19] for t, _, _ in by_row][-1] == "09:32:00"
    assert run(True) == by_row


def test_a_message_of_only_end_tables_ends_the_run():
    s = Strategy(config(unified=False))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0))
    s.feed([end("stock"), end("futures")])
    assert s.finalized == 1 and s.after == 1
    # The rows of the first message reached the callback at the end.
    assert s.calls and s.calls[-1][1] == ["600000", "FC", "IF2401"]


def test_rows_before_the_start_date_are_dropped_across_the_first_block():
    s = Strategy(config(unified=False))
    early = [Q("stock", "600001", "2024.01.01T09:30:00.000", 5.0)] * 1100
    s.feed(early + [Q("stock", "600000", "09:31:00.000", 10.0), Q("stock", "600000", "09:32:00.000", 10.1),
                    Q("stock", "600000", "09:33:00.000", 10.2)])
    assert [(t[11:19], symbols) for t, symbols, _ in s.calls] == [("09:31:00", ["600000"]), ("09:32:00", ["600000"])]
    assert s.days == ["2024.01.02"]


@BOTH
def test_rows_across_blocks_reach_the_callbacks_with_their_own_values(unified):
    # 1,300 bars, one a second: the rows are read in blocks of 1,024.
    closes = []
    s = Strategy(config(unified=unified), onBar=lambda ctx, msg, ind: closes.append(msg["600000.XSHG"]["close"]))
    times = [f"2024.01.02T09:{30 + i // 60:02d}:{i % 60:02d}.000" for i in range(1300)]
    s.feed([Q("stock", "600000.XSHG", t, 10.0 + i / 1000) for i, t in enumerate(times)])
    # The last second waits for a later one.
    assert closes == pytest.approx([10.0 + i / 1000 for i in range(1299)])


@BOTH
def test_bar_messages_read_after_unread_steps_hold_every_field_of_their_own_row(unified):
    # One bar of each account a minute; the strategy reads every message in full at 09:30
    # and 09:32 and none at 09:31 (written when read, from the row of their own step).
    seen = {}

    def on_bar(ctx, msg, ind):
        at = str(ctx["tradeTime"])[11:19]
        if at != "09:31:00":
            seen[at] = {str(k): plain(v) for k, v in msg.items()}

    accounts = [("stock", "600000.XSHG", 10.0, 0.0), ("futures", "IF2401", 3500.0, 0.0),
                ("option", "FC", 50.0, 3500.0)]
    s = Strategy(config(unified=unified), onBar=on_bar)
    s.feed([Q(a, symbol, f"09:3{m}:00.000", p + m, u + m, volume=100 + m) for m in range(4)
            for a, symbol, p, u in accounts])
    for at, m in (("09:30:00", 0), ("09:32:00", 2)):
        for a, symbol, p, u in accounts:
            got = seen[at][symbol]
            fields = {"symbol": symbol, "open": p + m, "close": p + m, "volume": 100 + m, "assetType": ACCOUNT_TYPES[a]}
            if unified or a != "stock":
                fields["symbolSource"] = "X"
            if unified or a == "option":
                fields["underlyingPrice"] = u + m
            assert {k: got[k] for k in fields} == fields, (at, symbol)


@BOTH
def test_a_bar_messages_market_held_by_the_strategy_is_written_again(unified):
    # The strategy holds the futures message's values (its market text among them) from
    # one call to the next: the message takes fresh values, the market written again.
    read = 'ctx.kept.append!(msg["IF2401"].symbolSource + "/" + string(msg["IF2401"].close))'
    s = Strategy(config(unified=unified), initialize='def (mutable ctx) { ctx.kept = [""] }',
                 onBar=f'def (mutable ctx, msg, ind) {{ {read}; ctx.held = values(msg["IF2401"]) }}')
    s.feed([Q(a, symbol, f"09:3{m}:00.000", p + m) for m in range(4)
            for a, symbol, p in (("stock", "600000.XSHG", 10.0), ("futures", "IF2401", 3500.0))])
    assert cv.plugin_backtest_getContextDict(s.engine)["kept"].to_list()[1:] == ["X/3500", "X/3501", "X/3502"]


def test_separate_snapshots_run_the_futures_accounts_minute_timer():
    # The futures account samples its margin ratio at each minute boundary the replay
    # passes: a price that spikes for one minute leaves its ratio as the maximum.
    s = Strategy(config(data_type=1, unified=False))
    s.steps["09:30:00"] = lambda st, ctx, msg: st.submit(ctx, "IF2401", 3600.0, 1, 1)
    prices = [("09:30:00.000", 3500.0), ("09:30:30.000", 3500.0), ("09:31:05.000", 3500.0),
              ("09:32:10.000", 3900.0), ("09:33:15.000", 3500.0), ("09:34:20.000", 3500.0),
              ("3 09:30:00.000", 3500.0)]
    s.feed([Q("stock", "600000.XSHG", t, 10.0) for t, _ in prices[:2]] +
           [Q("futures", "IF2401", t, p) for t, p in prices])
    assert [o["status"] for o in s.orders if o["status"] == 1] == [1]
    summary = cv.plugin_backtest_getReturnSummary(s.engine, "futures").to_pandas()
    # 3900 x 10 x 0.1 of margin on about 1,000,000 of equity; 3500 would give 0.0035.
    assert summary["maxMarginRatio"].iloc[0] == pytest.approx(0.0039, rel=0.01)


@BOTH
def test_accounts_without_rows_at_a_time_still_hand_on_their_earlier_rows(unified):
    # Futures trade at 09:31 alone and at 09:33; the stock account starts at 09:32. Every
    # call holds the rows of its own time, whichever account has rows at the next one.
    s = Strategy(config(unified=unified))
    rows = [Q("futures", "IF2401", "09:31:00.000", 3500.0), Q("stock", "600000", "09:32:00.000", 10.0),
            Q("option", "FC", "09:32:00.000", 50.0, 3500.0), Q("futures", "IF2401", "09:33:00.000", 3501.0),
            Q("stock", "600000", "09:33:00.000", 10.1), Q("stock", "600000", "09:34:00.000", 10.2)]
    s.feed(rows)
    assert [(t[11:19], symbols) for t, symbols, _ in s.calls] == [
        ("09:31:00", ["IF2401"]), ("09:32:00", ["600000", "FC"]), ("09:33:00", ["600000", "IF2401"])]


@BOTH
def test_an_accounts_last_bar_of_the_day_counts_before_a_night_session_day_end(unified):
    # The stock's 15:00 bar is its last of 2024.01.02; the futures night session at 21:00
    # already trades for 2024.01.03, so the day end of 2024.01.02 runs before the stock
    # account has a later row.
    s = Strategy(config(unified=unified))
    cv.plugin_backtest_setPosition(s.engine, "600000", 100, 10.0, 10.0, "stock")
    night = "2024.01.02T21:00:00.000"
    rows = [Q("stock", "600000", "09:31:00.000", 10.0), Q("futures", "IF2401", "09:31:00.000", 3500.0),
            Q("stock", "600000", "09:32:00.000", 10.0), Q("stock", "600000", "15:00:00.000", 12.0),
            Q("futures", "IF2401", night, 3500.0, day="2024.01.03"),
            Q("futures", "IF2401", "2024.01.02T21:01:00.000", 3500.0, day="2024.01.03")]
    s.feed(rows)
    assert s.times()[:3] == ["09:31:00", "09:32:00", "15:00:00"]
    assert s.daily("stock")["totalMarketValue"].tolist() == [100 * 12.0]


@BOTH
def test_rows_out_of_time_order_are_refused(unified):
    # The stock's 09:32 row comes after its 09:33 row (one table, or the stock's own).
    s = Strategy(config(unified=unified))
    rows = [Q("stock", "600000", "09:31:00.000", 10.0), Q("stock", "600000", "09:33:00.000", 10.2),
            Q("futures", "IF2401", "09:33:00.000", 3500.0), Q("stock", "600000", "09:32:00.000", 10.1),
            Q("futures", "IF2401", "09:34:00.000", 3501.0)]
    with pytest.raises(Exception, match=escape(
            "Invalid cache quotation data, may due to the inserted quotation was not sorted by timestamp.")):
        s.feed(rows)
    # What reached the strategy before the refusal never went back in time.
    assert s.times() == sorted(s.times()) and "09:32:00" not in s.times()


PUT = ("FP", 2, 2, 3500.0, 10.0, 0.1, 1.0, 1.0, 0.2, 1.0, 1, "2024.01.03", "2024.01.03", "2024.01.03", "IF2401")


@BOTH
@pytest.mark.parametrize("snapshots", [False, True], ids=["bars", "snapshots"])
def test_a_short_option_is_valued_once_its_step_reached_the_account(unified, snapshots):
    # A short call from setPosition, quoted in the first step after another option: the
    # account is valued with the call's own underlying price, whatever the rows' order.
    def run(first, second):
        s = Strategy(config(data_type=1 if snapshots else 3, unified=unified),
                     ref=table_of(REFERENCE, CONTRACTS + [PUT]))
        cv.plugin_backtest_setPosition(s.engine, "FC", -2, 50.0, 50.0, "option")
        s.feed([first, second, Q("futures", "IF2401", "09:32:00.000", 3600.0)])
        return account_state(s.engine)

    call = Q("option", "FC", "09:31:00.000", 100.0, 3600.0)
    put = Q("option", "FP", "09:31:00.000", 50.0, 3600.0)
    state = run(put, call)
    assert state == run(call, put)
    margin = state["option"][1][0]["margin"]
    # 2 x (premium 100 x 10 + the futures margin 3600 x 10 x 0.1, the call 100 in the money)
    assert margin == pytest.approx(2 * (100 * 10 + 3600 * 10 * 0.1))


@pytest.mark.parametrize("shared", [False, True], ids=["separate", "shared"])
def test_initial_short_options_leave_later_positions_possible_and_are_valued_once_quoted(shared):
    # setPosition calls come before any quotation; a short option's margin needs its
    # underlying price, so it is valued from the first step on, not at the next call.
    s = Strategy(config(cash={"stock,futures,option": 3e6} if shared else None),
                 ref=table_of(REFERENCE, CONTRACTS + [PUT]))
    for symbol, qty, price, account in [("FC", -2, 50.0, "option"), ("FP", 1, 40.0, "option"),
                                        ("IF2401", -1, 3500.0, "futures"), ("FC", 1, 50.0, "option"),
                                        ("FP", -3, 40.0, "option")]:
        cv.plugin_backtest_setPosition(s.engine, symbol, qty, price, price, account)

    def close(st, ctx, msg):
        st.submit(ctx, "FC", 100.0, 2, 4)
        st.submit(ctx, "IF2401", 3600.0, 1, 4)

    s.steps["09:31:00"] = close
    s.feed([q for t in ("09:31:00.000", "09:32:00.000") for q in (
        Q("option", "FC", t, 100.0, 3600.0), Q("option", "FP", t, 30.0, 3600.0), Q("futures", "IF2401", t, 3600.0))])
    assert sorted((o["symbol"], o["status"]) for o in s.orders) == [("FC", 1), ("IF2401", 1)]
    held = {a: cv.plugin_backtest_getPosition(s.engine, "", a).to_pandas().set_index("symbol")
            [["longPosition", "shortPosition"]].to_dict("index") for a in ("option", "futures")}
    assert held == {"option": {"FC": {"longPosition": 1, "shortPosition": 0},
                               "FP": {"longPosition": 1, "shortPosition": 3}},
                    "futures": {"IF2401": {"longPosition": 0, "shortPosition": 0}}}
    # Option: fees of 1.0 on 7 contracts set and 2 closed, premiums 400 + 500, the short
    # FC closed 50 above its price (2 x 10 x 50), and the 3 FP held at a margin of
    # 3 x 30 x 10 + max(0.5 x 10800, 10800 - 0.5 x 100 x 10 x 3) = 10200 (put 100 out of
    # the money, futures margin 3600 x 3 x 10 x 0.1 = 10800). Futures: fees 2 and the short
    # closed 100 higher (x 10).
    option, futures = 9 + 900 + 1000 + 10200, 2 + 1000
    cash = {a: value(cv.plugin_backtest_getAvailableCash(s.engine, a)) for a in ("option", "futures")}
    if shared:
        assert cash == {"option": 3e6 - option - futures, "futures": 3e6 - option - futures}
    else:
        assert cash == {"option": 1e6 - option, "futures": 1e6 - futures}


@BOTH
def test_a_universe_keeps_other_symbols_out_of_the_callbacks(unified):
    s = Strategy(config(unified=unified))
    cv.plugin_backtest_setUniverse(s.engine, ["600000", "IF2401"])
    rows = [Q("stock", "600000", "09:31:00.000", 10.0), Q("futures", "IF2401", "09:31:00.000", 3500.0),
            Q("stock", "600001", "09:31:00.000", 20.0), Q("stock", "600000", "09:32:00.000", 10.1),
            Q("futures", "IF2401", "09:32:00.000", 3501.0)]
    s.feed(rows)
    assert [symbols for _, symbols, _ in s.calls] == [["600000", "IF2401"]]


@BOTH
def test_a_step_without_rows_calls_nothing(unified):
    s = Strategy(config(unified=unified))
    cv.plugin_backtest_setUniverse(s.engine, ["600000"])
    s.feed([Q("stock", "600001", "09:31:00.000", 20.0), Q("stock", "600001", "09:32:00.000", 20.1)])
    assert s.calls == []


def test_set_position_in_initialize_is_taken_once_and_refused_after_the_first_append():
    # initialize runs when the callbacks are set and again at the first append: the
    # second setPosition does nothing, a later one is refused.
    def initialize(ctx):
        cv.plugin_backtest_setPosition(ctx["engine"], "600000", 100, 10.0, 10.0, "stock")

    s = Strategy(initialize=initialize)
    s.feed(day_rows(2, 10.0, 3500.0, 50.0))
    assert cv.plugin_backtest_getAvailableCash(s.engine, "stock") == 1e6 - 1000.0
    assert cv.plugin_backtest_getPosition(s.engine, "600000", "stock").to_pandas()["longPosition"].tolist() == [100]
    with pytest.raises(Exception, match=escape("Invoke setPosition should before appendQuotationMsg.")):
        cv.plugin_backtest_setPosition(s.engine, "600000", 100, 10.0, 10.0, "stock")


def test_an_engine_dropped_mid_run_leaves_its_name_free():
    # Dropped with an open order and a kline subscription (a stream engine of its own).
    def run(name):
        s = Strategy(name=name, initialize=subscriber("kline", "futures"))
        s.steps["2024.01.02T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "IF2401", 3400.0, 1, 1)
        s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
               day_rows(2, 10.2, 3520.0, 53.0, minute="09:33:00.000"))
        return s

    first = run("ma_dropped_mid_run")
    cv.plugin_backtest_dropBacktestEngine(first.engine)
    with pytest.raises(Exception, match=escape("The first arg must be a valid backtest engine.")):
        first.feed(day_rows(3, 10.0, 3500.0, 50.0))
    again = run("ma_dropped_mid_run")
    # The new engine starts afresh: its own order, its own indicator values.
    open_orders = cv.plugin_backtest_backtestGetOpenOrders(again.engine, "", None, "", False, "futures").to_pandas()
    assert open_orders["symbol"].tolist() == ["IF2401"]
    assert again.calls[1][2]["IF2401"]["ma"] == pytest.approx(3505.0)


# ---- indicators -------------------------------------------------------------------------------------

KLINE = "mavg(close, 2)"


def subscriber(kind, account, metrics=None):
    def initialize(ctx):
        metric = cv._parseExpr(KLINE) if metrics is None else metrics
        args = [ctx["engine"], kind, {"ma": metric}]
        if account is not None:
            args.append(account)
        cv.plugin_backtest_subscribeIndicator(*args)
    return initialize


@BOTH
def test_an_indicator_table_needs_bar_data(unified):
    s = Strategy(config(data_type=1, unified=unified))
    rows = [Q("stock", "600000", "09:31:00.000", 10.0)]
    msg = message(rows, unified, snapshots=True)
    msg["indicator"] = INDICATOR_TABLE()
    with pytest.raises(Exception, match=escape("Append indicator market data should in 3 or 4 data type.")):
        cv.plugin_backtest_appendQuotationMsg(s.engine, msg)


@BOTH
def test_indicator_table_rows_of_a_bars_time_reach_onbar(unified):
    s = Strategy(config(unified=unified))
    msg = message(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000"), unified)
    msg["indicator"] = X("table(string(['600000', 'IF2401', '600000']) as symbol, "
                         "[2024.01.02T09:31:00.000, 2024.01.02T09:31:00.000, 2024.01.02T09:32:00.000] as timestamp, "
                         "[1.5, 2.5, 3.5] as signal)")
    cv.plugin_backtest_appendQuotationMsg(s.engine, msg)
    _, _, indicators = s.calls[0]
    assert {k: v["signal"] for k, v in indicators.items()} == {"600000": 1.5, "IF2401": 2.5}


@BOTH
def test_an_indicator_table_first_sent_with_a_later_message_keeps_its_columns(unified):
    s = Strategy(config(unified=unified))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0))
    msg = message(day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
                  day_rows(2, 10.2, 3520.0, 53.0, minute="09:33:00.000"), unified)
    msg["indicator"] = X("table(string(['600000', 'IF2401']) as symbol, "
                         "[2024.01.02T09:32:00.000, 2024.01.02T09:32:00.000] as timestamp, [1.5, 2.5] as signal)")
    cv.plugin_backtest_appendQuotationMsg(s.engine, msg)
    _, _, indicators = s.calls[1]
    assert {k: v["signal"] for k, v in indicators.items()} == {"600000": 1.5, "IF2401": 2.5}


def test_a_subscription_needs_an_account():
    # The error comes out of the strategy's initialize.
    with pytest.raises(Exception, match=re.escape(BT + "Argument account can't be empty.")):
        Strategy(initialize=subscriber("kline", None))


def test_a_tick_subscription_fails_at_the_first_append():
    s = Strategy(initialize=subscriber("tick", "stock"))
    with pytest.raises(Exception, match=escape("Only support to subscribe tick, entrust, trade in tick data type.")):
        s.feed(day_rows(2, 10.0, 3500.0, 50.0))


def test_a_separate_subscription_needs_the_accounts_table_in_the_first_message():
    s = Strategy(config(unified=False), initialize=subscriber("kline", "option"))
    with pytest.raises(Exception, match=escape(
            "Can't subscribe option asset because haven't received any market data from this asset type.")):
        s.feed(day_rows(2, 10.0, 3500.0, 50.0)[:2])


def test_indicator_columns_of_an_account():
    s = Strategy(initialize=subscriber("kline", "futures"))
    assert list(cv.plugin_backtest_genIndicatorColumns(s.engine, "kline", "futures").to_pandas().columns) == [
        "symbol", "ma"]
    for kind, account in [("snapshot_ohlc", "futures"), ("kline", "stock")]:
        table = cv.plugin_backtest_genIndicatorColumns(s.engine, kind, account).to_pandas()
        assert list(table.columns) == ["symbol"] and len(table) == 0


@BOTH
def test_kline_indicators_reach_onbar_for_the_subscribed_account_only(unified):
    s = Strategy(config(unified=unified), initialize=subscriber("kline", "futures"))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(2, 10.2, 3520.0, 53.0, minute="09:33:00.000"))
    _, _, indicators = s.calls[1]
    assert indicators["IF2401"]["ma"] == pytest.approx(3505.0)
    # The stock and option rows have no indicator: a missing row in the unified table's
    # dictionary, no entry in the merged one of the separate tables.
    if unified:
        assert indicators["600000"] is None and indicators["FC"] is None
    else:
        assert set(indicators) == {"IF2401"}


# ---- callbacks -----------------------------------------------------------------------------------------

@BOTH
def test_snapshots_in_pieces_make_one_call_per_step_with_the_latest_message(unified):
    s = Strategy(config(data_type=1, unified=unified, msgAsPiecesOnSnapshot=True))
    rows = [Q("stock", "600000", "09:30:00.000", 10.0), Q("stock", "600000", "09:30:00.000", 10.5),
            Q("futures", "IF2401", "09:30:00.000", 3500.0), Q("stock", "600000", "09:30:03.000", 10.6)]
    seen = []
    s.steps["09:30:00"] = lambda st, ctx, msg: seen.append(msg["600000"]["lastPrice"])
    s.feed(rows + [Q("futures", "IF2401", "09:30:03.000", 3501.0)])
    assert [(t[11:19], symbols) for t, symbols, _ in s.calls] == [("09:30:00", ["600000", "IF2401"])]
    assert seen == [10.5]


@pytest.mark.parametrize("volume, heard", [(10_000, [1]), (100, [])])
def test_a_stock_bar_order_is_heard_of_once_a_bar_can_fill_a_lot(volume, heard):
    # A buy of 100 at 11.0 on one-price minute bars at 10.0 and 10.5: 20% of a volume of 100
    # is no lot, so the order stays open without a message until the day end forgets it.
    s = Strategy(config(unified=False))
    s.steps["09:31:00"] = lambda st, ctx, msg: st.submit(ctx, "600000.XSHG", 11.0, 100, 1)
    bars = table_of(STOCK_BAR, [("600000.XSHG", ts(t), p, p, p, p, volume, 0.0, 0.0)
                                for t, p in [("09:31:00.000", 10.0), ("09:32:00.000", 10.5)]])
    cv.plugin_backtest_appendQuotationMsg(s.engine, {"stock": bars})
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert [o["status"] for o in s.orders] == heard


SHARED = {"stock,futures,option": 3e6}


@BOTH
def test_a_shared_account_keeps_the_largest_margin_ratio_of_the_strategy(unified):
    s = Strategy(config(unified=unified, cash=SHARED))
    s.steps["2024.01.02T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "IF2401", 3600.0, 10, 1)
    closes = [3500.0, 3500.0, 3700.0, 3550.0, 3560.0]
    s.feed([Q("futures", "IF2401", f"09:3{m}:00.000", c) for m, c in enumerate(closes, start=1)] +
           [Q("futures", "IF2401", "3 09:31:00.000", 3560.0)])
    filled = [o for o in s.orders if o["status"] == 1]
    assert [o["tradeQty"] for o in filled] == [10]
    price = filled[0]["tradeValue"] / (10 * 10)
    fee = 10 * 1.0

    def ratio(close):
        # margin (10 lots x 10 x 0.1 x close) over the cash left plus the floating profit
        return 10 * close / (3e6 - fee + 100 * (close - price))

    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas()
    assert list(summary["assetType"]) == ["strategy"]
    # The bars after the fill: the highest ratio stays, later lower ones do not replace it.
    assert summary["maxMarginRatio"].iloc[0] == pytest.approx(max(ratio(c) for c in closes[2:]), rel=1e-9)


def test_a_shared_account_counts_only_days_with_positions_for_the_winning_rate():
    s = Strategy(config(cash=SHARED))
    s.steps["2024.01.03T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "IF2401", 3600.0, 1, 1)
    rows = []
    for day, prices in [(2, [3500.0, 3500.0]), (3, [3500.0, 3600.0, 3650.0]), (4, [3700.0, 3750.0])]:
        rows += [Q("futures", "IF2401", f"{day} 09:3{m}:00.000", p) for m, p in enumerate(prices, start=1)]
    s.feed(rows + [Q("futures", "IF2401", "5 09:31:00.000", 3750.0)])
    assert [o["status"] for o in s.orders] == [1]
    assert list(s.daily("strategy")["pnl"] > 0) == [False, True, True]
    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas()
    # The flat first day, without any position, is no day of the winning rate.
    assert summary["dailyWinningRate"].iloc[0] == 1.0


# ---- the day end ----------------------------------------------------------------------------------------

@BOTH
def test_a_benchmark_never_quoted_fails_the_first_day_end(unified):
    s = Strategy(config(unified=unified, benchmark="000300"))
    with pytest.raises(Exception, match=escape("Can't get benchmark last price of 000300.")):
        s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(3, 10.1, 3510.0, 52.0))


def test_the_first_day_end_records_the_benchmark_from_its_start_price():
    s = Strategy(config(benchmark="600000", cash={"stock,futures,option": 3e6}))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 12.5, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(3, 11.0, 3520.0, 53.0))
    row = s.daily("strategy").iloc[0]
    assert row["benchmarkClosePrice"] == 12.5
    assert row["benchmarkNetValue"] == pytest.approx(1.25)


@BOTH
def test_after_a_triggered_settlement_date_changes_settle_nothing(unified):
    s = Strategy(config(unified=unified))
    cv.plugin_backtest_setSimulatorTradingMode(s.engine, False)
    s.steps["09:31:00"] = lambda st, ctx, msg: cv.plugin_backtest_triggerDailySettlement(st.engine)
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(3, 10.2, 3520.0, 53.0) + day_rows(4, 10.3, 3530.0, 54.0))
    assert s.after == 1
    assert len(s.daily("strategy")) == 1


# The expiring call FC (strike 3500, last trading day 2024.01.03) bought on 2024.01.02 and
# held into the day end of 2024.01.03 with the underlying at `underlying`.
def exercise_run(unified, underlying, futures_cash=1e6):
    s = Strategy(config(unified=unified, cash={"stock": 1e6, "futures": futures_cash, "option": 1e6}))
    s.steps["2024.01.02T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "FC", 60.0, 2, 1)
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(3, 10.2, underlying, 55.0) + day_rows(4, 10.3, underlying, 0.0))
    return s


def test_without_a_futures_account_an_expiring_call_is_closed_and_a_netted_one_skipped():
    # Long 2 and short 2 of the call exercise nothing; a long call alone cannot be
    # exercised without a futures account and is closed at its last price.
    for qtys, closed in [((2, 2), None), ((2, 0), 2 * 55 * 10)]:
        s = Strategy(config(cash={"stock": 1e6, "option": 1e6}))

        def trade(st, ctx, msg, qtys=qtys):
            st.submit(ctx, "FC", 60.0, qtys[0], 1)
            if qtys[1]:
                st.submit(ctx, "FC", 40.0, qtys[1], 2)

        s.steps["2024.01.02T09:31:00.000"] = trade
        rows = lambda day, price: [q for m in (1, 2) for q in (  # noqa: E731
            Q("stock", "600000.XSHG", f"{day} 09:3{m}:00.000", 10.0), Q("option", "FC", f"{day} 09:3{m}:00.000", price,
                                                                        3600.0))]
        s.feed(rows(2, 50.0) + rows(3, 55.0) + rows(4, 0.0))
        assert [o["tradeQty"] for o in s.orders if o["status"] == 1 and o["label"] == ""] == [q for q in qtys if q]
        # Both day ends ran: neither needed the missing futures account.
        assert s.after == 2
        if closed is not None:
            cash = list(s.daily("option")["cash"])
            assert cash[1] - cash[0] == pytest.approx(closed)


def exercised(s):
    return [o for o in s.orders if o["symbol"] == "IF2401" and o["status"] == 1]


@BOTH
def test_an_in_the_money_call_is_exercised_into_a_long_future(unified):
    s = exercise_run(unified, 3600.0)
    assert [(o["direction"], o["tradeQty"]) for o in exercised(s)] == [(1, 2)]
    futures = s.daily("futures")
    assert futures["margin"].iloc[-1] > 0


@BOTH
def test_an_exercise_and_its_close_share_one_order_id(unified):
    # The call bought is order 1; the automatic exercise is order 2, and its close is
    # reported as order 2.
    s = exercise_run(unified, 3600.0)
    auto = "__auto_exercise_option_on_last_trading_day"
    assert [(o["orderId"], o["status"]) for o in s.orders if o["symbol"] == "FC"] == [(1, 1), (2, 4), (2, 1)]
    assert [o["label"] for o in s.orders if o["orderId"] == 2 and o["symbol"] == "FC"] == [auto, auto]
    details = cv.plugin_backtest_getTradeDetails(s.engine, "option").to_pandas()
    assert details["orderId"].tolist() == [1, 2]


def test_a_shared_account_exercises_an_expiring_call_into_a_future():
    s = Strategy(config(cash=SHARED))
    s.steps["2024.01.02T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "FC", 60.0, 2, 1)
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(3, 10.2, 3600.0, 55.0) + day_rows(4, 10.3, 3600.0, 0.0))
    assert [(o["direction"], o["tradeQty"]) for o in exercised(s)] == [(1, 2)]
    daily = s.daily()
    futures = daily[daily["assetType"] == "futures"]
    assert futures["margin"].tolist() == [0.0, 2 * 10 * 3600.0 * 0.1]
    # One cash account: the day's equity moves by the call's last price change (52 to
    # 55 on 2 x 10) less the fees of the exercise's two sides (1.0 a contract each).
    equity = daily[daily["assetType"] == "strategy"]["totalEquity"].tolist()
    assert equity[1] - equity[0] == pytest.approx(2 * 10 * (55.0 - 52.0) - 4 * 1.0)


@BOTH
def test_an_exercise_the_futures_account_cannot_pay_is_skipped_and_the_call_closed(unified):
    paid = exercise_run(unified, 3600.0)
    unpaid = exercise_run(unified, 3600.0, futures_cash=100.0)
    assert exercised(unpaid) == []
    futures = unpaid.daily("futures")
    assert list(futures["margin"]) == [0.0, 0.0] and futures["cash"].iloc[-1] == 100.0
    # The call was closed at its last price (55, 2 contracts of 10) without fee; the
    # exercise closes it at the same price with its fee (1.0 per contract).
    option_cash = lambda s: list(s.daily("option")["cash"])  # noqa: E731
    assert option_cash(unpaid)[1] - option_cash(unpaid)[0] == pytest.approx(2 * 55 * 10)
    assert option_cash(paid)[1] - option_cash(paid)[0] == pytest.approx(2 * 55 * 10 - 2 * 1.0)


@BOTH
def test_an_out_of_the_money_call_expires_worthless(unified):
    itm = exercise_run(unified, 3600.0, futures_cash=100.0)
    otm = exercise_run(unified, 3400.0)
    assert exercised(otm) == []
    assert otm.daily("futures")["margin"].iloc[-1] == 0.0
    # Closed at 0 instead of its last price 55 (2 contracts of 10).
    assert itm.daily("option")["cash"].iloc[1] - otm.daily("option")["cash"].iloc[1] == pytest.approx(2 * 55 * 10)


# ---- results ------------------------------------------------------------------------------------------

def test_daily_portfolios_of_an_account_the_engine_lacks():
    s = Strategy(config(cash={"futures": 1e6}))
    with pytest.raises(Exception, match=escape(
            "getDatilTotalPortfolios: the engine of strategy stock doesn't exist.")):
        cv.plugin_backtest_getDailyTotalPortfolios(s.engine, "stock")


@BOTH
def test_daily_portfolios_stack_the_strategy_and_every_account(unified):
    s = Strategy(config(unified=unified))
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(3, 10.1, 3510.0, 52.0) + day_rows(4, 10.2, 3520.0, 53.0))
    daily = s.daily()
    assert list(daily["assetType"]) == ["strategy"] * 2 + ["stocks"] * 2 + ["futures"] * 2 + ["options"] * 2
    assert list(s.daily("stock")["assetType"]) == ["stocks"] * 2
    summary = cv.plugin_backtest_getReturnSummary(s.engine).to_pandas()
    assert list(summary["assetType"]) == ["stock", "futures", "option"]


def test_each_daily_strategy_row_sums_the_separate_accounts_rows():
    s = Strategy(config())
    cv.plugin_backtest_setPosition(s.engine, "600000", 100, 10.0, 10.0, "stock")

    def trade(st, ctx, msg):
        st.submit(ctx, "IF2401", 3600.0, 1, 1)
        st.submit(ctx, "FC", 60.0, 1, 1)

    s.steps["2024.01.02T09:31:00.000"] = trade
    s.steps["2024.01.03T09:31:00.000"] = lambda st, ctx, msg: st.submit(ctx, "IF2401", 3400.0, 1, 3)
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(2, 10.1, 3510.0, 52.0, minute="09:32:00.000") +
           day_rows(3, 10.2, 3520.0, 53.0) + day_rows(3, 10.4, 3480.0, 53.0, minute="09:32:00.000") +
           day_rows(4, 10.3, 3530.0, 54.0))
    assert sorted((o["symbol"], o["status"]) for o in s.orders) == [("FC", 1), ("IF2401", 1), ("IF2401", 1)]
    daily = s.daily()
    strategy = daily[daily["assetType"] == "strategy"].reset_index(drop=True)
    accounts = [daily[daily["assetType"] == a].reset_index(drop=True) for a in ("stocks", "futures", "options")]
    assert len(strategy) == 2
    for column in ["cash", "totalEquity", "pnl", "floatingPnl", "realizedPnl", "totalFee"]:
        summed = sum(a[column].fillna(0.0) for a in accounts)
        assert strategy[column].tolist() == pytest.approx(summed.tolist()), column
    # The futures position was closed on the second day: its profit is realized.
    assert accounts[1]["realizedPnl"].iloc[1] != accounts[1]["realizedPnl"].iloc[0]


# 0.5 a share on 600000.XSHG: ex date 2024.01.03, paid 2024.01.05.
DIVIDEND = ('table(["600000.XSHG"] as symbol, [2024.01.01] as endDate, [2024.01.01] as annDate, '
            '[2024.01.02] as recordDate, [2024.01.03] as exDate, [2024.01.05] as payDate, '
            '[2024.01.08] as divListDate, [0.0] as bonusRatio, [0.0] as capitalConversion, '
            '[0.5] as afterTaxCashDiv, [0.0] as allotPrice, [0.0] as allotRatio)')


@pytest.mark.parametrize("cash", [None, SHARED], ids=["separate", "shared"])
def test_daily_rows_carry_every_account_and_a_pending_dividend_as_frozen_funds(cash):
    s = Strategy(config(cash=cash, stockDividend=X(DIVIDEND)))
    cv.plugin_backtest_setPosition(s.engine, "600000.XSHG", 100, 10.0, 10.0, "stock")
    cv.plugin_backtest_setPosition(s.engine, "IF2401", 1, 3500.0, 3500.0, "futures")
    rows = []
    for day in (2, 3, 4, 5, 8):
        t = f"{day} 09:31:00.000"
        rows += [Q("stock", "600000.XSHG", t, 10.0), Q("futures", "IF2401", t, 3500.0)]
    s.feed(rows)
    daily = s.daily()
    days = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"]
    assert list(daily["assetType"]) == ["strategy"] * 4 + ["stocks"] * 4 + ["futures"] * 4 + ["options"] * 4
    assert [str(d.date()) for d in daily["tradeDate"]] == days * 4
    # The 50 waits as frozen funds from the ex date to the pay date, in the stock
    # account's row and in the strategy's; then it is cash.
    for account in ("strategy", "stocks"):
        assert daily[daily["assetType"] == account]["frozenFunds"].tolist() == [0.0, 50.0, 50.0, 0.0], account
    strategy_cash = daily[daily["assetType"] == "strategy"]["cash"].tolist()
    assert strategy_cash[3] - strategy_cash[2] == pytest.approx(50.0)
    positions = cv.plugin_backtest_getDailyPosition(s.engine).to_pandas()
    assert list(zip(positions["symbol"], positions["assetType"])) == [("600000.XSHG", "stock")] * 4 + [
        ("IF2401", "futures")] * 4
    assert [str(d.date()) for d in positions["tradeDate"]] == days * 2


def test_a_wrong_output_table_of_one_account_changes_no_account():
    s = Strategy(config())
    portfolio = ", ".join(f"take(0.0, 0) as c{i}" for i in range(14))
    good = X(f"table(take(2024.01.01, 0) as tradeDate, take(string(''), 0) as assetType, {portfolio})")
    bad = X("table(" + ", ".join(f"take(0.0, 0) as c{i}" for i in range(15)) + ")")
    with pytest.raises(Exception, match=escape("wrong table structure for dailyTotalPortfolios")):
        cv.plugin_backtest_setRealTimeOutputTable(
            s.engine, {"stock": {"dailyTotalPortfolios": good}, "futures": {"dailyTotalPortfolios": bad}})
    s.feed(day_rows(2, 10.0, 3500.0, 50.0) + day_rows(3, 10.1, 3510.0, 52.0) + day_rows(4, 10.2, 3520.0, 53.0))
    assert len(s.daily("stock")) == 2
    # The stock account's table given with the refused one was not kept.
    assert len(good.to_pandas()) == 0


# ---- the accounts' simulators ------------------------------------------------------------------------

@BOTH
@pytest.mark.parametrize("symbol, account", [("600000.XSHG", "stock"), ("IF2401", "futures"), ("FC", "option")])
def test_a_market_order_fills_at_the_latest_bar_its_account_had(unified, symbol, account):
    # Every account's bars of 09:31 to 09:33 come before the callback of their minute; the
    # market buy sent at 09:32 meets the 09:32 bar of its symbol, wherever it comes from.
    prices = {"stock": (10.0, 10.5, 11.0), "futures": (3500.0, 3510.0, 3520.0), "option": (50.0, 52.0, 54.0)}
    symbols = {"stock": "600000.XSHG", "futures": "IF2401", "option": "FC"}
    rows = [Q(a, symbols[a], f"09:3{m + 1}:00.000", prices[a][m], prices["futures"][m], volume=10_000)
            for m in range(3) for a in ("option", "stock", "futures")]
    fills = []
    s = Strategy(config(unified=unified), onTrade=lambda ctx, t: fills.append(plain(t)["tradePrice"]))
    s.steps["09:32:00"] = lambda st, ctx, msg: cv.plugin_backtest_submitOrder(
        st.engine, (symbol, "X", ctx["tradeTime"], 0, 0.0, None, None, 1 if account != "stock" else 100, 1, None,
                    None, None), "")
    s.feed(rows)
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert fills == [prices[account][1]]


@BOTH
def test_a_message_the_strategy_replaced_is_its_own_again_at_the_next_step(unified):
    # The strategy puts another value under a symbol of the message; the next step's
    # message holds that symbol's own bar again, and every symbol of the step.
    seen = []

    def replace(st, ctx, msg):
        msg["IF2401"] = 0

    def record(st, ctx, msg):
        seen.append({str(k): float(v["close"]) for k, v in msg.items()})

    s = Strategy(config(unified=unified), steps={"09:31:00": replace, "09:32:00": record, "09:33:00": record})
    s.feed([q for m, (stock, futures) in enumerate([(10.0, 3500.0), (10.5, 3510.0), (11.0, 3520.0)])
            for q in (Q("stock", "600000", f"09:3{m + 1}:00.000", stock), Q("futures", "IF2401", f"09:3{m + 1}:00.000",
                                                                         futures))])
    cv.plugin_backtest_appendEndMarker(s.engine)
    assert seen == [{"600000": 10.5, "IF2401": 3510.0}, {"600000": 11.0, "IF2401": 3520.0}]
