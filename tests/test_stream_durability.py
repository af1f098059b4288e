"""A stream table persisted synchronously hands a row to subscribers only once it is on
disk, so whatever a subscriber processed survives a crash of the process. And a stored
offset that lies past the end after a crash (the rows it counted were not persisted)
resumes the subscription at the end, with a log line, instead of failing it."""
import time

import pytest

import _corvalithcpp as cv
from kill_harness import killed_home  # a home of its own


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    yield from killed_home(tmp_path_factory, "durablehome")


def test_subscribers_of_a_synchronous_table_see_only_rows_on_disk(home):
    # Large batches appended to a table persisted with asynWrite false and flush mode
    # "sync"; a script handler (which needs no interpreter lock, so it runs while the
    # appends write) notes, per message, its last id and the end of what is on disk.
    s = cv.Session()
    s.exec("""
        t = streamTable(1000:0, `id`v, [LONG, DOUBLE]); share(t, "durable")
        enableTablePersistence(durable, false, false, 100000, 1440, 1)
        calls = table(1000:0, `last`onDisk, [LONG, LONG]); share(calls, "durable_calls")
        def record(msg, lastId) { insert into durable_calls values(lastId, getPersistenceMeta(durable)[`sizeOnDisk]) }
        subscribeTable(NULL, "durable", "watch", -1, record, true, 0, 0, -1, false, NULL, false, false, true)
    """)
    # Many batches: the handler often comes back for more while a batch is being written.
    batch, batches = 50_000, 200
    for k in range(batches):
        s.exec(f"append!(durable, table((0..{batch - 1}) + {k * batch} as id, take(0.5, {batch}) as v))")
    wait_for(lambda: int(s.exec("exec max(last) from durable_calls")) == batch * batches - 1, timeout=60)
    early = s.exec("exec count(*) from durable_calls where last >= onDisk")
    s.exec('unsubscribeTable(NULL, "durable", "watch"); clearTablePersistence(durable); '
           'undef("durable", SHARED); undef("durable_calls", SHARED)')
    assert early == 0


def test_a_stored_offset_past_the_end_resumes_at_the_end(home):
    name = "resume_past_end"
    s = cv.Session()
    s.exec(f't = streamTable(1000:0, `id, [LONG]); share(t, "{name}")')
    t = s.exec(name)
    seen = []
    topic = t.subscribe("po", lambda m: seen.extend(int(x) for x in m[0]), persist_offset=True, offset=0).submit()
    cv._tableInsert(t, cv._global_exec("table(0..9 as id)"))
    wait_for(lambda: topic.processed_offset == 9)
    topic.unsubscribe(remove_offset=False)
    # The table comes back with fewer rows than the subscriber processed, as after a
    # crash of a table that was not persisted.
    s.exec(f'undef("{name}", SHARED); t = streamTable(1000:0, `id, [LONG]); share(t, "{name}")')
    t = s.exec(name)
    cv._tableInsert(t, cv._global_exec("table(100..104 as id)"))
    resumed = []
    topic = t.subscribe("po", lambda m: resumed.extend(int(x) for x in m[0]), persist_offset=True, offset=0).submit()
    cv._tableInsert(t, cv._global_exec("table(105..106 as id)"))
    wait_for(lambda: resumed == [105, 106])
    topic.unsubscribe(remove_offset=True)
    line = ("its stored offset 9 lies past the last message of table 'resume_past_end' (5 messages); "
            "delivery resumes at the end.")
    wait_for(lambda: line in (home / "velmora.log").read_text())


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end and not condition():
        time.sleep(0.01)
    assert condition()
