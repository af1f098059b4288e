"""Python lists, tuples, sets and dicts to engine vectors, ANY vectors, array vectors,
matrices, sets and dictionaries: element-type inference, the creation kinds, typed
conversion and the messages of each refusal."""
import collections
import datetime
import decimal

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
D = decimal.Decimal
NAN = float("nan")


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


Point = collections.namedtuple("Point", "x y")


@pytest.mark.parametrize("value,type,plain", [
    ([1, 2, 3], "LONG", [1, 2, 3]),
    ((1, 2), "LONG", [1, 2]),
    (Point(1, 2), "LONG", [1, 2]),
    ([1, 2.5], "DOUBLE", [1.0, 2.5]),
    ([True, False], "BOOL", [True, False]),
    (["a", "b"], "STRING", ["a", "b"]),
    ([b"a\x00b"], "BLOB", [b"a\x00b"]),
    ([D("1.10"), D("2.50")], "DECIMAL128(2)", [D("1.10"), D("2.50")]),
    ([D("1E+3")], "DECIMAL128(0)", [D("1000")]),
    ([datetime.date(2024, 1, 2)], "DATE", [datetime.date(2024, 1, 2)]),
    ([datetime.datetime(2024, 1, 2, 3, 4, 5, 6000)], "TIMESTAMP", [datetime.datetime(2024, 1, 2, 3, 4, 5, 6000)]),
    ([np.int32(1), np.int8(2)], "INT", [1, 2]),
    ([np.float32(1.5), 2], "FLOAT", [1.5, 2.0]),
    # nulls never enter the merge; a sequence of nulls takes its best null's type
    ([None, 1], "LONG", [None, 1]),
    ([NAN, None], "DOUBLE", [None, None]),
    ([pd.NaT, None], "NANOTIMESTAMP", [None, None]),
    ([D("NaN"), None], "DECIMAL128(0)", [None, None]),
    # the engine has no VOID vectors: untyped nulls and empty sequences are ANY vectors
    ([None, None], "ANY", [None, None]),
    ([], "ANY", []),
    # mixed types and nested sequences give an ANY vector in the generic conversion
    ([1, "a"], "ANY", [1, "a"]),
    ([True, 1], "ANY", [True, 1]),
    ([1, [2, 3]], "ANY", [1, [2, 3]]),
])
def test_generic_conversion_infers_the_element_type(value, type, plain):
    assert T.describe_constant(value) == ("VECTOR", type, plain)


@pytest.mark.parametrize("value,kind,message", [
    ([1, "a"], "Vector", "Cannot create a Vector with mixing incompatible types."),
    ([True, 1], "Vector", "Cannot create a Vector with mixing incompatible types."),
    (["a", b"a"], "Vector", "Cannot create a Vector with mixing incompatible types."),
    ([datetime.date(2024, 1, 1), datetime.datetime(2024, 1, 1)], "Vector",
     "Cannot create a Vector with mixing incompatible types."),
    ([D("1.10"), D("2.5")], "Vector", "Cannot create a Vector with mixing incompatible types."),
    ([1, [2, 3]], "Vector", "Cannot convert the specified object to a 1D Vector as it contains array-like elements."),
    ([1, object()], "Vector", "Cannot convert <class 'object'> to Scalar as it is an unsupported python type."),
    ([{"a": 1}], "Vector", "Cannot convert <class 'dict'> to Scalar as it is an unsupported python type."),
    ([np.uint8(1)], "Vector", "Cannot convert uint8 to Scalar as it is an unsupported numpy dtype."),
    ([[1, 2], ["a"]], "ArrayVector", "Cannot create an ArrayVector with mixing incompatible types."),
    ([[None], [None, None]], "ArrayVector", "Cannot create an ArrayVector with VOID type."),
    ([[2, 3], 1], "ArrayVector", "The value 1 (at index 1) must be of LONG type."),
    ([1, [2, 3]], "ArrayVector", "The value 1 (at index 0) must be of unknown type."),
    ([None, [2, 3]], "ArrayVector", "The value None (at index 0) must be of unknown type."),
])
def test_creation_kinds_refuse_what_they_cannot_hold(value, kind, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(value, None, kind)
    assert str(info.value) == message


def test_a_data_frame_is_a_table_whatever_type_is_asked_for():
    assert T.describe_constant(pd.DataFrame({"a": [1, 2]}), "INT") == ("TABLE", ["LONG"], {"a": [1, 2]})


def test_an_any_vector_keeps_nested_and_mixed_elements_one_each():
    assert T.to_any_vector([1, "a", [2, [3, "b"]], None]) == ("VECTOR", "ANY", [1, "a", [2, [3, "b"]], None])


def test_containers_that_hold_themselves_raise_a_recursion_error():
    loop = [1]
    loop.append(loop)
    cycle = {}
    cycle["a"] = cycle
    deep = 1
    for _ in range(100000):
        deep = [deep]
    for value in (loop, cycle, deep):
        with pytest.raises(RecursionError):
            T.to_constant(value)


@pytest.mark.parametrize("value,type,expected", [
    ([1, None, 3], "INT", ("INT", [1, None, 3])),
    ([1, 2], "DOUBLE", ("DOUBLE", [1.0, 2.0])),
    ([-1, 5], "CHAR", ("CHAR", [-1, 5])),
    ([1.5, None], "FLOAT", ("FLOAT", [1.5, None])),
    (["2024.01.02", None], "DATE", ("DATE", [datetime.date(2024, 1, 2), None])),
    ([datetime.datetime(2024, 1, 2, 3, 4)], "DATETIME", ("DATETIME", [datetime.datetime(2024, 1, 2, 3, 4)])),
    (["a", None, b"b"], "SYMBOL", ("SYMBOL", ["a", "", "b"])),
    (["a", None], "STRING", ("STRING", ["a", ""])),
    (["5f0e9a5c-1d2b-4c3d-8e4f-a0b1c2d3e4f5"], "UUID", ("UUID", ["5f0e9a5c-1d2b-4c3d-8e4f-a0b1c2d3e4f5"])),
    (["192.168.1.1"], "IPADDR", ("IPADDR", ["192.168.1.1"])),
    ([1, "a"], "ANY", ("ANY", [1, "a"])),
    # decimals: the digits beyond the scale are truncated, a missing scale is taken
    # from the first decimal that is not null
    ([D("1.239"), -1], "DECIMAL64(2)", ("DECIMAL64(2)", [D("1.23"), D("-1.00")])),
    ([None, D("1.25")], "DECIMAL64", ("DECIMAL64(2)", [None, D("1.25")])),
    ([None, None], "DECIMAL32", ("DECIMAL32(0)", [None, None])),
    ([[1, 2], [], [3]], "INT[]", ("INT[]", [[1, 2], [], [3]])),
])
def test_typed_sequences(value, type, expected):
    assert T.to_vector(value, type) == ("VECTOR",) + expected


@pytest.mark.parametrize("value,type,message", [
    ([1, 2, 300], "CHAR", "The value 300 (at index 2) must be of CHAR type."),
    ([2 ** 70], "LONG", "The value 1180591620717411303424 (at index 0) must be of LONG type."),
    ([1, 1.5], "INT", "The value 1.5 (at index 1) must be of INT type."),
    ([True], "INT", "The value True (at index 0) must be of INT type."),
    (["a", 1], "STRING", "The value 1 (at index 1) must be of STRING type."),
    (["x"], "UUID", "The value x (at index 0) must be of UUID type."),
    ([None, "x"], "DECIMAL32", "The value x (at index 1) must be of DECIMAL32 type."),
    ([D("21474836.48")], "DECIMAL32(2)", "The value 21474836.48 (at index 0) must be of DECIMAL32 type."),
    ([datetime.date(2024, 1, 1), "x"], "DATE", "The value x (at index 1) must be of DATE type."),
])
@pytest.mark.parametrize("container", [list, tuple])
def test_typed_sequences_name_the_element_that_does_not_fit(value, type, message, container):
    with pytest.raises(cv.DataError) as info:
        cv.convert_vector(container(value), 0, type)
    assert str(info.value) == message


def test_decimal_elements_at_the_null_marker_of_their_width_are_nulls():
    for data in ([D("-21474836.48"), D("1.5")], np.array([D("-21474836.48"), D("1.5")], dtype=object)):
        v = cv.convert_vector(data, 0, "DECIMAL32(2)")
        assert v.to_list() == [None, D("1.50")] and cv._global_exec("hasNull(v)", {"v": v}).to_python()
    assert cv.convert_vector([D(-2 ** 127), D(1)], 0).to_list() == [None, D(1)]


def test_typed_sets_name_the_element_that_does_not_fit():
    with pytest.raises(cv.DataError, match=r"^The value x \(at index \d\) must be of INT type\.$"):
        cv.Set.from_set({1, "x", 3}, type="INT")
    with pytest.raises(cv.DataError, match=r"^The value x \(at index 0\) must be of INT type\.$"):
        cv.convert_set({"x"}, "INT")


def test_a_list_changed_while_it_converts_is_read_from_its_snapshot():
    items = [1.0, 2.0, 3.0]

    class Shrinking:
        # A numpy-like value whose dtype attribute empties the list being converted.
        @property
        def dtype(self):
            items.clear()
            return np.dtype("float64")

        def __float__(self):
            return 4.0

    items.append(Shrinking())
    assert T.to_vector(items, "DOUBLE") == ("VECTOR", "DOUBLE", [1.0, 2.0, 3.0, 4.0])


@pytest.mark.parametrize("value,type,expected", [
    ([[1, 2], [3]], None, ("LONG[]", [[1, 2], [3]])),
    ([[1, 2], [3.5]], None, ("DOUBLE[]", [[1.0, 2.0], [3.5]])),
    ([[None], [1]], None, ("LONG[]", [[None], [1]])),
    ((np.array([1, 2], dtype="int32"), [3]), None, ("LONG[]", [[1, 2], [3]])),
    # a decimal array type without a scale takes the first decimal row's scale,
    # also for the null rows before it
    ([[None], [D("1.5")]], "DECIMAL64[]", ("DECIMAL64(1)[]", [[None], [D("1.5")]])),
    ([[D("1.25"), None], []], "DECIMAL32(1)[]", ("DECIMAL32(1)[]", [[D("1.2"), None], []])),
])
def test_array_vectors_from_rows(value, type, expected):
    assert T.to_vector(value, type, "ArrayVector") == ("VECTOR",) + expected


@pytest.mark.parametrize("value,type,message", [
    ([[1.5]], "DECIMAL64[]", "Cannot convert object with ANY type to an ArrayVector."),
    ([[1], 5], "INT[]", "The value 5 (at index 1) must be of INT[] type."),
    ([[1], ["x"]], "INT[]", "The value ['x'] (at index 1) must be of INT[] type."),
])
def test_array_vectors_refuse_rows_of_the_wrong_kind(value, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_vector(value, type, "ArrayVector")
    assert str(info.value) == message


@pytest.mark.parametrize("value,type,expected", [
    ({1, 2, 3}, None, ("SET", "LONG", {1, 2, 3})),
    ({"a", None}, None, ("SET", "STRING", {"a", ""})),
    ({1, 2}, "INT", ("SET", "INT", {1, 2})),
    (set(), "DATE", ("SET", "DATE", set())),
])
def test_sets(value, type, expected):
    assert T.to_set(value, type) == expected


@pytest.mark.parametrize("value,message", [
    ({1, "a"}, "Cannot create a Set with mixing incompatible types."),
    (set(), "Cannot create a Set containing only null elements."),
    ({None}, "Cannot create a Set containing only null elements."),
    ([1], "Cannot convert <class 'list'> to Set as it is an unsupported python type."),
])
def test_sets_refuse_mixed_and_untyped_contents(value, message):
    with pytest.raises(cv.DataError) as info:
        T.to_set(value)
    assert str(info.value) == message


@pytest.mark.parametrize("value,key_type,value_type,expected", [
    ({"a": 1, "b": "x"}, None, None, ("DICTIONARY", "ANY", {"a": 1, "b": "x"})),
    ({"a": 1.5, "b": None}, None, None, ("DICTIONARY", "DOUBLE", {"a": 1.5, "b": None})),
    ({1: 2, 3: 4}, "INT", "DOUBLE", ("DICTIONARY", "DOUBLE", {1: 2.0, 3: 4.0})),
    ({}, "STRING", None, ("DICTIONARY", "ANY", {})),
])
def test_dictionaries(value, key_type, value_type, expected):
    assert T.to_dictionary(value, key_type, value_type) == expected


@pytest.mark.parametrize("value,message", [
    ({}, "Empty Dictionary creation requires a specific type."),
    ({"a": 1, 2: 2}, "Cannot create a Dictionary key with mixing incompatible types."),
    ({None: 1}, "Cannot create a Dictionary key containing only null elements."),
    ([1], "Cannot convert <class 'list'> to Dictionary as it is an unsupported python type."),
])
def test_dictionaries_refuse_untyped_and_mixed_keys(value, message):
    with pytest.raises(cv.DataError) as info:
        T.to_dictionary(value)
    assert str(info.value) == message


@pytest.mark.parametrize("value,type,expected", [
    # a matrix reads back as the list of its columns
    ([[1, 2, 3], [4, 5, 6]], None, ("LONG", [[1, 2, 3], [4, 5, 6]])),
    ([[None, None], [1.5, 2.5]], None, ("DOUBLE", [[None, None], [1.5, 2.5]])),
    # a flat sequence is one column without a type, one row with a type
    ([1, 2, 3], None, ("LONG", [[1, 2, 3]])),
    ([1, 2, 3], "INT", ("INT", [[1], [2], [3]])),
    (([1, 2], (3, 4)), "DOUBLE", ("DOUBLE", [[1.0, 2.0], [3.0, 4.0]])),
])
def test_matrices_from_columns(value, type, expected):
    assert T.to_matrix(value, type) == ("MATRIX",) + expected


@pytest.mark.parametrize("value,type,message", [
    ([], None, "Cannot create a Matrix with 0 rows or 0 columns."),
    ([], "INT", "Cannot create a Matrix with 0 rows or 0 columns."),
    ([[1, 2], [3]], None, "Each column of the Matrix must have the same length."),
    ([[1, 2], ["a", "b"]], None, "Cannot create a Matrix with mixing incompatible types."),
    ([[1, 2], 5], None, "Cannot create a Matrix with mixing incompatible types."),
    ([[None, None], [None, None]], None, "Cannot create a Matrix with VOID type."),
    ([[1]], "INT[]", "Cannot create a Matrix with INT[] type."),
    ([[1]], "ANY", "Cannot create a Matrix with ANY type."),
    # a value that does not fit is named by its column and row
    ([[1, 2, 3, 4, 5], [3, 4, 5, 6, "x"]], "INT", "The value x (column 1, row 4) must be of INT type."),
    ([[1], [2 ** 40]], "INT", "The value 1099511627776 (column 1, row 0) must be of INT type."),
    ("ab", None, "Cannot convert <class 'str'> to Matrix as it is an unsupported python type."),
])
def test_matrices_refuse_ragged_mixed_and_untyped_columns(value, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_matrix(value, type)
    assert str(info.value) == message


def test_a_bad_value_in_a_matrix_column_names_its_column_and_row():
    with pytest.raises(cv.DataError) as info:
        T.to_matrix([np.array([1, 2], dtype=object), np.array([3, "x"], dtype=object)], "INT")
    assert str(info.value) == "The value x (column 1, row 1) must be of INT type."


def test_to_vector_refuses_other_python_types():
    with pytest.raises(cv.DataError) as info:
        T.to_vector({1: 2})
    assert str(info.value) == "Cannot convert <class 'dict'> to Vector as it is an unsupported python type."
