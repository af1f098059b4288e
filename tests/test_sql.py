"""SQL from Python: queries over tables uploaded from pandas agree with pandas on the
same data, and connections run queries with variables."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.fixture
def session():
    rng = np.random.default_rng(7)
    n = 500
    frame = pd.DataFrame({
        "sym": rng.choice(["AAPL", "MSFT", "IBM", None], n),
        "qty": rng.integers(1, 100, n),
        "px": np.where(rng.random(n) < 0.1, np.nan, rng.random(n) * 100),
    })
    s = cv.Session()
    s.variable({"t": frame})
    return s, frame.assign(sym=frame["sym"].fillna(""))


def test_group_by_agrees_with_pandas_in_order_of_first_appearance(session):
    s, frame = session
    got = s.exec("select sum(qty) as q, avg(px) as p, count(px) as c, max(px) as m from t where qty > 10 group by sym")
    got = got.to_pandas()
    kept = frame[frame.qty > 10]
    want = kept.groupby("sym", sort=False).agg(q=("qty", "sum"), p=("px", "mean"), c=("px", "count"),
                                               m=("px", "max")).reset_index()
    assert got["sym"].tolist() == want["sym"].tolist()
    assert got["q"].tolist() == want["q"].tolist()
    assert got["c"].tolist() == want["c"].tolist()
    np.testing.assert_allclose(got["p"], want["p"])
    np.testing.assert_allclose(got["m"], want["m"])


def test_filter_order_and_limit_agree_with_pandas(session):
    s, frame = session
    got = s.exec("select sym, qty, px from t where px > 50, sym != `IBM order by qty desc, px limit 20").to_pandas()
    want = frame[(frame.px > 50) & (frame.sym != "IBM")].sort_values(["qty", "px"], ascending=[False, True],
                                                                       kind="stable").head(20)
    assert got["qty"].tolist() == want["qty"].tolist()
    np.testing.assert_allclose(got["px"], want["px"])


def test_context_by_keeps_every_row_group_by_group(session):
    s, frame = session
    got = s.exec("select sym, qty, cumsum(qty) as running from t context by sym").to_pandas()
    order = frame.assign(first=frame.groupby("sym", sort=False).ngroup()).sort_values("first", kind="stable")
    assert got["qty"].tolist() == order["qty"].tolist()
    assert got["running"].tolist() == order.groupby("sym", sort=False)["qty"].cumsum().tolist()


def test_connections_run_queries_with_variables_named_like_columns():
    conn = cv.DefaultSessionConnectionImpl.create()
    conn.sql("schemas = table(`c1`c1`c2 as catalog, `s1`s2`s1 as schema, [\"u1\", \"u2\", \"u3\"] as dbUrl)")
    conn.sql("def schemasOf(catalog) { return select * from schemas where catalog = catalog }")
    conn.sql("f = def (catalog, schema) {return exec dbUrl from schemasOf(catalog) where schema=schema}")
    assert conn.sql("f(`c1, `s2)").to_list() == ["u2"]
    got = conn.sql("select dbUrl from schemas where catalog = catalog, schema = schema",
                   vars={"catalog": "c1", "schema": "s2"}).to_pandas()
    assert got["dbUrl"].tolist() == ["u2"]


def test_update_context_by_agrees_with_pandas_group_transforms(session):
    s, frame = session
    s.exec("u = select * from t")
    s.exec("update u set run = cumsum(qty), share = qty \\ sum(qty) where qty > 20 context by sym")
    got = s.exec("u").to_pandas()
    kept = frame.qty > 20
    groups = frame[kept].groupby("sym", sort=False)["qty"]
    want_run = pd.Series(np.nan, index=frame.index)
    want_run[kept] = groups.cumsum()
    want_share = pd.Series(np.nan, index=frame.index)
    want_share[kept] = frame.qty[kept] / groups.transform("sum")
    np.testing.assert_allclose(got["run"].astype(float), want_run)
    np.testing.assert_allclose(got["share"], want_share)


def test_semi_and_sorted_joins_agree_with_pandas_merges():
    s = cv.Session()
    left = pd.DataFrame({"id": [3, 1, 2, 5, 1], "x": [30, 10, 20, 50, 11]})
    right = pd.DataFrame({"id": [1, 3, 1, 3, 4], "y": [100.0, 300.0, 101.0, 301.0, 400.0]})
    s.variable({"L": left, "R": right})
    first = right.drop_duplicates("id")
    want = left.merge(first, on="id", how="left")
    got = s.exec("lsj(L, R, `id)").to_pandas()
    assert got["id"].tolist() == want["id"].tolist()
    np.testing.assert_allclose(got["y"], want["y"])
    want = left.merge(right, on="id", how="inner").sort_values("id", kind="stable")
    got = s.exec("sej(L, R, `id)").to_pandas()
    assert got["id"].tolist() == want["id"].tolist()
    assert got["x"].tolist() == want["x"].tolist()
    np.testing.assert_allclose(got["y"], want["y"])


def test_a_builtin_function_name_that_is_no_column_is_named_with_its_place(session):
    s, _ = session
    with pytest.raises(RuntimeError) as info:
        s.exec("select sym, date from t")
    assert str(info.value) == ("[date] is not a column of the table (columns: sym, qty, px); "
                               "date is also a builtin function (line 1, column 13)")
    with pytest.raises(RuntimeError, match=r"\[symbol\] is not a column .* \(line 1, column 33\)"):
        s.exec("select sum(qty) from t group by symbol")


JOINS_KEEPING_LEFT_ROWS = ["lj(t, q, `id)", "aj(t, q, `id)", "select * from t left join q on t.id = q.id"]


def long_frames():
    return {"t": pd.DataFrame({"id": np.arange(1, 5, dtype="int64"), "v": np.arange(10, 14, dtype="int64")}),
            "q": pd.DataFrame({"id": np.arange(4, 0, -1, dtype="int64"), "y": np.arange(4, dtype="int64")})}


@pytest.mark.parametrize("join", JOINS_KEEPING_LEFT_ROWS)
@pytest.mark.parametrize("changed", ["t", "r"])
@pytest.mark.parametrize("change", ["item of column", "item of attribute", "writable frame"])
def test_a_change_through_one_of_two_tables_sharing_columns_shows_in_that_table_alone(join, changed, change):
    """A join that keeps every left row shares the left table's columns with its result;
    Python's ways of changing a column in place change the table they went through."""
    s = cv.Session()
    s.variable(long_frames())
    s.exec(f"r = {join}")
    other = "r" if changed == "t" else "t"
    before = {name: s.exec(name).to_pandas() for name in ("t", "r")}
    table = s.exec(changed)
    if change == "item of column":
        table["v"][1] = 99
    elif change == "item of attribute":
        table.v[1] = 99
    else:
        frame = cv.fast_convert(table)
        frame["v"].to_numpy()[1] = 99
    assert s.exec(f"exec v from {changed}").to_list()[1] == 99
    pd.testing.assert_frame_equal(s.exec(other).to_pandas(), before[other])


def test_a_shared_column_given_out_by_a_query_is_changed_in_a_copy():
    s = cv.Session()
    s.variable(long_frames())
    s.exec("r = lj(t, q, `id)")
    for query in ("r.v", "t.v", "exec v from t left join q on t.id = q.id"):
        column = s.exec(query)
        column[0] = -1
        assert column.to_list()[0] == -1
        assert s.exec("exec v from t").to_list() == [10, 11, 12, 13]
        assert s.exec("exec v from r").to_list() == [10, 11, 12, 13]


@pytest.mark.parametrize("statement,message", [
    ("insert into t (a, a) values (9, 8)", "insert: the column [a] is named twice"),
    ("insert into t (k, a, k) values (1, 2, 3)", "insert: the column [k] is named twice"),
])
def test_an_insert_naming_a_column_twice_is_refused_and_adds_no_row(statement, message):
    s = cv.Session()
    s.exec("t = table(1 1 2 as k, 1 2 3 as a)")
    with pytest.raises(RuntimeError, match=message.replace("[", r"\[").replace("]", r"\]")):
        s.exec(statement)
    assert s.exec("exec a from t").to_list() == [1, 2, 3]
