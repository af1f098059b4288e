"""A reduction and moving windows over 10 million doubles: the engine's kernels, and
`sum()` and `mavg()` called through the builtin registry on engine vectors (result
allocation included), against numpy on the same data in the same run.

Run with `python -m bench.functions_bench` (or `make bench`) after `make build`.
Prints one line per function with both timings and the ratio engine / numpy; the
goal is a ratio of at most 1.5.
"""
import sys

import numpy as np

from bench.support import best_ms, program, report, run_on_data

N = 10_000_000
WINDOW = 20
RUNS = 5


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
    exe = program("functions_bench")
    if exe is None:
        return 1
    rng = np.random.default_rng(7)
    x = rng.normal(100.0, 5.0, N)
    numpy_ms = {
        "sum": best_ms(lambda: np.sum(x), RUNS),
        "var": best_ms(lambda: np.var(x, ddof=1), RUNS),
        "mavg": best_ms(lambda: numpy_mavg(x, WINDOW), RUNS),
        "mmax": best_ms(lambda: numpy_mmax(x, WINDOW), runs=2),
    }
    numpy_ms["sum()"] = numpy_ms["sum"]
    numpy_ms["mavg()"] = numpy_ms["mavg"]
    engine_ms = run_on_data(exe, x.astype("<f8").tobytes(), WINDOW, RUNS)
    report(f"{N:,} doubles, window {WINDOW}, best of {RUNS} runs", engine_ms, numpy_ms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
