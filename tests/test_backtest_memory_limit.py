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
