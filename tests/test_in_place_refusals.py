"""What in-place changes say when they can't be made, and what they do to values they can:
sortBy! on tables that keep their rows where they are, replace and replace! on array
vectors, nullFill on array vectors, a table built from a variable's vector, which keeps a
copy of its own, and Python's item assignment into a column its table refuses to change,
which fails as every item assignment does."""
import pytest

import _corvalithcpp as cv
from conftest import unique_name
from oltp_support import options


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def refusal(run, script):
    with pytest.raises(RuntimeError) as failure:
        run(script)
    return str(failure.value).split(" (line ")[0]


# Tables whose rows stay where they are, each made as `t` with rows 3 1 2, and how sortBy!
# names it.
UNSORTED = {
    "stream table": ("t = streamTable(3 1 2 as x)", "a stream table"),
    "keyed stream table": ("t = keyedStreamTable(`x, 3 1 2 as x)", "a stream table"),
    "database table": ("db = database('dfs://{name}', VALUE, 1 2 3); "
                       "t = createPartitionedTable(db, table(1:0, `x, [INT]), 't', 'x'); t.append!(table(3 1 2 as x))",
                       "a database table"),
    "stream engine": ("d = table(1:0, `x, [INT]); out = table(1:0, `x`y, [INT, INT]); "
                      "t = createReactiveStateEngine('{name}', <cumsum(x)>, d, out, `x)", "a stream engine"),
}


@pytest.mark.parametrize("kind", UNSORTED)
def test_sort_by_on_a_table_that_keeps_its_rows_in_place_says_so(kind):
    make, named = UNSORTED[kind]
    s = cv.Session()
    s.exec(make.format(name=unique_name("unsorted")))
    before = s.exec("select * from t").to_pandas().values.tolist()
    assert refusal(s.exec, "sortBy!(t, `x)") == f"sortBy!: the rows of {named} can't be sorted in place."
    assert s.exec("select * from t").to_pandas().values.tolist() == before


@pytest.mark.parametrize("make, target", [("v = arrayVector(2 4 5, 1 2 3 1 1)", "v"),
                                          ("t = table(arrayVector(2 4 5, 1 2 3 1 1) as ai)", "t.ai")])
def test_replace_refuses_an_array_vector_for_its_type(make, target):
    s = cv.Session()
    s.exec(make)
    for name in ["replace!", "replace"]:
        assert refusal(s.exec, f"{name}({target}, 1, 2)") == f"{name} does not support an argument of type INT[]."
        with pytest.raises(cv.DatabaseError, match=r"replace! does not support an argument of type INT\[\]\.$"):
            s.call("replace!", s.exec(target), 1, 2)
    assert s.exec(target).to_list() == [[1, 2], [3, 1], [1]]


def test_null_fill_of_an_array_vector_fills_the_null_values_of_its_rows():
    s = cv.Session()
    s.exec("v = arrayVector(2 2 4 6, [1, NULL, 3, 4, NULL, NULL]); t = table(v as ai)")
    assert s.exec("nullFill(v, 7)").to_list() == [[1, 7], [], [3, 4], [7, 7]]
    assert s.exec("v").to_list() == [[1, None], [], [3, 4], [None, None]]
    s.exec("nullFill!(v, 7); nullFill!(t.ai, 8)")
    # An empty row has no value to fill: it stays empty.
    assert s.exec("v").to_list() == [[1, 7], [], [3, 4], [7, 7]]
    assert s.exec("t.ai").to_list() == [[1, 8], [], [3, 4], [8, 8]]


def test_a_table_built_from_a_variable_and_the_variable_change_apart():
    s = cv.Session()
    s.exec("a = 1 2 3; tt = table(a); a[0] = 100; a.append!(9)")
    assert s.exec("tt.a").to_list() == [1, 2, 3]
    s.exec("tt.a[1] = 20; tt.append!(table(4 as a))")
    assert s.exec("a").to_list() == [100, 2, 3, 9]
    assert s.exec("tt.a").to_list() == [1, 20, 3, 4]
    # The same from Python: the table keeps a copy of the vector given.
    v = s.exec("1 2 3")
    t = cv._table(v)
    v[0] = 100
    assert t["col0"].to_list() == [1, 2, 3]


# Columns their tables let no change touch, as Python reaches them, with the refusal: each
# made by `make(tmp_path)`, which gives what runs script where the table is.
def session_with(script):
    def make(_):
        s = cv.Session()
        s.exec(script.format(name=unique_name("items")))
        return s.exec
    return make


def store_with_a_table(tmp_path):
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "store"), options())
    conn.create_table("st", types={"k": "INT", "x": "INT"}, primary="k", secondary=[])
    conn.sql("insert into st values(1 2 3, 1 2 3)")
    return conn.sql


REFUSING_COLUMNS = {
    "keyed table's key column": (session_with("kt = keyedTable(`k, 1 2 3 as k, 4 5 6 as x)"), "kt.k",
                                 "The key column 'k' of a keyed table can't be updated."),
    "stream table's column": (session_with("st = streamTable(1 2 3 as x)"), "st.x",
                              "Rows of a stream table can't be updated."),
    "database read": (session_with("db = database('dfs://{name}', VALUE, 1 2 3); "
                                   "dt = createPartitionedTable(db, table(1:0, `k`x, [INT, INT]), 't', 'k'); "
                                   "append!(dt, table(1 2 3 as k, 1 2 3 as x))"), "dt.x",
                      "Update and delete are not supported on database tables yet."),
    "store table's column": (store_with_a_table, "st.x",
                             "The columns of a store table can't be assigned: change its rows with update."),
}
ITEM_FORMS = {
    "position": 0, "slice": slice(0, 2), "stepped slice": slice(None, None, 2), "mask": [True, False, True],
    "tuple": (0,),
}


@pytest.mark.parametrize("column", REFUSING_COLUMNS)
def test_an_item_assignment_its_table_refuses_is_the_index_error_with_its_cause(column, tmp_path):
    make, reach, refusal = REFUSING_COLUMNS[column]
    run = make(tmp_path)
    for form, index in ITEM_FORMS.items():
        values = run(reach)
        with pytest.raises(cv.ProgrammingError) as failure:
            values[index] = 99
        assert str(failure.value) == "Invalid Index for method __setitem__. " + refusal, form
        assert values.to_list() == run(reach).to_list() == [1, 2, 3], form
