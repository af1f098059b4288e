import subprocess
import sys
import os

from conftest import ROOT


def test_demo_runs():
    out = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py")],
                         cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip()


def test_the_engine_summary_matches_pandas():
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    import demo
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    trades = demo.generate_trades(count=5000, seed=3)
    got = demo.summarize(trades, show=lambda *args, **kwargs: None)
    grouped = trades.groupby("sym")
    expected = grouped.agg(trades=("qty", "size"), volume=("qty", "sum"), low=("price", "min"),
                           high=("price", "max"), last=("time", "max")).reset_index()
    expected["vwap"] = (trades.price * trades.qty).groupby(trades.sym).sum().values / expected.volume
    assert list(got.sym) == list(expected.sym)
    for column in ["trades", "volume", "low", "high"]:
        assert list(got[column]) == list(expected[column])
    assert list(got["last"].astype("datetime64[ns]")) == list(expected["last"])
    assert max(abs(got.vwap - expected.vwap)) < 1e-9
