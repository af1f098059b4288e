"""Which engine type a dtype, an extension dtype, a pyarrow type or one Python element
stands for, and the element-type inference of sequences."""
import datetime
import decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import _corvalithcpp as cv

T = cv._convert_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("dtype,expected", [
    ("bool", "BOOL"), ("int8", "CHAR"), ("int16", "SHORT"), ("int32", "INT"), ("int64", "LONG"),
    ("float32", "FLOAT"), ("float64", "DOUBLE"), ("U5", "STRING"), ("S5", "BLOB"),
    ("datetime64[D]", "DATE"), ("datetime64[M]", "MONTH"), ("datetime64[m]", "DATETIME"),
    ("datetime64[s]", "DATETIME"), ("datetime64[h]", "DATEHOUR"), ("datetime64[ms]", "TIMESTAMP"),
    ("datetime64[us]", "NANOTIMESTAMP"), ("datetime64[ns]", "NANOTIMESTAMP"), ("datetime64", "NANOTIMESTAMP"),
    ("object", "OBJECT"),
])
def test_numpy_dtypes(dtype, expected):
    assert T.dtype_to_type(np.dtype(dtype)) == ((expected, None), False, False)


@pytest.mark.parametrize("dtype", ["uint8", "uint64", "float16", "complex128", "timedelta64[ns]", "datetime64[W]"])
def test_unmapped_numpy_dtypes(dtype):
    with pytest.raises(cv.DataError) as info:
        T.dtype_to_type(np.dtype(dtype))
    assert str(info.value) == f"Cannot convert from numpy dtype {np.dtype(dtype)}."


@pytest.mark.parametrize("dtype,expected", [
    (pd.BooleanDtype(), "BOOL"), (pd.Int8Dtype(), "CHAR"), (pd.Int16Dtype(), "SHORT"),
    (pd.Int32Dtype(), "INT"), (pd.Int64Dtype(), "LONG"), (pd.Float32Dtype(), "FLOAT"),
    (pd.Float64Dtype(), "DOUBLE"), (pd.StringDtype(), "STRING"), (pd.StringDtype("pyarrow"), "STRING"),
])
def test_pandas_extension_dtypes(dtype, expected):
    assert T.dtype_to_type(dtype) == ((expected, None), False, True)


@pytest.mark.parametrize("dtype", [pd.CategoricalDtype(["a"]), pd.UInt8Dtype(), pd.DatetimeTZDtype(tz="UTC")])
def test_unmapped_pandas_extension_dtypes(dtype):
    with pytest.raises(cv.DataError) as info:
        T.dtype_to_type(dtype)
    assert str(info.value) == f"Cannot convert from pandas extension dtype {dtype}."


def test_arrow_dtypes_only_when_allowed():
    arrow = pd.ArrowDtype(pa.int32())
    assert T.dtype_to_type(arrow, True) == (("INT", None), True, False)
    # Without permission an ArrowDtype is just an unmapped extension dtype.
    with pytest.raises(cv.DataError, match=r"^Cannot convert from pandas extension dtype int32\[pyarrow\].$"):
        T.dtype_to_type(arrow, False)


@pytest.mark.parametrize("arrow_type,expected", [
    (pa.bool_(), ("BOOL", None)), (pa.int8(), ("CHAR", None)), (pa.int16(), ("SHORT", None)),
    (pa.int32(), ("INT", None)), (pa.int64(), ("LONG", None)), (pa.float32(), ("FLOAT", None)),
    (pa.float64(), ("DOUBLE", None)), (pa.date32(), ("DATE", None)), (pa.time32("s"), ("SECOND", None)),
    (pa.time32("ms"), ("TIME", None)), (pa.time64("ns"), ("NANOTIME", None)),
    (pa.timestamp("s"), ("DATETIME", None)), (pa.timestamp("ms"), ("TIMESTAMP", None)),
    (pa.timestamp("ns"), ("NANOTIMESTAMP", None)), (pa.utf8(), ("STRING", None)),
    (pa.binary(16), ("INT128", None)), (pa.large_binary(), ("BLOB", None)),
    (pa.dictionary(pa.int32(), pa.utf8()), ("SYMBOL", None)),
    (pa.dictionary(pa.int32(), pa.large_utf8()), ("SYMBOL", None)),
    (pa.decimal128(10, 2), ("DECIMAL128", 2)),
    (pa.list_(pa.int32()), ("INT[]", None)),
    (pa.list_(pa.decimal128(10, 2)), ("DECIMAL128[]", 2)),
])
def test_pyarrow_types(arrow_type, expected):
    assert T.arrow_type_to_type(arrow_type) == expected


def test_pyarrow_list_of_lists_adds_64_twice():
    assert T.arrow_type_code(pa.list_(pa.list_(pa.int32()))) == 4 + 128


@pytest.mark.parametrize("arrow_type", [
    pa.dictionary(pa.int8(), pa.utf8()), pa.dictionary(pa.int32(), pa.int64()), pa.large_utf8(),
    pa.timestamp("ms", tz="UTC"), pa.timestamp("us"), pa.time64("us"), pa.date64(), pa.binary(),
    pa.uint32(),
])
def test_unmapped_pyarrow_types(arrow_type):
    with pytest.raises(cv.DataError) as info:
        T.arrow_type_to_type(arrow_type)
    assert str(info.value) == f"Cannot convert from pandas pyarrow dtype {arrow_type}."


@pytest.mark.parametrize("value,scale", [
    ("1.25", 2), ("100", 0), ("1E+2", -2), ("-0.000", 3), ("NaN", None), ("sNaN", None), ("-Infinity", None),
])
def test_decimal_scale(value, scale):
    assert T.decimal_scale(decimal.Decimal(value)) == scale


@pytest.mark.parametrize("value,null_like", [
    (None, True), (pd.NA, True), (pd.NaT, True), (float("nan"), True), (float("inf"), True),
    (np.float64("nan"), True), (np.float32("-inf"), True), (np.float32(1.5), False), (0.0, False),
    (decimal.Decimal("NaN"), False), ("", False), (0, False),
    (np.datetime64("NaT"), True), (np.datetime64("NaT", "D"), True), (np.timedelta64("NaT", "s"), True),
    (np.datetime64(0, "s"), False), (np.timedelta64(0, "s"), False),
])
def test_null_like(value, null_like):
    assert T.is_null_like(value) is null_like


@pytest.mark.parametrize("value,expected", [
    # (type, scale), is null, null rank (0 when not null)
    (None, (("VOID", None), True, 1)),
    (pd.NA, (("VOID", None), True, 1)),
    (np.float32("nan"), (("FLOAT", None), True, 2)),
    (float("nan"), (("DOUBLE", None), True, 3)),
    (np.float64("nan"), (("DOUBLE", None), True, 3)),
    (pd.NaT, (("NANOTIMESTAMP", None), True, 4)),
    (np.datetime64("NaT", "D"), (("DATE", None), True, 4)),
    (decimal.Decimal("NaN"), (("DECIMAL128", None), True, 5)),
    (True, (("BOOL", None), False, 0)),
    (np.bool_(True), (("BOOL", None), False, 0)),
    (7, (("LONG", None), False, 0)),
    (1.5, (("DOUBLE", None), False, 0)),
    ("a", (("STRING", None), False, 0)),
    (np.str_("a"), (("STRING", None), False, 0)),
    (b"a", (("BLOB", None), False, 0)),
    (decimal.Decimal("1.230"), (("DECIMAL128", 3), False, 0)),
    (decimal.Decimal("1E+3"), (("DECIMAL128", 0), False, 0)),
    (datetime.datetime(2024, 1, 2), (("TIMESTAMP", None), False, 0)),
    (pd.Timestamp("2024-01-02"), (("TIMESTAMP", None), False, 0)),
    (datetime.date(2024, 1, 2), (("DATE", None), False, 0)),
    (datetime.time(1, 2), (("NANOTIME", None), False, 0)),
    (np.int8(1), (("CHAR", None), False, 0)),
    (np.int16(1), (("SHORT", None), False, 0)),
    (np.int32(1), (("INT", None), False, 0)),
    (np.int64(1), (("LONG", None), False, 0)),
    (np.float32(1), (("FLOAT", None), False, 0)),
    (np.datetime64("2024-01", "M"), (("MONTH", None), False, 0)),
    (np.datetime64(1, "m"), (("DATETIME", None), False, 0)),
    (np.datetime64(1, "h"), (("DATEHOUR", None), False, 0)),
    (np.datetime64(1, "us"), (("NANOTIMESTAMP", None), False, 0)),
])
def test_element_types(value, expected):
    described, is_null, rank = T.infer_element_type(value)
    assert (described, is_null, rank if is_null else 0) == expected


@pytest.mark.parametrize("value,message", [
    (np.uint8(3), "Cannot convert uint8 to Scalar as it is an unsupported numpy dtype."),
    (np.datetime64(5, "Y"), "Cannot convert datetime64[Y] to Scalar as it is an unsupported numpy dtype."),
    (np.timedelta64(5, "s"), "Cannot convert timedelta64[s] to Scalar as it is an unsupported numpy dtype."),
    (object(), "Cannot convert <class 'object'> to Scalar as it is an unsupported python type."),
])
def test_unsupported_elements(value, message):
    with pytest.raises(cv.DataError) as info:
        T.infer_element_type(value)
    assert str(info.value) == message


def test_unknown_objects_are_any_in_nesting_mode_1():
    assert T.infer_element_type(object(), 1) == (("ANY", None), False, 0)


class NotADtype:
    dtype = "int32"


def test_a_dtype_attribute_must_be_a_numpy_dtype():
    assert T.get_dtype(object()) is None
    assert T.get_dtype(np.int32(1)) == np.dtype("int32")
    with pytest.raises(TypeError, match="^Object of type 'str' is not an instance of 'dtype'$"):
        T.get_dtype(NotADtype())


@pytest.mark.parametrize("sequence,mode,expected", [
    # (type, scale), nested, all null
    ([1, 2, None], 0, (("LONG", None), False, False)),
    ([1, 2.5], 0, (("DOUBLE", None), False, False)),
    ([np.int8(1), np.int32(2)], 0, (("INT", None), False, False)),
    ([None, None], 0, (("VOID", None), False, True)),
    ([None, float("nan")], 0, (("DOUBLE", None), False, True)),
    ([None, pd.NaT, np.float32("nan")], 0, (("NANOTIMESTAMP", None), False, True)),
    ([], 0, (("VOID", None), False, True)),
    ([1, "a"], 0, (("ANY", None), False, False)),
    ([True, 1], 0, (("ANY", None), False, False)),
    ([datetime.date(2024, 1, 1), np.datetime64("2024-01", "M")], 0, (("ANY", None), False, False)),
    ([1, [2, 3]], 1, (("ANY", None), False, False)),
    ([1, [2, 3]], 0, (("LONG", None), True, False)),
    ([1, (2,), object()], 0, (("LONG", None), True, False)),
    ([1, np.array([1])], 0, (("LONG", None), True, False)),
    ([decimal.Decimal("1.5"), decimal.Decimal("2.25")], 0, (("ANY", None), False, False)),
    ([decimal.Decimal("1.50"), decimal.Decimal("NaN"), decimal.Decimal("2.25")], 0, (("DECIMAL128", 2), False, False)),
    ([decimal.Decimal("NaN"), None], 0, (("DECIMAL128", None), False, True)),
    (("a", None, "b"), 0, (("STRING", None), False, False)),
    ([object()], 1, (("ANY", None), False, False)),
])
def test_sequence_inference(sequence, mode, expected):
    assert T.infer_sequence_type(sequence, mode) == expected


class CvHolder:
    def __init__(self, value):
        self.__cv_constant__ = value


def test_cv_constant_holding_a_plain_value_is_not_engine_backed():
    # The attribute leads to a Python int, which is inferred as usual.
    assert T.infer_sequence_type([CvHolder(5)], 1) == (("ANY", None), False, False)


def test_cv_constant_chains_are_followed_only_so_far():
    looped = CvHolder(None)
    looped.__cv_constant__ = looped
    with pytest.raises(cv.DataError) as info:
        T.infer_sequence_type([looped])
    assert str(info.value) == "Cannot convert an object whose __cv_constant__ chain is deeper than 16 levels."


@pytest.mark.parametrize("a,b,expected", [
    (0, 0, (("ANY", None), True)),
    (0, 4, (("INT", None), True)),
    (4, 0, (("INT", None), True)),
    (4, 16, (("DOUBLE", None), True)),
    (5, 15, (("FLOAT", None), True)),
    (2, 3, (("SHORT", None), True)),
    (6, 7, (("ANY", None), False)),
    (1, 4, (("ANY", None), False)),
    (18, 32, (("ANY", None), False)),
    (25, 4, (("ANY", None), True)),
    ("DECIMAL64(2)", [38, None], (("ANY", None), False)),
    ([38, None], "DECIMAL64(0)", (("DECIMAL64", 0), True)),
    ([38, None], [38, None], (("DECIMAL64", None), True)),
    ("DECIMAL64(2)", "DECIMAL64(2)", (("DECIMAL64", 2), True)),
    ("DECIMAL64(2)", "DECIMAL64(3)", (("ANY", None), False)),
    ("DECIMAL64(0)", [38, None], (("DECIMAL64", 0), True)),
])
def test_merge_of_element_types(a, b, expected):
    assert T.merge_types(a, b) == expected
