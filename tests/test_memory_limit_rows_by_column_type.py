"""Changes of a table's rows at the memory limit (-maxMemSize), over a table with a
column of every kind of value a row holds: numbers, temporal values, texts (STRING,
SYMBOL, BLOB), decimals, UUIDs and array vectors of several element types, whose rows
are flat values and row ends that must grow and shrink together. Each change fills the
limit, then gives back 64 KB (or 8 KB) at a time and tries again until it is done:
every refusal leaves the table as it was, every column of it, and the finished change
equals the same change made without a limit and the rows it must give (read from the
rows before and the new data alone, without the table's own code for the change). A
delete needs no room: it is done at the full limit at once. A keyed table then finds
every key in its own row. Each case runs in an interpreter of
its own."""
import pytest

from conftest import run_python

# The columns of a table of every kind of value, and the values of each for rows `i`
# (rows lo..hi; `shift` 0 for the rows of the table, 1 for the new data): an array
# vector's row i holds (i + shift) % 4 values (none: the null row), `j` counting them.
# The array vectors come first: a change that the limit stops at a column has taken the
# room of the columns before it.
EVERY_TYPE = {
    "k": ("INT", "int(i)"),
    "ts": ("TIMESTAMP", "2024.01.01T00:00:00.000 + i + shift * 86400000"),
    "ad": ("DOUBLE[]", "arrayVector(ends, double(j) / 4 + shift)"),
    "ai": ("INT[]", "arrayVector(ends, int(j) - shift)"),
    "adec": ("DECIMAL64(2)[]", "arrayVector(ends, decimal64(j / 4.0 + shift, 2))"),
    "aid": ("UUID[]", "arrayVector(ends, uuidOf(string(j + shift * 1000000)))"),
    "ats": ("TIMESTAMP[]", "arrayVector(ends, 2024.01.01T00:00:00.000 + j * 1000 + shift)"),
    "as": ("STRING[]", "arrayVector(ends, 'value ' + string(j) + ' of a text array, batch ' + string(shift))"),
    "x": ("DOUBLE", "double(i) + shift / 2.0"),
    "s": ("STRING", "'text of row number ' + string(i) + ' of batch ' + string(shift)"),
    "sy": ("SYMBOL", "symbol('symbol ' + string((i + shift * 7) % 64))"),
    "b": ("BLOB", "blob('blob of row ' + string(i * (shift + 1)))"),
    "d": ("DECIMAL64(3)", "decimal64(i / 8.0 + shift, 3)"),
    "id": ("UUID", "uuidOf(string(i + shift * 1000000))"),
}
# The table of the reported faults: a key, a number and an array vector of two values a
# row (and a time for a latest keyed table).
KEY_NUMBER_ARRAY = {
    "k": ("INT", "int(i)"),
    "ts": ("TIMESTAMP", "2024.01.01T00:00:00.000 + i + shift * 86400000"),
    "x": ("DOUBLE", "double(i) + shift / 2.0"),
    "av": ("DOUBLE[]", "arrayVector(ends, double(j) + shift / 4.0)"),
}


class Rows:
    """A table of test rows: `rows` rows of `columns` (shuffled by a fixed permutation, so
    that sorting moves them), and new data `u` of as many rows, half of them known keys
    (other values, later times, rows of other lengths, nulls in `nulls`), half new ones.
    `time` is the time column of a latest keyed table, `ends` the row ends of array vectors
    over rows `i`. Every table has a key `k` and a number `x`."""

    def __init__(self, columns, rows, time, ends, nulls, step):
        self.step = step  # the bytes given back to the limit per try
        self.columns = columns
        self.names = list(columns)
        types = "[" + ", ".join(f"'{t}'" for t, _ in columns.values()) + "]"
        self.schema = "`" + "`".join(columns) + ", " + types
        self.time = time
        self.script = ("""
            def uuidOf(texts) {
                h = md5(texts)
                return uuid(substr(h, 0, 8) + '-' + substr(h, 8, 4) + '-' + substr(h, 12, 4) + '-' + substr(h, 16, 4) + '-' + substr(h, 20, 12))
            }
            def rowsOf(lo, hi, shift) {
                i = lo..hi
                ends = """ + ends + """
                j = 0..(last(ends) - 1)
                return table(""" + ", ".join(f"{values} as {name}" for name, (_, values) in columns.items()) + """)
            }
            """
            + f"src = rowsOf(0, {rows - 1}, 0)[((0..{rows - 1}) * 7919) % {rows}]; "
            + f"u = rowsOf({rows // 2}, {rows + rows // 2 - 1}, 1); "
            + "; ".join(f"u[`{c}] = iif(u.k % {m} == 0, {t.lower()}(NULL), u.{c})" for c, (t, m) in nulls.items()))
        # With nulls ignored, a known key keeps its stored value where the new one is null
        # (the columns where the new data has nulls; an array vector's empty row is its null).
        self.nullable = "`" + "`".join([*nulls, *(c for c, (t, _) in columns.items() if t.endswith("[]"))])

    def kind(self, kind):
        """The script that makes an empty table of `kind` named `{name}` (a shared table is
        made under another name and shared as `{name}`)."""
        return {
            "plain": "{name} = table(1:0, " + self.schema + ")",
            "keyed": "{name} = keyedTable(`k, 1:0, " + self.schema + ")",
            "indexed": "{name} = indexedTable(`k, 1:0, " + self.schema + ")",
            "latest keyed": "{name} = latestKeyedTable(`k, `" + self.time + ", 1:0, " + self.schema + ")",
            "latest indexed": "{name} = latestIndexedTable(`k, `" + self.time + ", 1:0, " + self.schema + ")",
            "stream": "{name} = streamTable(1:0, " + self.schema + ")",
            "keyed stream": "{name} = keyedStreamTable(`k, 1:0, " + self.schema + ")",
            "shared": "{name}Own = table(1:0, " + self.schema + "); share {name}Own as {name}",
            "shared keyed": "{name}Own = keyedTable(`k, 1:0, " + self.schema + "); share {name}Own as {name}",
        }[kind]

    def updated(self, where, **values):
        """The rows an update gives: the rows before, those `where` holds with the values
        of the columns named (script over the rows before) instead."""
        changed = "select " + ", ".join(f"{values.get(c, c)} as {c}" for c in self.names) + " from before"
        return f"unionAll(before, {changed})", f"iif({where}, n + (0..(n - 1)), 0..(n - 1))"


WIDE = Rows(EVERY_TYPE, 2_000, "ts", "cumsum((i + shift) % 4)", {"x": ("DOUBLE", 5), "s": ("STRING", 7)}, 64 << 10)
# Given back 8 KB at a time: the row ends an append adds take less than 64 KB.
NARROW = Rows(KEY_NUMBER_ARRAY, 6_000, "ts", "2 * (1..size(i))", {}, 8 << 10)

KINDS = ["plain", "keyed", "indexed", "latest keyed", "latest indexed", "stream", "keyed stream", "shared",
         "shared keyed"]
KEYED = {"keyed", "indexed", "latest keyed", "latest indexed", "shared keyed"}
STREAMS = {"stream", "keyed stream"}

# What each change must give, from the rows before (`before`, n rows) and the new data
# `u` alone: the positions of the rows it ends with in unionAll(before, u).
APPENDED = "join(0..(n - 1), n + (0..(size(u) - 1)))"
# Known keys update their own row (a latest keyed table: u's times are later), new ones
# are appended in u's order.
UPSERTED = "join(iif(find(u.k, before.k) >= 0, n + find(u.k, before.k), 0..(n - 1)), n + at(!(u.k in before.k)))"
# A keyed stream table keeps the first row of each key.
FIRST_KEPT = "join(0..(n - 1), n + at(!(u.k in before.k)))"

# Each change of rows: the script on `{t}`, and what it must give: the positions of its
# rows in unionAll(before, u), or a table and the positions of its rows in that.
CHANGES = {
    "append!": ("{t}.append!(u)", APPENDED),
    "tableInsert": ("tableInsert({t}, u)", APPENDED),
    "insert into": ("insert into {t} values(" + ", ".join(f"u.{c}" for c in EVERY_TYPE) + ")", APPENDED),
    "upsert!": ("upsert!({t}, u)", UPSERTED),
    "upsert! by key": ("upsert!({t}, u, false, `k)", UPSERTED),
    "upsert! by key ignoring nulls": ("upsert!({t}, u, true, `k)", UPSERTED),
    "delete": ("delete from {t} where k % 3 = 0", "at(before.k % 3 != 0)"),
    "sortBy!": ("sortBy!({t}, `x, false)", "isort(before.x, false)"),
    "update": ("update {t} set x = x * 2, s = s + ' was updated', ad = ad * 2, aid = aid where k % 2 = 0",
               WIDE.updated("before.k % 2 == 0", x="x * 2", s="s + ' was updated'", ad="ad * 2")),
    "update of every row": ("update {t} set ad = ad + 1, ats = ats, adec = adec, sy = sy + 'more'",
                            WIDE.updated("take(true, n)", ad="ad + 1", sy="symbol(sy + 'more')")),
}
# A shared table differs in how its columns grow (readers may hold them): its appends and upserts.
SHARED_CHANGES = {"append!", "tableInsert", "insert into", "upsert!", "upsert! by key", "upsert! by key ignoring nulls"}
EVERY_TYPE_CASES = [(kind, change) for kind in KINDS for change in CHANGES
                    if (kind not in STREAMS or change in ("append!", "tableInsert", "insert into"))
                    and (kind in KEYED or change != "upsert!")
                    and (not kind.startswith("shared") or change in SHARED_CHANGES)]
# The reported faults: appends and upserts of keyed and latest keyed tables, an upsert by
# key of a plain table, an append to a stream table.
REPORTED_CASES = [*((kind, change) for kind in ("keyed", "latest keyed") for change in ("append!", "tableInsert", "upsert!")),
                  ("plain", "upsert! by key"), ("stream", "append!"), ("stream", "tableInsert")]


def expected(kind, change):
    """The table the rows of the change come from, and their positions in it."""
    rows = CHANGES[change][1]
    if kind == "keyed stream":
        rows = FIRST_KEPT
    elif kind in KEYED and rows == APPENDED:
        rows = UPSERTED
    return rows if isinstance(rows, tuple) else ("unionAll(before, u)", rows)


# A child's run: `t` and a twin `w` made alike; the change done to `w` without the limit
# pressing is what `t` must end as, and it must give the rows expected.
RUN = """
    import _corvalithcpp as cv
    from memory_limit_support import SAME_TABLES, retry_at_limit
    cv.pyobjs_init()
    cv.cr_init(["-maxMemSize", "0.25"])
    s = cv.Session()
    s.exec({rows!r})
    for name in "tw":
        s.exec({kind!r}.format(name=name) + f"; {{name}}.append!(src)")
    s.exec("before = select * from t; n = size(before)")
    s.exec({change!r}.format(t="w"))
    s.exec("after = select * from w")
    s.exec(SAME_TABLES)
    refused = retry_at_limit(s, {change!r}.format(t="t"), "same(t, before)", piece={step} // 8)
    print(refused, s.exec("same(t, after)").to_python())
    s.exec("all = {source}; at = {positions}; want = all[at]")
    # With nulls ignored, a known key keeps its stored values where the new ones are null.
    if "true, `k" in {change!r}:
        s.exec("known = find(before.k, want.k); for (c in {kept}) {{ "
               "want[c] = all[c][iif(isNull(want[c]) and known >= 0, known, at)] }}")
    print(s.exec("same(select * from t, want)").to_python())
    # Every key is found in its own row: the rows appended again, each with its row number,
    # update themselves in place (a keyed stream table drops them all).
    if {keyed}:
        s.exec("probe = select * from t; probe[`x] = double(0..(size(t) - 1)); rows = size(t); t.append!(probe)")
        print(s.exec("size(t) == rows and ({stream} or eqObj(t.x, probe.x))").to_python())
    else:
        print(True)
"""


def check(rows, kind, change):
    script, _ = CHANGES[change]
    source, positions = expected(kind, change)
    out = run_python(RUN.format(rows=rows.script, step=rows.step, kind=rows.kind(kind), change=script, source=source,
                                positions=positions, kept=rows.nullable,
                                keyed=kind in KEYED or kind == "keyed stream",
                                stream="true" if kind == "keyed stream" else "false")).split()
    refused, whole, right, found = out
    # The limit did press on the change; a delete moves rows down in place and takes no room.
    assert int(refused) == 0 if change == "delete" else int(refused) > 0
    assert (whole, right, found) == ("True", "True", "True")


@pytest.mark.parametrize("kind,change", EVERY_TYPE_CASES)
def test_a_change_of_rows_of_every_column_type_at_the_memory_limit_is_refused_unchanged_or_done_whole(kind, change):
    check(WIDE, kind, change)


@pytest.mark.parametrize("kind,change", REPORTED_CASES)
def test_an_append_or_upsert_of_array_vector_rows_at_the_memory_limit_is_refused_unchanged_or_done_whole(kind, change):
    check(NARROW, kind, change)
