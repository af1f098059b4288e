"""Value objects (engine-backed Python objects) in the conversions: they pass without
conversion, are cast to a named type, must have the form asked for, take part in
element inference, and come back from ANY containers as value objects."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
E = cv._global_exec


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


class Holder:
    def __init__(self, value):
        self.__cv_constant__ = value


@pytest.mark.parametrize("script,how,type", [
    ("1 2 3", "constant", "LONG"),      # the generic conversion never applies the type
    ("1 2 3", "vector", None),
    ("1 2 3", "vector", "INT"),
    ("5", "scalar", "INT"),
    ("set(1 2)", "set", None),
    ("dict(`a`b, 1 2)", "dictionary", None),
    ("matrix(1 2, 3 4)", "matrix", "INT"),
])
def test_engine_values_pass_unconverted(script, how, type):
    assert T.converts_to_itself(E(script), how, type)


def test_engine_values_are_cast_to_a_named_type():
    assert T.to_vector(E("1 2 3"), "LONG") == ("VECTOR", "LONG", [1, 2, 3])
    assert T.to_set(E("set(1 2)"), "LONG") == ("SET", "LONG", {1, 2})
    assert T.to_dictionary(E("dict(`a`b, 1 2)"), "STRING", "DOUBLE") == ("DICTIONARY", "DOUBLE", {"a": 1.0, "b": 2.0})
    assert T.to_matrix(E("matrix(1 2, 3 4)"), "DOUBLE") == ("MATRIX", "DOUBLE", [[1.0, 2.0], [3.0, 4.0]])
    assert T.to_scalar(E("5"), "LONG") == ("LONG", None, 5)


@pytest.mark.parametrize("conversion,script,message", [
    (lambda v: T.to_scalar(v, "INT"), "1 2", "Cannot convert VECTOR to SCALAR."),
    (lambda v: T.to_vector(v), "5", "Cannot convert SCALAR to VECTOR."),
    (lambda v: T.to_set(v), "1 2", "Cannot convert VECTOR to SET."),
    (lambda v: T.to_dictionary(v), "set(1 2)", "Cannot convert SET to DICTIONARY."),
    (lambda v: T.to_matrix(v), "1 2", "Cannot convert VECTOR to MATRIX."),
    (lambda v: T.to_table(v), "1 2", "Cannot convert VECTOR to TABLE."),
])
def test_engine_values_must_have_the_form_asked_for(conversion, script, message):
    with pytest.raises(cv.DataError) as info:
        conversion(E(script))
    assert str(info.value) == message


def test_engine_tables_with_a_type_dict():
    table = cv.create_table({"a": "INT", "b": "DOUBLE"}, 2, 2)
    assert T.converts_to_itself(table, "table", {"a": "INT"})
    assert T.to_table(table, {"a": "LONG"})[1] == ["LONG", "DOUBLE"]
    with pytest.raises(cv.DataError) as info:
        T.to_table(table, {"c": "LONG"})
    assert str(info.value) == "Cannot convert Table with unknown keys: c"


def test_value_objects_as_columns_and_elements():
    assert T.to_table({"a": E("1 2"), "b": [3, 4]}, {"a": "LONG"}) == \
        ("TABLE", ["LONG", "LONG"], {"a": [1, 2], "b": [3, 4]})
    assert T.describe_constant([cv.Int(1), 2]) == ("VECTOR", "LONG", [1, 2])
    # an engine null outranks Python's untyped nulls
    assert T.describe_constant([cv.Date(), None]) == ("VECTOR", "DATE", [None, None])
    assert T.describe_constant([E("1 2"), E("3 4")]) == ("VECTOR", "ANY", [[1, 2], [3, 4]])
    assert T.to_vector([E("1 2"), E("3:4"), [5]], None, "ArrayVector") == ("VECTOR", "LONG[]", [[1, 2], [3, 4], [5]])
    assert T.to_vector([E("1 2"), 3], None, "AnyVector")[1] == "ANY"
    frame = pd.DataFrame({"a": [1, 2]}).assign(b=[E("5"), E("6")])
    assert T.to_table(frame)[1] == ["LONG", "INT"]


def test_cv_constant_attributes_are_followed_a_few_levels():
    assert T.to_constant(Holder(cv.Int(5))) == 5
    deep = cv.Int(7)
    for _ in range(16):
        deep = Holder(deep)
    assert T.to_constant(deep) == 7
    with pytest.raises(cv.DataError) as info:
        T.to_constant(Holder(deep))
    assert str(info.value) == "Cannot convert an object whose __cv_constant__ chain is deeper than 16 levels."
    looped = Holder(None)
    looped.__cv_constant__ = looped
    with pytest.raises(cv.DataError):
        T.to_constant(looped)
    # an attribute that holds a plain value does not make an engine-backed object
    with pytest.raises(cv.DataError) as info:
        T.to_constant(Holder(5))
    assert str(info.value).endswith("to Scalar as it is an unsupported python type.")


def test_an_object_that_holds_no_engine_value_is_refused():
    with pytest.raises(cv.DataError) as info:
        T.to_constant([cv.Vector()])
    assert str(info.value) == "unsupport to convert null object."


def test_elements_of_any_vectors_come_back_as_value_objects():
    back = T.to_numpy(E('(1, "a", 2.5)'))
    assert back.dtype == np.dtype("object")
    assert [type(x) for x in back] == [cv.Int, cv.String, cv.Double]


@pytest.mark.parametrize("conversion,message", [
    (lambda: T.to_numpy("5m", "DURATION"), "Cannot convert DURATION to numpy ndarray."),
    (lambda: T.to_constant("5m", "DURATION"), "Cannot convert DURATION Scalar to a python object."),
    (lambda: T.to_constant(E("<1 + 2>")), "Cannot convert CODE Scalar to a python object."),
])
def test_engine_values_without_a_python_form_are_refused(conversion, message):
    with pytest.raises(cv.DataError) as info:
        conversion()
    assert str(info.value) == message


# Engine vectors that go out to numpy (or plain Python) and back in, given their own
# type, come back with that type and the same values.
ROUND_TRIPS = [
    ("1 2 00i", "INT"),
    ("1h 2h", "SHORT"),
    ("1c 2c", "CHAR"),
    ("true false 00b", "BOOL"),
    ("1.5 00F", "DOUBLE"),
    ("1.5f 00f", "FLOAT"),
    ("2024.01.02 00d", "DATE"),
    ("2024.01M 2024.02M", "MONTH"),
    ("09:30:00 00:00:01", "SECOND"),
    ("2024.01.02T09:30:00.123 2024.01.02T09:30:00.124", "TIMESTAMP"),
    ("`a`b", "SYMBOL"),
    ('["a", "", "b"]', "STRING"),
    ("decimal64(1.25 2.5 -3, 2)", "DECIMAL64(2)"),
]


@pytest.mark.parametrize("script,type", ROUND_TRIPS)
def test_engine_vectors_round_trip_through_numpy_and_python(script, type):
    original = E(script)
    expected = ("VECTOR", type, original.to_list())
    assert T.to_vector(original.to_numpy(), type) == expected
    assert T.to_vector(original.to_list(), type) == expected


def test_engine_tables_round_trip_through_pandas():
    frame = pd.DataFrame({
        "sym": ["a", "b", "a"],
        "qty": pd.array([1, None, 3], dtype="Int32"),
        "px": [1.5, 2.5, np.nan],
        "ts": pd.to_datetime(["2024-01-02 09:30", None, "2024-01-02 09:31"]),
    })
    types = {"sym": "SYMBOL", "qty": "INT", "px": "DOUBLE", "ts": "TIMESTAMP"}
    table = cv.Table.from_pandas(frame, types=types)
    back = T.to_table(table.to_pandas(), types)
    assert back == T.to_table(frame, types)
    assert back[1] == ["SYMBOL", "INT", "DOUBLE", "TIMESTAMP"]
