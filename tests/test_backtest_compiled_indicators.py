"""Indicator values handed to compiled futures strategies: minute bars with a "kline"
indicator and bars cut from snapshots with a "snapshot_kline" one. Each case runs in a
child process, so a crash fails the test instead of ending the run; the compiled strategy
must see the values its script twin sees."""
import pytest

from conftest import run_pythons

CHILD = """
import _corvalithcpp as cv
cv.pyobjs_init(); cv.cr_init([])
from futures_support import SNAPSHOT, bar, bars, futures_config, reference, snapshot
from backtest_support import fd, noop2, noop3, unique, value
from simulator_support import table_of

KIND, MODE, JIT, END = {kind!r}, {mode!r}, {jit!r}, {end!r}
seen = []

def member(ind, name):
    return ind.m if JIT else ind[name]

def initialize(ctx):
    engine = ctx.engine if JIT else ctx["engine"]
    cv.plugin_backtest_subscribeIndicator(engine, KIND, {{"m": cv._parseExpr("mavg(close, 2)")}})

def on_bar(ctx, msg, ind):
    seen.append(sorted((value(k), value(member(v, "m"))) for k, v in ind.items()))

callbacks = {{"initialize": fd(initialize, "initialize"), "onBar": fd(on_bar, "onBar"),
             "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}}
if KIND == "kline":
    engine = cv.plugin_backtest_createBacktester(unique("fut"), futures_config(3), callbacks, JIT, reference())
    rows = [bar(s, f"09:3{{k}}:00.000", 100.0 + k) for k in (1, 2, 3) for s in ("IF2401", "RB2401")]
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*rows))
else:
    if MODE == 1:
        callbacks["onSnapshot"] = fd(noop3, "onSnapshot")
    config = futures_config(callbackForSnapshot=cv.Int(MODE), frequency=cv.Int(60000))
    engine = cv.plugin_backtest_createBacktester(unique("fut"), config, callbacks, JIT, reference())
    extra = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]
    times = ["09:30:00.000", "09:30:30.000", "09:31:10.000", "09:32:10.000", "09:33:10.000"]
    rows = [snapshot(s, t, 100.0 + k) + (100.0, 100.0 + k, 99.0, 101.0 + k, 10)
            for k, t in enumerate(times) for s in ("IF2401", "RB2401")]
    cv.plugin_backtest_appendQuotationMsg(engine, table_of(SNAPSHOT + extra, rows))
if END:
    cv.plugin_backtest_appendEndMarker(engine)
print(seen)
"""

CASES = [("kline", 0), ("snapshot_kline", 1), ("snapshot_kline", 2)]


@pytest.mark.parametrize("kind, mode", CASES, ids=["kline", "snapshot_kline-1", "snapshot_kline-2"])
def test_compiled_futures_bars_get_the_indicator_values_their_script_twin_gets(kind, mode):
    compiled, script = run_pythons([CHILD.format(kind=kind, mode=mode, jit=jit, end=True) for jit in (True, False)])
    assert compiled == script
    values = eval(compiled)  # noqa: S307 (our own child's printed list)
    # Both symbols, a two-bar average from the second bar on; the end marker delivers
    # the last bar, which never closed.
    assert values[0] == [("IF2401", None), ("RB2401", None)]
    assert values[1] == [("IF2401", 101.5), ("RB2401", 101.5)]
    assert len(values) == (3 if kind == "kline" else 4)
