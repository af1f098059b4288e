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
