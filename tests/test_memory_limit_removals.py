"""Removing rows, keys and elements needs no room: at a full memory limit (-maxMemSize) a
delete, erase! or removeTail! of a table's rows is done, as it is without the limit, on
every kind of table, its key index following the rows; so are erase! of a dictionary's or
a set's keys, keeping the others in their order. Each case fills the limit in an
interpreter of its own, leaving room for the where clause only (far less than a copy of
the columns)."""
import pytest

from conftest import run_python

ROWS = 20_000
SOURCE = (f"i = 0..{ROWS - 1}; src = table(int(i) as k, 2024.01.01T00:00:00.000 + i as ts, double(i) as x, "
          "'a text longer than fifteen bytes, of row ' + string(i) as s, symbol('s' + string(i % 50)) as sy, "
          "arrayVector(cumsum(1 + i % 3), double(0..(sum(1 + i % 3) - 1))) as av)")
KINDS = {
    "plain": "table(src)",
    "keyed": "keyedTable(`k, src)",
    "indexed": "indexedTable(`k, src)",
    "latest keyed": "latestKeyedTable(`k, `ts, src)",
    "latest indexed": "latestIndexedTable(`k, `ts, src)",
}
# The removals, each done in turn at the limit to {t}.
REMOVALS = [
    "delete from {t} where k == 17",
    "delete from {t} where k >= 100 and k < 200",
    "erase!({t}, [5, 3000, 20, 4])",
    "removeTail!({t}, 7)",
    "removeHead!({t}, 2)",
]

RUN = """
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit, free_fill
    cv.pyobjs_init()
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({source!r})
    s.exec("t = " + {kind!r} + "; w = " + {kind!r})
    for change in {removals!r}:
        s.exec(change.format(t="w"))
    s.exec("d = dict(0..99999, double(0..99999)); st = set(string(0..99999)); many = string(100..60000)")
    s.exec("dw = dict(0..99999, double(0..99999)); stw = set(string(0..99999))")
    s.exec("erase!(dw, 99 5 50000); erase!(stw, '7'); erase!(stw, many)")
    held = fill_to_limit(s, room=96 << 10)
    for change in {removals!r}:
        s.exec(change.format(t="t"))
    s.exec("erase!(d, 99 5 50000); erase!(st, '7'); erase!(st, many)")
    free_fill(s, held)
    print(s.exec("eqObj(t.values(), w.values()) and size(t) == size(w)").to_python())
    # Each kept key still finds its own row (a keyed table's append updates the rows of the
    # keys it has), as in the twin made without the limit.
    s.exec("u = select * from w; u[`x] = u.x + 0.5; u[`ts] = temporalAdd(u.ts, 1, `d); t.append!(u)")
    s.exec("w.append!(u)")
    print(s.exec("eqObj(t.values(), w.values()) and size(t) == size(w)").to_python())
    print(s.exec("eqObj(d.keys(), dw.keys()) and eqObj(d.values(), dw.values()) and eqObj(st.keys(), stw.keys())").to_python())
"""


@pytest.mark.parametrize("kind", KINDS)
def test_rows_and_keys_are_removed_at_a_full_memory_limit(kind):
    out = run_python(RUN.format(source=SOURCE, kind=KINDS[kind], removals=REMOVALS)).split()
    assert out == ["True", "True", "True"]


# Each removal, done at a limit filled to its last kilobyte, and whether the table kinds
# without a key index take it (a where clause over a plain table's rows needs room for
# its condition; a keyed table finds the rows of its keys through its index).
REMOVALS_WITHOUT_ROOM = {
    "delete every row": ("delete from {t}", True),
    "delete one key": ("delete from {t} where k == 17", False),
    "delete keys in a list": ("delete from {t} where k in [5, 17, 19000, -3]", False),
    "removeHead!": ("removeHead!({t}, 1000)", True),
    "removeTail!": ("removeTail!({t}, 1000)", True),
    "erase! by a mask": ("erase!({t}, mask)", True),
}
KINDS_WITHOUT_ROOM = dict(KINDS, **{"shared": "table(src)", "shared keyed": "keyedTable(`k, src)"})

RUN_WITHOUT_ROOM = """
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit, free_fill
    cv.pyobjs_init()
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({source!r})
    s.exec("mask = (0..{last}) % 7 == 3")
    for n, change in enumerate({removals!r}):
        # The table, shared under a name of its own when the kind is shared, and its twin
        # changed without the limit.
        s.exec("t = " + {kind!r} + "; w = " + {kind!r})
        name = "t"
        if {shared!r}:
            name = "sharedRemoved" + str(n)
            s.exec("share t as " + name)
        s.exec(change.format(t="w"))
        held = fill_to_limit(s, piece=128)
        try:
            s.exec(change.format(t=name))
            outcome = "done"
        except MemoryError as e:
            outcome = "refused: " + str(e)
        free_fill(s, held)
        same = s.exec("eqObj(" + name + ".values(), w.values()) and size(" + name + ") == size(w)").to_python()
        print(change, "|", outcome, "|", same)
"""


@pytest.mark.parametrize("kind", KINDS_WITHOUT_ROOM)
def test_every_removal_needs_no_room_at_a_limit_filled_to_its_last_kilobyte(kind):
    # Removals of every row, of the first or last rows, of the rows of a mask made
    # beforehand, and (through the key index) of the rows of some keys.
    keyed = "eyed" in kind or "ndexed" in kind
    removals = [change for change, everyKind in REMOVALS_WITHOUT_ROOM.values() if everyKind or keyed]
    out = run_python(RUN_WITHOUT_ROOM.format(source=SOURCE, last=ROWS - 1, kind=KINDS_WITHOUT_ROOM[kind],
                                             shared=kind.startswith("shared"), removals=removals))
    assert out.splitlines() == [f"{change} | done | True" for change in removals]
