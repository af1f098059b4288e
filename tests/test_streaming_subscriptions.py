"""Subscriptions from Python: delivery exactly once and in order on engine threads,
batching, throttle and time trigger, filters, failures, cancelling, persisted offsets,
purging under a blocked subscriber, topics and statistics, and stopping the runtime."""
import math
import os
import threading
import time

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import run_python


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("subscription_home")
    cv.cr_uninit()  # a home of its own, whatever ran before
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home), "-subscriptionWorkers", "2"])
    yield


_names = iter(range(1_000_000))


def shared_table(schema=None, prefix="st"):
    t = cv.create_stream_table(schema or {"sym": "SYMBOL", "qty": "INT"}, 0, 0)
    t.share(f"{prefix}_{next(_names)}_{os.getpid()}")
    return t


def append(table, **columns):
    cv._tableInsert(table, pd.DataFrame(columns))


def wait_until(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def test_two_appending_threads_and_one_handler_see_every_id_once_in_order():
    t = shared_table({"id": "LONG"})
    calls = []  # (rows, last id, thread)
    lock = threading.Lock()

    def handler(msg, last_id):
        with lock:
            calls.append((len(msg[0]), int(last_id), threading.get_ident()))

    topic = t.subscribe("exact", handler, handler_need_msg_id=1).submit()

    def producer(start):
        for i in range(100):
            append(t, id=list(range(start + i * 100, start + i * 100 + 100)))

    threads = [threading.Thread(target=producer, args=(s,)) for s in (0, 10_000)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert wait_until(lambda: sum(c[0] for c in calls) == 20_000)
    ids = []
    for rows, last, _ in calls:
        ids.extend(range(last - rows + 1, last + 1))
    assert ids == list(range(20_000))
    assert all(thread != threading.get_ident() for _, _, thread in calls)
    assert topic.processed_offset == 19_999
    stat = topic.stat
    assert (stat.processed_msg_count, stat.last_msg_id, stat.failed_msg_count) == (20_000, 19_999, 0)
    assert stat.handler_need_msg_id and stat.type == "local"
    topic.unsubscribe()


def test_batches_wait_for_their_size_or_the_throttle():
    t = shared_table({"id": "LONG"})
    calls = []
    t.subscribe("batch", lambda msg: calls.append((time.monotonic(), len(msg[0]))),
                batch_size=100, throttle=1).submit()
    first_append = time.monotonic()
    append(t, id=list(range(30)))
    time.sleep(0.3)
    assert calls == []  # 30 rows: less than a batch, and the throttle has not passed
    append(t, id=list(range(30, 130)))
    assert wait_until(lambda: calls)
    assert calls[0][1] == 130  # the batch is full: everything pending goes at once
    append(t, id=[1000])
    assert wait_until(lambda: len(calls) == 2, timeout=5)
    assert calls[1][1] == 1 and calls[1][0] - first_append >= 1.0  # a lone row waits for the throttle


@pytest.mark.parametrize("batch_size", [0, 1000, 70_000])
def test_table_messages_across_segment_ends_come_once_in_order_with_their_rows(batch_size):
    # A handler that takes its message as a table gets the rows in place in the stream
    # table (its columns are copied only when handed out to be changed): messages from
    # an id inside a segment, cut at segment ends or copied across them, carry every
    # row once, in order, whichever column the handler reads and however.
    n = 3 * 65_536 + 500
    t = cv.create_stream_table({"id": "LONG", "px": "DOUBLE", "s": "SYMBOL"}, 0, 0)
    name = f"across_{next(_names)}_{os.getpid()}"
    t.share(name)
    ids = np.arange(n, dtype=np.int64)
    for start in range(0, n, 50_000):
        cv._tableInsert(t, ids[start:start + 50_000], ids[start:start + 50_000] * 0.5,
                        np.array(["a", "b"])[ids[start:start + 50_000] % 2])
    calls, errors = [], []

    def handler(msg, last_id):
        try:
            frame = msg.to_pandas()
            got = msg.id.to_numpy()
            assert (frame["id"].to_numpy() == got).all() and (msg["px"].to_numpy() == got * 0.5).all()
            assert frame["s"].tolist() == ["a" if i % 2 == 0 else "b" for i in got]
            calls.append((got, int(last_id)))
        except Exception as e:  # reported by the assertions below
            errors.append(repr(e))

    topic = t.subscribe("across", handler, msg_as_table=True, offset=7, batch_size=batch_size, throttle=1,
                        handler_need_msg_id=True).submit()
    assert wait_until(lambda: errors or sum(len(c[0]) for c in calls) >= n - 7)
    topic.unsubscribe()
    assert errors == []
    assert (np.concatenate([c[0] for c in calls]) == ids[7:]).all()
    assert all(last == got[-1] for got, last in calls)
    assert all(len(got) >= batch_size for got, _ in calls[:-1])
    rows = cv._global_exec(f"select id from {name}").to_pandas()
    assert (rows["id"].to_numpy() == ids).all()


@pytest.mark.parametrize("as_table", [True, False])
def test_a_handler_that_changes_its_message_changes_its_own_copy(as_table):
    t = cv.create_stream_table({"id": "LONG", "s": "STRING", "a": "INT[]"}, 0, 70_000)
    name = f"changed_{next(_names)}_{os.getpid()}"
    t.share(name)
    seen, errors = [], []

    def handler(msg):
        try:
            ids, texts = (msg.id, msg.s) if as_table else (msg[0], msg[1])
            ids[0] = 99
            texts[1] = "zz"
            if as_table:
                cv._tableInsert(msg, [5], ["x"], cv._global_exec("arrayVector([1], [7])"))
            seen.append(msg.to_pandas()["id"].tolist() if as_table else msg[0].to_list())
        except Exception as e:  # reported by the assertions below
            errors.append(repr(e))

    topic = t.subscribe("change", handler, msg_as_table=as_table).submit()
    cv._global_exec(f'tableInsert({name}, 1 2 3, ["a", "b", "c"], arrayVector(1 3 4, 1 2 3 4))')
    assert wait_until(lambda: seen or errors)
    topic.unsubscribe()
    assert errors == []
    assert seen == [[99, 2, 3, 5] if as_table else [99, 2, 3]]
    rows = cv._global_exec(f"select * from {name}").to_pandas()
    assert rows["id"].tolist() == [1, 2, 3] and rows["s"].tolist() == ["a", "b", "c"]


@pytest.mark.parametrize("rows, capacity", [(2 * 65_536, 0), (1_000, 70_000), (1_000, 0)],
                         ids=["large windows", "small windows", "copies"])
def test_threads_that_take_a_message_column_at_once_share_one_copy_of_it(rows, capacity):
    # A large window column is copied with the interpreter lock released: threads that
    # take the same column meanwhile still get one column, the message's own, whose
    # changes show in the message and never in the stream table. Small windows are
    # copied with the lock held, and the rows of a growing first segment come as
    # copies; the result is the same.
    t = cv.create_stream_table({"id": "LONG", "px": "DOUBLE"}, 0, capacity)
    name = f"taken_{next(_names)}_{os.getpid()}"
    t.share(name)
    ids = np.arange(rows, dtype=np.int64)
    cv._tableInsert(t, ids, ids * 0.5)
    seen, errors = [], []

    def handler(msg):
        try:
            n = len(msg.id.to_numpy())
            taken = []
            takers = [threading.Thread(target=lambda i=i: taken.append(msg.px if i % 2 else msg["px"]))
                      for i in range(6)]
            for thread in takers:
                thread.start()
            taken.append(msg["px"])
            for thread in takers:
                thread.join()
            taken[0][0] = -1.0
            taken[-1][n - 1] = -2.0
            frame = msg.to_pandas()
            seen.append((n, [c.to_numpy()[[0, n - 1]].tolist() for c in taken],
                         frame["px"].to_numpy()[[0, n - 1]].tolist(), msg.px.to_numpy()[1:n - 1].tolist()))
        except Exception as e:  # reported by the assertions below
            errors.append(repr(e))

    topic = t.subscribe("taken", handler, msg_as_table=True, offset=0, batch_size=100, throttle=1).submit()
    assert wait_until(lambda: errors or sum(s[0] for s in seen) >= len(ids))
    topic.unsubscribe()
    assert errors == []
    first = 0
    for n, columns, frame_ends, middle in seen:
        assert all(c == [-1.0, -2.0] for c in columns) and frame_ends == [-1.0, -2.0]
        assert middle == (ids[first + 1:first + n - 1] * 0.5).tolist()
        first += n
    rows_now = cv._global_exec(f"select px from {name}").to_pandas()
    assert (rows_now["px"].to_numpy() == ids * 0.5).all()


def test_a_filter_that_changes_the_message_of_a_table_handler_changes_its_own_copy():
    # The rows stay in place in the stream table (room for them is asked for up front), so
    # a table handler's message shows them without a copy, and its filter function gets
    # that message: what the filter changes in it reaches the handler, not the stream table.
    t = cv.create_stream_table({"id": "LONG", "s": "STRING", "a": "INT[]"}, 0, 70_000)
    name = f"filtered_{next(_names)}_{os.getpid()}"
    t.share(name)
    change = cv._global_exec(
        'def changeMessage(mutable msg) { msg.id[0] = 99; update msg set s = "zz" where s == "b"; '
        'tableInsert(msg, 5, "x", arrayVector([1], [7])); return msg }; changeMessage')
    sink = cv.create_table({"id": "LONG", "s": "STRING", "a": "INT[]"}, 0, 0)
    topic = t.subscribe("change", sink, filter=change).submit()
    cv._global_exec(f'tableInsert({name}, 1 2 3, ["a", "b", "c"], arrayVector(1 3 4, 1 2 3 4))')
    assert wait_until(lambda: len(sink.to_pandas()) == 4 or topic.stat.failed_msg_count)
    assert topic.stat.last_err_msg == ""
    got = sink.to_pandas()
    assert got["id"].tolist() == [99, 2, 3, 5] and got["s"].tolist() == ["a", "zz", "c", "x"]
    assert [list(a) for a in got["a"]] == [[1], [2, 3], [4], [7]]
    rows = cv._global_exec(f"select * from {name}").to_pandas()
    assert rows["id"].tolist() == [1, 2, 3] and rows["s"].tolist() == ["a", "b", "c"]
    topic.unsubscribe()


def test_a_table_handler_fills_a_plain_table_that_grows_large_with_every_row_in_order():
    # A plain table receiving big appends grows its columns to megabytes: their buffers
    # move as they grow while their next pages are asked for on other threads. Every
    # row arrives once, in order, with its values and its append time.
    n, size = 1_200_000, 10_000
    t = cv.create_stream_table({"id": "LONG", "px": "DOUBLE", "ts": "NANOTIMESTAMP"}, 0, 0)
    name = f"grows_{next(_names)}_{os.getpid()}"
    t.share(name)
    t.set_timestamp_column("ts")
    sink = cv.create_table({"id": "LONG", "px": "DOUBLE", "ts": "NANOTIMESTAMP"}, 0, 0)
    topic = t.subscribe("grows", sink, batch_size=1000, throttle=0.01).submit()
    ids = np.arange(n, dtype=np.int64)
    for start in range(0, n, size):
        cv._tableInsert(t, ids[start:start + size], ids[start:start + size] * 0.25)
    assert wait_until(lambda: topic.stat.processed_msg_count == n or topic.stat.failed_msg_count)
    assert topic.stat.last_err_msg == ""
    topic.unsubscribe()
    got = sink.to_pandas()
    assert (got["id"].to_numpy() == ids).all() and (got["px"].to_numpy() == ids * 0.25).all()
    sent = cv._global_exec(f"select ts from {name}").to_pandas()
    assert (got["ts"].to_numpy() == sent["ts"].to_numpy()).all()


def test_time_trigger_delivers_empty_messages():
    t = shared_table({"id": "LONG"})
    sizes = []
    t.subscribe("tick", lambda msg: sizes.append(len(msg[0])), batch_size=10, throttle=1, time_trigger=True).submit()
    assert wait_until(lambda: len(sizes) >= 2, timeout=5)
    assert sizes[:2] == [0, 0]


def test_value_and_range_filters():
    t = shared_table({"sym": "SYMBOL", "qty": "INT"})
    with pytest.raises(Exception, match="filter column"):
        t.subscribe("none", lambda m: None, filter="a").submit()
    t.set_filter_column("sym")
    picked = []
    t.subscribe("values", lambda m: picked.extend(m[0]), filter=cv._global_exec("`a`c")).submit()
    t.set_filter_column("qty")
    ranged = []
    t.subscribe("range", lambda m: ranged.extend(m[1]), filter=cv._global_exec("10:20")).submit()
    append(t, sym=["a", "b", "c", "a", "d"], qty=[5, 10, 19, 20, 15])
    assert wait_until(lambda: len(picked) == 3 and len(ranged) == 3)
    assert [str(s) for s in picked] == ["a", "c", "a"]
    assert sorted(int(q) for q in ranged) == [10, 15, 19]


def test_a_failing_handler_is_counted_and_later_messages_still_arrive():
    t = shared_table({"id": "LONG"})
    seen = []

    def handler(msg):
        if 3 in [int(x) for x in msg[0]]:
            raise ValueError("bad message")
        seen.extend(int(x) for x in msg[0])

    topic = t.subscribe("fails", handler).submit()
    append(t, id=[1, 2])
    assert wait_until(lambda: seen == [1, 2])
    append(t, id=[3])
    assert wait_until(lambda: topic.stat.failed_msg_count == 1)
    append(t, id=[4])
    assert wait_until(lambda: seen == [1, 2, 4])
    stat = topic.stat
    assert stat.last_failed_msg_id == 2 and "bad message" in stat.last_err_msg
    assert stat.last_failed_timestamp is not None


def test_unsubscribe_does_not_wait_for_a_sleeping_handler():
    t = shared_table({"id": "LONG"})
    inside = threading.Event()

    def slow(msg):
        inside.set()
        time.sleep(3)

    topic = t.subscribe("slow", slow).submit()
    append(t, id=[1])
    assert inside.wait(5)
    started = time.monotonic()
    topic.unsubscribe()
    assert time.monotonic() - started < 1.0
    again = []
    t.subscribe("slow", lambda m: again.append(len(m[0]))).submit()
    append(t, id=[2])
    assert wait_until(lambda: again == [1])


def test_persisted_offsets_resume_after_the_processed_offset():
    t = shared_table({"id": "LONG"})
    seen = []
    topic = t.subscribe("po", lambda m: seen.extend(int(x) for x in m[0]), persist_offset=True, offset=0).submit()
    append(t, id=[0, 1, 2])
    assert wait_until(lambda: len(seen) == 3)
    # The offset is recorded once the handler has returned, a moment after it saw the rows.
    assert wait_until(lambda: topic.processed_offset == 2)
    topic.unsubscribe(remove_offset=False)
    append(t, id=[3, 4])
    assert topic.processed_offset == 2  # the stored offset answers
    resumed = []
    topic = t.subscribe("po", lambda m: resumed.extend(int(x) for x in m[0]), persist_offset=True, offset=0).submit()
    assert wait_until(lambda: resumed == [3, 4])
    topic.unsubscribe(remove_offset=False)
    topic.remove_offset()
    with pytest.raises(Exception, match="does not exist"):
        topic.processed_offset


@pytest.mark.parametrize("keeping", ["purged", "persisted", "persistence disabled", "persistence cleared"])
def test_a_blocked_subscriber_loses_no_row_to_the_size_purge(keeping):
    t = shared_table({"id": "LONG"})
    if keeping == "purged":
        t.enable_cache_purge(cache_size=1000)
    else:
        t.enable_persistence(cache_size=1000, asyn_write=False)  # on disk as soon as appended
    release = threading.Event()
    seen = []

    def handler(msg):
        release.wait(20)
        seen.extend(int(x) for x in msg[0])

    topic = t.subscribe("blocked", handler, offset=0).submit()
    for i in range(10):
        append(t, id=list(range(i * 500, i * 500 + 500)))
    rows_in_memory = t.info().rows_in_memory
    if keeping != "purged":
        assert rows_in_memory < 5000  # rows on disk left memory
    ids = list(range(5000))
    late = []
    if keeping == "persistence disabled":
        # The files stay: the subscriber reads the rows that left memory from them, and
        # a new subscription from the earliest row starts there too.
        t.disable_persistence()
        append(t, id=list(range(5000, 5500)))  # in memory only
        ids = list(range(5500))
        t.subscribe("late", lambda msg: late.extend(int(x) for x in msg[0]), offset=0).submit()
    if keeping == "persistence cleared":
        # The files go with the rows only they held; the rows still in memory go to the
        # files of persistence switched on again, and the subscriber resumes at them.
        t.disable_persistence()
        append(t, id=list(range(5000, 5500)))
        t.clear_persistence()
        t.enable_persistence(cache_size=1000, asyn_write=False)
        append(t, id=list(range(5500, 6000)))
        kept = list(range(4000, 6000))
        t.subscribe("late", lambda msg: late.extend(int(x) for x in msg[0]), offset=0).submit()
        assert wait_until(lambda: len(late) == len(kept)) and late == kept
        release.set()
        # The handler held the first rows when the files went: it gets them, then every
        # row still kept, and the skip is counted as its failure.
        assert wait_until(lambda: seen[-1:] == [5999], timeout=20)
        first = seen.index(kept[0]) if kept[0] in seen else len(seen)
        assert seen[:first] == list(range(first))
        assert seen[first:] == kept
        assert wait_until(lambda: topic.stat.last_err_msg != "")
        return
    release.set()
    assert wait_until(lambda: len(seen) == len(ids), timeout=20)
    assert seen == ids
    if keeping == "persistence disabled":
        assert wait_until(lambda: len(late) == len(ids)) and late == ids


def test_subscriptions_are_local_and_checked_before_the_engine_is_asked():
    t = shared_table()
    handler = lambda m: None
    with pytest.raises(Exception, match=r"Subscribing to another node is not supported: '10\.1\.2\.3:8848'\."):
        cv.subscribe_impl_with_conn("10.1.2.3:8848", t.name, "a", handler).submit()
    with pytest.raises(cv.ProgrammingError, match=r"^table_name must not be empty\.$"):
        cv.subscribe_impl_with_conn(None, "", "a", handler).submit()
    cv.subscribe_impl_with_conn(None, t.name, "a", handler).submit()
    with pytest.raises(Exception, match=f"Table '{t.name}' already has a subscription with action 'a'."):
        cv.subscribe_impl_with_table(t, "a", handler).submit()
    with pytest.raises(cv.ProgrammingError, match=r"^throttle must be a finite number of seconds\.$"):
        t.subscribe("nan", handler, throttle=float("nan"))
    with pytest.raises(cv.ProgrammingError, match=r"^throttle must be a finite number of seconds\.$"):
        t.subscribe("big", handler).throttle(1e300)
    with pytest.raises(cv.ProgrammingError, match="Must subscribe shared streaming table."):
        cv.create_stream_table({"a": "INT"}, 0, 0).subscribe("x", 42)
    with pytest.raises(cv.ProgrammingError, match="Invalid filter."):
        t.subscribe("f", handler, filter=5)
    stats = cv._global_exec("getStreamingStat()")
    assert f"<local>/{t.name}/a" in [str(x) for x in stats["subWorkers"]["topic"]]


def test_helper_options_and_topic_texts():
    t = shared_table()
    helper = t.subscribe("opts", lambda m: None, throttle=2.9, handler_need_msg_id=5, user_id="u", password="p")
    assert helper.offset() is helper and helper.reconnect() is helper
    topic = helper.batch_size(10).submit()
    stat = topic.stat
    assert (stat.throttle, stat.batch_size, stat.handler_need_msg_id, stat.hash) == (2, 10, True, -1)
    info = topic.info
    assert (info.node_alias, info.table_name, info.action_name) == ("<local>", t.name, "opts")
    parsed = cv.Topic.get_with_topic("a/b/c/d")
    assert (parsed.info.node_alias, parsed.info.table_name, parsed.info.action_name) == ("a", "b", "c")
    assert str(cv.Topic.get_with_detail("tbl", "")) == "<local>/tbl"
    with pytest.raises(cv.ProgrammingError, match=r"Subscription topic: '<local>/none/x' does not exist\."):
        cv.Topic.get_with_detail("none", "x").stat
    with pytest.raises(Exception, match="No subscription of table 'none' with action 'x'."):
        cv.Topic.get_with_detail("none", "x").unsubscribe()


def test_stopping_the_runtime_with_live_python_subscriptions_exits_cleanly(tmp_path):
    out = run_python(f"""
        import time, pandas as pd, _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {str(tmp_path)!r}])
        t = cv.create_stream_table({{"id": "LONG"}}, 0, 0)
        t.share("live")
        stop = cv.create_stream_table({{"id": "LONG"}}, 0, 0)
        stop.share("stopper")
        seen = []
        t.subscribe("a", lambda m: seen.append(len(m[0]))).submit()
        topic = stop.subscribe("b", lambda m: cv.cr_uninit()).submit()
        cv._tableInsert(stop, pd.DataFrame({{"id": [1]}}))
        for i in range(100):
            cv._tableInsert(t, pd.DataFrame({{"id": [i]}}))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and topic.stat.failed_msg_count == 0:
            time.sleep(0.01)
        print(topic.stat.last_err_msg)
        cv.cr_uninit()
        print("stopped", cv.cr_check())
    """)
    lines = out.splitlines()
    assert "The runtime cannot be stopped from a subscription handler." in lines[0]
    assert lines[1] == "stopped False"


def test_the_interpreter_exits_with_a_handler_running(tmp_path):
    out = run_python(f"""
        import time, pandas as pd, _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {str(tmp_path)!r}])
        t = cv.create_stream_table({{"id": "LONG"}}, 0, 0)
        t.share("busy")
        t.subscribe("a", lambda m: time.sleep(0.5)).submit()
        for i in range(20):
            cv._tableInsert(t, pd.DataFrame({{"id": [i]}}))
        print("leaving")
    """)
    assert out.strip() == "leaving"


def test_a_store_table_takes_the_messages(tmp_path):
    options = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=False,
                   checkpointThreshold=100, checkpointInterval=31536000)
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "store"), options)
    conn.create_table("fills", types={"id": "LONG", "qty": "INT"}, primary="id", secondary=[])
    t = shared_table({"id": "LONG", "qty": "INT"})
    topic = t.subscribe("store", conn.get_table("fills")).submit()
    append(t, id=[1, 2, 3], qty=[10, 20, 30])
    assert wait_until(lambda: conn.sql("exec count(*) from fills") == 3)
    append(t, id=[3], qty=[99])  # a duplicate key: the store refuses, the failure is counted
    assert wait_until(lambda: topic.stat.failed_msg_count == 1)
    assert "Duplicate key" in topic.stat.last_err_msg
    topic.unsubscribe()
