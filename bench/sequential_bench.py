"""The stateful vector functions (each runs its sequential kernel over the whole
series) on 10 million doubles with 1% nulls, against the pandas operation that
computes the same thing, in the same run. The rows "f LONG" run f on LONG values near
1e15 (the doubles times 1e13), whose means are of exact sums, beside pandas on the same
values as doubles (a LONG column with nulls reaches pandas as float64), and "f INT"
on INT values near 1e4 (the doubles times 100); the rows "tmf 60s" run the time
windows over 60 seconds (60,000 rows).

Run with `python -m bench.sequential_bench [NAME ...]` (or `make bench`) after `make
build`; names choose the rows. Prints one line per function with both timings (the best
thread CPU time of the runs) and the ratio engine / pandas; the goal is a ratio of at
most 1.5.
"""
import sys

import numpy as np
import pandas as pd

from bench.support import best_cpu_ms, program, report, run_on_data

N = 10_000_000
WINDOW = 20
RUNS = 3


def main(chosen=()):
    exe = program("sequential_bench")
    if exe is None:
        return 1
    rng = np.random.default_rng(7)
    x = rng.normal(100.0, 5.0, N)
    x[rng.random(N) < 0.01] = np.nan
    s = pd.Series(x)
    y = pd.Series(np.roll(x, -1))
    r = s.rolling(WINDOW)
    # The time windows: one row a millisecond, a window of WINDOW milliseconds.
    times = pd.Timestamp("2024-01-02") + pd.to_timedelta(np.arange(N), unit="ms")
    timed = pd.Series(x, index=times)
    tr = timed.rolling(f"{WINDOW}ms")
    timed_y = pd.Series(np.roll(x, -1), index=times)
    minute = timed.rolling("60s")
    # The LONG rows' values as pandas holds them: doubles (the nulls as NaN).
    longs = pd.Series(np.round(x * 1e13))
    cents = pd.Series(np.round(x * 100))
    timed_longs = pd.Series(longs.to_numpy(), index=times)
    minute_longs = timed_longs.rolling("60s")
    peers = {
        "prev": lambda: s.shift(1),
        "move": lambda: s.shift(3),
        "deltas": lambda: s.diff(),
        "ratios": lambda: s / s.shift(1),
        "percentChange": lambda: s.pct_change(fill_method=None),
        "cumsum": lambda: s.cumsum(),
        "cumprod": lambda: s.cumprod(),
        "cummax": lambda: s.cummax(),
        "cummin": lambda: s.cummin(),
        "cumavg": lambda: s.expanding().mean(),
        "cumcount": lambda: s.expanding().count(),
        "cumstd": lambda: s.expanding().std(),
        "cumvar": lambda: s.expanding().var(),
        "msum": lambda: r.sum(),
        "mavg": lambda: r.mean(),
        "mmax": lambda: r.max(),
        "mmin": lambda: r.min(),
        "mcount": lambda: r.count(),
        "mstd": lambda: r.std(),
        "mstdp": lambda: r.std(ddof=0),
        "mvar": lambda: r.var(),
        "mvarp": lambda: r.var(ddof=0),
        "mfirst": lambda: s.shift(WINDOW - 1).where(r.count() >= WINDOW),
        "mlast": lambda: s.where(r.count() >= WINDOW),
        # The usual idiom for a rolling product of positive values.
        "mprod": lambda: np.exp(np.log(s).rolling(WINDOW).sum()),
        "mcorr": lambda: r.corr(y),
        "mcovar": lambda: r.cov(y),
        "mbeta": lambda: r.cov(y) / y.rolling(WINDOW).var(),
        "mwavg": lambda: (s * y).rolling(WINDOW).sum() / y.rolling(WINDOW).sum(),
        "mwsum": lambda: (s * y).rolling(WINDOW).sum(),
        "ema": lambda: s.ewm(span=WINDOW, adjust=False).mean(),
        "sma": lambda: r.mean(),
        # pandas has no linearly weighted window; a weighted window of its own kind.
        "wma": lambda: s.rolling(WINDOW, win_type="triang").mean(),
        "tmsum": lambda: tr.sum(),
        "tmavg": lambda: tr.mean(),
        "tmvar": lambda: tr.var(),
        "tmcorr": lambda: tr.corr(timed_y),
        "cumsum LONG": lambda: longs.cumsum(),
        "cumavg LONG": lambda: longs.expanding().mean(),
        "msum LONG": lambda: longs.rolling(WINDOW).sum(),
        "mavg LONG": lambda: longs.rolling(WINDOW).mean(),
        "wma LONG": lambda: longs.rolling(WINDOW, win_type="triang").mean(),
        "cumavg INT": lambda: cents.expanding().mean(),
        "mavg INT": lambda: cents.rolling(WINDOW).mean(),
        "tmsum 60s": lambda: minute.sum(),
        "tmavg 60s": lambda: minute.mean(),
        "tmvar 60s": lambda: minute.var(),
        "tmcorr 60s": lambda: minute.corr(timed_y),
        "tmsum 60s LONG": lambda: minute_longs.sum(),
        "tmavg 60s LONG": lambda: minute_longs.mean(),
        "tmvar 60s LONG": lambda: minute_longs.var(),
        "tmcorr 60s LONG": lambda: minute_longs.corr(pd.Series(np.roll(longs.to_numpy(), -1), index=times)),
    }
    if chosen:
        peers = {name: fn for name, fn in peers.items() if name in chosen}
    pandas_ms = {name: best_cpu_ms(fn, RUNS) for name, fn in peers.items()}
    engine_ms = run_on_data(exe, x.astype("<f8").tobytes(), WINDOW, RUNS, *peers)
    report(f"{N:,} doubles (1% null), window {WINDOW}, best CPU time of {RUNS} runs", engine_ms, pandas_ms, peer="pandas")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
