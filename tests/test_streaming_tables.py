"""Stream tables from Python: creation and conversion, appends, the timestamp and filter
columns, persistence and recovery after a kill, cache purge, and the status records."""
import os
import signal
import subprocess
import sys
import time

import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, run_python


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("stream_home")
    cv.cr_uninit()  # a home of its own, whatever ran before
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield str(home)


_names = iter(range(1_000_000))


def unique(prefix):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def append(table, frame):
    return cv._tableInsert(table, frame)


def test_created_table_keeps_decimal_scale_and_array_column_through_appends():
    t = cv.create_stream_table({"px": ["DECIMAL64", 2], "q": "INT[]"}, 1, 8)
    assert isinstance(t, cv.StreamTable)
    info = t.info()
    assert (info.total_rows, info.rows_in_memory) == (1, 1)
    assert str(t.types["px"]) == "DECIMAL64(2)" and str(t.types["q"]) == "INT[]"
    append(t, cv._global_exec("table(decimal64([1.25, 3.5], 2) as px, arrayVector([2, 3], [1, 2, 3]) as q)"))
    frame = t.to_pandas()
    assert len(frame) == 3
    assert frame["px"][0] is None or pd.isna(frame["px"][0])
    assert [str(v) for v in frame["px"][1:]] == ["1.25", "3.50"]
    assert [list(v) for v in frame["q"][1:]] == [[1, 2], [3]]


@pytest.mark.parametrize("size, capacity", [(2**32 + 5, 0), (0, 2**31)])
def test_counts_beyond_int32_are_refused(size, capacity):
    with pytest.raises(cv.DataError, match="2147483647"):
        cv.create_stream_table({"a": "INT"}, size, capacity)


def test_convert_copies_rows_and_sharing_renames_the_table():
    t = cv.convert_stream_table(pd.DataFrame({"sym": ["a", "b"], "qty": [1, 2]}), {"sym": "SYMBOL"})
    name = unique("conv")
    t.share(name)
    assert t.name == name and t.is_shared
    assert cv._global_exec(f"exec sum(qty) from {name}") == 3
    assert t.info().total_rows == 2
    with pytest.raises(Exception, match=f"A shared object named '{name}' already exists."):
        cv.create_stream_table({"a": "INT"}, 0, 0).share(name)


def test_timestamp_and_filter_columns():
    t = cv.create_stream_table({"sym": "SYMBOL", "qty": "INT", "ts": "TIMESTAMP"}, 0, 0)
    assert t.timestamp_column is None and t.filter_column is None
    assert t.set_timestamp_column("ts").set_filter_column("sym") is t
    assert (t.timestamp_column, t.filter_column) == ("ts", "sym")
    append(t, pd.DataFrame({"sym": ["a"], "qty": [1]}))  # the last column, the timestamp, may be left out
    assert not pd.isna(t.to_pandas()["ts"][0])
    with pytest.raises(Exception, match="Column 'nope' does not exist."):
        t.set_filter_column("nope")
    with pytest.raises(Exception, match="must be TIMESTAMP or NANOTIMESTAMP"):
        t.set_timestamp_column("qty")


def test_persistence_settings_and_their_refusals():
    t = cv.create_stream_table({"ts": "TIMESTAMP", "v": "DOUBLE"}, 0, 0)
    meta = t.persistence_meta()
    assert (meta.persistence_dir, meta.hash_value, meta.asyn_write) == ("", -1, False)
    with pytest.raises(cv.ProgrammingError, match=r"^pre_cache must be an int or None\.$"):
        t.enable_persistence(pre_cache="5")
    with pytest.raises(cv.ProgrammingError, match="The flush mode must be 'async' or 'sync'."):
        t.enable_persistence(flush_mode="SYNC")
    with pytest.raises(cv.DataError, match="must be specified at the same time"):
        t.enable_persistence(cache_purge_time_column="ts")
    with pytest.raises(Exception, match=r"Cache purge needs a size, or a time column with an interval and a retention time\."):
        t.enable_cache_purge()
    t.share(unique("persisted"))
    assert t.enable_persistence(cache_size=1000, cache_purge_time_column="ts") is t
    assert t.is_persisted and t.is_cache_purge
    meta = t.persistence_meta()
    assert meta.persistence_dir.endswith(t.name) and os.path.isdir(meta.persistence_dir)
    assert meta.asyn_write and meta.compress and meta.hash_value >= 0 and meta.retention_minutes == 1440
    assert t.info().cache_size == 1000
    t.disable_persistence()
    assert not t.is_persisted and os.path.isdir(meta.persistence_dir)
    t.clear_persistence()
    assert not os.path.isdir(meta.persistence_dir)


def test_time_purge_keeps_the_retention_window():
    t = cv.create_stream_table({"ts": "NANOTIMESTAMP", "v": "INT"}, 0, 0)
    t.enable_cache_purge(cache_purge_time_column="ts", cache_purge_interval=cv.Duration("1ms"),
                         cache_retention_time=cv.Duration("10s"))
    assert t.is_cache_purge and str(t.info().cache_retention_time) == "10s"
    base = pd.Timestamp("2024-01-02 09:00:00")
    assert append(t, pd.DataFrame({"ts": [base + pd.Timedelta(seconds=s) for s in range(60)], "v": range(60)})) == 60
    time.sleep(0.01)  # the next purge comes an interval later
    # The count is of the rows appended, though the append purged 50 older ones.
    assert append(t, pd.DataFrame({"ts": [base + pd.Timedelta(seconds=60)], "v": [60]})) == 1
    kept = t.to_pandas()["v"].tolist()
    assert kept[0] == 50 and kept[-1] == 60  # rows within 10 s of the newest stay


@pytest.mark.parametrize("retention, start", [
    ("20000w", "2024-01-02"),   # longer than a long counts in nanoseconds
    ("15000w", "1900-01-02"),   # the newest time minus it lies before the earliest a long holds
])
def test_a_retention_longer_than_any_span_of_times_keeps_every_row(retention, start):
    t = cv.create_stream_table({"ts": "TIMESTAMP", "v": "INT"}, 0, 0)
    t.enable_cache_purge(cache_purge_time_column="ts", cache_purge_interval=cv.Duration("1ms"),
                         cache_retention_time=cv.Duration(retention))
    base = pd.Timestamp(start)
    for i in range(3):
        time.sleep(0.01)  # each append comes an interval after the last purge
        append(t, pd.DataFrame({"ts": [base + pd.Timedelta(seconds=2 * i + s) for s in range(2)], "v": [2 * i, 2 * i + 1]}))
    assert t.to_pandas()["v"].tolist() == list(range(6))


KILLED_WRITER = """
import sys, pandas as pd, _corvalithcpp as cv
cv.pyobjs_init(); cv.cr_init(["-home", sys.argv[1]])
t = cv.create_stream_table({"id": "LONG", "v": "DOUBLE"}, 0, 0)
t.share(sys.argv[2])
t.enable_persistence(asyn_write=False, cache_size=100)
for i in range(50):
    cv._tableInsert(t, pd.DataFrame({"id": range(i * 20, i * 20 + 20), "v": [1.5] * 20}))
    print(i, flush=True)
import time; time.sleep(60)
"""


def test_a_killed_writer_recovers_ids_and_cached_rows(tmp_path):
    name = unique("killed")
    home = str(tmp_path)
    child = subprocess.Popen([sys.executable, "-c", KILLED_WRITER, home, name], cwd=ROOT,
                             env=dict(os.environ, PYTHONPATH=MODULE_DIR), stdout=subprocess.PIPE, text=True)
    for line in child.stdout:
        if line.strip() == "49":
            break
    child.send_signal(signal.SIGKILL)
    child.wait()
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {home!r}])
        t = cv.create_stream_table({{"id": "LONG", "v": "DOUBLE"}}, 0, 0)
        t.share({name!r})
        t.enable_persistence(pre_cache=30)
        info = t.info()
        print(info.total_rows, info.rows_in_memory, t.to_pandas()["id"].iloc[0])
    """)
    total, in_memory, first = out.split()
    assert (int(total), int(in_memory), int(first)) == (1000, 30, 970)


def test_another_schema_is_refused_on_recovery(tmp_path):
    home = str(tmp_path)
    run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {home!r}])
        t = cv.create_stream_table({{"id": "LONG"}}, 0, 0)
        t.share("recov")
        t.enable_persistence()
        cv._tableInsert(t, cv._global_exec("table(1..5 as id)"))
    """)
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {home!r}])
        u = cv.create_stream_table({{"id": "LONG", "v": "INT"}}, 0, 0)
        u.share("recov")
        try:
            u.enable_persistence()
        except Exception as e:
            print(e)
        print(u.is_persisted)
    """)
    assert out.splitlines() == ["Persisted data of 'recov' has another schema.", "False"]


def test_status_records_are_fresh_snapshots():
    t = cv.create_stream_table({"a": "INT"}, 0, 0)
    first = t.info()
    append(t, pd.DataFrame({"a": [1, 2]}))
    second = t.info()
    assert (first.total_rows, second.total_rows) == (0, 2)
    assert first.cache_purge_time_column is None
    assert t.persistence_meta().persistence_dir == ""


KEYED_WRITER = """
import _corvalithcpp as cv
cv.pyobjs_init(); cv.cr_init(["-home", {home!r}])
E = cv._global_exec
E("share {table} as kept")
E("kept").enable_persistence(asyn_write=False, pre_cache={pre_cache})
E("tableInsert(kept, {rows})")
info = E("kept").info()
print(info.total_rows, E("kept").to_pandas()["v"].tolist())
"""


@pytest.mark.parametrize("table, first, then, pre_cache, kept", [
    # A later row of a key seen before the restart is dropped, its first row read back or not.
    ("keyedStreamTable(`sym, 1:0, `sym`v, [SYMBOL, INT])", "table(`a`b`c as sym, 1 2 3 as v)",
     "table(`a`d as sym, 4 5 as v)", None, [1, 2, 3, 5]),
    ("keyedStreamTable(`sym, 1:0, `sym`v, [SYMBOL, INT])", "table(`a`b`c as sym, 1 2 3 as v)",
     "table(`d`a as sym, 5 4 as v)", 1, [3, 5]),
    # A later row is kept only when its time is later than the key's latest before the restart.
    ("latestKeyedStreamTable(`sym, `t, 1:0, `sym`t`v, [SYMBOL, INT, INT])", "table(`a`a`b as sym, 1 5 2 as t, 1 2 3 as v)",
     "table(`a`a`b as sym, 4 6 2 as t, 4 5 6 as v)", None, [1, 2, 3, 5]),
])
def test_a_recovered_keyed_table_knows_the_keys_it_persisted(tmp_path, table, first, then, pre_cache, kept):
    home = str(tmp_path)
    assert run_python(KEYED_WRITER.format(home=home, table=table, pre_cache=pre_cache, rows=first)).startswith("3 ")
    out = run_python(KEYED_WRITER.format(home=home, table=table, pre_cache=pre_cache, rows=then))
    assert out == f"4 {kept}\n"
