import subprocess
import sys
import os

import numpy as np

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


SUMMARY_COLUMNS = ["totalReturn", "annualReturn", "annualVolatility", "annualSkew", "annualKur", "sharpeRatio",
                   "maxDrawdown", "drawdownRatio", "beta", "alpha", "annualExcessReturn", "benchmarkReturn",
                   "turnoverRate", "dailyWinningRate"]


def test_backtest_demo_runs_and_repeats_itself():
    """Two runs of the backtest demonstration print the same finite numbers and exit cleanly."""
    script = os.path.join(ROOT, "examples", "backtest_demo.py")
    outputs = []
    for _ in range(2):
        out = subprocess.run([sys.executable, script, "--days", "4"], cwd=ROOT, capture_output=True, text=True,
                             timeout=600)
        assert out.returncode == 0, out.stderr
        outputs.append(out.stdout)
    printed = outputs[0]
    for column in SUMMARY_COLUMNS:
        assert column in printed
    numbers = printed.split("Return summary:")[1]
    assert "nan" not in numbers.lower() and "inf" not in numbers.lower()
    # The rows-per-second figure is the only line that may differ between runs.
    assert outputs[0].splitlines()[1:] == outputs[1].splitlines()[1:]


def test_backtest_demo_results():
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    import backtest_demo
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    bars = backtest_demo.generate_bars(days=3)
    assert len(bars) == 3 * 240 * 5
    assert str(bars.tradeTime.dtype) == "datetime64[ms]"
    assert not any(s.startswith("3") for s in bars.symbol)
    summary, fills, portfolios = backtest_demo.run(bars, show=lambda *args, **kwargs: None)
    assert list(summary.columns) == SUMMARY_COLUMNS
    assert np.isfinite(summary.iloc[0].to_numpy(dtype=float)).all()
    assert len(fills) > 0 and set(fills.label) <= {"cross up", "cross down"}
    assert len(portfolios) == 3
    last = portfolios.iloc[-1]
    assert abs(last.totalEquity - (last.cash + last.totalMarketValue)) < 1e-6
    assert abs(last.netValue - last.totalEquity / 1e6) < 1e-9
