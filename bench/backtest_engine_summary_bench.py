"""A backtest's return summary over ten years of daily net values (2,520 days and the
start value) with a benchmark: the engine's computeReturnSummary (total and annual
return, volatility, skew, kurtosis, Sharpe ratio, drawdown, beta, alpha, excess and
benchmark return; bench/backtest_engine_summary_bench.cpp) against the same figures computed
with numpy in the same run. The figures must agree; the goal is a ratio engine / numpy of
at most 2.

Run with `python -m bench.backtest_engine_summary_bench` after `make build`.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

from bench.backtest_return_summary_bench import numpy_summary as statistics
from bench.support import best_cpu_ms, load_line, program, report, run_timings

DAYS = 2_520
REPEAT = 2_000
RUNS = 5


def numpy_summary(nav, benchmark):
    days = nav.size - 1
    figures = statistics(nav, benchmark)
    annual = nav[-1] ** (252 / days) - 1
    volatility = figures["std"] * np.sqrt(252)
    benchmark_annual = benchmark[-1] ** (252 / days) - 1
    beta = figures["covar"] / figures["benchmarkStd"] ** 2
    return {
        "totalReturn": nav[-1] - 1,
        "annualReturn": annual,
        "annualVolatility": volatility,
        "annualSkew": figures["skew"],
        "annualKur": figures["kurtosis"],
        "sharpeRatio": annual / volatility,
        "maxDrawdown": figures["maxDrawdown"],
        "drawdownRatio": annual / figures["maxDrawdown"],
        "beta": beta,
        "alpha": annual - beta * benchmark_annual,
        "annualExcessReturn": annual - benchmark_annual,
        "benchmarkReturn": benchmark[-1] - 1,
    }


def main():
    exe = program("backtest_engine_summary_bench")
    if exe is None:
        return 1
    rng = np.random.default_rng(2520)
    nav = np.concatenate([[1.0], np.cumprod(1 + rng.normal(0.0004, 0.012, DAYS))])
    benchmark = np.concatenate([[1.0], np.cumprod(1 + rng.normal(0.0003, 0.010, DAYS))])
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(nav.astype("<f8").tobytes() + benchmark.astype("<f8").tobytes())
        path = f.name
    try:
        ours = json.loads(subprocess.run([exe, path, "values"], check=True, capture_output=True, text=True).stdout)
        theirs = numpy_summary(nav, benchmark)
        for name, value in theirs.items():
            assert abs(ours[name] - value) <= 1e-9 * max(1.0, abs(value)), f"{name}: {ours[name]} against {value}"
        numpy_ms = {"summary": best_cpu_ms(lambda: [numpy_summary(nav, benchmark) for _ in range(REPEAT)], RUNS)}
        engine_ms = run_timings(exe, path, REPEAT, RUNS)
    finally:
        os.unlink(path)
    report(f"return summary of {DAYS:,} days, {REPEAT:,} summaries, thread CPU, best of {RUNS} runs", engine_ms,
           numpy_ms, goal=2.0)
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
