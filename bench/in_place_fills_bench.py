"""The builtins that write elements of a vector in place (nullFill!, ffill!, bfill!,
sort!) over 200,000 elements of numbers, texts, symbols, decimals and an array vector,
every fifth one null, run from script; against pandas' fillna, ffill, bfill and sort on
the same values (object columns for texts) in the same run. The time is the calling
thread's CPU time of the change alone: each run writes into a fresh copy made before it.

Run with `python -m bench.in_place_fills_bench` (or `make bench`) after `make build`.
Prints one line per (builtin, type) with both timings and the ratio engine / pandas; the
texts, symbols and array vectors have no goal of their own (pandas holds texts as Python
objects it copies by reference), the numbers' goal is a ratio of at most 1.5.
"""
import sys

import numpy as np
import pandas as pd

from bench.support import best_cpu_ms, load_line

N = 200_000
RUNS = 3
NULLS = f"(0..{N - 1}) % 5 == 0"
LONG = "'a null fill text that is longer than fifteen bytes'"
TEXTS = f"iif({NULLS}, string(NULL), 'text of row number ' + string(0..{N - 1}))"

# Each type: the values in script, the fill value, and the same values as a pandas Series.
TYPES = {
    "DOUBLE": (f"iif({NULLS}, NULL, double(0..{N - 1}))", "0.5"),
    "DECIMAL64": (f"decimal64(iif({NULLS}, NULL, 0..{N - 1}), 4)", "decimal64(0.5, 4)"),
    "STRING": (TEXTS, LONG),
    "SYMBOL": (f"symbol({TEXTS})", LONG),
    "INT[]": (f"arrayVector(cumsum(iif({NULLS}, 0, 2)), int(1..{N * 8 // 5}))", "7"),
}
BUILTINS = {"nullFill!": "nullFill!(x, {value})", "ffill!": "ffill!(x)", "bfill!": "bfill!(x)", "sort!": "sort!(x)"}
SKIPPED = {("sort!", "INT[]")}  # sort! refuses an array vector


def series(kind):
    """The values of `kind` as pandas holds them, with NaN or None for the nulls."""
    index = np.arange(N)
    null = index % 5 == 0
    if kind in ("DOUBLE", "DECIMAL64"):
        return pd.Series(np.where(null, np.nan, index.astype(float)))
    if kind == "INT[]":
        return pd.Series([None if n else [2 * i + 1, 2 * i + 2] for i, n in enumerate(null)], dtype=object)
    texts = pd.Series([None if n else f"text of row number {i}" for i, n in enumerate(null)], dtype=object)
    return texts.astype("category") if kind == "SYMBOL" else texts


def pandas_change(builtin, values):
    if builtin == "nullFill!":
        # A category pandas holds already (it refuses a new one), else the engine's fill text.
        fill = 0.5 if values.dtype == float else "text of row number 1" if values.dtype == "category" else \
            "a null fill text that is longer than fifteen bytes"
        return lambda s: s.fillna(fill, inplace=True)
    if builtin == "ffill!":
        return lambda s: s.ffill(inplace=True)
    if builtin == "bfill!":
        return lambda s: s.bfill(inplace=True)
    return lambda s: s.sort_values(inplace=True)


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    s = cv.Session()
    print(f"{N:,} elements, every fifth null, best thread CPU time of {RUNS} runs; {load_line()}")
    print(f"{'builtin':11}{'type':11}{'engine ms':>11}{'pandas ms':>11}{'ratio':>8}")
    worst = 0.0
    for kind, (values, value) in TYPES.items():
        s.exec(f"base = {values}")
        peer_values = series(kind)
        for builtin, script in BUILTINS.items():
            if (builtin, kind) in SKIPPED:
                continue
            change = script.format(value=value)
            engine_ms = float("inf")
            for _ in range(RUNS):
                s.exec("x = copy(base)")
                engine_ms = min(engine_ms, best_cpu_ms(lambda: s.exec(change), 1))
            pandas_ms = float("inf")
            if kind != "INT[]" or builtin != "nullFill!":
                for _ in range(RUNS):
                    copy = peer_values.copy()
                    pandas_ms = min(pandas_ms, best_cpu_ms(lambda: pandas_change(builtin, peer_values)(copy), 1))
            if pandas_ms == float("inf"):  # pandas has no null values inside lists to fill
                print(f"{builtin:11}{kind:11}{engine_ms:11.2f}{'-':>11}{'-':>8}")
                continue
            ratio = engine_ms / pandas_ms
            if kind == "DOUBLE":
                worst = max(worst, ratio)
            print(f"{builtin:11}{kind:11}{engine_ms:11.2f}{pandas_ms:11.2f}{ratio:8.2f}")
    print(f"worst ratio of the numbers {worst:.2f} (goal: at most 1.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
