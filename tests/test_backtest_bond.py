"""Bond backtests from Python: the CFETS modes (quotes with levels and trades, and bars
filled by quotation-only matching) and the Shanghai exchange stream of quote levels and
trades; construction checks, quotation layouts, the book assembly, latest prices, orders
and fills, positions valued with accrued interest and the bond analytics, day ends,
portfolios and indicator subscriptions."""
import math
import re

import pytest

import _corvalithcpp as cv
from backtest_support import BT, noop1, noop3, trade_details, unique
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from bond_support import (ANNUAL, SEMI, SHORT, bar, bond_config, cfets_bars, cfets_quotes, create_bond, level,
                          plain, positional_bond, quote, reference, table_of, trade, value, xshg_rows)

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def escape(text):
    return re.escape(text)


def rows(table):
    return table.to_pandas().to_dict("records")


def position(engine, symbol):
    """The position row of `symbol` from the all-symbols table."""
    for row in rows(cv.plugin_backtest_getPosition(engine, "")):
        if row["symbol"] == symbol:
            return row
    raise AssertionError(f"no position of {symbol}")


def order(symbol, time, bid=(0.0, 0), ask=(0.0, 0), direction=1, order_type=1, channel="X_BOND"):
    """A bond order tuple: bid and ask as (price, qty)."""
    return (symbol, time, order_type, 0, bid[0], bid[1], ask[0], ask[1], direction, None, channel)


class Recorder:
    """Callbacks that record what onOrder, onTrade, onSnapshot, onBar and onTransaction
    receive; `steps` maps a date "MM.DD" (bars) or a time "HH:MM" (quotes) to a function
    (recorder, ctx, msg) run in that callback."""

    def __init__(self, steps=None):
        self.steps = steps or {}
        self.orders, self.trades, self.snapshots, self.bars, self.transactions = [], [], [], [], []

    def on_order(self, ctx, o):
        self.orders.append(plain(o))

    def on_trade(self, ctx, t):
        for one in (t if isinstance(t, list) else [t]):
            self.trades.append(plain(one))

    def run(self, key, ctx, msg):
        step = self.steps.pop(key, None)
        if step:
            step(self, ctx, msg)

    def on_snapshot(self, ctx, msg, ind):
        self.snapshots.append(plain(msg))
        self.now = msg["timestamp"]
        self.run(str(value(self.now))[11:16], ctx, msg)

    def on_bar(self, ctx, msg, ind):
        self.bars.append({value(k): plain(v) for k, v in msg.items()})
        self.now = ctx["tradeTime"]
        self.run(str(value(ctx["tradeDate"]))[5:10].replace("-", "."), ctx, msg)

    def on_transaction(self, ctx, msg, ind):
        self.transactions.append(plain(msg))

    def callbacks(self, market, **extra):
        given = {"onOrder": self.on_order, "onTrade": self.on_trade, market: getattr(self, "on_" + {
            "onSnapshot": "snapshot", "onBar": "bar", "onTransaction": "transaction"}[market])}
        given.update(extra)
        return given

    def submit(self, ctx, *orders, label="t"):
        message = orders[0] if len(orders) == 1 else table_of_orders(orders)
        return [int(value(i)) for i in cv.plugin_backtest_submitOrder(ctx["engine"], message, label)]


def table_of_orders(orders):
    schema = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("orderType", "INT"), ("settlType", "INT"),
              ("bidPrice", "DOUBLE"), ("bidQty", "LONG"), ("askPrice", "DOUBLE"), ("askQty", "LONG"),
              ("direction", "INT"), ("orderId", "LONG"), ("channel", "STRING")]
    return table_of(schema, [(o[0], "2024.01.02T09:30:00.000", *o[2:9], 0, o[10] or "X_BOND") for o in orders])


def bar_engine(recorder, data_type=4, security=None, **config):
    """A CFETS bar engine (quotation-only matching) driven by `recorder`."""
    cfg = bond_config(data_type=data_type, matchingMode=cv.Int(3), **config)
    return create_bond(cfg, security=security, **recorder.callbacks("onBar"))


def day_bars(symbol, days, clean=100.0, yield_=0.05):
    return [bar(symbol, f"{d} 15:00:00.000", clean, yield_=yield_) for d in days]


# ---- construction ------------------------------------------------------------------------------------

@pytest.mark.parametrize("market, data_type, extra, positional, message", [
    ("CFETSBond", 5, {"outputQueuePosition": cv.Int(1)}, True,
     "Invalid config: not support outputQueuePosition in bond backtest."),
    ("CFETSBond", 5, {}, True, "bond backtest engine only support data type 2, 3 and 4."),
    ("XSHGBond", 2, {}, True, "Must use createBacktester to craete a XSHGBond backtest engine."),
    ("XSHGBond", 3, {}, False, "only support cfets bond type backtest in data type 3 and 4."),
    ("CFETSBond", 3, {"matchingMode": cv.Int(1)}, False, "Matching mode should be 3 in data type 3 and 4."),
    ("XSHGBond", 2, {"matchingMode": cv.Int(3)}, False, "only support matching mode 3 in cfets bond type backtest."),
    ("XSHGBond", 2, {"enableIndicatorOptimize": True}, False, "Can't enable indicator optimize in cffex bond backtest."),
])
def test_configurations_a_bond_engine_refuses(market, data_type, extra, positional, message):
    config = bond_config(market, data_type, **extra)
    make = positional_bond if positional else create_bond
    callbacks = {"onBar": noop3} if data_type in (3, 4) else {}
    with pytest.raises(Exception, match=escape(BT + message)):
        make(config, **callbacks)
    assert not any(name.startswith("bond") for name, _ in cv.plugin_backtest_getBacktestEngineList().items())


def test_a_shanghai_bond_engine_comes_from_create_backtester_and_both_cfets_names_build_one_engine():
    assert create_bond(bond_config("XSHGBond")) is not None
    for market in ("cfets_bond", "CFETSBond"):
        r = Recorder()
        engine = create_bond(bond_config(market), **r.callbacks("onSnapshot"))
        cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(quote(ANNUAL, "09:30:00.000", bids=[(100.0, 1, 3.0)])))
        cv.plugin_backtest_appendEndMarker(engine)
        assert [s["symbol"] for s in r.snapshots] == [ANNUAL]


def test_reference_data_keeps_the_first_row_of_a_bond_and_needs_its_columns():
    r = Recorder()
    doubled = reference([(ANNUAL, 5.0, 1, "2021.01.02", "2026.01.02"), (ANNUAL, 1.0, 0, "2021.01.02", "2026.01.02")])
    engine = bar_engine(r, security=doubled)
    r.steps["01.02"] = lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 10)))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 3])))
    # A day of 5% on 10 bonds: 100 x 0.05 x 10 / 365.
    assert position(engine, ANNUAL)["interestIncome"] == pytest.approx(100 * 0.05 * 10 / 365)
    missing = table_of([("symbol", "STRING"), ("couponRate", "DOUBLE")], [(ANNUAL, 5.0)])
    with pytest.raises(Exception, match=escape(BT + "Invalid security info: can't get column frequency.")):
        create_bond(security=missing)


# ---- quotations --------------------------------------------------------------------------------------

OLD_CFETS = [("timestamp", "TIMESTAMP"), ("symbol", "STRING"), ("symbolSource", "STRING"), ("bidYield", "DOUBLE[]"),
             ("askYield", "DOUBLE[]"), ("bidPrice", "DOUBLE[]"), ("askPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
             ("askQty", "LONG[]"), ("bidSettlType", "LONG[]"), ("askSettlType", "LONG[]"), ("settlType", "LONG[]"),
             ("tradePrice", "DOUBLE[]"), ("yield", "DOUBLE[]"), ("tradeQty", "LONG[]")]


def test_the_old_cfets_layout_is_reordered_with_settlement_types_as_int_and_needs_15_columns():
    seen = []
    engine = positional_bond(onSnapshot=lambda ctx, msg, ind: seen.append(plain(msg[ANNUAL])))
    old = table_of(OLD_CFETS, [("2024.01.02T09:30:00.000", ANNUAL, "X_BOND", [4.9], [4.8], [100.1], [100.3],
                                [1000], [2000], [1], [0], [1], [100.2], [4.85], [3000])])
    cv.plugin_backtest_appendQuotationMsg(engine, old)
    cv.plugin_backtest_appendEndMarker(engine)
    (got,) = seen
    assert (got["bidPrice"], got["askQty"], got["tradeQty"], got["yield"]) == ([100.1], [2000], [3000], [4.85])
    assert got["bidSettlType"] == [1] and isinstance(got["settlType"][0], cv.Int)
    short = table_of(OLD_CFETS[:14], [("2024.01.02T09:30:00.000", ANNUAL, "X_BOND", [4.9], [4.8], [100.1], [100.3],
                                       [1000], [2000], [1], [0], [1], [100.2], [4.85])])
    engine = positional_bond()
    with pytest.raises(Exception, match=escape(
            BT + "Old schema of bond backtest not support no order quotation and should has 15 columns.")):
        cv.plugin_backtest_appendQuotationMsg(engine, short)


def compiled_levels(msg):
    return {k: [value(x) for x in getattr(msg, k)] for k in ("bidPrice", "askQty", "tradePrice", "bidYield")}


@pytest.mark.parametrize("jit, read", [(False, plain), (True, compiled_levels)], ids=["script", "compiled"])
def test_cfets_messages_carry_each_rows_levels_across_batches_of_rows(jit, read):
    # Rows of 0 to 3 levels and trades, more than one batch of them: every message holds
    # exactly its own row's values, wherever the row falls.
    rows, expected = [], []
    for i in range(1100):
        n, t = i % 4, i % 3
        bids = [(99.0 - i / 1000 - k / 100, 1000 + i + k, 3.0 + k) for k in range(n)]
        asks = [(101.0 + i / 1000 + k / 100, 2000 + i + k, 2.5 + k) for k in range(n)]
        trades = [(100.0 + i / 1000 + k / 100, 10 + k, 2.75) for k in range(t)]
        rows.append(quote(ANNUAL, f"{9 + i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}.000", bids, asks, trades))
        expected.append(([p for p, _, _ in bids], [q for _, q, _ in asks], [p for p, _, _ in trades],
                         [y for _, _, y in bids]))
    seen = []
    engine = create_bond(bond_config(matchingMode=cv.Int(3)), jit=jit,
                         onSnapshot=lambda ctx, msg, ind: seen.append(read(msg)))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    got = [(m["bidPrice"], m["askQty"], m["tradePrice"], m["bidYield"]) for m in seen]
    assert len(got) == len(expected)
    assert [i for i, (g, e) in enumerate(zip(got, expected)) if g != e] == []


def test_a_cfets_quote_of_an_unknown_source_stops_the_append():
    engine = create_bond()
    with pytest.raises(Exception, match="symbolSource must be X_BOND, ESP or CFFEX_BOND"):
        cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(quote(ANNUAL, "09:30:00.000", source="XX")))


def run_xshg(rows, end=True, **extra):
    r = Recorder()
    engine = create_bond(bond_config("XSHGBond", **extra), **r.callbacks("onSnapshot", onTransaction=r.on_transaction))
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(*rows))
    before = len(r.snapshots)
    if end:
        cv.plugin_backtest_appendEndMarker(engine)
    return r, engine, before


def test_shanghai_levels_are_sorted_into_a_book_bids_from_the_highest_asks_from_the_lowest():
    r, _, _ = run_xshg([level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 10), ask=(4, 100.3, 40)),
                        level(ANNUAL, "09:30:00.000", bid=(2, 100.3, 20), ask=(5, 100.1, 50)),
                        level(ANNUAL, "09:30:00.000", bid=(3, 100.2, 30), ask=(6, 100.2, 60))])
    (book,) = r.snapshots
    assert [value(p) for p in book["bidClean"]] == [100.3, 100.2, 100.1]
    assert [value(q) for q in book["bidQty"]] == [20, 30, 10]
    assert [value(p) for p in book["askClean"]] == [100.1, 100.2, 100.3]
    assert [value(p) for p in book["askParty"]] == ["P5", "P6", "P4"]
    assert [value(t) for t in book["bidSettlType"]] == [2, 2, 2] and book["symbolSource"] == ""


@pytest.mark.parametrize("jit", [False, True], ids=["script", "compiled"])
def test_each_book_carries_its_own_parties_after_books_of_the_same_and_other_lengths(jit):
    # The party lists are rewritten in place from book to book: a changed party, the same
    # parties again, a longer and a shorter list and an empty side each show as given.
    books = [(["A", "B"], ["C"]), (["A", "X"], ["C"]), (["A", "X"], ["C"]), (["Y", "A", "X"], []),
             (["Z"], ["D", "E"])]
    rows = []
    for minute, (bids, asks) in enumerate(books):
        time = f"09:{30 + minute}:00.000"
        for k in range(max(len(bids), len(asks))):
            bid = (10 * minute + k, 100.5 - k / 10, 10, 3.0, bids[k]) if k < len(bids) else None
            ask = (10 * minute + k + 5, 100.6 + k / 10, 10, 3.0, asks[k]) if k < len(asks) else None
            rows.append(level(ANNUAL, time, bid=bid, ask=ask))
    seen = []

    def on_snapshot(ctx, msg, ind):
        if jit:
            seen.append(([value(p) for p in msg.bidParty], [value(p) for p in msg.askParty]))
        else:
            seen.append(([value(p) for p in msg["bidParty"]], [value(p) for p in msg["askParty"]]))

    engine = create_bond(bond_config("XSHGBond"), jit=jit, onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(*rows))
    cv.plugin_backtest_appendEndMarker(engine)
    assert seen == books


SHANGHAI_BOOKS = [level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 10), ask=(4, 100.3, 40)),
                  level(SEMI, "09:30:00.000", bid=(2, 99.1, 20)),
                  level(ANNUAL, "09:31:00.000", bid=(3, 100.2, 30), ask=(5, 100.4, 50)),
                  level(ANNUAL, "09:32:00.000", ask=(6, 100.5, 60)),
                  level(SEMI, "09:33:00.000", bid=(7, 99.2, 70), ask=(8, 99.6, 80))]


def kept_by_script(on_snapshot):
    """What a script onSnapshot appends to ctx.kept over SHANGHAI_BOOKS."""
    engine = create_bond(bond_config("XSHGBond", context={"kept": [0, ""], "n": 0}), onSnapshot=on_snapshot)
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(*SHANGHAI_BOOKS))
    cv.plugin_backtest_appendEndMarker(engine)
    return cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]


@pytest.mark.parametrize("mutation", [
    "msg[\"symbol\"] = \"X\"",
    "msg[\"bidQty\"] = [7, 8, 9]",
    "if (size(msg.bidClean) > 0) msg.bidClean[0] = -1.0",
    "msg[\"seen\"] = true",
    "msg.erase!(\"timestamp\")",
    "msg.erase!([\"symbol\", \"askQty\"])",
    "msg.clear!()",
], ids=["replace a value", "replace a level vector", "change a level", "add a key", "erase a key", "erase keys",
        "clear"])
def test_a_changed_shanghai_book_does_not_change_the_next_ones(mutation):
    # Each book is kept as it comes, then changed: the next one still holds exactly its
    # own quote, keys in the layout's order.
    unchanged = [plain(m) for m in kept_by_script("def (mutable ctx, msg, ind) { ctx.kept.append!(msg) }")]
    assert [(b["symbol"], b["bidQty"], b["askQty"]) for b in unchanged] == [
        (ANNUAL, [10], [40]), (SEMI, [20], []), (ANNUAL, [30], [50]), (ANNUAL, [], [60]), (SEMI, [70], [80])]
    kept = kept_by_script(f"def (mutable ctx, mutable msg, ind) {{ ctx.kept.append!(msg); {mutation} }}")
    assert [plain(m) for m in kept] == unchanged
    assert all([value(k) for k, _ in m.items()] == list(unchanged[0]) for m in kept)


@pytest.mark.parametrize("keeping, fields", [
    ("values(msg)", ["symbol", "timestamp", "bidQty", "askParty"]),
    ("msg[[\"timestamp\", \"bidQty\", \"symbol\"]]", ["timestamp", "bidQty", "symbol"]),
], ids=["values", "several keys"])
def test_results_made_of_a_shanghai_book_keep_their_values(keeping, fields):
    # Held in the context until the next book is written, then appended.
    books = [plain(m) for m in kept_by_script("def (mutable ctx, msg, ind) { ctx.kept.append!(msg) }")]
    kept = kept_by_script(f"def (mutable ctx, msg, ind) {{ if (ctx.n > 0) ctx.kept.append!(ctx.held); "
                          f"ctx.held = {keeping}; ctx.n = ctx.n + 1 }}")
    names = list(books[0]) if keeping == "values(msg)" else fields
    held = [plain(dict(zip(names, kept[k:k + len(names)]))) for k in range(0, len(kept), len(names))]
    assert [{f: h[f] for f in fields} for h in held] == [{f: b[f] for f in fields} for b in books[:-1]]


def test_levels_of_one_time_wait_for_a_later_time_and_the_last_time_for_the_end():
    rows = [level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 10)), level(ANNUAL, "09:30:00.000", ask=(2, 100.4, 10)),
            level(ANNUAL, "09:31:00.000", bid=(3, 100.2, 10))]
    r, _, before = run_xshg(rows)
    assert before == 1
    assert [str(value(s["timestamp"]))[11:16] for s in r.snapshots] == ["09:30", "09:31"]
    assert [value(p) for p in r.snapshots[0]["askClean"]] == [100.4]
    assert [value(p) for p in r.snapshots[1]["bidClean"]] == [100.2] and r.snapshots[1]["askClean"] == []


def test_books_of_two_times_closed_in_one_step_stay_two_books():
    # The 09:31 trade closes the 09:31 level while the 09:30 book still waits for delivery.
    rows = [level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 10)), level(ANNUAL, "09:31:00.000", ask=(2, 100.4, 10)),
            trade(ANNUAL, "09:31:00.000", 100.3, 5), level(ANNUAL, "09:32:00.000", bid=(3, 100.0, 10))]
    r, _, _ = run_xshg(rows)
    books = [(str(value(s["timestamp"]))[11:16], [value(p) for p in s["bidClean"]], [value(p) for p in s["askClean"]],
              [value(p) for p in s["tradePrice"]]) for s in r.snapshots]
    assert books == [("09:30", [100.1], [], []), ("09:31", [], [100.4], []), ("09:32", [100.0], [], [100.3])]


def test_a_message_type_other_than_quote_or_trade_stops_the_append():
    bad = list(level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 10)))
    bad[2] = 2
    with pytest.raises(Exception, match=escape(BT + "Invalid msgType 2")):
        run_xshg([tuple(bad)])


def test_every_trade_reaches_on_transaction_and_each_traded_bond_takes_its_own_last_price():
    r = Recorder()
    engine = create_bond(bond_config("XSHGBond"), **r.callbacks("onSnapshot", onTransaction=r.on_transaction))
    for symbol in (ANNUAL, SEMI):
        cv.plugin_backtest_setPosition(engine, symbol, 100, 99.0)
    rows = [trade(ANNUAL, "09:31:00.000", 100.5, 10, yield_=4.0, accrued=0.7), trade(SEMI, "09:31:00.000", 98.5, 20),
            trade(ANNUAL, "09:31:00.000", 100.6, 30, yield_=4.2, accrued=0.8),
            level(ANNUAL, "09:32:00.000", bid=(1, 90.0, 10))]
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(*rows))
    assert [(t["symbol"], t["tradeVolume"]) for t in r.transactions] == [(ANNUAL, 10), (SEMI, 20), (ANNUAL, 30)]
    a, s = position(engine, ANNUAL), position(engine, SEMI)
    assert (a["lastPrice"], s["lastPrice"]) == (100.6, 98.5)
    # The trade's values are the bond's latest: yield 4.2 % and its accrued interest and full price.
    assert (a["yield"], a["accruedInterest"], a["fullBondPrice"]) == pytest.approx((4.2, 0.8, 101.4))
    # Quotes no longer change the price of a traded bond.
    cv.plugin_backtest_appendEndMarker(engine)
    assert position(engine, ANNUAL)["lastPrice"] == 100.6


def test_a_quoted_bond_takes_the_mid_of_its_best_levels_as_last_price_and_yield():
    r = Recorder()
    engine = create_bond(bond_config("XSHGBond"), **r.callbacks("onSnapshot"))
    cv.plugin_backtest_setPosition(engine, ANNUAL, 100, 99.0)
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(
        level(ANNUAL, "09:30:00.000", bid=(1, 100.0, 10, 3.0), ask=(2, 101.0, 10, 2.0), accrued=0.4)))
    cv.plugin_backtest_appendEndMarker(engine)
    row = position(engine, ANNUAL)
    assert (row["lastPrice"], row["yield"], row["fullBondPrice"], row["accruedInterest"]) == pytest.approx(
        (100.5, 2.5, 100.9, 0.4))


@pytest.mark.parametrize("trades, expected_price, expected_yield", [
    ([(100.25, 100000, 4.5)], 100.25, 4.5),  # a positive trade price is the price
    ([(0.0, 100000, 4.5)], 100.2, 4.85),    # a trade at 0 is no price: the quote's mid stays
    ([(100.25, 100000, 4.5), (-1.0, 100000, 9.0)], 100.25, 4.5),  # the last positive trade
])
def test_cfets_rows_set_the_last_price_from_trades_at_positive_prices_only(trades, expected_price, expected_yield):
    engine = create_bond()
    cv.plugin_backtest_setPosition(engine, ANNUAL, 100, 90.0)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(
        quote(ANNUAL, "09:30:00.000", bids=[(100.1, 100000, 4.9)], asks=[(100.3, 100000, 4.8)], trades=trades)))
    cv.plugin_backtest_appendEndMarker(engine)
    row = position(engine, ANNUAL)
    assert (row["lastPrice"], row["yield"]) == pytest.approx((expected_price, expected_yield))


# ---- orders and fills ----------------------------------------------------------------------------------

def test_a_cfets_bid_fills_against_the_quote_and_books_cash_and_the_position():
    r = Recorder({"09:30": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.3, 100000)))})
    engine = create_bond(bond_config(commission=0.001), **r.callbacks("onSnapshot"))
    rows = [quote(ANNUAL, f"09:3{m}:00.000", bids=[(100.1, 1000000, 4.9)], asks=[(100.3, 1000000, 4.8)])
            for m in range(3)]
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(*rows))
    assert [o["status"] for o in r.orders] == [1]
    (t,) = r.trades
    assert (t["tradePrice"], t["tradeQty"], t["totalFee"]) == pytest.approx((100.3, 100000, 10030.0))
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e8 - 10030000 * 1.001)
    row = position(engine, ANNUAL)
    assert (row["longPosition"], row["longPositionAvgPrice"], row["todayBuyVolume"]) == (100000, 100.3, 100000)


def test_order_checks_refuse_with_reasons_and_an_amount_equal_to_the_cash_passes():
    def orders(s, ctx, msg):
        s.ids = s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 100000), ask=(math.nan, 0)))
        s.ids += s.submit(ctx, order(ANNUAL, s.now, ask=(100.0, 100000), direction=2))
        s.ids += s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 200000)))   # exactly the cash
        s.ids += s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 100000)))   # nothing left
    r = Recorder({"09:30": orders})
    engine = create_bond(bond_config(cash=2e7, outputOrderInfo=True), **r.callbacks("onSnapshot"))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(
        quote(ANNUAL, "09:30:00.000", bids=[(99.0, 1000000, 4.9)], asks=[(101.0, 1000000, 4.8)]),
        quote(ANNUAL, "09:31:00.000", bids=[(99.0, 1000000, 4.9)], asks=[(101.0, 1000000, 4.8)])))
    details = trade_details(engine)
    refused = details[details["orderStatus"] == -1].set_index("orderId")["orderInfo"].to_dict()
    nan_bid, no_bonds, all_cash, broke = r.ids
    assert refused[nan_bid] == "AskPrice and askQty must be zero when order direction is 1."
    assert refused[no_bonds] == "Insufficient position to close. (Order quantity: 100000, closable position: 0)"
    assert all_cash not in refused
    assert refused[broke] == "Insufficient available cash. (Available cash: 0.000000)"


def test_a_refused_two_sided_order_reports_its_bid_side_then_its_ask_side():
    r = Recorder({"09:30": lambda s, ctx, msg: s.submit(ctx, order(
        ANNUAL, s.now, bid=(100.0, 100000), ask=(101.0, 100000), direction=3))})
    engine = create_bond(**r.callbacks("onSnapshot"))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(
        quote(ANNUAL, "09:30:00.000", bids=[(99.0, 1000000, 4.9)]), quote(ANNUAL, "09:31:00.000")))
    details = trade_details(engine)
    assert details[["direction", "orderPrice", "orderQty", "orderStatus"]].values.tolist() == [
        [1, 100.0, 100000, -1], [2, 101.0, 100000, -1]]


def test_a_submission_with_a_bad_direction_records_none_of_its_orders():
    def orders(s, ctx, msg):
        with pytest.raises(Exception, match=escape(BT + "Invalid UserOrder direction 4")):
            s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 100000)), order(ANNUAL, s.now, bid=(100.0, 100000),
                                                                            direction=4))
        s.after = s.submit(ctx, order(ANNUAL, s.now, bid=(99.0, 100000)))
    r = Recorder({"09:30": orders})
    engine = create_bond(**r.callbacks("onSnapshot"))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(
        quote(ANNUAL, "09:30:00.000", asks=[(101.0, 1000000, 4.8)]), quote(ANNUAL, "09:31:00.000")))
    assert r.after == [1]
    assert trade_details(engine)["orderId"].tolist() == []


def test_quotation_only_matching_fills_at_once_and_refuses_two_sided_orders():
    def buy(s, ctx, msg):
        s.submit(ctx, order(ANNUAL, s.now, bid=(101.5, 10)))
        with pytest.raises(Exception, match=escape(BT + "Invalid order direction 3")):
            s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 10), ask=(101.0, 10), direction=3))
    r = Recorder({"01.02": buy})
    engine = bar_engine(r, commission=0.001)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 3])))
    # onOrder first with the accepted order, then filled; the fee is commission x value.
    assert [o["status"] for o in r.orders] == [4, 1]
    (t,) = r.trades
    assert t["totalFee"] == pytest.approx(0.001 * 1015)
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e8 - 1015 * 1.001)


def test_buying_at_100_and_selling_at_101_realizes_10():
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 10))),
                  "01.03": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, ask=(101.0, 10), direction=2))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 3, 4])))
    row = position(engine, ANNUAL)
    assert (row["longPosition"], row["realizedProfit"]) == (0, pytest.approx(10.0))
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e8 + 10)


def test_set_position_is_paid_at_its_price_and_one_the_cash_cannot_pay_changes_nothing():
    engine = create_bond(bond_config(cash=1010.0, commission=0.01))
    # Valued at its own price with commission: 10 x 100 x 1.01, exactly the cash.
    cv.plugin_backtest_setPosition(engine, ANNUAL, 10, 100.0, 102.0)
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(0.0)
    with pytest.raises(Exception, match=escape(BT + "Insufficient available cash to setPosition. "
                                                    "(Available cash: 0.000000)")):
        cv.plugin_backtest_setPosition(engine, SEMI, 1, 1.0)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(quote(ANNUAL, "09:30:00.000", bids=[(101.0, 1, 3.0)])))
    cv.plugin_backtest_appendEndMarker(engine)
    (held,) = rows(cv.plugin_backtest_getPosition(engine, ""))
    assert (held["symbol"], held["longPosition"], held["lastPrice"]) == (ANNUAL, 10, 101.0)


def test_a_position_set_before_the_run_accrues_interest_from_the_first_trading_day():
    engine = create_bond(bond_config(data_type=4, matchingMode=cv.Int(3)), onBar=noop3)
    cv.plugin_backtest_setPosition(engine, ANNUAL, 10, 100.0)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 3, 4])))
    # Rolled to 2024.01.04: two calendar days since the first trading day.
    assert position(engine, ANNUAL)["interestIncome"] == pytest.approx(2 * 100 * 0.05 * 10 / 365)


def test_update_position_works_outside_backtest_mode_only():
    engine = create_bond(bond_config(isBacktestMode=False))
    cv.plugin_backtest_setPosition(engine, ANNUAL, 10, 100.0)
    sold = cv.plugin_backtest_updatePosition(engine, ANNUAL, cv.Long(-4), 101.0)
    refused = cv.plugin_backtest_updatePosition(engine, ANNUAL, cv.Long(-10), 101.0)
    bought = cv.plugin_backtest_updatePosition(engine, ANNUAL, cv.Long(2))  # at the last price 100
    assert [value(sold), value(refused), value(bought)] == [1, 2, 3]
    details = trade_details(engine)
    assert details[["orderId", "orderStatus", "label"]].values.tolist() == [
        [1, 1, "__update_position"], [2, -1, "__update_position"], [3, 1, "__update_position"]]
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(1e8 - 1000 + 404 - 200)
    with pytest.raises(Exception, match=escape(BT + "updatePosition can only be called when isBacktestMode is false")):
        cv.plugin_backtest_updatePosition(create_bond(), ANNUAL, cv.Long(1), 100.0)
    with pytest.raises(Exception, match=escape(BT + "in updatePosition, qty cannot be 0.")):
        cv.plugin_backtest_updatePosition("no such engine", ANNUAL, cv.Long(0))


def test_open_orders_show_what_is_left_and_the_day_end_releases_reservations():
    def orders(s, ctx, msg):
        s.submit(ctx, order(ANNUAL, s.now, bid=(99.0, 100000)), label="low")
        s.submit(ctx, order(ANNUAL, s.now, ask=(102.0, 100000), direction=2), label="high")
        s.open = [plain(o) for o in cv.plugin_backtest_backtestGetOpenOrders(ctx["engine"])]
        s.cash = value(cv.plugin_backtest_getAvailableCash(ctx["engine"]))
    r = Recorder({"09:30": orders})
    engine = create_bond(**r.callbacks("onSnapshot"))
    cv.plugin_backtest_setPosition(engine, ANNUAL, 150000, 100.0)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_quotes(
        quote(ANNUAL, "09:30:00.000", bids=[(98.0, 1000000, 4.9)], asks=[(103.0, 1000000, 4.8)]),
        quote(ANNUAL, "3 09:30:00.000", bids=[(98.0, 1000000, 4.9)], asks=[(103.0, 1000000, 4.8)])))
    assert [(o["label"], o["direction"], o["bidRemainQty"], o["askRemainQty"]) for o in r.open] == [
        ("low", 1, 100000, 0), ("high", 2, 0, 100000)]
    start = 1e8 - 150000 * 100.0
    assert r.cash == pytest.approx(start - 99.0 * 100000)
    assert value(cv.plugin_backtest_getAvailableCash(engine)) == pytest.approx(start)
    assert list(cv.plugin_backtest_backtestGetOpenOrders(engine)) == []
    with pytest.raises(Exception, match=escape(BT + "Not support isIncludeUpdateOrderLastPosition in bond backtest.")):
        cv.plugin_backtest_backtestGetOpenOrders(engine, cv.Void.VOID_VALUE, cv.Void.VOID_VALUE, cv.Void.VOID_VALUE,
                                                 True)


# ---- valuation and the day end ---------------------------------------------------------------------------

@pytest.mark.parametrize("symbol, yield_, duration, convexity", [
    (ANNUAL, 0.05, 1.952381, 5.269409),  # 2024.01.02 -> 2026.01.02, 5% once a year
    (SEMI, 0.04, 0.990196, 1.422907),    # 2024.01.02 -> 2025.01.02, 4% twice a year
])
def test_positions_are_valued_with_the_analytics_at_the_trade_date(symbol, yield_, duration, convexity):
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(symbol, s.now, bid=(100.0, 10)))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(symbol, [2, 3], yield_=yield_)))
    first = rows(cv.plugin_backtest_getDailyPosition(engine))[0]
    assert (first["duration"], first["convexity"], first["fullBondPrice"]) == pytest.approx(
        (duration, convexity, 100.0), abs=1e-6)
    frequency = 1 if symbol == ANNUAL else 2
    assert first["DV01"] == pytest.approx(duration / (1 + yield_ / frequency) * 100.0 * 0.0001, abs=1e-9)
    assert (first["yield"], first["accruedInterest"]) == pytest.approx((yield_ * 100, 0.0))


def test_duration_shrinks_as_maturity_approaches_and_interest_accrues_per_calendar_day():
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 10)))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 5]), bar(
        ANNUAL, "2024.01.31T15:00:00.000", 100.0, yield_=0.05)))
    cv.plugin_backtest_appendEndMarker(engine)
    daily = rows(cv.plugin_backtest_getDailyPosition(engine))
    assert daily[0]["duration"] > daily[1]["duration"] > daily[2]["duration"]
    # 2024.01.02 to 2024.01.05 is three calendar days of 5% on 10 bonds.
    assert daily[1]["interestIncome"] == pytest.approx(3 * 100 * 0.05 * 10 / 365)
    # The CFETS accrual restarts at the coupon date of 2024.01.02.
    assert daily[1]["accruedInterest"] == pytest.approx(3 * 0.05 / 365 * 100)


def test_a_bond_held_at_and_past_maturity_is_valued_at_its_last_price_without_analytics():
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(SHORT, s.now, bid=(100.0, 10)))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(SHORT, [2, 3, 4], clean=99.5, yield_=0.03),
                                                             *day_bars(ANNUAL, [5, 8])))
    cv.plugin_backtest_appendEndMarker(engine)
    held = [d for d in rows(cv.plugin_backtest_getDailyPosition(engine)) if d["symbol"] == SHORT]
    assert [str(d["tradeDate"])[:10] for d in held] == ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05",
                                                         "2024-01-08"]
    assert held[0]["duration"] > 0
    for d in held[2:]:
        assert (d["duration"], d["convexity"], d["DV01"], d["fullBondPrice"]) == (0, 0, 0, 99.5)


def test_a_bond_sold_out_before_maturity_does_not_stop_later_day_ends():
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(SHORT, s.now, bid=(100.0, 10))),
                  "01.03": lambda s, ctx, msg: s.submit(ctx, order(SHORT, s.now, ask=(100.5, 10), direction=2))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(SHORT, [2, 3]), *day_bars(ANNUAL, [5, 8, 9])))
    cv.plugin_backtest_appendEndMarker(engine)
    portfolios = rows(cv.plugin_backtest_getDailyTotalPortfolios(engine))
    assert len(portfolios) == 5
    sold = position(engine, SHORT)
    assert (sold["longPosition"], sold["realizedProfit"]) == (0, pytest.approx(5.0))
    # Two days held or traded, one of them winning; the flat, idle days after do not count.
    summary = rows(cv.plugin_backtest_getReturnSummary(engine))[0]
    assert summary["dailyWinningRate"] == pytest.approx(1 / 2)


def test_day_ends_follow_books_made_emptied_and_refilled_during_the_run():
    """Each day end values every held bond at that day's price, a bond bought for the
    first time mid-run included, and counts as turnover the bonds held now but not at the
    previous day end (a bond sold out and bought back counts again)."""
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 10))),
                  "01.03": lambda s, ctx, msg: s.submit(ctx, order(SEMI, s.now, bid=(99.5, 10))),
                  "01.04": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, ask=(102.0, 10), direction=2)),
                  "01.05": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(103.0, 5)))})
    engine = bar_engine(r)
    prices = {2: (100.0, 99.0), 3: (101.0, 99.5), 4: (102.0, 100.0), 5: (103.0, 100.5)}
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*[b for d, (a, s) in prices.items() for b in (
        bar(ANNUAL, f"{d} 15:00:00.000", a), bar(SEMI, f"{d} 15:00:00.000", s))]))
    cv.plugin_backtest_appendEndMarker(engine)
    daily = [(str(d["tradeDate"])[8:10], d["symbol"], d["longPosition"], d["lastPrice"])
             for d in rows(cv.plugin_backtest_getDailyPosition(engine))]
    assert daily == [("02", ANNUAL, 10, 100.0), ("03", ANNUAL, 10, 101.0), ("03", SEMI, 10, 99.5),
                     ("04", SEMI, 10, 100.0), ("05", ANNUAL, 5, 103.0), ("05", SEMI, 10, 100.5)]
    # Day ends after the first: one new of one held, none new of two, one new of one.
    summary = rows(cv.plugin_backtest_getReturnSummary(engine))[0]
    assert summary["turnoverRate"] == pytest.approx((1 + 0 + 1) / 3)


def test_daily_rows_are_complete_across_appends_of_one_day_and_of_many_days():
    # The daily position table takes room ahead for the days left in each append: the rows
    # of appends of a single day, of many days, and past the room taken all come out in
    # order with their own day's values.
    engine = bar_engine(Recorder())
    for symbol in (ANNUAL, SEMI):
        cv.plugin_backtest_setPosition(engine, symbol, 10, 100.0)
    days = [2, 3, 4, 5, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 29, 30, 31]
    price = {ANNUAL: lambda d: 100 + d / 100, SEMI: lambda d: 99 + d / 100}
    for chunk in (days[:1], days[1:2], days[2:15], days[15:]):
        cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(
            *[bar(symbol, f"{d} 15:00:00.000", price[symbol](d)) for d in chunk for symbol in (ANNUAL, SEMI)]))
    cv.plugin_backtest_appendEndMarker(engine)
    daily = [(int(str(d["tradeDate"])[8:10]), d["symbol"], d["longPosition"], d["lastPrice"])
             for d in rows(cv.plugin_backtest_getDailyPosition(engine))]
    assert daily == [(d, symbol, 10, price[symbol](d)) for d in days for symbol in (ANNUAL, SEMI)]


def daily_position_run():
    """Three bonds over five day ends: one bought, partly sold and bought again, one bought
    on the second day whose yield is missing on the third (its measures are null), and one
    held from the start through its maturity on the third day."""
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 30))),
                  "01.03": lambda s, ctx, msg: s.submit(ctx, order(SEMI, s.now, bid=(99.5, 20))),
                  "01.04": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, ask=(101.0, 10), direction=2)),
                  "01.05": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(101.5, 5)))})
    engine = bar_engine(r)
    cv.plugin_backtest_setPosition(engine, SHORT, 10, 99.0)
    yields = {3: 0.04, 4: None}
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*[b for d in (2, 3, 4, 5, 8) for b in (
        bar(ANNUAL, f"{d} 15:00:00.000", 100.0 + d / 4, yield_=0.05 - d / 1000),
        bar(SEMI, f"{d} 15:00:00.000", 99.0 + d / 8, yield_=yields.get(d, 0.041)),
        bar(SHORT, f"{d} 15:00:00.000", 99.5 + d / 10, yield_=0.03))]))
    cv.plugin_backtest_appendEndMarker(engine)
    return engine


# Columns after symbol and tradeDate: lastDayLongPosition, longPosition, longPositionAvgPrice, todayBuyVolume,
# todayBuyValue, totalValue, accruedInterest, fullBondPrice, lastPrice, yield, interestIncome, floatingProfit,
# realizedProfit, duration, convexity, DV01 (None is null).
DAILY_POSITIONS = [
    (SHORT, 2, 10, 10, 99.0, 0, 0.0, 997.0, 2.9835616438356167, 102.98331884883946, 99.7, 3.0, 0.0,
     7.000000000000028, 0.0, 0.005479452054794521, 0.0051932099628761545, 5.478564641512939e-05),
    (ANNUAL, 2, 0, 30, 100.0, 30, 3000.0, 3015.0, 0.0, 100.37293863993939, 100.5, 4.8, 0.0, 15.0, 0.0,
     1.9524673439767777, 5.289855427920787, 0.01869989359861322),
    (SHORT, 3, 10, 10, 99.0, 0, 0.0, 998.0, 2.9917808219178084, 102.99165908669723, 99.8, 3.0, 0.0821917808219178,
     7.999999999999972, 0.0, 0.0027397260273972607, 0.002589529763505004, 2.739504165093689e-05),
    (ANNUAL, 3, 30, 30, 100.0, 0, 0.0, 3022.5, 0.013698630136986302, 100.57282337148155, 100.75, 4.7,
     0.410958904109589, 22.5, 0.0, 1.949778305215311, 5.287903995293697, 0.01872919857726515),
    (SEMI, 3, 0, 20, 99.5, 20, 1990.0, 1987.5, 0.010958904109589041, 100.01088115640333, 99.375, 4.0, 0.0, -2.5,
     0.0, 0.9874488256841197, 1.4163643215044186, 0.009681924230737698),
    (SHORT, 4, 10, 10, 99.0, 0, 0.0, 999.0, 0.0, 99.9, 99.9, 3.0, 0.1643835616438356, 9.000000000000057, 0.0, 0.0,
     0.0, 0.0),
    (ANNUAL, 4, 30, 20, 100.0, 0, 0.0, 2020.0, 0.027397260273972605, 100.77276360414123, 101.0, 4.6,
     0.821917808219178, 20.0, 10.0, 1.9470892703730747, 5.28594865572475, 0.01875846718541737),
    (SEMI, 4, 20, 20, 99.5, 0, 0.0, 1990.0, 0.021917808219178082, None, 99.5, None, 0.2191780821917808, 0.0, 0.0,
     None, None, None),
    (SHORT, 5, 10, 10, 99.0, 0, 0.0, 1000.0, 0.0, 100.0, 100.0, 3.0, 0.2465753424657534, 10.0, 0.0, 0.0, 0.0, 0.0),
    (ANNUAL, 5, 20, 25, 100.21428571428571, 5, 507.5, 2531.25, 0.04109589041095891, 100.97275768354734, 101.25,
     4.500000000000001, 1.095890410958904, 23.75, 10.0, 1.9444002394506021, 5.2839893974360415,
     0.018787698968217904),
    (SEMI, 5, 20, 20, 99.5, 0, 0.0, 1992.5, 0.03287671232876713, 99.9364157041129, 99.625, 4.1000000000000005,
     0.4383561643835616, 2.5, 0.0, 0.9819496086232278, 1.4019392704054428, 0.009616121929236832),
    (SHORT, 8, 10, 10, 99.0, 0, 0.0, 1003.0, 0.0, 100.3, 100.3, 3.0, 0.4931506849315068, 12.999999999999972, 0.0,
     0.0, 0.0, 0.0),
    (ANNUAL, 8, 25, 25, 100.21428571428571, 0, 0.0, 2550.0, 0.08219178082191782, 101.57304635110982, 102.0, 4.2,
     2.1232876712328768, 42.5, 10.0, 1.9363331702071007, 5.278087991761385, 0.018875168795454634),
    (SEMI, 8, 20, 20, 99.5, 0, 0.0, 2000.0, 0.06575342465753425, 99.96984953777304, 100.0, 4.1000000000000005,
     1.095890410958904, 10.0, 0.0, 0.9737078503814695, 1.3825052954066976, 0.009538601400919545),
]


def test_the_daily_position_table_holds_every_value_and_null_of_each_day_end():
    engine = daily_position_run()
    table = cv.plugin_backtest_getDailyPosition(engine)
    got = [(d["symbol"], d["tradeDate"].day, *[None if isinstance(v, float) and math.isnan(v) else v
                                               for v in list(d.values())[2:]]) for d in rows(table)]
    assert [g[:2] for g in got] == [e[:2] for e in DAILY_POSITIONS]
    for g, e in zip(got, DAILY_POSITIONS):
        assert [v is None for v in g] == [v is None for v in e], g
        assert [v for v in g[2:] if v is not None] == pytest.approx([v for v in e[2:] if v is not None], rel=1e-12), g
    # The last day end agrees with the positions valued on demand, column by column.
    last = {d["symbol"]: d for d in rows(table)[-3:]}
    for symbol, now in ((s, position(engine, s)) for s in (ANNUAL, SEMI, SHORT)):
        assert now.pop("symbol") == symbol
        assert {k: v for k, v in last[symbol].items() if k not in ("symbol", "tradeDate")} == pytest.approx(
            now, nan_ok=True)


def test_a_bond_swapped_for_another_is_the_one_listed_at_the_next_day_ends():
    # The third day sells the whole of one bond and buys another: as many bonds held as the
    # day before, but not the same one.
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 30))),
                  "01.03": lambda s, ctx, msg: (s.submit(ctx, order(ANNUAL, s.now, ask=(99.0, 30), direction=2)),
                                                s.submit(ctx, order(SEMI, s.now, bid=(99.5, 20))))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*[b for d in (2, 3, 4) for b in (
        bar(ANNUAL, f"{d} 15:00:00.000", 100.0), bar(SEMI, f"{d} 15:00:00.000", 99.0))]))
    cv.plugin_backtest_appendEndMarker(engine)
    got = [(d["symbol"], d["tradeDate"].day, d["longPosition"], d["lastPrice"])
           for d in rows(cv.plugin_backtest_getDailyPosition(engine))]
    assert got == [(ANNUAL, 2, 30, 100.0), (SEMI, 3, 20, 99.0), (SEMI, 4, 20, 99.0)]


def test_portfolios_follow_cash_market_value_and_the_previous_day():
    engine = create_bond()
    totals = plain(cv.plugin_backtest_getTotalPortfolios(engine))
    assert (totals["cash"], totals["totalEquity"], totals["totalMarketValue"]) == (1e8, 1e8, 0)
    r = Recorder({"01.02": lambda s, ctx, msg: s.submit(ctx, order(ANNUAL, s.now, bid=(100.0, 1000)))})
    engine = bar_engine(r)
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(bar(ANNUAL, "2 15:00:00.000", 100.0),
                                                             bar(ANNUAL, "3 15:00:00.000", 101.0),
                                                             bar(ANNUAL, "4 15:00:00.000", 100.5)))
    cv.plugin_backtest_appendEndMarker(engine)
    days = rows(cv.plugin_backtest_getDailyTotalPortfolios(engine))
    assert [d["totalMarketValue"] for d in days] == pytest.approx([100000, 101000, 100500])
    assert [d["pnl"] for d in days] == pytest.approx([0, 1000, -500])
    assert days[1]["ratio"] == pytest.approx(1000 / 1e8)
    summary = rows(cv.plugin_backtest_getReturnSummary(engine))[0]
    assert summary["totalReturn"] == pytest.approx(500 / 1e8)
    # Three days with a position, one of them winning.
    assert summary["dailyWinningRate"] == pytest.approx(1 / 3)


# ---- indicators ------------------------------------------------------------------------------------------

def subscriber(kind):
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], kind, {"m": cv._parseExpr("tradeClean")})
    return initialize


def test_kline_indicators_belong_to_cfets_bars():
    seen = []
    engine = create_bond(
        bond_config(data_type=4, matchingMode=cv.Int(3)), initialize=subscriber("kline"),
        onBar=lambda ctx, msg, ind: seen.append(plain(ind[ANNUAL])))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(*day_bars(ANNUAL, [2, 3], clean=100.25)))
    assert seen and seen[0]["m"] == 100.25
    engine = create_bond(bond_config("XSHGBond"), initialize=subscriber("kline"))
    with pytest.raises(Exception, match=escape(BT + "Only support to subscribe kline in cfets bond.")):
        cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(level(ANNUAL, "09:30:00.000", bid=(1, 100.0, 1))))


def test_each_shanghai_book_reaches_on_snapshot_with_its_own_snapshot_indicator_row():
    seen = []

    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], "snapshot",
                                              {"m": cv._parseExpr("double(second(timestamp))")})

    engine = create_bond(bond_config("XSHGBond"), initialize=initialize,
                         onSnapshot=lambda ctx, msg, ind: seen.append((value(msg["symbol"]), value(ind["m"]))))
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(
        level(ANNUAL, "09:30:00.000", bid=(1, 100.0, 1)), level(SEMI, "09:30:00.000", bid=(2, 99.0, 1)),
        level(ANNUAL, "09:31:00.000", bid=(3, 100.1, 1))))
    cv.plugin_backtest_appendEndMarker(engine)
    assert seen == [(ANNUAL, 34200.0), (SEMI, 34200.0), (ANNUAL, 34260.0)]


@pytest.mark.parametrize("kind, callbacks, message", [
    ("transaction", {}, "Can't subscribe transaction indicator when not set onTransaction callback."),
    ("tick", {"onTransaction": noop3}, "Only support to subscribe snapshot, kline or transaction in bond backtest engine."),
])
def test_bond_subscriptions_refused(kind, callbacks, message):
    engine = create_bond(bond_config("XSHGBond"), initialize=subscriber(kind), **callbacks)
    with pytest.raises(Exception, match=escape(BT + message)):
        cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(level(ANNUAL, "09:30:00.000", bid=(1, 100.0, 1))))


# ---- compiled strategies -----------------------------------------------------------------------------------

def test_compiled_strategies_receive_books_trades_and_bars_as_instances():
    seen = []

    def on_snapshot(ctx, msg, ind):
        seen.append(("book", value(msg.symbol), [value(p) for p in msg.bidClean], str(value(ctx.tradeTime))[11:16]))
        if len(seen) == 1:
            cv.plugin_backtest_submitOrder(ctx.engine, (ANNUAL, msg.timestamp, 1, 0, 100.3, 100, 0.0, 0, 1, 0, None))

    def on_transaction(ctx, msg, ind):
        seen.append(("trade", value(msg.symbol), value(msg.tradeVolume)))

    engine = create_bond(bond_config("XSHGBond"), jit=True, onSnapshot=on_snapshot, onTransaction=on_transaction)
    cv.plugin_backtest_appendQuotationMsg(engine, xshg_rows(
        level(ANNUAL, "09:30:00.000", bid=(1, 100.1, 1000), ask=(2, 100.3, 1000)),
        trade(ANNUAL, "09:30:00.000", 100.2, 100), level(ANNUAL, "09:31:00.000", bid=(3, 100.2, 1000))))
    cv.plugin_backtest_appendEndMarker(engine)
    assert seen == [("book", ANNUAL, [100.1], "09:30"), ("trade", ANNUAL, 100), ("book", ANNUAL, [100.2], "09:31")]
    held = cv.plugin_backtest_getPosition(engine, ANNUAL)
    assert (value(held.longPosition), value(held.longPositionAvgPrice)) == (100, 100.3)
    assert cv.plugin_backtest_getPosition(engine, SEMI).longPosition == 0
    totals = cv.plugin_backtest_getTotalPortfolios(engine)
    assert value(totals.totalMarketValue) == pytest.approx(100 * 100.2)

    bars = []
    engine = create_bond(bond_config(data_type=4, matchingMode=cv.Int(3)), jit=True,
                         onBar=lambda ctx, msg, ind: bars.append(sorted(value(k) for k, _ in msg.items())))
    cv.plugin_backtest_appendQuotationMsg(engine, cfets_bars(bar(ANNUAL, "2 15:00:00.000", 100.0),
                                                             bar(SEMI, "2 15:00:00.000", 99.0),
                                                             bar(ANNUAL, "3 15:00:00.000", 100.0)))
    cv.plugin_backtest_appendEndMarker(engine)
    assert bars == [[ANNUAL, SEMI], [ANNUAL]]
