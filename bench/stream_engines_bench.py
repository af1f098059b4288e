"""Stream engines against the pandas operations that compute the same numbers in bulk,
and against the engine's own bulk query, in the same run.

Reactive state engine: three metrics (mavg, ema, mstd over 20 rows) per key over
1,000 keys, fed in batches of 1,000 rows and of one row; peers: pandas
groupby().rolling() and groupby().ewm() over the whole frame, and the bulk query
`select ... from t context by sym`. The engine's output must equal the bulk query bit
for bit and pandas within rounding. Goal: batches of 1,000 at least as fast as pandas
(ratio engine / pandas <= 1) and at least 1,000,000 rows/s; the one-row rate is
reported.

Time-series engine: sum and count over 1-minute windows per key over 1,000 keys, in
batches of 1,000 rows; peer: pandas groupby() + resample("1min"), and the bulk query
`select ... group by sym, bar(ts, 60000)`. Goal: at least as fast as pandas resample.

Run with `python -m bench.stream_engines_bench` after `make build`.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import _corvalithcpp as cv  # noqa: E402

N = int(os.environ.get("STREAM_BENCH_ROWS", 1_000_000))
ONE_ROW_N = 20_000
KEYS = 1_000
WINDOW = 20
BATCH = 1_000
RUNS = 3
E = cv._global_exec
METRICS = f"[<mavg(px, {WINDOW})>, <ema(px, {WINDOW})>, <mstd(px, {WINDOW})>]"


def best_seconds(fn, runs=RUNS):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def make_data():
    """N rows over 100 minutes, in time order, of KEYS symbols with random-walk prices."""
    rng = np.random.default_rng(11)
    start = np.datetime64("2024-01-02T09:30:00", "ms").astype("int64")
    ts = (start + np.sort(rng.integers(0, 100 * 60_000, N))).astype("datetime64[ms]")
    sym = np.char.add("S", rng.integers(0, KEYS, N).astype(str))
    px = 100 + rng.standard_normal(N).cumsum() / 100
    return pd.DataFrame({"ts": ts, "sym": sym, "px": px})


def feed(engine, rows, batch):
    """Appends src[0:rows] to the engine in batches, in a script loop (one engine call
    per batch, no Python in between)."""
    E(f"""
        i = 0
        do {{
            tableInsert({engine}, src[i:iif(i + {batch} < {rows}, i + {batch}, {rows})])
            i += {batch}
        }} while (i < {rows})
    """)


def reactive_run(rows, batch):
    E(f"""
        try {{ dropStreamEngine("bench_rse") }} catch(ex) {{}}
        rout = table(1:0, `sym`ma`em`sd, [SYMBOL, DOUBLE, DOUBLE, DOUBLE])
        rse = createReactiveStateEngine("bench_rse", {METRICS}, src, rout, "sym")
    """)
    feed("rse", rows, batch)


def bulk_reactive():
    return E(f"select sym, mavg(px, {WINDOW}) as ma, ema(px, {WINDOW}) as em, mstd(px, {WINDOW}) as sd "
             "from src context by sym")


def pandas_reactive(df):
    g = df.groupby("sym", sort=False)["px"]
    ma = g.rolling(WINDOW).mean()
    em = g.transform(lambda s: s.ewm(span=WINDOW, adjust=False).mean())
    sd = g.rolling(WINDOW).std()
    return ma, em, sd


def check_reactive(df):
    """The engine's rows, key by key, equal the bulk query bit for bit; mavg and mstd
    equal pandas within rounding."""
    got = E("select * from rout").to_pandas()
    bulk = bulk_reactive().to_pandas()
    keyed = got.sort_values("sym", kind="stable").reset_index(drop=True)
    expected = bulk.sort_values("sym", kind="stable").reset_index(drop=True)
    for c in ("ma", "em", "sd"):
        a, b = keyed[c].to_numpy(), expected[c].to_numpy()
        same = np.array_equal(np.isnan(a), np.isnan(b)) and np.array_equal(a[~np.isnan(a)].view(np.int64),
                                                                             b[~np.isnan(b)].view(np.int64))
        assert same, f"{c}: the engine differs from the bulk query"
    ma, _, sd = pandas_reactive(df)
    got_by_row = got.set_index(df.index)
    for ours, theirs in ((got_by_row["ma"], ma.droplevel(0).sort_index()), (got_by_row["sd"], sd.droplevel(0).sort_index())):
        np.testing.assert_allclose(ours.to_numpy(), theirs.to_numpy(), rtol=1e-7, atol=1e-9)


def time_series_run(rows, batch):
    E("""
        try { dropStreamEngine("bench_tse") } catch(ex) {}
        tout = table(1:0, `ts`sym`s`c, [TIMESTAMP, SYMBOL, DOUBLE, LONG])
        tse = createTimeSeriesEngine("bench_tse", 60000, 60000, [<sum(px)>, <count(px)>], src, tout, `ts, false, `sym)
    """)
    feed("tse", rows, batch)


def pandas_resample(df):
    return df.set_index("ts").groupby("sym")["px"].resample("1min", label="right", closed="left").agg(["sum", "count"])


def check_time_series(df):
    got = E("tout").to_pandas()
    exp = pandas_resample(df).reset_index()
    exp = exp[exp["count"] > 0]
    last = exp.groupby("sym")["ts"].transform("max")
    exp = exp[exp["ts"] < last]  # each key's last window is still open
    merged = exp.merge(got, on=["sym", "ts"], how="outer", indicator=True)
    assert (merged["_merge"] == "both").all(), "the engine's windows differ from pandas"
    np.testing.assert_allclose(merged["s"], merged["sum"], rtol=1e-9)
    assert (merged["c"] == merged["count"]).all()


def line(name, rows, seconds, peer_seconds=None, goal=None):
    rate = rows / seconds
    text = f"{name:44}{rate:>14,.0f} rows/s"
    if peer_seconds is not None:
        ratio = seconds / peer_seconds
        text += f"   ratio {ratio:5.2f}"
        if goal is not None:
            text += "   goal met" if ratio <= goal else "   goal MISSED"
    print(text)


def main():
    cv.pyobjs_init()
    cv.cr_init(["-home", os.path.join(os.environ.get("TMPDIR", "/tmp"), f"stream_engines_bench_{os.getpid()}")])
    df = make_data()
    cv._global_vars({"src": cv.Table.from_pandas(df, {})})
    E("src = select * from src")  # one table of engine columns
    print(f"{N:,} rows, {KEYS:,} keys")

    pandas_s = best_seconds(lambda: pandas_reactive(df))
    bulk_s = best_seconds(bulk_reactive)
    engine_s = best_seconds(lambda: reactive_run(N, BATCH))
    check_reactive(df)
    one_row_s = best_seconds(lambda: reactive_run(ONE_ROW_N, 1), runs=1)
    print("reactive state engine: mavg, ema, mstd")
    line("  pandas groupby().rolling() / ewm", N, pandas_s)
    line("  bulk query context by", N, bulk_s)
    line(f"  engine, batches of {BATCH:,} (vs pandas)", N, engine_s, pandas_s, goal=1.0)
    print(f"  {'':42}{'goal met' if N / engine_s >= 1_000_000 else 'goal MISSED'}: at least 1,000,000 rows/s")
    line("  engine, batches of 1", ONE_ROW_N, one_row_s)

    pandas_ts = best_seconds(lambda: pandas_resample(df))
    bulk_ts = best_seconds(lambda: E("select sum(px), count(px) from src group by sym, bar(ts, 60000)"))
    engine_ts = best_seconds(lambda: time_series_run(N, BATCH))
    check_time_series(df)
    print("time-series engine: sum, count over 1-minute windows")
    line("  pandas groupby() + resample", N, pandas_ts)
    line("  bulk query group by sym, bar(ts, 60000)", N, bulk_ts)
    line(f"  engine, batches of {BATCH:,} (vs pandas)", N, engine_ts, pandas_ts, goal=1.0)
    cv.cr_uninit()


if __name__ == "__main__":
    main()
