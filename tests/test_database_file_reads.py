"""A database table read whole is read a file at a time when it has at least a file for
each thread, and a row group at a time otherwise: both give the same rows in the same
order, for columns of fixed width, symbols and texts, nulls included, whether the rows
merge on read or not, and a damaged file among many is named, never read. A filtered
read keeps no file open whose row groups the statistics all rule out."""
import glob
import os
import subprocess
import sys

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, flipped, restarted_at_home

FILES_PER_APPEND = 3  # one per partition
APPENDS = 4


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    # Two threads: a table of two files or more is read a file at a time.
    path = tmp_path_factory.mktemp("filereads")
    cv.cr_uninit()
    cv.cr_init(["-home", str(path), "-workerNum", "2"])
    cv.pyobjs_init()
    yield path
    cv.cr_uninit()
    cv.cr_init([])


def make_table(s, name, engine):
    """APPENDS appends over three partitions (a file each), of 2,000 rows each; the
    in-memory copy `mem` holds the rows appended, in order."""
    sort = ', `sym`ts, ALL' if engine == "TSDB" else ""
    s.exec(f"""
        db = database("dfs://{name}", VALUE, 1..3, NULL, "{engine}")
        pt = createPartitionedTable(db, table(1:0, `p`ts`sym`name`v`q, [INT, TIMESTAMP, SYMBOL, STRING, DOUBLE, INT]),
                                    "t", "p", NULL{sort})
        mem = table(1:0, `p`ts`sym`name`v`q, [INT, TIMESTAMP, SYMBOL, STRING, DOUBLE, INT])
        n = 2000
        for (k in 0..{APPENDS - 1}) {{
            i = (0..(n - 1)) + k * n
            b = table(i % 3 + 1 as p, 2024.01.02T00:00:00.000 + (i * 7919) % 100000 as ts,
                      symbol("s" + string(i % 13)) as sym, "text" + string(i % 101) as name,
                      iif(i % 17 == 0, double(NULL), i / 8.0) as v, iif(i % 19 == 0, int(NULL), i) as q)
            append!(pt, b)
            mem.append!(b)
        }}
    """)


def rows_of(s, query):
    return s.exec(query).to_pandas().astype(str).values.tolist()


@pytest.mark.parametrize("engine", ["OLAP", "TSDB"])
def test_a_table_read_a_file_at_a_time_gives_the_rows_a_row_group_at_a_time_gives(home, engine):
    s = cv.Session()
    make_table(s, f"file_reads_{engine}", engine)
    s.exec("clearAllCache()")
    by_file = rows_of(s, "select * from pt")
    # A condition that no statistics test and every file meets: read a row group at a time.
    s.exec("clearAllCache()")
    by_group = rows_of(s, "select * from pt where p in [1, 2, 3]")
    assert len(by_file) == APPENDS * 2000
    assert by_file == by_group
    assert sorted(by_file) == sorted(rows_of(s, "select * from mem"))
    # One file alone is read a row group at a time; the columns kept after reading every
    # file answer the next read.
    one = rows_of(s, "select * from pt where p = 2")
    assert one == [r for r in by_file if r[0] == "2"]
    assert rows_of(s, "select * from pt") == by_file
    assert rows_of(s, "select sym, v from pt") == [[r[2], r[4]] for r in by_file]


def test_a_damaged_file_among_many_read_a_file_at_a_time_is_named(home):
    s = cv.Session()
    make_table(s, "file_reads_damaged", "OLAP")
    paths = sorted(glob.glob(str(home / "data" / "file_reads_damaged" / "t" / "**" / "part-*.parquet"), recursive=True))
    assert len(paths) == FILES_PER_APPEND * APPENDS
    expected = rows_of(s, "select * from pt")
    for path in (paths[0], paths[len(paths) // 2], paths[-1]):
        with flipped(path, 100, 4):
            s.exec("clearAllCache()")
            with pytest.raises(RuntimeError, match=f"The file '{path}' is damaged: its CRC32C is "):
                s.exec("select q from pt")
    s.exec("clearAllCache()")
    assert rows_of(s, "select * from pt") == expected


# Run in a process of its own: a table of many small files, each a partition of its own,
# read with its open files capped well below their number.
MANY_FILES_CHILD = """
import os, resource, sys
import _corvalithcpp as cv
cv.pyobjs_init()
cv.cr_init(["-home", sys.argv[1], "-workerNum", "2"])
s = cv.Session()
files = int(sys.argv[2])
s.exec(f'''
    db = database("dfs://many_files", VALUE, 1..{files}, NULL, "{sys.argv[3]}")
    pt = createPartitionedTable(db, table(1:0, `p`v`name, [INT, DOUBLE, STRING]), "t", "p", NULL{sys.argv[4]})
    p = 1..{files}
    append!(pt, table(p, double(p) as v, "n" + string(p) as name))
''')
s.exec("clearAllCache()")
open_now = len(os.listdir("/proc/self/fd"))
cap = open_now + 24
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (cap, hard))
for where in sys.argv[5:]:
    s.exec("clearAllCache()")
    rows = s.exec(f"select p, v, name from pt where {where}").to_pandas().values.tolist()
    print(where, "|", sorted(r[0] for r in rows), flush=True)
"""


@pytest.mark.parametrize("engine, sort", [("OLAP", ""), ("TSDB", ", `p, ALL")])
def test_files_that_statistics_rule_out_are_not_kept_open_while_others_are_read(tmp_path, engine, sort):
    files = 300
    wheres = {
        f"v > {files - 3}": [files - 2, files - 1, files],  # all but three files ruled out
        "v < 2.5 or v > 1000": [1, 2],
        f"v > {files}": [],  # every file ruled out
        "v between 150:151, name != 'n150'": [151],
    }
    out = subprocess.run([sys.executable, "-c", MANY_FILES_CHILD, str(tmp_path), str(files), engine, sort, *wheres],
                         cwd=ROOT, env=dict(os.environ, PYTHONPATH=MODULE_DIR), capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [f"{w} | {rows}" for w, rows in wheres.items()]
