"""Reads of a shared table while another session deletes and appends rows: every builtin
and SQL path that reads a table argument (joins of every kind, window joins, sliceByKey,
row and column reads, templates over the rows, tables joined in a from clause) sees the
table before or after each change, never in the middle of one, and never crashes. Each
kind of table that can be shared runs in a process of its own, with a deadline, so that a
crash or a hang fails the test instead of the test run."""
import pytest

from conftest import run_python

# Every table has the rows k = 1..ROWS with v == k, s == string(k) and a time per key; the
# writer removes and appends again the keys 1001..1500 (a stream table, which removes no
# rows, takes rows of new keys, a bounded number of times), so keys 3001..3010 are always
# there, each once.
ROWS = 4000
KINDS = {
    "plain": ("table(1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", True),
    "keyed": ("keyedTable(`k, 1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", True),
    "indexed": ("indexedTable(`k, 1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", True),
    "latest keyed": ("latestKeyedTable(`k, `t, 1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", True),
    "latest indexed": ("latestIndexedTable(`k, `t, 1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", True),
    "stream": ("streamTable(1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", False),
    "keyed stream": ("keyedStreamTable(`k, 1:0, `k`v`s`t, [INT, LONG, STRING, TIMESTAMP])", False),
}
KEYED = {"keyed", "indexed", "latest keyed", "latest indexed"}

# Each read gives the number of wrong rows it saw (0 when right). q holds the keys
# 3001..3010, qt the same with a time after every row's.
READS = {
    "lj": "x = lj(q, ct, `k); sum(x.v != x.k) + sum(isNull(x.v)) + sum(x.s != string(x.k))",
    "ej": "x = ej(q, ct, `k); abs(size(x) - 10) + sum(x.v != x.k)",
    "sej": "x = sej(q, ct, `k); abs(size(x) - 10) + sum(x.v != x.k)",
    "lsj": "x = lsj(q, ct, `k); sum(isNull(x.v)) + sum(x.v != x.k)",
    "fj": "x = fj(q, ct, `k); sum(isNull(x.k)) + sum(x.v != x.k)",
    "fj both ways": "x = fj(ct, q, `k); sum(isNull(x.k)) + sum(x.v != x.k)",
    "aj": "x = aj(qt, ct, `k`t); sum(isNull(x.v)) + sum(x.v != x.k)",
    "wj": "x = wj(qt, ct, -100000000:0, <sum(v)>, `k`t); sum(x.sum_v != x.k) + sum(isNull(x.sum_v))",
    "pwj": "x = pwj(qt, ct, -100000000:0, <last(v)>, `k`t); sum(x.last_v != x.k) + sum(isNull(x.last_v))",
    "cj": "x = cj(q, select top 0 * from ct); size(x)",
    "unionAll": "x = unionAll(ct, ct); sum(x.v != x.k) + sum(x.s != string(x.k))",
    "unionAll of a tuple": "x = unionAll([ct, ct], false); sum(x.v != x.k)",
    "slice": "x = slice(ct, 0..99); abs(size(x) - 100) + sum(x.v != x.k)",
    "rows by range": "x = ct[0:100]; abs(size(x) - 100) + sum(x.v != x.k)",
    "rows by positions": "x = ct[0..99]; abs(size(x) - 100) + sum(x.v != x.k)",
    "values": "c = values(ct); abs(size(c[0]) - size(c[1])) + abs(size(c[0]) - size(c[2]))",
    "each over rows": "r = each(def(row) { return row.v - row.k }, ct); sum(r != 0)",
    "loop over rows": "r = loop(def(row) { return row.v - row.k }, ct); sum(each(def(x) { return x != 0 }, r))",
    "byColumn": "r = byColumn(def(c) { return size(c) }, ct); sum(abs(r.k - r.v) + abs(r.k - r.s))",
    "select join": "x = select * from q inner join ct on q.k = ct.k; abs(size(x) - 10) + sum(x.v != x.k)",
    "select left join": "x = select * from ct left join q on ct.k = q.k; sum(x.v != x.k)",
    "select from lj": "x = select k, v from lj(q, ct, `k); sum(isNull(x.v)) + sum(x.v != x.k)",
    "select": "x = select k, v from ct where k in 3001..3010; abs(size(x) - 10) + sum(x.v != x.k)",
}
KEYED_READS = {
    "sliceByKey": "x = sliceByKey(ct, 3001..3010); sum(x.k != 3001..3010) + sum(x.v != x.k) + sum(x.s != string(x.k))",
    "sliceByKey text": "x = sliceByKey(ct, 1..10); sum(x.k != 1..10) + sum(x.s != string(x.k))",
}

CHILD = """
import threading, time
import _corvalithcpp as cv
cv.pyobjs_init()
cv.cr_init([])
owner = cv.Session()
owner.exec("t = MAKE; share t as ct")
owner.exec("ct.append!(table(1..ROWS as k, long(1..ROWS) as v, string(1..ROWS) as s, "
           "2020.01.01T00:00:00.000 + (1..ROWS) as t))")
stop = threading.Event()
writes = [0]
failures = []

def writer():
    s = cv.Session()
    append = ("ct.append!(table(KEYS as k, long(KEYS) as v, string(KEYS) as s, "
              "2020.01.01T00:00:00.000 + (KEYS) as t))")
    try:
        while not stop.is_set() and (REMOVES or writes[0] < 200):
            if REMOVES:
                s.exec("delete from ct where k in 1001..1500; " + append.replace("KEYS", "1001..1500"))
            else:  # new keys, which a keyed stream table keeps too
                first = 5000 + 50 * writes[0]
                s.exec(append.replace("KEYS", f"{first}..{first + 49}"))
            writes[0] += 1
            if not REMOVES:
                time.sleep(0.005)  # the rows it adds spread over the reads
    except Exception as e:
        failures.append(repr(e))

thread = threading.Thread(target=writer)
thread.start()
r = cv.Session()
r.exec("q = table(3001..3010 as k, 1..10 as w); qt = table(3001..3010 as k, take(2020.01.01T01:00:00.000, 10) as t)")
wrong = {}
try:
    end = time.monotonic() + SECONDS
    while time.monotonic() < end:
        for name, code in READS.items():
            try:
                bad = int(r.exec(code).to_python())
            except Exception as e:
                bad = repr(e)
            if bad:
                wrong.setdefault(name, bad)
finally:
    stop.set()
    thread.join()
assert not failures, failures
print(writes[0], repr(wrong))
"""


def race(kind, reads, seconds):
    make, removes = KINDS[kind]
    code = (CHILD.replace("MAKE", make).replace("ROWS", str(ROWS)).replace("REMOVES", str(removes))
            .replace("SECONDS", str(seconds)).replace("READS.items()", repr(reads) + ".items()"))
    writes, wrong = run_python(code).split(" ", 1)
    return int(writes), eval(wrong)


@pytest.mark.parametrize("kind", KINDS)
def test_reads_of_a_shared_table_see_it_before_or_after_each_change(kind):
    reads = dict(READS, **(KEYED_READS if kind in KEYED else {}))
    writes, wrong = race(kind, reads, 2.0)
    assert writes > 0
    assert wrong == {}
