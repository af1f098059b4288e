"""Enum-integer classes: the module's 59 constants, DataType packing and names, the
type and form factories, and indexing a DataForm through its function."""
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def signed32(v):
    return v - (1 << 32) if v >= 1 << 31 else v


PLAIN = [("ALL", 0), ("FIRST", 1), ("LAST", 2), ("NONE", 0)]
DATA_TYPES = [("VOID", 0), ("BOOL", 1), ("CHAR", 2), ("SHORT", 3), ("INT", 4), ("LONG", 5), ("DATE", 6),
              ("MONTH", 7), ("TIME", 8), ("MINUTE", 9), ("SECOND", 10), ("DATETIME", 11), ("TIMESTAMP", 12),
              ("NANOTIME", 13), ("NANOTIMESTAMP", 14), ("FLOAT", 15), ("DOUBLE", 16), ("SYMBOL", 17),
              ("STRING", 18), ("UUID", 19), ("FUNCTIONDEF", 20), ("HANDLE", 21), ("CODE", 22),
              ("DATASOURCE", 23), ("RESOURCE", 24), ("ANY", 25), ("DICTIONARY", 27), ("DATEHOUR", 28),
              ("IPADDR", 30), ("INT128", 31), ("BLOB", 32), ("COMPLEX", 34), ("POINT", 35), ("DURATION", 36),
              ("OBJECT", 40)]
DATA_FORMS = [("SCALAR", 0, "SCALAR"), ("VECTOR", 1, "VECTOR"), ("PAIR", 2, "PAIR"), ("MATRIX", 3, "MATRIX"),
              ("SET", 4, "SET"), ("DICT", 5, "DICTIONARY"), ("TABLE", 6, "TABLE")]
OTHERS = [("VAR", 1, "ObjectType"), ("SHARED", 14, "ObjectType"), ("DEF", 0, "ObjectType"),
          ("DEBUG", 0, "LogLevel"), ("INFO", 1, "LogLevel"), ("ERROR", 3, "LogLevel"), ("WARNING", 2, "LogLevel"),
          ("SEQ", 0, "PartitionType"), ("RANGE", 2, "PartitionType"), ("VALUE", 1, "PartitionType"),
          ("LIST", 3, "PartitionType"), ("COMPO", 4, "PartitionType"), ("HASH", 5, "PartitionType")]

# attribute, class, value, name
CONSTANTS = ([(a, "EnumInt", v, a) for a, v in PLAIN] + [(a, "DataType", v, a) for a, v in DATA_TYPES] +
             [(a, "DataForm", v, n) for a, v, n in DATA_FORMS] + [(a, c, v, a) for a, v, c in OTHERS])


def test_there_are_59_constants_in_order_of_registration():
    assert len(CONSTANTS) == 59
    names = [name for name in vars(cv) if name in {c[0] for c in CONSTANTS}]
    assert names == [c[0] for c in CONSTANTS]


@pytest.mark.parametrize("attribute,cls,value,name", CONSTANTS)
def test_constant_class_value_name_and_texts(attribute, cls, value, name):
    c = getattr(cv, attribute)
    assert type(c).__name__ == cls
    assert int(c) == value and c.to_python() == value
    assert str(c) == name
    assert repr(c) == f"{cls}({name}, val={value})"
    # Every enum value is an INT scalar, whatever its family.
    assert int(c.type) == 4 and str(c.form) == "SCALAR"


def test_enum_objects_are_scalars_without_truth_value():
    assert isinstance(cv.INT, cv.EnumInt) and isinstance(cv.INT, cv.Scalar)
    with pytest.raises(cv.NotSupportedError, match="The truth value of a Constant is ambigous."):
        bool(cv.INT)
    assert cv.INT.type is not cv.INT.type  # a new object on every read


@pytest.mark.parametrize("code,scale,value,name", [
    (4, -2147483648, 4, "INT"),
    (4, 7, 4, "INT"),                                             # a scale means nothing to INT
    (37, 2, signed32(37 | 2 << 16 | 0x80000000), "DECIMAL32(2)"),
    (37, -2147483648, signed32(37 | 0x80000000), "DECIMAL32(0)"),  # no scale reads as 0
    (38, 18, signed32(38 | 18 << 16 | 0x80000000), "DECIMAL64(18)"),
    (39, 38, signed32(39 | 38 << 16 | 0x80000000), "DECIMAL128(38)"),
    (68, -2147483648, 68, "INT[]"),
    (101, 2, signed32(101 | 2 << 16 | 0x80000000), "DECIMAL32(2)[]"),
])
def test_create_type_enum_packs_decimal_types(code, scale, value, name):
    t = cv.create_type_enum(code, scale)
    assert type(t) is cv.DataType
    assert int(t) == value and str(t) == name
    assert repr(t) == f"DataType({name}, val={value})"


@pytest.mark.parametrize("code,scale", [
    (37, 10), (38, 19), (39, 39), (37, -1), (101, 10),  # scales outside the type's range
    (132, -2147483648), (165, 2),                        # arrays of array vectors
])
def test_create_type_enum_refuses_types_no_value_can_have(code, scale):
    with pytest.raises(cv.DataError):
        cv.create_type_enum(code, scale)


def test_create_array_type_enum():
    assert int(cv.create_array_type_enum(cv.INT)) == 68
    decimal_array = cv.create_array_type_enum(cv.create_type_enum(37, 2))
    assert int(decimal_array) == signed32(101 | 2 << 16 | 0x80000000)
    assert str(decimal_array) == "DECIMAL32(2)[]"
    with pytest.raises(cv.DataError, match="array of array vectors"):
        cv.create_array_type_enum(cv.create_array_type_enum(cv.INT))
    with pytest.raises(TypeError):
        cv.create_array_type_enum(cv.VECTOR)


def test_create_form_enum_and_float_arguments():
    f = cv.create_form_enum(3)
    assert type(f) is cv.DataForm and repr(f) == "DataForm(MATRIX, val=3)"
    with pytest.raises(TypeError):
        cv.create_type_enum(4.0, 0)


def test_data_type_objects_are_type_arguments_of_the_conversions():
    T = cv._convert_testing
    assert T.parse_type(cv.create_type_enum(38, 4)) == T.parse_type("DECIMAL64(4)")
    assert T.parse_type(cv.create_array_type_enum(cv.DOUBLE)) == T.parse_type("DOUBLE[]")


def test_data_form_indexing_calls_its_function_with_the_form_name():
    form = cv.create_form_enum(1)
    assert form["x"] is None
    form.set_function(lambda name, key: (name, key))
    assert form["x"] == ("VECTOR", "x")
    assert cv.VECTOR["x"] is None  # the function belongs to that object only
    form.set_function(None)
    assert form["x"] is None


def test_enum_int_built_from_python():
    e = cv.EnumInt("X", 1, 2)
    assert repr(e) == "EnumInt(X, val=1)"
    e.set_function(lambda name, key: name)
    assert e[0] == "VECTOR"  # kind 2 indexes like a DataForm, by the engine's name of its value
    assert cv.EnumInt("Y", 1, 0)[0] is None
    with pytest.raises(TypeError):
        cv.DataType()


def test_enum_comparisons_go_through_the_engine():
    assert bool(cv.INT == 4) and bool(cv.create_type_enum(4, 0) == cv.INT)
    assert bool(cv.FIRST < cv.LAST)
