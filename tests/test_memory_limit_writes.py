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
