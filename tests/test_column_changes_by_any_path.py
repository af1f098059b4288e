"""Changes in place of a table's column, however the column is reached: through the table
(t.x, t[`x], objByName), as a value (t.col(i), values(t)[i], an element of a tuple), as a
parameter (a function's mutable one, each's), and from Python (t["x"], the value of
t.col(i)) through the session's call or the object's own item assignment. A table's
column takes changes of its values where the table lets them (a plain table's columns, a
keyed table's other columns) and never a change of its length; a key column and a stream
table's column take no change at all. So every case is refused with the table as it was,
or done on the table, which keeps every column of its length and finds each key in its
own row."""
import re

import pytest

import _corvalithcpp as cv
from conftest import unique_name


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


KEYED = {
    "keyed": "keyedTable(`k, 1 2 3 as k, 1 2 3 as x)",
    "indexed": "indexedTable(`k, 1 2 3 as k, 1 2 3 as x)",
    # x is the time column: a row of a known key replaces the stored one from x on.
    "latest keyed": "latestKeyedTable(`k, `x, 1 2 3 as k, 1 2 3 as x)",
    "shared keyed": "share",
}
STREAM = {
    "stream": "streamTable(1 2 3 as k, 1 2 3 as x)",
    "keyed stream": "keyedStreamTable(`k, 1 2 3 as k, 1 2 3 as x)",
}
KINDS = {"in-memory": "table(1 2 3 as k, 1 2 3 as x)", "shared in-memory": "share", **KEYED, **STREAM}

# Each change of column c: its script, and the arguments the session's call passes after
# the column (None: it is assigned by item from Python).
LENGTH = {
    "append!": ("append!({c}, 9)", (9,)),
    "push!": ("push!({c}, 9)", (9,)),
    "join!": ("join!({c}, 8 9)", ([8, 9],)),
    "clear!": ("clear!({c})", ()),
    "erase!": ("erase!({c}, 0)", (0,)),
    "pop!": ("pop!({c})", ()),
    "removeHead!": ("removeHead!({c}, 1)", (1,)),
    "removeTail!": ("removeTail!({c}, 1)", (1,)),
}
VALUES = {
    "fill!": ("fill!({c}, 0, 99)", (0, 99)),
    "replace!": ("replace!({c}, 1, 99)", (1, 99)),
    "clip!": ("clip!({c}, 2, 2)", (2, 2)),
    "shuffle!": ("shuffle!({c})", ()),
    "sort!": ("sort!({c}, false)", (False,)),
    "isort!": ("isort!(3 1 2, true, {c})", None),
    "element assignment": ("{c}[0] = 99", None),
}
CHANGES = {**LENGTH, **VALUES}

# How a change reaches column @ (at position #) of t: what runs first, and what stands
# for the column in the change.
REACHED = {
    "t.x": ("", "t.@"),
    "t[`x]": ("", "t[`@]"),
    "objByName": ("", "objByName(`t).@"),
    "t.col(i)": ("", "t.col(#)"),
    "values(t)[i]": ("", "values(t)[#]"),
    "a tuple's element": ("v = [t.@, 1]; ", "v[0]"),
}
PARAMETERS = {
    "a mutable parameter": "def change(mutable c) {{ {call} }}; change(t.@)",
    "each's mutable parameter": "each(def(mutable c) {{ {call} }}, [t.@])",
}
KEY_REFUSED = "The key column 'k' of a keyed table can't be updated."
STREAM_REFUSED = "Rows of a stream table can't be updated."


def refusal(kind, column, change):
    """The refusal of the change, or None when the table takes it."""
    if kind in STREAM:
        return STREAM_REFUSED
    if kind in KEYED and column == "k":
        return KEY_REFUSED
    if change in LENGTH:
        return f"{change}: the column [{column}] of a table can't change its length; change the rows of the table instead."
    return None


def change_of(change, column_text):
    script = CHANGES[change][0]
    # Only a variable or a member is assigned by item: any other value goes to a function.
    if change == "element assignment" and not re.fullmatch(r"c|t\.\w+", column_text):
        return "def setFirst(mutable c) { c[0] = 99 }; setFirst(" + column_text + ")"
    return script.format(c=column_text)


def scripts(column, position, change):
    """Each way to reach the column, with the script that makes the change that way."""
    fill = lambda text: text.replace("@", column).replace("#", str(position))
    for path, (before, text) in REACHED.items():
        yield path, fill(before) + change_of(change, fill(text))
    for path, template in PARAMETERS.items():
        yield path, fill(template.format(call=change_of(change, "c")))


def message(error):
    return re.sub(r" \(line \d+, column \d+\)$", "", str(error))


class Case:
    """Table t of one kind in a session of its own, made anew for each way of reaching it."""

    def __init__(self, kind, column):
        self.kind, self.column, self.position = kind, column, "kx".index(column)
        self.s = cv.Session()

    def make(self):
        make = KINDS[self.kind]
        if make == "share":
            name = unique_name("guarded")
            plain = KEYED["keyed"] if self.kind == "shared keyed" else KINDS["in-memory"]
            self.s.exec(f"share({plain}, `{name}); t = {name}")
        else:
            self.s.exec("t = " + make)
        return self.rows()

    def rows(self):
        table = self.s.exec("select * from t").to_pandas()
        return table.values.tolist()

    def expected(self, before, change):
        """The rows once the change is made, as it makes it on a vector of the column's values."""
        values = self.s.exec(f"c = exec {self.column} from t; {CHANGES[change][0].format(c='c')}; c").to_list()
        return [[v if i == self.position else r[i] for i in range(2)] for r, v in zip(before, values)]

    def check(self, path, change, attempt):
        before = self.make()
        expected = self.expected(before, change)
        refused = refusal(self.kind, self.column, change)
        try:
            attempt()
            error = None
        except (RuntimeError, cv.DatabaseError) as e:
            # Python's item assignment reports the engine's refusal as its own failure.
            python_item = isinstance(e, cv.ProgrammingError) and path.endswith("item assignment")
            error = ("item: " if python_item else "") + message(e)
        where = f"{self.kind} {self.column} {change} through {path}"
        if path == 't["x"] item assignment' and refused:
            # A column the table refuses reaches Python to change as a copy of its own.
            refused = None
            expected = before
        elif path.endswith("item assignment") and refused:
            refused = "item: Invalid Index for method __setitem__. " + refused
        assert error == refused, where
        rows = self.rows()
        if refused:
            assert rows == before, where
        elif change == "shuffle!":
            assert sorted(r[self.position] for r in rows) == sorted(r[self.position] for r in expected), where
        else:
            assert rows == expected, where
        self.check_later_rows(rows, where)

    def check_later_rows(self, rows, where):
        """The table takes its next rows, and a key finds the rows of that key."""
        self.s.exec("insert into t values(3 4, 30 40)")
        for k, x in [(3, 30), (4, 40)]:
            known = [r for r in rows if r[0] == k]
            if known and self.kind in KEYED:
                if self.kind != "latest keyed" or x >= known[0][1]:
                    known[0][1] = x
            elif not (known and self.kind == "keyed stream"):
                rows.append([k, x])
        assert self.rows() == rows, where
        for k in {r[0] for r in rows}:
            assert self.s.exec(f"exec x from t where k = {k}").to_list() == [r[1] for r in rows if r[0] == k], where


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("column", ["k", "x"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_change_of_a_column_however_reached_is_done_on_the_table_or_refused(kind, column, change):
    case = Case(kind, column)
    for path, script in scripts(column, case.position, change):
        case.check(path, change, lambda: case.s.exec(script))
    # From Python: the column object, changed by the session's call of the function or by
    # item assignment.
    _, arguments = CHANGES[change]
    for path, column_of in [('t["x"]', lambda: case.s.exec("t")[column]),
                            ("the value of t.col(i)", lambda: case.s.exec(f"t.col({case.position})"))]:
        if change == "element assignment":
            def attempt():
                column_of()[0] = 99
            path += " item assignment"
        elif change == "isort!":
            def attempt():
                case.s.call("isort!", [3, 1, 2], True, column_of())
        else:
            def attempt():
                case.s.call(change, column_of(), *arguments)
        case.check(path, change, attempt)
