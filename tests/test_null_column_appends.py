"""A column that carries no value goes into any table column as nulls of that column's
type: a DataFrame column of `None` only (an ANY vector of nulls once converted), one of
NaN only (a float64 column, as pandas reads an empty column of a file) or of both, and
the columns of an empty DataFrame, in every kind of table. A column holding any real
value of the wrong type is still refused whole, and the table is left as it was."""
import io
import math

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv
from conftest import unique_name
from oltp_support import options

TYPES = {"id": "INT", "s": "STRING", "sym": "SYMBOL", "px": "DOUBLE", "day": "DATE"}
SCHEMA = "table(100:0, `id`s`sym`px`day, [INT, STRING, SYMBOL, DOUBLE, DATE])"
NO_VALUES = pd.DataFrame({"id": [1, 2], "s": [None, None], "sym": [None, None], "px": [None, None],
                          "day": [None, None]})
# The same rows as pandas reads them from a file whose columns but id are empty: float64
# columns of NaN. Before the mending these were refused ("The column 's' has type STRING
# and can't take a value of type DOUBLE.").
NAN_VALUES = pd.read_csv(io.StringIO("id,s,sym,px,day\n1,,,,\n2,,,,\n"))
# None beside NaN: float64 columns again, and object columns that convert to DOUBLE.
NONE_AND_NAN = pd.DataFrame({"id": [1, 2], "s": [None, np.nan], "sym": pd.Series([np.nan, None], dtype=object),
                             "px": [np.nan, None], "day": pd.Series([None, float("nan")], dtype=object)})


@pytest.fixture
def s():
    cv.pyobjs_init()
    cv.cr_init([])
    return cv.Session()


def script_table(s, make, insert="append!(target, x)"):
    s.exec(f"target = {make}")
    return lambda frame: s.exec(insert, {"x": frame}), lambda: s.exec("select * from target").to_pandas()


def python_stream_table(s, where):
    table = cv.create_stream_table(TYPES, 0, 0)
    return lambda frame: cv._tableInsert(table, frame), table.to_pandas


def store_table(s, where):
    conn = cv.OLTPConnectionImpl.connect(str(where / "store"), options())
    conn.create_table("target", types=TYPES, primary="id", secondary=[])
    return (lambda frame: conn.session().exec("append!(target, x)", {"x": frame}),
            lambda: conn.sql("select * from target").to_pandas())


# Each kind of table: (append a frame, read what the table holds as a frame).
TARGETS = {
    "plain table": lambda s, where: script_table(s, SCHEMA),
    "plain table, tableInsert": lambda s, where: script_table(s, SCHEMA, "tableInsert(target, x)"),
    "stream table": lambda s, where: script_table(s, f"streamTable({SCHEMA})"),
    "stream table from Python": python_stream_table,
    "database table": lambda s, where: script_table(
        s, f'createPartitionedTable(database("dfs://{unique_name("nocol")}", VALUE, 1..2), {SCHEMA}, "t", "id")'),
    "transactional store": store_table,
}


@pytest.fixture
def target(s, tmp_path, kind):
    """(append a frame, read the table) of the table of `kind`."""
    return TARGETS[kind](s, tmp_path)


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("frame", [NO_VALUES, NAN_VALUES, NONE_AND_NAN], ids=["None", "NaN", "None and NaN"])
def test_columns_without_values_become_nulls_of_each_column_type(target, frame):
    append, read = target
    append(frame)
    got = read().sort_values("id").reset_index(drop=True)
    assert got["id"].tolist() == [1, 2]
    assert got["s"].tolist() == ["", ""] and got["sym"].tolist() == ["", ""]
    assert all(math.isnan(v) for v in got["px"]) and got["day"].isna().all()


@pytest.mark.parametrize("kind", TARGETS)
@pytest.mark.parametrize("frame", [
    pd.DataFrame(columns=list(TYPES)),                        # object columns: empty ANY vectors
    pd.DataFrame({name: [] for name in TYPES}),               # float64 columns: empty DOUBLE vectors
], ids=["object columns", "float columns"])
def test_an_empty_frame_appends_nothing(target, frame):
    append, read = target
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
    (lambda s: NAN_VALUES.assign(s=[np.nan, 2.5]), "type STRING and can't take a value of type DOUBLE."),
    (lambda s: NAN_VALUES.assign(s=np.array([np.nan, 0.0], dtype="float32")),
     "type STRING and can't take a value of type FLOAT."),
], ids=["None beside an integer", "ANY of None and an integer", "ANY of values", "NaN beside a number",
        "float32 NaN beside a zero"])
def test_real_values_of_another_type_are_still_refused(s, target, rows, refusal):
    append, read = target
    with pytest.raises(Exception) as refused:
        append(rows(s))
    assert "The column 's' has " + refusal in str(refused.value)
    assert len(read()) == 0


def test_a_nan_column_fills_a_column_of_any_type_with_nulls(s):
    """As an all-None column does: decimals, integers, flags, times and arrays as well."""
    s.exec("target = table(100:0, `dec`n`flag`at`arr, ['DECIMAL64(2)', 'INT', 'BOOL', 'TIMESTAMP', 'DOUBLE[]'])")
    nan = [np.nan, np.nan]
    s.exec("append!(target, x)", {"x": pd.DataFrame({"dec": nan, "n": nan, "flag": nan, "at": nan, "arr": nan})})
    got = s.exec("select * from target").to_pandas()
    assert len(got) == 2
    assert got[["dec", "n", "flag", "at"]].isna().all().all()
    assert [list(a) for a in got["arr"]] == [[], []]
