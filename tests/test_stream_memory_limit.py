"""Stream tables at the memory limit: an append is refused with MemoryError and changes
nothing, or it is accepted whole; what a persisted table accepted is on disk after a
restart, in order and without a gap, and a subscriber behind it gets every row once
there is room to read them. Each case runs in a child process of its own; durability is
checked by a restart in a new one."""
import pytest

from conftest import run_python

# A child's start: the runtime with a quarter of a gigabyte, at the test's home.
START = """
import os, time
import _corvalithcpp as cv
from memory_limit_support import fill_to_limit, free_fill
home = {home!r}
cv.pyobjs_init()
cv.cr_init(["-home", home, "-maxMemSize", "0.25"])
s = cv.Session()
"""


# What the subscriber tests wait with: the subscriptions' failed rows, and a condition
# looked at until it holds (30 s at most).
WAITING = """
def failed():
    try:
        return int(s.exec("exec failedMsgCount from getStreamingStat().subWorkers")[0])
    except MemoryError:  # the limit is reached: looked at again
        return 0
def wait_until(condition):
    end = time.monotonic() + 30
    while not condition() and time.monotonic() < end:
        time.sleep(0.01)
"""

PERSISTED = START + """
s.exec('t = streamTable(4096:0, `id`v, [LONG, DOUBLE]); share(t, "pst")')
t = s.exec("pst")
t.enable_persistence(asyn_write={asynchronous})
"""


@pytest.mark.parametrize("asynchronous", [True, False], ids=["asynchronous", "synchronous"])
def test_rows_appended_at_the_limit_are_refused_or_all_on_disk_after_a_restart(tmp_path, asynchronous):
    home = str(tmp_path)
    out = run_python(PERSISTED.format(home=home, asynchronous=asynchronous) + """
accepted, refusals = [], set()
def insert(script, ids):
    try:
        s.exec(script)
        accepted.extend(ids)
    except Exception as e:
        refusals.add(type(e).__name__)
# A batch held before the limit is reached, appended with next to no room left: its rows
# fit the table's memory (taken by a first batch), writing them does not.
insert("tableInsert(pst, table(-20..-11 as id, take(2.0, 10) as v))", range(-20, -10))
s.exec("batch = table(long(500000..500999) as id, take(1.0, 1000) as v)")
held = fill_to_limit(s)
crumbs = 0
while True:
    try:
        s.exec(f"crumb{crumbs} = rand(1.0, 64)")
        crumbs += 1
    except MemoryError:
        break
insert("tableInsert(pst, batch)", range(500000, 501000))
free_fill(s, [f"crumb{i}" for i in range(crumbs)] + held[-16:])
# Then batches as long as the limit takes them, about a megabyte on.
for k in range(300):
    insert(f"tableInsert(pst, table({k * 1000}..{k * 1000 + 999} as id, take(1.0, 1000) as v))",
           range(k * 1000, k * 1000 + 1000))
free_fill(s, held[:-16])
insert("tableInsert(pst, table(-10..-1 as id, take(2.0, 10) as v))", range(-10, 0))
got = []
topic = t.subscribe("all", lambda m: got.extend(int(x) for x in m[0]), offset=0).submit()
end = time.monotonic() + 30
while len(got) < len(accepted) and time.monotonic() < end:
    time.sleep(0.01)
topic.unsubscribe()
print(sorted(refusals), len(accepted) > 20)
print(s.exec("exec id from pst").to_list() == accepted, got == accepted)
print(accepted)
""")
    refusals, in_memory, accepted = out.splitlines()
    assert refusals == "['MemoryError'] True"  # the limit refused some batches and took others
    assert in_memory == "True True"  # the table and a subscriber hold what was accepted
    recovered = run_python(PERSISTED.format(home=home, asynchronous=asynchronous) + """
print(s.exec("exec id from pst").to_list())
""")
    assert recovered.strip() == accepted


def test_a_lagging_subscriber_of_a_persisted_table_waits_for_room_and_gets_every_row(tmp_path):
    out = run_python(START.format(home=str(tmp_path)) + WAITING + """
import threading
s.exec('t = streamTable(10000:0, `id`v, [LONG, DOUBLE]); share(t, "lag")')
t = s.exec("lag")
t.enable_persistence(asyn_write=False, cache_size=1000)
got, holding, release = [], threading.Event(), threading.Event()
def handler(m):
    holding.set()
    release.wait()
    got.extend(int(x) for x in m[0])
topic = t.subscribe("behind", handler, offset=0).submit()
s.exec("tableInsert(lag, 0, 0.5)")  # the handler holds this message, one row
holding.wait(30)  # before the rows that follow: a message of them all would make room when let go
rows = 100_000
for k in range(1, rows, 10_000):
    s.exec(f"tableInsert(lag, table({k}..{k + 9_999} as id, take(0.5, 10000) as v))")
print(s.exec("size(lag)").to_python() <= 2000)  # the rows it has not read are on disk only
held = fill_to_limit(s)
release.set()
log = os.path.join(home, "velmora.log")
# The rows it reads back next are refused by the limit.
wait_until(lambda: "wait for memory to be read" in open(log).read() or failed() > 0)
cpu = time.process_time()
time.sleep(0.5)
print("wait for memory to be read" in open(log).read(), time.process_time() - cpu < 0.25)  # waiting, not spinning
free_fill(s, held)
wait_until(lambda: len(got) > rows or failed() > 0)
print(got == list(range(rows + 1)), failed())
topic.unsubscribe()
""")
    assert out.split() == ["True", "True", "True", "True", "0"]


# A handler that is a table takes a message whole or not at all: the table grows, or the
# stream engine weighs the batch and its output, and at the limit refuses it unchanged.
TABLE_HANDLERS = {
    "table": ('out = table(1:0, `k`v, [INT, DOUBLE]); share(out, "hout")', "hout", "sum(hout.v)"),
    "stream engine": ('out = table(1:0, `k`c, [INT, DOUBLE]); share(out, "hout"); '
                      'eng = createReactiveStateEngine("hre", <cumsum(v)>, hsrc, hout, `k)',
                      "eng", "sum(exec last(c) from hout group by k)"),
}


@pytest.mark.parametrize("handler", TABLE_HANDLERS)
def test_rows_a_table_handler_has_no_room_for_wait_and_all_arrive(tmp_path, handler):
    make, target, total = TABLE_HANDLERS[handler]
    out = run_python(START.format(home=str(tmp_path)) + WAITING + f"""
s.exec('src = streamTable(100000:0, `k`v, [INT, DOUBLE]); share(src, "hsrc")')
s.exec({make!r})
s.exec('subscribeTable("", "hsrc", "a", 0, {target}, true)')
def delivered():
    try:
        return s.exec("size(hout)").to_python()
    except MemoryError:  # the limit is reached: looked at again
        return 0
# The stream table has room for both messages (its capacity), while the handler needs
# room the limit no longer has for the second.
s.exec("tableInsert(hsrc, table(int((0..99) % 10) as k, take(0.5, 100) as v))")
s.exec("batch = table(int((100..20099) % 10) as k, take(0.5, 20000) as v)")
wait_until(lambda: delivered() == 100)
held = fill_to_limit(s)
s.exec("tableInsert(hsrc, batch)")
log = os.path.join(home, "velmora.log")
wait_until(lambda: "wait for memory to be handed over" in open(log).read() or failed() > 0)
print("wait for memory to be handed over" in open(log).read())
free_fill(s, held)
wait_until(lambda: delivered() >= 20100 or failed() > 0)
print(delivered(), s.exec({total!r}).to_python(), failed())
""")
    assert out.split() == ["True", "20100", "10050.0", "0"]


# A batch of 1,000,000 rows held before the limit is reached, then appended: the table
# has no room for it.
IN_MEMORY_APPENDS = {
    "append!": "s.exec('append!(st, batch)')",
    "tableInsert": "s.exec('tableInsert(st, batch)')",
    "insert into": "s.exec('insert into st values(ids, vs)')",
    "tableInsert from numpy": "cv._tableInsert(t, np.arange(1_000_000), np.ones(1_000_000))",
    "tableInsert from pandas": "cv._tableInsert(t, pd.DataFrame({'id': np.arange(1_000_000), 'v': 1.0}))",
}


@pytest.mark.parametrize("form", ["streamTable(", "keyedStreamTable(`id, "], ids=["plain", "keyed"])
def test_an_append_the_limit_refuses_raises_memory_error_and_changes_nothing(tmp_path, form):
    out = run_python(START.format(home=str(tmp_path)) + f"""
import numpy as np, pandas as pd
s.exec("st = {form}1:0, `id`v, [LONG, DOUBLE]); share(st, 'st')")
s.exec("ids = long(0..999999); vs = take(1.0, 1000000); batch = table(ids, vs)")
t = s.exec("st")
got = []
topic = t.subscribe("all", lambda m: got.extend(int(x) for x in m[0])).submit()
appends = {IN_MEMORY_APPENDS!r}
held = fill_to_limit(s)
for name, append in appends.items():
    try:
        exec(append)
        print(name, "appended")
    except Exception as e:
        print(name, type(e).__name__)
free_fill(s, held)
s.exec("tableInsert(st, 7 8, 0.5 0.5)")  # keys of the refused rows: new to a keyed table
end = time.monotonic() + 30
while len(got) < 2 and time.monotonic() < end:
    time.sleep(0.01)
print(s.exec("exec id from st").to_list(), got)
topic.unsubscribe()
""")
    lines = out.splitlines()
    assert lines[:-1] == [f"{name} MemoryError" for name in IN_MEMORY_APPENDS]
    assert lines[-1] == "[7, 8] [7, 8]"  # no refused row was kept or handed to the subscriber
