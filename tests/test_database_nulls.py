"""Queries over database tables agree row for row with the same queries over the same
rows in memory, nulls included. Nulls are the least values, so `<` and `<=` keep them,
and no partition or file that holds them may be skipped by its value ranges. Randomized
over conditions, where nulls lie and how the rows split into files."""
import random

import pytest

import _corvalithcpp as cv
from conftest import restarted_at_home

TABLES = 16
CONDITIONS = 30


@pytest.fixture(scope="module")
def s(tmp_path_factory):
    started = restarted_at_home(tmp_path_factory, "nulls")
    next(started)
    cv.pyobjs_init()
    yield cv.Session()
    next(started, None)


def values(rng, rows, make):
    """A column's values as script text: no nulls, all null, or some, at random."""
    mode = rng.choice(["none", "all", "some", "some"])
    out = [None if mode == "all" or (mode == "some" and rng.random() < 0.3) else make() for _ in range(rows)]
    return "[" + ", ".join("NULL" if v is None else v for v in out) + "]"


def batch(rng, rows):
    """A table of `rows` random rows (at least one: a column of nulls alone has no type)."""
    p = values(rng, rows, lambda: str(rng.randint(1, 4)))
    i = values(rng, rows, lambda: str(rng.randint(-3, 12)))
    d = values(rng, rows, lambda: f"{rng.uniform(-5, 5):.2f}")
    sym = values(rng, rows, lambda: f'"{rng.choice("abcdef")}"')
    ts = values(rng, rows, lambda: str(rng.randint(0, 5 * 86400) * 1000))
    return (f"table(int({p}) as p, int({i}) as i, double({d}) as d, symbol(string({sym})) as sym, "
            f"2024.01.01T00:00:00.000 + long({ts}) as ts)")


def condition(rng):
    column, make = rng.choice([
        ("p", lambda: str(rng.randint(0, 5))),
        ("i", lambda: str(rng.randint(-4, 13))),
        ("d", lambda: f"{rng.uniform(-6, 6):.2f}"),
        ("sym", lambda: "`" + rng.choice("abcdefg")),
        ("ts", lambda: f"2024.01.01T00:00:00.000 + {rng.randint(-1, 6 * 86400) * 1000}"),
        ("date(ts)", lambda: f"2024.01.01 + {rng.randint(-1, 6)}"),
    ])
    op = rng.choice(["<", "<=", ">", ">=", "==", "in", "between"])
    if op == "in":
        return f"{column} in [{', '.join(make() for _ in range(rng.randint(1, 3)))}]"
    if op == "between":
        low, high = sorted([make(), make()], key=lambda v: eval_key(v))
        return f"{column} between ({low}):({high})"
    return f"{column} {op} {make()}"


def eval_key(text):
    """Orders constants of one column's kind (numbers, symbols, time expressions)."""
    parts = text.replace("`", "").split(" + ")
    return (parts[0], float(parts[-1])) if len(parts) > 1 else (text,) if text[0] == "`" else (float(text),)


def rows_of(s, query):
    return s.exec(query + " order by p, i, d, sym, ts").to_pandas().astype(str).values.tolist()


@pytest.mark.parametrize("engine", ["OLAP", "TSDB"])
def test_database_and_memory_queries_agree_row_for_row(s, engine):
    rng = random.Random(2024 + len(engine))
    for k in range(TABLES):
        name = f"nulls_{engine}_{k}"
        sort = ", `d`sym`i`ts, ALL" if engine == "TSDB" else ""
        s.exec(f"""
            db = database("dfs://{name}", VALUE, 1..4, NULL, "{engine}")
            mem = {batch(rng, 1)}
            pt = createPartitionedTable(db, mem, "t", "p", NULL{sort})
            append!(pt, mem)
        """)
        for _ in range(rng.randint(0, 5)):  # more files, split as appends go
            s.exec(f"b = {batch(rng, rng.randint(1, 25))}; append!(pt, b); mem.append!(b)")
        assert rows_of(s, "select * from pt") == rows_of(s, "select * from mem")
        for _ in range(CONDITIONS):
            where = condition(rng)
            assert rows_of(s, f"select * from pt where {where}") == rows_of(s, f"select * from mem where {where}"), where


def text_batch(rng, rows):
    """batch() with a STRING column as well (short texts and texts too long to be held
    inline), whose rows a read that leaves rows out gathers."""
    txt = values(rng, rows, lambda: f'"{rng.choice(["x", "yy", "zzz", "a text of more than sixteen bytes"])}"')
    return f"select *, string({txt}) as txt from {batch(rng, rows)}"


def where_clause(rng):
    """One condition, two joined by and or by a comma (each read leaving rows out), or two
    joined by or (read whole), or one comparing a column with a constant of another type."""
    kind = rng.choice(["one", "and", "comma", "or", "mixed"])
    if kind == "and":
        return f"{condition(rng)} and {condition(rng)}"
    if kind == "comma":
        return f"{condition(rng)}, {condition(rng)}"
    if kind == "or":
        return f"{condition(rng)} or {condition(rng)}"
    if kind == "mixed":
        return rng.choice([f"i {rng.choice(['<', '>=', '=='])} {rng.uniform(-4, 13):.1f}",
                           f"d {rng.choice(['<=', '>'])} {rng.randint(-5, 5)}",
                           f"ts > 2024.01.0{rng.randint(1, 6)}",
                           f"p between {rng.randint(1, 4)}:{rng.randint(0, 3)}"])
    return condition(rng)


def test_reads_that_leave_rows_out_agree_with_memory(s):
    # Every query after clearAllCache() reads its columns from the files, leaving out the
    # rows its conditions rule out; the same query once more reads them whole.
    rng = random.Random(77)
    for k in range(8):
        s.exec(f"""
            db = database("dfs://rowsout_{k}", VALUE, 1..4)
            mem = {text_batch(rng, 1)}
            pt = createPartitionedTable(db, mem, "t", "p")
            append!(pt, mem)
        """)
        for _ in range(rng.randint(1, 5)):
            s.exec(f"b = {text_batch(rng, rng.randint(1, 40))}; append!(pt, b); mem.append!(b)")
        for _ in range(CONDITIONS):
            where = where_clause(rng)
            s.exec("clearAllCache()")
            expected = rows_of(s, f"select * from mem where {where}")
            assert rows_of(s, f"select * from pt where {where}") == expected, where
            assert rows_of(s, f"select * from pt where {where}") == expected, where
            s.exec("clearAllCache()")
            counted = f"select count(*) as n, round(sum(d), 6) as d, count(sym) as syms, count(txt) as texts from TABLE where {where}"
            assert (s.exec(counted.replace("TABLE", "pt")).to_pandas().astype(str).values.tolist()
                    == s.exec(counted.replace("TABLE", "mem")).to_pandas().astype(str).values.tolist()), where


def test_a_read_that_leaves_every_row_out_keeps_the_column_types(s):
    s.exec("""
        db = database("dfs://rowsout_none", VALUE, 1..2)
        mem = table(1 2 1 as p, 3 4 5 as i, 1.5 2.5 NULL as d, symbol(`a`b`c) as sym, string(`x`y`z) as txt)
        pt = createPartitionedTable(db, mem, "t", "p")
        append!(pt, mem)
        clearAllCache()
    """)
    for where in ["i > 10", "d > 2.5", "i < 4, d >= 2.0"]:
        s.exec("clearAllCache()")
        got = s.exec(f"select * from pt where {where}").to_pandas()
        want = s.exec(f"select * from mem where {where}").to_pandas()
        assert len(got) == 0 and list(got.dtypes.astype(str)) == list(want.dtypes.astype(str)), where
    # Nulls stay for the where clause to judge: < keeps them, > does not.
    s.exec("clearAllCache()")
    assert sorted(s.exec("exec i from pt where d < 2.0").to_list()) == [3, 5]


# Rows at and around the constants below, in three files of partition 1 and one of
# partition 2: one file without nulls, one with a null in every column, one with a NaN.
EXACT_FILES = [
    "table(take(1, 4) as p, 99c 100c 101c 100c as c, 1h 2h 3h 2h as h, 2 3 4 3 as i, 2999999999 3000000000 3000000001 5 as l, "
    "1.4 1.5 1.6 2.5 as d, 2024.01.01 2024.01.02 2024.01.03 2024.01.02 as dt, "
    "2024.01.01T00:00:00.999 2024.01.01T00:00:01.000 2024.01.01T00:00:01.001 2024.01.01T00:00:01.000 as ts)",
    "table(take(1, 3) as p, [NULL, 100c, 101c] as c, [2h, NULL, 3h] as h, [3, 4, NULL] as i, [NULL, 5, 3000000000] as l, "
    "[1.5, NULL, 2.0] as d, [NULL, 2024.01.02, 2024.01.03] as dt, "
    "[2024.01.01T00:00:01.000, NULL, 2024.01.01T00:00:02.000] as ts)",
    "table(take(1, 3) as p, 100c 101c 99c as c, 2h 2h 2h as h, 3 3 3 as i, 5 6 7 as l, "
    "[double('nan'), 1.5, 2.6] as d, 2024.01.02 2024.01.02 2024.01.02 as dt, "
    "2024.01.01T00:00:01.000 2024.01.01T00:00:01.000 2024.01.01T00:00:01.000 as ts)",
    "table(take(2, 3) as p, 100c 100c 100c as c, 1h 2h 3h as h, 3 3 3 as i, 3000000000 3000000000 1 as l, "
    "1.5 1.5 1.5 as d, 2024.01.02 2024.01.02 2024.01.02 as dt, "
    "2024.01.01T00:00:01.000 2024.01.01T00:00:01.000 2024.01.01T00:00:01.000 as ts)",
]


@pytest.mark.parametrize("where", [
    # floating tests: boundaries equal to the constant, nulls and NaN below everything
    "d > 1.5", "d >= 1.5", "d == 1.5", "d < 1.5", "d <= 1.5", "d between 1.5:2.5", "d > 1",
    # integral columns against integral and floating constants
    "c > 99.5", "c >= 100", "c == 100", "h < 2", "h <= 2.0", "i > 2.5", "i == 3", "i between 3:4",
    "l > 3000000000", "l >= 3000000000", "l < 3000000000", "l == 5",
    # temporal columns against constants of their own type
    "dt > 2024.01.02", "dt <= 2024.01.02", "ts >= 2024.01.01T00:00:01.000", "ts < 2024.01.01T00:00:01.000",
    # several tests, on one column and on several
    "i == 3, d > 1.4", "i >= 3 and d < 2.0", "c >= 100, h <= 2, dt == 2024.01.02", "d > 1.4, d < 2.6",
    # constants from variables; a name that is also a column is the variable in the where clause
    "i > three", "d <= half * 3", "i > p",
    # conditions the scan does not test on each row, beside one it does
    "date(ts) == 2024.01.01, i == 3", "i in [2, 4], d > 1.4", "l > 1.5", "i > 2, d > i",
])
def test_rows_left_out_exactly_or_not_agree_with_memory(s, where):
    # Where the scan tests every condition on every row (no null or NaN among the values
    # it tests) the query takes its rows as they are; otherwise the where clause decides
    # the rows the scan kept. Both agree with the same query in memory, file by file.
    s.exec('db = database("dfs://exact_filters", VALUE, 1..2)')
    s.exec(f"mem = {EXACT_FILES[0]}; pt = createPartitionedTable(db, mem, `t, `p); append!(pt, mem)")
    for batch_text in EXACT_FILES[1:]:
        s.exec(f"b = {batch_text}; append!(pt, b); mem.append!(b)")
    s.exec("three = 3; half = 0.5; p = 1")
    try:
        for query in [f"select * from TABLE where {where}", f"select count(*) as n, sum(l) as l from TABLE where {where}"]:
            s.exec("clearAllCache()")  # the database side reads its files, leaving rows out
            got, want = (sorted(s.exec(query.replace("TABLE", t)).to_pandas().astype(str).values.tolist()) for t in ["pt", "mem"])
            assert got == want, query
    finally:
        s.exec('undef(`pt`mem); dropDatabase("dfs://exact_filters")')
