"""pandas Series, Index and DataFrame data to engine vectors and tables (numpy-backed,
nullable extension and object columns), and engine tables back to DataFrames."""
import datetime
import decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
D = decimal.Decimal
DAY = datetime.date
STAMP = datetime.datetime


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("data,type,expected", [
    (pd.Series([1, 2], dtype="int32"), None, ("INT", [1, 2])),
    (pd.Series([1.5, np.nan]), None, ("DOUBLE", [1.5, None])),
    (pd.Series([True, False]), None, ("BOOL", [True, False])),
    (pd.Series(["a", None], dtype=object), None, ("STRING", ["a", ""])),
    (pd.Series([1, 2]), "SHORT", ("SHORT", [1, 2])),
    (pd.Series(pd.to_datetime(["2024-01-02 03:04:05"])), None,
     ("NANOTIMESTAMP", [1704164645000000000])),
    (pd.Series(pd.to_datetime(["2024-01-02 03:04:05", None])), "TIMESTAMP",
     ("TIMESTAMP", [STAMP(2024, 1, 2, 3, 4, 5), None])),
    (pd.Series(pd.to_datetime(["2024-01-02 03:04:05"]).astype("datetime64[s]")), None,
     ("DATETIME", [STAMP(2024, 1, 2, 3, 4, 5)])),
    (pd.Series(pd.to_datetime(["2024-01-02 03:04:05"]).astype("datetime64[ms]")), "DATE", ("DATE", [DAY(2024, 1, 2)])),
    (pd.Series(pd.to_datetime(["1970-01-01 00:00:00.000001"]).astype("datetime64[us]")), None,
     ("NANOTIMESTAMP", [1000])),
    # NaT is a null also where the target counts the timestamps as numbers
    (pd.Series(pd.to_datetime(["1970-01-01 00:00:05", None])), "DOUBLE", ("DOUBLE", [5e9, None])),
    (pd.Series(pd.to_datetime(["1970-01-01 00:00:05", None]).astype("datetime64[s]")), "INT", ("INT", [5, None])),
    # nullable extension dtypes: pandas' own nulls become engine nulls
    (pd.Series([True, None, False], dtype="boolean"), None, ("BOOL", [True, None, False])),
    (pd.Series([1, None], dtype="Int8"), None, ("CHAR", [1, None])),
    (pd.Series([1, None], dtype="Int16"), None, ("SHORT", [1, None])),
    (pd.Series([1, None], dtype="Int32"), None, ("INT", [1, None])),
    (pd.Series([2 ** 40, None], dtype="Int64"), None, ("LONG", [2 ** 40, None])),
    (pd.Series([1, None], dtype="Int64"), "DOUBLE", ("DOUBLE", [1.0, None])),
    (pd.Series([1, None], dtype="Int64"), "INT", ("INT", [1, None])),
    (pd.Series([1.5, None], dtype="Float32"), None, ("FLOAT", [1.5, None])),
    (pd.Series([1.5, None], dtype="Float64"), None, ("DOUBLE", [1.5, None])),
    (pd.Series(["a", None], dtype="string"), None, ("STRING", ["a", ""])),
    (pd.Series(["a", None], dtype="string[pyarrow]"), "SYMBOL", ("SYMBOL", ["a", ""])),
    (pd.Series(["2024.01.02", None], dtype="string"), "DATE", ("DATE", [DAY(2024, 1, 2), None])),
    (pd.Series(["a", None], dtype="string"), "BLOB", ("BLOB", [b"a", b""])),
    # indexes
    (pd.Index([1, 2, 3]), None, ("LONG", [1, 2, 3])),
    (pd.RangeIndex(3), "INT", ("INT", [0, 1, 2])),
    (pd.DatetimeIndex(["2024-01-02"]), "DATE", ("DATE", [DAY(2024, 1, 2)])),
    (pd.Index(["x", "y"]), "SYMBOL", ("SYMBOL", ["x", "y"])),
    # SYMBOL from Python objects: repeated objects, equal texts in distinct objects, nulls, non-texts
    (pd.Series(["ab", "cd", "ab", None, "".join(["a", "b"]), np.nan, 7, "cd"], dtype=object), "SYMBOL",
     ("SYMBOL", ["ab", "cd", "ab", "", "ab", "", "7", "cd"])),
    (pd.Series(pd.array(["u", None, "v", "u"], dtype=pd.ArrowDtype(pa.dictionary(pa.int8(), pa.utf8())))), "SYMBOL",
     ("SYMBOL", ["u", "", "v", "u"])),
    (pd.Series([], dtype="float64"), None, ("DOUBLE", [])),
])
def test_pandas_columns_to_vectors(data, type, expected):
    assert T.to_vector(data, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("data,type,message", [
    (pd.Series([1, 2 ** 40], dtype="Int64"), "INT", "Int64 cannot be converted because it exceeds the range of INT."),
    (pd.Series([1, 300]), "CHAR", "int64 cannot be converted because it exceeds the range of CHAR."),
    (pd.Series([1, None], dtype="Int8"), "STRING", "Cannot convert pandas dtype Int8 to STRING."),
    (pd.Series([1.5], dtype="Float64"), "INT", "Cannot convert pandas dtype Float64 to INT."),
    (pd.Series(["a"], dtype="string"), "INT", "Cannot convert pandas dtype string to INT."),
    (pd.Series([True], dtype="boolean"), "DATE", "Cannot convert pandas dtype boolean to DATE."),
    (pd.Series([1]), "DURATION", "Cannot convert pandas dtype int64 to DURATION"),
    (pd.Series(["a"], dtype="category"), None, "Cannot convert from pandas extension dtype category."),
    (pd.Series(pd.to_datetime(["2024-01-02"]).tz_localize("UTC")), None,
     "Cannot convert from pandas extension dtype datetime64[ns, UTC]."),
    (pd.Series([1], dtype="uint16"), None, "Cannot convert from numpy dtype uint16."),
    (pd.Series([1, 2]), "OBJECT", "Unsupported to be specificed as OBJECT type."),
    (pd.Series([1, 2]), "INT[]", "Vector types cannot be specified as arrays (e.g., BOOL[], INT[])."),
    (pd.Series(["a", "a", "\ud800"], dtype=object), "SYMBOL",
     "The value '\\ud800' (at index 2) must be of SYMBOL type."),
])
def test_pandas_columns_refused(data, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(data, type)
    assert str(info.value) == message


def test_object_columns_go_through_element_inference():
    assert T.to_vector(pd.Series([1, "a"], dtype=object), "OBJECT", "AnyVector") == ("VECTOR", "ANY", [1, "a"])
    assert T.to_vector(pd.Series([D("1.5"), None], dtype=object), "DECIMAL32") == \
        ("VECTOR", "DECIMAL32(1)", [D("1.5"), None])
    assert T.describe_constant(pd.Series([[1, 2], [3]])) == ("VECTOR", "ANY", [[1, 2], [3]])


FRAME = pd.DataFrame({
    "sym": ["a", "b", "c"],
    "qty": pd.array([1, None, 3], dtype="Int32"),
    "px": [1.5, np.nan, 2.5],
    "ok": [True, False, True],
    "ts": pd.to_datetime(["2024-01-02 09:30:00", None, "2024-01-02 09:31:00"]),
    "lots": [[1, 2], [], [3]],
}, index=[10, 20, 30])


def test_data_frames_to_tables():
    form, types, columns = T.to_table(FRAME)
    assert form == "TABLE"
    # the index is not converted; a column of lists is an array-vector column
    assert types == ["STRING", "INT", "DOUBLE", "BOOL", "NANOTIMESTAMP", "LONG[]"]
    assert columns["qty"] == [1, None, 3] and columns["lots"] == [[1, 2], [], [3]]
    typed = T.to_table(FRAME, {"sym": "SYMBOL", "ts": "TIMESTAMP", "qty": "LONG"})
    assert typed[1] == ["SYMBOL", "LONG", "DOUBLE", "BOOL", "TIMESTAMP", "LONG[]"]
    assert typed[2]["ts"] == [STAMP(2024, 1, 2, 9, 30), None, STAMP(2024, 1, 2, 9, 31)]


def test_bytes_column_labels_name_their_columns():
    frame = pd.DataFrame({b"qty": [1, 2], "px": [1.5, 2.5]})
    assert T.to_table(frame, {"qty": "INT"}) == ("TABLE", ["INT", "DOUBLE"], {"qty": [1, 2], "px": [1.5, 2.5]})


@pytest.mark.parametrize("value,types,message", [
    (pd.DataFrame({"": [1]}), None, "Cannot convert Table with empty column name."),
    (pd.DataFrame({"a": [1], "b": [2]}), {"c": "INT"}, "Cannot convert Table with unknown key: c"),
    (pd.DataFrame([[1, 2]], columns=["a", "a"]), None, "Cannot convert Table with duplicate column name: a"),
    (pd.DataFrame({"a": [1, "x", 3.5]}), None, 'Column "a": Cannot create an ArrayVector with mixing incompatible types.'),
    (pd.DataFrame({"m": [1, {"x": 1}]}), None,
     "Column \"m\": Cannot convert <class 'dict'> to Scalar as it is an unsupported python type."),
    (pd.DataFrame([[1, 2]]), None, "Cannot convert Table with column name 0: column names must be strings."),
    (pd.DataFrame({"a": [1, 2 ** 40]}), {"a": "INT"}, 
     'Column "a": int64 cannot be converted because it exceeds the range of INT.'),
    (pd.DataFrame({"a": [1, "x"]}), {"a": "INT"}, 'The value x (column "a", row 1) must be of INT type.'),
    # the elements of a dict's columns are named by column and row, as those of a frame's
    ({"a": [1, "x"]}, {"a": "INT"}, 'The value x (column "a", row 1) must be of INT type.'),
    ({"a": [1], "d": ["2024.01.02", "x"]}, {"d": "DATE"}, 'The value x (column "d", row 1) must be of DATE type.'),
    ({"u": ("bad",)}, {"u": "UUID"}, 'The value bad (column "u", row 0) must be of UUID type.'),
    ({1: [1]}, None, "The dict keys must be strings indicating columns names."),
    ({"": [1]}, None, "Cannot convert Table with empty column name."),
    ({"a": [1]}, {"b": "INT"}, "Cannot convert Table with unknown key: b"),
    ({"a": 5}, None, "Column \"a\": Cannot convert <class 'int'> to Vector as it is an unsupported python type."),
    ({"a": [1, "x"]}, None, 'Column "a": Cannot create an ArrayVector with mixing incompatible types.'),
    ([1], None, "Cannot convert <class 'list'> to Table as it is an unsupported python type."),
])
def test_tables_refused(value, types, message):
    with pytest.raises(cv.DataError) as info:
        T.to_table(value, types)
    assert str(info.value) == message


def test_dicts_of_columns_to_tables():
    assert T.to_table({"a": [1, 2], "b": ["x", "y"]}) == ("TABLE", ["LONG", "STRING"], {"a": [1, 2], "b": ["x", "y"]})
    assert T.to_table({b"a": [1]}) == ("TABLE", ["LONG"], {"a": [1]})
    assert T.to_table({"a": np.array([1, 2]), "b": pd.Series([1.5, None])}, {"a": "INT"}) == \
        ("TABLE", ["INT", "DOUBLE"], {"a": [1, 2], "b": [1.5, None]})


def test_tables_to_data_frames():
    frame = T.to_pandas(pd.DataFrame({
        "a": pd.Series([1, 2], dtype="int32"),
        "b": pd.Series([1, None], dtype="Int32"),
        "s": ["x", "y"],
    }), {"s": "SYMBOL"})
    assert list(frame.columns) == ["a", "b", "s"]
    assert [str(t) for t in frame.dtypes] == ["int32", "float64", "object"]
    assert list(frame.index) == [0, 1]
    assert frame["b"].isna().tolist() == [False, True] and frame["s"].tolist() == ["x", "y"]


def test_empty_tables_to_data_frames():
    frame = T.to_pandas(pd.DataFrame({"a": pd.Series([], dtype="float64"), "b": pd.Series([], dtype="int64")}))
    assert list(frame.columns) == ["a", "b"] and len(frame) == 0
    assert T.to_pandas(pd.DataFrame()).shape == (0, 0)


def test_data_frames_round_trip():
    source = pd.DataFrame({
        "i": np.array([1, -2, 3], dtype="int64"),
        "f": [0.5, np.nan, -1e300],
        "b": [True, False, True],
        "t": pd.to_datetime(["2024-01-02 03:04:05.123456789", None, "1969-12-31"], format="ISO8601"),
        "s": ["a", "", "c"],
        "d": np.array(["2024-01-02", "NaT", "1950-03-04"], dtype="datetime64[s]"),
    })
    back = T.to_pandas(source)
    pd.testing.assert_frame_equal(back, source)


class PlainSeries(pd.Series):
    """A Series of a subclass: its values are read through numpy.asarray."""


@pytest.mark.parametrize("values,type", [
    (np.array([1, -2, 2 ** 40]), None),
    (np.array([1.5, np.nan, np.inf]), None),
    (np.array([True, False]), None),
    (np.array([3, 4], dtype=np.uint16), None),
    (np.array([1, 2 ** 40]), "INT"),
    (np.array([1.5, 2.5], dtype=np.float32), "LONG"),
    (np.array(["2024-01-02T03:04:05.123456789", "NaT"], dtype="datetime64[ns]"), None),
    (np.array(["2024-01-02", "NaT"], dtype="datetime64[s]"), "DATE"),
    (np.array([1 + 2j]), None),
    (np.array([], dtype=np.int64), None),
])
def test_series_of_numpy_dtypes_convert_as_series_of_a_subclass(values, type):
    def described(data):
        try:
            return T.describe_constant(data, type)
        except Exception as e:  # the error itself is what is compared
            return repr(e)

    expected = described(PlainSeries(values))
    assert described(pd.Series(values)) == expected
    assert described(pd.Index(values)) == expected
