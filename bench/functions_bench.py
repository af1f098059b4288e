"""A reduction and moving windows over 10 million doubles: the engine's kernels
against numpy on the same data in the same run.

Run with `python -m bench.functions_bench` (or `make bench`) after `make build`.
Prints one line per function with both timings and the ratio engine / numpy; the
goal is a ratio of at most 1.5.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

N = 10_000_000
WINDOW = 20
RUNS = 5
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_ms(fn, runs=RUNS):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - start) * 1000)
    return best


def numpy_mavg(x, w):
    # Moving average by differences of a running sum, the usual numpy idiom.
    c = np.cumsum(x)
    out = np.empty_like(x)
    out[: w - 1] = np.nan
    out[w - 1] = c[w - 1]
    out[w:] = c[w:] - c[:-w]
    out[w - 1 :] /= w
    return out


def numpy_mmax(x, w):
    from numpy.lib.stride_tricks import sliding_window_view

    return sliding_window_view(x, w).max(axis=1)


def main():
    build_dir = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
    exe = os.path.join(build_dir, "functions_bench")
    if not os.path.exists(exe):
        print(f"functions_bench is not built: run `make build` first ({exe} is missing)", file=sys.stderr)
        return 1
    rng = np.random.default_rng(7)
    x = rng.normal(100.0, 5.0, N)
    numpy_ms = {
        "sum": best_ms(lambda: np.sum(x)),
        "var": best_ms(lambda: np.var(x, ddof=1)),
        "mavg": best_ms(lambda: numpy_mavg(x, WINDOW)),
        "mmax": best_ms(lambda: numpy_mmax(x, WINDOW), runs=2),
    }
    with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
        f.write(x.astype("<f8").tobytes())
        path = f.name
    try:
        out = subprocess.run([exe, path, str(WINDOW), str(RUNS)], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    engine_ms = {row["name"]: row["ms"] for row in map(json.loads, out.splitlines())}
    print(f"{N:,} doubles, window {WINDOW}, best of {RUNS} runs")
    print(f"{'function':10}{'engine ms':>12}{'numpy ms':>12}{'ratio':>8}")
    worst = 0.0
    for name, ms in engine_ms.items():
        ratio = ms / numpy_ms[name]
        worst = max(worst, ratio)
        print(f"{name:10}{ms:12.2f}{numpy_ms[name]:12.2f}{ratio:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most 1.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
