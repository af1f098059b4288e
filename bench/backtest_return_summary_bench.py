"""The statistics of a backtest's return summary over ten years of daily net values
(2,520 days and the start value) and a benchmark series: daily returns
ratio(deltas(v), prev(v)), their std, skew and kurtosis, the largest drawdown
max(ratio(cummax(v) - v, cummax(v))), and the covariance and std against the benchmark's
returns. The engine's builtins are called from C++ as the backtester calls them
(bench/backtest_return_summary_bench.cpp); the peer computes the same figures with numpy
(moments written out, as numpy has no skew or kurtosis), in the same run. The figures
must agree; the goal is a ratio engine / numpy of at most 1.5.

Run with `python -m bench.backtest_return_summary_bench` after `make build`.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

from bench.support import best_ms, program, report, run_timings

DAYS = 2_520
REPEAT = 2_000
RUNS = 5


def numpy_summary(nav, benchmark):
    r = np.diff(nav) / nav[:-1]
    d = r - r.mean()
    m2 = np.dot(d, d) / d.size
    m3 = np.dot(d * d, d) / d.size
    m4 = np.dot(d * d, d * d) / d.size
    peak = np.maximum.accumulate(nav)
    rb = np.diff(benchmark) / benchmark[:-1]
    db = rb - rb.mean()
    return {
        "std": np.sqrt(np.dot(d, d) / (d.size - 1)),
        "skew": m3 / m2 ** 1.5,
        "kurtosis": m4 / (m2 * m2),
        "maxDrawdown": ((peak - nav) / peak).max(),
        "covar": np.dot(d, db) / (d.size - 1),
        "benchmarkStd": np.sqrt(np.dot(db, db) / (db.size - 1)),
    }


def run_against_numpy(program_name, summary, title, goal, timer):
    """Runs the C++ program `program_name` over ten years of generated net values and a
    benchmark, checks its figures against `summary` (numpy) and reports both timings."""
    exe = program(program_name)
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
        theirs = summary(nav, benchmark)
        for name, value in theirs.items():
            assert abs(ours[name] - value) <= 1e-9 * max(1.0, abs(value)), f"{name}: {ours[name]} against {value}"
        numpy_ms = {"summary": timer(lambda: [summary(nav, benchmark) for _ in range(REPEAT)], RUNS)}
        engine_ms = run_timings(exe, path, REPEAT, RUNS)
    finally:
        os.unlink(path)
    report(title, engine_ms, numpy_ms, goal=goal)
    return 0


def main():
    return run_against_numpy("backtest_return_summary_bench", numpy_summary,
                             f"return summary of {DAYS:,} days, {REPEAT:,} summaries, best of {RUNS} runs", 1.5, best_ms)


if __name__ == "__main__":
    sys.exit(main())
