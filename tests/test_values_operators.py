"""Python operators on value objects: each runs the engine's operator and gives the
engine's result; reflected forms swap the operands; operands that do not convert give
NotImplemented, so that Python falls back as it does for its own types, and operand
types the engine cannot combine raise NotImplementedError with the engine's text. Also
the truth value, int(), membership, and indexing, slicing and assignment by index."""
import collections
import operator
import re

import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def same(a, b):
    """Engine values are equal when they have the same class, type and text."""
    return type(a) is type(b) and str(a.type) == str(b.type) and str(a) == str(b)


# Python operator, engine script operator
BINARY = [
    (operator.add, "+"), (operator.sub, "-"), (operator.mul, "*"), (operator.truediv, "\\"),
    (operator.floordiv, "/"), (operator.mod, "%"), (operator.pow, "pow"), (operator.lt, "<"),
    (operator.le, "<="), (operator.eq, "=="), (operator.ne, "!="), (operator.gt, ">"), (operator.ge, ">="),
    (operator.and_, "&"), (operator.or_, "|"), (operator.xor, "^"),
]

# Value objects, each with the same operand in script
ENGINE_OPERANDS = [
    (lambda: cv.Int(7), "7"),
    (lambda: cv.Long(-3), "-3l"),
    (lambda: cv.Double(2.5), "2.5"),
    (lambda: cv.Bool(True), "true"),
    (lambda: E("1 2 3"), "1 2 3"),
    (lambda: E("0.5 1.5 2.5"), "0.5 1.5 2.5"),
    (lambda: E("1 2"), "1 2"),
    (lambda: cv.String("ab"), '"ab"'),
    (lambda: cv.Date(2024, 1, 2), "2024.01.02"),
    (lambda: cv.Decimal64(125, 2), 'decimal64("1.25", 2)'),
    (lambda: E("1:2"), "1:2"),
    (lambda: E("matrix(1 2, 3 4)"), "matrix(1 2, 3 4)"),
]

# Python operands, each with the engine value it converts to in script
PYTHON_OPERANDS = [
    (lambda: 5, "5l"),
    (lambda: 1.25, "1.25"),
    (lambda: True, "true"),
    (lambda: [1, 2, 3], "1l 2l 3l"),
    (lambda: "cd", '"cd"'),
    (lambda: None, "NULL"),
]

OPERANDS = ENGINE_OPERANDS + PYTHON_OPERANDS
ENGINE = [make for make, _ in ENGINE_OPERANDS]
MIRRORED = {"<": ">", "<=": ">=", ">": "<", ">=": "<=", "==": "==", "!=": "!="}


def script_of(op, left, right):
    if op == "pow":
        return f"pow({left}, {right})"
    return f"({left}) {op} ({right})"


def engine_result(script):
    try:
        return E(script), None
    except Exception as e:  # the engine refuses the operands
        return None, e


def python_answers_itself(op, left):
    """A Python text on the left formats with %, without asking the right operand."""
    return left[0] not in ENGINE and isinstance(left[0](), str) and op is operator.mod


# Every pair with at least one value object (two Python operands use Python's own operator).
BINARY_CASES = [
    pytest.param(op, engine_op, left, right, id=f"{left[1]}|{right[1]}-{engine_op}")
    for left in OPERANDS for right in OPERANDS if left[0] in ENGINE or right[0] in ENGINE
    for op, engine_op in BINARY if not python_answers_itself(op, left)
]


@pytest.mark.parametrize("op,engine_op,left,right", BINARY_CASES)
def test_binary_operators_give_the_engine_result(op, engine_op, left, right):
    (make_left, left_script), (make_right, right_script) = left, right
    a, b = make_left(), make_right()
    # Python has no reflected comparisons: it asks the right operand for the mirror
    # when the left one is not a value object, and first of all when the right one's
    # class derives from the left one's (a Matrix is a Vector).
    right_first = make_left not in ENGINE or (type(b) is not type(a) and isinstance(b, type(a)))
    if engine_op in MIRRORED and right_first:
        engine_op, left_script, right_script = MIRRORED[engine_op], right_script, left_script
    expected, refusal = engine_result(script_of(engine_op, left_script, right_script))
    if refusal is None:
        assert same(op(a, b), expected)
    else:
        # Types the engine cannot combine come back as NotImplementedError, other
        # refusals as the engine raised them; either way with the engine's text (which
        # in a script also names the place of the operator).
        message = re.sub(r" \(line \d+, column \d+\)$", "", str(refusal))
        incompatible = "Incompatible operand types" in message
        with pytest.raises(NotImplementedError if incompatible else type(refusal),
                           match="^" + re.escape(message)):
            op(a, b)


@pytest.mark.parametrize("op,reflected", [
    (lambda v: 10 - v, "10l - 3"), (lambda v: 10 / v, "10l \\ 3"), (lambda v: 10 // v, "10l / 3"),
    (lambda v: 10 % v, "10l % 3"), (lambda v: 2 ** v, "pow(2l, 3)"), (lambda v: 12 & v, "12l & 3"),
])
def test_reflected_operators_put_the_python_operand_first(op, reflected):
    assert same(op(cv.Int(3)), E(reflected))


def test_unary_operators():
    assert same(-cv.Int(3), E("-3")) and same(abs(cv.Int(-3)), E("abs(-3)"))
    assert same(-E("1 2"), E("-(1 2)")) and same(abs(E("-1.5 2.5")), E("abs(-1.5 2.5)"))


class Opaque:
    pass


class Reflecting:
    def __radd__(self, other):
        return ("radd", other)

    def __rsub__(self, other):
        return ("rsub", other)


def test_operands_the_conversion_refuses_fall_back_to_python():
    v = cv.Int(1)
    with pytest.raises(TypeError, match="unsupported operand"):
        v + Opaque()
    assert (v == Opaque()) is False and (v != Opaque()) is True
    r = Reflecting()
    assert v + r == ("radd", v) and v - r == ("rsub", v)


@pytest.mark.parametrize("op,message", [
    (lambda: cv.Int(1) + "text", "Incompatible operand types for add: INT and STRING"),
    (lambda: "text" - cv.Int(1), "Incompatible operand types for sub: STRING and INT"),
    (lambda: cv.Int(1) == "text", "Incompatible operand types for eq: INT and STRING"),
    (lambda: cv.Date(2024, 1, 1) * cv.Date(2024, 1, 1), "Incompatible operand types for mul: DATE and DATE"),
])
def test_operand_types_the_engine_cannot_combine_raise_not_implemented_error(op, message):
    with pytest.raises(NotImplementedError) as info:
        op()
    assert str(info.value) == message


def test_three_argument_pow_is_refused():
    with pytest.raises(TypeError):
        pow(cv.Int(2), 2, 5)


def test_engine_errors_other_than_types_pass_unchanged():
    with pytest.raises(RuntimeError):
        E("1 2 3") + E("1 2")  # vectors of different lengths


def test_truth_value_of_comparisons():
    assert bool(cv.Int(1) == 1) is True
    with pytest.raises(cv.NotSupportedError, match="ambigous"):
        if E("1 2") == 1:
            pass


def test_membership_through_the_engine():
    v = E("1 2 3")
    assert 2 in v and 5 not in v
    assert cv.Int(2) in v
    assert 1 in E("set(1 2)") and "a" in E("dict(`a`b, 1 2)")


def test_operators_of_empty_objects_raise_interface_error():
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        cv.Vector() + 1
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        1 in cv.Vector()


@pytest.mark.parametrize("index,expected", [
    (1, "2"),
    (slice(1, 3), "[2,3]"),
    (slice(None, None), "[1,2,3,4,5]"),
    (slice(-2, None), "[4,5]"),
    (slice(None, 2), "[1,2]"),
    (slice(None, None, 2), "[1,3,5]"),
    (slice(1, None, 2), "[2,4]"),
    (slice(None, None, -1), "[5,4,3,2,1]"),
    (slice(3, 0, -2), "[4,2]"),
    (slice(4, 1), "[]"),
    (cv.Int(0), "1"),
])
def test_indexing_and_slicing_vectors(index, expected):
    assert str(E("1 2 3 4 5")[index]) == expected


def test_indexes_beyond_32_bits_name_no_element():
    # Their low 32 bits would name the first elements.
    v = E("1 2 3")
    assert v[2**32].is_null() and str(v[[2**32 + 1, 1]]) == "[,2]"
    with pytest.raises(cv.ProgrammingError, match="Index 4294967296 is out of range"):
        v[2**32] = 9
    assert str(v) == "[1,2,3]"


def test_indexing_matrices_by_column_and_by_row_and_column():
    m = E("matrix(1 2 3, 4 5 6, 7 8 9)")
    assert str(m[1]) == "[4,5,6]"
    assert str(m[0:2, 2]) == "[7,8]"
    assert str(m[::2, 1]) == "[4,6]"
    assert str(m[1, 1]) == "5"


def test_indexing_dictionaries_by_key():
    d = E("dict(`a`b, 1 2)")
    assert str(d["b"]) == "2"
    # A key is converted to the key type; one it holds only approximately is missing.
    numbers = E("dict(1 2, 10 20)")
    assert repr(numbers[1]) == "Int(10)" and repr(numbers[2.0]) == "Int(20)"
    assert numbers[1.5].is_null() and numbers[2**32 + 1].is_null()
    assert repr(cv.Dictionary.from_dict({0.1: 1}, key_type="FLOAT")[0.1]) == "Long(1)"


def test_indexes_that_do_not_convert_raise_the_conversion_error():
    # The index is converted before the engine is asked, so this is no index error.
    with pytest.raises(cv.DataError, match="unsupported python type"):
        E("1 2 3")[object()]
    with pytest.raises(cv.DataError, match="unsupported python type"):
        E("1 2 3")[object()] = 1


def test_index_errors_of_the_engine_are_programming_errors():
    with pytest.raises(cv.ProgrammingError, match=r"^Invalid Index for method __getitem__\. "):
        E("1 2 3")["x"]
    with pytest.raises(cv.ProgrammingError, match=r"^Invalid Index for method __setitem__\. "):
        E("1 2 3")[10] = 1
    with pytest.raises(cv.InterfaceError):
        cv.Vector()[0]


def test_assignment_by_index_changes_the_engine_value_in_place():
    v = E("1 2 3 4 5")
    same_value = v[:]  # a copy, not a view
    v[0] = 10
    v[1:3] = 0
    v[::2] = -1
    assert str(v) == "[-1,0,-1,4,-1]" and str(same_value) == "[1,2,3,4,5]"


def test_assignment_through_masks():
    v = E("1 2 3 4 5")
    v[v > 3] = 0
    assert str(v) == "[1,2,3,0,0]"
    with pytest.raises(cv.ProgrammingError):
        v[E("true false")] = 1  # a mask must cover the vector
    m = E("matrix(1 2, 3 4)")
    m[m > 2] = 0
    assert str(m.form) == "MATRIX" and m.to_list() == [[1, 2], [0, 0]]


def test_assignment_into_dictionaries():
    d = E("dict(`a`b, 1 2)")
    d["a"] = 5
    assert d.to_dict() == {"a": 5, "b": 2}


def test_scalars_cannot_be_indexed():
    with pytest.raises(TypeError):
        cv.Int(1)[0]
    with pytest.raises(TypeError):
        E("set(1 2)")[0]


def test_copies_are_independent_engine_values():
    import copy
    v = E("1 2 3")
    shallow, deep = copy.copy(v), copy.deepcopy(v)
    v[0] = 9
    assert str(shallow) == "[1,2,3]" and str(deep) == "[1,2,3]"
    assert type(shallow) is cv.Vector


def test_copy_protocol():
    import copy

    class MyVector(cv.Vector):
        pass

    i = cv.Int(3)
    assert type(copy.copy(i)) is cv.Int and copy.copy(i) is not i and copy.copy(i) == 3
    memo = {}
    assert i.__deepcopy__(memo) == 3 and memo == {}             # the memo is left as it is
    assert i.__deepcopy__(memo=collections.OrderedDict()) == 3   # any dict
    for refused in ((None,), ([],), ()):
        with pytest.raises(TypeError):
            i.__deepcopy__(*refused)
    for empty in (cv.Vector(), MyVector()):
        for copier in (copy.copy, copy.deepcopy):
            with pytest.raises(cv.InterfaceError, match="^Invalid Reference of Object.$"):
                copier(empty)
