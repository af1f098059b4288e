"""Partitioned databases on disk: tables of every storable type survive appends and a
new process exactly, their Parquet files read the same in pyarrow, rows land in the
partitions their scheme names, TSDB and PKEY tables resolve duplicates, names and
misuse are refused with clear messages."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq
import pytest
import xxhash

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, restarted_at_home


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    """The runtime restarted with a home of its own: databases go under <home>/data."""
    yield from restarted_at_home(tmp_path_factory, "dbhome")


@pytest.fixture
def s(home):
    cv.pyobjs_init()
    return cv.Session()


_counter = [0]


def fresh(prefix):
    _counter[0] += 1
    return f"{prefix}{_counter[0]}"


def error_of(s, script):
    with pytest.raises(Exception) as e:
        s.exec(script)
    return str(e.value)


def run_child(home, code):
    """Runs `code` in a new interpreter on the same home; returns what it printed."""
    prologue = f"import _corvalithcpp as cv\ncv.pyobjs_init()\ncv.cr_init(['-home', {str(home)!r}])\ns = cv.Session()\n"
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    out = subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(code)], cwd=ROOT, env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


def part_files(directory):
    return sorted(os.path.relpath(os.path.join(d, f), directory)
                  for d, _, files in os.walk(directory) for f in files if f.endswith(".parquet"))


# One column of every storable type, each with a null.
EVERY_TYPE = """
t = table(
    [true, NULL, false] as b, cast([1, NULL, -7], CHAR) as c, cast([1, NULL, -300], SHORT) as h,
    [1, 2, 3] as i, cast([1, NULL, -3], LONG) * 4294967296 as l,
    [2024.01.02, NULL, 1969.12.31] as d, [2024.01M, NULL, 1999.12M] as m, [13:30:00.001, NULL, 00:00:00.000] as tm,
    [13:30m, NULL, 00:01m] as mi, [13:30:00, NULL, 23:59:59] as sec,
    [2024.01.02T13:30:00, NULL, 1960.01.01T00:00:01] as dt,
    [2024.01.02T13:30:00.123, NULL, 1960.01.01T00:00:00.001] as ts,
    [13:30:00.000000001, NULL, 00:00:00.000000002] as nt,
    [2024.01.02T13:30:00.000000001, NULL, 1969.12.31T23:59:59.999999999] as nts,
    datehour([2024.01.02T13:00:00, NULL, 2024.01.03T00:00:00]) as dh,
    cast([1.5, NULL, -2.25], FLOAT) as f, [1.5, NULL, 1e-300] as x,
    symbol(["a", "", "b"]) as sym, ["a", "", "h\u00e9llo"] as str, blob(["a", "", "xyz"]) as bl,
    uuid(["5d212a78-cc48-e3b1-4235-b4d91473ee87", "", "00000000-0000-0000-0000-000000000001"]) as u,
    ipaddr(["192.168.1.1", "", "10.0.0.1"]) as ip, int128(["e1671797c52e15f763380b45e841ec32", "", "e1671797c52e15f763380b45e841ec33"]) as i128,
    complex(1 NULL 2, 3 NULL 4) as cx, point(1 NULL 2, 3 NULL 4) as pt,
    decimal32(["1.25", NULL, "-9.5"], 3) as d32, decimal64(["1.25", NULL, "-123456789.5"], 7) as d64,
    decimal128(["1.25", NULL, "-12345678901234567890.5"], 12) as d128,
    arrayVector([2, 2, 4], [1, 2, NULL, 5]) as av)
"""


def test_every_type_round_trips_through_a_new_process_and_pyarrow(s, home):
    name = fresh("types")
    s.exec(EVERY_TYPE)
    s.exec(f"""
        db = database("dfs://{name}", VALUE, 1 2 3)
        pt = createPartitionedTable(db, t, "all", "i")
        for (k in 1..3) append!(pt, select * from t where i = k)
    """)
    # A new process reads back exactly what was appended: types, scales, nulls, values.
    compare = """
        back = select * from loadTable("dfs://NAME", "all") order by i
        same = array(BOOL, 0)
        for (c in columnNames(t)) same.append!(eqObj(t[c], back[c]))
        same.append!(all(schema(back).colDefs.typeString == schema(t).colDefs.typeString))
        same
    """.replace("NAME", name)
    out = run_child(home, f"s.exec({EVERY_TYPE!r})\nprint(s.exec({compare!r}).to_list())\n")
    width = len(s.exec("columnNames(t)").to_list())
    assert out.strip() == str([True] * (width + 1)), out
    assert s.exec(compare).to_list() == [True] * (width + 1)
    # pyarrow reads every committed file with the same values and nulls.
    directory = home / "data" / name / "all"
    files = part_files(directory)
    assert len(files) == 3
    arrow = pa.concat_tables([pq.ParquetFile(directory / f).read() for f in files]).sort_by("i")

    def column(name):
        return arrow.column(name).to_pylist()

    assert column("b") == [True, None, False]
    assert column("c") == [1, None, -7]
    assert column("sym") == ["a", None, "b"]
    assert column("str") == ["a", None, "h\u00e9llo"]
    assert column("bl") == [b"a", None, b"xyz"]
    assert [str(v) if v else None for v in column("u")] == ["5d212a78-cc48-e3b1-4235-b4d91473ee87", None,
                                                            "00000000-0000-0000-0000-000000000001"]
    assert [str(v) if v is not None else None for v in column("d64")] == ["1.2500000", None, "-123456789.5000000"]
    assert [str(v) if v is not None else None for v in column("d128")] == ["1.250000000000", None,
                                                                          "-12345678901234567890.500000000000"]
    assert str(column("ts")[2]) == "1960-01-01 00:00:00.001000"
    assert arrow.column("nts").cast(pa.int64()).to_pylist()[0] == 1704202200000000001
    assert arrow.column("nt").cast(pa.int64()).to_pylist() == [48600000000001, None, 2]
    assert column("d") == [pd.Timestamp("2024-01-02").date(), None, pd.Timestamp("1969-12-31").date()]
    assert column("av") == [[1, 2], None, [None, 5]]
    for name_ in arrow.column_names:
        if name_ not in ("i", "av"):
            assert arrow.column(name_).is_null().to_pylist() == [False, True, False], name_
    # pyarrow.dataset reads the tree as a hive dataset: every column comes from the files.
    dataset = ds.dataset(str(directory), format="parquet", partitioning="hive")
    assert dataset.to_table(filter=ds.field("i") == 2).num_rows == 1
    assert sorted(dataset.to_table(columns=["i"]).column("i").to_pylist()) == [1, 2, 3]


def test_rows_land_in_the_partitions_their_scheme_names(s, home):
    name = fresh("route")
    s.exec(f"""
        t = table(2024.01.02T09:30:00.000 2024.01.02T15:00:00.000 2024.01.03T10:00:00.000 as ts,
                  `AAPL`MSFT`IBM as sym, 1.0 2.0 3.0 as px)
        byDay = createPartitionedTable(database("dfs://{name}d", VALUE, [2024.01.02]), t, "q", "ts")
        append!(byDay, t)
        bySym = createPartitionedTable(database("dfs://{name}h", HASH, [SYMBOL, 10]), t, "q", "sym")
        append!(bySym, t)
        both = createPartitionedTable(database("dfs://{name}c", COMPO,
                   [database("", VALUE, [2024.01.02]), database("", HASH, [SYMBOL, 10])]), t, "q", `ts`sym)
        append!(both, t)
    """)
    data = home / "data"
    assert sorted(os.listdir(data / f"{name}d" / "q")) == ["2024-01-02", "2024-01-03", "_log", "_table.meta"]
    buckets = {f"hash{xxhash.xxh64_intdigest(sym.encode(), 0) % 10}" for sym in ("AAPL", "MSFT", "IBM")}
    assert set(os.listdir(data / f"{name}h" / "q")) - {"_log", "_table.meta"} == buckets
    nested = {os.path.dirname(f) for f in part_files(data / f"{name}c" / "q")}
    assert nested == {f"2024-01-02/hash{xxhash.xxh64_intdigest(b'AAPL', 0) % 10}",
                      f"2024-01-02/hash{xxhash.xxh64_intdigest(b'MSFT', 0) % 10}",
                      f"2024-01-03/hash{xxhash.xxh64_intdigest(b'IBM', 0) % 10}"}
    # A RANGE scheme refuses an append with one row outside its boundaries, all of it.
    message = error_of(s, f"""
        r = createPartitionedTable(database("dfs://{name}r", RANGE, 0 10 20), table(1 2 as a, 1.0 2.0 as v), "r", "a")
        append!(r, table(5 15 25 as a, 1.0 2.0 3.0 as v))
    """)
    assert "Value 25 of column 'a' is outside the range partitions." in message
    assert int(s.exec("exec count(*) from r")) == 0
    assert part_files(data / f"{name}r" / "r") == []
    # LIST partitions name the list that holds the value.
    s.exec(f"""
        lst = createPartitionedTable(database("dfs://{name}l", LIST, [`A`B, `C]), table(`A`C as s, 1 2 as v), "l", "s")
        append!(lst, table(`A`B`C as s, 1 2 3 as v))
    """)
    assert {os.path.dirname(f) for f in part_files(data / f"{name}l" / "l")} == {"list0", "list1"}
    assert "outside the list partitions" in error_of(s, "append!(lst, table(`Z as s, 9 as v))")


def test_tsdb_keeps_the_latest_or_earliest_row_per_key_before_and_after_compaction(s, home):
    name = fresh("tsdb")
    s.exec(f"""
        db = database("dfs://{name}", VALUE, [2024.01.01], NULL, "TSDB")
        schemaT = table(take(2024.01.01T09:30:00.000, 0) as ts, take(`A, 0) as sym, take(0.0, 0) as px)
        last = createPartitionedTable(db, schemaT, "last", "ts", NULL, `sym`ts, LAST)
        first = createPartitionedTable(db, schemaT, "first", "ts", NULL, `sym`ts, FIRST)
        every = createPartitionedTable(db, schemaT, "every", "ts", NULL, `sym`ts, ALL)
        def batch(i) {{ return table(2024.01.01T09:31:00.000 2024.01.01T09:30:00.000 as ts, `B`A as sym, double(i) + 0.2 0.1 as px) }}
    """)
    for i in range(1, 16):
        s.exec(f"append!(last, batch({i})); append!(first, batch({i})); append!(every, batch({i}))")
        if i == 2:
            assert s.exec("exec px from last").to_list() == [2.1, 2.2]
            assert s.exec("exec px from first").to_list() == [1.1, 1.2]
    directory = home / "data" / name
    assert len(part_files(directory / "last")) == 15
    for i in (16, 17):
        s.exec(f"append!(last, batch({i})); append!(first, batch({i})); append!(every, batch({i}))")
    # 16 files were compacted into one; the 17th append added a second.
    assert len(part_files(directory / "last")) == 2
    assert s.exec("exec px from last").to_list() == [17.1, 17.2]
    assert s.exec("exec px from first").to_list() == [1.1, 1.2]
    assert s.exec("select count(*) from every").to_pandas().iloc[0, 0] == 34
    assert s.exec("exec sym from every").to_list()[:2] == ["A", "A"]  # sorted by sym, ts
    # PKEY upserts by key.
    s.exec(f"""
        pk = createPartitionedTable(database("dfs://{name}p", HASH, [SYMBOL, 4], NULL, "PKEY"),
                 table(`a as sym, 1 as v), "pk", "sym", NULL, NULL, NULL, `sym)
        append!(pk, table(`a`b`c as sym, 1 2 3 as v))
        append!(pk, table(`a`c as sym, 10 30 as v))
    """)
    assert s.exec("select * from pk order by sym").to_pandas().values.tolist() == [["a", 10], ["b", 2], ["c", 30]]
    # An OLAP table given sortColumns is refused at creation.
    message = error_of(s, f"""createPartitionedTable(database("dfs://{name}o", VALUE, 1 2), table(1 as a), "o", "a", NULL, `a)""")
    assert "An OLAP table takes no sortColumns" in message


@pytest.mark.parametrize("script, message", [
    ('database("dfs://missingdb")', "Database 'dfs://missingdb' does not exist."),
    ('database("dfs://seqdb", SEQ, 4)', "SEQ partitions are not supported."),
    ('database("dfs://oltpdb", VALUE, 1 2, NULL, "OLTP")', "OLTP is not a database engine; use the OLTP store."),
    ('createPartitionedTable(database("dfs://durdb", VALUE, 1 2), table(1 2 as a, duration(["1s", "2s"]) as d), "t", "a")',
     "Column 'd' of type DURATION cannot be stored in a database table."),
    ('database("dfs://../up", VALUE, 1 2)', "Invalid database name 'dfs://../up'."),
    ('database("dfs://a/b", VALUE, 1 2)', "Invalid database name 'dfs://a/b'."),
    ('database("dfs://.hidden", VALUE, 1 2)', "Invalid database name 'dfs://.hidden'."),
    ('createPartitionedTable(database("dfs://namedb", VALUE, 1 2), table(1 2 as a), "../x", "a")', "Invalid table name '../x'."),
    ('createPartitionedTable(database("dfs://namedb2", VALUE, 1 2), table(1 2 as a), ".x", "a")', "Invalid table name '.x'."),
    ('update loadTable("dfs://upd", "t") set a = 1', "Update and delete are not supported on database tables yet."),
    ('delete from loadTable("dfs://upd", "t")', "Update and delete are not supported on database tables yet."),
])
def test_misuse_is_refused_with_its_message_and_creates_nothing(s, home, script, message):
    s.exec('if (!existsDatabase("dfs://upd")) createPartitionedTable(database("dfs://upd", VALUE, 1 2), table(1 2 as a), "t", "a")')
    before = set(os.listdir(home / "data"))
    assert message in error_of(s, script)
    created = set(os.listdir(home / "data")) - before
    assert created <= {"durdb", "namedb", "namedb2"}  # only databases whose table was refused
    assert not any(".." in c or c.startswith(".") for c in created)


def test_database_twice_and_a_symbolic_link_are_refused(s, home, tmp_path):
    name = fresh("twice")
    s.exec(f'database("dfs://{name}", VALUE, 1 2)')
    assert f"Database 'dfs://{name}' already exists." in error_of(s, f'database("dfs://{name}", VALUE, 1 2)')
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, home / "data" / "linked")
    assert "Invalid database name 'dfs://linked'." in error_of(s, 'database("dfs://linked", VALUE, 1 2)')
    assert os.listdir(outside) == []


def test_tables_are_listed_truncated_and_dropped(s, home):
    name = fresh("life")
    s.exec(f"""
        db = database("dfs://{name}", VALUE, 1 2)
        for (n in `zeta`alpha`mid) createPartitionedTable(db, table(1 2 as a, 1.0 2.0 as v), n, "a")
        append!(loadTable(db, "alpha"), table(1 2 as a, 3.0 4.0 as v))
    """)
    assert s.exec("getTables(db)").to_list() == ["zeta", "alpha", "mid"]
    s.exec(f'truncate("dfs://{name}", "alpha")')
    assert int(s.exec("exec count(*) from loadTable(db, `alpha)")) == 0
    s.exec("append!(loadTable(db, `alpha), table(2 as a, 5.0 as v))")
    assert s.exec("exec v from loadTable(db, `alpha)").to_list() == [5.0]
    assert f"Table 'nope' does not exist in database 'dfs://{name}'." in error_of(s, 'dropTable(db, "nope")')
    s.exec('dropTable(db, "zeta")')
    assert s.exec("getTables(db)").to_list() == ["alpha", "mid"]
    assert bool(s.exec(f'existsTable("dfs://{name}", "mid")')) and not bool(s.exec(f'existsTable("dfs://{name}", "zeta")'))
    s.exec(f'dropDatabase("dfs://{name}")')
    assert not (home / "data" / name).exists()
    assert not bool(s.exec(f'existsDatabase("dfs://{name}")'))


def test_sql_reads_and_inserts_through_the_table(s, home):
    name = fresh("sql")
    s.exec(f"""
        db = database("dfs://{name}", VALUE, 2024.01.01 + (0..2))
        pt = createPartitionedTable(db, table(take(2024.01.01T00:00:00.000, 0) as ts, take(`A, 0) as sym, take(0.0, 0) as px), "q", "ts")
        n = 30000
        append!(pt, table(2024.01.01T00:00:00.000 + (0..(n - 1)) * 17280 as ts, take(`A`B`C, n) as sym, double(0..(n - 1)) as px))
        insert into pt values (2024.01.05T12:00:00.000, `Z, -1.0)
        tableInsert(pt, 2024.01.05T13:00:00.000, `Z, -2.0)
    """)
    frame = s.exec("select * from pt").to_pandas()
    assert len(frame) == 30002
    got = s.exec("select sum(px) as total, count(*) as n from pt where date(ts) = 2024.01.02 group by sym order by sym").to_pandas()
    day = frame[frame.ts.dt.date == pd.Timestamp("2024-01-02").date()]
    want = day.groupby("sym").agg(total=("px", "sum"), n=("px", "size")).reset_index()
    assert got["n"].tolist() == want["n"].tolist()
    np.testing.assert_allclose(got["total"], want["total"])
    assert s.exec("exec px from pt where sym = `Z and ts between 2024.01.05T00:00:00.000 : 2024.01.06T00:00:00.000").to_list() == [-1.0, -2.0]
