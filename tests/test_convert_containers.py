"""Engine containers from the container factory, and engine containers back to plain
Python values."""
import datetime
import decimal

import pytest

import _corvalithcpp as cv

T = cv._convert_testing
D = decimal.Decimal


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("values,type,form,expected", [
    ([1, None, 3], "INT", "vector", [1, None, 3]),
    ([2 ** 40, None], "LONG", "vector", [2 ** 40, None]),
    ([1.5, None], "DOUBLE", "vector", [1.5, None]),
    ([0.1], "FLOAT", "vector", [0.10000000149011612]),
    ([True, None, False], "BOOL", "vector", [True, None, False]),
    ([datetime.date(2024, 1, 2), None], "DATE", "vector", [datetime.date(2024, 1, 2), None]),
    ([D("1.25"), None, D("-0.5")], "DECIMAL64(2)", "vector", [D("1.25"), None, D("-0.50")]),
    ([], "INT", "vector", []),
    ([1, 2], "INT", "pair", [1, 2]),
    # a matrix reads back as the list of its columns
    ([[1, 2, 3], [4, None, 6]], "INT", "matrix", [[1, 2, 3], [4, None, 6]]),
])
def test_engine_containers_to_python(values, type, form, expected):
    got = T.container_to_python(values, type, form)
    assert got == expected
    assert [type_of(x) for x in flatten(got)] == [type_of(x) for x in flatten(expected)]


def flatten(items):
    for item in items:
        if isinstance(item, list):
            yield from flatten(item)
        else:
            yield item


def type_of(x):
    return type(x).__name__


def test_decimal_elements_keep_the_vector_scale_as_exponent():
    got = T.container_to_python([D("1.5"), D("0")], "DECIMAL32(3)")
    assert [x.as_tuple().exponent for x in got] == [-3, -3]


def test_typed_vectors_need_a_type():
    with pytest.raises(cv.DataError, match=r"^Vector creation requires a specific type\.$"):
        T.typed_vector(None, 1, 1)
    with pytest.raises(cv.DataError, match=r"^Matrix creation requires a specific type\.$"):
        T.typed_matrix(None, 1, 1)


def test_a_filled_vector_holds_nulls_and_room_for_them():
    values, capacity = T.typed_vector("INT", 3, 1, True)
    assert values == [None, None, None]
    assert capacity >= 3
    assert T.typed_matrix("DOUBLE", 2, 3) == [[None] * 3, [None] * 3]


def test_bulk_appends_keep_the_null_flag():
    # The flag is raised by a buffer holding the INT null and stays raised.
    assert T.null_flags_after_appends([[1, 2], [-2 ** 31], [3]]) == [False, True, True]


def test_string_vectors_are_read_in_chunks_of_8192():
    try:
        chunks = T.string_chunks(20000)
    except cv.DataError as e:
        if str(e).startswith("Cannot create a Vector with data type"):
            pytest.skip("the engine has no STRING vectors yet")
        raise
    assert chunks == [(0, 8192), (8192, 8192), (16384, 3616)]


def test_column_type_dicts_keep_their_order_and_make_empty_tables():
    columns, types = T.typed_table({"a": "INT", "b": "DECIMAL32(2)", "c": ["DECIMAL64", 4]}, 2, 4)
    assert list(columns) == ["a", "b", "c"]
    assert types == ["INT", "DECIMAL32", "DECIMAL64"]
    assert columns == {"a": [None, None], "b": [None, None], "c": [None, None]}


def test_the_first_of_two_equal_column_names_wins():
    columns, types = T.typed_table({"a": "INT", b"a": "DOUBLE", "b": "LONG"}, 0, 0)
    assert (list(columns), types) == (["a", "b"], ["INT", "LONG"])


def test_array_vector_columns_start_empty():
    assert T.typed_table({"a": "INT[]"}, 0, 10) == ({"a": []}, ["INT[]"])
    with pytest.raises(cv.DataError) as info:
        T.typed_table({"a": "INT", "b": "INT[]"}, 5, 10)
    assert str(info.value) == "When a table contains an ArrayVector column, the initial size must be 0."


@pytest.mark.parametrize("types,error,message", [
    ({"a": object()}, cv.DataError, "^Conversion failed. Specify a valid type.$"),
    ({"a": []}, cv.DataError, "^Conversion failed. Specify a valid type.$"),
    ({1: "INT"}, RuntimeError, "Unable to cast"),
])
def test_bad_column_type_dicts(types, error, message):
    with pytest.raises(error, match=message):
        T.typed_table(types, 0, 0)


def test_sets_and_dictionaries_from_vectors():
    assert T.set_of([1, 2, 2, None], "INT") == {1, 2, None}
    got = T.dictionary_of(["b", "a"], [1.5, None], "STRING", "DOUBLE", True)
    assert got == {"b": 1.5, "a": None}
    assert list(got) == ["b", "a"]


def test_containers_need_types():
    with pytest.raises(cv.DataError, match=r"^Cannot create a Dictionary with keys or values of unknown type\.$"):
        T.dictionary_of([], [], "STRING", None, False)
    with pytest.raises(cv.DataError, match=r"^ArrayVector creation requires a specific type\.$"):
        T.typed_array_vector(None)
