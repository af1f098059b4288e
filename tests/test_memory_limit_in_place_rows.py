"""In-place changes of a table's rows at the memory limit (-maxMemSize): each change is
refused with MemoryError and leaves the table as it was, every column of it, or it is
done whole, as it is without a limit. Each case fills the limit, then gives back 64 KB at
a time and tries the change again until it is done, checking the whole table after
every refusal; it runs in an interpreter of its own."""
import pytest

from conftest import run_python

ROWS = 20_000
# Keys to look up afterwards: an old row, a row updated by the new data, a new row.
LOOKUP = f"[7, {ROWS * 3 // 4 + 1}, {ROWS + ROWS // 4}]"
# Key, time, a number and a text long enough to be counted apart (more than 15 bytes).
COLUMNS = "`k`ts`x`s, [INT, TIMESTAMP, DOUBLE, STRING]"
ROWS_OF = ("table(int({lo}..{hi}) as k, 2024.01.01T00:00:00.000 + ({lo}..{hi}) as ts, "
           "double({lo}..{hi}) as x, 'text of row number ' + string({lo}..{hi}) as s)")
# The rows in a shuffled order (by a fixed permutation), so that sorting moves them.
SOURCE = f"src = {ROWS_OF.format(lo=0, hi=ROWS - 1)}[((0..{ROWS - 1}) * 7919) % {ROWS}]"
# Half of them known keys (with other values, later times), half new ones.
NEW_DATA = (f"u = {ROWS_OF.format(lo=ROWS // 2, hi=ROWS + ROWS // 2 - 1)}; "
            "u[`x] = u.x + 0.5; u[`ts] = temporalAdd(u.ts, 1, `d); u[`s] = u.s + ', a longer text from the second batch'")

# Each kind of table: the script that makes an empty one.
KINDS = {
    "plain": f"table(1:0, {COLUMNS})",
    "keyed": f"keyedTable(`k, 1:0, {COLUMNS})",
    "indexed": f"indexedTable(`k, 1:0, {COLUMNS})",
    "latest keyed": f"latestKeyedTable(`k, `ts, 1:0, {COLUMNS})",
    "latest indexed": f"latestIndexedTable(`k, `ts, 1:0, {COLUMNS})",
    "stream": f"streamTable(1:0, {COLUMNS})",
    "keyed stream": f"keyedStreamTable(`k, 1:0, {COLUMNS})",
}
STREAMS = {"stream", "keyed stream"}

# Each change of rows; a stream table is only appended to.
CHANGES = {
    "delete": "delete from {t} where k % 3 = 0",
    "update": "update {t} set x = x * 2, s = s + ' was updated' where k % 2 = 0",
    "update by key": "update {t} set x = -x, s = 'found by its key: ' + s where k in 100..6099",
    "update adding a column": "update {t} set x = x - 1, note = s + ' has a note' where k % 4 != 0",
    "update!": "update!({t}, `x`s, <[x + 1, 'changed: ' + s]>, <k % 5 < 3>)",
    "sortBy!": "sortBy!({t}, `x, false)",
    "upsert!": "upsert!({t}, u, false, `k)",
    "upsert! on its keys": "upsert!({t}, u)",
    "append!": "{t}.append!(u)",
    "insert into": "insert into {t} values(u.k, u.ts, u.x, u.s)",
    "tableInsert": "tableInsert({t}, u)",
}
APPENDS = {"append!", "insert into", "tableInsert"}
CASES = [(kind, change) for kind in KINDS for change in CHANGES
         if (kind not in STREAMS or change in APPENDS) and (kind != "plain" or change != "upsert! on its keys")]

# A child's run: `t` and a twin `w` made alike; the change done to `w` without the limit
# pressing is what `t` must end as.
RUN = """
    import _corvalithcpp as cv
    from memory_limit_support import SAME_TABLES, retry_at_limit
    cv.pyobjs_init()
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({source!r} + "; " + {new_data!r})
    for name in "tw":
        s.exec(f"{{name}} = " + {kind!r} + f"; {{name}}.append!(src)")
    s.exec("before = select * from t")
    s.exec({change!r}.format(t="w"))
    s.exec("after = select * from w; undef(`w)")
    s.exec(SAME_TABLES)
    refused = retry_at_limit(s, {change!r}.format(t="t"), "same(t, before)")
    print(refused, s.exec("same(t, after)").to_python())
    # Rows are found by key as before (a keyed table's index moved with them).
    print(s.exec("eqObj((exec s from t where k in {lookup}), (exec s from after where k in {lookup}))").to_python())
"""


@pytest.mark.parametrize("kind,change", CASES)
def test_a_change_of_rows_at_the_memory_limit_is_refused_unchanged_or_done_whole(kind, change):
    out = run_python(RUN.format(source=SOURCE, new_data=NEW_DATA, lookup=LOOKUP, kind=KINDS[kind], change=CHANGES[change])).split()
    refused, whole, found = out
    assert int(refused) > 0  # the limit did press on the change
    assert (whole, found) == ("True", "True")
