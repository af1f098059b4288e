"""Stream engines against the pandas operations that compute the same numbers in bulk,
and against the engine's own bulk query, in the same run.

Reactive state engine: three metrics (mavg, ema, mstd over 20 rows) per key over
1,000 keys, fed in batches of 1,000 rows and of one row; peers: pandas
groupby().rolling() and groupby().ewm() over the whole frame, and the bulk query
`select ... from t context by sym`. The engine's output must equal the bulk query bit
for bit and pandas within rounding. Goal: batches of 1,000 at least as fast as pandas
(ratio engine / pandas <= 1) and at least 1,000,000 rows/s; the one-row rate is
reported.

Bulk indicator query: the same three metrics computed as a backtest computes the
indicators of a whole data source, one generated query `sql(symbol + metrics, table with
rowNo, NULL, sym, 0, NULL, NULL, NULL, rowNo)` (context by sym, one row per source row
in row order); peer: pandas groupby().rolling() and groupby().ewm(). mavg and mstd must
equal pandas within rounding and ema the same recursion written with pandas (seeded
with the mean of the first 20 values). Goal: at least as fast as pandas (ratio <= 1).

Time-series engine: sum and count over 1-minute windows per key over 1,000 keys, in
batches of 1,000 rows; peer: pandas groupby() + resample("1min"), and the bulk query
`select ... group by sym, bar(ts, 60000)`. Goal: at least as fast as pandas resample.

Iteration functions in the reactive state engine: stateIterate(px, px, 20, mavg{, 20},
0.5) (half the price, half the mean of the key's last 20 results) and
conditionalIterate(px > 100, px, mlast{, 1}) (the last price above 100), in batches of
1,000 rows; peers: the per-key Python loop a user writes for the recursion, pandas
where().groupby().ffill() for the held value, and the bulk `context by` query. The
engine's output must equal the bulk query bit for bit and the peers within rounding.
Goal: at least as fast as the peers (ratio <= 1).

Time windows in the reactive state engine: tmavg, tmstd and tmmax over the last 60
seconds per key, in batches of 1,000 rows; peers: pandas groupby().rolling("60s") and
the bulk `context by` query, with the same equality checks. Goal: at least as fast as
pandas (ratio <= 1).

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
# Output column -> metric, for each reactive engine run.
MOVING = {"ma": f"mavg(px, {WINDOW})", "em": f"ema(px, {WINDOW})", "sd": f"mstd(px, {WINDOW})"}
ITERATIONS = {"si": f"stateIterate(px, px, {WINDOW}, mavg{{, {WINDOW}}}, 0.5)",
              "ci": "conditionalIterate(px > 100, px, mlast{, 1})"}
TIME_WINDOWS = {"ta": "tmavg(ts, px, 60s)", "tsd": "tmstd(ts, px, 60s)", "tmx": "tmmax(ts, px, 60s)"}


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


def reactive_run(name, metrics, rows, batch):
    """A reactive engine `name` keyed by sym with `metrics` (all DOUBLE), output table
    `<name>_out`, fed src[0:rows]."""
    columns = "".join(f"`{c}" for c in metrics)
    code = "[" + ", ".join(f"<{m}>" for m in metrics.values()) + "]"
    E(f"""
        try {{ dropStreamEngine("{name}") }} catch(ex) {{}}
        {name}_out = table(1:0, `sym{columns}, [SYMBOL{", DOUBLE" * len(metrics)}])
        {name} = createReactiveStateEngine("{name}", {code}, src, {name}_out, "sym")
    """)
    feed(name, rows, batch)


def bulk_query(metrics):
    return E("select sym, " + ", ".join(f"{m} as {c}" for c, m in metrics.items()) + " from src context by sym")


def assert_engine_equals_bulk(name, metrics):
    """The engine's rows, key by key, equal the bulk query's bit for bit (nulls
    included); returns the engine's rows in input order."""
    got = E(f"select * from {name}_out").to_pandas()
    keyed = got.sort_values("sym", kind="stable").reset_index(drop=True)
    expected = bulk_query(metrics).to_pandas().sort_values("sym", kind="stable").reset_index(drop=True)
    for c in metrics:
        a, b = keyed[c].to_numpy(), expected[c].to_numpy()
        same = np.array_equal(np.isnan(a), np.isnan(b)) and np.array_equal(a[~np.isnan(a)].view(np.int64),
                                                                             b[~np.isnan(b)].view(np.int64))
        assert same, f"{c}: the engine differs from the bulk query"
    return got


def pandas_reactive(df):
    g = df.groupby("sym", sort=False)["px"]
    ma = g.rolling(WINDOW).mean()
    em = g.transform(lambda s: s.ewm(span=WINDOW, adjust=False).mean())
    sd = g.rolling(WINDOW).std()
    return ma, em, sd


def check_reactive(df):
    """The engine equals the bulk query bit for bit; mavg and mstd equal pandas within
    rounding."""
    got = assert_engine_equals_bulk("bench_rse", MOVING)
    ma, _, sd = pandas_reactive(df)
    got_by_row = got.set_index(df.index)
    for ours, theirs in ((got_by_row["ma"], ma.droplevel(0).sort_index()), (got_by_row["sd"], sd.droplevel(0).sort_index())):
        np.testing.assert_allclose(ours.to_numpy(), theirs.to_numpy(), rtol=1e-7, atol=1e-9)


def setup_indicator_query():
    """The metrics as text and the source with its row numbers, as a backtest holds them."""
    texts = ", ".join(f'"{m}"' for m in MOVING.values())
    names = ", ".join(f'"{c}"' for c in MOVING)
    E(f"""
        indicatorTexts = [{texts}]
        indicatorNames = [{names}]
        numbered = table(src.ts as ts, src.sym as sym, src.px as px, 0..(size(src) - 1) as rowNo)
    """)


def indicator_query():
    return E("""eval(sql(flatten(join([parseExpr("sym")], sqlColAlias(parseExpr(indicatorTexts), indicatorNames))),
                         numbered, NULL, parseExpr("sym"), 0, NULL, NULL, NULL, parseExpr("rowNo")))""")


def pandas_indicator(df):
    g = df.groupby("sym", sort=False)["px"]
    return g.rolling(WINDOW).mean(), g.ewm(span=WINDOW, adjust=False).mean(), g.rolling(WINDOW).std()


def seeded_ema(s):
    """ema as the engine defines it: null before the mean of the first WINDOW values,
    then the recursion with alpha = 2 / (WINDOW + 1)."""
    z = s.copy()
    z.iloc[: WINDOW - 1] = np.nan
    if len(s) >= WINDOW:
        z.iloc[WINDOW - 1] = s.iloc[:WINDOW].mean()
    return z.ewm(alpha=2 / (WINDOW + 1), adjust=False, ignore_na=True).mean()


def check_indicator(df):
    """One row per source row, in row order; every metric equals pandas within rounding."""
    got = indicator_query().to_pandas()
    assert got["sym"].tolist() == df["sym"].tolist(), "the query's rows are not in source order"
    ma, _, sd = pandas_indicator(df)
    em = df.groupby("sym", sort=False)["px"].transform(seeded_ema)
    for column, theirs in (("ma", ma.droplevel(0).sort_index()), ("em", em), ("sd", sd.droplevel(0).sort_index())):
        ours, ref = got[column].to_numpy(), theirs.to_numpy()
        assert np.array_equal(np.isnan(ours), np.isnan(ref)), f"{column}: nulls differ from pandas"
        np.testing.assert_allclose(ours, ref, rtol=1e-7, atol=1e-9, err_msg=column)


def python_state_iterate(df):
    """The recursion as a user writes it without the engine: a loop per key."""
    px = df["px"].to_numpy()
    out = np.empty(len(df))
    for idx in df.groupby("sym", sort=False).indices.values():
        x = px[idx]
        y = np.empty(len(idx))
        for k in range(len(idx)):
            y[k] = x[k] if k < WINDOW else 0.5 * x[k] + 0.5 * y[k - WINDOW:k].mean()
        out[idx] = y
    return out


def pandas_conditional_iterate(df):
    return df["px"].where(df["px"] > 100).groupby(df["sym"], sort=False).ffill()


def check_iteration(df, loop_values):
    got = assert_engine_equals_bulk("bench_iter", ITERATIONS)
    np.testing.assert_allclose(got["si"].to_numpy(), loop_values, rtol=1e-9)
    np.testing.assert_allclose(got["ci"].to_numpy(), pandas_conditional_iterate(df).to_numpy(), rtol=0)


def pandas_time_windows(df):
    """Per key in key order, each key's rows in time order (the rolling result is
    indexed by key and time)."""
    r = df.groupby("sym").rolling("60s", on="ts")["px"]
    return r.mean(), r.std(), r.max()


def check_time_windows(df):
    got = assert_engine_equals_bulk("bench_tm", TIME_WINDOWS).sort_values("sym", kind="stable")
    for column, theirs in zip(TIME_WINDOWS, pandas_time_windows(df)):
        # tmstd of two nearly equal prices differs from pandas by up to ~1e-8 (its sums are
        # shifted by the key's first price, not the window's mean).
        np.testing.assert_allclose(got[column].to_numpy(), theirs.to_numpy(), rtol=1e-7, atol=1e-7)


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
    cv._global_vars({"src": cv.Table.from_pandas(df, types={})})
    E("src = select * from src")  # one table of engine columns
    print(f"{N:,} rows, {KEYS:,} keys")

    pandas_s = best_seconds(lambda: pandas_reactive(df))
    bulk_s = best_seconds(lambda: bulk_query(MOVING))
    engine_s = best_seconds(lambda: reactive_run("bench_rse", MOVING, N, BATCH))
    check_reactive(df)
    one_row_s = best_seconds(lambda: reactive_run("bench_rse", MOVING, ONE_ROW_N, 1), runs=1)
    print("reactive state engine: mavg, ema, mstd")
    line("  pandas groupby().rolling() / ewm", N, pandas_s)
    line("  bulk query context by", N, bulk_s)
    line(f"  engine, batches of {BATCH:,} (vs pandas)", N, engine_s, pandas_s, goal=1.0)
    print(f"  {'':42}{'goal met' if N / engine_s >= 1_000_000 else 'goal MISSED'}: at least 1,000,000 rows/s")
    line("  engine, batches of 1", ONE_ROW_N, one_row_s)

    setup_indicator_query()
    pandas_ind = best_seconds(lambda: pandas_indicator(df))
    query_ind = best_seconds(indicator_query)
    check_indicator(df)
    print("bulk indicator query: mavg, ema, mstd, one row per row in row order")
    line("  pandas groupby().rolling() / ewm()", N, pandas_ind)
    line("  engine indicator query (vs pandas)", N, query_ind, pandas_ind, goal=1.0)

    loop_s = best_seconds(lambda: python_state_iterate(df), runs=1)
    ffill_s = best_seconds(lambda: pandas_conditional_iterate(df))
    bulk_it = best_seconds(lambda: bulk_query(ITERATIONS))
    engine_it = best_seconds(lambda: reactive_run("bench_iter", ITERATIONS, N, BATCH))
    check_iteration(df, python_state_iterate(df))
    print("reactive state engine: stateIterate, conditionalIterate")
    line("  per-key Python loop (stateIterate)", N, loop_s)
    line("  pandas where().groupby().ffill()", N, ffill_s)
    line("  bulk query context by", N, bulk_it)
    line(f"  engine, batches of {BATCH:,} (vs both peers)", N, engine_it, loop_s + ffill_s, goal=1.0)

    pandas_tm = best_seconds(lambda: pandas_time_windows(df))
    bulk_tm = best_seconds(lambda: bulk_query(TIME_WINDOWS))
    engine_tm = best_seconds(lambda: reactive_run("bench_tm", TIME_WINDOWS, N, BATCH))
    check_time_windows(df)
    print("reactive state engine: tmavg, tmstd, tmmax over 60 seconds")
    line("  pandas groupby().rolling(\"60s\")", N, pandas_tm)
    line("  bulk query context by", N, bulk_tm)
    line(f"  engine, batches of {BATCH:,} (vs pandas)", N, engine_tm, pandas_tm, goal=1.0)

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
