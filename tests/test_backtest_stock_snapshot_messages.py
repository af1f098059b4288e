"""What a script strategy of a stock snapshot backtest sees of its messages, one call per
snapshot row: each message holds its own row (keys in the layout's order, types, nulls,
levels), whether the strategy reads it, keeps it (in a list, in the context until the
next call), reads only a few or none, or uses the dictionary builtins; rows come in two
tables, a timestamp cut between them, the first table gone before the second."""
import gc
import re

import pytest

import _corvalithcpp as cv
from backtest_support import (BAR, SNAPSHOT, backtest_runtime, bars, create, no_engines_left, positional,  # noqa: F401
                              snapshots, stock_config)
from simulator_support import table_of, ts

SYMBOLS = ["600000.XSHG", "600001.XSHG", "600002.XSHG"]
KEYS = ["symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
        "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"]


def generated_rows():
    """Three symbols over five timestamps (one symbol missing at one of them), 0 to 3
    levels a side, a null limit price now and then."""
    rows = []
    for t in range(5):
        for s, symbol in enumerate(SYMBOLS):
            if (t, s) == (2, 1):
                continue
            k = len(rows)
            price = 10.0 + k * 0.25
            rows.append({"symbol": symbol, "time": f"09:30:{3 * t:02d}.000", "last": price,
                         "up": None if k % 4 == 1 else 11.5, "down": 9.5, "totalBid": 100 * k, "totalOffer": 7 * k,
                         "bids": [(price - 0.5 * (level + 1), 100 + level) for level in range(k % 4)],
                         "offers": [(price + 0.5 * (level + 1), 300 + level) for level in range((k + 2) % 4)]})
    return rows


ROWS = generated_rows()
CUT = 7  # the second table starts within the third timestamp


def number(v):
    return f"{v:g}"


def levels(values, kind):
    return f"Vector([{','.join(number(v) for v in values)}], type={kind})"


def expected(row):
    """The message of `row` as the representations of its values, key by key."""
    return {"symbol": f"String({row['symbol']})", "symbolSource": "String(XSHG)",
            "timestamp": f"Timestamp(2024.01.02T{row['time']})", "lastPrice": f"Double({number(row['last'])})",
            "upLimitPrice": "Double(null)" if row["up"] is None else f"Double({number(row['up'])})",
            "downLimitPrice": f"Double({number(row['down'])})", "totalBidQty": f"Long({row['totalBid']})",
            "totalOfferQty": f"Long({row['totalOffer']})",
            "bidPrice": levels([p for p, _ in row["bids"]], "DOUBLE"),
            "bidQty": levels([q for _, q in row["bids"]], "LONG"),
            "offerPrice": levels([p for p, _ in row["offers"]], "DOUBLE"),
            "offerQty": levels([q for _, q in row["offers"]], "LONG")}


def shown(message):
    """A message kept by the strategy, as `expected` writes one."""
    return {key: repr(v) for key, v in message.to_dict().items()}


def plain(v):
    """A kept scalar or vector as Python values."""
    if hasattr(v, "to_list"):
        return [plain(e) for e in v.to_list()]
    return v.to_python() if hasattr(v, "to_python") else v


def run(strategy):
    """The strategy over the rows in two tables (the first dropped before the second is
    appended), then the end of the data; its context's "kept" list."""
    engine = create(stock_config(1, context={"kept": [0, ""], "n": 0}), onSnapshot=strategy)
    first = snapshots(*ROWS[:CUT])
    cv.plugin_backtest_appendQuotationMsg(engine, first)
    del first
    gc.collect()
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*ROWS[CUT:]))
    cv.plugin_backtest_appendEndMarker(engine)
    return cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]


def test_kept_messages_keep_their_own_rows(backtest_runtime, no_engines_left):
    kept = run("def (mutable ctx, msg, ind) { ctx.kept.append!(msg) }")
    assert [shown(m) for m in kept] == [expected(r) for r in ROWS]
    assert all(list(m.to_dict()) == KEYS for m in kept)


def test_a_message_kept_in_the_context_is_read_at_the_next_call(backtest_runtime, no_engines_left):
    kept = run("def (mutable ctx, msg, ind) { if (ctx.n > 0) ctx.kept.append!(ctx.prev); ctx.prev = msg; "
               "ctx.n = ctx.n + 1 }")
    assert [shown(m) for m in kept] == [expected(r) for r in ROWS[:-1]]


@pytest.mark.parametrize("reading, of_row", [
    ("msg.lastPrice", lambda r: r["last"]),
    ("msg[\"symbol\"]", lambda r: r["symbol"]),
    ("size(msg)", lambda r: 12),
    ("\"bidQty\" in msg", lambda r: True),
    ("\"tradeTime\" in msg", lambda r: False),
    ("size(msg.offerPrice)", lambda r: len(r["offers"])),
    ("keys(msg)", lambda r: KEYS),
    ("values(msg)[3] + 0.0", lambda r: r["last"]),
], ids=["member", "key", "size", "in", "not in", "array size", "keys", "values"])
def test_the_strategy_reads_some_messages_or_none(backtest_runtime, no_engines_left, reading, of_row):
    # Odd rows are not looked at: the next one must still show its own row.
    kept = run(f"def (mutable ctx, msg, ind) {{ ctx.n = ctx.n + 1; if (ctx.n % 2 == 0) ctx.kept.append!({reading}) }}")
    assert [plain(k) for k in kept] == [of_row(r) for r in ROWS[1::2]]


def test_a_printed_message_shows_its_row(backtest_runtime, no_engines_left, capfd):
    capfd.readouterr()
    run("def (mutable ctx, msg, ind) { print(msg) }")
    out = capfd.readouterr().out
    # "Double(9.5)" prints 9.5, "Double(null)" nothing, "Vector([1,2], type=LONG)" [1,2].
    printed = lambda v: re.sub(r"^\w+\((\[.*\]), type=\w+\)$|^\w+\((.*)\)$", r"\1\2", v).replace("null", "")  # noqa: E731
    assert out.split() == [f"{key}->{printed(v)}" for r in ROWS for key, v in expected(r).items()]


def test_a_key_the_strategy_adds_is_not_in_later_messages(backtest_runtime, no_engines_left):
    kept = run("def (mutable ctx, mutable msg, ind) { if (ctx.n == 0) msg[\"seen\"] = true; ctx.n = ctx.n + 1; "
               "ctx.kept.append!(msg) }")
    assert [shown(m) for m in kept] == [{**expected(ROWS[0]), "seen": "Bool(true)"}] + [expected(r) for r in ROWS[1:]]
    assert all(list(m.to_dict()) == KEYS for m in kept[1:])


@pytest.mark.parametrize("mutation", [
    "msg[\"lastPrice\"] = -1.0",
    "msg[\"bidQty\"] = [7, 8, 9]",
    "if (size(msg.offerPrice) > 0) msg.offerPrice[0] = -1.0",
    "msg[\"seen\"] = true",
    "msg.erase!(\"lastPrice\")",
    "msg.erase!([\"symbol\", \"bidPrice\"])",
    "msg.clear!()",
], ids=["replace a value", "replace a level vector", "change a level", "add a key", "erase a key", "erase keys",
        "clear"])
def test_a_changed_message_does_not_change_the_next_ones(backtest_runtime, no_engines_left, mutation):
    # Each message is kept as it comes, then changed: the next one must still hold
    # exactly its own row, in the layout's order.
    kept = run(f"def (mutable ctx, mutable msg, ind) {{ ctx.kept.append!(msg); {mutation} }}")
    assert [shown(m) for m in kept] == [expected(r) for r in ROWS]
    assert all(list(m.to_dict()) == KEYS for m in kept)


@pytest.mark.parametrize("keeping, of_row", [
    ("values(msg)", lambda e: list(e.values())),
    ("msg[[\"lastPrice\", \"bidQty\", \"symbol\"]]", lambda e: [e["lastPrice"], e["bidQty"], e["symbol"]]),
    ("[msg.lastPrice, msg.bidQty]", lambda e: [e["lastPrice"], e["bidQty"]]),
], ids=["values", "several keys", "members"])
def test_results_made_of_a_message_keep_their_values(backtest_runtime, no_engines_left, keeping, of_row):
    # Held in the context until the next call (its message written by then), then their
    # elements appended.
    kept = run(f"def (mutable ctx, msg, ind) {{ if (ctx.n > 0) ctx.kept.append!(ctx.held); ctx.held = {keeping}; "
               "ctx.n = ctx.n + 1 }")
    assert [repr(v) for v in kept] == [v for r in ROWS[:-1] for v in of_row(expected(r))]


def test_bar_messages_changed_or_held_keep_their_own_rows(backtest_runtime, no_engines_left):
    # Two symbols a minute: the first symbol's message loses a key at every call, the
    # second's values are held until the next call.
    rows = [(s, f"09:3{t}:00.000", 10.0 + t + k, 9.0 + t, 11.0 + t, 10.5 + t, 100 * (t + 1))
            for t in range(3) for k, s in enumerate(["600000.XSHG", "600001.XSHG"])]
    engine = create(stock_config(3, context={"kept": [0, ""], "n": 0}),
                    onBar="def (mutable ctx, mutable msgs, ind) { ctx.kept.append!(size(msgs[\"600000.XSHG\"])); "
                          "msgs[\"600000.XSHG\"].erase!(\"close\"); if (ctx.n > 0) ctx.kept.append!(ctx.held[[1, 2]]); "
                          "ctx.held = values(msgs[\"600001.XSHG\"]); ctx.n = ctx.n + 1 }")
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    kept = [repr(v) for v in cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]]
    assert kept == ["Int(9)", "Int(9)", "Timestamp(2024.01.02T09:30:00.000)", "Double(11)",
                    "Int(9)", "Timestamp(2024.01.02T09:31:00.000)", "Double(12)"]


def test_bar_messages_read_late_or_kept_unread_hold_their_own_rows(backtest_runtime, no_engines_left):
    # Four symbols a minute. Minute 0: the messages are kept unread; minute 1: one symbol's
    # close is read; minute 2: the kept ones and the latest ones are read.
    symbols = ["600000.XSHG", "600001.XSHG", "600002.XSHG", "600003.XSHG"]
    rows = [(s, f"09:3{t}:00.000", 1.0, 0.5, 2.0, 10.0 * t + k, 100 * t + k) for t in range(3)
            for k, s in enumerate(symbols)]
    read = "each(m -> string(m.close) + \"/\" + string(m.volume), values(msgs))"
    engine = create(stock_config(3, context={"kept": [""], "n": 0}),
                    onBar=f"def (mutable ctx, msgs, ind) {{ if (ctx.n == 0) ctx.held = msgs; "
                          f"if (ctx.n == 1) ctx.kept.append!(string(msgs[\"600002.XSHG\"].close)); "
                          f"if (ctx.n == 2) {{ ctx.kept.append!(each(m -> string(m.close), values(ctx.held))); "
                          f"ctx.kept.append!({read}) }}; ctx.n = ctx.n + 1 }}")
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    kept = cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[1:]
    assert kept == ["12", "0", "1", "2", "3", "20/200", "21/201", "22/202", "23/203"]


def test_bar_messages_with_extend_columns_read_late_hold_their_own_rows(backtest_runtime, no_engines_left):
    # Bars with a DOUBLE and a STRING extend column; minute 1 is read by no one, minutes 0
    # and 2 in full.
    symbols = ["600000.XSHG", "600001.XSHG"]
    rows = [(s, ts(f"09:3{t}:00.000"), 1.0, 0.5, 2.0, 10.0 * t + k, 100 * t + k, 0.0, 0.0, t + k / 10, f"{s[:6]}-{t}")
            for t in range(3) for k, s in enumerate(symbols)]
    table = table_of(BAR + [("factor", "DOUBLE"), ("tag", "STRING")], rows)
    read = ("each(m -> string(m.close) + \"/\" + string(m.volume) + \"/\" + string(m.factor) + \"/\" + m.tag, "
            "values(msgs))")
    engine = create(stock_config(3, context={"kept": [""], "n": 0}),
                    onBar=f"def (mutable ctx, msgs, ind) {{ if (ctx.n != 1) ctx.kept.append!({read}); "
                          f"ctx.n = ctx.n + 1 }}")
    cv.plugin_backtest_appendQuotationMsg(engine, table)
    cv.plugin_backtest_appendEndMarker(engine)
    kept = cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[1:]
    assert kept == ["0/0/0/600000-0", "1/1/0.1/600001-0", "20/200/2/600000-2", "21/201/2.1/600001-2"]


@pytest.mark.parametrize("bid_prices, bid_qtys, error", [
    ([9.0, 8.0], [1], "the size of bid price and bid qty must be equal"),
    ([9.0] * 51, [1] * 51, "bid price value size exceed limit size 50"),
], ids=["unequal counts", "too many levels"])
def test_a_row_with_refused_levels_fails_the_append_where_it_comes(backtest_runtime, no_engines_left, bid_prices,
                                                                     bid_qtys, error):
    bad = 7
    full = []
    for k, r in enumerate(ROWS):
        prices, qtys = ([p for p, _ in r["bids"]], [q for _, q in r["bids"]]) if k != bad else (bid_prices, bid_qtys)
        full.append((r["symbol"], "XSHG", ts(r["time"]), r["last"], r["up"], r["down"], r["totalBid"], r["totalOffer"],
                     prices, qtys, [p for p, _ in r["offers"]], [q for _, q in r["offers"]]))
    engine = create(stock_config(1, context={"kept": [0, ""], "n": 0}),
                    onSnapshot="def (mutable ctx, msg, ind) { ctx.kept.append!(msg) }")
    with pytest.raises(Exception, match=error):
        cv.plugin_backtest_appendQuotationMsg(engine, table_of(SNAPSHOT, full))
    # The timestamps before the refused row's reached the strategy.
    kept = cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]
    assert [shown(m) for m in kept] == [expected(r) for r in ROWS[:6]]


# ---- levels over several batches of rows ------------------------------------------------------------------------

def rows_over_batches():
    """More than two batches of rows (one timestamp each), 0 to 4 levels a side."""
    rows = []
    for i in range(2100):
        k = 30 * 60 + i
        price = 10.0 + (i % 64) * 0.125
        rows.append({"symbol": SYMBOLS[i % 3], "time": f"{9 + k // 3600:02d}:{k // 60 % 60:02d}:{k % 60:02d}.000",
                     "last": price, "up": 20.0, "down": 5.0, "totalBid": i, "totalOffer": 2 * i,
                     "bids": [(price - 0.25 * (level + 1), 100 + i + level) for level in range(i % 5)],
                     "offers": [(price + 0.25 * (level + 1), 200 + i + level) for level in range((i + 2) % 5)]})
    return rows


@pytest.mark.parametrize("make", [create, positional], ids=["one message a call", "messages by symbol"])
def test_kept_messages_hold_their_rows_levels_across_batches(backtest_runtime, no_engines_left, make):
    # Every message kept to the end holds its own row, wherever in which batch the row falls
    # and however many levels the rows before it had. An engine made by createBacktestEngine
    # hands each call its messages by symbol, filled as the batch is read.
    rows = rows_over_batches()
    held = []

    def keep(ctx, msg, ind):
        held.extend(m for _, m in msg.items())

    if make is create:
        engine = create(stock_config(1, context={"kept": [0, ""]}),
                        onSnapshot="def (mutable ctx, msg, ind) { ctx.kept.append!(msg) }")
    else:
        engine = positional(stock_config(1), onSnapshot=keep)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    kept = held or cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]
    assert len(kept) == len(rows)
    assert [i for i, (m, r) in enumerate(zip(kept, rows)) if shown(m) != expected(r)] == []


def test_compiled_messages_carry_each_rows_levels_across_batches(backtest_runtime, no_engines_left):
    rows = rows_over_batches()
    seen = []

    def on_snapshot(ctx, msg, ind):
        seen.append([plain(getattr(msg, key)) for key in ("bidPrice", "bidQty", "offerPrice", "offerQty")])

    engine = create(stock_config(1), jit=True, onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    wanted = [[[p for p, _ in r["bids"]], [q for _, q in r["bids"]], [p for p, _ in r["offers"]],
               [q for _, q in r["offers"]]] for r in rows]
    assert len(seen) == len(rows)
    assert [i for i, (s, w) in enumerate(zip(seen, wanted)) if s != w] == []
