"""A table shared read-only (Table.share(name, readonly=True)) refuses every change, from
any session and path: SQL statements, the builtins that change a table, assignments to
its columns and Python's own changes; reads go on as before."""
import pytest

import _corvalithcpp as cv
from conftest import unique_name


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


KINDS = {
    "plain": "table(1..3 as k, 10 20 30 as v)",
    "keyed": "keyedTable(`k, 1..3 as k, 10 20 30 as v)",
    "indexed": "indexedTable(`k, 1..3 as k, 10 20 30 as v)",
    "stream": "streamTable(1..3 as k, 10 20 30 as v)",
}
# Each change, by script on the shared name TABLE; a stream table refuses some of them for
# its own reason (it is only appended to), the others name the read-only share.
CHANGES = {
    "insert into": "insert into TABLE values (4, 40)",
    "append!": "TABLE.append!(table(5 as k, 50 as v))",
    "tableInsert": "tableInsert(TABLE, 6, 60)",
    "upsert!": "upsert!(TABLE, table(1 as k, 0 as v), false, `k)",
    "update": "update TABLE set v = 0",
    "update!": "update!(TABLE, `v, 0)",
    "delete": "delete from TABLE where k = 1",
    "sortBy!": "sortBy!(TABLE, `v, false)",
    "clear!": "clear!(TABLE)",
    "addColumn": "addColumn(TABLE, `w, INT)",
    "a column replaced": "TABLE[`v] = 7 8 9",
    "rename!": "rename!(TABLE, `v, `u)",
    "dropColumns!": "dropColumns!(TABLE, `v)",
    "a column's values by a builtin": "fill!(TABLE.v, 0, 0)",
}
APPENDS = {"insert into", "append!", "tableInsert"}


def shared_read_only(kind):
    owner = cv.Session()
    name = unique_name("readOnly")
    table = owner.exec(KINDS[kind])
    assert table.share(name, readonly=True) is table
    return owner, table, name


def contents(session, name):
    return session.exec(f"select * from {name} order by k").to_pandas().to_dict("list")


@pytest.mark.parametrize("kind", KINDS)
def test_a_read_only_table_refuses_every_change_from_every_session(kind):
    owner, table, name = shared_read_only(kind)
    before = contents(owner, name)
    for session in (cv.Session(), owner):
        for change, script in CHANGES.items():
            with pytest.raises(Exception) as refused:
                session.exec(script.replace("TABLE", name))
                pytest.fail(f"{change} changed a read-only {kind} table")
            if kind != "stream" or change in APPENDS:
                assert "is shared read-only: it can't be changed" in str(refused.value), change
        # A variable that takes a column changes a copy of its own, if anything.
        session.exec(f"x = {name}.v; x[0] = 0")
        assert contents(session, name) == before
        # Reads work.
        assert session.exec(f"exec sum(v) from lj(table(1 2 as k), {name}, `k)").to_python() == 30
    assert owner.exec(f"typestr({name})").to_python() == owner.exec(f"typestr({KINDS[kind]})").to_python()


@pytest.mark.parametrize("kind", ["plain", "keyed"])
def test_python_changes_of_a_read_only_table_are_refused(kind):
    owner, table, name = shared_read_only(kind)
    column = table["v"]
    try:
        column[0] = 0  # refused, or made to a copy of the column's own
    except RuntimeError as e:
        assert "shared read-only" in str(e)
    with pytest.raises(Exception, match="shared read-only"):
        owner.call("fill!", table["v"], 0, 0)
    with pytest.raises(Exception, match="shared read-only"):
        owner.call("append!", table, owner.exec("table(9 as k, 90 as v)"))
    assert list(table.to_pandas()["v"]) == [10, 20, 30]


def test_a_share_refused_leaves_the_table_as_changeable_as_it_was():
    owner = cv.Session()
    name = unique_name("taken")
    owner.exec(f"t0 = table(1 as k); share t0 as {name}")
    table = owner.exec("t1 = table(1..3 as k, 10 20 30 as v); t1")
    with pytest.raises(RuntimeError, match="already exists"):
        table.share(name, readonly=True)
    owner.exec("t1.append!(table(4 as k, 40 as v))")
    assert owner.exec("exec sum(v) from t1").to_python() == 100
