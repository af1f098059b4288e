"""Writes to tables, databases and stores at the memory limit (-maxMemSize): a write
happens whole, and what it stored survives a restart, or it is refused with MemoryError
and changes nothing. Each case runs in interpreters of its own; a restart is a new one."""
import os

import pytest

from conftest import run_python

# A child's start: the runtime with a quarter of a gigabyte, at the test's home.
START = """
    import os
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit, free_fill
    from oltp_support import options
    cv.pyobjs_init()
    cv.cr_init(["-home", {home!r}, "-maxMemSize", "0.25"])
    s = cv.Session()

    def files(path):
        return sorted(os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs + [""])

    def attempt(run, script):
        try:
            run(script)
            print("done")
        except MemoryError as e:
            print("MemoryError" if "-maxMemSize" in str(e) else e)
"""

# 1,200,000 rows of 20 bytes: 24 MB, three times the room the limit leaves.
ROWS = 1_200_000
SOURCE = f"n = {ROWS}; src = table(int(0..(n - 1)) % 2 as p, long(0..(n - 1)) as k, rand(1.0, n) as x)"
COLUMNS = "`p`k`x, [INT, LONG, DOUBLE]"

# Each kind of table: the script that makes `t` (in the session the appends run in).
TABLES = {
    "in-memory": f"t = table(1:0, {COLUMNS})",
    "keyed": f"t = keyedTable(`k, 1:0, {COLUMNS})",
    "indexed": f"t = indexedTable(`k, 1:0, {COLUMNS})",
    "stream": f"t = streamTable(1:0, {COLUMNS})",
    "database": f"db = database('dfs://refused', VALUE, 0..1); "
                f"t = db.createPartitionedTable(table(1:0, {COLUMNS}), `t, `p)",
    "store": "t = objByName(`t)",
}


@pytest.mark.parametrize("kind", TABLES)
def test_an_append_refused_by_the_limit_raises_memory_error_and_keeps_no_row(tmp_path, kind):
    home = str(tmp_path)
    store = kind == "store"
    out = run_python(START.format(home=home) + f"""
    if {store}:
        c = cv.OLTPConnectionImpl.connect(os.path.join({home!r}, "store"), options())
        c.create_table("t", types={{"p": "INT", "k": "LONG", "x": "DOUBLE"}}, primary="k", secondary=[])
        w = c.session()
    else:
        w = s
    w.exec({TABLES[kind]!r})
    w.exec({SOURCE!r})
    before = files(os.path.join({home!r}, "data"))
    held = fill_to_limit(s, room=8 << 20)
    for way in ["t.append!(src)", "tableInsert(t, src)"]:
        attempt(w.exec, way)
        print(w.exec("exec count(*) from t").to_python())
    # No partition, file or commit-log entry either.
    print(files(os.path.join({home!r}, "data")) == before)
    free_fill(s, held)
    attempt(w.exec, "tableInsert(t, src)")
    print(w.exec("exec count(*) from t").to_python())
    """)
    assert out.split() == ["MemoryError", "0"] * 2 + ["True", "done", str(ROWS)]
    if kind == "database":
        # The refused appends left nothing that a restart finds.
        out = run_python(START.format(home=home) + """
    print(s.exec("exec count(*) from loadTable('dfs://refused', `t)").to_python())
    """)
        assert out.split() == [str(ROWS)]


# Each partition scheme: the database (`db`) and the partition columns; every row of a
# batch lies in one partition (p = 1, and an even k in the hash level).
SCHEMES = {
    "VALUE": ("database('dfs://c', VALUE, 0..3, NULL, '{engine}')", "`p"),
    "RANGE": ("database('dfs://c', RANGE, 0 2 4, NULL, '{engine}')", "`p"),
    "HASH": ("database('dfs://c', HASH, [INT, 4], NULL, '{engine}')", "`p"),
    "LIST": ("database('dfs://c', LIST, [[0, 1], [2, 3]], NULL, '{engine}')", "`p"),
    "COMPO": ("database('dfs://c', COMPO, [database('', VALUE, 0..3), database('', HASH, [LONG, 2])], NULL, '{engine}')",
              "`p`k"),
}
# Each engine: what createPartitionedTable takes after the partition columns.
ENGINES = {"OLAP": "", "TSDB": ", NULL, `k", "PKEY": ", NULL, NULL, NULL, `p`k"}
BATCH = 50_000


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("engine", ENGINES)
def test_the_compaction_after_an_accepted_append_is_not_refused_by_the_limit(tmp_path, engine, scheme):
    home = str(tmp_path)
    database, partition_columns = SCHEMES[scheme]
    out = run_python(START.format(home=home) + f"""
    s.exec("db = {database.format(engine=engine)}; "
           "t = db.createPartitionedTable(table(1:0, {COLUMNS}), `t, {partition_columns}{ENGINES[engine]}); "
           "def batch(i) {{ return table(take(1, {BATCH}) as p, 2 * (i * {BATCH} + (0..{BATCH - 1})) as k, "
           "rand(1.0, {BATCH}) as x) }}")
    for i in range(15):
        s.exec(f"t.append!(batch({{i}}))")
    s.exec("last = table(1 as p, 2l * 15 * {BATCH} as k, 1.0 as x)")
    # The 16th append, one row, with more room each time: refused while there is too
    # little for it (and then nothing stored: no partition, file or commit-log entry),
    # then accepted, although the room left beside it does not cover the compaction of
    # the partition's 16 files that follows it. One row needs little room: the table's
    # rows are not read for it.
    before = files(os.path.join({home!r}, "data"))
    held = fill_to_limit(s, fine=16 << 20)
    attempts = 0
    while True:
        attempts += 1
        free_fill(s, held[-32:])  # 2 MB more room (the last 16 MB of it)
        del held[-32:]
        try:
            s.exec("t.append!(last)")
            outcome = "done"
        except MemoryError:
            outcome = "refused"
        if outcome == "refused" and files(os.path.join({home!r}, "data")) != before:
            outcome = "left-files"
        if outcome != "refused" or not held:
            break
    free_fill(s, held)
    rows = s.exec("exec count(*) from t").to_python()
    print(outcome, attempts, rows)
    """)
    assert out.split() == ["done", "1", str(15 * BATCH + 1)]
    # Committed once, and compacted.
    out = run_python(START.format(home=home) + """
    print(s.exec("exec count(*) from loadTable('dfs://c', `t)").to_python())
    print(len([f for d, _, fs in os.walk(os.path.join(HOME, "data", "c", "t")) for f in fs if f.endswith(".parquet")]))
    """.replace("HOME", repr(home)))
    assert out.split() == [str(15 * BATCH + 1), "1"]


def test_save_table_replaces_a_table_whole_or_not_at_all(tmp_path):
    home = str(tmp_path)
    old, new = 1_000_000, 800_000
    rows = "table(int(0..({n} - 1)) % 2 as p, long(0..({n} - 1)) * {m} as k, rand(1.0, {n}) as x)"
    read = "print([s.exec(f\"exec {f} from loadTable('dfs://d', `dim)\").to_python() for f in ('count(*)', 'sum(k)')])"
    # Refused at the limit: the old rows stay, also after a restart.
    out = run_python(START.format(home=home) + f"""
    s.exec("db = database('dfs://d', VALUE, 0..1); saveTable(db, {rows.format(n=old, m=1)}, `dim)")
    s.exec("t2 = {rows.format(n=new, m=3)}")
    held = fill_to_limit(s, room=8 << 20)
    attempt(s.exec, "saveTable(db, t2, `dim)")
    free_fill(s, held)
    {read}
    """)
    assert out.splitlines() == ["MemoryError", str([old, old * (old - 1) // 2])]
    # Accepted: the new rows, whole, also after a restart.
    out = run_python(START.format(home=home) + f"""
    {read}
    s.exec("db = database('dfs://d'); saveTable(db, {rows.format(n=new, m=3)}, `dim)")
    {read}
    """)
    expected_new = str([new, 3 * new * (new - 1) // 2])
    assert out.splitlines() == [str([old, old * (old - 1) // 2]), expected_new]
    assert run_python(START.format(home=home) + f"""
    {read}
    """).splitlines() == [expected_new]


def test_a_store_without_a_log_closes_at_the_limit_and_keeps_its_rows(tmp_path):
    home = str(tmp_path)
    path = os.path.join(home, "store")
    out = run_python(START.format(home=home) + f"""
    import gc, sys
    sys.unraisablehook = lambda failure: print(failure.exc_value)
    c = cv.OLTPConnectionImpl.connect({path!r}, options(enableWAL=False))
    c.create_table("t", types={{"k": "LONG", "x": "DOUBLE"}}, primary="k", secondary=[])
    c.sql("tableInsert(objByName(`t), table(0..19999 as k, rand(1.0, 20000) as x))")
    held = fill_to_limit(s)
    del c  # the last connection: the store closes, writing its rows to a snapshot
    gc.collect()
    print("closed")
    """)
    assert out.split() == ["closed"]
    out = run_python(START.format(home=home) + f"""
    c = cv.OLTPConnectionImpl.connect({path!r}, options(enableWAL=False))
    print(c.sql("exec count(*) from t").to_python())
    """)
    assert out.split() == ["20000"]


def test_appends_raced_by_a_fill_of_the_limit_are_stored_whole_or_refused_whole(tmp_path):
    # Another thread takes the limit's room and gives it back, over and over, while small
    # appends go to a database table and to a store with its log.
    home = str(tmp_path)
    path = os.path.join(home, "store")
    out = run_python(START.format(home=home) + f"""
    import threading
    c = cv.OLTPConnectionImpl.connect({path!r}, options())
    c.create_table("t", types={{"k": "LONG", "x": "DOUBLE"}}, primary="k", secondary=[])
    s.exec("db = database('dfs://r', VALUE, 0..3); t = db.createPartitionedTable(table(1:0, `p`k`x, [INT, LONG, DOUBLE]), `t, `p)")
    filler, stop = cv.Session(), threading.Event()

    base = fill_to_limit(s, room=16 << 20)

    def fill():
        # Takes the last 16 MB of room, holds it a little while and gives it back.
        while not stop.is_set():
            held = fill_to_limit(filler)
            stop.wait(0.005)
            free_fill(filler, held)

    racer = threading.Thread(target=fill)
    racer.start()
    stored = {{"database": 0, "store": 0}}
    for i in range(60):
        batch = f"table(take({{i % 4}}, 1000) as p, {{i * 1000}} + (0..999) as k, rand(1.0, 1000) as x)"
        for target, run in [("database", lambda: s.exec(f"t.append!({{batch}})")),
                            ("store", lambda: c.sql(f"tableInsert(objByName(`t), select k, x from {{batch}})"))]:
            try:
                run()
                stored[target] += 1000
            except MemoryError:
                pass
    stop.set()
    racer.join()
    free_fill(s, base)
    print(stored["database"] > 0 and stored["store"] > 0)
    print(s.exec("exec count(*) from t").to_python() == stored["database"],
          c.sql("exec count(*) from t").to_python() == stored["store"])
    print(stored["database"], stored["store"])
    """)
    lines = out.splitlines()
    assert lines[:2] == ["True", "True True"], out
    database, store = lines[2].split()
    out = run_python(START.format(home=home) + f"""
    c = cv.OLTPConnectionImpl.connect({path!r}, options())
    print(s.exec("exec count(*) from loadTable('dfs://r', `t)").to_python(), c.sql("exec count(*) from t").to_python())
    """)
    assert out.split() == [database, store]
