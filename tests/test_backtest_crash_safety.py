"""Backtests that once brought the process down: each runs in an interpreter of its own,
so a signal fails the test instead of ending the run. A refused order must leave the
books as they were, and a callback may not pull the engine's state from under the
delivery it is part of."""
import textwrap

import pytest

from conftest import run_pythons

START = """
    import datetime as dt
    import _corvalithcpp as cv
    cv.pyobjs_init(); cv.cr_init([])
"""


def run_each(cases):
    """Runs the child code of each case (after START) at once; returns the outputs by case."""
    names = list(cases)
    outputs = run_pythons([textwrap.dedent(START) + textwrap.dedent(cases[name]) for name in names])
    return dict(zip(names, outputs))


# ---- a refused order leaves no book behind ----------------------------------------------------

REFUSED_ORDERS = {
    # No reference row for the contract: the order is refused; the queries, the next
    # day and the day end then find no book for it.
    "futures without reference data": """
        from futures_support import FuturesStrategy, futures_config, reference, snapshot
        import _corvalithcpp as cv
        def step(s, ctx, msg):
            try:
                s.submit("IF2401", 100.0, 1, 1)
            except Exception as e:
                print("refused:", e)
        s = FuturesStrategy(futures_config(mode3=True), {"09:30:00": step}, ref=reference([]))
        s.feed(snapshot("IF2401", "09:30:00.000", 100.0), snapshot("IF2401", "09:30:03.000", 100.0))
        print("cash:", s.cash())
        print("portfolios:", len(cv.plugin_backtest_getTotalPortfolios(s.engine).to_pandas()))
        s.feed(snapshot("IF2401", "3 09:30:00.000", 100.0), snapshot("IF2401", "3 09:30:03.000", 100.0))
        cv.plugin_backtest_appendEndMarker(s.engine)
        print("positions:", len(cv.plugin_backtest_getPosition(s.engine).to_pandas()))
        print("days:", len(cv.plugin_backtest_getDailyTotalPortfolios(s.engine).to_pandas()))
    """,
    "option with a null strike": """
        import option_support as o
        import _corvalithcpp as cv
        def step(s, ctx, msg):
            try:
                s.submit("FC", 5.0, 1, 1)
            except Exception as e:
                print("refused:", e)
        s = o.OptionStrategy(o.option_config(), {"09:30:00": step},
                             ref=o.reference([o.contract("FC", 1, 10.0, 1, None)]))
        s.feed(o.snapshot("FC", "09:30:00.000", 5.0, 100.0), o.snapshot("FC", "09:30:03.000", 5.0, 100.0))
        cv.plugin_backtest_appendEndMarker(s.engine)
        print("cash:", s.cash())
        print("positions:", len(cv.plugin_backtest_getPosition(s.engine).to_pandas()))
    """,
    "multi-asset futures with a null multiplier": """
        import multi_asset_support as m
        import _corvalithcpp as cv
        ref = m.reference([m.row("600000.XSHG", 0), m.row("IF2401", 1, multiplier=None)])
        engine = m.create(m.multi_config({"stock": 1e6, "futures": 1e6}), ref=ref)
        try:
            cv.plugin_backtest_submitOrder(engine, m.order("IF2401", dt.datetime(2024, 1, 2, 9, 30), 100.0), "f")
        except Exception as e:
            print("refused:", e)
        print("cash:", cv.plugin_backtest_getAvailableCash(engine, "futures").to_python())
        cv.plugin_backtest_appendEndMarker(engine)
        print("positions:", len(cv.plugin_backtest_getPosition(engine, "", "futures").to_pandas()))
    """,
}


def test_a_refused_order_leaves_no_book_behind():
    out = run_each(REFUSED_ORDERS)
    assert out["futures without reference data"].splitlines() == [
        "refused: [PLUGIN::BACKTEST] Can't get security reference data of symbol IF2401.", "cash: 1000000.0",
        "portfolios: 1", "positions: 0", "days: 2"]
    assert out["option with a null strike"].splitlines() == [
        "refused: [PLUGIN::BACKTEST] Invalid security reference data: strikePrice is NULL.", "cash: 1000000.0",
        "positions: 0"]
    assert out["multi-asset futures with a null multiplier"].splitlines() == [
        "refused: [PLUGIN::BACKTEST] Invalid security reference data: multiplier is NULL.", "cash: 1000000.0",
        "positions: 0"]


# ---- a callback may not feed or drop the engine that runs it ------------------------------------

NESTED = """
    from backtest_support import bars, create, engine_names, unique
    import _corvalithcpp as cv
    WHERE, CALL = {where!r}, {call!r}
    name = unique()
    later = bars(("A.XSHG", "3 09:31:00.000", 10.0, 10.0, 10.0, 10.0, 1000))
    state = {{"ordered": False, "bars": 0, "ending": False}}

    def nested(ctx, place):
        if place != WHERE:
            return
        try:
            if CALL == "append":
                cv.plugin_backtest_appendQuotationMsg(ctx["engine"], later)
            else:
                cv.plugin_backtest_dropBacktestEngine(name)
            print(place, "went through")
        except Exception as e:
            print(place, e)

    def onBar(ctx, msg, ind):
        state["bars"] += 1
        if not state["ordered"]:
            state["ordered"] = True
            cv.plugin_backtest_submitOrder(ctx["engine"], ("A.XSHG", ctx["tradeTime"], 5, 10.0, 100, 1), "buy")
        nested(ctx, "onBar at the end marker" if state["ending"] else "onBar")

    engine = create(name=name, onBar=onBar, onOrder=lambda ctx, o: nested(ctx, "onOrder"),
                    onTrade=lambda ctx, t: nested(ctx, "onTrade"), finalize=lambda ctx: nested(ctx, "finalize"))
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*[("A.XSHG", f"09:3{{m}}:00.000", 10.0, 10.0, 10.0, 10.0, 1000)
                                                         for m in range(1, 5)]))
    state["ending"] = True
    cv.plugin_backtest_appendEndMarker(engine)
    print("bars", state["bars"], "engines", len(engine_names()))
"""


@pytest.mark.parametrize("where, call, running", [
    ("onBar", "append", "appendQuotationMsg"),
    ("onOrder", "append", "appendQuotationMsg"),
    ("onTrade", "append", "appendQuotationMsg"),
    ("finalize", "append", "appendEndMarker"),
    ("onBar at the end marker", "drop", "appendEndMarker"),
    ("finalize", "drop", "appendEndMarker"),
])
def test_a_callback_cannot_feed_or_drop_its_own_engine(where, call, running):
    # The refused call changes nothing: the running call delivers all four bars and the
    # engine stays registered.
    operation = "appendQuotationMsg" if call == "append" else "dropBacktestEngine"
    out = run_each({where: NESTED.format(where=where, call=call)})[where].splitlines()
    assert set(out[:-1]) == {f"{where} [PLUGIN::BACKTEST] Can't {operation} during {running}."}
    assert out[-1] == "bars 4 engines 1"


def test_a_runtime_stop_ends_an_engine_busy_on_another_thread_with_the_stop_message():
    # The busy thread's callbacks convert values until it reaches its stop: the runtime
    # keeps its Python types until the engines have stopped.
    out = run_each({"busy": """
        import threading, time
        from backtest_support import bars, create
        import _corvalithcpp as cv
        started = threading.Event()

        def onBar(ctx, msg, ind):
            started.set()
            time.sleep(0.01)
            for symbol, bar in msg.items():
                float(bar["close"].to_python())

        engine = create(onBar=onBar)
        table = bars(*[("A.XSHG", f"{9 + (31 + m) // 60:02d}:{(31 + m) % 60:02d}:00.000", 10.0, 10.0, 10.0, 10.0, 100)
                       for m in range(120)])
        result = []

        def run():
            try:
                cv.plugin_backtest_appendQuotationMsg(engine, table)
                result.append("finished")
            except Exception as e:
                result.append(f"{type(e).__name__}: {e}")

        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        cv.cr_uninit()
        worker.join()
        print(result[0])
    """})
    assert out["busy"].strip() == "RuntimeError: [PLUGIN::BACKTEST] Engine has been stopped by other thread."
