"""Queries over 10 million rows (1,000 symbols) in the engine beside numpy, numexpr,
pandas, polars, duckdb and pyarrow, measured in the same run.

Each workload is one function below, registered with @workload: it builds what it needs
from the shared data sets and returns, per system, a function that runs the work once, or
a pair of an untimed step run before it and that function (for work that changes its data
in place); systems that have no natural form of the work are left out, and a system named
with a REFERENCE prefix (a zero-copy form, the engine's plain table beside a keyed one) is
timed and shown but is not a peer to beat. The runner times every
system in turns (engine, then each peer, repeated), reports the median of the runs and
the ratio engine / best peer, and marks the goal met (ratio at most 1.0) or missed.

Every workload runs twice, each time in a fresh process: with one thread in every
system (the engine's -workerNum 1, POLARS_MAX_THREADS=1, duckdb's threads=1) and with
each system's default threads. Workloads marked `memory=True` are also run once per
system in a process of their own to measure the peak memory the work adds (the
process's high-water mark reset through /proc/self/clear_refs just before the work).

Run with `python -m bench.query_bench [workload ...] [--runs N] [--threads 1|default]`
after `make build`; the peers are installed by `make bench` (bench/requirements.txt).
"""
import argparse
import gc
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import numpy as np  # noqa: E402

N = 10_000_000
SYMBOLS = 1_000
QUOTES = 1_000_000
PIVOT_ROWS = 1_000_000
RUNS = 5
ENGINE = "engine"
# Systems timed beside a workload but not taken as its best peer (the names' prefixes).
REFERENCE = ("zero-copy ", "engine plain table")

WORKLOADS = {}


def workload(name, memory=False):
    """Registers a workload function under `name`; `memory` adds the peak-memory run."""
    def register(fn):
        WORKLOADS[name] = (fn, memory)
        return fn
    return register


# ---- data ------------------------------------------------------------------------------

class Data:
    """The data sets of the workloads, made once per process on first use, in numpy,
    pandas, polars, duckdb and engine form."""

    def __init__(self):
        self._cache = {}

    def _once(self, key, make):
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    def trades_np(self):
        """10M trades over a day of 1,000 minutes, in time order: sym (codes into
        names), time (ns since midnight of 2024-01-02), price, qty."""
        def make():
            rng = np.random.default_rng(7)
            names = np.array([f"S{i:04d}" for i in range(SYMBOLS)])
            start = np.datetime64("2024-01-02T00:00:00", "ns").astype("int64")
            time_ns = start + np.sort(rng.integers(0, 1000 * 60 * 10**9, N))
            return {
                "names": names,
                "codes": rng.integers(0, SYMBOLS, N).astype("int32"),
                "time": time_ns.astype("datetime64[ns]"),
                "price": rng.random(N) * 100.0,
                "qty": rng.integers(1, 1000, N).astype("int32"),
            }
        return self._once("trades_np", make)

    def quotes_np(self):
        """1M quotes over the same day and symbols, in time order: sym, time, bid, ask."""
        def make():
            rng = np.random.default_rng(8)
            start = np.datetime64("2024-01-02T00:00:00", "ns").astype("int64")
            bid = rng.random(QUOTES) * 100.0
            return {
                "codes": rng.integers(0, SYMBOLS, QUOTES).astype("int32"),
                "time": (start + np.sort(rng.integers(0, 1000 * 60 * 10**9, QUOTES))).astype("datetime64[ns]"),
                "bid": bid,
                "ask": bid + 0.01,
            }
        return self._once("quotes_np", make)

    def refs_np(self):
        """One row per symbol: sym, sector, weight."""
        def make():
            rng = np.random.default_rng(9)
            return {"codes": np.arange(SYMBOLS, dtype="int32"), "sector": rng.integers(0, 20, SYMBOLS).astype("int32"),
                    "weight": rng.random(SYMBOLS)}
        return self._once("refs_np", make)

    def daily_np(self):
        """1M rows: every (date, sym) pair of 1,000 dates and 1,000 symbols once, shuffled."""
        def make():
            rng = np.random.default_rng(10)
            order = rng.permutation(PIVOT_ROWS)
            dates = np.datetime64("2020-01-01") + (np.arange(PIVOT_ROWS) // SYMBOLS).astype("timedelta64[D]")
            return {"date": dates[order], "codes": (np.arange(PIVOT_ROWS) % SYMBOLS).astype("int32")[order],
                    "price": rng.random(PIVOT_ROWS) * 100.0}
        return self._once("daily_np", make)

    def pandas(self, name):
        """A DataFrame of a data set; sym is a categorical of the symbol names (pandas'
        and the converters' fastest form of a text key)."""
        import pandas as pd

        def make():
            src = getattr(self, name + "_np")()
            names = self.trades_np()["names"]
            cols = {}
            for key, values in src.items():
                if key == "names":
                    continue
                if key == "codes":
                    cols["sym"] = pd.Categorical.from_codes(values, names)
                else:
                    cols[key] = values
            return pd.DataFrame(cols)
        return self._once("pandas_" + name, make)

    def pandas_text(self, name):
        """The DataFrame with sym as Python strings, the form a user's data often has."""
        def make():
            frame = self.pandas(name).copy()
            frame["sym"] = frame["sym"].astype(object)
            return frame
        return self._once("pandas_text_" + name, make)

    def polars(self, name):
        import polars as pl
        return self._once("polars_" + name, lambda: pl.from_pandas(self.pandas(name)))

    def duckdb(self):
        """A duckdb connection holding every data set as a table."""
        import duckdb

        def make():
            con = duckdb.connect()
            con.execute(f"SET threads={THREADS or len(os.sched_getaffinity(0))}")
            for name in ("trades", "quotes", "refs", "daily"):
                frame = self.pandas(name)
                con.register("src", frame)
                con.execute(f"CREATE TABLE {name} AS SELECT * REPLACE (sym::VARCHAR AS sym) FROM src")
                con.unregister("src")
            return con
        return self._once("duckdb", make)

    def engine(self):
        """An engine session holding every data set as a table (sym as SYMBOL)."""
        import _corvalithcpp as cv

        def make():
            session = cv.Session()
            for name in ("trades", "quotes", "refs", "daily"):
                table = cv.Table.from_pandas(self.pandas_text(name), types={"sym": "SYMBOL"})
                session.variable({name: table})
            return session
        return self._once("engine", make)


DATA = Data()
THREADS = None  # 1, or None for each system's default


def engine_run(script):
    session = DATA.engine()
    return lambda: session.exec(script)


def duck_run(sql):
    """Runs a query in duckdb into a new table (its own columnar form), as the engine
    makes an engine table."""
    con = DATA.duckdb()
    return lambda: con.execute(f"CREATE OR REPLACE TEMP TABLE result AS {sql}")


# ---- workloads ---------------------------------------------------------------------------

@workload("sort by sym, time")
def sort_sym_time():
    import pandas as pd  # noqa: F401
    trades = DATA.pandas("trades")
    src = DATA.trades_np()
    pl_trades = DATA.polars("trades")
    ordered = pd_ordered_syms(trades)

    def numpy_sort():
        order = np.lexsort((src["time"], src["codes"]))  # names are in code order
        return [src[k][order] for k in ("codes", "time", "price", "qty")]

    return {
        ENGINE: engine_run("select * from trades order by sym, time"),
        "numpy": numpy_sort,
        "pandas": lambda: ordered.sort_values(["sym", "time"], kind="stable"),
        "polars": lambda: pl_trades.sort(["sym", "time"]),
        "duckdb": duck_run("SELECT * FROM trades ORDER BY sym, time"),
    }


def pd_ordered_syms(frame):
    """The frame with an ordered categorical sym, so that pandas sorts it by text."""
    out = frame.copy()
    out["sym"] = out["sym"].cat.as_ordered()
    return out


@workload("isort(sym)")
def isort_sym():
    src = DATA.trades_np()
    pl_trades = DATA.polars("trades")
    return {
        ENGINE: engine_run("isort(trades.sym)"),
        "numpy": lambda: np.argsort(src["codes"], kind="stable"),
        "polars": lambda: pl_trades["sym"].arg_sort(),
    }


@workload("as-of join 10M x 1M", memory=True)
def asof_join():
    import pandas as pd
    trades, quotes = DATA.pandas("trades"), DATA.pandas("quotes")
    pl_trades, pl_quotes = DATA.polars("trades"), DATA.polars("quotes")
    return {
        ENGINE: engine_run("aj(trades, quotes, `sym`time)"),
        "pandas": lambda: pd.merge_asof(trades, quotes, on="time", by="sym"),
        "polars": lambda: pl_trades.join_asof(pl_quotes, on="time", by="sym"),
        "duckdb": duck_run("SELECT t.*, q.time AS quote_time, q.bid, q.ask FROM trades t "
                           "ASOF LEFT JOIN quotes q ON t.sym = q.sym AND t.time >= q.time"),
    }


def left_join_peers():
    trades, refs = DATA.pandas("trades"), DATA.pandas("refs")
    pl_trades, pl_refs = DATA.polars("trades"), DATA.polars("refs")
    return {
        "pandas": lambda: trades.merge(refs, on="sym", how="left"),
        "polars": lambda: pl_trades.join(pl_refs, on="sym", how="left"),
        "duckdb": duck_run("SELECT t.*, r.sector, r.weight FROM trades t LEFT JOIN refs r ON t.sym = r.sym"),
    }


@workload("left join 10M x 1,000 (lj)")
def left_join():
    return {ENGINE: engine_run("lj(trades, refs, `sym)"), **left_join_peers()}


@workload("left join 10M x 1,000 (SQL)")
def left_join_sql():
    return {ENGINE: engine_run("select * from trades left join refs on trades.sym = refs.sym"), **left_join_peers()}


@workload("group by sym", memory=True)
def group_by_sym():
    import polars as pl
    trades, pl_trades = DATA.pandas("trades"), DATA.polars("trades")
    return {
        ENGINE: engine_run("select sum(qty) as qty, avg(price) as price from trades group by sym"),
        "pandas": lambda: trades.groupby("sym", sort=False, observed=True).agg(qty=("qty", "sum"), price=("price", "mean")),
        "polars": lambda: pl_trades.group_by("sym").agg(pl.col("qty").sum(), pl.col("price").mean()),
        "duckdb": duck_run("SELECT sym, sum(qty) AS qty, avg(price) AS price FROM trades GROUP BY sym"),
    }


@workload("group by sym, minute (1M groups)", memory=True)
def group_by_sym_minute():
    import polars as pl
    trades, pl_trades = DATA.pandas("trades"), DATA.polars("trades")
    minute = trades["time"].dt.floor("min")
    return {
        ENGINE: engine_run("select sum(qty) as qty, avg(price) as price from trades group by sym, minute(time) as minute"),
        "pandas": lambda: trades.groupby([trades["sym"], minute], sort=False, observed=True).agg(
            qty=("qty", "sum"), price=("price", "mean")),
        "polars": lambda: pl_trades.group_by("sym", pl.col("time").dt.truncate("1m").alias("minute")).agg(
            pl.col("qty").sum(), pl.col("price").mean()),
        "duckdb": duck_run("SELECT sym, date_trunc('minute', time) AS minute, sum(qty) AS qty, avg(price) AS price "
                           "FROM trades GROUP BY sym, minute"),
    }


@workload("group by sym: avg of LONG nanoseconds", memory=True)
def group_by_sym_long_mean():
    # The mean of LONG values whose sums pass the LONG range (nanosecond times), which the
    # engine takes of the exact sums.
    import pandas as pd
    import polars as pl

    def tables():
        trades = DATA.pandas("trades")
        frame = pd.DataFrame({"sym": trades["sym"], "ns": trades["time"].astype("int64")})
        DATA.engine().exec("trades_ns = select sym, long(time) as ns from trades")
        DATA.duckdb().execute("CREATE OR REPLACE TABLE trades_ns AS SELECT sym, epoch_ns(time) AS ns FROM trades")
        return frame, pl.from_pandas(frame)
    frame, pl_frame = DATA._once("trades_ns", tables)
    return {
        ENGINE: engine_run("select avg(ns) as ns from trades_ns group by sym"),
        "pandas": lambda: frame.groupby("sym", sort=False, observed=True).agg(ns=("ns", "mean")),
        "polars": lambda: pl_frame.group_by("sym").agg(pl.col("ns").mean()),
        "duckdb": duck_run("SELECT sym, avg(ns) AS ns FROM trades_ns GROUP BY sym"),
    }


# Group-bys that mix aggregates, by every kind of key (a symbol, an integer, a temporal
# value, two keys): name -> (engine query over trades, duckdb query over trades, pandas
# named aggregations or None). The polars form of each is made by polars_group_by.
DUCK_OHLCV = "first(price) AS open, max(price) AS high, min(price) AS low, last(price) AS close, sum(qty) AS volume"
ENGINE_OHLCV = "first(price) as open, max(price) as high, min(price) as low, last(price) as close, sum(qty) as volume"
MIXED_GROUP_BYS = {
    "group by sym: sum, avg, max": (
        "select sum(qty) as qty, avg(price) as price, max(price) as hi from trades group by sym",
        "SELECT sym, sum(qty) AS qty, avg(price) AS price, max(price) AS hi FROM trades GROUP BY sym",
        dict(qty=("qty", "sum"), price=("price", "mean"), hi=("price", "max"))),
    "group by sym: min, max, count, first, last, std": (
        "select min(price) as lo, max(price) as hi, count(qty) as n, first(price) as f, last(price) as l, "
        "std(price) as sd from trades group by sym",
        "SELECT sym, min(price) AS lo, max(price) AS hi, count(qty) AS n, first(price) AS f, last(price) AS l, "
        "stddev_samp(price) AS sd FROM trades GROUP BY sym",
        dict(lo=("price", "min"), hi=("price", "max"), n=("qty", "count"), f=("price", "first"), l=("price", "last"),
             sd=("price", "std"))),
    "group by sym: having, order by": (
        "select sum(qty) as qty, max(price) as hi from trades group by sym having count(*) > 9950 order by qty desc",
        "SELECT sym, sum(qty) AS qty, max(price) AS hi FROM trades GROUP BY sym HAVING count(*) > 9950 "
        "ORDER BY qty DESC", None),
    "group by qty (INT): avg, max, count": (
        "select avg(price) as price, max(price) as hi, count(*) as n from trades group by qty",
        "SELECT qty, avg(price) AS price, max(price) AS hi, count(*) AS n FROM trades GROUP BY qty",
        dict(price=("price", "mean"), hi=("price", "max"), n=("price", "size"))),
    "group by minute(time): OHLCV": (
        f"select {ENGINE_OHLCV} from trades group by minute(time) as minute",
        f"SELECT date_trunc('minute', time) AS minute, {DUCK_OHLCV} FROM trades GROUP BY minute", None),
    "bars: sym, minute OHLCV + wavg VWAP": (
        f"select {ENGINE_OHLCV}, wavg(price, qty) as vwap from trades group by sym, minute(time) as minute",
        f"SELECT sym, date_trunc('minute', time) AS minute, {DUCK_OHLCV}, sum(price * qty) / sum(qty) AS vwap "
        "FROM trades GROUP BY sym, minute", None),
    "bars: sym, minute sum(price*qty)/sum(qty)": (
        "select sum(price * qty) / sum(qty) as vwap, sum(qty) as volume from trades group by sym, minute(time) as minute",
        "SELECT sym, date_trunc('minute', time) AS minute, sum(price * qty) / sum(qty) AS vwap, sum(qty) AS volume "
        "FROM trades GROUP BY sym, minute", None),
    "group by sym, minute: wsum, max, count": (
        "select wsum(price, qty) as turnover, max(price) as hi, count(*) as n from trades "
        "group by sym, minute(time) as minute",
        "SELECT sym, date_trunc('minute', time) AS minute, sum(price * qty) AS turnover, max(price) AS hi, "
        "count(*) AS n FROM trades GROUP BY sym, minute", None),
}


def polars_group_by(name):
    """The polars keys and aggregations of a MIXED_GROUP_BYS entry."""
    import polars as pl
    c = pl.col
    minute = c("time").dt.truncate("1m").alias("minute")
    ohlcv = [c("price").first().alias("open"), c("price").max().alias("high"), c("price").min().alias("low"),
             c("price").last().alias("close"), c("qty").sum().alias("volume")]
    vwap = ((c("price") * c("qty")).sum() / c("qty").sum()).alias("vwap")
    return {
        "group by sym: sum, avg, max": (["sym"], [c("qty").sum(), c("price").mean(), c("price").max().alias("hi")]),
        "group by sym: min, max, count, first, last, std": (["sym"], [
            c("price").min().alias("lo"), c("price").max().alias("hi"), c("qty").count().alias("n"),
            c("price").first().alias("f"), c("price").last().alias("l"), c("price").std().alias("sd")]),
        "group by qty (INT): avg, max, count": (["qty"], [c("price").mean(), c("price").max().alias("hi"),
                                                          pl.len().alias("n")]),
        "group by minute(time): OHLCV": ([minute], ohlcv),
        "bars: sym, minute OHLCV + wavg VWAP": (["sym", minute], ohlcv + [vwap]),
        "bars: sym, minute sum(price*qty)/sum(qty)": (["sym", minute], [vwap, c("qty").sum().alias("volume")]),
        "group by sym, minute: wsum, max, count": (["sym", minute], [
            (c("price") * c("qty")).sum().alias("turnover"), c("price").max().alias("hi"), pl.len().alias("n")]),
    }.get(name)


def register_mixed_group_bys():
    for name, (engine_query, duck_query, pandas_aggs) in MIXED_GROUP_BYS.items():
        def make(name=name, engine_query=engine_query, duck_query=duck_query, pandas_aggs=pandas_aggs):
            systems = {ENGINE: engine_run(engine_query), "duckdb": duck_run(duck_query)}
            polars_form = polars_group_by(name)
            if polars_form:
                pl_trades = DATA.polars("trades")
                keys, aggs = polars_form
                systems["polars"] = lambda: pl_trades.group_by(*keys).agg(*aggs)
            if pandas_aggs:
                trades = DATA.pandas("trades")
                key = engine_query.rsplit("group by ", 1)[1].split()[0]
                systems["pandas"] = lambda: trades.groupby(key, sort=False, observed=True).agg(**pandas_aggs)
            return systems
        workload(name)(make)


register_mixed_group_bys()


def wide_np():
    """10M rows keyed by values that no lookup table by value serves: id, 64-bit integers
    drawn from 5M values spread over a wide range (about 4.3M distinct), and key, texts
    drawn from 1M distinct ones; with price and qty."""
    def make():
        rng = np.random.default_rng(11)
        ids = rng.integers(0, 1 << 60, 5_000_000)
        words = np.array([f"K{v:09d}" for v in rng.permutation(1_000_000)], dtype=object)
        return {"id": ids[rng.integers(0, len(ids), N)], "key": words[rng.integers(0, len(words), N)],
                "price": rng.random(N) * 100.0, "qty": rng.integers(1, 1000, N).astype("int32")}
    return DATA._once("wide_np", make)


def wide_systems(column):
    """The wide data set in every system (id as LONG, key as STRING in the engine), and the
    group by of sum(qty), avg(price) by that column in each."""
    import pandas as pd
    import polars as pl
    import _corvalithcpp as cv

    def tables():
        frame = pd.DataFrame(wide_np())
        session = DATA.engine()
        session.variable({"wide": cv.Table.from_pandas(frame, types={"id": "LONG", "key": "STRING"})})
        con = DATA.duckdb()
        con.register("wsrc", frame)
        con.execute("CREATE TABLE wide AS SELECT * FROM wsrc")
        con.unregister("wsrc")
        return frame, pl.from_pandas(frame)
    frame, pl_frame = DATA._once("wide", tables)
    return {
        ENGINE: engine_run(f"select sum(qty) as qty, avg(price) as price from wide group by {column}"),
        "pandas": lambda: frame.groupby(column, sort=False).agg(qty=("qty", "sum"), price=("price", "mean")),
        "polars": lambda: pl_frame.group_by(column).agg(pl.col("qty").sum(), pl.col("price").mean()),
        "duckdb": duck_run(f"SELECT {column}, sum(qty) AS qty, avg(price) AS price FROM wide GROUP BY {column}"),
    }


@workload("group by wide-range LONG id (4.3M groups)", memory=True)
def group_by_wide_id():
    return wide_systems("id")


@workload("group by STRING key (1M groups)", memory=True)
def group_by_text_key():
    return wide_systems("key")


@workload("mavg(price, 20) context by sym")
def mavg_context_by():
    import polars as pl
    trades, pl_trades = DATA.pandas("trades"), DATA.polars("trades")
    return {
        ENGINE: engine_run("select sym, time, mavg(price, 20) as m from trades context by sym"),
        "pandas": lambda: trades.groupby("sym", observed=True)["price"].rolling(20, min_periods=1).mean(),
        "polars": lambda: pl_trades.select("sym", "time", pl.col("price").rolling_mean(20, min_samples=1).over("sym")),
        "duckdb": duck_run("SELECT sym, time, avg(price) OVER (PARTITION BY sym ORDER BY time "
                           "ROWS BETWEEN 19 PRECEDING AND CURRENT ROW) AS m FROM trades"),
    }


UPSERT_ROWS = 1_000_000


@workload("keyed upsert! 1M rows (half new keys) into 10M")
def keyed_upsert():
    # Each run takes the next batch of keys: half of them rows of the table (the next
    # 500,000 from the first row on), half new ones (past its last key). The engine's
    # keyed table and pandas' frame indexed by the key take the same batches, made untimed.
    import pandas as pd
    import _corvalithcpp as cv
    session = cv.Session()
    half = UPSERT_ROWS // 2
    session.exec(f"upserted = keyedTable(`k, table(0..{N - 1} as k, rand(100.0, {N}) as x))")
    frame = pd.DataFrame({"x": np.random.default_rng(3).random(N) * 100}, index=pd.Index(np.arange(N), name="k"))
    taken = {ENGINE: 0, "pandas": 0}

    def next_batch(system):
        """The first known key and the first new key of the system's next batch."""
        i = taken[system]
        taken[system] += 1
        return i * half, N + i * half

    def engine_batch():
        known, new = next_batch(ENGINE)
        session.exec(f"u = table(join({known} + (0..{half - 1}), {new} + (0..{half - 1})) as k, "
                     f"rand(100.0, {UPSERT_ROWS}) as x)")

    batch = {}

    def pandas_batch():
        known, new = next_batch("pandas")
        keys = np.concatenate([known + np.arange(half), new + np.arange(half)])
        batch["u"] = pd.DataFrame({"x": np.random.default_rng(known).random(UPSERT_ROWS) * 100},
                                  index=pd.Index(keys, name="k"))

    def pandas_upsert():
        nonlocal frame
        u = batch["u"]
        known = u.index.isin(frame.index)
        frame.loc[u.index[known], "x"] = u["x"].to_numpy()[known]
        frame = pd.concat([frame, u[~known]])

    return {
        ENGINE: (engine_batch, lambda: session.exec("upsert!(upserted, u)")),
        "pandas": (pandas_batch, pandas_upsert),
    }


@workload("pivot 1M -> 1000 x 1001")
def pivot():
    frame, pl_frame = DATA.pandas("daily"), DATA.polars("daily")
    return {
        ENGINE: engine_run("select last(price) from daily pivot by date, sym"),
        "pandas": lambda: frame.pivot(index="date", columns="sym", values="price"),
        "polars": lambda: pl_frame.pivot(on="sym", index="date", values="price", aggregate_function="last"),
        "duckdb": duck_run("PIVOT daily ON sym USING last(price) GROUP BY date"),
    }


@workload("end to end: pandas -> as-of join -> pandas")
def asof_end_to_end():
    import _corvalithcpp as cv
    import pandas as pd
    import polars as pl
    import duckdb
    trades, quotes = DATA.pandas_text("trades"), DATA.pandas_text("quotes")
    session = cv.Session()
    con = duckdb.connect()
    con.execute(f"SET threads={THREADS or len(os.sched_getaffinity(0))}")

    def engine():
        t = cv.Table.from_pandas(trades, types={"sym": "SYMBOL"})
        q = cv.Table.from_pandas(quotes, types={"sym": "SYMBOL"})
        return session.exec("aj(t, q, `sym`time)", {"t": t, "q": q}).to_pandas()

    def duck():
        con.register("t", trades)
        con.register("q", quotes)
        return con.execute("SELECT t.*, q.time AS quote_time, q.bid, q.ask FROM t ASOF LEFT JOIN q "
                           "ON t.sym = q.sym AND t.time >= q.time").df()

    return {
        ENGINE: engine,
        "pandas": lambda: pd.merge_asof(trades, quotes, on="time", by="sym"),
        "polars": lambda: pl.from_pandas(trades).join_asof(pl.from_pandas(quotes), on="time", by="sym").to_pandas(),
        "duckdb": duck,
    }


def pandas_round_trips(trades, engine_query, duckdb_query):
    """The engine's and duckdb's pandas -> query over table t -> pandas round trips."""
    import _corvalithcpp as cv
    import duckdb
    session = cv.Session()
    con = duckdb.connect()
    con.execute(f"SET threads={THREADS or len(os.sched_getaffinity(0))}")

    def engine():
        t = cv.Table.from_pandas(trades, types={"sym": "SYMBOL"})
        return session.exec(engine_query, {"t": t}).to_pandas()

    def duck():
        con.register("t", trades)
        return con.execute(duckdb_query).df()

    return engine, duck


@workload("end to end: pandas -> group by sym -> pandas")
def group_end_to_end():
    import polars as pl
    trades = DATA.pandas_text("trades")
    engine, duck = pandas_round_trips(trades, "select sum(qty) as qty, avg(price) as price from t group by sym",
                                      "SELECT sym, sum(qty) AS qty, avg(price) AS price FROM t GROUP BY sym")
    return {
        ENGINE: engine,
        "pandas": lambda: trades.groupby("sym", sort=False, observed=True).agg(qty=("qty", "sum"), price=("price", "mean")),
        "polars": lambda: pl.from_pandas(trades).group_by("sym").agg(pl.col("qty").sum(), pl.col("price").mean()).to_pandas(),
        "duckdb": duck,
    }


# ---- element-wise kernels, filters, quantiles, loading and conversion ---------------------

def vectors_np():
    """Two vectors of 10M doubles in [0, 1)."""
    def make():
        rng = np.random.default_rng(11)
        return {"x": rng.random(N), "y": rng.random(N)}
    return DATA._once("vectors_np", make)


def engine_vectors():
    """The engine session with x and y bound to the vectors."""
    session = DATA.engine()
    DATA._once("engine_vectors", lambda: session.variable(vectors_np()))
    return session


def numexpr_run(expression):
    import numexpr
    v = vectors_np()
    return lambda: numexpr.evaluate(expression, local_dict=v)


def vector_systems(script, numpy_form, numexpr_form, polars_form):
    """An element-wise workload over the vectors x and y in every system: the engine's
    script, numpy_form(vectors), numexpr's expression and polars_form(pl) selected."""
    import polars as pl
    v, session = vectors_np(), engine_vectors()
    frame = DATA._once("polars_vectors", lambda: pl.DataFrame(vectors_np()))
    return {
        ENGINE: lambda: session.exec(script),
        "numpy": lambda: numpy_form(v),
        "numexpr": numexpr_run(numexpr_form),
        "polars": lambda: frame.select(polars_form(pl)),
    }


@workload("iif(x > 0.5, x, y)")
def iif_blend():
    return vector_systems("iif(x > 0.5, x, y)", lambda v: np.where(v["x"] > 0.5, v["x"], v["y"]),
                          "where(x > 0.5, x, y)",
                          lambda pl: pl.when(pl.col("x") > 0.5).then(pl.col("x")).otherwise(pl.col("y")))


@workload("x * 2.0 + 1.0")
def arithmetic():
    return vector_systems("x * 2.0 + 1.0", lambda v: v["x"] * 2.0 + 1.0, "x * 2.0 + 1.0",
                          lambda pl: pl.col("x") * 2.0 + 1.0)


@workload("log(x) * 2.0 + 1.0")
def function_then_arithmetic():
    return vector_systems("log(x) * 2.0 + 1.0", lambda v: np.log(v["x"]) * 2.0 + 1.0, "log(x) * 2.0 + 1.0",
                          lambda pl: pl.col("x").log() * 2.0 + 1.0)


@workload("abs(x - y) / y")
def relative_difference():
    return vector_systems("abs(x - y) / y", lambda v: np.abs(v["x"] - v["y"]) / v["y"], "abs(x - y) / y",
                          lambda pl: (pl.col("x") - pl.col("y")).abs() / pl.col("y"))


FILTER_SYMBOLS = [f"S{i:04d}" for i in range(100, 1000, 90)]


@workload("filter price > 90 and sym in (10 symbols) + project")
def filter_project():
    import polars as pl
    trades, pl_trades = DATA.pandas("trades"), DATA.polars("trades")
    wanted = pl.Series(FILTER_SYMBOLS).cast(pl_trades.schema["sym"])
    in_list = ", ".join(f"'{s}'" for s in FILTER_SYMBOLS)
    return {
        ENGINE: engine_run("select sym, time, price from trades where price > 90.0 and sym in `" + "`".join(FILTER_SYMBOLS)),
        "pandas": lambda: trades.loc[(trades["price"] > 90.0) & trades["sym"].isin(FILTER_SYMBOLS), ["sym", "time", "price"]],
        "polars": lambda: pl_trades.filter((pl.col("price") > 90.0) & pl.col("sym").is_in(wanted)).select("sym", "time", "price"),
        "duckdb": duck_run(f"SELECT sym, time, price FROM trades WHERE price > 90.0 AND sym IN ({in_list})"),
    }


@workload("percentile 95 of 10M doubles")
def percentile_95():
    import polars as pl
    v, session = vectors_np(), engine_vectors()
    series = DATA._once("polars_x", lambda: pl.Series("x", vectors_np()["x"]))
    con = DATA.duckdb()

    def duckdb_vectors():
        con.register("vsrc", {"x": vectors_np()["x"]})
        con.execute("CREATE TABLE vectors AS SELECT * FROM vsrc")
        con.unregister("vsrc")
        return True
    DATA._once("duckdb_vectors", duckdb_vectors)
    return {
        ENGINE: lambda: session.exec("percentile(x, 95)"),
        "numpy": lambda: np.percentile(v["x"], 95),
        "polars": lambda: series.quantile(0.95, "linear"),
        "duckdb": lambda: con.execute("SELECT quantile_cont(x, 0.95) FROM vectors").fetchall(),
    }


def trades_csv():
    """The trades as a CSV file of about 770 MB (sym, time, price, qty, and a row number
    and a second price), written once and kept in bench/out."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "bench", "out", f"trades_{N}.csv")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        frame = DATA.pandas("trades")
        text = frame.assign(sym=frame["sym"].astype(str), time=frame["time"].dt.strftime("%Y.%m.%dT%H:%M:%S.%f"),
                            id=np.arange(N), bid=frame["price"] * 0.999)
        text.to_csv(path + ".part", index=False, float_format="%.12g")
        os.replace(path + ".part", path)
    return path


@workload("CSV load, 10M rows")
def csv_load():
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import polars as pl
    import _corvalithcpp as cv
    path = trades_csv()
    if THREADS == 1:
        pa.set_cpu_count(1)
        pa.set_io_thread_count(1)
    con = DATA.duckdb()
    return {
        ENGINE: lambda: cv._loadText(path),
        "pyarrow": lambda: pacsv.read_csv(path),
        "polars": lambda: pl.read_csv(path),
        "duckdb": lambda: con.execute(f"CREATE OR REPLACE TEMP TABLE loaded AS SELECT * FROM read_csv('{path}')"),
    }


@workload("from_pandas: 10M Python strings as SYMBOL")
def from_pandas_strings():
    import pandas as pd
    import pyarrow as pa
    import polars as pl
    import _corvalithcpp as cv
    frame = pd.DataFrame({"sym": DATA.pandas_text("trades")["sym"]})
    return {
        ENGINE: lambda: cv.Table.from_pandas(frame, types={"sym": "SYMBOL"}),
        "pyarrow": lambda: pa.Table.from_pandas(frame, preserve_index=False).column(0).dictionary_encode(),
        "polars": lambda: pl.from_pandas(frame).with_columns(pl.col("sym").cast(pl.Categorical)),
    }


@workload("from_pandas: Arrow dictionary column as SYMBOL")
def from_pandas_dictionary():
    import pandas as pd
    import pyarrow as pa
    import polars as pl
    import _corvalithcpp as cv
    src = DATA.trades_np()
    column = pa.DictionaryArray.from_arrays(pa.array(src["codes"]), pa.array(src["names"]))
    frame = pd.DataFrame({"sym": pd.Series(column, dtype=pd.ArrowDtype(column.type))})
    return {
        ENGINE: lambda: cv.Table.from_pandas(frame, types={"sym": "SYMBOL"}),
        # pyarrow hands the same dictionary buffers over without converting them: shown
        # beside the row as the zero-copy floor, not taken as the peer to beat.
        REFERENCE + "pyarrow": lambda: pa.Table.from_pandas(frame, preserve_index=False),
        "polars": lambda: pl.from_pandas(frame),
        "pandas": lambda: frame["sym"].astype("category"),
    }


@workload("end to end: pandas -> filter -> pandas")
def filter_end_to_end():
    import polars as pl
    trades = DATA.pandas_text("trades")
    syms = "`" + "`".join(FILTER_SYMBOLS)
    in_list = ", ".join(f"'{s}'" for s in FILTER_SYMBOLS)
    engine, duck = pandas_round_trips(trades, f"select * from t where price > 90.0 and sym in {syms}",
                                      f"SELECT * FROM t WHERE price > 90.0 AND sym IN ({in_list})")
    return {
        ENGINE: engine,
        "pandas": lambda: trades.loc[(trades["price"] > 90.0) & trades["sym"].isin(FILTER_SYMBOLS)],
        "polars": lambda: pl.from_pandas(trades).filter((pl.col("price") > 90.0) & pl.col("sym").is_in(FILTER_SYMBOLS)).to_pandas(),
        "duckdb": duck,
    }


# ---- changes of a few rows ------------------------------------------------------------------

CHANGED_ROWS = 3_000_000
# The keyed table of the removals and lookups below at more sizes (ROWS_NAMED names them).
KEYED_SIZES = (1_000_000, CHANGED_ROWS, N)
ROWS_NAMED = {1_000_000: "1M", CHANGED_ROWS: "3M", N: "10M"}
# The system beside the engine's keyed table that does the same work on a plain table of
# the same rows: shown, not a peer.
PLAIN = "engine plain table"


def changed_rows_np(rows=CHANGED_ROWS):
    """`rows` rows: k (INT 0..rows-1, a key), x, s (texts longer than 15 bytes, so that each
    has a buffer of its own) and sy (1,000 symbols)."""
    def make():
        k = np.arange(rows, dtype=np.int32)
        return {"k": k, "x": np.random.default_rng(5).random(rows),
                "s": np.char.add("the text of row number ", k.astype(str)).astype(object),
                "sy": np.char.add("S", (k % SYMBOLS).astype(str)).astype(object)}
    return DATA._once(("changed rows", rows), make)


def changed_rows_frame(rows):
    """The pandas frame of changed_rows_np(rows) (sy a categorical that also has "zzz")."""
    import pandas as pd
    data = changed_rows_np(rows)
    return pd.DataFrame({"k": data["k"], "x": data["x"], "s": data["s"],
                         "sy": pd.Categorical(data["sy"], categories=list(dict.fromkeys(data["sy"])) + ["zzz"])})


def indexed_by_key(frame):
    """The frame indexed by its key k, as pandas indexes best: an int64 index (an int32 one
    builds its hash table anew for every lookup of a list of keys), k kept as a column."""
    import pandas as pd
    # (The index has no name: a name "k" beside the column k makes sorting by k ambiguous.)
    return frame.set_axis(pd.Index(frame["k"].to_numpy().astype(np.int64)), axis=0)


def hold_changed_rows(session, frame):
    """Makes `src` in `session` the engine table of a changed_rows_frame (sy as SYMBOL)."""
    import _corvalithcpp as cv
    session.variable({"src": cv.Table.from_pandas(frame.assign(sy=frame["sy"].astype(object)).reset_index(drop=True),
                                                  types={"sy": "SYMBOL"})})


def changed_rows_systems(keyed, engine_change, pandas_change, removed=None, rows=CHANGED_ROWS):
    """The engine's table t (plain, or keyed by k) and the pandas frame of the same rows
    (indexed by k beside a keyed table), changed by the scripts `engine_change(table, run)`
    and by `pandas_change(frame, run)`, the run counting from 0 (each run changes other
    rows). A keyed table has a plain table of the same rows beside it (PLAIN), changed the
    same way. Where the engine's change removes the rows of `removed(run)` (a where clause),
    they are saved before it and appended back after it, untimed; pandas removes rows by
    making a new frame, and each run starts from the whole frame again."""
    import _corvalithcpp as cv
    frame = changed_rows_frame(rows)
    session = cv.Session()
    hold_changed_rows(session, frame)
    tables = {ENGINE: "t"}
    if keyed:
        frame = indexed_by_key(frame)
        session.exec("t = keyedTable(`k, src); p = select * from src")
        tables[PLAIN] = "p"
    else:
        session.exec("t = select * from src")
    session.exec("undef(`src)")
    runs = {system: 0 for system in [*tables, "pandas"]}

    def prepare(system):
        table, run = tables[system], runs[system]
        if removed and run:
            session.exec(f"{table}.append!(gone{table})")
        if removed:
            session.exec(f"gone{table} = select * from {table} where {removed(run)}")

    def change(system):
        session.exec(engine_change(tables[system], runs[system]))
        runs[system] += 1

    def pandas():
        pandas_change(frame, runs["pandas"])
        runs["pandas"] += 1
    systems = {system: (lambda system=system: prepare(system), lambda system=system: change(system))
               for system in tables}
    systems["pandas"] = pandas
    return systems


def changed_keys(count, run, rows=CHANGED_ROWS):
    """`count` keys spread over the rows, other ones in each run."""
    return [int(v) for v in np.linspace(run * 7 + 1, rows - 1 - run * 7, count).astype(np.int64)]


def keys_text(keys):
    return "[" + ",".join(map(str, keys)) + "]"


# Each removal of rows: the engine's where clause, and the rows pandas keeps (a mask), in
# run `run`.
REMOVALS = {
    "delete 1 row": (lambda run: f"k == {changed_keys(1, run)[0] + 1_000_000}",
                     lambda f, run: f["k"].values != changed_keys(1, run)[0] + 1_000_000),
    "delete 1,000 rows": (lambda run: f"k in {keys_text(changed_keys(1000, run))}",
                          lambda f, run: ~f["k"].isin(changed_keys(1000, run)).values),
    "delete 10% of rows": (lambda run: f"k % 10 == {run % 10}",
                           lambda f, run: f["k"].values % 10 != run % 10),
}
# Removals of many rows of a keyed table, beside pandas and the plain table: one where
# clause each, or several in turn.
KEYED_REMOVALS = {
    "delete 10%": [lambda run: f"k % 10 == {run % 10}"],
    "delete a third": [lambda run: f"k % 3 == {run % 3}"],
    "delete 3 x 10%": [lambda run, i=i: f"k % 10 == {(3 * run + i) % 10}" for i in range(3)],
}
def register_changes_of_few_rows():
    for kind in ("plain", "keyed"):
        for name, (where, keep) in REMOVALS.items():
            if kind == "keyed" and name == "delete 10% of rows":
                continue  # a keyed removal of many rows: KEYED_REMOVALS
            def removal(kind=kind, where=where, keep=keep):
                return changed_rows_systems(kind == "keyed", lambda t, run: f"delete from {t} where {where(run)}",
                                            lambda frame, run: frame[keep(frame, run)], removed=where)
            workload(f"{name} of 3M ({kind}, text column)")(removal)

        def symbol_update(kind=kind):
            def pandas_change(frame, run):
                frame.loc[frame["k"].isin(changed_keys(10, run)).values, "sy"] = "zzz"
                return frame
            return changed_rows_systems(
                kind == "keyed", lambda t, run: f"update {t} set sy = `zzz where k in {keys_text(changed_keys(10, run))}",
                pandas_change)
        workload(f"update 10 rows of a SYMBOL column of 3M ({kind})")(symbol_update)


register_changes_of_few_rows()


def register_keyed_removals():
    for rows in (CHANGED_ROWS, N):
        for name, wheres in KEYED_REMOVALS.items():
            def removal(rows=rows, wheres=wheres):
                def pandas_change(frame, run):
                    for where in wheres:
                        _, m, r = where(run).replace("==", "%").split("%")  # k % m == r
                        frame = frame[frame["k"].values % int(m) != int(r)]
                    return frame
                return changed_rows_systems(
                    True, lambda t, run: "; ".join(f"delete from {t} where {where(run)}" for where in wheres),
                    pandas_change, removed=lambda run: " or ".join(f"({where(run)})" for where in wheres), rows=rows)
            workload(f"{name} of {ROWS_NAMED[rows]} (keyed, text column)")(removal)


register_keyed_removals()


# ---- lookups through a key index ---------------------------------------------------------

LOOKUPS = 1000


def keyed_lookup_systems(rows, kind, engine_loop, pandas_loop):
    """A keyed (or indexed) table of changed_rows_np(rows) and pandas' frame indexed by k,
    cached per size: each run does LOOKUPS lookups or changes of rows by key, the engine's
    as the script loop `engine_loop` over `keys` (LOOKUPS keys spread over the table) and
    `few` (10 of them), pandas' as `pandas_loop(frame, keys, few)`."""
    import _corvalithcpp as cv

    def make():
        frame = indexed_by_key(changed_rows_frame(rows))
        session = cv.Session()
        hold_changed_rows(session, frame)
        session.exec("keyed = keyedTable(`k, src); indexed = indexedTable(`k, src); undef(`src)")
        return session, frame
    session, frame = DATA._once(("keyed lookups", rows), make)
    keys = changed_keys(LOOKUPS, 0, rows)
    few = keys[::LOOKUPS // 10][:10]
    session.exec(f"t = {kind}; keys = int({keys_text(keys)}); few = int({keys_text(few)})")
    return {ENGINE: lambda: session.exec(engine_loop), "pandas": lambda: pandas_loop(frame, keys, few)}


def pandas_lookups(frame, keys, few):
    for k in keys:
        frame.loc[k]


def pandas_updates(frame, keys, few):
    for k in keys:
        frame.loc[k, "x"] = 1.0


def pandas_few_lookups(frame, keys, few):
    for _ in range(LOOKUPS):
        frame.loc[few]


def pandas_few_updates(frame, keys, few):
    for _ in range(LOOKUPS):
        frame.loc[few, "x"] = 2.0


# Each lookup: the engine's loop and pandas'.
KEYED_LOOKUPS = {
    "select where k = v": ("for (v in keys) { r = select * from t where k = v }", pandas_lookups),
    "update where k = v": ("for (v in keys) { update t set x = 1.0 where k = v }", pandas_updates),
    "select where k in 10 keys": (f"for (j in 0..{LOOKUPS - 1}) {{ r = select * from t where k in few }}",
                                  pandas_few_lookups),
    "update where k in 10 keys": (f"for (j in 0..{LOOKUPS - 1}) {{ update t set x = 2.0 where k in few }}",
                                  pandas_few_updates),
}


def register_keyed_lookups():
    for name, (engine_loop, pandas_loop) in KEYED_LOOKUPS.items():
        for rows, kind in [*((rows, "keyed") for rows in KEYED_SIZES), (N, "indexed")]:
            def lookups(rows=rows, kind=kind, engine_loop=engine_loop, pandas_loop=pandas_loop):
                return keyed_lookup_systems(rows, kind, engine_loop, pandas_loop)
            workload(f"{name} x{LOOKUPS:,} ({kind}, {ROWS_NAMED[rows]})")(lookups)


register_keyed_lookups()


# ---- a few rows changed after removals ------------------------------------------------------

APPENDED_ROWS = 100_000


def changes_after_removals(engine_change, pandas_change=None):
    """The 10M-row keyed table (with the plain table beside it, and pandas' frame indexed
    by k) changed by the script `engine_change(table, run)` (pandas: `pandas_change(frame,
    run)`, which returns the frame; none where pandas has no form of the change), each run
    after a removal of 10% of the rows and their append back, untimed."""
    import pandas as pd
    import _corvalithcpp as cv
    frame = changed_rows_frame(N)
    session = cv.Session()
    hold_changed_rows(session, frame)
    session.exec("t = keyedTable(`k, src); p = select * from src; undef(`src)")
    tables = {ENGINE: "t", PLAIN: "p"}
    runs = {system: 0 for system in [*tables, "pandas"]}
    state = {"frame": indexed_by_key(frame)}

    def prepare(system):
        table, where = tables[system], f"k % 10 == {runs[system] % 10}"
        session.exec(f"gone = select * from {table} where {where}; delete from {table} where {where}; "
                     f"{table}.append!(gone); undef(`gone)")

    def change(system):
        session.exec(engine_change(tables[system], runs[system]))
        runs[system] += 1

    def pandas_prepare():
        f = state["frame"]
        removed = f["k"].values % 10 == runs["pandas"] % 10
        state["frame"] = pd.concat([f[~removed], f[removed]])

    def pandas():
        state["frame"] = pandas_change(state["frame"], runs["pandas"])
        runs["pandas"] += 1
    systems = {system: (lambda system=system: prepare(system), lambda system=system: change(system))
               for system in tables}
    if pandas_change:
        systems["pandas"] = (pandas_prepare, pandas)
    return systems


def upserted_keys(run):
    """The keys of run `run`'s upsert of 10 rows: 5 of the table's, 5 new ones."""
    return changed_keys(5, run, N) + [N + 5 * run + j for j in range(5)]


def pandas_upsert_rows(frame, run):
    import pandas as pd
    keys = upserted_keys(run)
    known = [k for k in keys if k < N]
    frame.loc[known, "x"] = 1.0
    new = pd.DataFrame({"k": np.array(keys[5:], dtype=np.int32), "x": 1.0, "s": "an upserted row",
                        "sy": pd.Categorical(["S1"] * 5, categories=frame["sy"].cat.categories)})
    return pd.concat([frame, indexed_by_key(new)])


def pandas_update_row(frame, run):
    frame.loc[changed_keys(1, run, N)[0], "x"] = 1.0
    return frame


def pandas_sort(frame, run):
    return frame.sort_values("x" if run % 2 == 0 else "k", kind="stable")


def upsert_script(table, run):
    keys = keys_text(upserted_keys(run))
    data = f"table(int({keys}) as k, take(1.0, 10) as x, take('an upserted row', 10) as s, take(`S1, 10) as sy)"
    return f"upsert!({table}, {data})" if table == "t" else f"upsert!({table}, {data}, false, `k)"


CHANGES_AFTER_REMOVALS = {
    "update 1 row": (lambda t, run: f"update {t} set x = 1.0 where k = {changed_keys(1, run, N)[0]}",
                     pandas_update_row),
    "upsert! 10 rows": (upsert_script, pandas_upsert_rows),
    f"append! {APPENDED_ROWS:,} one-row tables": (
        lambda t, run: f"for (j in 0..{APPENDED_ROWS - 1}) {{ {t}.append!(table(int({N + 10_000_000 + run * APPENDED_ROWS} + j) "
                       "as k, 1.0 as x, 'an appended row' as s, `S1 as sy)) }", None),
    "sortBy!": (lambda t, run: f"sortBy!({t}, `{'x' if run % 2 == 0 else 'k'})", pandas_sort),
}


def register_changes_after_removals():
    for name, (engine_change, pandas_change) in CHANGES_AFTER_REMOVALS.items():
        def change(engine_change=engine_change, pandas_change=pandas_change):
            return changes_after_removals(engine_change, pandas_change)
        workload(f"{name} after deleting 10% of 10M (keyed)")(change)


register_changes_after_removals()




# ---- the runner ----------------------------------------------------------------------------

def set_thread_env(threads):
    """Environment of a child process whose peers use `threads` threads (None: their
    defaults). Set before the peers are imported."""
    env = dict(os.environ)
    if threads:
        for key in ("POLARS_MAX_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                    "MKL_NUM_THREADS"):
            env[key] = str(threads)
    return env


def start_engine(threads):
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init(["-workerNum", str(threads)] if threads else [])


def time_workloads(names, runs):
    """Times each named workload's systems in turns; prints one JSON line per workload."""
    for name in names:
        fn, _ = WORKLOADS[name]
        systems = fn()
        times = {s: [] for s in systems}
        for _ in range(runs):
            for system, run in systems.items():
                if isinstance(run, tuple):  # (untimed preparation, run)
                    run[0]()
                    run = run[1]
                gc.collect()
                start = time.perf_counter()
                run()
                times[system].append((time.perf_counter() - start) * 1000)
        medians = {s: float(np.median(t)) for s, t in times.items()}
        print(json.dumps({"workload": name, "ms": medians, "load": os.getloadavg()[0]}), flush=True)


def peak_memory(name, system):
    """Peak memory in MiB that one run of a workload's system adds."""
    fn, _ = WORKLOADS[name]
    run = fn()[system]
    if isinstance(run, tuple):  # (untimed preparation, run)
        run[0]()
        run = run[1]
    gc.collect()
    rss_before = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident size
    result = run()  # noqa: F841 (kept alive until the peak is read)
    return (status_kib("VmHWM") - rss_before) / 1024


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field + " is not in /proc/self/status")


def child(args):
    global THREADS
    THREADS = args.threads
    start_engine(THREADS)
    if args.memory:
        name, system = args.memory
        print(json.dumps({"workload": name, "system": system, "mib": peak_memory(name, system)}), flush=True)
    else:
        time_workloads(args.workloads, args.runs)


def spawn(extra, threads):
    cmd = [sys.executable, "-m", "bench.query_bench", "--child", *extra]
    if threads:
        cmd += ["--threads", str(threads)]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = subprocess.run(cmd, env=set_thread_env(threads), cwd=root, capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stderr, file=sys.stderr)
        return []
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def best_peer(ms):
    """The fastest peer and its time; (None, None) where no peer has a form of the work."""
    peers = {s: v for s, v in ms.items() if s != ENGINE and not s.startswith(REFERENCE)}
    if not peers:
        return None, None
    best = min(peers, key=peers.get)
    return best, peers[best]


def print_times(label, rows):
    print(f"\n{label}")
    print(f"{'workload':46}{'engine ms':>11}{'best peer':>18}{'ratio':>8}  goal   others (ms)")
    for row in rows:
        ms = row["ms"]
        peer, peer_ms = best_peer(ms)
        others = ", ".join(f"{s} {v:.1f}" for s, v in ms.items() if s not in (ENGINE, peer))
        if peer is None:
            print(f"{row['workload']:46}{ms[ENGINE]:11.1f}{'-':>18}{'-':>8}  {'-':6} {others}   (load {row['load']:.1f})")
            continue
        ratio = ms[ENGINE] / peer_ms
        print(f"{row['workload']:46}{ms[ENGINE]:11.1f}{peer:>9}{peer_ms:9.1f}{ratio:8.2f}  "
              f"{'met' if ratio <= 1.0 else 'MISSED':6} {others}   (load {row['load']:.1f})")


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("workloads", nargs="*")
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--child", action="store_true")
    parser.add_argument("--memory", nargs=2)
    parser.add_argument("--only-threads", choices=["1", "default"])
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args(argv)
    if args.child:
        if not args.workloads:
            args.workloads = list(WORKLOADS)
        return child(args)
    names = [n for n in WORKLOADS if not args.workloads or any(w.lower() in n.lower() for w in args.workloads)]
    print(f"{N:,} rows, {SYMBOLS:,} symbols, medians of {args.runs} runs; ratio = engine / best peer, goal <= 1.0; "
          f"load average at start {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    settings = {"1": [1], "default": [None]}.get(args.only_threads, [1, None])
    for threads in settings:
        rows = spawn([*names, "--runs", str(args.runs)], threads)
        print_times("one thread each" if threads else "default threads", rows)
    if args.no_memory:
        return 0
    print("\npeak memory added by one run (MiB), default threads")
    for name in names:
        fn, memory = WORKLOADS[name]
        if not memory:
            continue
        mib = {}
        for system in ("engine", "pandas", "polars", "duckdb"):
            for row in spawn(["--memory", name, system], None):
                mib[system] = row["mib"]
        if ENGINE in mib and best_peer(mib)[0]:
            peer, peer_mib = best_peer(mib)
            print(f"{name:46}{mib[ENGINE]:9.0f}  best {peer} {peer_mib:.0f}  ratio {mib[ENGINE] / max(peer_mib, 1):.2f}  "
                  f"{'met' if mib[ENGINE] <= peer_mib else 'MISSED'}  "
                  + ", ".join(f"{s} {v:.0f}" for s, v in mib.items() if s != ENGINE))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
