"""A backtest's return summary over ten years of daily net values (2,520 days and the
start value) with a benchmark: the engine's computeReturnSummary (total and annual
return, volatility, skew, kurtosis, Sharpe ratio, drawdown, beta, alpha, excess and
benchmark return; bench/backtest_engine_summary_bench.cpp) against the same figures computed
with numpy in the same run. The figures must agree; the goal is a ratio engine / numpy of
at most 2.

Run with `python -m bench.backtest_engine_summary_bench` after `make build`.
"""
import sys

import numpy as np

from bench.backtest_return_summary_bench import DAYS, REPEAT, RUNS, run_against_numpy
from bench.backtest_return_summary_bench import numpy_summary as statistics
from bench.support import best_cpu_ms, load_line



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
    status = run_against_numpy("backtest_engine_summary_bench", numpy_summary,
                               f"return summary of {DAYS:,} days, {REPEAT:,} summaries, thread CPU, best of {RUNS} runs",
                               2.0, best_cpu_ms)
    print(load_line())
    return status


if __name__ == "__main__":
    sys.exit(main())
