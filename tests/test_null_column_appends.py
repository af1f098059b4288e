"""A column that carries no value goes into any table column as nulls of that column's
type: a DataFrame column of `None` only (an ANY vector of nulls once converted) and the
columns of an empty DataFrame, in every kind of table. A column holding any real value
of the wrong type is still refused whole, and the table is left as it was."""
import math

import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import unique_name

TYPES = {"id": "INT", "s": "STRING", "sym": "SYMBOL", "px": "DOUBLE", "day": "DATE"}
SCHEMA = "table(100:0, `id`s`sym`px`day, [INT, STRING, SYMBOL, DOUBLE, DATE])"
NO_VALUES = pd.DataFrame({"id": [1, 2], "s": [None, None], "sym": [None, None], "px": [None, None],
                          "day": [None, None]})


@pytest.fixture
def s():
    cv.pyobjs_init()
    cv.cr_init([])
    return cv.Session()


def script_table(s, make, insert="append!(target, x)"):
    s.exec(f"target = {make}")
    return lambda frame: s.exec(insert, {"x": frame}), lambda: s.exec("select * from target").to_pandas()


def python_stream_table(s):
    table = cv.create_stream_table(TYPES, 0, 0)
    return lambda frame: cv._tableInsert(table, frame), table.to_pandas


# Each kind of table: (append a frame, read what the table holds as a frame).
TARGETS = {
    "plain table": lambda s: script_table(s, SCHEMA),
    "plain table, tableInsert": lambda s: script_table(s, SCHEMA, "tableInsert(target, x)"),
    "stream table": lambda s: script_table(s, f"streamTable({SCHEMA})"),
    "stream table from Python": python_stream_table,
    "database table": lambda s: script_table(
        s, f'createPartitionedTable(database("dfs://{unique_name("nocol")}", VALUE, 1..2), {SCHEMA}, "t", "id")'),
}


@pytest.mark.parametrize("kind", TARGETS)
def test_columns_of_none_become_nulls_of_each_column_type(s, kind):
    append, read = TARGETS[kind](s)
    append(NO_VALUES)
    got = read().sort_values("id").reset_index(drop=True)
    assert got["id"].tolist() == [1, 2]
    assert got["s"].tolist() == ["", ""] and got["sym"].tolist() == ["", ""]
    assert all(math.isnan(v) for v in got["px"]) and got["day"].isna().all()


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("frame", [
    pd.DataFrame(columns=list(TYPES)),                        # object columns: empty ANY vectors
    pd.DataFrame({name: [] for name in TYPES}),               # float64 columns: empty DOUBLE vectors
], ids=["object columns", "float columns"])
def test_an_empty_frame_appends_nothing(s, kind, frame):
    append, read = TARGETS[kind](s)
    append(NO_VALUES)
    append(frame)
    assert len(read()) == 2


def with_text_column(s, values):
    """A two-row table of the target's columns whose text column holds `values`, given as
    an ANY vector (a DataFrame column of mixed types can't be converted at all)."""
    return s.exec("table(1 2 as id, v as s, symbol(`a`b) as sym, 1.5 2.5 as px, 2024.01.02 2024.01.03 as day)",
                  {"v": cv.convert_vector(values, 1, "ANY")})


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("rows, refusal", [
    (lambda s: NO_VALUES.assign(s=pd.Series([None, 5], dtype=object)), "type STRING and can't take a value of type LONG."),
    (lambda s: with_text_column(s, [None, 1]), "type STRING and can't take a value of type ANY."),
    (lambda s: with_text_column(s, ["a", 1]), "type STRING and can't take a value of type ANY."),
], ids=["None beside an integer", "ANY of None and an integer", "ANY of values"])
def test_real_values_of_another_type_are_still_refused(s, kind, rows, refusal):
    append, read = TARGETS[kind](s)
    with pytest.raises(Exception) as refused:
        append(rows(s))
    assert "The column 's' has " + refusal in str(refused.value)
    assert len(read()) == 0
