"""Changes in place of a table's columns, and of dictionaries and sets, at the memory limit
(-maxMemSize): whatever room the limit leaves, each is refused with MemoryError and
changes nothing, or is done whole. Each case runs in an interpreter of its own, which
fills the limit with session variables, then tries the change with more room each time,
comparing the whole value with what it was after each refusal and with what the change
makes of it once done."""
import pytest

from conftest import run_python

ROWS = 50_000
# A text longer than 15 bytes has a buffer of its own, which the limit counts; a shorter
# one lives in its element. Writing long texts over short ones needs room for every row.
LONG = "'a-text-longer-than-fifteen-bytes-'"

# The table `t` of each kind: a key, a time, a column of long texts and one of short texts.
COLUMNS = (f"int(0..{ROWS - 1}) as k, double(0..{ROWS - 1}) as x, "
           f"({LONG} + string(0..{ROWS - 1})) as s, string(0..{ROWS - 1}) as u")
TABLES = {
    "in-memory": f"table({COLUMNS})",
    "keyed": f"keyedTable(`k, {COLUMNS})",
    "indexed": f"indexedTable(`k, {COLUMNS})",
    "latest keyed": f"latestKeyedTable(`k, `x, {COLUMNS})",
    "stream": f"streamTable({COLUMNS})",
}
# Each change of columns, made on the table @; `texts` holds a long text per row.
TABLE_CHANGES = {
    "replaceColumn!": "replaceColumn!(@, `u, texts)",
    "dropColumns!": "dropColumns!(@, `u)",
    "reorderColumns!": "reorderColumns!(@, `u`s)",
    "rename!": "rename!(@, `u, `w)",
    "addColumn": "addColumn(@, `a`b, [STRING, DOUBLE])",
    "t[`u] = vector": "@[`u] = texts",
    "t.u = scalar": f"@.u = {LONG}",
    "t.u[range] = vector": f"@.u[1:{ROWS}] = texts[1:{ROWS}]",
    "update adds a column": "update @ set w = texts",
}
# Stream tables take rows only: their columns can't be changed, nor their values in place.
STREAM_REFUSES = {"replaceColumn!", "dropColumns!", "reorderColumns!", "rename!", "addColumn",
                  "update adds a column", "t[`u] = vector", "t.u = scalar", "t.u[range] = vector"}

# The dictionary or set of each kind, and its changes (of @); `keys` holds half known and
# half new keys, `values` a value for each.
HALF = ROWS // 2
CONTAINERS = {
    "dictionary of texts": (f"dict(0..{ROWS - 1}, {LONG} + string(0..{ROWS - 1}))",
                            f"keys = {HALF}..{ROWS + HALF - 1}; values = 'new-' + {LONG} + string(keys)"),
    "dictionary keyed by texts": (f"dict({LONG} + string(0..{ROWS - 1}), double(0..{ROWS - 1}))",
                                  f"keys = {LONG} + string({HALF}..{ROWS + HALF - 1}); values = rand(1.0, {ROWS})"),
    "set of texts": (f"set({LONG} + string(0..{ROWS - 1}))",
                     f"keys = {LONG} + string({HALF}..{ROWS + HALF - 1})"),
}
CONTAINER_CHANGES = {
    "dictionary of texts": {
        "d[keys] = values": "@[keys] = values",
        "dictUpdate!": "dictUpdate!(@, def(old, new) { return old + new }, keys, values)",
        "erase!": "erase!(@, keys)",
    },
    "dictionary keyed by texts": {
        "d[keys] = values": "@[keys] = values",
        "dictUpdate!": "dictUpdate!(@, add, keys, values)",
        "erase!": "erase!(@, keys)",
    },
    "set of texts": {"erase!": "erase!(@, keys)"},
}

# The room the limit leaves for the change grows from none by STEP after each refusal, as
# the change is tried again, until the change is done: a change torn part of the way shows
# at one room or another.
STEP = 256 << 10
FILL_STEP = 64 << 10  # the room a freed variable of the fill leaves (memory_limit_support)

# Only booleans and texts come back to Python: the child starts the runtime without the
# Python types of the conversions (pyobjs_init), which take it most of a second to load.
CHILD = """
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({make!r})
    s.exec({prepare!r})
    change = {change!r}
    # What the change makes of a copy, where it takes one (a stream table's copy is an
    # in-memory table, which takes changes the stream table refuses).
    s.exec("before = copy(t)")
    try:
        s.exec("expected = copy(t); " + change.replace("@", "expected"))
        expectable = True
    except RuntimeError:
        expectable = False
    # The comparisons take room of their own: a variable they free while they run.
    s.exec("reserve = rand(1.0, 4000000)")
    held = fill_to_limit(s, fine=32 << 20)

    def same(other):
        s.exec("undef(`reserve)")
        try:
            return all(s.exec(c.replace("other", other)).to_python() for c in {checks!r})
        finally:
            s.exec("reserve = rand(1.0, 4000000)")

    room = refusals = 0
    while True:
        try:
            s.exec(change.replace("@", "t"))
            outcome = "done"
        except MemoryError as e:
            outcome = "MemoryError" if "-maxMemSize" in str(e) else repr(e)
        except RuntimeError as e:
            outcome = "refused: " + str(e)
        if outcome != "MemoryError" or not same("before") or not held:
            break
        refusals += 1
        for _ in range({STEP} // {FILL_STEP}):
            if held:
                s.exec("undef(`" + held.pop() + ")")
                room += {FILL_STEP}
    print(outcome)
    print(room, refusals)
    print("unchanged" if same("before") else "changed")
    print("as expected" if expectable and same("expected") else "not as expected")
"""

TABLE_CHECKS = [
    "eqObj(columnNames(t), columnNames(other))",
    "size(t) == size(other)",
    "eqObj(schema(t).colDefs.typeString, schema(other).colDefs.typeString)",
    "all(each(c -> size(t[c]) == size(other), columnNames(t)))",
    "all(each(c -> eqObj(t[c], other[c]), columnNames(t)))",
    # The rows of some keys, found through the key of a keyed table.
    "eqObj(values(select * from t where k in 0 5 49999), values(select * from other where k in 0 5 49999))",
]
DICTIONARY_CHECKS = [
    "size(t) == size(other)",
    "size(t.keys()) == size(t.values())",
    "eqObj(sort(t.keys()), sort(other.keys()))",
    "eqObj(t[other.keys()], other.values())",
]
SET_CHECKS = [
    "size(t) == size(other)",
    "eqObj(sort(t.keys()), sort(other.keys()))",
    "all(other.keys() in t)",
]


def run_change(make, prepare, change, checks):
    """The outcome of the change at the room where it stopped being refused by the limit
    (or where a refusal left it changed), that room, the refusals before, and whether the
    value is then as it was and as the change makes it."""
    out = run_python(CHILD.format(make=f"t = {make}", prepare=prepare, change=change, checks=checks,
                                  STEP=STEP, FILL_STEP=FILL_STEP))
    outcome, room, unchanged, expected = out.strip().split("\n")
    room, refusals = (int(n) for n in room.split())
    return outcome, f"{room >> 10} KB of room after {refusals} refusals", unchanged == "unchanged", expected == "as expected"


def assert_done_whole(outcome, where, unchanged, as_expected):
    assert outcome != "MemoryError" or unchanged, f"a refusal with {where} changed it"
    assert outcome == "done", f"{outcome} with {where}"
    assert as_expected, f"done with {where}, but not whole"


@pytest.mark.parametrize("kind", TABLES)
@pytest.mark.parametrize("change", TABLE_CHANGES)
def test_a_change_of_columns_is_refused_unchanged_or_done_whole(change, kind):
    outcome, where, unchanged, as_expected = run_change(
        TABLES[kind], f"texts = 'new-' + {LONG} + string(0..{ROWS - 1})", TABLE_CHANGES[change], TABLE_CHECKS)
    if kind == "stream" and change in STREAM_REFUSES:
        # Refused for what the table is (after the limit, while it has no room for the
        # values), and unchanged.
        assert outcome.startswith("refused: ") and unchanged, f"{outcome} with {where}"
        return
    assert_done_whole(outcome, where, unchanged, as_expected)


@pytest.mark.parametrize("kind, change", [(kind, change) for kind in CONTAINERS for change in CONTAINER_CHANGES[kind]])
def test_a_change_of_a_dictionary_or_set_is_refused_unchanged_or_done_whole(kind, change):
    make, prepare = CONTAINERS[kind]
    checks = SET_CHECKS if kind.startswith("set") else DICTIONARY_CHECKS
    assert_done_whole(*run_change(make, prepare, CONTAINER_CHANGES[kind][change], checks))


def test_a_change_that_needs_no_room_is_done_at_a_full_limit():
    # A change is weighed by what it writes: numbers into numbers and short texts take no
    # room, nor does a long symbol its pool already holds, and a new one takes room once,
    # not once per row; an update is weighed the same way. A limit without room still lets
    # such changes be done.
    changes = ["t.x = 2.0", "t[`k] = 7", "t.u = 'short'", "t.u[0:10] = 'short'", f"t.sym = {LONG}",
               "t.sym = 'another-symbol-longer-than-fifteen-bytes'", "update t set u = 'short'",
               "update t set sym = 'another-symbol-longer-than-fifteen-bytes'"]
    out = run_python(f"""
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit, free_fill
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec("t = table({COLUMNS}, symbol(take({LONG}, {ROWS})) as sym)")
    held = fill_to_limit(s)
    for change in {changes!r}:
        try:
            s.exec(change)
            print("done")
        except MemoryError:
            print("MemoryError")
    free_fill(s, held)
    print(s.exec("sum(t.x) == 2.0 * {ROWS} and all(t.k == 7) and all(t.u == 'short') "
                 "and all(t.sym == 'another-symbol-longer-than-fifteen-bytes')").to_python())
    """)
    assert dict(zip(changes + ["as written"], out.split())) == dict.fromkeys(changes, "done") | {"as written": "True"}
