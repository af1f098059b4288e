"""Stream tables and subscriptions from engine script: keyed forms, script handlers and
table handlers, queries while other threads append, replay and the statistics."""
import os
import threading
import time

import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("script_stream_home")
    cv.cr_uninit()  # a home of its own, whatever ran before
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


def run(script):
    return cv._global_exec(script)


def wait_until(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def test_keyed_forms_keep_the_first_row_or_a_later_time():
    run("kt = keyedStreamTable(`sym, 1000:0, `sym`t`v, [SYMBOL, INT, DOUBLE])")
    run("tableInsert(kt, `a`b`a, 1 1 2, 1.0 2.0 3.0)")
    assert run("exec v from kt").to_list() == [1.0, 2.0]
    run("lt = latestKeyedStreamTable(`sym, `t, 1000:0, `sym`t`v, [SYMBOL, INT, DOUBLE])")
    run("tableInsert(lt, `a`b`a`a, 5 5 4 6, 1.0 2.0 3.0 4.0)")
    assert run("exec v from lt").to_list() == [1.0, 2.0, 4.0]
    with pytest.raises(Exception, match="Stream table size and capacity must be non-negative."):
        run("streamTable(-1:0, `a, [INT])")


def test_script_and_table_handlers_run_on_worker_sessions():
    run("""
        share streamTable(1000:0, `sym`qty, [SYMBOL, INT]) as quotesS
        share table(1000:0, `sym`qty, [SYMBOL, INT]) as sinkS
        share streamTable(1000:0, `sym`qty, [SYMBOL, INT]) as chainS
        def copyTo(msg) { tableInsert(objByName(`sinkS), msg) }
        subscribeTable(NULL, `quotesS, `script, -1, copyTo, true)
        subscribeTable(NULL, `quotesS, `chain, -1, chainS, true)
        tableInsert(quotesS, `a`b`c, 1 2 3)
    """)
    assert wait_until(lambda: run("size(sinkS)") == 3 and run("size(chainS)") == 3)
    assert run("exec qty from chainS").to_list() == [1, 2, 3]
    stats = run("getStreamingStat()")
    topics = [str(t) for t in stats["subWorkers"]["topic"]]
    assert topics[-2:] == ["<local>/quotesS/script", "<local>/quotesS/chain"]
    assert list(stats["pubTables"]["nextMsgId"])[-1] == 3
    with pytest.raises(Exception, match="has subscriptions"):
        run("undef(`quotesS, SHARED)")
    run("unsubscribeTable(NULL, `quotesS, `script); unsubscribeTable(NULL, `quotesS, `chain)")
    run("undef(`quotesS, SHARED)")


def test_queries_see_one_state_while_another_thread_appends():
    run("share streamTable(1000:0, `a`b, [INT, INT]) as busyS; tableInsert(busyS, 1, 1)")
    stop = threading.Event()

    def producer():
        # Bounded: each query scans the whole table, so an unbounded producer on a slow
        # machine grows it faster than the queries finish (gigabytes in a few minutes).
        for _ in range(20_000):
            if stop.is_set():
                break
            cv._tableInsert(run("busyS"), run("table(1..100 as a, 1..100 as b)"))

    thread = threading.Thread(target=producer)
    thread.start()
    try:
        for _ in range(50):
            # Both columns always come from the same rows.
            assert run("exec sum(a) - sum(b) from busyS") == 0
    finally:
        stop.set()
        thread.join()


def test_replay_merges_inputs_in_time_order_and_keeps_a_rate():
    run("""
        share streamTable(1000:0, `t`v, [INT, INT]) as outS
        a = table(1 3 5 as t, 10 30 50 as v)
        b = table(2 3 4 as t, 20 31 40 as v)
    """)
    assert run("replay([a, b], outS, NULL, `t)") == 6
    assert run("exec v from outS").to_list() == [10, 20, 30, 31, 40, 50]
    run("share streamTable(1000:0, `t`v, [INT, INT]) as slowS; c = table(1..200 as t, 1..200 as v)")
    started = time.monotonic()
    assert run("replay(c, slowS, NULL, `t, 1000)") == 200
    assert time.monotonic() - started >= 0.15
    with pytest.raises(Exception, match="one table per input table"):
        run("replay([a, b], [outS, slowS, outS], NULL, `t)")


@pytest.mark.parametrize("rate", ["", ", 1000, false", ", 1000"])
@pytest.mark.parametrize("times", ["2024.01.02T09:30:00.000 + [0, NULL, 1000]", "take(timestamp(NULL), 3)"])
def test_replay_refuses_null_times_before_sending_a_row(rate, times):
    run("share streamTable(100:0, `t`v, [TIMESTAMP, INT]) as nullTimeS")
    outcome = []

    def replay():
        try:
            run(f"replay(table({times} as t, 1 2 3 as v), nullTimeS, NULL, `t{rate})")
            outcome.append("ran")
        except RuntimeError as e:
            outcome.append(str(e))

    # A null time once stood for a wait of decades at a rate relative to the data's own.
    worker = threading.Thread(target=replay, daemon=True)
    worker.start()
    worker.join(30)
    try:
        assert outcome and "is null at row" in outcome[0] and "input table 1" in outcome[0]
        assert run("exec count(*) from nullTimeS") == 0
    finally:
        run("undef(`nullTimeS, SHARED)")


@pytest.mark.parametrize("columns", ["NULL, `m", "`m, `t"])
def test_replay_refuses_a_month_time_by_its_own_rule(columns):
    run("share streamTable(100:0, `m`t`v, [MONTH, TIME, INT]) as monthS")
    try:
        with pytest.raises(RuntimeError, match=r"^replay: the time column 'm' must hold times of a fixed unit "
                                               r"\(DATE or finer\), not MONTH\."):
            run(f"replay(table(2024.01M 2024.02M as m, 09:30:00.000 09:31:00.000 as t, 1 2 as v), monthS, {columns})")
        assert run("exec count(*) from monthS") == 0
    finally:
        run("undef(`monthS, SHARED)")


def test_a_database_table_takes_the_messages():
    run("""
        if (existsDatabase("dfs://streamSink")) dropDatabase("dfs://streamSink")
        db = database("dfs://streamSink", VALUE, `a`b)
        createPartitionedTable(db, table(1:0, `sym`qty, [SYMBOL, INT]), `pt, `sym)
        share streamTable(1000:0, `sym`qty, [SYMBOL, INT]) as toDbS
        subscribeTable(NULL, `toDbS, `db, -1, loadTable("dfs://streamSink", `pt), true)
        tableInsert(toDbS, `a`b`c, 1 2 3)
    """)
    assert wait_until(lambda: run('exec count(*) from loadTable("dfs://streamSink", `pt)') == 3)
    assert sorted(run('exec qty from loadTable("dfs://streamSink", `pt)').to_list()) == [1, 2, 3]
