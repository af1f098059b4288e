"""Changes in place of a table's column: assigning it (t.x = v, t[`x] = v, t.x += v), its
elements (t.x[i] = v), a function that changes its argument (nullFill!(t.x, 0)), and from
Python t["x"][i] = v, t.x[i] = v and a fast_convert frame. A table changes its own
columns. A column it can't change (a key column, a stream, store or database table's) is
refused with the message its update gives, and reaches Python as a copy to change or a
read-only array; the table stays as it was: no change is made to a copy and lost, nor
past the key index."""
import re

import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import unique_name
from oltp_support import options


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


# The changes, of column @ of table t (a LONG column of rows 1 2 3).
CHANGES = {
    "t.x = scalar": "t.@ = 9",
    "t[`x] = vector": "t[`@] = long(7 8 9)",
    "t.x += scalar": "t.@ += 5",
    "t.x[i] = scalar": "t.@[0] = 9",
    "t.x[range] = vector": "t.@[0:2] = long(8 9)",
    "nullFill!(t.x, 0)": "nullFill!(t.@, 0)",
    "nullFill!(t[`x], 0)": "nullFill!(t[`@], 0)",
}
KEY_REFUSED = "The key column 'k' of a keyed table can't be updated."
# Each table t: how it is made, and the column changed.
KEYED = {
    "keyed": "keyedTable(`k, long(1 2 3) as k, long(1 2 3) as x)",
    "indexed": "indexedTable(`k, long(1 2 3) as k, long(1 2 3) as x)",
    "latest keyed": "latestKeyedTable(`k, `x, long(1 2 3) as k, long(1 2 3) as x)",
}
STREAM = {
    "stream": "streamTable(long(1 2 3) as k, long(1 2 3) as x)",
    "keyed stream": "keyedStreamTable(`k, long(1 2 3) as k, long(1 2 3) as x)",
}


def attempt(run, script):
    """None when `script` is done, else its error message without the position."""
    try:
        run(script)
    except RuntimeError as e:
        return re.sub(r" \(line \d+, column \d+\)$", "", str(e))
    return None


def rows(run):
    return run("select * from t").to_pandas()


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("kind, column, refusal", [
    pytest.param(kind, column, refusal, id=f"{kind}.{column}") for kind, column, refusal in [
        ("in-memory", "x", None),
        *[(kind, "x", None) for kind in KEYED],
        *[(kind, "k", KEY_REFUSED) for kind in KEYED],
        *[(kind, "x", "Rows of a stream table can't be updated.") for kind in STREAM],
    ]])
def test_a_change_of_a_column_is_done_on_the_table_or_refused_unchanged(change, kind, column, refusal):
    s = cv.Session()
    s.exec("t = " + {**KEYED, **STREAM, "in-memory": "table(long(1 2 3) as k, long(1 2 3) as x)"}[kind])
    before = rows(s.exec)
    script = CHANGES[change].replace("@", column)
    # What the change makes of the rows, on an in-memory copy.
    s.exec("expected = select * from t; " + script.replace("t.", "expected.").replace("t[", "expected["))
    assert attempt(s.exec, script) == refusal
    expected = before if refusal else s.exec("expected").to_pandas()
    pd.testing.assert_frame_equal(rows(s.exec), expected)
    # The key index still finds every row by its key, and the next rows go on from there
    # (a change made to a stream table's snapshot showed until its next append).
    s.exec("insert into t values(long(3 4), long(30 40))")
    grown = expected.values.tolist()
    for k, x in [(3, 30), (4, 40)]:
        known = [row for row in grown if row[0] == k]
        if not known or kind not in {*KEYED, "keyed stream"}:
            grown.append([k, x])
        elif kind in KEYED:
            known[0][1] = x  # a keyed table updates the row of a known key, a keyed stream table drops it
    assert rows(s.exec).values.tolist() == grown


@pytest.fixture
def database_table():
    s = cv.Session()
    s.exec(f"""
        db = database("dfs://{unique_name('inplace')}", VALUE, 1 2 3)
        t = createPartitionedTable(db, table(1:0, `k`x, [LONG, LONG]), "t", "k")
        append!(t, table(long(1 2 3) as k, long(1 2 3) as x))
    """)
    return s.exec


@pytest.fixture
def store_table(tmp_path):
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "store"), options())
    conn.create_table("t", types={"k": "LONG", "x": "LONG"}, primary="k", secondary=[])
    conn.sql("insert into t values(long(1 2 3), long(1 2 3))")
    return conn.sql


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("kind, refusal", [
    pytest.param("database_table", "Update and delete are not supported on database tables yet.", id="database"),
    pytest.param("store_table", "The columns of a store table can't be assigned: change its rows with update.",
                 id="store"),
])
@pytest.mark.parametrize("column", ["k", "x"])
def test_a_change_of_a_column_of_a_database_or_store_table_is_refused_unchanged(change, kind, refusal, column,
                                                                                  request):
    run = request.getfixturevalue(kind)
    before = rows(run)
    assert attempt(run, CHANGES[change].replace("@", column)) == refusal
    pd.testing.assert_frame_equal(rows(run), before)
    # The store's own update still changes it.
    if kind == "store_table":
        run("update t set x = 5 where k = 2")
        assert run("exec x from t order by k").to_list() == [1, 5, 3]


@pytest.mark.parametrize("change", [
    "fill!(t.col(1), 0, 99)",
    "append!(values(t)[1], 9)",
    "v = [t.x, 1]; sort!(v[0], false)",
    "def setFirst(mutable c) { c[0] = 99 }; setFirst(t.col(1))",
    "each(def(mutable c) { c.clear!() }, [t.x])",
])
@pytest.mark.parametrize("kind, refusal", [
    pytest.param("database_table", "Update and delete are not supported on database tables yet.", id="database"),
    pytest.param("store_table", "The columns of a store table can't be assigned: change its rows with update.",
                 id="store"),
])
def test_a_column_of_a_database_or_store_table_reached_as_a_value_is_refused(change, kind, refusal, request):
    # The column read is what later reads of the table are given (a store keeps the view
    # of its latest commit): a change to it would show there, or be lost.
    run = request.getfixturevalue(kind)
    before = rows(run)
    assert attempt(run, change) == refusal
    pd.testing.assert_frame_equal(rows(run), before)


@pytest.mark.parametrize("kind", ["database_table", "store_table"])
def test_replace_column_of_a_database_or_store_table_is_refused_before_its_values_are_read(kind, request):
    run = request.getfixturevalue(kind)
    for values in ("long(7 8 9)", "long(7 8)", "5"):
        assert attempt(run, f"replaceColumn!(t, `x, {values})") == \
            "replaceColumn!: the columns of this table can't be replaced."
    assert run("exec x from t").to_list() == [1, 2, 3]


@pytest.mark.parametrize("kind", [*KEYED, *STREAM, "database_table", "store_table"])
@pytest.mark.parametrize("through", ["item", "attribute", "frame"])
def test_python_changes_a_copy_of_a_column_the_table_refuses(kind, through, request):
    if kind in ("database_table", "store_table"):
        run = request.getfixturevalue(kind)
    else:
        run = cv.Session().exec
        run("t = " + {**KEYED, **STREAM}[kind])
    table = run("t")
    column = "k" if kind in KEYED else "x"
    if through == "frame":
        if kind in STREAM:
            return  # fast_convert takes no stream table
        with pytest.raises(ValueError, match="read-only"):
            cv.fast_convert(table)[column].to_numpy()[0] = 99
    else:
        values = table[column] if through == "item" else getattr(table, column)
        values[0] = 99
        assert values.to_list() == [99, 2, 3]
    assert run(f"exec {column} from t").to_list() == [1, 2, 3]


def test_python_changes_the_other_columns_of_a_keyed_table_through_it():
    s = cv.Session()
    s.exec("t = keyedTable(`k, long(1 2 3) as k, long(1 2 3) as x)")
    table = s.exec("t")
    table["x"][0] = 7
    table.x[1] = 8
    cv.fast_convert(table)["x"].to_numpy()[2] = 9
    assert s.exec("select * from t").to_pandas().values.tolist() == [[1, 7], [2, 8], [3, 9]]
    assert s.exec("exec x from t where k = 3").to_list() == [9]


# Changes of the length of column x of t, and the function each is refused as.
LENGTH_CHANGES = {
    "t.x.append!(v)": ("t.x.append!(long(4))", "append!"),
    "t[`x].append!(v)": ("t[`x].append!(long(4))", "append!"),
    "push!(t.x, v)": ("push!(t.x, long(4))", "push!"),
    "join!(t.x, v)": ("join!(t.x, long(4 5))", "join!"),
    "t.x.clear!()": ("t.x.clear!()", "clear!"),
    "erase!(t.x, i)": ("erase!(t.x, 0)", "erase!"),
    "t.x.pop!()": ("t.x.pop!()", "pop!"),
    "removeHead!(t.x, n)": ("removeHead!(t.x, 1)", "removeHead!"),
    "removeTail!(t.x, n)": ("removeTail!(t.x, 1)", "removeTail!"),
    "a function's mutable parameter": ("def grow(mutable v) { v.append!(long(4)) }; grow(t.x)", "append!"),
}


@pytest.mark.parametrize("change", LENGTH_CHANGES)
@pytest.mark.parametrize("kind", ["in-memory", *KEYED, *STREAM])
def test_a_change_of_the_length_of_a_column_is_refused_and_the_table_kept_whole(change, kind):
    s = cv.Session()
    s.exec("t = " + {**KEYED, **STREAM, "in-memory": "table(long(1 2 3) as k, long(1 2 3) as x)"}[kind])
    before = rows(s.exec)
    script, function = LENGTH_CHANGES[change]
    refusal = ("Rows of a stream table can't be updated." if kind in STREAM else
               f"{function}: the column [x] of a table can't change its length; change the rows of the table instead.")
    assert attempt(s.exec, script) == refusal
    pd.testing.assert_frame_equal(rows(s.exec), before)
    # The table takes its next row and finds it by its key.
    s.exec("insert into t values(long(4), long(40))")
    assert rows(s.exec).values.tolist() == [[1, 1], [2, 2], [3, 3], [4, 40]]
    assert s.exec("exec x from t where k = 4").to_list() == [40]


def test_a_shared_table_refuses_a_change_of_the_length_of_its_column():
    s = cv.Session()
    name = unique_name("lengths")
    s.exec(f"share(table(long(1 2 3) as k, long(1 2 3) as x), `{name}); t = {name}")
    assert attempt(s.exec, "t.x.append!(long(4))") == \
        "append!: the column [x] of a table can't change its length; change the rows of the table instead."
    assert rows(s.exec).values.tolist() == [[1, 1], [2, 2], [3, 3]]


@pytest.mark.parametrize("copy", [
    "v = t.x",
    "v = t[`x]",
    "v = exec x from t",
    "def own(mutable v) { return v }; v = own(t.x)",
])
def test_a_vector_copied_out_of_a_table_changes_its_length_alone(copy):
    s = cv.Session()
    s.exec("t = table(long(1 2 3) as k, long(1 2 3) as x)")
    s.exec(copy)
    s.exec("v.append!(long(4)); push!(v, long(5)); join!(v, long(6)); removeHead!(v, 1); erase!(v, 0)")
    assert s.exec("v").to_list() == [3, 4, 5, 6]
    s.exec("v.clear!()")
    assert s.exec("size(v)") == 0
    assert rows(s.exec).values.tolist() == [[1, 1], [2, 2], [3, 3]]
    # The table still hands its column out to changes of its values.
    s.exec("t.x[0] = 9; nullFill!(t.x, 0)")
    assert s.exec("exec x from t").to_list() == [9, 2, 3]
