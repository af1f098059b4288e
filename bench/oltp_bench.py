"""The embedded OLTP store against Python's sqlite3 in WAL mode, in the same run:
single-row transactions per second (log synced at commit and not), a 100,000-row
insert in one transaction, 100,000 primary-key lookups through SQL, the time to
reopen a store after 100 MiB of log beside sqlite3's open-and-count, and update-heavy
runs on 10,000 rows (100,000 single-row updates by key; 200 updates of every row) with
the store's in-memory compaction of dead row versions at work and with a transaction
held open on another connection, whose snapshot keeps every version (as if there were
no compaction): time and memory growth of each, sqlite3's time beside them.

Both sides are driven from Python the way a user would: the store through
OLTPConnectionImpl.sql, sqlite3 through execute. Lookups bind the key as a variable
(vars=, sqlite3's ? parameter), so both sides run one statement text again and again
(each keeps the compiled statement of a text it ran); a second line writes the key
into each statement's text on both sides. sqlite3 runs with
journal_mode=WAL and synchronous=FULL (log synced) or OFF (not synced), the settings
that match the store's syncOnTxnCommit.

Run with `python -m bench.oltp_bench` (or `make bench`) after `make build`. Goals:
single-row transactions and the bulk insert at least as fast as sqlite3 (ratio of
times at most 1), lookups within 2x.
"""
import gc
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

from bench.support import ROOT

SINGLE_ROWS = 20_000
SYNCED_ROWS = 1_000
BULK_ROWS = 100_000
LOOKUPS = 100_000
REOPEN_MIB = 100
UPDATE_TABLE_ROWS = 10_000
KEYED_UPDATES = 100_000
TABLE_UPDATES = 200


def options(sync, **changes):
    o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=sync, enableCheckpoint=False,
             checkpointThreshold=100, checkpointInterval=31536000)
    o.update(changes)
    return o


def store(cv, path, sync=False, **changes):
    conn = cv.OLTPConnectionImpl.connect(path, options(sync, **changes))
    if not conn.exists_table("t"):
        conn.create_table("t", types={"id": "LONG", "sym": "SYMBOL", "qty": "LONG", "px": "DOUBLE"},
                          primary="id", secondary=[])
    return conn


def lite(path, sync):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("pragma journal_mode=wal")
    db.execute(f"pragma synchronous={'full' if sync else 'off'}")
    db.execute("create table if not exists t (id integer primary key, sym text, qty integer, px real)")
    return db


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def single_rows(cv, work, sync, rows):
    conn = store(cv, os.path.join(work, f"single{sync}"), sync)
    db = lite(os.path.join(work, f"single{sync}.db"), sync)

    def ours():
        for i in range(rows):
            conn.sql(f"insert into t values ({i}, `S{i % 50}, {i}, {i * 0.5})")

    def theirs():
        for i in range(rows):
            db.execute("begin")
            db.execute("insert into t values (?, ?, ?, ?)", (i, f"S{i % 50}", i, i * 0.5))
            db.execute("commit")

    return rows / timed(ours), rows / timed(theirs)


def bulk(cv, work):
    rng = np.random.default_rng(7)
    ids = np.arange(BULK_ROWS, dtype=np.int64)
    syms = np.array([f"S{i % 50}" for i in range(BULK_ROWS)])
    qty = rng.integers(0, 1000, BULK_ROWS)
    px = rng.random(BULK_ROWS) * 100
    conn = store(cv, os.path.join(work, "bulk"))
    db = lite(os.path.join(work, "bulk.db"), False)
    frame = {"id": ids, "sym": syms, "qty": qty, "px": px}
    rows = list(zip(ids.tolist(), syms.tolist(), qty.tolist(), px.tolist()))

    def ours():
        conn.begin_transaction()
        table = cv.Table.from_pandas(__import__("pandas").DataFrame(frame), types={"sym": "SYMBOL"})
        conn.sql("tableInsert(t, data)", vars={"data": table})
        conn.commit()

    def theirs():
        db.execute("begin")
        db.executemany("insert into t values (?, ?, ?, ?)", rows)
        db.execute("commit")

    return timed(ours), timed(theirs), conn, db


def lookups(conn, db, literal):
    """Primary-key lookups: the key bound as a variable (sqlite3: a ? parameter), one
    statement text run again and again, or written into each statement's text."""
    keys = np.random.default_rng(3).integers(0, BULK_ROWS, LOOKUPS).tolist()

    def ours():
        if literal:
            for k in keys:
                conn.sql(f"select * from t where id = {k}")
        else:
            for k in keys:
                conn.sql("select * from t where id = k", vars={"k": k})

    def theirs():
        if literal:
            for k in keys:
                db.execute(f"select * from t where id = {k}").fetchall()
        else:
            for k in keys:
                db.execute("select * from t where id = ?", (k,)).fetchall()

    return timed(ours), timed(theirs)


REOPEN_CHILD = textwrap.dedent("""
    import sys, time
    import _corvalithcpp as cv
    cv.pyobjs_init(); cv.cr_init([])
    start = time.perf_counter()
    c = cv.OLTPConnectionImpl.connect(sys.argv[1], dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
        enableCheckpoint=False, checkpointThreshold=100, checkpointInterval=31536000))
    n = c.sql("exec count(*) from t")
    print(time.perf_counter() - start, n)
""")


def reopen(cv, work):
    path = os.path.join(work, "reopen")
    conn = store(cv, path)
    i = 0
    batch = 1000
    while sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path) if f.startswith("wal-")) < REOPEN_MIB << 20:
        conn.sql(f"insert into t values ({i}..{i + batch - 1}, take(`A`B`C, {batch}), {i}..{i + batch - 1}, "
                 f"rand(1.0, {batch}))")
        i += batch
    del conn
    gc.collect()
    env = dict(os.environ, PYTHONPATH=ROOT)
    out = subprocess.run([sys.executable, "-c", REOPEN_CHILD, path], capture_output=True, text=True, env=env,
                         check=True).stdout.split()
    ours = float(out[0])
    db_path = os.path.join(work, "reopen.db")
    db = lite(db_path, False)
    db.execute("begin")
    db.executemany("insert into t values (?, ?, ?, ?)", ((k, "A", k, 0.5) for k in range(i)))
    db.execute("commit")
    db.close()
    start = time.perf_counter()
    db = sqlite3.connect(db_path)
    db.execute("select count(*) from t").fetchone()
    theirs = time.perf_counter() - start
    return ours, theirs, i


UPDATE_CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import _corvalithcpp as cv

    def rss_mib():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) / 1024 for line in f if line.startswith("VmRSS:"))

    cv.pyobjs_init(); cv.cr_init([])
    path, held, workload, rows, count = sys.argv[1], sys.argv[2] == "held", sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=False,
             checkpointThreshold=100, checkpointInterval=31536000)
    c = cv.OLTPConnectionImpl.connect(path, o)
    c.create_table("t", types={"id": "LONG", "sym": "SYMBOL", "qty": "LONG", "px": "DOUBLE"}, primary="id",
                   secondary=[])
    c.sql(f"insert into t values (0..{rows - 1}, take(`A`B`C, {rows}), take(0, {rows}), rand(1.0, {rows}))")
    if held:
        reader = cv.OLTPConnectionImpl.connect(path, o)
        reader.begin_transaction()
    keys = np.random.default_rng(5).integers(0, rows, count).tolist()
    before = rss_mib()
    start = time.perf_counter()
    if workload == "keyed":
        for k in keys:
            c.sql("update t set qty = qty + 1 where id = k", vars={"k": k})
    else:
        for _ in range(count):
            c.sql("update t set qty = qty + 1")
    print(time.perf_counter() - start, rss_mib() - before, c.sql("exec sum(qty) from t"))
""")


def update_heavy(work, workload, count):
    """The update-heavy run on UPDATE_TABLE_ROWS rows: `count` single-row updates by key
    ("keyed") or `count` updates of every row ("table"). Returns the seconds and MiB of
    memory growth with compaction at work and with a snapshot held open (each in its own
    process), and sqlite3's seconds."""
    env = dict(os.environ, PYTHONPATH=ROOT)
    runs = {}
    expected = count if workload == "keyed" else count * UPDATE_TABLE_ROWS
    for mode in ("compacting", "held"):
        out = subprocess.run([sys.executable, "-c", UPDATE_CHILD, os.path.join(work, f"updates_{workload}_{mode}"),
                              mode, workload, str(UPDATE_TABLE_ROWS), str(count)], capture_output=True, text=True,
                             env=env, check=True).stdout.split()
        if int(out[2]) != expected:
            raise RuntimeError(f"the update run ({workload}, {mode}) lost updates: {out[2]} of {expected}")
        runs[mode] = (float(out[0]), float(out[1]))
    db = lite(os.path.join(work, f"updates_{workload}.db"), False)
    db.execute("begin")
    db.executemany("insert into t values (?, ?, ?, ?)", ((k, "A", 0, 0.5) for k in range(UPDATE_TABLE_ROWS)))
    db.execute("commit")
    keys = np.random.default_rng(5).integers(0, UPDATE_TABLE_ROWS, count).tolist()

    def theirs():
        if workload == "keyed":
            for k in keys:
                db.execute("update t set qty = qty + 1 where id = ?", (k,))
        else:
            for _ in range(count):
                db.execute("update t set qty = qty + 1")

    return runs, timed(theirs)


def main():
    sys.path.insert(0, ROOT)
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    work = tempfile.mkdtemp(prefix="oltp_bench_")
    try:
        print(f"{'measure':34}{'store':>14}{'sqlite3':>14}{'ratio':>8}  goal")
        ours, theirs = single_rows(cv, work, False, SINGLE_ROWS)
        print(f"{'single-row txn/s, not synced':34}{ours:14.0f}{theirs:14.0f}{theirs / ours:8.2f}  <= 1 (time ratio)")
        ours, theirs = single_rows(cv, work, True, SYNCED_ROWS)
        print(f"{'single-row txn/s, synced':34}{ours:14.0f}{theirs:14.0f}{theirs / ours:8.2f}  <= 1 (time ratio)")
        ours, theirs, conn, db = bulk(cv, work)
        print(f"{'100,000-row insert, ms':34}{ours * 1000:14.1f}{theirs * 1000:14.1f}{ours / theirs:8.2f}  <= 1")
        ours, theirs = lookups(conn, db, literal=False)
        print(f"{'100,000 key lookups, ms':34}{ours * 1000:14.1f}{theirs * 1000:14.1f}{ours / theirs:8.2f}  <= 2")
        ours, theirs = lookups(conn, db, literal=True)
        print(f"{'  the same, key in the text, ms':34}{ours * 1000:14.1f}{theirs * 1000:14.1f}{ours / theirs:8.2f}")
        del conn
        ours, theirs, rows = reopen(cv, work)
        print(f"{'reopen after 100 MiB of log, ms':34}{ours * 1000:14.1f}{theirs * 1000:14.1f}{ours / theirs:8.2f}"
              f"  (report; {rows} rows, sqlite3: open and count)")
        for workload, count, label in (("keyed", KEYED_UPDATES, f"{KEYED_UPDATES:,} keyed updates"),
                                       ("table", TABLE_UPDATES, f"{TABLE_UPDATES} whole-table updates")):
            runs, theirs = update_heavy(work, workload, count)
            for mode, line in (("compacting", f"{label}, ms"), ("held", "  the same, a snapshot held")):
                seconds, grown = runs[mode]
                print(f"{line:34}{seconds * 1000:14.1f}{theirs * 1000:14.1f}{seconds / theirs:8.2f}"
                      f"  (report; memory +{grown:.1f} MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
