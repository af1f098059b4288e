"""upsert! is done whole or refused without a change, whatever refuses it: a table that
doesn't update rows (stream, keyed stream and database tables), a key column the key
columns named don't cover, a value of a type a column can't take, a unique index of a
store table. Before, the new rows went in first and such a refusal came after them, or
after the first columns had taken their values. A store table takes the append and the
update as one statement, so that the update finds the rows it matched."""
import pytest

import _corvalithcpp as cv
from conftest import unique_name
from oltp_support import options


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


STREAM_REFUSED = "upsert!: Rows of a stream table can't be updated."

# Each case: the table t, the upsert, and how it is refused. Every new data holds known
# keys and new ones, so that a refusal after the append would leave rows behind.
CASES = {
    "stream table": (
        "t = streamTable(1 2 3 as k, 1.0 2 3 as x)",
        "upsert!(t, table(2 3 4 5 as k, 9.0 9 9 9 as x), false, `k)", STREAM_REFUSED),
    "keyed stream table": (
        "t = keyedStreamTable(`k, 1 2 3 as k, 1.0 2 3 as x)",
        "upsert!(t, table(2 3 4 5 as k, 9.0 9 9 9 as x), false, `k)", STREAM_REFUSED),
    # A keyed stream table keeps its keys to itself: upsert! takes the key columns named.
    "keyed stream table, no key columns named": (
        "t = keyedStreamTable(`k, 1 2 3 as k, 1.0 2 3 as x)",
        "upsert!(t, table(4 5 as k, 9.0 9 as x))", "upsert!: a stream table, keyed or not, needs keyColNames."),
    "keyed stream table, nulls ignored": (
        "t = keyedStreamTable(`k, 1 2 3 as k, 1.0 2 3 as x)",
        "upsert!(t, table(2 3 4 5 as k, 9.0 9 9 9 as x), true, `k)", STREAM_REFUSED),
    "keyed table by another column": (
        "t = keyedTable(`k, 1 2 3 as k, 1.0 2 3 as x)",
        "upsert!(t, table(7 8 as k, 1.0 5 as x), false, `x)",
        "upsert!: The key column 'k' of a keyed table can't be updated."),
    "latest keyed table by another column": (
        "t = latestKeyedTable(`k, `ts, 1 2 3 as k, 1 2 3 as ts, 1.0 2 3 as x)",
        "upsert!(t, table(7 8 as k, 5 5 as ts, 1.0 5 as x), false, `x)",
        "upsert!: The key column 'k' of a keyed table can't be updated."),
    "keyed table by part of its key": (
        "t = keyedTable(`a`b, 1 2 as a, 3 4 as b, 5 6 as c)",
        "upsert!(t, table(1 5 as a, 3 3 as b, 7 8 as c), false, `a)",
        "upsert!: The key column 'b' of a keyed table can't be updated."),
    "a later column of another type": (
        "t = table(1 2 3 as k, 1.0 2 3 as a, 1 2 3 as b)",
        "upsert!(t, table(1 2 as k, 5.0 6 as a, `p`q as b), false, `k)",
        "upsert!: The column 'b' has type INT and can't take a value of type SYMBOL."),
    "a later column of another type, nulls ignored": (
        "t = table(1 2 3 as k, 1.0 2 3 as a, 1 2 3 as b)",
        "upsert!(t, table(1 2 as k, 5.0 6 as a, ['', 'q'] as b), true, `k)",
        "upsert!: The column 'b' has type INT and can't take a value of type STRING."),
    "a later column of another type, keyed by its own keys named": (
        "t = keyedTable(`k, 1 2 3 as k, 1.0 2 3 as a, 1 2 3 as b)",
        "upsert!(t, table(1 2 as k, 5.0 6 as a, `p`q as b), false, `k)",
        "upsert!: The column 'b' has type INT and can't take a value of type SYMBOL."),
    "a shared table, a later column of another type": (
        "t0 = table(1 2 3 as k, 1.0 2 3 as a, 1 2 3 as b); share t0 as {shared}; t = {shared}",
        "upsert!(t, table(1 2 as k, 5.0 6 as a, `p`q as b), false, `k)",
        "upsert!: The column 'b' has type INT and can't take a value of type SYMBOL."),
}


def refused(run, script, message):
    """Runs `script`, which `message` must refuse."""
    with pytest.raises(RuntimeError) as error:
        run(script)
    assert str(error.value).startswith(message)


def rows(run):
    return run("select * from t").to_pandas().values.tolist()


@pytest.mark.parametrize("case", CASES)
def test_an_upsert_refused_by_a_rule_of_the_table_changes_nothing(case):
    setup, change, message = CASES[case]
    s = cv.Session()
    s.exec(setup.format(shared=unique_name("upserted")))
    before = rows(s.exec)
    refused(s.exec, change, message)
    assert rows(s.exec) == before
    # The table takes the rows it can (new keys only) afterwards.
    if "stream" in case:
        s.exec("upsert!(t, table(6 7 as k, 6.0 7 as x), false, `k)")
        assert rows(s.exec) == before + [[6, 6.0], [7, 7.0]]


@pytest.fixture
def store(tmp_path):
    conn = cv.OLTPConnectionImpl.connect(str(tmp_path / "store"), options())
    conn.create_table("t", types={"id": "LONG", "sym": "SYMBOL", "qty": "LONG"}, primary="id",
                      secondary=[(True, "sym")])
    conn.sql("insert into t values(long(1 2 3), `a`b`c, long(10 20 30))")
    return conn


def store_rows(conn):
    """The rows by id, a null quantity as None."""
    frame = conn.sql("select * from t order by id").to_pandas()
    return [[i, sym, None if qty != qty else int(qty)] for i, sym, qty in frame.values.tolist()]


@pytest.mark.parametrize("in_transaction", [False, True], ids=["own statement", "in a transaction"])
def test_an_upsert_of_a_store_table_refused_by_a_unique_index_changes_nothing(store, in_transaction):
    before = store_rows(store)
    if in_transaction:
        store.begin_transaction()
    # Key 4 is new; key 1 would take the symbol of key 2, which its unique index refuses.
    refused(store.sql, "upsert!(t, table(long(1 4) as id, `b`d as sym, long(11 40) as qty), false, `id)",
            "upsert!: Duplicate key b in unique index 'sym' of table 't'.")
    assert store_rows(store) == before
    if in_transaction:
        # The transaction stays open, and takes what follows.
        store.sql("upsert!(t, table(long(1 4) as id, `e`d as sym, long(11 40) as qty), false, `id)")
        store.commit()
        assert store_rows(store) == [[1, "e", 11], [2, "b", 20], [3, "c", 30], [4, "d", 40]]


@pytest.mark.parametrize("ignore_null", [False, True])
def test_an_upsert_of_a_store_table_updates_the_rows_whose_keys_it_matched(store, ignore_null):
    # By the symbol: a with a new id and quantity, e new. Then nulls left out of an update.
    store.sql(f"upsert!(t, table(long(1 5) as id, `a`e as sym, long(11 50) as qty), {str(ignore_null).lower()}, `sym)")
    assert store_rows(store) == [[1, "a", 11], [2, "b", 20], [3, "c", 30], [5, "e", 50]]
    store.sql(f"upsert!(t, table(long(2 3 6) as id, `b`c`f as sym, long([NULL, 33, 60]) as qty), "
              f"{str(ignore_null).lower()}, `sym)")
    assert store_rows(store) == [[1, "a", 11], [2, "b", 20 if ignore_null else None], [3, "c", 33],
                                 [5, "e", 50], [6, "f", 60]]


def test_an_upsert_of_a_database_table_appends_nothing_when_it_would_update(tmp_path):
    s = cv.Session()
    s.exec(f"""
        db = database("dfs://{unique_name('upsert')}", VALUE, 1 2 3 4 5)
        t = createPartitionedTable(db, table(1:0, `k`x, [INT, DOUBLE]), "t", "k")
        append!(t, table(1 2 3 as k, 1.0 2 3 as x))
    """)
    before = rows(s.exec)
    refused(s.exec, "upsert!(t, table(2 4 as k, 9.0 9 as x), false, `k)",
            "upsert!: Update and delete are not supported on database tables yet.")
    assert sorted(rows(s.exec)) == sorted(before)
