"""The module functions that build engine containers of a requested type or convert
Python data into them: what they refuse, and with which message."""
import pytest

import _corvalithcpp as cv



@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


REFUSED = [
    # (call, exception, message)
    (lambda: cv.create_vector(None, 3, 10, None), cv.DataError, "Vector creation requires a specific type."),
    (lambda: cv.create_vector("INT", -1, 10, None), cv.DataError,
     "Vector size must be from 0 to 2147483647, got -1."),
    (lambda: cv.create_vector("INT", 3, -5, None), cv.DataError,
     "Vector capacity must be from 0 to 2147483647, got -5."),
    (lambda: cv.create_vector("INT", 3, 10, 2 ** 40), cv.DataError,
     "int cannot be converted because it exceeds the range of INT."),
    (lambda: cv.create_vector("INT", 3, 10, "abc"), cv.DataError, "Cannot convert str to INT."),
    (lambda: cv.create_any_vector(-2, 2, None), cv.DataError,
     "AnyVector size must be from 0 to 2147483647, got -2."),
    (lambda: cv.create_matrix(None, 2, 3, 0, None), cv.DataError, "Matrix creation requires a specific type."),
    (lambda: cv.create_matrix("DOUBLE", 70000, 70000, 0, None), cv.DataError,
     "A Matrix of 70000 rows and 70000 columns has more than 2147483647 cells."),
    (lambda: cv.create_matrix("DOUBLE", 2, 3, 0, "x"), cv.DataError, "Cannot convert str to DOUBLE."),
    (lambda: cv.create_set("ANY", 2), cv.DataError, "Cannot create a Set with data type ANY."),
    (lambda: cv.create_set("INT", -1), cv.DataError, "Set capacity must be from 0 to 2147483647, got -1."),
    (lambda: cv.create_dictionary("INT", None, False), cv.DataError,
     "Cannot create a Dictionary with keys or values of unknown type."),
    (lambda: cv.create_table({"a": "INT"}, 2 ** 31, 0), cv.DataError,
     "Table size must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_table({}, 0, 2 ** 63), cv.DataError,
     "Table capacity must be from 0 to 2147483647, got 9223372036854775808."),
    (lambda: cv.create_table({1: "INT"}, 2, 2), RuntimeError, "Unable to cast"),
    (lambda: cv.convert_scalar(2 ** 40, "INT"), cv.DataError,
     "int cannot be converted because it exceeds the range of INT."),
    (lambda: cv.convert_scalar(data="x", type="INT"), cv.DataError, "Cannot convert str to INT."),
]


@pytest.mark.parametrize("call,error,message", REFUSED)
def test_refusals_name_the_problem(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("call", [
    lambda: cv.create_set("INT", 2 ** 31),                # signed 32-bit
    lambda: cv.create_vector("INT", 2 ** 31, 0, None),
    lambda: cv.create_table({"a": "INT"}, 2, 2 ** 64),    # unsigned 64-bit
    lambda: cv.create_table({"a": "INT"}, -1, 0),
    lambda: cv.create_table([("a", "INT")], 2, 2),        # only a dict
    lambda: cv.convert_scalar(1, "INT", 3),
    lambda: cv.create_dictionary("INT", "INT"),
])
def test_arguments_outside_their_kind_do_not_match(call):
    with pytest.raises(TypeError):
        call()


def test_created_values_have_their_type_size_and_fill():
    v = cv.create_vector("INT", 3, 10, None)
    assert len(v) == 3 and all(x is None for x in v.to_list())
    assert cv.create_vector("INT", 3, 10, 7).to_list() == [7, 7, 7]
    assert len(cv.create_any_vector(0, 2, "x")) == 0
    assert cv.create_any_vector(2, 2, "x").to_list() == ["x", "x"]
    m = cv.create_matrix("DOUBLE", 2, 3, 0, 0.5)           # 2 rows, 3 columns
    assert len(m) == 6 and [m[c].to_list() for c in range(3)] == [[0.5, 0.5]] * 3
    t = cv.create_table({"a": "INT", "b": "DOUBLE"}, 4, 8)
    assert len(t) == 4 and t.b.to_list() == [None] * 4
    assert list(t.types) == ["a", "b"]


@pytest.mark.parametrize("reflected", [False, True])
def test_operators_give_not_implemented_for_operands_that_do_not_convert(reflected):
    assert cv._runtime_testing.invoke_add(1, object(), reflected) is NotImplemented


@pytest.mark.parametrize("reflected", [False, True])
def test_operators_give_not_implemented_for_types_that_cannot_meet(reflected):
    assert cv._runtime_testing.invoke_add(1, "abc", reflected) is NotImplemented
