"""Builtins that write elements of their argument in place (nullFill!, ffill!, bfill!,
fill!, replace!, sort!, shuffle!) at the memory limit (-maxMemSize): on texts, symbols,
blobs, array vectors and decimals, in a plain table's column, a keyed table's value
column or a plain vector, run from script, by the session's call or as the module's
attribute, each is refused with MemoryError and changes nothing, or is done whole. Each
(builtin, type) runs in an interpreter of its own, which fills the limit for each way of
running it, then gives back 64 KB at a time and tries again until it is done, comparing
the vector with what it was after every refusal."""
import pytest

from conftest import run_python

ROWS = 20_000
# Every fifth element is null; the others differ, and the texts are longer than 15 bytes
# (a text that long has a buffer of its own, which the limit counts).
NULLS = f"(0..{ROWS - 1}) % 5 == 0"
LONG = "'a null fill text that is longer than fifteen bytes'"
TEXTS = f"iif({NULLS}, string(NULL), 'text of row number ' + string(0..{ROWS - 1}))"
NUMBERS = f"iif({NULLS}, NULL, 0..{ROWS - 1})"
# The rows of an array vector: one to three values, none (a null row) at every fifth;
# every seventh value is null.
LENGTHS = f"iif({NULLS}, 0, 1 + (0..{ROWS - 1}) % 3)"
ARRAY_VALUES = f"iif((1..sum({LENGTHS})) % 7 == 0, int(NULL), int(1..sum({LENGTHS})) % 7)"

# Each type: the values, a value to write (`fill`: one per null where a scalar can't be
# broadcast), its null, and the builtins whose writes take room the limit counts.
BUILTINS = ["nullFill!", "ffill!", "bfill!", "fill!", "replace!", "sort!", "shuffle!"]
ALL = set(BUILTINS)
TYPES = {
    "STRING": dict(values=TEXTS, value=LONG, null="string(NULL)", counted=ALL),
    # A symbol pool holds each text once: only the copies of sort! and shuffle! take room.
    "SYMBOL": dict(values=f"symbol({TEXTS})", value=LONG, null="string(NULL)", counted={"sort!", "shuffle!"}),
    "BLOB": dict(values=f"blob({TEXTS})", value=f"blob({LONG})", null="blob(string(NULL))", counted=ALL),
    # nullFill! fills the null values inside the rows, in place.
    "INT[]": dict(values=f"arrayVector(cumsum({LENGTHS}), {ARRAY_VALUES})", value="7",
                  fill=f"arrayVector(2 * (1..{ROWS // 5}), take(7 8, {2 * ROWS // 5}))", counted=ALL - {"nullFill!"}),
    "DECIMAL32": dict(values=f"decimal32({NUMBERS}, 2)", value="decimal32(9.99, 2)", null="decimal32(NULL, 2)",
                      counted={"sort!", "shuffle!"}),
    "DECIMAL64": dict(values=f"decimal64({NUMBERS}, 4)", value="decimal64(9.99, 4)", null="decimal64(NULL, 4)",
                      counted={"sort!", "shuffle!"}),
    "DECIMAL128": dict(values=f"decimal128({NUMBERS}, 10)", value="decimal128(9.99, 10)",
                       null="decimal128(NULL, 10)", counted={"sort!", "shuffle!"}),
}
# Each builtin's arguments after the vector, as script (the session's variables `value`,
# `null`, `fill` and `nulls`, the mask of the nulls).
ARGUMENTS = {"nullFill!": ["value"], "fill!": ["nulls", "fill"], "replace!": ["null", "value"]}
# replace! and sort! refuse an array vector for its type (test_in_place_refusals.py).
CASES = [(builtin, kind) for builtin in BUILTINS for kind in TYPES
         if not (kind == "INT[]" and builtin in {"replace!", "sort!"})]

# Each vector written: how it is made from `values`, its script, and how Python reaches it.
TARGETS = {
    "vector": ("x = copy(values)", "x", "s.exec('x')"),
    "table column": ("t = table(copy(values) as s)", "t.s", "s.exec('t')['s']"),
    "keyed value column": (f"t = keyedTable(`k, 0..{ROWS - 1} as k, copy(values) as s)", "t.s", "s.exec('t')['s']"),
}

CHILD = """
    import _corvalithcpp as cv
    from memory_limit_support import retry_at_limit
    cv.pyobjs_init()
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({prepare!r})
    name, arguments = {name!r}, {arguments!r}
    # fill! is also Python's item assignment (v[mask] = value).
    ways = ["script", "call", "attribute"] + (["item assignment"] if name == "fill!" else [])
    for target, (make, text, reach) in {targets!r}.items():
        for way in ways:
            s.exec(make + "; before = copy(" + text + "); expected = copy(before); "
                   + name + "(" + ", ".join(["expected"] + arguments) + ")")
            if way == "script":
                change = name + "(" + ", ".join([text] + arguments) + ")"
            elif way == "item assignment":
                change = lambda: eval(reach).__setitem__(*[s.exec(a) for a in arguments])
            else:
                function = s.call if way == "call" else getattr(cv, "_" + name.replace("!", "_"))
                first = [name] if way == "call" else []
                change = lambda: function(*first, eval(reach), *[s.exec(a) for a in arguments])
            unchanged = "eqObj(" + text + ", before) and size(" + text.split(".")[0] + ") == {rows}"
            refused = retry_at_limit(s, change, unchanged)
            done = {done!r}.replace("@", text)
            print(target, way, refused, s.exec(done).to_python())
"""


def done_check(builtin, kind):
    """Script that answers whether the vector @ is as the change without a limit makes it
    (for shuffle!, holds the same elements)."""
    if builtin != "shuffle!":
        return "eqObj(@, expected)"
    if kind == "INT[]":
        return "eqObj(sort(rowSum(@)), sort(rowSum(expected))) and eqObj(sort(rowSize(@)), sort(rowSize(expected)))"
    return "eqObj(sort(@), sort(expected))"


@pytest.mark.parametrize("builtin, kind", CASES)
def test_an_element_writing_builtin_at_the_limit_is_refused_unchanged_or_done_whole(builtin, kind):
    spec = TYPES[kind]
    prepare = (f"values = {spec['values']}; value = {spec['value']}; null = {spec.get('null', 'NULL')}; "
               f"fill = {spec.get('fill', spec['value'])}; nulls = {NULLS}")
    out = run_python(CHILD.format(prepare=prepare, name=builtin, arguments=ARGUMENTS.get(builtin, []), targets=TARGETS,
                                  rows=ROWS, done=done_check(builtin, kind)))
    results = [line.rsplit(" ", 2) for line in out.strip().splitlines()]
    assert len(results) == len(TARGETS) * (4 if builtin == "fill!" else 3), out
    for where, refused, whole in results:
        assert whole == "True", f"{builtin} on {kind} ({where}) was not done whole"
        if builtin in spec["counted"]:
            assert int(refused) > 0, f"the limit did not press on {builtin} on {kind} ({where})"


def test_writes_that_take_no_room_are_done_at_a_full_limit():
    # Numbers, decimals, short texts and symbols a pool holds are written into the elements
    # they have: weighing them finds nothing, and a limit without room lets them be done.
    changes = {
        "nullFill!(short, 'short')": "eqObj(short, iif(isNull(before), 'short', before))",
        "ffill!(shortAgain)": "eqObj(shortAgain, ffill(before))",
        "nullFill!(d, 0.5)": "sum(isNull(d)) == 0",
        "bfill!(dAgain)": "sum(isNull(dAgain)) == 0",
        "ffill!(dec)": "sum(isNull(dec)) == 1",
        "nullFill!(sy, 'text of row number 1')": "sum(isNull(sy)) == 0",
        "fill!(shortLast, nulls, 'short')": "eqObj(shortLast, iif(isNull(before), 'short', before))",
    }
    out = run_python(f"""
    import _corvalithcpp as cv
    from memory_limit_support import fill_to_limit
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec("nulls = {NULLS}; before = iif(nulls, string(NULL), string(0..{ROWS - 1})); short = copy(before); "
           "shortAgain = copy(before); shortLast = copy(before); d = iif(nulls, NULL, double(0..{ROWS - 1})); "
           "dAgain = copy(d); dec = decimal64({NUMBERS}, 4); sy = symbol({TEXTS})")
    held = fill_to_limit(s)
    for change in {list(changes)!r}:
        try:
            s.exec(change)
            print("done")
        except MemoryError:
            print("MemoryError")
    for name in held[:200]:  # room for the checks
        s.exec("undef(`" + name + ")")
    for check in {list(changes.values())!r}:
        print(s.exec(check))
    """)
    assert out.split() == ["done"] * len(changes) + ["true"] * len(changes), out
