"""Damaged storage is named, never read as data. Single-bit changes at many offsets of a
database table's data file and commit log, an OLTP store's write-ahead log and a
persisted stream table's log each give an error that names the file, or exactly the
committed data; what a crash leaves at the end of a log (a torn tail) is the end of the
log; and recovering up to a damage the documented way keeps every record before it."""
import gc
import glob
import os
import time

import pyarrow.parquet as pq
import pytest

import _corvalithcpp as cv
from conftest import flipped, restarted_at_home
from oltp_support import options


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    started = restarted_at_home(tmp_path_factory, "integrity")
    path = next(started)
    cv.pyobjs_init()
    yield path
    next(started, None)


def restart(home):
    """A fresh runtime: databases are opened (and their logs replayed) again."""
    cv.cr_uninit()
    cv.cr_init(["-home", str(home)])
    cv.pyobjs_init()


def spread(size, count):
    """`count` offsets spread over a file of `size` bytes, each with a bit of its own."""
    step = max(1, size // count)
    return [(offset, offset % 8) for offset in range(0, size, step)]


def outcome(read, expected, path):
    """"error" when `read` fails naming `path`, "same" when it gives `expected`;
    anything else fails the test."""
    try:
        got = read()
    except RuntimeError as e:
        assert path in str(e), str(e)
        return "error"
    assert got == expected
    return "same"


def sweep(path, count, read, expected, check=lambda: None):
    """The outcomes of `read` with one bit changed at each of `count` offsets spread over
    the file at `path` (put back after each); `check` runs with each change in place,
    and the change must leave the file's size as it was (nothing cut off)."""
    size = os.path.getsize(path)
    outcomes = set()
    for offset, bit in spread(size, count):
        with flipped(path, offset, bit):
            outcomes.add(outcome(read, expected, path))
            check()
            assert os.path.getsize(path) == size, offset
    return outcomes


def make_table(s, name, commits, rows):
    """A database table of `commits` appends of `rows` rows, one file each."""
    s.exec(f"""
        db = database("dfs://{name}", VALUE, 1..{commits})
        t = table(1 2 as p, 1 2 as step, 1.0 2.0 as v, `a`b as sym)
        pt = createPartitionedTable(db, t, "t", "p")
    """)
    for c in range(1, commits + 1):
        s.exec(f"append!(pt, table(take({c}, {rows}) as p, (1..{rows}) + {c * 10000} as step, "
               f"double(1..{rows}) / {c} as v, symbol(string((1..{rows}) % 7)) as sym))")


def table_rows(s, name):
    return s.exec(f'select * from loadTable("dfs://{name}", "t") order by step').to_pandas().to_dict("list")


def test_a_changed_bit_in_a_data_file_is_named_never_read(home):
    s = cv.Session()
    make_table(s, "integrity_data", 1, 2000)
    expected = table_rows(s, "integrity_data")
    assert sum(expected["step"]) == 2000 * 10000 + 2001000
    [path] = glob.glob(str(home / "data" / "integrity_data" / "t" / "*" / "part-*.parquet"))
    # pyarrow, which checks the pages' CRC-32, reads the file as written.
    assert pq.read_table(path, page_checksum_verification=True).num_rows == 2000
    # The file's CRC32C in the commit log catches every changed bit.
    assert sweep(path, 300, lambda: table_rows(s, "integrity_data"), expected) == {"error"}
    assert table_rows(s, "integrity_data") == expected


def test_a_changed_bit_in_one_of_many_files_read_at_once_is_named(home):
    # Files read on every core, one after another on each thread: the damaged one is
    # named whichever thread reads it, and the others' buffers carry nothing over.
    s = cv.Session()
    make_table(s, "integrity_many", 24, 3000)
    query = 'select sum(v) as v, count(*) as n from loadTable("dfs://integrity_many", "t") group by sym'
    read = lambda: s.exec(query).to_pandas().sort_values("sym").to_dict("list")  # noqa: E731
    expected = read()
    assert sum(expected["n"]) == 24 * 3000
    paths = sorted(glob.glob(str(home / "data" / "integrity_many" / "t" / "*" / "part-*.parquet")))
    assert len(paths) == 24
    for path in (paths[0], paths[11], paths[-1]):
        assert sweep(path, 12, read, expected) == {"error"}
    assert read() == expected


def test_a_changed_bit_in_a_page_fails_other_readers_too(home):
    s = cv.Session()
    make_table(s, "integrity_pages", 1, 500)
    [path] = glob.glob(str(home / "data" / "integrity_pages" / "t" / "*" / "part-*.parquet"))
    metadata = pq.ParquetFile(path).metadata
    column = metadata.row_group(0).column(1)  # step: its one data page
    with flipped(path, column.data_page_offset + column.total_compressed_size - 3, 2):
        with pytest.raises(OSError, match="CRC"):
            pq.read_table(path, page_checksum_verification=True)


def test_a_changed_bit_in_a_commit_log_is_named_and_leaves_every_file(home):
    s = cv.Session()
    make_table(s, "integrity_log", 5, 50)
    expected = table_rows(s, "integrity_log")
    table_dir = home / "data" / "integrity_log" / "t"
    [log] = glob.glob(str(table_dir / "_log" / "log-*.log"))
    files = sorted(glob.glob(str(table_dir / "*" / "part-*.parquet")))
    assert len(files) == 5
    def reopened():
        restart(home)
        return table_rows(cv.Session(), "integrity_log")

    def no_append_goes_past_it():
        # An append would remove the files that only later commits name.
        with pytest.raises(RuntimeError, match="damaged at offset"):
            cv.Session().exec('append!(loadTable("dfs://integrity_log", "t"), table(1 as p, 0 as step, 0.0 as v, `z as sym))')
        assert sorted(glob.glob(str(table_dir / "*" / "part-*.parquet"))) == files

    assert sweep(log, 40, reopened, expected, no_append_goes_past_it) == {"error"}
    restart(home)
    assert table_rows(cv.Session(), "integrity_log") == expected


def test_recovering_a_commit_log_up_to_the_damage_keeps_the_commits_before_it(home):
    s = cv.Session()
    make_table(s, "integrity_recover", 5, 20)
    table_dir = home / "data" / "integrity_recover" / "t"
    [log] = glob.glob(str(table_dir / "_log" / "log-*.log"))
    # The third commit's record is damaged; the error names where.
    offsets = record_offsets(log)
    with open(log, "r+b") as f:
        f.seek(offsets[2] + 12)
        f.write(b"\xff")
    restart(home)
    s = cv.Session()
    with pytest.raises(RuntimeError) as info:
        table_rows(s, "integrity_recover")
    assert f"The log file '{log}' is damaged at offset {offsets[2]} (a record checksum does not match)" in str(info.value)
    # The documented recovery: truncate the file there. The table then holds the first
    # two commits, and files of the later ones go at the next open.
    os.truncate(log, offsets[2])
    os.remove(table_dir.parent / "_LOCK")
    restart(home)
    s = cv.Session()
    assert s.exec('sort(distinct(exec p from loadTable("dfs://integrity_recover", "t")))').to_list() == [1, 2]
    s.exec('append!(loadTable("dfs://integrity_recover", "t"), table(9 as p, 9 as step, 9.0 as v, `z as sym))')
    assert sorted(os.path.basename(d) for d in glob.glob(str(table_dir / "[0-9]*"))
                  if glob.glob(os.path.join(d, "part-*"))) == ["1", "2", "9"]


def record_offsets(path):
    """The offsets of the records of a log segment (after its 8-byte header)."""
    data = open(path, "rb").read()
    offsets, at = [], 8
    while at < len(data):
        offsets.append(at)
        at += 8 + int.from_bytes(data[at:at + 4], "little")
    return offsets


def open_store(path, **changes):
    return cv.OLTPConnectionImpl.connect(path, options(**changes))


def store_rows(path):
    """The rows of the store's table, read by a read-only open that is closed again."""
    conn = open_store(path, readOnly=True)
    try:
        return conn.sql("select * from t order by k").to_pandas().to_dict("list")
    finally:
        del conn
        gc.collect()


def test_a_changed_bit_in_the_write_ahead_log_is_named_never_dropped(home, tmp_path):
    path = str(tmp_path / "store")
    conn = open_store(path)
    conn.create_table("t", types={"k": "INT", "v": "STRING"}, primary="k", secondary=[])
    for i in range(100):
        conn.sql(f"insert into t values ({i}, 'v{i}')")
    del conn
    gc.collect()
    expected = store_rows(path)
    assert expected["k"] == list(range(100))
    [wal] = glob.glob(os.path.join(path, "wal-*.log"))
    assert sweep(wal, 60, lambda: store_rows(path), expected) == {"error"}
    # A writable open refuses too, and changes nothing.
    early = record_offsets(wal)[3] + 9
    size = os.path.getsize(wal)
    with flipped(wal, early, 4):
        with pytest.raises(RuntimeError, match=f"The log file '{wal}' is damaged at offset {early - 9} "):
            open_store(path)
        assert os.path.getsize(wal) == size
    # What a crash leaves, the first bytes of the last commit, is the end of the log:
    # the store opens without that commit and goes on.
    last = record_offsets(wal)[-1]
    os.truncate(wal, last + 11)
    conn = open_store(path)
    assert conn.sql("exec count(*) from t") == 99
    conn.sql("insert into t values (500, 'after')")
    del conn
    gc.collect()
    assert store_rows(path)["k"] == list(range(99)) + [500]


def test_a_damaged_snapshot_whose_commits_left_the_log_is_named(home, tmp_path):
    path = str(tmp_path / "store")
    conn = open_store(path, checkpointThreshold=0)
    conn.create_table("t", types={"k": "INT", "v": "STRING"}, primary="k", secondary=[])
    # The checkpointer writes snapshots and drops the log segments they cover.
    for i in range(400):
        conn.sql(f"insert into t values ({i}, 'v{i}')")
        if not os.path.exists(os.path.join(path, "wal-1.log")):
            break
        time.sleep(0.02)
    assert not os.path.exists(os.path.join(path, "wal-1.log"))
    del conn
    gc.collect()
    [snapshot] = glob.glob(os.path.join(path, "snapshot-*.snap"))
    expected = store_rows(path)
    with flipped(snapshot, os.path.getsize(snapshot) // 2, 1):
        with pytest.raises(RuntimeError, match=f"The snapshot '{snapshot}' of the store .* is damaged"):
            store_rows(path)
    assert store_rows(path) == expected


def stream_rows(name):
    """Re-enables the persistence of stream table `name` (sharing it anew) and gives its
    ids and values, then lets it go again."""
    s = cv.Session()
    s.exec(f't = streamTable(1000:0, `id`v, [LONG, DOUBLE]); share(t, "{name}")')
    try:
        s.exec(f"enableTablePersistence({name}, false, false, 100000)")
        return s.exec(f"select * from {name}").to_pandas().to_dict("list"), int(s.exec(f"getPersistenceMeta({name})[`totalSize]"))
    finally:
        s.exec(f'try {{ disableTablePersistence({name}) }} catch(e) {{}}; undef("{name}", SHARED)')


def test_a_changed_bit_in_a_stream_table_log_is_named_and_destroys_nothing(home):
    name = "integrity_stream"
    s = cv.Session()
    s.exec(f"""
        t = streamTable(1000:0, `id`v, [LONG, DOUBLE]); share(t, "{name}")
        enableTablePersistence({name}, false, false, 100000)
        for (i in 0..9) append!({name}, table(((0..9) + i * 10) as id, double(0..9) / (i + 1) as v))
        disableTablePersistence({name}); undef("{name}", SHARED)
    """)
    expected = stream_rows(name)
    assert expected[1] == 100
    [log] = glob.glob(str(home / "streams" / name / "data-*.log"))
    def nothing_set_aside():  # so no id is given twice
        assert sorted(os.listdir(os.path.dirname(log))) == sorted(["schema", os.path.basename(log)])

    assert sweep(log, 60, lambda: stream_rows(name), expected, nothing_set_aside) == {"error"}
    assert stream_rows(name) == expected
