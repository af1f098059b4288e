"""Appends from Python to stream tables through the builtin function objects: the in-place
route (the interpreter's call slot, plain numpy columns written from their buffers into
the table, the interpreter lock kept for a few rows and let go for the copy of more)
gives what the general route gives (the class's __call__, arrays of a subclass converted
by their attributes, the lock released): the same rows, nulls, errors and counts; an
append never deadlocks against an engine thread that holds the table and calls Python,
and appends from several threads keep every row once, each batch whole, in order."""
import itertools
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, restarted_at_home

SCHEMA = {"id": "LONG", "px": "DOUBLE", "ts": "NANOTIMESTAMP"}


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    cv.pyobjs_init()
    yield from restarted_at_home(tmp_path_factory, "short_appends")


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


class Plain(np.ndarray):
    """An array of a subclass: the general conversion reads it through its attributes."""


def general(value):
    return value.view(Plain) if isinstance(value, np.ndarray) else value


def stream_table(schema=SCHEMA, stamped=True):
    table = cv.create_stream_table(schema, 0, 0)
    if stamped:
        table.set_timestamp_column("ts")
    return table


def outcome(call, table, values):
    """What one append gives: its count and the rows (without the append times), or the
    class and text of its error."""
    try:
        count = call(cv._tableInsert, table, *values)
    except Exception as e:  # the error itself is what is compared
        return type(e), str(e)
    rows = table.to_pandas()
    return repr(count), rows.drop(columns=[c for c in rows.columns if c == "ts"])


def assert_same_outcome(make_table, values):
    """One append by each route, each to a new table, gives the same outcome."""
    short_result = outcome(short, make_table(), values)
    general_result = outcome(through_dunder_call, make_table(), [general(v) for v in values])
    if isinstance(short_result[1], pd.DataFrame):
        assert short_result[0] == general_result[0]
        pd.testing.assert_frame_equal(short_result[1], general_result[1])
    else:
        assert short_result == general_result


def short(f, *args, **kwargs):
    return f(*args, **kwargs)


def through_dunder_call(f, *args, **kwargs):
    return cv.FunctionDef.__call__(f, *args, **kwargs)


INT64 = np.arange(5, dtype=np.int64)
FLOAT64 = np.linspace(1, 2, 5)


def long_columns(rows):
    """The bench's columns of `rows` rows, with nulls (the minimum, NaN, infinities) spread
    over them."""
    ids = np.arange(rows, dtype=np.int64)
    ids[::997] = -2 ** 63
    px = np.linspace(1, 2, rows)
    px[3::1009] = np.nan
    px[5::2003] = np.inf
    px[7::3001] = -np.inf
    return ids, px


def read_only(array):
    array = array.copy()
    array.flags.writeable = False
    return array


CASES = {
    "the bench's columns": (INT64, FLOAT64),
    "nulls and infinities": (np.array([1, -2 ** 63, 3], dtype=np.int64), np.array([np.nan, np.inf, -1.5])),
    "an empty batch": (np.array([], dtype=np.int64), np.array([], dtype=np.float64)),
    "one row of Python values": (7, 1.5),
    "one row with a null": (None, float("nan")),
    "narrower dtypes": (np.array([1, 2], dtype=np.int32), np.array([0.5, 1.5], dtype=np.float32)),
    "bool and int8 columns": (np.array([True, False]), np.array([3, -4], dtype=np.int8)),
    "the time given too": (INT64, FLOAT64, np.arange(5, dtype=np.int64)),
    "a missing column": (INT64,),
    "a column too many": (INT64, FLOAT64, INT64, INT64),
    "columns of other lengths": (INT64, FLOAT64[:3]),
    "doubles into a LONG column": (FLOAT64, FLOAT64),
    "texts into a LONG column": (np.array(["a", "b"]), np.array([1.0, 2.0])),
    "a two-dimensional array": (np.arange(4, dtype=np.int64).reshape(2, 2), np.array([1.0, 2.0])),
    "more rows than a short append": (np.arange(3000, dtype=np.int64), np.linspace(0, 1, 3000)),
    "the most rows of a short append": (np.arange(1024, dtype=np.int64), np.linspace(0, 1, 1024)),
    "one row more": (np.arange(1025, dtype=np.int64), np.linspace(0, 1, 1025)),
    "1,025 rows with nulls": long_columns(1025),
    "10,000 rows with nulls": long_columns(10_000),
    "70,000 rows with nulls, over a segment end": long_columns(70_000),
    "10,000 rows of narrower dtypes": (np.arange(10_000, dtype=np.int32), np.linspace(0, 1, 10_000, dtype=np.float32)),
    "10,000 rows and the time given": (*long_columns(10_000), np.arange(10_000, dtype=np.int64)),
    "10,000 rows, a column short": (long_columns(10_000)[0], long_columns(9_999)[1]),
    "10,000 rows, doubles into a LONG column": (long_columns(10_000)[1], long_columns(10_000)[1]),
    "10,000 rows, a view with strides": (np.arange(20_000, dtype=np.int64)[::2], long_columns(10_000)[1]),
    "10,000 rows, the other byte order": (long_columns(10_000)[0].astype(">i8"), long_columns(10_000)[1]),
    "10,000 rows, a list among arrays": (long_columns(10_000)[0], long_columns(10_000)[1].tolist()),
    "read-only arrays": (read_only(INT64), read_only(FLOAT64)),
    "a view with strides": (np.arange(10, dtype=np.int64)[::2], FLOAT64),
    "a reversed view": (INT64[::-1], FLOAT64[::-1]),
    "a column of a two-dimensional array": (np.arange(10, dtype=np.int64).reshape(5, 2)[:, 1], FLOAT64),
    "the other byte order": (INT64.astype(">i8"), FLOAT64.astype(">f8")),
    "an unsigned column": (np.arange(5, dtype=np.uint32), FLOAT64),
    "a scalar among arrays": (np.array([7], dtype=np.int64), 1.5),
    "a list among arrays": ([1, 2, 3, 4, 5], FLOAT64),
}


@pytest.mark.parametrize("values", CASES.values(), ids=CASES.keys())
def test_in_place_route_gives_what_the_general_route_gives(values):
    assert_same_outcome(stream_table, values)


ALL_PLAIN_TYPES = {"b": "BOOL", "c": "CHAR", "s": "SHORT", "i": "INT", "l": "LONG", "f": "FLOAT", "d": "DOUBLE"}
PLAIN_COLUMNS = (np.array([True, False, True]), np.array([1, -128, 127], dtype=np.int8),
                 np.array([-32768, 2, 3], dtype=np.int16), np.array([1, -2 ** 31, 3], dtype=np.int32),
                 np.array([-2 ** 63, 2 ** 63 - 1, 0], dtype=np.int64), np.array([np.nan, np.inf, 1.5], dtype=np.float32),
                 np.array([-np.inf, 2.5, np.nan]))
TABLES = {
    # schema, timestamp column (or None), the columns appended
    "every plain type, nulls included, no time": (ALL_PLAIN_TYPES, None, PLAIN_COLUMNS),
    "every plain type and the time last": ({**ALL_PLAIN_TYPES, "ts": "TIMESTAMP"}, "ts", PLAIN_COLUMNS),
    "the time first": ({"ts": "NANOTIMESTAMP", "id": "LONG", "px": "DOUBLE"}, "ts", (INT64, FLOAT64)),
    "the time first, given": ({"ts": "NANOTIMESTAMP", "id": "LONG", "px": "DOUBLE"}, "ts", (INT64, INT64, FLOAT64)),
    "a time column that is not the stamp": (SCHEMA, None, (INT64, FLOAT64)),
    "a time column, not the stamp, given": (SCHEMA, None, (INT64, FLOAT64, INT64)),
    "a text column": ({"id": "LONG", "sym": "SYMBOL"}, None, (INT64, np.array(list("abcde")))),
    "a column narrower than its array": ({"id": "INT", "px": "DOUBLE"}, None, (INT64, FLOAT64)),
    "every plain type, 6,000 rows with nulls, and the time last":
        ({**ALL_PLAIN_TYPES, "ts": "TIMESTAMP"}, "ts", tuple(np.tile(c, 2000) for c in PLAIN_COLUMNS)),
    "a text column, 6,000 rows": ({"id": "LONG", "sym": "SYMBOL"}, None,
                                  (np.arange(6000, dtype=np.int64), np.array(list("abc") * 2000))),
}


@pytest.mark.parametrize("schema, stamp, values", TABLES.values(), ids=TABLES.keys())
def test_tables_of_every_plain_type_and_time_column_take_the_same_rows_by_either_route(schema, stamp, values):
    def table():
        t = cv.create_stream_table(schema, 0, 0)
        if stamp:
            t.set_timestamp_column(stamp)
        return t

    assert_same_outcome(table, values)


@pytest.mark.parametrize("batch, batches", [(1000, 70), (10_000, 14), (70_000, 3)])
def test_batches_across_segment_ends_with_nulls_coming_and_going_read_alike_by_either_route(batch, batches):
    # Batches cross the end of the first 65,536-row segment (and later ones) inside a
    # batch, or span one; nulls come in two batches only, so that what a segment records
    # about its nulls changes between appends. Reads that rely on that record (counts of
    # non-null values, sums, the frame's nulls) must agree.
    tables = {route: stream_table() for route in ("in place", "general")}
    total = batch * batches
    nulled = (3, batches - 4) if batches > 6 else (0, 2)
    batch_list = []
    for b in range(batches):
        ids = np.arange(b * batch, (b + 1) * batch, dtype=np.int64)
        px = np.linspace(b, b + 1, batch)
        if b in nulled:
            px[::7] = np.nan
            ids[5] = -2 ** 63
        batch_list.append((ids, px))
    for ids, px in batch_list:
        assert repr(cv._tableInsert(tables["in place"], ids, px)) == f"Int({batch})"
        assert repr(cv.FunctionDef.__call__(cv._tableInsert, tables["general"], general(ids), general(px))) == f"Int({batch})"
    frames = {route: t.to_pandas() for route, t in tables.items()}
    assert len(frames["in place"]) == total
    pd.testing.assert_frame_equal(frames["in place"].drop(columns="ts"), frames["general"].drop(columns="ts"))
    nan_per_batch = len(range(0, batch, 7))
    for route, t in tables.items():
        assert cv._count(t.px) == total - 2 * nan_per_batch and cv._count(t.id) == total - 2
        assert cv._sum(t.id) == sum(range(total)) - sum(b * batch + 5 for b in nulled)
    # Each batch's rows carry one append time, later batches later ones.
    stamps = frames["in place"]["ts"].to_numpy().reshape(batches, batch)
    assert (stamps == stamps[:, :1]).all() and (np.diff(stamps[:, 0]) >= np.timedelta64(0)).all()


def test_rows_are_copied_at_the_call_and_the_arrays_are_left_as_they_were():
    t = stream_table()
    ids, px = np.arange(5, dtype=np.int64), np.array([1.0, np.nan, 3.0, np.inf, 5.0])
    kept_px = px.copy()
    cv._tableInsert(t, ids, px)
    np.testing.assert_array_equal(px, kept_px)  # NaN and inf became nulls in the table only
    ids[:] = 99
    px[:] = -1.0
    got = t.to_pandas()
    assert got["id"].tolist() == [0, 1, 2, 3, 4]
    np.testing.assert_array_equal(got["px"].to_numpy(), [1.0, np.nan, 3.0, np.nan, 5.0])


def test_keyed_persisted_and_purged_tables_take_the_same_rows_by_either_route():
    def keyed():
        return cv._global_exec("keyedStreamTable(`id, 100:0, `id`px, [LONG, DOUBLE])")

    names = itertools.count()

    def persisted():
        t = stream_table()
        t.share(f"short_appends_persisted_{os.getpid()}_{next(names)}")
        t.enable_persistence()
        return t

    def purged():
        t = stream_table()
        t.enable_cache_purge(cache_size=250)
        return t

    # Short batches and batches long enough to let the interpreter lock go.
    for repeat, appends in ((1, 100), (400, 10)):
        ids = np.tile(np.array([1, 2, 1, 3, 2], dtype=np.int64), repeat)
        ids[::5] += np.arange(repeat)
        px = np.tile(FLOAT64, repeat)
        for make in (keyed, persisted, purged):
            frames = []
            for call, convert in ((short, lambda v: v), (through_dunder_call, general)):
                t = make()
                counts = [repr(call(cv._tableInsert, t, *[convert(v) for v in (ids + 10_000 * k, px)]))
                          for k in range(appends)]
                rows = t.to_pandas()
                frames.append((counts, rows.drop(columns=[c for c in rows.columns if c == "ts"])))
                if t.is_persisted:
                    t.clear_persistence()
            assert frames[0][0] == frames[1][0]
            pd.testing.assert_frame_equal(frames[0][1], frames[1][1])


def test_function_objects_of_python_subclasses_and_the_errors_of_either_route():
    class Counting(cv.FunctionDef):
        calls = 0

        def __call__(self, *args, **kwargs):
            Counting.calls += 1
            return super().__call__(*args, **kwargs)

    class Inheriting(cv.FunctionDef):
        pass

    code = "def(a, b) { return a + b }"
    add = Counting(code)
    assert repr(add(1, 2)) == "Long(3)" and repr(add(a=2, b=5)) == "Long(7)" and Counting.calls == 2
    assert repr(Inheriting(code)(b=1, a=2)) == "Long(3)"
    for f in (add, Inheriting(code), cv.FunctionDef(code)):
        with pytest.raises(TypeError, match="too many positional arguments"):
            f(1, 2, 3)
    for call in (short, through_dunder_call):
        with pytest.raises(TypeError, match=r"^size\(\) takes at most 1 positional arguments \(2 given\)\.$"):
            call(cv._size, [1], [2])
        with pytest.raises(TypeError, match="no Python signature"):
            call(cv._size, x=[1])
        with pytest.raises(cv.DataError):
            call(cv._size, object())
        with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
            call(cv.FunctionDef.__new__(cv.FunctionDef), 1)


@pytest.mark.parametrize("batch, per_thread", [(10, 2000), (5000, 60_000)])
def test_threads_appending_batches_reach_a_python_subscriber_exactly_once_whole_and_in_order(batch, per_thread):
    # Batches of 5,000 rows are copied with the interpreter lock let go, so that the other
    # producers, the reader and the subscriber's handler run meanwhile.
    table = stream_table()
    table.share(f"short_appends_{os.getpid()}_{batch}")
    seen = []
    done = threading.Event()
    producers = 4
    total = producers * per_thread

    def handler(msg):
        seen.extend(msg.id.to_numpy().tolist())
        if len(seen) >= total:
            done.set()

    topic = table.subscribe("ids", handler, msg_as_table=True, batch_size=500, throttle=0.01).submit()
    stop = threading.Event()
    read_sizes = []

    def reader():
        while not stop.is_set():
            read_sizes.append(cv._count(table.id))

    try:
        def producer(first):
            for start in range(first, first + per_thread, batch):
                cv._tableInsert(table, np.arange(start, start + batch, dtype=np.int64), np.ones(batch))

        threads = [threading.Thread(target=producer, args=(k * per_thread,)) for k in range(producers)]
        threads.append(threading.Thread(target=reader))
        for t in threads:
            t.start()
        for t in threads[:-1]:
            t.join()
        stop.set()
        threads[-1].join()
        assert done.wait(60)
        assert sorted(seen) == list(range(total))
        # Each batch whole, each producer's rows in its order, the subscriber's as the table's.
        rows = table.to_pandas()["id"].to_numpy()
        assert (rows == np.array(seen)).all()
        starts = rows[::batch]
        assert (rows.reshape(-1, batch) == starts[:, None] + np.arange(batch)).all()
        for k in range(producers):
            mine = starts[starts // per_thread == k]
            assert (np.diff(mine) == batch).all() and len(mine) == per_thread // batch
        assert read_sizes == sorted(read_sizes) and all(n % batch == 0 for n in read_sizes)
    finally:
        topic.unsubscribe()


def test_a_short_append_waits_for_a_table_an_engine_thread_holds_while_it_calls_python(tmp_path):
    # An engine thread holds the shared stream table's lock and calls Python; meanwhile
    # Python appends a row, which keeps the interpreter lock for a short append. The
    # wait for the table must let the interpreter lock go, or neither thread could go on.
    # Run in a child interpreter so that a hang fails the test instead of stopping the run.
    code = textwrap.dedent("""
        import numpy as np
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", "home"])
        t = cv.create_stream_table({"id": "LONG", "px": "DOUBLE"}, 0, 0)
        t.share("heldStreamTable")
        ran = []
        f = cv.FunctionDef(lambda: ran.append(1))
        count = cv._values_testing.call_holding_table_lock(t, f, lambda: cv._tableInsert(t, 1, 2.5))
        print(repr(count), ran, t.to_pandas().values.tolist())
        # numpy columns, which are written into the table from their buffers when the
        # table's locks are free, wait the same way when they are not.
        count = cv._values_testing.call_holding_table_lock(
            t, f, lambda: cv._tableInsert(t, np.array([3], dtype=np.int64), np.array([4.5])))
        print(repr(count), ran, t.to_pandas().values.tolist())
        # Long batches are copied with the interpreter lock let go, waiting for the table.
        count = cv._values_testing.call_holding_table_lock(
            t, f, lambda: cv._tableInsert(t, np.arange(5000, dtype=np.int64), np.ones(5000)))
        print(repr(count), ran, len(t.to_pandas()))
        cv.cr_uninit()
    """)
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=MODULE_DIR),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:3] == ["Int(1) [1] [[1.0, 2.5]]", "Int(1) [1, 1] [[1.0, 2.5], [3.0, 4.5]]",
                                          "Int(5000) [1, 1, 1] 5002"]


class SubFrame(pd.DataFrame):
    """A frame of a subclass: its engine-value look-up takes the whole attribute look-up."""


def test_a_frame_appends_to_a_stream_table_as_its_columns_do():
    t = cv.create_stream_table({"id": "LONG", "px": "DOUBLE"}, 0, 0)
    frame = pd.DataFrame({"id": np.arange(100), "px": np.linspace(1, 2, 100)})
    assert cv._tableInsert(t, frame) == 100
    assert cv._tableInsert(t, SubFrame(frame)) == 100
    assert cv._tableInsert(t, frame["id"].to_numpy(), frame["px"].to_numpy()) == 100
    got = t.to_pandas()
    assert (got["id"].to_numpy() == np.tile(np.arange(100), 3)).all()
    assert (got["px"].to_numpy() == np.tile(frame["px"].to_numpy(), 3)).all()


def test_counts_of_appends_are_objects_of_their_own():
    # Each count is a new Int object (dead ones are given out again over new counts).
    table = cv.create_stream_table({"id": "LONG", "px": "DOUBLE"}, 0, 0)
    ids, px = np.arange(100, dtype=np.int64), np.linspace(1, 2, 100)
    counts = [cv._tableInsert(table, ids[:n], px[:n]) for n in (100, 3, 100)]
    assert [type(c) for c in counts] == [cv.Int] * 3 and [c.to_python() for c in counts] == [100, 3, 100]
    assert counts[0] is not counts[2]
    ref = weakref.ref(counts[1])
    del counts[1]
    assert ref() is None
    for n in range(1, 50):  # each count dies before the next comes
        assert cv._tableInsert(table, ids[:n], px[:n]).to_python() == n
