"""Python scalars to engine scalars: default types, range checks and their messages,
text, decimals and numpy scalars. Each case converts a value and reads it back."""
import datetime
import decimal
import math

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
D = decimal.Decimal


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def needs_scalars_of(type):
    """Skips while the engine has no scalars of the type."""
    try:
        T.wrapper_class_of_null(type)
    except cv.DataError as e:
        if str(e).startswith("Cannot create a null Constant with data type"):
            pytest.skip(f"the engine has no {type} scalars yet")
        raise


@pytest.mark.parametrize("value,type,expected", [
    # value, target type (None: the value's default), (engine type, scale, value read back)
    (None, None, ("VOID", None, None)),
    (None, "INT", ("INT", None, None)),
    (True, None, ("BOOL", None, True)),
    (7, None, ("LONG", None, 7)),
    (5, "DOUBLE", ("DOUBLE", None, 5.0)),
    (5, "FLOAT", ("FLOAT", None, 5.0)),
    (-3, "CHAR", ("CHAR", None, -3)),
    (40000, "INT", ("INT", None, 40000)),
    (5, "DATE", ("DATE", None, datetime.date(1970, 1, 6))),
    (2 ** 63, "DOUBLE", ("DOUBLE", None, 9.223372036854776e18)),
    (2 ** 63, "DECIMAL128(0)", ("DECIMAL128", 0, D("9223372036854775808"))),
    (12, "DECIMAL32(2)", ("DECIMAL32", 2, D("12.00"))),
    (1.5, None, ("DOUBLE", None, 1.5)),
    (1.5, "FLOAT", ("FLOAT", None, 1.5)),
    (0.1, "FLOAT", ("FLOAT", None, 0.10000000149011612)),
    (1e300, "FLOAT", ("FLOAT", None, math.inf)),
    (float("inf"), "FLOAT", ("FLOAT", None, None)),
    (float("nan"), None, ("DOUBLE", None, None)),
    (float("nan"), "INT", ("INT", None, None)),
    (float("inf"), "DECIMAL64(2)", ("DECIMAL64", 2, None)),
    (1.25, "DECIMAL32(2)", ("DECIMAL32", 2, D("1.25"))),
    (1.005, "DECIMAL32(2)", ("DECIMAL32", 2, D("1.01"))),
    ("ab", None, ("STRING", None, "ab")),
    ("x", "CHAR", ("CHAR", None, 120)),
    ("", "INT", ("INT", None, None)),
    ("", "DATE", ("DATE", None, None)),
    ("a\x00b", None, ("STRING", None, "a\x00b")),
    ("IBM", "SYMBOL", ("SYMBOL", None, "IBM")),
    ("1.25", "DECIMAL32", ("DECIMAL32", 2, D("1.25"))),
    ("12", "DECIMAL64", ("DECIMAL64", 0, D("12"))),
    ("2024.01.02", "DATE", ("DATE", None, datetime.date(2024, 1, 2))),
    ("2024.01M", "MONTH", ("MONTH", None, datetime.date(2024, 1, 1))),
    ("13:30:00.123", "TIME", ("TIME", None, datetime.time(13, 30, 0, 123000))),
    ("2024.01.02T13:30:00", "DATETIME", ("DATETIME", None, datetime.datetime(2024, 1, 2, 13, 30))),
    ("5d212a78-cc48-e3b1-4235-b4d91473ee87", "UUID", ("UUID", None, "5d212a78-cc48-e3b1-4235-b4d91473ee87")),
    ("192.168.1.1", "IPADDR", ("IPADDR", None, "192.168.1.1")),
    (b"ab", None, ("BLOB", None, b"ab")),
    (b"a\x00b", None, ("BLOB", None, b"a\x00b")),
    (b"", None, ("BLOB", None, b"")),
    (np.str_("ab"), None, ("STRING", None, "ab")),
    # subclasses of the exact classes the conversion tries first convert as their base
    (type("Ticker", (str,), {})("ab"), None, ("STRING", None, "ab")),
    (type("Count", (int,), {})(7), None, ("LONG", None, 7)),
    (False, None, ("BOOL", None, False)),
    (np.float64("nan"), None, ("DOUBLE", None, None)),
    (np.float32("inf"), None, ("FLOAT", None, None)),
    (np.float32(1.5), None, ("FLOAT", None, 1.5)),
    (np.bool_(True), None, ("BOOL", None, True)),
    (np.int8(5), None, ("CHAR", None, 5)),
    (np.int8(-1), "BOOL", ("BOOL", None, True)),
    (np.int16(100), "CHAR", ("CHAR", None, 100)),
    (np.int16(7), None, ("SHORT", None, 7)),
    (np.int32(7), "LONG", ("LONG", None, 7)),
    (np.int64(2 ** 31), "DOUBLE", ("DOUBLE", None, 2147483648.0)),
    (np.int64(5), "DATE", ("DATE", None, datetime.date(1970, 1, 6))),
    (pd.NaT, None, ("NANOTIMESTAMP", None, None)),
    (pd.NaT, "DATE", ("DATE", None, None)),
    (pd.NA, "DOUBLE", ("DOUBLE", None, None)),
])
def test_values_and_their_engine_scalars(value, type, expected):
    if type is not None:
        needs_scalars_of(type)
    assert T.to_scalar(value, type) == expected


@pytest.mark.parametrize("value,type,message", [
    (True, "INT", "Cannot convert bool to INT."),
    (np.int16(300), "CHAR", "int16 cannot be converted because it exceeds the range of CHAR."),
    (np.int16(100), "STRING", "Cannot convert int16 to STRING."),
    (np.int32(40000), "STRING", "int32 cannot be converted because it exceeds the range of STRING."),
    (np.int64(2 ** 31), "INT", "int64 cannot be converted because it exceeds the range of INT."),
    (np.int64(-2 ** 31 - 1), "INT", "int64 cannot be converted because it exceeds the range of INT."),
    (np.int64(5), "STRING", "Cannot convert int64 to STRING."),
    (np.float32(1.5), "INT", "Cannot convert float32 to INT."),
    (1.5, "INT", "Cannot convert float to INT."),
    (1.5, "DATE", "Cannot convert float to DATE."),
    (1e20, "DECIMAL32(2)", "Cannot convert float to DECIMAL32."),
    (2 ** 63, "LONG", "int cannot be converted because it exceeds the range of LONG."),
    (2 ** 200, "DECIMAL128(0)", "int cannot be converted because it exceeds the range of DECIMAL128."),
    (2 ** 40, "SHORT", "int cannot be converted because it exceeds the range of SHORT."),
    (300, "CHAR", "int cannot be converted because it exceeds the range of CHAR."),
    (5, "STRING", "Cannot convert int to STRING."),
    ("ab", "CHAR", "Cannot convert str to CHAR."),
    ("abc", "INT", "Cannot convert str to INT."),
    ("2024.13.45", "DATE", "Cannot convert str to DATE."),
    ("not-a-uuid", "UUID", "Cannot convert str to UUID."),
    ("1.2.3", "DECIMAL32(2)", "Cannot convert str to DECIMAL32."),
    ("\ud800", None, "Cannot convert str to STRING."),
    (b"ab", "INT", "Cannot convert bytes to INT."),
    ([1], None, "Cannot convert <class 'list'> to Scalar as it is an unsupported python type."),
    (object(), None, "Cannot convert <class 'object'> to Scalar as it is an unsupported python type."),
    (datetime.timedelta(1), None, "Cannot convert <class 'datetime.timedelta'> to Scalar as it is an unsupported "
                                  "python type."),
    (np.uint8(3), None, "Cannot convert uint8 to Scalar as it is an unsupported numpy dtype."),
    (np.complex128(1), None, "Cannot convert complex128 to Scalar as it is an unsupported numpy dtype."),
    (np.timedelta64(5, "s"), None, "Cannot convert timedelta64[s] to Scalar as it is an unsupported numpy dtype."),
    (np.datetime64(5, "Y"), None, "Cannot convert datetime64[Y] to Scalar as it is an unsupported numpy dtype."),
])
def test_refused_values(value, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_scalar(value, type)
    assert str(info.value) == message


@pytest.mark.parametrize("value,type,expected", [
    (D("1.230"), None, ("DECIMAL128", 3, D("1.230"))),
    (D("1.230"), "DECIMAL32", ("DECIMAL32", 3, D("1.230"))),
    (D("1.230"), "DOUBLE", ("DOUBLE", None, 1.23)),
    (D("1.239"), "DECIMAL32(2)", ("DECIMAL32", 2, D("1.23"))),
    (D("-1.239"), "DECIMAL64(2)", ("DECIMAL64", 2, D("-1.23"))),
    (D("1.2"), "DECIMAL64(3)", ("DECIMAL64", 3, D("1.200"))),
    (D("12E+3"), "DECIMAL64(1)", ("DECIMAL64", 1, D("12000.0"))),
    (D("1E+3"), None, ("DECIMAL128", 0, D("1000"))),
    (D("21474836.47"), "DECIMAL32(2)", ("DECIMAL32", 2, D("21474836.47"))),
    (D("1"), "DECIMAL128(38)", ("DECIMAL128", 38, D("1." + "0" * 38))),
    (D("0.00"), None, ("DECIMAL128", 2, D("0.00"))),
    (D("NaN"), None, ("DECIMAL128", 0, None)),
    (D("-Infinity"), "DECIMAL64", ("DECIMAL64", 0, None)),
    (D("NaN"), "DECIMAL32(2)", ("DECIMAL32", 2, None)),
    # the smallest unscaled value of a width is its null marker, as for the integer types
    (D("-21474836.48"), "DECIMAL32(2)", ("DECIMAL32", 2, None)),
    (D("-9223372036854775808"), "DECIMAL64(0)", ("DECIMAL64", 0, None)),
    (D(-2 ** 127), None, ("DECIMAL128", 0, None)),
    (D("-21474836.47"), "DECIMAL32(2)", ("DECIMAL32", 2, D("-21474836.47"))),
])
def test_decimals(value, type, expected):
    got = T.to_scalar(value, type)
    assert got == expected
    if isinstance(expected[2], D):
        assert got[2].as_tuple().exponent == expected[2].as_tuple().exponent


@pytest.mark.parametrize("value,type", [
    (D("21474836.48"), "DECIMAL32(2)"),
    (D("-21474836.49"), "DECIMAL32(2)"),
    (D(-2 ** 127 - 1), "DECIMAL128(0)"),
    (D("3"), "DECIMAL32(9)"),
    (D("2"), "DECIMAL128(38)"),
    (D("1E+999999999999999"), "DECIMAL64(2)"),
])
def test_decimal_overflow(value, type):
    with pytest.raises(cv.DataError, match=r"^Decimal math overflow\.$"):
        T.to_scalar(value, type)


@pytest.mark.parametrize("value,type", [
    (21474836.48, "DECIMAL32(2)"),
    (-21474836.49, "DECIMAL32(2)"),
    (1e17, "DECIMAL64(2)"),
    (1e40, "DECIMAL32(2)"),
    (1e40, "DECIMAL64(0)"),
    (-1e40, "DECIMAL128(2)"),
])
def test_floats_beyond_the_decimal_width_are_refused(value, type):
    # Not rounded through a float into the width (21474836.48 as 21474836.00) nor made a
    # null (1e40, whose float is infinite): the scalar, the elements of a list and of a
    # float64 array are all refused.
    name = type.split("(")[0]
    with pytest.raises(cv.DataError) as info:
        T.to_scalar(value, type)
    assert str(info.value) == f"Cannot convert float to {name}."
    for data in ([1.5, value], np.array([1.5, value])):
        with pytest.raises(cv.DataError) as info:
            T.to_vector(data, type)
        assert str(info.value) == f"The value {value} (at index 1) must be of {name} type."
    with pytest.raises(cv.DataError):
        cv.Table.from_pandas(pd.DataFrame({"d": [value]}), types={"d": type})
    # the largest value that fits still converts exactly
    assert T.to_scalar(21474836.47, "DECIMAL32(2)") == ("DECIMAL32", 2, D("21474836.47"))


@pytest.mark.parametrize("value,type,raw", [
    (D("1.239"), "DECIMAL32(2)", 123),
    (D("-1.239"), "DECIMAL32(2)", -123),
    (D("0.001"), "DECIMAL32(2)", 0),
    (D("12E+3"), "DECIMAL64(1)", 120000),
    (D("1.50"), ["DECIMAL64", None], 150),
    (D("7"), ["DECIMAL64", None], 7),
    (D("1"), "DECIMAL128(38)", 10 ** 38),
    (D("sNaN"), "DECIMAL64(2)", None),
    # a zero keeps its value whatever its exponent, without a step per power of ten
    (D("0E+999999999999999"), "DECIMAL64(2)", 0),
    (D("-0E+999999999999999"), "DECIMAL128(0)", 0),
])
def test_raw_values_of_python_decimals(value, type, raw):
    assert T.decimal_raw(value, type) == raw


def test_engine_nulls_of_every_width_read_back_as_none():
    for type in ["BOOL", "CHAR", "SHORT", "INT", "LONG", "FLOAT", "DOUBLE", "DATE", "TIMESTAMP",
                 "DECIMAL32(2)", "DECIMAL64(2)", "DECIMAL128(2)"]:
        assert T.to_scalar(None, type)[2] is None, type
    # No null test for these: the engine's text of the null.
    assert T.to_scalar(None, "STRING")[2] == ""
    assert T.to_scalar(None, "BLOB")[2] == b""


@pytest.mark.parametrize("type,wrapper", [
    ("VOID", "Void"), ("BOOL", "Bool"), ("INT", "Int"), ("DATE", "Date"), ("NANOTIMESTAMP", "NanoTimestamp"),
    ("DATEHOUR", "DateHour"), ("DOUBLE", "Double"), ("STRING", "String"), ("BLOB", "Blob"), ("UUID", "Uuid"),
    ("IPADDR", "Ipaddr"), ("INT128", "Int128"), ("DECIMAL64(2)", "Decimal64"), ("SYMBOL", "Unknown"),
    ("DURATION", "Duration"),
])
def test_wrapper_class_of_each_scalar_type(type, wrapper):
    needs_scalars_of(type)
    assert T.wrapper_class_of_null(type) == wrapper


@pytest.mark.parametrize("kind,wrapper", [(3, "Handle"), (1, "Unknown"), (0, "Unknown")])
def test_only_connection_handles_are_handle_objects(kind, wrapper):
    assert T.wrapper_class_of_handle(kind) == wrapper


class Holder:
    def __init__(self, value):
        self.__cv_constant__ = value


@pytest.mark.parametrize("value,type,expected", [
    (True, None, True),
    (7, "DOUBLE", 7.0),
    (None, None, None),
    (D("1.5"), None, D("1.5")),
])
def test_generic_conversion_of_scalars(value, type, expected):
    got = T.to_constant(value, type)
    assert got == expected and type_name(got) == type_name(expected)


def type_name(x):
    return type(x).__name__


@pytest.mark.parametrize("value,name", [
    (object(), "<class 'object'>"),
    # __cv_constant__ holding a plain value does not make an object engine-backed
    (Holder(3), f"<class '{__name__}.Holder'>"),
])
def test_generic_conversion_refuses_unsupported_objects(value, name):
    with pytest.raises(cv.DataError) as info:
        T.to_constant(value)
    assert str(info.value) == f"Cannot convert {name} to Scalar as it is an unsupported python type."


@pytest.mark.parametrize("value,source,target,expected", [
    (5, "INT", None, ("INT", None, 5)),
    (5, "INT", "INT", ("INT", None, 5)),
    (5, "INT", "DOUBLE", ("DOUBLE", None, 5.0)),
    # a decimal keeps its scale when the target names none
    ("1.234", "DECIMAL32(3)", "DECIMAL32", ("DECIMAL32", 3, D("1.234"))),
    ("1.234", "DECIMAL32(3)", "DECIMAL32(1)", ("DECIMAL32", 1, D("1.2"))),
    ("1.234", "DECIMAL32(3)", "DECIMAL64(4)", ("DECIMAL64", 4, D("1.2340"))),
])
def test_casts_of_engine_scalars(value, source, target, expected):
    assert T.cast(value, source, target) == expected


def test_casts_the_engine_refuses_keep_the_engine_error():
    with pytest.raises(RuntimeError, match="^Can't convert INT to UUID$"):
        T.cast(5, "INT", "UUID")


@pytest.mark.parametrize("value,type,expected", [
    # numpy datetime64 to types that are not temporal go through the engine's cast
    (np.datetime64("1970-01-03", "D"), "LONG", ("LONG", None, 2)),
    (np.datetime64("1970-01-01T00:02", "m"), "INT", ("INT", None, 120)),
])
def test_numpy_datetime64_to_other_types(value, type, expected):
    assert T.to_scalar(value, type) == expected
