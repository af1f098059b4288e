"""numpy arrays to engine vectors and matrices, and engine vectors and matrices back to
numpy: every dtype and datetime64 unit, range checks on every narrowing, nulls, empty
and unusual (strided, byte-swapped) arrays, and round trips."""
import datetime
import decimal

import numpy as np
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
D = decimal.Decimal


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("array,type,expected", [
    (np.array([1, -2], dtype="int8"), None, ("CHAR", [1, -2])),
    (np.array([1, -2], dtype="int16"), None, ("SHORT", [1, -2])),
    (np.array([1, -2], dtype="int32"), None, ("INT", [1, -2])),
    (np.array([1, 2 ** 40], dtype="int64"), None, ("LONG", [1, 2 ** 40])),
    (np.array([True, False]), None, ("BOOL", [True, False])),
    (np.array([1.5, np.nan, np.inf, -np.inf]), None, ("DOUBLE", [1.5, None, None, None])),
    (np.array([1.5, np.nan], dtype="float32"), None, ("FLOAT", [1.5, None])),
    (np.array(["a", "bc"]), None, ("STRING", ["a", "bc"])),
    (np.array([b"a", b"b\x00c"]), None, ("BLOB", [b"a", b"b\x00c"])),
    # numpy casts, the engine checks the range
    (np.array([1.7, -2.7]), "INT", ("INT", [1, -2])),
    (np.array([1.5, np.nan]), "LONG", ("LONG", [1, None])),
    (np.array([1, 2], dtype="uint64"), "INT", ("INT", [1, 2])),
    (np.array([200], dtype="uint8"), "SHORT", ("SHORT", [200])),
    (np.array([True, False]), "INT", ("INT", [1, 0])),
    (np.array([0, 5, -1], dtype="int64"), "BOOL", ("BOOL", [False, True, True])),
    (np.array([np.inf, np.nan, -np.inf, 3.4e38]), "FLOAT", ("FLOAT", [None, None, None, float(np.float32(3.4e38))])),
    (np.array([1, 2], dtype="int32"), "DOUBLE", ("DOUBLE", [1.0, 2.0])),
    (np.array([1, 2], dtype="int16"), "ANY", ("ANY", [1, 2])),
    (np.array(["x", "y"]), "SYMBOL", ("SYMBOL", ["x", "y"])),
    (np.array([1.239, -0.5]), "DECIMAL64(2)", ("DECIMAL64(2)", [D("1.24"), D("-0.50")])),
    (np.array([], dtype="int32"), None, ("INT", [])),
    (np.array([], dtype="float64"), "DATE", ("DATE", [])),
    # floats of other widths are read through float64
    (np.array([1.5, -3e4, np.nan], dtype="float16"), "SHORT", ("SHORT", [1, -30000, None])),
    (np.array([1.5, np.inf], dtype="float16"), "DOUBLE", ("DOUBLE", [1.5, None])),
    (np.array([2.5, -1e9], dtype="longdouble"), "INT", ("INT", [2, -1000000000])),
])
def test_numpy_arrays_to_vectors(array, type, expected):
    assert T.to_vector(array, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("array,type,message", [
    (np.array([1, 2 ** 40]), "INT", "int64 cannot be converted because it exceeds the range of INT."),
    (np.array([128], dtype="int16"), "CHAR", "int16 cannot be converted because it exceeds the range of CHAR."),
    (np.array([300], dtype="int32"), "BOOL", "int32 cannot be converted because it exceeds the range of BOOL."),
    (np.array([2 ** 63], dtype="uint64"), "LONG", "uint64 cannot be converted because it exceeds the range of LONG."),
    (np.array([3e9]), "INT", "float64 cannot be converted because it exceeds the range of INT."),
    (np.array([-40000.0], dtype="float32"), "SHORT", "float32 cannot be converted because it exceeds the range of SHORT."),
    (np.array([2 ** 40]), "DATE", "int64 cannot be converted because it exceeds the range of DATE."),
    (np.array([6e4], dtype="float16"), "SHORT", "float16 cannot be converted because it exceeds the range of SHORT."),
    (np.array([300], dtype="float16"), "CHAR", "float16 cannot be converted because it exceeds the range of CHAR."),
    (np.array([3e9], dtype="longdouble"), "INT",
     f"{np.dtype('longdouble')} cannot be converted because it exceeds the range of INT."),
    (np.array([1e30], dtype="longdouble"), "DATE",
     f"{np.dtype('longdouble')} cannot be converted because it exceeds the range of DATE."),
    (np.array([1], dtype="uint8"), None, "Cannot convert from numpy dtype uint8."),
    (np.array([1j]), None, "Cannot convert from numpy dtype complex128."),
    (np.array([1 + 2j]), "DOUBLE", "Cannot convert complex128 to DOUBLE"),
    (np.array([1], dtype="timedelta64[s]"), None, "Cannot convert from numpy dtype timedelta64[s]."),
    (np.array([1]), "INT[]", "Vector types cannot be specified as arrays (e.g., BOOL[], INT[])."),
    (np.array([1]), "DURATION", "Cannot convert int64 to DURATION"),
    (np.array([[1]]), None, "Cannot create a Vector from numpy.ndarray with dimension greater than 1."),
    (np.zeros((1, 1, 1)), None, "Cannot create a Matrix from the given numpy.ndarray with dimension greater than 2."),
    (np.array([1.5, "x"], dtype=object), "DECIMAL32(1)", "The value x (at index 1) must be of DECIMAL32 type."),
    (np.array([1.5, 1e30]), "DECIMAL64(2)", "The value 1e+30 (at index 1) must be of DECIMAL64 type."),
])
def test_numpy_arrays_refused(array, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(array, type)
    assert str(info.value) == message


def test_an_array_of_objects_only_becomes_an_array_vector():
    with pytest.raises(cv.DataError) as info:
        T.to_vector(np.array([1, 2]), "INT[]", "ArrayVector")
    assert str(info.value) == "To create an ArrayVector from numpy.ndarray, dtype must be 'object'."
    rows = np.array([[1, 2], [3]], dtype=object)
    assert T.to_vector(rows, None, "ArrayVector") == ("VECTOR", "LONG[]", [[1, 2], [3]])


@pytest.mark.parametrize("array,type,expected", [
    (np.array([1, None, 3], dtype=object), None, ("LONG", [1, None, 3])),
    (np.array([True, None, 5, 0], dtype=object), "BOOL", ("BOOL", [True, None, True, False])),
    (np.array([1, np.int64(2), None], dtype=object), "CHAR", ("CHAR", [1, 2, None])),
    # texts of object arrays: anything that is not a text is taken as its str
    (np.array(["a", 5, None], dtype=object), "STRING", ("STRING", ["a", "5", ""])),
    (np.array([D("1.5"), None, D("2.25")], dtype=object), "DECIMAL64", ("DECIMAL64(1)", [D("1.5"), None, D("2.2")])),
    (np.array([None, None], dtype=object), "DECIMAL32", ("DECIMAL32(0)", [None, None])),
])
def test_object_arrays(array, type, expected):
    assert T.to_vector(array, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("array,type,message", [
    (np.array([300], dtype=object), "CHAR", "The value 300 (at index 0) must be of CHAR type."),
    (np.array([1, 1.5], dtype=object), "INT", "The value 1.5 (at index 1) must be of INT type."),
    (np.array([1, "x"], dtype=object), "LONG", "The value x (at index 1) must be of LONG type."),
    (np.array(["5f0e9a5c", "x"], dtype=object), "UUID", "The value 5f0e9a5c (at index 0) must be of UUID type."),
    (np.array([1], dtype=object), "DURATION", "Cannot convert to data type DURATION."),
])
def test_object_arrays_name_the_refused_element(array, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(array, type)
    assert str(info.value) == message


def test_object_arrays_of_mixed_values_are_any_vectors_in_the_generic_conversion():
    assert T.describe_constant(np.array([1, None, "a"], dtype=object)) == ("VECTOR", "ANY", [1, None, "a"])


def test_table_columns_of_objects_name_the_column_and_row():
    with pytest.raises(cv.DataError) as info:
        T.to_vector(np.array([1, "x"], dtype=object), "INT", "Vector", "qty")
    assert str(info.value) == 'The value x (column "qty", row 1) must be of INT type.'


DAY = datetime.date
STAMP = datetime.datetime


@pytest.mark.parametrize("values,unit,type,expected", [
    (["2024-01-02", "NaT"], "D", None, ("DATE", [DAY(2024, 1, 2), None])),
    (["1970-01", "NaT"], "M", None, ("MONTH", [DAY(1970, 1, 1), None])),
    (["2024-03"], "M", "DATE", ("DATE", [DAY(2024, 3, 1)])),
    (["1970-01-01T00:01"], "m", None, ("DATETIME", [STAMP(1970, 1, 1, 0, 1)])),
    (["2024-01-02T03:04:05"], "s", None, ("DATETIME", [STAMP(2024, 1, 2, 3, 4, 5)])),
    (["2024-01-02T03"], "h", None, ("DATEHOUR", [STAMP(2024, 1, 2, 3)])),
    (["2024-01-02T03:04:05.123"], "ms", None, ("TIMESTAMP", [STAMP(2024, 1, 2, 3, 4, 5, 123000)])),
    # units become 64-bit targets exactly, also beyond the 32-bit range of DATETIME
    (["2200-01-02T03:04:05"], "s", "TIMESTAMP", ("TIMESTAMP", [STAMP(2200, 1, 2, 3, 4, 5)])),
    (["2200-01-02"], "D", "NANOTIMESTAMP", ("NANOTIMESTAMP", [7258204800000000000])),
    (["1970-01-01T00:00:00.000001"], "us", None, ("NANOTIMESTAMP", [1000])),
    # dates and times of day are floored, before 1970 too
    (["1969-12-31T23:00"], "m", "DATE", ("DATE", [DAY(1969, 12, 31)])),
    (["1969-12-31T23:59:59.999"], "ms", "SECOND", ("SECOND", [datetime.time(23, 59, 59)])),
    (["2024-01-02T03:04:05.678"], "ms", "TIME", ("TIME", [datetime.time(3, 4, 5, 678000)])),
    (["2024-01-02T03:04:05.678"], "ns", "MINUTE", ("MINUTE", [datetime.time(3, 4)])),
    (["2024-05-31"], "D", "MONTH", ("MONTH", [DAY(2024, 5, 1)])),
    (["2024-01-02T03:04:05", "NaT"], "s", "LONG", ("LONG", [1704164645, None])),
])
def test_datetime64_units(values, unit, type, expected):
    array = np.array(values, dtype=f"datetime64[{unit}]")
    assert T.to_vector(array, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("array,type,message", [
    (np.array(["2100-01-01"], dtype="datetime64[s]"), None,
     "datetime64[s] cannot be converted because it exceeds the range of DATETIME."),
    (np.array(["2300-01-01"], dtype="datetime64[D]"), "NANOTIMESTAMP",
     "datetime64[D] cannot be converted because it exceeds the range of NANOTIMESTAMP."),
    (np.array(["2024-01-01"], dtype="datetime64[W]"), "DATE", "Cannot convert datetime64[W] to DATE"),
])
def test_datetime64_values_that_do_not_fit(array, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(array, type)
    assert str(info.value) == message


@pytest.mark.parametrize("dtype,special", [
    ("float64", [np.nan, np.inf, -np.inf, -np.finfo("float64").max]),
    ("float32", [np.nan, np.inf, -np.inf, -np.finfo("float32").max]),
    ("int64", [-2 ** 63]),
    ("int32", [-2 ** 31]),
    ("int16", [-2 ** 15]),
    ("int8", [-128]),
])
@pytest.mark.parametrize("at", [0, 4097, 9999])
def test_nulls_are_found_anywhere_in_long_arrays(dtype, special, at):
    # Long arrays are copied in blocks; a null, NaN or infinity in any block must make
    # the vector's elements null and its null flag set (numpy then gets NaN back).
    for value in special:
        array = (np.arange(10000) % 100).astype(dtype)
        array[at] = value
        back = T.to_numpy(array)
        assert back.dtype.kind == "f" and np.isnan(back[at])
        assert np.count_nonzero(np.isnan(back)) == 1


@pytest.mark.parametrize("dtype", ["datetime64[D]", "datetime64[s]", "datetime64[ns]", ">M8[s]",
                                   "timedelta64[s]", "timedelta64[ns]"])
@pytest.mark.parametrize("type,expected", [
    ("DOUBLE", [5.0, None]),
    ("FLOAT", [5.0, None]),
    ("INT", [5, None]),
    ("SHORT", [5, None]),
    ("LONG", [5, None]),
])
def test_nat_is_a_null_of_a_numeric_target(dtype, type, expected):
    # NaT is the smallest int64 underneath: never a number (-9.2e18 as a DOUBLE) nor a
    # value refused as beyond the range of a narrower integer.
    array = np.array([5, "NaT"], dtype=dtype)
    assert T.to_vector(array, type) == ("VECTOR", type, expected)
    assert T.to_vector(array[::-1], type) == ("VECTOR", type, expected[::-1])


@pytest.mark.parametrize("type,expected", [
    ("SECOND", [datetime.time(0, 0, 5), None]),
    ("DATE", [DAY(1970, 1, 6), None]),
    ("NANOTIME", [5, None]),
])
def test_timedelta_nat_is_a_null_of_a_temporal_target(type, expected):
    # timedelta64 counts are taken as raw counts of the target, as integers are
    assert T.to_vector(np.array([5, "NaT"], dtype="timedelta64[s]"), type) == ("VECTOR", type, expected)


def test_integers_and_texts_as_temporal_targets():
    # integers are raw counts of the target type; numpy texts of dates are parsed
    assert T.to_vector(np.array([100]), "DATE") == ("VECTOR", "DATE", [DAY(1970, 4, 11)])
    assert T.to_vector(np.array(["2024.01.02"]), "DATE") == ("VECTOR", "DATE", [DAY(2024, 1, 2)])
    assert T.to_vector(np.array(["5"]), "DATE") == ("VECTOR", "DATE", [DAY(1970, 1, 6)])


def test_strided_and_byte_swapped_arrays_are_read_as_they_look():
    base = np.arange(10, dtype="int64")
    assert T.to_vector(base[::3]) == ("VECTOR", "LONG", [0, 3, 6, 9])
    assert T.to_vector(np.array([1, 258], dtype=">i4")) == ("VECTOR", "INT", [1, 258])
    assert T.to_vector(np.array([1.5], dtype=">f8"), "FLOAT") == ("VECTOR", "FLOAT", [1.5])
    unaligned = np.frombuffer(b"\x00" + np.array([7, -8], dtype="int64").tobytes(), dtype="int64", offset=1)
    assert T.to_vector(unaligned) == ("VECTOR", "LONG", [7, -8])


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_two_dimensional_arrays_are_matrices():
    array = np.array([[1, 2, 3], [4, 5, 6]], dtype="int32")
    # a matrix reads back as the list of its columns
    assert T.describe_constant(array) == ("MATRIX", "INT", [[1, 4], [2, 5], [3, 6]])
    assert T.describe_constant(np.asmatrix(array)) == ("MATRIX", "INT", [[1, 4], [2, 5], [3, 6]])
    assert T.to_matrix(np.array([[1.5, 2.5]]), "FLOAT") == ("MATRIX", "FLOAT", [[1.5], [2.5]])
    # a one-dimensional array given as a matrix is a sequence of columns
    columns = np.array([[1, 2], [3, 4]], dtype=object)
    columns1d = np.empty(2, dtype=object)
    columns1d[:] = [columns[0], columns[1]]
    assert T.to_matrix(columns1d) == ("MATRIX", "LONG", [[1, 2], [3, 4]])


@pytest.mark.parametrize("array", [
    np.array([-128, 0, 127], dtype="int8"),
    np.array([-32768 + 1, 7], dtype="int16"),
    np.array([2 ** 31 - 1, -5], dtype="int32"),
    np.array([2 ** 62, -3], dtype="int64"),
    np.array([0.1, -2.5e30], dtype="float32"),
    np.array([0.1, 1e300, -0.0], dtype="float64"),
    np.array([True, False]),
    np.array(["2024-01-02", "NaT"], dtype="datetime64[D]"),
    np.array(["2024-01", "NaT"], dtype="datetime64[M]"),
    np.array(["2024-01-02T03:04:05", "NaT"], dtype="datetime64[s]"),
    np.array(["2024-01-02T03:04", "NaT"], dtype="datetime64[m]"),
    np.array(["2024-01-02T03", "NaT"], dtype="datetime64[h]"),
    np.array(["2024-01-02T03:04:05.123", "NaT"], dtype="datetime64[ms]"),
    np.array(["2024-01-02T03:04:05.123456789", "NaT"], dtype="datetime64[ns]"),
])
def test_numpy_round_trips_keep_dtype_and_values(array, ):
    back = T.to_numpy(array)
    if array.dtype == np.dtype("int8") and -128 in array:
        # -128 is the engine's CHAR null: the round trip gives NaN there
        assert back.dtype == np.float64 and np.isnan(back[0]) and list(back[1:]) == [0, 127]
        return
    expected = array.astype("datetime64[s]") if array.dtype == np.dtype("datetime64[m]") else array
    assert back.dtype == expected.dtype
    np.testing.assert_array_equal(back, expected)


def test_microseconds_come_back_as_nanoseconds():
    array = np.array(["2024-01-02T03:04:05.123456", "NaT"], dtype="datetime64[us]")
    back = T.to_numpy(array)
    assert back.dtype == np.dtype("datetime64[ns]")
    np.testing.assert_array_equal(back, array.astype("datetime64[ns]"))


@pytest.mark.parametrize("values,type,dtype,expected", [
    ([1, None, 3], "INT", "float64", [1.0, np.nan, 3.0]),
    ([1, 2, 3], "INT", "int32", [1, 2, 3]),
    ([2 ** 53 + 1, None], "LONG", "float64", [2.0 ** 53, np.nan]),
    ([True, None, False], "BOOL", "object", [True, None, False]),
    ([True, False], "BOOL", "bool", [True, False]),
    ([1.5, None], "FLOAT", "float32", [1.5, np.nan]),
    ([1.5, None], "DOUBLE", "float64", [1.5, np.nan]),
    ([datetime.time(0, 0, 1), None], "TIME", "datetime64[ms]", ["1970-01-01T00:00:01", "NaT"]),
    ([DAY(1970, 1, 1)], "MONTH", "datetime64[M]", ["1970-01"]),
    (["a", None, "b"], "STRING", "object", ["a", "", "b"]),
    (["a\x00b", "c"], "STRING", "object", ["a\x00b", "c"]),
    ([b"a\x00b", None], "BLOB", "object", [b"a\x00b", b""]),
    (["5f0e9a5c-1d2b-4c3d-8e4f-a0b1c2d3e4f5"], "UUID", "object", ["5f0e9a5c-1d2b-4c3d-8e4f-a0b1c2d3e4f5"]),
    (["10.0.0.1"], "IPADDR", "object", ["10.0.0.1"]),
    ([D("-123.45"), None], "DECIMAL64(2)", "object", [D("-123.45"), None]),
    ([[1, 2], [None]], "INT[]", "object", None),
    ([], "DOUBLE", "float64", []),
])
def test_engine_vectors_to_numpy(values, type, dtype, expected):
    back = T.to_numpy(values, type) if type.endswith("[]") is False else T.to_numpy(values, type)
    assert back.dtype == np.dtype(dtype)
    if expected is None:
        # the rows of an array vector with a null are all nullable
        assert [list(r) for r in back][0] == [1.0, 2.0] and back[0].dtype == np.float64
        assert np.isnan(back[1][0])
        return
    if back.dtype.kind == "M":
        expected = np.array(expected, dtype=dtype)
    np.testing.assert_array_equal(back, np.array(expected, dtype=dtype))


def test_decimals_come_back_with_the_vector_scale_as_exponent():
    back = T.to_numpy([D("0"), D("1.5")], "DECIMAL32(3)")
    assert [d.as_tuple().exponent for d in back] == [-3, -3]


def test_symbol_elements_share_one_str_per_symbol():
    back = T.to_numpy(["ab", "cd"] * 1000, "SYMBOL")
    assert len({id(x) for x in back}) == 2


def test_matrices_to_numpy():
    back = T.to_numpy(np.array([[1, 2, 3], [4, 5, 6]], dtype="int32"))
    assert back.dtype == np.int32 and back.shape == (2, 3)
    np.testing.assert_array_equal(back, [[1, 2, 3], [4, 5, 6]])
    with_null = T.to_numpy(np.array([[1.0, np.nan], [3.0, 4.0]]), "INT")
    assert with_null.dtype == np.float64
    np.testing.assert_array_equal(with_null, [[1.0, np.nan], [3.0, 4.0]])


class PlainArray(np.ndarray):
    """An array of a subclass: the conversion reads it through its attributes, where a
    plain numeric array is read from its record."""


@pytest.mark.parametrize("dtype", ["bool", "int8", "int16", "int32", "int64", "float32", "float64"])
@pytest.mark.parametrize("length", [0, 1, 17, 5000])
def test_plain_arrays_convert_as_arrays_of_a_subclass(dtype, length):
    values = (np.arange(length) % 7 - 3).astype(dtype)
    if dtype.startswith("float") and length:
        values[length // 2] = np.nan
    if dtype.startswith("int") and length > 1:
        values[-1] = np.iinfo(dtype).min  # the engine's null of the width
    assert T.describe_constant(values) == T.describe_constant(values.view(PlainArray))
    # The null flag too: back in numpy, a vector with a null has NaN where it is.
    np.testing.assert_array_equal(T.to_numpy(values), T.to_numpy(values.view(PlainArray)))
