"""Scalar classes: construction from Python values (with range and calendar checks),
text forms, conversion to Python values, the predefined null values and the kinds of
void, and scalars that arrive from engine script."""
import datetime
import decimal
import weakref

import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


# constructor call, repr, to_python
CONSTRUCTED = [
    (lambda: cv.Bool(True), "Bool(true)", True),
    (lambda: cv.Bool(False), "Bool(false)", False),
    (lambda: cv.Bool(None), "Bool(false)", False),
    (lambda: cv.Char("A"), "Char(65)", 65),
    (lambda: cv.Char(65), "Char(65)", 65),
    (lambda: cv.Char("é"), "Char(-23)", -23),
    (lambda: cv.Char(True), "Char(1)", 1),
    (lambda: cv.Char(-1), "Char(-1)", -1),
    (lambda: cv.Short(-32767), "Short(-32767)", -32767),
    (lambda: cv.Int(7), "Int(7)", 7),
    (lambda: cv.Long(2**62), f"Long({2**62})", 2**62),
    (lambda: cv.Float(1.5), "Float(1.5)", 1.5),
    (lambda: cv.Double(3), "Double(3)", 3.0),
    (lambda: cv.String("héllo"), "String(héllo)", "héllo"),
    (lambda: cv.String(b"ab"), "String(ab)", "ab"),
    (lambda: cv.String(bytearray(b"ab")), "String(ab)", "ab"),
    (lambda: cv.Blob(b"a\x00b"), "Blob(a\x00b)", b"a\x00b"),
    (lambda: cv.Date(2024, 1, 2), "Date(2024.01.02)", datetime.date(2024, 1, 2)),
    (lambda: cv.Date(0), "Date(1970.01.01)", datetime.date(1970, 1, 1)),
    (lambda: cv.Month(2024, 1), "Month(2024.01M)", datetime.date(2024, 1, 1)),
    (lambda: cv.Time(1, 2, 3, 4), "Time(01:02:03.004)", datetime.time(1, 2, 3, 4000)),
    (lambda: cv.Minute(1, 30), "Minute(01:30m)", datetime.time(1, 30)),
    (lambda: cv.Second(1, 2, 3), "Second(01:02:03)", datetime.time(1, 2, 3)),
    (lambda: cv.DateTime(2024, 1, 2, 3, 4, 5), "DateTime(2024.01.02T03:04:05)", datetime.datetime(2024, 1, 2, 3, 4, 5)),
    (lambda: cv.Timestamp(2024, 1, 2, 3, 4, 5, 6), "Timestamp(2024.01.02T03:04:05.006)",
     datetime.datetime(2024, 1, 2, 3, 4, 5, 6000)),
    (lambda: cv.NanoTime(1, 2, 3, 4), "NanoTime(01:02:03.000000004)", 3_723_000_000_004),
    (lambda: cv.NanoTimestamp(1970, 1, 1, 0, 0, 1, 5), "NanoTimestamp(1970.01.01T00:00:01.000000005)", 1_000_000_005),
    (lambda: cv.DateHour(2024, 1, 2, 3), "DateHour(2024.01.02T03)", datetime.datetime(2024, 1, 2, 3)),
    (lambda: cv.DateHour(2**32 // 2 - 1), None, None),
    (lambda: cv.Decimal32(12345, 2), "Decimal32(123.45, scale=2)", decimal.Decimal("123.45")),
    (lambda: cv.Decimal32(data=12345, scale=2), "Decimal32(12345.00, scale=2)", decimal.Decimal("12345.00")),
    (lambda: cv.Decimal64(1.5, 2), "Decimal64(1.50, scale=2)", decimal.Decimal("1.50")),
    (lambda: cv.Decimal64("-2.5", 3), "Decimal64(-2.500, scale=3)", decimal.Decimal("-2.500")),
    (lambda: cv.Decimal128(decimal.Decimal("1.25"), 2), "Decimal128(1.25, scale=2)", decimal.Decimal("1.25")),
    (lambda: cv.Decimal128(-(2**100), 0), f"Decimal128({-(2**100)}, scale=0)", decimal.Decimal(-(2**100))),
    (lambda: cv.Decimal128(True, 1), "Decimal128(0.1, scale=1)", decimal.Decimal("0.1")),
    (lambda: cv.Duration(5), "Duration(5ns)", None),
    (lambda: cv.Duration("5m"), "Duration(5m)", None),
    (lambda: cv.Duration(3, "d"), "Duration(3d)", None),
    (lambda: cv.Int128("0" * 31 + "1"), "Int128(" + "0" * 31 + "1)", None),
    (lambda: cv.Point(1, 2), "Point((1, 2))", None),
]


@pytest.mark.parametrize("make,text,python", CONSTRUCTED)
def test_constructed_scalars(make, text, python):
    value = make()
    if text is not None:
        assert repr(value) == text
    if python is not None:
        result = value.to_python()
        assert result == python and type(result) is type(python)


@pytest.mark.parametrize("cls,name", [
    (cv.Bool, "Bool"), (cv.Char, "Char"), (cv.Short, "Short"), (cv.Int, "Int"), (cv.Long, "Long"),
    (cv.Float, "Float"), (cv.Double, "Double"), (cv.Date, "Date"), (cv.Month, "Month"), (cv.Time, "Time"),
    (cv.Minute, "Minute"), (cv.Second, "Second"), (cv.DateTime, "DateTime"), (cv.Timestamp, "Timestamp"),
    (cv.NanoTime, "NanoTime"), (cv.NanoTimestamp, "NanoTimestamp"), (cv.DateHour, "DateHour"),
    (cv.Int128, "Int128"),
])
def test_no_argument_constructors_give_the_null_of_the_type(cls, name):
    value = cls()
    assert value.is_null() and repr(value) == f"{name}(null)"
    assert repr(cls.NULL_VALUE) == f"{name}(null)"


@pytest.mark.parametrize("cls,name", [(cv.Decimal32, "Decimal32"), (cv.Decimal64, "Decimal64"),
                                      (cv.Decimal128, "Decimal128")])
def test_decimal_null_values_show_their_scale(cls, name):
    assert repr(cls.NULL_VALUE) == f"{name}(null, scale=0)"
    assert cls.NULL_VALUE.to_python() is None and cls().is_null()


NULL_TO_PYTHON = [cv.Bool, cv.Char, cv.Short, cv.Int, cv.Long, cv.Float, cv.Double, cv.Date, cv.Month, cv.Time,
                  cv.Minute, cv.Second, cv.DateTime, cv.Timestamp, cv.NanoTime, cv.NanoTimestamp, cv.DateHour,
                  cv.Decimal32, cv.Decimal64, cv.Decimal128]


@pytest.mark.parametrize("cls", NULL_TO_PYTHON)
def test_null_values_convert_to_none(cls):
    assert cls.NULL_VALUE.to_python() is None


def test_null_texts_convert_to_empty_texts():
    assert cv.String.NULL_VALUE.to_python() == "" and cv.Blob.NULL_VALUE.to_python() == b""


@pytest.mark.parametrize("cls", [cv.Uuid, cv.Int128, cv.Ipaddr, cv.Duration])
def test_refused_python_conversions(cls):
    with pytest.raises(cv.NotSupportedError, match=f"Cannot convert a {cls.__name__} to python object."):
        cls.NULL_VALUE.to_python()
    with pytest.raises(cv.NotSupportedError, match="Cannot convert a Point to python object."):
        cv.Point(1, 2).to_python()


WITH_NULL_VALUE = [cv.Void, cv.Bool, cv.Char, cv.Short, cv.Int, cv.Long, cv.Float, cv.Double, cv.String,
                   cv.Blob, cv.Date, cv.Month, cv.Time, cv.Minute, cv.Second, cv.DateTime, cv.Timestamp,
                   cv.NanoTime, cv.NanoTimestamp, cv.DateHour, cv.Int128, cv.Uuid, cv.Ipaddr, cv.Duration,
                   cv.Decimal32, cv.Decimal64, cv.Decimal128]
WITHOUT_NULL_VALUE = [cv.Point, cv.Handle, cv.Resource, cv.FunctionDef, cv.MetaCode, cv.Unknown, cv.EnumInt,
                      cv.DataType, cv.DataForm, cv.ObjectType, cv.LogLevel, cv.PartitionType]


def test_the_scalar_classes_with_a_null_value_attribute():
    assert all(isinstance(cls.NULL_VALUE, cls) for cls in WITH_NULL_VALUE)
    assert [cls.__name__ for cls in WITHOUT_NULL_VALUE if hasattr(cls, "NULL_VALUE")] == []


def test_null_value_attributes_are_the_same_object():
    assert cv.Int.NULL_VALUE is cv.Int.NULL_VALUE
    assert cv.Int(1).NULL_VALUE is cv.Int.NULL_VALUE
    assert len({id(cv.Void.VOID_VALUE), id(cv.Void.NULL_VALUE), id(cv.Void.DFLT_VALUE)}) == 3


@pytest.mark.parametrize("void,nothing,default", [
    (cv.Void.VOID_VALUE, True, False),
    (cv.Void.NULL_VALUE, False, False),
    (cv.Void.DFLT_VALUE, False, True),
    (cv.Void(), True, False),
])
def test_void_kinds(void, nothing, default):
    assert void.is_nothing() is nothing and void.is_default() is default and void.is_null()
    assert str(void) == "NULL" and repr(void) == "" and void.to_python() is None
    assert str(void.type) == "VOID" and str(void.form) == "SCALAR"


def test_engine_voids_keep_their_kind():
    plain = cv._global_exec("NULL")
    assert type(plain) is cv.Void and repr(plain) == ""
    # A function without a value gives the engine's "nothing".
    nothing = cv._global_exec("def nothingAtAll() {}; nothingAtAll()")
    assert type(nothing) is cv.Void and nothing.is_nothing()


@pytest.mark.parametrize("make,message", [
    (lambda: cv.Char(300), "300 cannot be converted because it exceeds the range of CHAR."),
    (lambda: cv.Char(-129), "exceeds the range of CHAR"),
    (lambda: cv.Short(40000), "40000 cannot be converted because it exceeds the range of SHORT."),
    (lambda: cv.DateHour(2**32 + 5), "exceeds the range of DATEHOUR"),
    (lambda: cv.Decimal32(2**31, 0), "exceeds the range of DECIMAL32"),
    (lambda: cv.Decimal64(2**63, 0), "exceeds the range of DECIMAL64"),
    (lambda: cv.Decimal128(2**127, 0), "exceeds the range of DECIMAL128"),
    (lambda: cv.Decimal32(1, 10), "The scale of DECIMAL32 must be between 0 and 9, not 10."),
    (lambda: cv.Decimal64("1.5", 19), "The scale of DECIMAL64 must be between 0 and 18"),
    (lambda: cv.Duration(2**31, "ns"), "exceeds the range of DURATION"),
    (lambda: cv.Month(2024, 13), "Cannot create a MONTH from year 2024, month 13"),
    (lambda: cv.Date(2023, 2, 29), "Cannot create a DATE from year 2023, month 2, day 29: it is not a calendar date."),
    (lambda: cv.Date(2024, 0, 1), "not a calendar date"),
    (lambda: cv.Time(24, 0, 0, 0), "Cannot create a TIME from hour 24, minute 0, second 0, millisecond 0"),
    (lambda: cv.Time(1, 0, 0, 1000), "not a time of the day"),
    (lambda: cv.Time(86_400_000), "86400000 is not a TIME of the day"),
    (lambda: cv.Minute(0, 60), "not a time of the day"),
    (lambda: cv.Second(-1, 0, 0), "not a time of the day"),
    (lambda: cv.NanoTime(0, 0, 0, 1_000_000_000), "not a time of the day"),
    (lambda: cv.DateTime(2100, 1, 1, 0, 0, 0), "exceeds the range of DATETIME"),
    (lambda: cv.Timestamp(2024, 2, 30, 0, 0, 0, 0), "not a calendar date"),
    (lambda: cv.NanoTimestamp(2300, 1, 1, 0, 0, 0, 0), "exceeds the range of NANOTIMESTAMP"),
    (lambda: cv.DateHour(2024, 1, 1, 24), "not a time of the day"),
    (lambda: cv.Int128("x"), "Cannot convert str to INT128."),
    (lambda: cv.Decimal128("abc", 2), "Cannot convert str to DECIMAL128."),
    (lambda: cv.Duration("soon"), "Cannot convert str to DURATION."),
])
def test_constructors_refuse_values_the_type_cannot_hold(make, message):
    with pytest.raises(cv.DataError, match=message.replace("(", r"\(").replace(")", r"\)")):
        make()


@pytest.mark.parametrize("make,error,message", [
    (lambda: cv.Int(2**31), TypeError, None),
    (lambda: cv.Int(1.5), TypeError, None),
    (lambda: cv.Blob("ab"), TypeError, None),
    (lambda: cv.Bool([]), TypeError, None),
    (lambda: cv.Char("ab"), ValueError, "Expected a character, but multi-character string found"),
    (lambda: cv.Char("€"), ValueError, "Character code point not in range"),
    (lambda: cv.Duration(1.5), ValueError, "Value must be an int."),
    (lambda: cv.Uuid(), TypeError, "No constructor defined"),
    (lambda: cv.Unknown(), TypeError, "No constructor defined"),
])
def test_arguments_of_the_wrong_kind(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_float_and_double_not_a_number_is_null():
    assert cv.Double(float("nan")).is_null() and cv.Double(float("inf")).is_null()
    assert cv.Float(float("nan")).is_null()


def test_int_of_integral_scalars_and_refusals():
    assert int(cv.Short(3)) == 3 and int(cv.Bool(True)) == 1 and int(cv.Long(-2**40)) == -2**40
    with pytest.raises(cv.NotSupportedError, match="Conversion to python int is not supported."):
        int(cv.Float(1.5))
    with pytest.raises(cv.NotSupportedError, match="null"):
        int(cv.Int())


@pytest.mark.parametrize("make, expected", [
    (lambda: cv.Double(10.25), 10.25), (lambda: cv.Float(1.5), 1.5), (lambda: cv.Decimal32(123, 2), 1.23),
    (lambda: cv.Decimal64("-4.5", 3), -4.5), (lambda: cv.Decimal128("12345678901.125", 3), 12345678901.125)])
def test_float_of_floating_and_decimal_scalars(make, expected):
    assert float(make()) == expected and type(float(make())) is float


def test_float_of_a_null_or_of_other_scalars_is_refused():
    for null in (cv.Double(), cv.Float(), cv.Decimal64(None, 2)):
        with pytest.raises(cv.NotSupportedError, match="Cannot convert a null value to python float."):
            float(null)
    with pytest.raises(TypeError):
        float(cv.String("1.5"))


def _outcome(convert, value):
    try:
        result = convert(value)
        return type(result), result
    except Exception as e:  # noqa: BLE001 - the outcome compared is the error itself
        return type(e), str(e)


class _OwnFloat(cv.Double):
    def __float__(self):
        return 7.0


class _PlainSubclass(cv.Double):
    pass


# float() goes through the class's slot; __float__ by name through the bound method.
@pytest.mark.parametrize("make", [
    lambda: cv.Double(10.25), lambda: cv.Double(), lambda: cv.Float(1.5), lambda: cv.Float(),
    lambda: cv.Decimal32(123, 2), lambda: cv.Decimal64(None, 2), lambda: cv.Decimal128("12345678901.125", 3),
    lambda: cv.Double.__new__(cv.Double), lambda: _PlainSubclass(2.5), lambda: _OwnFloat(2.5),
    lambda: cv._global_exec("1.25 2.5")[1]])
def test_float_by_slot_and_by_name_agree(make):
    value = make()
    by_slot = _outcome(float, value)
    assert by_slot == _outcome(lambda v: v.__float__(), value) == _outcome(lambda v: type(v).__float__(v), value)
    assert by_slot[0] in (float, cv.NotSupportedError, cv.InterfaceError)


def test_float_of_a_subclass_follows_its_own_method():
    assert float(_OwnFloat(2.5)) == 7.0 and float(_PlainSubclass(2.5)) == 2.5


def test_truth_value_only_of_bool():
    assert bool(cv.Bool(True)) is True and bool(cv.Bool(False)) is False
    assert bool(cv.Bool()) is False  # a null BOOL is not true
    with pytest.raises(cv.NotSupportedError, match="The truth value of a Constant is ambigous."):
        bool(cv.Int(1))


def test_invalid_utf8_is_escaped_in_text_forms_only():
    s = cv.String(b"a\xffb")
    assert str(s) == "a\\xFFb" and repr(s) == "String(a\\xFFb)"
    with pytest.raises(UnicodeDecodeError):
        s.to_python()
    assert cv.Blob(b"a\xffb").to_python() == b"a\xffb"
    # Byte sequences that have UTF-8's shape but are not UTF-8 still print.
    assert str(cv.String(b"\xc0\x80")) == "\\xc0\\x80"


def test_type_and_form():
    assert str(cv.Int(1).type) == "INT" and str(cv.Int(1).form) == "SCALAR"
    d = cv.Decimal64(12345, 4)
    assert str(d.type) == "DECIMAL64(4)" and repr(d) == "Decimal64(1.2345, scale=4)"


@pytest.mark.parametrize("script,cls,python", [
    ("true", cv.Bool, True),
    ("3c", cv.Char, 3),
    ("3h", cv.Short, 3),
    ("3", cv.Int, 3),
    ("3l", cv.Long, 3),
    ("1.5f", cv.Float, 1.5),
    ("1.5", cv.Double, 1.5),
    ('"x"', cv.String, "x"),
    ("2024.01.02", cv.Date, datetime.date(2024, 1, 2)),
    ("2024.01M", cv.Month, datetime.date(2024, 1, 1)),
    ("13:30:00.000", cv.Time, datetime.time(13, 30)),
    ("13:30m", cv.Minute, datetime.time(13, 30)),
    ("13:30:00", cv.Second, datetime.time(13, 30)),
    ("2024.01.02T13:30:00", cv.DateTime, datetime.datetime(2024, 1, 2, 13, 30)),
    ("2024.01.02T13:30:00.000", cv.Timestamp, datetime.datetime(2024, 1, 2, 13, 30)),
    ("13:30:00.000000001", cv.NanoTime, 48_600_000_000_001),
    ("2024.01.02T13", cv.DateHour, datetime.datetime(2024, 1, 2, 13)),
    ("2024.01.02T13:30:00.000000001", cv.NanoTimestamp, 1_704_202_200_000_000_001),
    ('blob("ab")', cv.Blob, b"ab"),
    ('decimal32("1.25", 2)', cv.Decimal32, decimal.Decimal("1.25")),
    ('decimal64("1.25", 3)', cv.Decimal64, decimal.Decimal("1.250")),
    ('decimal128("1.25", 4)', cv.Decimal128, decimal.Decimal("1.2500")),
    ('uuid("5d212a78-cc48-e3b1-4235-b4d91473ee87")', cv.Uuid, None),
    ('ipaddr("192.168.1.1")', cv.Ipaddr, None),
    ('int128("e1671797c52e15f763380b45e841ec32")', cv.Int128, None),
    ("<1 + 2>", cv.MetaCode, None),
    ("5m", cv.Duration, None),
    ("`AAPL", cv.Unknown, None),
])
def test_engine_scalars_arrive_as_their_class(script, cls, python):
    value = cv._global_exec(script)
    assert type(value) is cls
    if python is not None:
        result = value.to_python()
        assert result == python and type(result) is type(python)


def test_length_and_hash_come_from_the_engine():
    values = [cv.Int(3), cv.Double(-2.5), cv.String("x"), E("1 2 3"), cv.Long(-1)]
    assert [len(v) for v in values] == [1, 1, 1, 3, 1]
    for v in values:
        h = v.__hash__()
        assert 0 <= h < 2**64  # the engine's 64-bit hash, read unsigned
        assert hash(v) == hash(v)
    assert cv.Int(3).__hash__() == cv.Int(3).__hash__()
    assert {cv.Int(3): "x"}[cv.Int(3)] == "x"


def test_every_scalar_result_is_a_new_object_of_its_own():
    # Objects of the scalar classes that die are given out again: to Python each result
    # must still be a new object, over its own value, that dies when its last reference goes.
    kept = [E(f"{i} + 0") for i in range(40)] + [E(f"{i} + 0.5") for i in range(10)]
    assert len({id(v) for v in kept}) == 50
    assert [v.to_python() for v in kept] == list(range(40)) + [i + 0.5 for i in range(10)]
    del kept[::2]  # objects die among living ones; the living keep their values
    again = [E(f"{i}l * 2") for i in range(30)]
    assert [v.to_python() for v in kept] == list(range(1, 40, 2)) + [i + 0.5 for i in range(1, 10, 2)]
    assert [(type(v), v.to_python(), repr(v)) for v in again[:2]] == [(cv.Long, 0, "Long(0)"), (cv.Long, 2, "Long(2)")]
    assert [type(v) for v in kept[:2]] == [cv.Int, cv.Int]
    # A dropped result dies at once: its weak references are cleared, their callbacks run.
    fired = []
    value = E("7")
    ref = weakref.ref(value, lambda _: fired.append(True))
    del value
    assert ref() is None and fired == [True]
    assert E("8").to_python() == 8
    # Objects of Python subclasses and constructed objects die and come as before.
    class Tagged(cv.Int):
        pass

    tagged = Tagged(5)
    tagged.note = "mine"
    ref = weakref.ref(tagged)
    del tagged
    assert ref() is None
    made = cv.Int(9)
    del made
    fresh = E("5")
    assert type(fresh) is cv.Int and not hasattr(fresh, "note") and fresh.to_python() == 5

