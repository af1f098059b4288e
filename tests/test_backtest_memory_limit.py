"""A stock backtest engine under the start-up option -maxMemSize: its resting orders,
open-order maps and result rows count against the limit. A batch of quotations the limit
has no room for is refused up front with MemoryError and changes nothing; the engine goes
on: its results are readable and its day ends. Each case runs in a process of its own."""
import pytest

from conftest import run_python

# onBar sends 100 buy limits for each of the bar's 100 symbols: at 1.0 they rest in the
# books (matching mode 1), at 10.0 each fills at once with its trade-details row (mode 3).
CASES = {"resting orders": (1, 1.0), "matching mode 3": (3, 10.0)}


@pytest.mark.parametrize("mode, price", CASES.values(), ids=CASES.keys())
def test_a_batch_without_room_is_refused_and_the_engine_goes_on(mode, price):
    out = run_python(f"""
        import os
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.1"])
        sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")  # its quarantine keeps freed memory
        def resident():
            return int(open("/proc/self/statm").read().split()[1]) * 4096
        def peak():
            return int(next(l for l in open("/proc/self/status") if l.startswith("VmHWM")).split()[1]) << 10
        s = cv.Session()
        s.exec('''
            def onBar(mutable ctx, msg, ind) {{
                for (sym in msg.keys()) for (i in 1..100) BacktestPlugin::submitOrder(ctx["engine"], (sym, ctx["tradeTime"], 5, {price}, 100, 1))
            }}
            config = dict(STRING, ANY)
            config["startDate"] = 2024.01.02; config["endDate"] = 2024.01.31; config["strategyGroup"] = "stock"
            config["dataType"] = 3; config["cash"] = 1e12; config["commission"] = 0.0; config["tax"] = 0.0
            config["matchingMode"] = {mode}
            callbacks = dict(STRING, ANY)
            callbacks["initialize"] = def (mutable ctx) {{}}; callbacks["onBar"] = onBar
            callbacks["onOrder"] = def (mutable ctx, msg) {{}}; callbacks["onTrade"] = def (mutable ctx, msg) {{}}
            eng = BacktestPlugin::createBacktester("limited", config, callbacks)
            // The bars of one minute of 100 symbols.
            def minuteBars(minute) {{
                return table("S" + lpad(string(0..99), 5, "0") + ".XSHE" as symbol,
                             take(2024.01.02T09:30:00.000 + minute * 60000, 100) as tradeTime, take(10.0, 100) as open,
                             take(9.5, 100) as low, take(10.5, 100) as high, take(10.0, 100) as close,
                             take(100000000l, 100) as volume, take(11.0, 100) as upLimitPrice, take(0.5, 100) as downLimitPrice)
            }}
        ''')
        start, grown, admitted = resident(), 0, 0
        for minute in range(200):
            before = resident()
            try:
                s.exec(f"BacktestPlugin::appendQuotationMsg(eng, minuteBars({{minute}}))")
            except MemoryError as e:
                print("MemoryError" if "-maxMemSize" in str(e) else e)
                break
            admitted += 1
            grown = max(grown, resident() - before)
        # The process grew by at most the limit and one batch.
        print(sanitized or peak() - start <= 0.1 * 2**30 + grown)
        # The refused batch changed nothing: the day end delivers the last admitted
        # minute, and every order the admitted minutes made has its row (a filled or a
        # forgotten one).
        s.exec("BacktestPlugin::getTradeDetails(eng); BacktestPlugin::getReturnSummary(eng)")
        s.exec("BacktestPlugin::appendEndMarker(eng)")
        print(s.exec("size(BacktestPlugin::getTradeDetails(eng))").to_python() == 10000 * admitted)
        print(s.exec("size(BacktestPlugin::backtestGetOpenOrders(eng))").to_python())
        print(s.exec("exec count(*) from BacktestPlugin::getReturnSummary(eng)").to_python())
    """)
    assert out.split() == ["MemoryError", "True", "True", "0", "1"]


# A stock engine with bars of 100 symbols at 09:30, then buy orders of those symbols
# submitted one by one outside a callback until the limit refuses one; they rest in the
# books.
FILL_THE_LIMIT = """
        s.exec('''
            config = dict(STRING, ANY)
            config["startDate"] = 2024.01.02; config["endDate"] = 2024.01.31; config["strategyGroup"] = "stock"
            config["dataType"] = 3; config["cash"] = 1e12; config["commission"] = 0.0; config["tax"] = 0.0
            config["matchingMode"] = 1
            callbacks = dict(STRING, ANY)
            callbacks["initialize"] = def (mutable ctx) {}; callbacks["onBar"] = def (mutable ctx, msg, ind) {}
            callbacks["onOrder"] = def (mutable ctx, msg) {}; callbacks["onTrade"] = def (mutable ctx, msg) {}
            eng = BacktestPlugin::createBacktester("filled", config, callbacks)
            symbols = "S" + lpad(string(0..99), 5, "0") + ".XSHE"
            BacktestPlugin::appendQuotationMsg(eng, table(symbols as symbol,
                take(2024.01.02T09:30:00.000, 100) as tradeTime, take(10.0, 100) as open, take(9.5, 100) as low,
                take(10.5, 100) as high, take(10.0, 100) as close, take(100000000l, 100) as volume,
                take(11.0, 100) as upLimitPrice, take(0.5, 100) as downLimitPrice))
        ''')
        try:
            s.exec('for (i in 0..9999999) BacktestPlugin::submitOrder(eng, (symbols[i % 100], 2024.01.02T09:30:00.000, 5, 1.0, 100, 1))')
        except MemoryError as e:
            print("MemoryError" if "-maxMemSize" in str(e) else e)
"""

# Every result query has an eighth of the limit to answer in, Python's copy of an answer
# included; a large answer (every open order) is refused.
QUERIES = [("getTradeDetails", ""), ("getTotalPortfolios", ""), ("getDailyPosition", ""), ("getPosition", ""),
           ("getDailyTotalPortfolios", ""), ("getReturnSummary", ""), ("getAvailableCash", ""),
           ("getLastestPrices", ""), ("getContextDict", ""), ("getConfig", ""),
           ("backtestGetOpenOrders", "S00007.XSHE")]


def test_result_queries_read_within_their_headroom_once_orders_filled_the_limit():
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.1"])
        s = cv.Session()
        {FILL_THE_LIMIT}
        eng = s.exec("eng")
        for name, symbol in {QUERIES!r}:
            args = (symbol,) if symbol else ()
            script = "BacktestPlugin::%s(eng%s)" % (name, ', "%s"' % symbol if symbol else "")
            for read in [lambda: getattr(cv, "plugin_backtest_" + name)(eng, *args), lambda: s.exec(script)]:
                try:
                    read()
                except MemoryError as e:
                    print(name, e)
        try:
            cv.plugin_backtest_backtestGetOpenOrders(eng)
        except MemoryError:
            print("large answer refused")
    """)
    assert out.splitlines() == ["MemoryError", "large answer refused"]


# A strategy that makes and keeps 400 vectors of a megabyte in its first callback: by
# engine script, or by Python through a session.
STRATEGIES = {
    "script": '''cv.FunctionDef("def (mutable ctx, msg, ind) { v = array(ANY, 0); "
                               "for (i in 1..400) v.append!(rand(1.0, 131072)); ctx[`kept] = v }")''',
    "python": '''cv.FunctionDef(lambda ctx, msg, ind: [kept.append(s.exec("rand(1.0, 131072)")) for _ in range(400)],
                               name="onBar")''',
}


@pytest.mark.parametrize("strategy", STRATEGIES.values(), ids=STRATEGIES.keys())
def test_what_a_strategy_makes_in_a_callback_counts_against_the_limit(strategy):
    out = run_python(f"""
        import os
        import sys
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.05"])
        from backtest_support import bars, stock_config
        s = cv.Session()
        kept = []
        def resident():
            return 0 if "libasan" in os.environ.get("LD_PRELOAD", "") else int(open("/proc/self/statm").read().split()[1]) * 4096
        before = resident()
        callbacks = {{"initialize": cv.FunctionDef("def (mutable ctx) {{}}"), "onBar": {strategy},
                     "onOrder": cv.FunctionDef("def (mutable ctx, msg) {{}}"),
                     "onTrade": cv.FunctionDef("def (mutable ctx, msg) {{}}")}}
        eng = cv.plugin_backtest_createBacktester("strategy", stock_config(), callbacks)
        minute = lambda m: ("A.XSHG", f"09:{{m}}:00.000", 1.0, 1.0, 1.0, 1.0, 100)
        try:
            cv.plugin_backtest_appendQuotationMsg(eng, bars(minute(31), minute(32), minute(33)))
            print("appended")
        except MemoryError as e:
            print("MemoryError" if "-maxMemSize" in str(e) else e)
        # The step failed as for any callback error; the process holds about the limit.
        try:
            cv.plugin_backtest_appendQuotationMsg(eng, bars(minute(34)))
        except RuntimeError as e:
            print("terminated" if "terminated due to receiving an error" in str(e) else e)
        print(resident() - before < 150 << 20)
        cv.plugin_backtest_dropBacktestEngine(eng)
        del kept[:]
        print(s.exec("size(rand(1.0, 1000000))"))
    """)
    assert out.split() == ["MemoryError", "terminated", "True", "1000000"]
