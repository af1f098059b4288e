"""The OLTP store drops dead row versions in memory: an update-heavy loop stays within
bounded memory, and every read (snapshots of open transactions included) gives the
same results before and after the compactions."""
import gc
import os

import pytest

import _corvalithcpp as cv
from conftest import run_python
from oltp_support import options


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def test_an_update_heavy_loop_stays_within_bounded_memory(tmp_path):
    # 200 rows of 2 KB updated 400 times: 160 MB of row versions if none were dropped.
    # Neither log nor checkpoints: only the in-memory compaction can drop them. A table
    # object held across the loop must not keep old versions alive either.
    out = run_python(f"""
        import _corvalithcpp as cv

        def rss_mb():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024

        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=False, enableWAL=False, syncOnTxnCommit=False, enableCheckpoint=False,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({str(tmp_path / "store")!r}, o)
        c.create_table("t", types={{"id": "INT", "n": "LONG", "payload": "STRING"}}, primary="id", secondary=[])
        c.sql("insert into t values (1..200, take(0, 200), take(p, 200))", vars={{"p": "x" * 2048}})
        held = c.get_table("t")
        for i in range(50):
            c.sql("update t set n = n + 1")
        start = rss_mb()
        for i in range(400):
            c.sql("update t set n = n + 1")
        print(rss_mb() - start, c.sql("exec sum(n) from t"), len(held.to_pandas()))
    """)
    grown, total, held_rows = out.split()
    assert int(total) == 200 * 450
    assert int(held_rows) == 200
    # Under the address sanitizer (make asan-py) freed memory waits in its quarantine, so
    # the process's size says nothing about what the store keeps.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert float(grown) < 40, f"memory grew by {grown} MB over 400 updates"


def snapshot_reads(conn):
    """Reads that go through a scan, the primary key, the unique and the non-unique index."""
    return (conn.sql("select * from orders order by id").to_pandas().to_dict("records"),
            [conn.sql(f"exec qty from orders where id = {k}").to_list() for k in (5, 1500, 2999)],
            [conn.sql(f"exec id from orders where ref = 'r{k}'").to_list() for k in (7, 2000)],
            sorted(conn.sql("exec id from orders where sym = `B").to_list()),
            conn.sql("select sum(qty) as q, count(*) as n from orders group by sym order by sym")
                .to_pandas().to_dict("records"))


def test_reads_give_the_same_results_before_and_after_compactions(tmp_path):
    path = str(tmp_path / "store")
    a = cv.OLTPConnectionImpl.connect(path, options(enableCheckpoint=False))
    b = cv.OLTPConnectionImpl.connect(path, options(enableCheckpoint=False))
    a.create_table("orders", types={"id": "INT", "sym": "SYMBOL", "qty": "LONG", "ref": "STRING"},
                   primary="id", secondary=[(True, "ref"), (False, ["sym"])])
    a.sql("insert into orders values (0..2999, take(`A`B`C, 3000), 0..2999, 'r' + string(0..2999))")
    model = {k: ["ABC"[k % 3], k, f"r{k}"] for k in range(3000)}

    b.begin_transaction()
    before = snapshot_reads(b)
    # Enough whole-table updates to pass half dead several times, keyed updates, deletes
    # and inserts; b's snapshot keeps its versions, then lets them go.
    for round_ in range(12):
        a.sql("update orders set qty = qty + 1")
        for row in model.values():
            row[1] += 1
        k = 11 + round_ * 97
        a.sql(f"update orders set qty = qty * 2 where id = {k}")
        model[k][1] *= 2
        a.sql(f"delete from orders where id = {k + 1}")
        del model[k + 1]
        a.sql(f"insert into orders values ({5000 + round_}, `B, 7, 'n{round_}')")
        model[5000 + round_] = ["B", 7, f"n{round_}"]
        if round_ == 6:
            assert snapshot_reads(b) == before
            b.commit()
    assert b.check_transaction() is False

    expected = [{"id": k, "sym": v[0], "qty": v[1], "ref": v[2]} for k, v in sorted(model.items())]
    after = snapshot_reads(a)
    assert after[0] == expected
    assert after[1] == [[model[5][1]], [model[1500][1]], [model[2999][1]]]
    assert after[2] == [[7], [2000]]
    assert after[3] == sorted(k for k, v in model.items() if v[0] == "B")
    assert snapshot_reads(b) == after
    # Keys of dropped versions are free only when their row is gone; live keys still clash.
    with pytest.raises(Exception, match="Duplicate key"):
        a.sql("insert into orders values (5, `A, 1, 'x')")
    with pytest.raises(Exception, match="Duplicate key"):
        a.sql("insert into orders values (99999, `A, 1, 'r7')")
    a.sql("insert into orders values (12, `A, 1, 'again')")  # id 12 was deleted
    model[12] = ["A", 1, "again"]

    # A new process replays the log to the same rows (once this one let the store go).
    del a, b
    gc.collect()
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=True, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=False,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({path!r}, o)
        print(c.sql("exec count(*) from orders"), c.sql("exec sum(qty) from orders"),
              c.sql("exec qty from orders where id = 11")[0], c.sql("exec ref from orders where id = 12")[0])
    """)
    assert out.split() == [str(len(model)), str(sum(v[1] for v in model.values())), str(model[11][1]), "again"]
