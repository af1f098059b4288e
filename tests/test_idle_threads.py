"""The engine's threads rest while the engine is idle: over a second with no call in
flight, from the module's loading on, after the runtime starts, after matrix work on BLAS's own
team of threads, after work shared out tile by tile over the engine's threads, and after
a parallel loop and a small backtest, no thread of the engine takes 1% of a core.
Nor do numpy's BLAS threads, which by their library's default poll for a tenth of a
second after each of numpy's calls, once the engine's matrix work has run: they poll
for as short a time as the engine's own BLAS threads."""
import json

import pytest

from conftest import run_python

# Each thread's time on a core so far, in a child process: thread id -> seconds (indented
# as the child's code that takes it in).
RUN_SECONDS = """
        import os

        def run_seconds():
            seconds = {}
            for task in os.listdir("/proc/self/task"):
                try:
                    with open(f"/proc/self/task/{task}/schedstat") as f:
                        seconds[task] = int(f.read().split()[0]) / 1e9
                except (FileNotFoundError, ProcessLookupError):  # the thread ended meanwhile
                    pass
            return seconds
"""


def test_no_engine_thread_runs_while_the_engine_is_idle():
    out = run_python("""
        import datetime as dt
        import json
        import os
        import time

        import numpy as np
    """ + RUN_SECONDS + """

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


@pytest.mark.parametrize("chosen", [None, "28"], ids=["engine's choice", "OPENBLAS_THREAD_TIMEOUT=28"])
def test_numpy_blas_threads_sleep_once_engine_matrix_work_has_run(chosen):
    """numpy's call and then the engine's, back to back, with the same results: after them
    numpy's threads are asleep, as they are soon after numpy's next call alone (the
    engine has cut their polling to its own). With OPENBLAS_THREAD_TIMEOUT set, the engine
    leaves their polling alone: they poll for a tenth of a second after numpy's call."""
    out = run_python(("        import os; os.environ['OPENBLAS_THREAD_TIMEOUT'] = %r\n" % chosen if chosen else "") + """
        import json
        import time

        import numpy as np
    """ + RUN_SECONDS + """
        numpy_threads = set(run_seconds()) - {str(os.getpid())}
        time.sleep(0.3)  # numpy's threads, polling since numpy loaded, go to sleep

        def busiest_numpy_thread(over):
            # The busiest of numpy's threads over the next `over` seconds, as a share of them.
            before = run_seconds()
            time.sleep(over)
            after = run_seconds()
            return max(after.get(t, 0.0) - before.get(t, 0.0) for t in numpy_threads) / over

        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        rng = np.random.default_rng(3)
        a, b = rng.normal(size=(500, 500)), rng.normal(size=(500, 500))
        sym = (a + a.T) / 2
        session = cv.Session()
        session.variable({"a": a, "b": b, "sym": sym})
        # numpy's call first, then the engine's: the last a short one, well within the
        # tenth of a second that numpy's threads would poll.
        pairs = [("inverse(a)", lambda: np.linalg.inv(a)), ("eig(sym)", lambda: np.linalg.eigh(sym)[0]),
                 ("dot(a, b)", lambda: a @ b)] * 3
        for script, numpy_call in pairs:
            expected = numpy_call()
            got = session.exec(script)
            assert np.allclose(got["values"] if script.startswith("eig") else got, expected), script
        after_both = busiest_numpy_thread(0.5)
        a @ b
        numpy_alone = busiest_numpy_thread(0.3)
        print(json.dumps({"threads": len(numpy_threads), "after_both": after_both, "numpy_alone": numpy_alone}))
    """)
    found = json.loads(out)
    if found["threads"] == 0:
        pytest.skip("numpy's BLAS runs without threads of its own here")
    if chosen:
        assert found["after_both"] > 0.01 and found["numpy_alone"] > 0.01, found
    else:
        # The second window opens as numpy's call returns, so it holds that call's short
        # poll: under half a millisecond on an idle machine, 3 ms on two busy cores. The
        # library's own tenth of a second would take a third of the window.
        assert found["after_both"] < 0.01 and found["numpy_alone"] < 0.05, found


def test_numpy_and_engine_matrix_work_on_two_threads_at_once():
    """numpy's products on one thread while the engine's matrix work runs on another (each
    releasing the interpreter): both right, neither waits on the other for good."""
    out = run_python("""
        import threading

        import numpy as np
        import _corvalithcpp as cv

        cv.pyobjs_init()
        cv.cr_init([])
        rng = np.random.default_rng(4)
        a, b = rng.normal(size=(400, 400)), rng.normal(size=(400, 400))
        product, inverse = a @ b, np.linalg.inv(a)
        session = cv.Session()
        session.variable({"a": a, "b": b})
        stop, wrong = threading.Event(), []

        def numpy_loop():
            while not stop.is_set():
                if not np.allclose(a @ b, product):
                    wrong.append("numpy")

        other = threading.Thread(target=numpy_loop)
        other.start()
        try:
            for _ in range(40):
                if not np.allclose(session.exec("dot(a, b)"), product):
                    wrong.append("engine dot")
                if not np.allclose(session.exec("inverse(a)"), inverse):
                    wrong.append("engine inverse")
        finally:
            stop.set()
            other.join(60)
        assert not other.is_alive(), "numpy's thread did not finish"
        print(wrong)
    """)
    assert out.strip() == "[]"
