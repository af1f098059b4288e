"""The engine's threads rest while the engine is idle: over a second with no call in
flight, from the module's loading on, after the runtime starts, after matrix work on BLAS's own
team of threads, after work shared out tile by tile over the engine's threads, and after
a parallel loop and a small backtest, no thread of the engine takes 1% of a core."""
import json

from conftest import run_python


def test_no_engine_thread_runs_while_the_engine_is_idle():
    out = run_python("""
        import datetime as dt
        import json
        import os
        import time

        import numpy as np

        def run_seconds():
            # Each thread's time on a core so far, from the system's count in nanoseconds.
            seconds = {}
            for task in os.listdir("/proc/self/task"):
                try:
                    with open(f"/proc/self/task/{task}/schedstat") as f:
                        seconds[task] = int(f.read().split()[0]) / 1e9
                except (FileNotFoundError, ProcessLookupError):  # the thread ended meanwhile
                    pass
            return seconds

        time.sleep(0.3)  # numpy's own BLAS threads, spinning since numpy loaded, go idle
        not_engine = set(run_seconds())  # this thread and numpy's

        found = {}

        def busiest_engine_thread(label, before=None):
            before = before or run_seconds()
            time.sleep(1.0)
            after = run_seconds()
            found[label] = max((after[t] - before.get(t, 0.0) for t in after if t not in not_engine), default=0.0)

        loading = run_seconds()
        import _corvalithcpp as cv  # BLAS's library starts its threads as it loads
        from backtest_support import bars, create
        busiest_engine_thread("loaded", loading)
        cv.pyobjs_init()
        cv.cr_init([])
        busiest_engine_thread("started")

        rng = np.random.default_rng(5)
        a, b = rng.normal(size=(1000, 1000)), rng.normal(size=(1000, 1000))
        cv._global_exec("qr(a)", {"a": a})  # BLAS's team, where the engine has more than one core
        busiest_engine_thread("after a decomposition on BLAS's team")
        cv._global_exec("dot(a, b)", {"a": a, "b": b})  # tiles over the engine's threads
        busiest_engine_thread("after a product shared out in tiles")
        cv._global_exec("sum(x)", {"x": rng.normal(size=2_000_000)})  # the engine's pool
        busiest_engine_thread("after a parallel loop")

        def on_bar(ctx, msg, ind):
            for symbol, bar in msg.items():
                cv.plugin_backtest_submitOrder(ctx["engine"], (symbol, bar["tradeTime"], 5, bar["close"], 100, 1), "")

        engine = create(onBar=on_bar)
        rows = [(symbol, f"09:{30 + m}:00.000", 10.0, 10.0, 10.0, 10.0, 1000) for m in range(20)
                for symbol in ("600000.XSHG", "000001.XSHE")]
        cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
        cv.plugin_backtest_appendEndMarker(engine)
        assert len(cv.plugin_backtest_getTradeDetails(engine).to_pandas()) > 0
        busiest_engine_thread("after a small backtest")
        print(json.dumps(found))
    """)
    for label, busy in json.loads(out).items():
        assert busy < 0.01, f"{label}: an engine thread ran {busy:.3f} s of the idle second"
