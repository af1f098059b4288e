"""The where clause's comma-separated conditions apply in order, each to the rows the
ones before it kept. A database table may skip files and row groups by its simple
conditions only where that leaves what the earlier conditions see unchanged: a
condition after one whose result depends on other rows (running sums, previous rows,
row numbers, moving windows, aggregates) must not narrow the rows that one sees."""
import pytest

import _corvalithcpp as cv
from conftest import restarted_at_home


@pytest.fixture(scope="module")
def s(tmp_path_factory):
    started = restarted_at_home(tmp_path_factory, "whereorder")
    next(started)
    cv.pyobjs_init()
    session = cv.Session()
    # Four partitions, each written in three appends (three files), with px rising so
    # that px conditions rule out whole partitions, files and row groups. Each in-memory
    # copy holds the rows in the order a scan reads them.
    for engine, sort in [("OLAP", ""), ("TSDB", ", `px`qty, ALL")]:
        session.exec(f"""
            db = database("dfs://where_order_{engine}", VALUE, 1..4, NULL, "{engine}")
            pt_{engine} = createPartitionedTable(db, table(1:0, `p`px`qty, [INT, DOUBLE, INT]), "t", "p", NULL{sort})
            for (k in 0..2) {{
                p = take(1..4, 24)
                px = 10.0 * (p - 1) * 3 + 10.0 * k + (0..23) / 10.0
                append!(pt_{engine}, table(p, px, ((0..23) + k) % 5 + 1 as qty))
            }}
            mem_{engine} = select * from pt_{engine}
        """)
    yield session
    next(started, None)


def rows_of(s, query):
    return s.exec(query).to_pandas().astype(str).values.tolist()


@pytest.mark.parametrize("where", [
    "cumsum(qty) > 40, px > 55",
    "prev(qty) == 3, px >= 60",
    "rowNo(qty) % 5 == 0, p in [3, 4]",
    "msum(qty, 3) > 9, px between 30:70",
    "px > avg(px), p == 4",
    "deltas(px) < 0, px < 40",
    # and-ed in one condition: evaluated over the same rows as a whole
    "px > 55 and cumsum(qty) > 100",
    # simple conditions before the order-dependent one still narrow what it sees
    "p >= 2, cumsum(qty) > 40, px > 55",
    "px < 65, prev(px) > 30, p == 3",
])
@pytest.mark.parametrize("engine", ["OLAP", "TSDB"])
def test_conditions_after_one_that_depends_on_other_rows_do_not_narrow_its_rows(s, engine, where):
    expected = rows_of(s, f"select * from mem_{engine} where {where}")
    assert expected, "the case should keep some rows"
    s.exec("clearAllCache()")
    assert rows_of(s, f"select * from pt_{engine} where {where}") == expected  # read from the files
    assert rows_of(s, f"select * from pt_{engine} where {where}") == expected  # and from the cache
