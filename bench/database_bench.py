"""Partitioned databases against pandas + pyarrow in the same run, on 10 million rows of
quotes (20 days x 1,000 symbols, appended in batches of 100,000):

- append: the engine's append! into a date VALUE x symbol HASH 10 database; the peer
  writes the same batches with pyarrow.parquet.write_to_dataset partitioned by date;
- one_day: every column of one day (engine: select ... where date = d; peer:
  pyarrow.dataset with the same filter);
- month_group_by: sum(qty) and avg(px) per symbol over the month (peer: pyarrow.dataset
  read of the month's two columns and the key, then pandas groupby);
- scan_2_cols: px and qty of every row.

Also prints rows/s and bytes on disk. Goals (ratio engine / peer): append at most 1.5,
the queries at most 1.0, bytes on disk at most 1.25.

Then scans of a whole table against duckdb's read_parquet over the same files: 5 days x
1M rows (date VALUE x symbol HASH 8: 40 Parquet files), count(*), sum(qty), a filter
and a group-by by sym. Cold: the first query of a new process (files not yet checked,
nothing cached), median of SCAN_RUNS processes per side, the sides in turns, with the
CPU time of the query (all threads) beside it; warm: the median of SCAN_RUNS
calls in one process after a first one. Goal: engine / duckdb at most 1.0.

Run with `python -m bench.database_bench` after `make build` (`--scans` runs the scans
alone, `--help` prints this).
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq

import _corvalithcpp as cv
from bench.support import best_ms, load_line

N = 10_000_000
BATCH = 100_000
DAYS = 20
SYMBOLS = 1_000
RUNS = 3


def directory_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def make_data():
    rng = np.random.default_rng(3)
    per_day = N // DAYS
    days = np.datetime64("2024-01-02") + np.arange(DAYS)
    date = np.repeat(days, per_day)
    # Times of day in ascending order within each day, milliseconds.
    ms = np.sort(rng.integers(9 * 3600_000 + 1800_000, 16 * 3600_000, (DAYS, per_day)), axis=1).ravel()
    ts = date.astype("datetime64[ms]") + ms.astype("timedelta64[ms]")
    names = np.array([f"S{i:04d}" for i in range(SYMBOLS)])
    sym = names[rng.integers(0, SYMBOLS, N)]
    px = np.round(rng.random(N) * 100 + 10, 2)
    qty = rng.integers(1, 1000, N).astype(np.int32)
    return pd.DataFrame({"date": date, "ts": ts, "sym": sym, "px": px, "qty": qty})


def on_quotes(prefix, run):
    """Gives run(frame, root) on the quotes data and a new temporary home directory,
    which is removed afterwards."""
    frame = make_data()
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        return run(frame, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if sys.argv[1:2] == ["--cold"]:
        return cold_query(*sys.argv[2:])
    if sys.argv[1:2] != ["--scans"]:
        on_quotes("dbbench", run)
    return scans()


# The partition scheme of the quotes database: date VALUE x symbol HASH 10.
SCHEME = f'[database("", VALUE, 2024.01.02 + (0..{DAYS - 1})), database("", HASH, [SYMBOL, 10])]'


def upload_batches(s, frame):
    """Uploads the frame into the session as the tables b0, b1, ... of BATCH rows each
    (the engine's own memory, before any timing); gives their number."""
    batches = range(0, N, BATCH)
    for k, start in enumerate(batches):
        part = frame.iloc[start:start + BATCH]
        s.variable({"d": part["date"].values.astype("datetime64[D]"), "ts": part["ts"].values, "sym": part["sym"].values,
                    "px": part["px"].values, "qty": part["qty"].values})
        s.exec(f"b{k} = table(date(d) as date, timestamp(ts) as ts, symbol(sym) as sym, px, qty)")
    return len(batches)


def append_batches(s, table, count):
    """Appends the uploaded batches to the database table `table`; gives the milliseconds."""
    s.variable({"pt": table})
    start = time.perf_counter()
    for k in range(count):
        s.exec(f"append!(pt, b{k})")
    return (time.perf_counter() - start) * 1000


def run(frame, root):
    cv.cr_uninit()
    cv.cr_init(["-home", root])
    cv.pyobjs_init()
    s = cv.Session()
    # Uploaded before timing: both sides start from data in their own memory.
    count = upload_batches(s, frame)
    batches = range(0, N, BATCH)
    arrow_batches = [pa.Table.from_pandas(frame.iloc[start:start + BATCH].assign(date=lambda f: f.date.dt.date),
                                          preserve_index=False) for start in batches]
    table = s.exec(f"""
        db = database("dfs://bench", COMPO, {SCHEME})
        createPartitionedTable(db, b0, "quotes", `date`sym)
    """)
    engine_append = append_batches(s, table, count)
    peer_root = os.path.join(root, "peer")
    start = time.perf_counter()
    for table in arrow_batches:
        pq.write_to_dataset(table, peer_root, partition_cols=["date"])
    peer_append = (time.perf_counter() - start) * 1000
    engine_bytes = directory_bytes(os.path.join(root, "data", "bench", "quotes"))
    peer_bytes = directory_bytes(peer_root)

    day = "2024.01.12"
    dataset = ds.dataset(peer_root, format="parquet", partitioning="hive")
    one_day = pd.Timestamp("2024-01-12").date()
    engine_ms = {
        "one_day": best_ms(lambda: s.exec(f"select * from pt where date = {day}"), RUNS),
        "month_group_by": best_ms(lambda: s.exec(
            "select sum(qty) as q, avg(px) as p from pt where date between 2024.01.01 : 2024.01.31 group by sym"), RUNS),
        "scan_2_cols": best_ms(lambda: s.exec("select px, qty from pt"), RUNS),
    }
    month = (ds.field("date") >= "2024-01-01") & (ds.field("date") <= "2024-01-31")
    peer_ms = {
        "one_day": best_ms(lambda: dataset.to_table(filter=ds.field("date") == str(one_day)), RUNS),
        "month_group_by": best_ms(lambda: dataset.to_table(columns=["sym", "px", "qty"], filter=month).to_pandas()
                                  .groupby("sym", sort=False).agg(q=("qty", "sum"), p=("px", "mean")), RUNS),
        "scan_2_cols": best_ms(lambda: dataset.to_table(columns=["px", "qty"]), RUNS),
    }
    rows = int(s.exec("exec count(*) from pt"))
    assert rows == N, rows
    print(f"{N:,} rows in batches of {BATCH:,}; queries best of {RUNS} (ratio: engine / pandas + pyarrow)")
    print(f"{'operation':16}{'engine ms':>12}{'peer ms':>12}{'ratio':>8}{'goal':>8}")
    print(f"{'append':16}{engine_append:12.0f}{peer_append:12.0f}{engine_append / peer_append:8.2f}{1.5:8.2f}")
    for name in engine_ms:
        print(f"{name:16}{engine_ms[name]:12.1f}{peer_ms[name]:12.1f}{engine_ms[name] / peer_ms[name]:8.2f}{1.0:8.2f}")
    print(f"append rows/s: engine {N / engine_append * 1000:,.0f}, peer {N / peer_append * 1000:,.0f}")
    print(f"bytes on disk: engine {engine_bytes:,}, peer {peer_bytes:,}, ratio {engine_bytes / peer_bytes:.2f} (goal 1.25)")
    cv.cr_uninit()
    return 0


SCAN_DAYS = 5
SCAN_ROWS_PER_DAY = 1_000_000
SCAN_RUNS = 7
# name -> (engine query over pt, duckdb query over PT, which stands for read_parquet of the files)
SCAN_QUERIES = {
    "count": ("select count(*) from pt", "SELECT count(*) FROM PT"),
    "sum": ("select sum(qty) from pt", "SELECT sum(qty) FROM PT"),
    "filter": ("select count(*) from pt where px > 100.0", "SELECT count(*) FROM PT WHERE px > 100.0"),
    "group_by": ("select sum(qty), avg(px) from pt group by sym", "SELECT sym, sum(qty), avg(px) FROM PT GROUP BY sym"),
}


def make_scan_table(home):
    """The 5-day table of the scans, one append per day, in the database dfs://scans."""
    cv.cr_uninit()
    cv.cr_init(["-home", home])
    cv.pyobjs_init()
    s = cv.Session()
    rng = np.random.default_rng(5)
    names = np.array([f"S{i:04d}" for i in range(SYMBOLS)])
    s.exec(f'db = database("dfs://scans", COMPO, [database("", VALUE, 2024.01.02 + (0..{SCAN_DAYS - 1})), '
           f'database("", HASH, [SYMBOL, 8])])')
    n = SCAN_ROWS_PER_DAY
    for d in range(SCAN_DAYS):
        ms = np.sort(rng.integers(9 * 3600_000 + 1800_000, 16 * 3600_000, n))
        s.variable({"sym": names[rng.integers(0, SYMBOLS, n)], "px": np.round(rng.random(n) * 100 + 10, 2),
                    "qty": rng.integers(1, 1000, n).astype(np.int32), "ms": ms})
        s.exec(f"b = table(take(2024.01.02 + {d}, {n}) as date, timestamp(2024.01.02 + {d}) + ms as ts, "
               f"symbol(sym) as sym, px, qty)")
        if d == 0:
            s.exec('pt = createPartitionedTable(db, b, "pt", `date`sym)')
        s.exec("pt.append!(b)")
    cv.cr_uninit()
    return os.path.join(home, "data", "scans", "pt", "**", "*.parquet")


def engine_session(home):
    cv.cr_uninit()
    cv.cr_init(["-home", home])
    cv.pyobjs_init()
    s = cv.Session()
    s.exec('pt = loadTable("dfs://scans", "pt")')
    return s


def cold_query(side, home, pattern, name):
    """Runs one scan query as the first of this process and prints its milliseconds."""
    engine_query, duck_query = SCAN_QUERIES[name]
    if side == "engine":
        s = engine_session(home)
        run_query = lambda: s.exec(engine_query)  # noqa: E731
    else:
        import duckdb
        con = duckdb.connect()
        run_query = lambda: con.execute(duck_query.replace("PT", f"read_parquet('{pattern}')")).fetchall()  # noqa: E731
    # BLAS threads (numpy's and the engine's, both loaded in this process) spin for about
    # a tenth of a second after they start; the query waits them out on either side, else
    # they would take cores from whichever side starts its query sooner.
    time.sleep(0.5)
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    run_query()
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    print(wall, cpu)
    return 0


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def cold_ms(home, pattern, name):
    """Medians of the cold query's wall and CPU (all the process's threads) milliseconds
    on (engine, duckdb): ((engine wall, duckdb wall), (engine CPU, duckdb CPU)), their
    processes taken in turns so that both sides see the same load of the machine."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    times = {"engine": [], "duckdb": []}
    for _ in range(SCAN_RUNS):
        for side, runs in times.items():
            args = [sys.executable, "-m", "bench.database_bench", "--cold", side, home, pattern, name]
            out = subprocess.run(args, check=True, capture_output=True, text=True, cwd=root).stdout
            runs.append([float(x) for x in out.split()])
    walls = tuple(statistics.median(r[0] for r in times[side]) for side in ("engine", "duckdb"))
    cpus = tuple(statistics.median(r[1] for r in times[side]) for side in ("engine", "duckdb"))
    return walls, cpus


def scans():
    import duckdb
    home = tempfile.mkdtemp(prefix="dbscans")
    try:
        pattern = make_scan_table(home)
        # The files' change times are a few seconds old, as those of a table not written
        # this instant are (the integrity check reads younger files whole every time).
        time.sleep(3)
        cold = {name: cold_ms(home, pattern, name) for name in SCAN_QUERIES}
        s = engine_session(home)
        con = duckdb.connect()
        warm = {}
        for name, (engine_query, duck_query) in SCAN_QUERIES.items():
            duck_query = duck_query.replace("PT", f"read_parquet('{pattern}')")
            s.exec(engine_query)
            con.execute(duck_query).fetchall()
            warm[name] = (median_ms(lambda: s.exec(engine_query), SCAN_RUNS),
                          median_ms(lambda: con.execute(duck_query).fetchall(), SCAN_RUNS))
        assert int(s.exec("exec count(*) from pt")) == SCAN_DAYS * SCAN_ROWS_PER_DAY
        print(f"scans of {SCAN_DAYS} days x {SCAN_ROWS_PER_DAY:,} rows (40 files); medians of {SCAN_RUNS} "
              f"(ratio: engine / duckdb read_parquet); {load_line()}")
        print(f"{'query':12}{'cold engine':>13}{'duckdb':>9}{'ratio':>7}{'warm engine':>13}{'duckdb':>9}{'ratio':>7}"
              f"{'goal':>6}{'cold CPU ms: engine':>21}{'duckdb':>9}")
        for name in SCAN_QUERIES:
            ((ce, cd), (cpu_e, cpu_d)), (we, wd) = cold[name], warm[name]
            print(f"{name:12}{ce:13.1f}{cd:9.1f}{ce / cd:7.2f}{we:13.1f}{wd:9.1f}{we / wd:7.2f}{1.0:6.2f}"
                  f"{cpu_e:21.0f}{cpu_d:9.0f}")
        print("(cold CPU: every thread of the process during the query, to the resolution of the system's accounting;"
              " on a loaded machine the wall times follow the share of the cores each side is given)")
        cv.cr_uninit()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
