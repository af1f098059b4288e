"""The embedded OLTP store through OLTPConnectionImpl: transactions, keys, options,
read-only and locked stores (a read-only reader in another process follows the
writer's commits), table names, and SQL over store tables."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, run_python
from oltp_support import options


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


@pytest.fixture
def store(tmp_path):
    path = str(tmp_path / "store")
    conn = cv.OLTPConnectionImpl.connect(path, options())
    conn.create_table("orders", types={"id": "INT", "sym": "SYMBOL", "qty": "LONG", "ref": "STRING"},
                      primary="id", secondary=[(True, "ref"), (False, ["sym"])])
    yield path, conn


def rows(conn, script="select * from orders order by id"):
    return conn.sql(script).to_pandas().to_dict("records")


def count(conn, table="orders"):
    return conn.sql(f"exec count(*) from {table}")


def test_uncommitted_rows_are_invisible_elsewhere_until_commit_and_survive_the_process(tmp_path):
    path = str(tmp_path / "store")
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True,
                 checkpointThreshold=100, checkpointInterval=31536000)
        a = cv.OLTPConnectionImpl.connect({path!r}, o)
        a.create_table("t", types={{"k": "INT", "v": "DOUBLE"}}, primary="k", secondary=[])
        b = cv.OLTPConnectionImpl.connect({path!r}, o)
        a.begin_transaction()
        a.sql("insert into t values (1, 1.5)")
        a.sql("insert into t values (2, 2.5)")
        print(a.sql("exec count(*) from t"), b.sql("exec count(*) from t"), a.check_transaction())
        a.commit()
        print(b.sql("exec count(*) from t"), a.check_transaction())
    """)
    assert out.split() == ["2", "0", "True", "2", "False"]
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=True, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({path!r}, o)
        print(c.sql("exec sum(v) from t"))
    """)
    assert out.strip() == "4"


def test_a_transaction_reads_its_snapshot_and_its_own_writes(store):
    path, a = store
    b = cv.OLTPConnectionImpl.connect(path, options())
    a.sql("insert into orders values (1, `A, 10, 'r1')")
    b.begin_transaction()
    a.sql("insert into orders values (2, `B, 20, 'r2')")
    assert count(b) == 1  # committed after b began
    b.sql("insert into orders values (3, `C, 30, 'r3')")
    assert sorted(b.sql("exec id from orders")) == [1, 3]
    assert count(a) == 2
    b.rollback()
    assert count(b) == 2


def test_duplicate_keys_fail_the_statement_and_keep_the_transaction(store):
    path, conn = store
    conn.begin_transaction()
    conn.sql("insert into orders values (1, `A, 10, 'r1')")
    with pytest.raises(Exception, match=r"Duplicate key 1 in unique index 'id' of table 'orders'\."):
        conn.sql("insert into orders values (1, `B, 11, 'r9')")
    with pytest.raises(Exception, match=r"Duplicate key r1 in unique index 'ref' of table 'orders'\."):
        conn.sql("insert into orders values (2, `B, 11, 'r1')")
    # A statement whose second row repeats a key adds none of its rows.
    with pytest.raises(Exception, match="Duplicate key 5"):
        conn.sql("insert into orders values (5 5, `C`C, 1 2, 'x' 'y')")
    assert conn.check_transaction()
    conn.sql("insert into orders values (2, `A, 20, 'r2')")  # the non-unique index takes a repeat
    conn.commit()
    assert [r["id"] for r in rows(conn)] == [1, 2]
    other = cv.OLTPConnectionImpl.connect(path, options())
    assert count(other) == 2


@pytest.mark.parametrize("call, message", [
    (lambda c: (c.begin_transaction(), c.begin_transaction()), "A transaction is already active."),
    (lambda c: c.commit(), "No active transaction."),
    (lambda c: c.rollback(), "No active transaction."),
    (lambda c: (c.begin_transaction(), c.create_table("x", types={"a": "INT"}, primary="a", secondary=[])),
     "Tables cannot be created or dropped inside a transaction."),
    (lambda c: (c.begin_transaction(), c.drop_table("orders")),
     "Tables cannot be created or dropped inside a transaction."),
    (lambda c: c.drop_table("nothere"), "Table 'nothere' does not exist."),
    (lambda c: c.create_table("e", types={}, primary="a", secondary=[]), "needs at least one column"),
    (lambda c: c.create_table("orders", types={"a": "INT"}, primary="a", secondary=[]),
     "Table 'orders' already exists."),
    (lambda c: c.create_table("n", types={"a": "INT"}, primary=[], secondary=[]), "A table needs a primary key."),
    (lambda c: c.create_table("n", types={"a": "INT"}, primary="b", secondary=[]), "Column 'b'"),
    (lambda c: c.create_table("n", types={"a": "INT[]"}, primary="a", secondary=[]),
     "Column 'a': array types cannot be stored in the OLTP store."),
])
def test_transaction_and_ddl_refusals(store, call, message):
    _, conn = store
    with pytest.raises(Exception, match=message.replace(".", r"\.").replace("[", r"\[")):
        call(conn)


def test_bad_table_names_are_refused_before_any_script_is_built(store):
    _, conn = store
    before = conn.list_table()
    with pytest.raises(Exception, match=r"Invalid table name 'a\);b\('\."):
        conn.create_table("a);b(", types={"a": "INT"}, primary="a", secondary=[])
    assert conn.list_table() == before
    with pytest.raises(cv.OperationalError, match=r"Table 'a\);b\(' does not exist\."):
        conn.get_table("a);b(")
    with pytest.raises(cv.OperationalError, match=r"Table 'ORDERS' does not exist\."):
        conn.get_table("ORDERS")
    assert conn.exists_table("orders") and not conn.exists_table("Orders")


def test_column_types_keep_their_scale_and_order(tmp_path):
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "s"), options())
    conn.create_table("p", types={"k": "INT", "px": ["DECIMAL64", 4], "d": "DATE"}, primary=["k"], secondary=[])
    conn.sql("insert into p values (1, decimal64('12.3456', 4), 2024.01.02)")
    t = conn.get_table("p")
    assert list(t.types.keys()) == ["k", "px", "d"]
    assert "4" in str(t.types["px"])
    assert str(conn.sql("exec px from p")) == "[12.3456]"
    assert str(conn.sql("exec px * 2 from p")) == "[24.6912]"


def test_secondary_indexes_and_argument_shapes(store):
    _, conn = store
    for secondary in ([(True, "a"), (False, ["b", "c"])], [[True, "a"], [False, ["b", "c"]]]):
        name = "s" + str(len(conn.list_table()))
        conn.create_table(name, types={"k": "INT", "a": "INT", "b": "INT", "c": "INT"}, primary="k",
                          secondary=secondary)
        conn.sql(f"insert into {name} values (1, 1, 1, 1)")
        conn.sql(f"insert into {name} values (2, 2, 1, 1)")
        with pytest.raises(Exception, match=f"Duplicate key 1 in unique index 'a' of table '{name}'"):
            conn.sql(f"insert into {name} values (3, 1, 1, 1)")
    bad = [[(True, "a", 1)], [(True, 5)], {"a": 1}, {(True, "a")}, "ab", [5]]
    before = conn.list_table()
    for secondary in bad:
        with pytest.raises(cv.ProgrammingError, match=r"secondary must be like \[\(True, 'a'\), \(False, \['b', 'c'\]\)\]\."):
            conn.create_table("z", types={"a": "INT"}, primary="a", secondary=secondary)
    with pytest.raises(TypeError):
        conn.create_table("z", types={"a": "INT"}, primary="a", secondary=None)
    with pytest.raises(cv.ProgrammingError, match="Param primary must be a str or a list of str"):
        conn.create_table("z", types={"a": "INT"}, primary=("a",), secondary=[])
    with pytest.raises(KeyError):
        conn.create_table("z", types={"a": "INT"}, primary="a")
    assert conn.list_table() == before


def test_connect_options_are_read_in_order_and_checked(tmp_path):
    path = str(tmp_path / "s")
    partial = options()
    del partial["checkpointInterval"]
    with pytest.raises(KeyError, match="checkpointInterval"):
        cv.OLTPConnectionImpl.connect(path, partial)
    for bad in (dict(checkpointThreshold=1.5), dict(checkpointThreshold=-1), dict(checkpointInterval="x")):
        with pytest.raises(RuntimeError):
            cv.OLTPConnectionImpl.connect(path, options(**bad))
    import os
    assert not os.path.exists(path)
    conn = cv.OLTPConnectionImpl.connect(path, options(readOnly=0, enableWAL=1))
    assert isinstance(conn, cv.BaseConnectionImpl)
    with pytest.raises(TypeError):
        cv.OLTPConnectionImpl()
    with pytest.raises(Exception, match=f"The store '{path}' is already open with other options."):
        cv.OLTPConnectionImpl.connect(path, options(enableWAL=False))


def test_read_only_stores(tmp_path):
    missing = str(tmp_path / "missing")
    with pytest.raises(Exception, match=f"The store '{missing}' does not exist."):
        cv.OLTPConnectionImpl.connect(missing, options(readOnly=True))
    path = str(tmp_path / "s")
    writer = cv.OLTPConnectionImpl.connect(path, options())
    writer.create_table("t", types={"k": "INT"}, primary="k", secondary=[])
    writer.sql("insert into t values (1)")
    reader = cv.OLTPConnectionImpl.connect(path, options(readOnly=True))
    assert count(reader, "t") == 1
    for call in (lambda: reader.sql("insert into t values (2)"),
                 lambda: reader.sql("t.append!(table(3 as k))"),
                 lambda: reader.sql("delete from t"),
                 lambda: reader.create_table("u", types={"k": "INT"}, primary="k", secondary=[]),
                 lambda: reader.drop_table("t")):
        with pytest.raises(Exception, match="The store is opened read-only."):
            call()
    assert count(writer, "t") == 1


def test_a_writer_in_another_process_is_locked_out(tmp_path):
    path = str(tmp_path / "s")
    holder = cv.OLTPConnectionImpl.connect(path, options())
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        try:
            cv.OLTPConnectionImpl.connect({path!r}, dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
                enableCheckpoint=True, checkpointThreshold=100, checkpointInterval=31536000))
        except Exception as e:
            print(e)
    """)
    assert f"The store '{path}' is locked by another process." in out
    del holder  # the last holder closes the store and lets the lock go
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        cv.OLTPConnectionImpl.connect({path!r}, dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
            enableCheckpoint=True, checkpointThreshold=100, checkpointInterval=31536000))
        print("opened")
    """)
    assert out.strip() == "opened"


COMMITS = 300


@pytest.mark.parametrize("wal", [True, False])
def test_a_read_only_reader_in_another_process_follows_the_writers_commits(tmp_path, wal):
    # Commit b inserts 10 rows of value b: after m whole commits the table has 10m rows
    # summing to 5m(m+1). Checkpoints each second replace the log under the reader;
    # without a log the reader sees what the checkpoints wrote.
    path = str(tmp_path / "s")
    o = options(enableWAL=wal, checkpointInterval=1)
    writer = cv.OLTPConnectionImpl.connect(path, o)
    writer.create_table("t", types={"k": "LONG", "v": "DOUBLE"}, primary="k", secondary=[])
    del writer
    code = f"""
        import time
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        w = cv.OLTPConnectionImpl.connect({path!r}, {o!r})
        print("open", flush=True)
        for b in range(1, {COMMITS} + 1):
            w.sql(f"insert into t values ({{b * 10}} + (0..9), take(double({{b}}), 10))")
            time.sleep(0.01)
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=ROOT,
                             env=dict(os.environ, PYTHONPATH=MODULE_DIR), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    seen = []
    try:
        assert child.stdout.readline().strip() == "open", child.stderr.read()
        # The writer holds the store: a reader opens it all the same.
        reader = cv.OLTPConnectionImpl.connect(path, options(readOnly=True, enableWAL=wal, checkpointInterval=1))
        while True:
            done = child.poll() is not None
            n, total = reader.sql("select count(*) as n, sum(v) as s from t").to_pandas().iloc[0]
            m = int(n) // 10
            assert n == 10 * m and (m == 0 or total == 5 * m * (m + 1)), (n, total)
            seen.append(m)
            if done:
                break
            time.sleep(0.005)
    finally:
        _, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
    assert seen == sorted(seen) and seen[-1] == COMMITS
    assert len(set(seen)) > 2  # the reader followed the writer while it wrote


def test_sql_and_table_functions_change_the_store(store):
    path, conn = store
    conn.sql("insert into orders values (1 2 3, `A`B`A, 10 20 30, 'r1' 'r2' 'r3')")
    conn.sql("orders.append!(table(4 as id, `B as sym, 40l as qty, 'r4' as ref))")
    conn.sql("tableInsert(orders, 5, `C, 50, 'r5')")
    conn.sql("update orders set qty = qty + 1 where sym = `A")
    conn.sql("update orders set qty = 0 where id = 2")
    conn.sql("delete from orders where id = 5")
    got = rows(conn)
    assert [(r["id"], r["qty"]) for r in got] == [(1, 11), (2, 0), (3, 31), (4, 40)]
    assert conn.sql("select qty from orders where id = 3").to_pandas()["qty"].tolist() == [31]
    assert str(conn.sql("exec id from objByName(`orders) where ref = 'r4'")) == "[4]"
    # The Python table is a live view.
    t = conn.get_table("orders")
    conn.sql("insert into orders values (9, `Z, 90, 'r9')")
    assert len(t.to_pandas()) == 5
    with pytest.raises(Exception, match="Duplicate key 1 in unique index 'id'"):
        conn.sql("update orders set id = 1 where id = 3")
    other = cv.OLTPConnectionImpl.connect(path, options())
    assert [(r["id"], r["qty"]) for r in rows(other)] == [(1, 11), (2, 0), (3, 31), (4, 40), (9, 90)]


def test_an_update_that_keeps_keys_and_a_rollback(store):
    _, conn = store
    conn.sql("insert into orders values (1 2, `A`B, 10 20, 'r1' 'r2')")
    conn.begin_transaction()
    conn.sql("update orders set ref = ref + 'x'")
    conn.sql("delete from orders where id = 1")
    conn.sql("insert into orders values (1, `N, 1, 'r1')")
    assert [(r["id"], r["ref"]) for r in rows(conn)] == [(1, "r1"), (2, "r2x")]
    conn.rollback()
    assert [(r["id"], r["ref"]) for r in rows(conn)] == [(1, "r1"), (2, "r2")]


def test_checkpoints_and_reopen_keep_every_commit(tmp_path):
    path = str(tmp_path / "s")
    out = run_python(f"""
        import _corvalithcpp as cv, os, time
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=True, enableCheckpoint=True,
                 checkpointThreshold=0, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({path!r}, o)
        c.create_table("t", types={{"k": "INT", "v": "STRING"}}, primary="k", secondary=[(False, "v")])
        for i in range(50):
            c.sql(f"insert into t values ({{i}}, 'v{{i % 7}}')")
        c.sql("delete from t where k < 10")
        for _ in range(100):
            if any(n.startswith("snapshot-") for n in os.listdir({path!r})): break
            time.sleep(0.05)
        print(sorted(n.split("-")[0] for n in os.listdir({path!r})))
    """)
    assert "snapshot" in out
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=False, enableWAL=False, syncOnTxnCommit=False, enableCheckpoint=False,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({path!r}, o)
        print(c.sql("exec count(*) from t"), c.sql("exec min(k) from t"))
        c.sql("insert into t values (100, 'new')")
    """)
    assert out.split() == ["40", "10"]
    # Without a log the new row lives only in the snapshot taken on closing, which covers
    # every log segment before it.
    assert sorted(n.split("-")[0] for n in os.listdir(path)) == ["LOCK", "snapshot"]
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        o = dict(readOnly=True, enableWAL=False, syncOnTxnCommit=False, enableCheckpoint=False,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({path!r}, o)
        print(c.sql("exec count(*) from t"))
    """)
    assert out.split() == ["41"]


def test_a_waiting_writer_lets_the_token_holder_commit_from_python(store):
    path, a = store
    b = cv.OLTPConnectionImpl.connect(path, options())
    a.begin_transaction()
    a.sql("insert into orders values (1, `A, 10, 'r1')")
    done = {}

    def insert_and_ddl():
        try:
            b.sql("insert into orders values (2, `B, 20, 'r2')")
            # DDL waits for the token with the interpreter lock held by this thread.
            b.create_table("more", types={"k": "INT"}, primary="k", secondary=[])
            done["ok"] = True
        except Exception as e:  # pragma: no cover - reported below
            done["error"] = e

    worker = threading.Thread(target=insert_and_ddl)
    worker.start()
    time.sleep(0.3)
    assert "ok" not in done
    a.commit()
    worker.join(10)
    assert done == {"ok": True}
    assert count(a) == 2

    a.begin_transaction()
    a.sql("insert into orders values (3, `A, 10, 'r3')")
    start = time.monotonic()
    with pytest.raises(Exception, match="The store is busy: another transaction is writing."):
        b.sql("insert into orders values (4, `B, 20, 'r4')")
    assert time.monotonic() - start >= 4.5
    a.commit()
    assert count(b) == 3


def test_connects_commits_checkpoints_and_catalog_calls_from_many_threads_never_deadlock(tmp_path):
    # A thread waiting for an engine lock with the interpreter lock held, while the
    # lock's holder waits for the interpreter lock, stops every Python thread: the run
    # happens in its own interpreter, watched from outside.
    script = textwrap.dedent(f"""
        import threading, time
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}])
        # A checkpoint after every MiB of log.
        o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True,
                 checkpointThreshold=1, checkpointInterval=31536000)
        path = {str(tmp_path / "store")!r}
        first = cv.OLTPConnectionImpl.connect(path, o)
        first.create_table("t", types={{"k": "INT", "v": "DOUBLE"}}, primary="k", secondary=[])
        cv.Session().exec('createCatalog("busyCatalog")')
        stop = time.monotonic() + 6
        counts = {{}}

        def commits(conn, base):
            i = 0
            while time.monotonic() < stop:
                conn.begin_transaction()
                conn.sql(f"insert into t values ({{base + i}}, 1.0)")
                conn.commit()
                i += 1
            counts[base] = i

        def connects():
            while time.monotonic() < stop:
                c = cv.OLTPConnectionImpl.connect(path, o)
                c.list_table()
                c.exists_table("t")
                del c

        def queries():
            while time.monotonic() < stop:
                first.sql("1")

        def catalog_calls():
            catalog = cv.CatalogConnectionImpl.connect("busyCatalog")
            while time.monotonic() < stop:
                catalog.list_schema()

        threads = [threading.Thread(target=commits, args=(cv.OLTPConnectionImpl.connect(path, o), k * 1_000_000))
                   for k in range(3)]
        threads += [threading.Thread(target=connects) for _ in range(2)]
        threads += [threading.Thread(target=queries), threading.Thread(target=catalog_calls)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(first.sql("exec count(*) from t").to_python() == sum(counts.values()), min(counts.values()) > 0)
    """)
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    try:
        out = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, capture_output=True, text=True,
                             timeout=90)
    except subprocess.TimeoutExpired:
        pytest.fail("the threads deadlocked")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True", "True"]


def test_storage_type_enum():
    assert cv.OLTP is cv.StorageType.OLTP
    assert cv.StorageType.PKEY.value == 4 and cv.StorageType.PKEY == 4
    assert [m.name for m in (cv.OLAP, cv.OLTP, cv.TSDB, cv.PKEY)] == ["OLAP", "OLTP", "TSDB", "PKEY"]


def test_the_connection_session_sees_the_tables_inside_with_and_stops_with_the_runtime(tmp_path):
    path = str(tmp_path / "s")
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init([])
        c = cv.OLTPConnectionImpl.connect({path!r}, dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
            enableCheckpoint=True, checkpointThreshold=100, checkpointInterval=31536000))
        t = c.create_table("t", types={{"k": "INT"}}, primary="k", secondary=[])
        with c:
            cv._global_exec("insert into t values (7)")
            print(cv._global_exec("exec k from t")[0])
        print(c.session().exec("exec count(*) from t"))
        cv.cr_uninit()
        for call in (lambda: c.list_table(), lambda: c.sql("exec count(*) from t"), lambda: c.begin_transaction(),
                     lambda: t.to_pandas()):
            try:
                call()
                print("used")
            except Exception as e:
                print(e)
    """)
    lines = out.splitlines()
    assert lines[:2] == ["7", "1"]
    assert all("The engine runtime has been stopped." in line for line in lines[2:]), lines


def test_a_close_that_cannot_write_its_snapshot_raises_and_keeps_the_commits(tmp_path):
    # Without a log, closing writes the commits since the last snapshot to a new one. A
    # file size limit makes that write fail as a full disk would.
    path = str(tmp_path / "store")
    out = run_python(f"""
        import gc, os, resource, signal, sys
        import _corvalithcpp as cv
        from oltp_support import options
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}])
        sys.unraisablehook = lambda failure: print(type(failure.exc_value).__name__, failure.exc_value)
        connect = lambda: cv.OLTPConnectionImpl.connect({path!r}, options(enableWAL=False))
        insert = lambda c, first, last: c.sql(f"tableInsert(objByName(`t), table({{first}}..{{last}} as k, rand(1.0, {{last - first + 1}}) as x))")
        c = connect()
        c.create_table("t", types={{"k": "LONG", "x": "DOUBLE"}}, primary="k", secondary=[])
        insert(c, 0, 999)
        del c  # closes: a snapshot of 1,000 rows
        gc.collect()
        snapshots = sorted(os.listdir({path!r}))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        unlimited = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100 << 10, unlimited[1]))
        # The last connection goes: the failure goes to sys.unraisablehook, and the store
        # stays open with its commits.
        c = connect()
        insert(c, 1000, 20999)
        del c
        gc.collect()
        print(sorted(os.listdir({path!r})) == snapshots)
        c = connect()
        print(c.sql("exec count(*) from t").to_python())
        # Once the disk takes it, the next close writes them.
        resource.setrlimit(resource.RLIMIT_FSIZE, unlimited)
        del c
        gc.collect()
        print(sorted(os.listdir({path!r})) != snapshots)
        snapshots = sorted(os.listdir({path!r}))
        # The runtime stops: cr_uninit raises it once everything stopped.
        c = connect()
        insert(c, 21000, 40999)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100 << 10, unlimited[1]))
        try:
            cv.cr_uninit()
        except RuntimeError as e:
            print("RuntimeError", e)
        print(sorted(os.listdir({path!r})) == snapshots)
    """)
    failure = f"Closing the store {path} failed: Writing '{path}/.snapshot-"
    lines = out.splitlines()
    assert len(lines) == 6, out
    assert lines[0].startswith("RuntimeError " + failure) and lines[0].endswith("' failed: File too large.")
    assert lines[1:4] == ["True", "21000", "True"]
    assert lines[4].startswith("RuntimeError The engine runtime stopped, but stopping failed: " + failure)
    assert lines[5] == "True"
    # The last snapshot written holds its rows.
    out = run_python(f"""
        import _corvalithcpp as cv
        from oltp_support import options
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}])
        c = cv.OLTPConnectionImpl.connect({path!r}, options(enableWAL=False))
        print(c.sql("exec count(*), sum(k) from t").to_pandas().values.tolist())
    """)
    assert out.split() == ["[[21000,", "220489500]]"]
