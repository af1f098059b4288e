"""pyarrow-backed pandas columns (ArrowDtype), pyarrow arrays and chunked arrays to
engine vectors and array vectors: nulls from validity bitmaps, units cast to the
target, sliced arrays and lists whose first offset is not 0."""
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


def column(values, arrow_type):
    return pd.Series(values, dtype=pd.ArrowDtype(arrow_type))


@pytest.mark.parametrize("data,type,expected", [
    (column([1, None, 3], pa.int64()), None, ("LONG", [1, None, 3])),
    (column([1, None], pa.int32()), "LONG", ("LONG", [1, None])),
    (column([1, None], pa.int8()), None, ("CHAR", [1, None])),
    (column([1, None], pa.int16()), "DOUBLE", ("DOUBLE", [1.0, None])),
    (column([True, None, False], pa.bool_()), None, ("BOOL", [True, None, False])),
    (column([1.5, None], pa.float32()), None, ("FLOAT", [1.5, None])),
    (column([1.5, None], pa.float64()), "INT", ("INT", [1, None])),
    (column([DAY(2024, 1, 2), None], pa.date32()), None, ("DATE", [DAY(2024, 1, 2), None])),
    (column([DAY(2024, 1, 2)], pa.date32()), "MONTH", ("MONTH", [DAY(2024, 1, 1)])),
    (column([datetime.time(1, 2, 3)], pa.time32("s")), None, ("SECOND", [datetime.time(1, 2, 3)])),
    (column([datetime.time(1, 2, 3, 4000)], pa.time32("ms")), None, ("TIME", [datetime.time(1, 2, 3, 4000)])),
    (column([datetime.time(1, 2, 3, 4000)], pa.time64("ns")), "TIME", ("TIME", [datetime.time(1, 2, 3, 4000)])),
    # timestamps are cast to the unit of the target
    (column([STAMP(2024, 1, 2, 3, 4, 5)], pa.timestamp("s")), None, ("DATETIME", [STAMP(2024, 1, 2, 3, 4, 5)])),
    (column([STAMP(2024, 1, 2, 3, 4, 5), None], pa.timestamp("s")), "TIMESTAMP",
     ("TIMESTAMP", [STAMP(2024, 1, 2, 3, 4, 5), None])),
    (column([STAMP(2024, 1, 2, 3, 4, 5, 6000)], pa.timestamp("ms")), "NANOTIMESTAMP",
     ("NANOTIMESTAMP", [1704164645006000000])),
    (column([STAMP(2024, 1, 2, 3, 4, 5, 6007)], pa.timestamp("us")), "TIMESTAMP",
     ("TIMESTAMP", [STAMP(2024, 1, 2, 3, 4, 5, 6000)])),
    (column([STAMP(2024, 1, 2, 3, 4, 5)], pa.timestamp("ns")), "DATE", ("DATE", [DAY(2024, 1, 2)])),
    (column([STAMP(2024, 1, 2, 3, 4, 5)], pa.timestamp("ms", "UTC")), "TIMESTAMP",
     ("TIMESTAMP", [STAMP(2024, 1, 2, 3, 4, 5)])),
    (column(["a", None, "b"], pa.utf8()), None, ("STRING", ["a", "", "b"])),
    (column(["a", None], pa.large_utf8()), "SYMBOL", ("SYMBOL", ["a", ""])),
    (column(["192.168.0.1", None], pa.utf8()), "IPADDR", ("IPADDR", ["192.168.0.1", ""])),
    (column([b"a\x00b", None], pa.large_binary()), None, ("BLOB", [b"a\x00b", b""])),
    # 16 bytes are a big-endian number; the engine keeps them in reverse order
    (column([bytes(range(16)), None], pa.binary(16)), None, ("INT128", ["000102030405060708090a0b0c0d0e0f", ""])),
    (column([D("1.25"), None], pa.decimal128(10, 2)), None, ("DECIMAL128(2)", [D("1.25"), None])),
    (column([D("1.25"), None], pa.decimal128(10, 2)), "DECIMAL64", ("DECIMAL64(2)", [D("1.25"), None])),
    # digits beyond the target scale are truncated
    (column([D("1.29"), D("-1.29")], pa.decimal128(10, 2)), "DECIMAL32(1)", ("DECIMAL32(1)", [D("1.2"), D("-1.2")])),
    (column(["x", None, "y", "x"], pa.dictionary(pa.int32(), pa.utf8())), None, ("SYMBOL", ["x", "", "y", "x"])),
    (column(["x", None], pa.dictionary(pa.int8(), pa.utf8())), "STRING", ("STRING", ["x", ""])),
    (column([], pa.int64()), None, ("LONG", [])),
    # a negative scale counts in tens, hundreds ...: whole numbers at scale 0
    (column([D("1.2E+3"), None], pa.decimal128(5, -2)), None, ("DECIMAL128(0)", [D("1200"), None])),
    (column([D("1.2E+3")], pa.decimal128(5, -2)), "DECIMAL32(2)", ("DECIMAL32(2)", [D("1200.00")])),
    (column([D("0")], pa.decimal128(5, -40)), "DECIMAL128(0)", ("DECIMAL128(0)", [D("0")])),
])
def test_arrow_columns_to_vectors(data, type, expected):
    assert T.to_vector(data, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("data,type,message", [
    (column([1, 2 ** 40], pa.int64()), "INT", "int64[pyarrow] cannot be converted because it exceeds the range of INT."),
    (column([D("1"), D("99999999.99")], pa.decimal128(10, 2)), "DECIMAL32(2)",
     "The value 99999999.99 (at index 1) must be of DECIMAL32 type."),
    (column([D("3")], pa.decimal128(10, 0)), "DECIMAL32(9)", "The value 3 (at index 0) must be of DECIMAL32 type."),
    (column([1], pa.timestamp("us")), None, "Cannot convert from pandas pyarrow dtype timestamp[us]."),
    (column(["a"], pa.large_utf8()), None, "Cannot convert from pandas pyarrow dtype large_string."),
    (column([b"ab"], pa.binary()), None, "Cannot convert from pandas pyarrow dtype binary."),
    (column(["x"], pa.dictionary(pa.int8(), pa.utf8())), None,
     "Cannot convert from pandas pyarrow dtype dictionary<values=string, indices=int8, ordered=0>."),
    (column(["a"], pa.utf8()), "INT", "Cannot convert pandas arrow extension type string[pyarrow] to INT."),
    (column([1], pa.int64()), "STRING", "Cannot convert pandas arrow extension type int64[pyarrow] to STRING."),
    (column(["x"], pa.utf8()), "UUID", "The value x (at index 0) must be of UUID type."),
    (column([[1]], pa.list_(pa.int64())), "LONG[]", "Vector types cannot be specified as arrays (e.g., BOOL[], INT[])."),
])
def test_arrow_columns_refused(data, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(data, type)
    assert str(info.value) == message


@pytest.mark.parametrize("data,type,expected", [
    (column([[1, 2], [3], None, [4, 5, 6]], pa.list_(pa.int64())), None, ("LONG[]", [[1, 2], [3], [], [4, 5, 6]])),
    (column([[1, 2], [3]], pa.list_(pa.int32())), "LONG[]", ("LONG[]", [[1, 2], [3]])),
    (column([[1.5, None]], pa.large_list(pa.float64())), "DOUBLE[]", ("DOUBLE[]", [[1.5, None]])),
    (column([[D("1.25")], None], pa.list_(pa.decimal128(10, 2))), "DECIMAL64[]", ("DECIMAL64(2)[]", [[D("1.25")], []])),
    (column([[STAMP(2024, 1, 2)]], pa.list_(pa.timestamp("ms"))), "DATE[]", ("DATE[]", [[DAY(2024, 1, 2)]])),
])
def test_arrow_list_columns_to_array_vectors(data, type, expected):
    assert T.to_vector(data, type, "ArrayVector") == ("VECTOR",) + expected


@pytest.mark.parametrize("kind", ["Vector", "AnyVector"])
def test_arrow_list_columns_are_refused_where_no_array_vector_is_built(kind):
    # Without a type too: the column's own type is an array type.
    for data in (column([[1], [2, 3]], pa.list_(pa.int64())), column([["a"]], pa.list_(pa.utf8()))):
        with pytest.raises(cv.DataError, match=r"^Vector types cannot be specified as arrays \(e\.g\., BOOL\[\], INT\[\]\)\.$"):
            T.to_vector(data, None, kind)
    with pytest.raises(cv.DataError, match="Vector types cannot be specified as arrays"):
        cv._global_exec("x", {"x": column([[1], [2, 3]], pa.list_(pa.int64()))})  # the generic conversion


def test_arrow_list_columns_of_unsupported_elements_are_refused():
    with pytest.raises(cv.DataError) as info:
        T.to_vector(column([["a"]], pa.list_(pa.utf8())), None, "ArrayVector")
    assert str(info.value) == "Cannot convert pandas arrow extension type list<item: string>[pyarrow] to STRING[]."


def test_lists_whose_first_offset_is_not_zero():
    lists = pa.array([[1, 2], [3], None, [4, 5, 6], [7]])
    assert T.describe_constant(lists.slice(1)) == ("VECTOR", "LONG[]", [[3], [], [4, 5, 6], [7]])
    assert T.describe_constant(lists.slice(3, 1)) == ("VECTOR", "LONG[]", [[4, 5, 6]])
    chunked = pa.chunked_array([lists.slice(0, 2), lists.slice(3)])
    assert T.describe_constant(chunked) == ("VECTOR", "LONG[]", [[1, 2], [3], [4, 5, 6], [7]])


def test_a_null_list_row_that_spans_values_is_an_empty_row():
    # Arrow allows a null row whose offsets span values; they are not the row's.
    valid = pa.array([True, False, True]).buffers()[1]
    offsets = pa.array([0, 2, 4, 5], pa.int32()).buffers()[1]
    values = pa.array([1, 2, 3, 4, 5])
    lists = pa.ListArray.from_buffers(pa.list_(pa.int64()), 3, [valid, offsets], children=[values])
    assert T.describe_constant(lists) == ("VECTOR", "LONG[]", [[1, 2], [], [5]])


@pytest.mark.parametrize("data,type,expected", [
    (pa.array([1, None, 3, 4]).slice(1, 2), None, ("LONG", [None, 3])),
    (pa.array([True, None, False, True, False, True, True, False, True]).slice(5), None,
     ("BOOL", [True, True, False, True])),
    (pa.array(["a", "bb", None, "ccc"]).slice(1), None, ("STRING", ["bb", "", "ccc"])),
    (pa.chunked_array([pa.array([1, 2]), pa.array([None, 4])]), "INT", ("INT", [1, 2, None, 4])),
    (pa.chunked_array([], type=pa.float64()), None, ("DOUBLE", [])),
    (pa.array([None, None]), "INT", ("INT", [None, None])),
    (pa.array(["b", "a", "b"]).dictionary_encode().slice(1), None, ("SYMBOL", ["a", "b"])),
])
def test_pyarrow_arrays_to_vectors(data, type, expected):
    assert T.to_vector(data, type) == ("VECTOR",) + expected
    assert T.describe_constant(data, type) == ("VECTOR",) + expected


def test_a_dictionary_index_outside_the_dictionary_is_refused():
    indices = pa.array([0, 5], pa.int32())
    bad = pa.DictionaryArray.from_arrays(indices, pa.array(["a", "b"]), safe=False)
    with pytest.raises(cv.DataError) as info:
        T.to_vector(bad)
    assert str(info.value) == "The dictionary index 5 at row 1 is outside the dictionary of 2 values."


@pytest.mark.parametrize("index", [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint16(), pa.uint32(), pa.uint64()])
def test_dictionary_codes_of_every_index_type_become_symbols(index):
    codes = pa.array([1, None, 0, 1, 1], index)
    data = pa.DictionaryArray.from_arrays(codes, pa.array(["a", "b", "unused"]))
    assert T.to_vector(data, "SYMBOL") == ("VECTOR", "SYMBOL", ["b", "", "a", "b", "b"])
    assert T.to_vector(data.slice(2), "SYMBOL") == ("VECTOR", "SYMBOL", ["a", "b", "b"])
    if index in (pa.int8(), pa.int64()):
        bad = pa.DictionaryArray.from_arrays(pa.array([0, -1], index), pa.array(["a", "b"]), safe=False)
        with pytest.raises(cv.DataError) as info:
            T.to_vector(bad, "SYMBOL")
        assert str(info.value) == "The dictionary index -1 at row 1 is outside the dictionary of 2 values."


# Long enough that the codes are read on several threads; with every dictionary value
# used (the symbols are known after the first rows) and with one never used, each with
# and without nulls (a bad code under a null is no error).
@pytest.mark.parametrize("dictionary", [["x", "y", "z"], ["x", "y", "z", "never"]])
@pytest.mark.parametrize("with_nulls", [False, True])
def test_a_long_dictionary_column_gives_its_symbols_and_its_first_bad_index(dictionary, with_nulls):
    rng = np.random.default_rng(5)
    codes = rng.integers(0, 3, 300_000).astype("int16")
    valid = rng.random(300_000) > 0.1 if with_nulls else np.ones(300_000, bool)
    names = np.array(["x", "y", "z"], dtype=object)
    mask = ~valid if with_nulls else None
    data = pa.DictionaryArray.from_arrays(pa.array(codes, mask=mask), pa.array(dictionary))
    got = T.to_vector(data, "SYMBOL")
    assert got == ("VECTOR", "SYMBOL", list(np.where(valid, names[codes], "")))
    valid[[250_000, 200_001]] = True
    codes[[250_000, 200_001]] = [7, -2]
    if with_nulls:
        valid[200_000], codes[200_000] = False, 9
    mask = ~valid if with_nulls else None
    bad = pa.DictionaryArray.from_arrays(pa.array(codes, mask=mask), pa.array(dictionary), safe=False)
    with pytest.raises(cv.DataError) as info:
        T.to_vector(bad, "SYMBOL")
    assert str(info.value) == ("The dictionary index -2 at row 200001 is outside the dictionary of "
                               f"{len(dictionary)} values.")


# Dictionaries whose values the symbol pool numbers in a row, and some it does not (a
# repeated text, the empty text); byte codes of a dictionary longer than their positive
# range (the values past it unused), where a negative code is still outside.
@pytest.mark.parametrize("index, dictionary, bad", [
    (pa.int32(), [f"s{i}" for i in range(40)], 40),
    (pa.int32(), ["x", "y", "x", "z"], -1),
    (pa.int16(), ["x", "", "z"], 3),
    (pa.int8(), [f"s{i}" for i in range(200)], -100),
    (pa.uint8(), [f"s{i}" for i in range(256)], None),
])
def test_long_dictionary_columns_of_every_value_layout(index, dictionary, bad):
    rng = np.random.default_rng(6)
    codes = rng.integers(0, min(len(dictionary), 128 if index == pa.int8() else 256**4), 300_000)
    names = np.array(dictionary, dtype=object)
    data = pa.DictionaryArray.from_arrays(pa.array(codes.astype(index.to_pandas_dtype())), pa.array(dictionary))
    assert T.to_vector(data, "SYMBOL") == ("VECTOR", "SYMBOL", list(names[codes]))
    if bad is None:
        return
    codes[250_001] = bad
    data = pa.DictionaryArray.from_arrays(pa.array(codes.astype(index.to_pandas_dtype())), pa.array(dictionary),
                                          safe=False)
    with pytest.raises(cv.DataError) as info:
        T.to_vector(data, "SYMBOL")
    assert str(info.value) == (f"The dictionary index {bad} at row 250001 is outside the dictionary of "
                               f"{len(dictionary)} values.")


def test_arrow_columns_in_data_frames():
    frame = pd.DataFrame({
        "id": column([1, 2, None], pa.int32()),
        "ts": column([STAMP(2024, 1, 2, 9, 30), None, STAMP(2024, 1, 2, 9, 31)], pa.timestamp("ms")),
        "tags": column([["a"], [], None], pa.list_(pa.dictionary(pa.int32(), pa.utf8()))),
    })
    with pytest.raises(cv.DataError):
        T.to_table(frame)
    form, types, columns = T.to_table(frame[["id", "ts"]])
    assert types == ["INT", "TIMESTAMP"]
    assert columns["id"] == [1, 2, None]


def test_offsets_that_do_not_rise_are_refused():
    # Arrays made from raw buffers are not checked by pyarrow when they are made.
    falling = pa.array([0, 5, 2], pa.int32()).buffers()[1]
    texts = pa.StringArray.from_buffers(2, falling, pa.py_buffer(b"abcdefgh"))
    lists = pa.ListArray.from_buffers(pa.list_(pa.int64()), 2, [None, falling], children=[pa.array(range(6))])
    for data in (texts, lists):
        with pytest.raises(cv.DataError) as info:
            T.describe_constant(data)
        assert str(info.value) == "Cannot convert pyarrow data whose offsets are not valid."


@pytest.mark.parametrize("data,type,message", [
    (pa.chunked_array([["5d212a78-cc48-e3b1-4235-b4d91473ee87"] * 3, ["5d212a78-cc48-e3b1-4235-b4d91473ee87", "x"]]),
     "UUID", "The value x (at index 4) must be of UUID type."),
    (pa.chunked_array([[D("1.5")], [D("2.5"), D("123456789.12")]], pa.decimal128(12, 2)), "DECIMAL32(2)",
     "The value 123456789.12 (at index 2) must be of DECIMAL32 type."),
])
def test_a_refused_element_of_a_chunked_array_is_named_by_its_row(data, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(data, type)
    assert str(info.value) == message
