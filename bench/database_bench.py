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

Run with `python -m bench.database_bench` after `make build`.
"""
import os
import shutil
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq

import _corvalithcpp as cv
from bench.support import best_ms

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
    return on_quotes("dbbench", run)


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


if __name__ == "__main__":
    sys.exit(main())
