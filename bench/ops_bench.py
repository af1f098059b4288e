"""Elementwise operators over 10 million doubles (and their INT truncations, divided by
one divisor): the engine's operators on engine vectors against numpy on the same data
in the same run.

Run with `python -m bench.ops_bench` (or `make bench`) after `make build`. Prints one
line per operation with both timings and the ratio engine / numpy; the goal is a
ratio of at most 1.5. Both sides allocate and release their result in each call.
"""
import sys

import numpy as np

from bench.support import best_ms, program, report, run_on_data

N = 10_000_000
RUNS = 5


def main():
    exe = program("ops_bench")
    if exe is None:
        return 1
    rng = np.random.default_rng(11)
    a = rng.normal(100.0, 5.0, N)
    b = rng.normal(50.0, 20.0, N)
    b_int = np.trunc(b).astype(np.int32)
    numpy_ms = {
        "add": best_ms(lambda: a + b, RUNS),
        "mul_scalar": best_ms(lambda: a * 2.5, RUNS),
        "ratio": best_ms(lambda: a / b, RUNS),
        "lt": best_ms(lambda: a < b, RUNS),
        "add_int": best_ms(lambda: a + b_int, RUNS),
        "mod_int_scalar": best_ms(lambda: b_int % 7, RUNS),
        "div_int_scalar": best_ms(lambda: b_int // 7, RUNS),
    }
    data = a.astype("<f8").tobytes() + b.astype("<f8").tobytes()
    engine_ms = run_on_data(exe, data, RUNS)
    report(f"{N:,} doubles, best of {RUNS} runs", engine_ms, numpy_ms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
