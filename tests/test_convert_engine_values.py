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


# pandas objects answer an attribute they lack through their __getattr__, which gives a
# column of a frame, or an element of a Series, by its label. The engine-value look-up on
# an exact DataFrame or Series skips that step unless the label may be there; a subclass
# always takes the whole look-up. Each case is built as the exact class and as a subclass:
# both must convert alike (the subclass shows what the whole look-up gives).
class SubFrame(pd.DataFrame):
    pass


class SubSeries(pd.Series):
    pass


def _with_attribute(value):
    object.__setattr__(value, "__cv_constant__", E("1 2"))
    return value


PANDAS_CASES = {
    "frame": (lambda F, S: F({"a": [1, 2], "b": [1.5, 2.5]}), ("TABLE", ["LONG", "DOUBLE"], {"a": [1, 2], "b": [1.5, 2.5]})),
    "frame with a column named __cv_constant__": (
        lambda F, S: F({"__cv_constant__": [1, 2], "b": [3, 4]}),
        ("TABLE", ["LONG", "LONG"], {"__cv_constant__": [1, 2], "b": [3, 4]})),
    "frame whose __cv_constant__ column leads to an engine value": (
        lambda F, S: F({"__cv_constant__": [E("7 8 9")]}, index=["__cv_constant__"]), ("VECTOR", "INT", [7, 8, 9])),
    "frame with categorical columns holding the label": (
        lambda F, S: F([[E("3")]], index=["__cv_constant__"], columns=pd.CategoricalIndex(["__cv_constant__"])),
        ("SCALAR", "INT", 3)),
    "frame with an instance attribute": (lambda F, S: _with_attribute(F({"a": [1]})), ("VECTOR", "INT", [1, 2])),
    "frame with columns of other labels": (lambda F, S: F({0: [1]}), cv.DataError),
    "series": (lambda F, S: S([1, 2]), ("VECTOR", "LONG", [1, 2])),
    "series with text labels": (lambda F, S: S([1.5, 2.5], index=["x", "y"]), ("VECTOR", "DOUBLE", [1.5, 2.5])),
    "series with times as labels": (
        lambda F, S: S([1, 2], index=pd.to_datetime(["2024-01-02", "2024-01-03"])), ("VECTOR", "LONG", [1, 2])),
    "series whose __cv_constant__ label leads to an engine value": (
        lambda F, S: S([1, E("5")], index=["x", "__cv_constant__"]), ("SCALAR", "INT", 5)),
    "series with a categorical label": (
        lambda F, S: S([1, E("6")], index=pd.CategoricalIndex(["x", "__cv_constant__"])), ("SCALAR", "INT", 6)),
    "series with an instance attribute": (lambda F, S: _with_attribute(S([4])), ("VECTOR", "INT", [1, 2])),
}


def _converted(value):
    try:
        return T.describe_constant(value, None)
    except Exception as e:  # compared by class and text
        return type(e), str(e)


@pytest.mark.parametrize("case", list(PANDAS_CASES))
def test_pandas_objects_and_their_subclasses_convert_alike(case):
    make, expected = PANDAS_CASES[case]
    exact, sub = make(pd.DataFrame, pd.Series), make(SubFrame, SubSeries)
    assert type(exact) in (pd.DataFrame, pd.Series) and type(sub) in (SubFrame, SubSeries)
    got = _converted(exact)
    assert got == _converted(sub)
    if isinstance(expected, tuple):
        assert got == expected
    else:
        assert got[0] is expected


def test_pandas_classes_changed_at_run_time_are_asked_as_before():
    frame, series = pd.DataFrame({"a": [1]}), pd.Series([1])
    pd.DataFrame.__cv_constant__ = property(lambda self: E("4 5"))
    try:
        assert T.describe_constant(frame, None) == ("VECTOR", "INT", [4, 5])
    finally:
        del pd.DataFrame.__cv_constant__
    getattr_before = pd.Series.__getattr__
    pd.Series.__getattr__ = lambda self, name: E("6") if name == "__cv_constant__" else getattr_before(self, name)
    try:
        assert T.describe_constant(series, None) == ("SCALAR", "INT", 6)
    finally:
        del pd.Series.__getattr__
    assert T.describe_constant(frame, None)[0] == "TABLE" and T.describe_constant(series, None)[0] == "VECTOR"

