"""Python subclasses of Constant, Scalar and Vector answer the engine operations with
Python methods named after the native operation; an operation the subclass leaves
out raises the pure-virtual error instead of falling back."""
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def pure(cls, operation):
    return f'Tried to call pure virtual function "{cls}::{operation}"'


class Recorder(cv.Constant):
    """Answers every overridable operation with a record of the call."""

    def isNull(self):
        return 1

    def getDataForm(self):
        return "form"

    def getDataType(self):
        return "type"

    def OperatorBool(self):
        return 0

    def OperatorInt(self):
        return "7"

    def OperatorStr(self):
        return b"text"

    def OperatorRepr(self):
        return "Recorder()"

    def OperatorNeg(self):
        return ("neg",)

    def OperatorAbs(self):
        return ("abs",)


for name in ["Add", "Sub", "Mul", "TrueDiv", "FloorDiv", "Mod", "Pow", "And", "Or", "Xor"]:
    setattr(Recorder, f"Operator{name}", lambda self, other, n=name: (n, other))
    setattr(Recorder, f"Operator{name}R", lambda self, other, n=name: (n + "R", other))
for name in ["LT", "LE", "EQ", "NE", "GT", "GE"]:
    setattr(Recorder, f"Operator{name}", lambda self, other, n=name: (n, other))


@pytest.mark.parametrize("expression,expected", [
    (lambda r: r + 1, ("Add", 1)), (lambda r: 1 + r, ("AddR", 1)),
    (lambda r: r - 1, ("Sub", 1)), (lambda r: 1 - r, ("SubR", 1)),
    (lambda r: r * 1, ("Mul", 1)), (lambda r: 1 * r, ("MulR", 1)),
    (lambda r: r / 1, ("TrueDiv", 1)), (lambda r: 1 / r, ("TrueDivR", 1)),
    (lambda r: r // 1, ("FloorDiv", 1)), (lambda r: 1 // r, ("FloorDivR", 1)),
    (lambda r: r % 1, ("Mod", 1)), (lambda r: 1 % r, ("ModR", 1)),
    (lambda r: r ** 1, ("Pow", 1)), (lambda r: 1 ** r, ("PowR", 1)),
    (lambda r: r & 1, ("And", 1)), (lambda r: 1 & r, ("AndR", 1)),
    (lambda r: r | 1, ("Or", 1)), (lambda r: 1 | r, ("OrR", 1)),
    (lambda r: r ^ 1, ("Xor", 1)), (lambda r: 1 ^ r, ("XorR", 1)),
    (lambda r: r < 1, ("LT", 1)), (lambda r: r <= 1, ("LE", 1)), (lambda r: r == 1, ("EQ", 1)),
    (lambda r: r != 1, ("NE", 1)), (lambda r: r > 1, ("GT", 1)), (lambda r: r >= 1, ("GE", 1)),
    (lambda r: -r, ("neg",)), (lambda r: abs(r), ("abs",)),
])
def test_constant_subclass_operators_reach_its_methods(expression, expected):
    assert expression(Recorder()) == expected


def test_constant_subclass_answers_with_converted_results():
    r = Recorder()
    assert r.is_null() is True
    assert r.form == "form" and r.type == "type"
    assert bool(r) is False and int(r) == 7
    assert str(r) == "text" and repr(r) == "Recorder()"


class Bare(cv.Constant):
    pass


@pytest.mark.parametrize("use,operation", [
    (lambda c: c.is_null(), "isNull"), (lambda c: c.type, "getDataType"), (lambda c: c.form, "getDataForm"),
    (lambda c: bool(c), "OperatorBool"), (lambda c: int(c), "OperatorInt"), (str, "OperatorStr"),
    (repr, "OperatorRepr"), (lambda c: c + 1, "OperatorAdd"), (lambda c: 1 + c, "OperatorAddR"),
    (lambda c: c == 1, "OperatorEQ"), (lambda c: -c, "OperatorNeg"),
])
def test_missing_operations_do_not_fall_back(use, operation):
    with pytest.raises(RuntimeError, match=pure("CorvalithConstant", operation)):
        use(Bare())


def test_operations_that_are_not_overridable_need_an_engine_value():
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        1 in Bare()
    with pytest.raises(cv.InterfaceError):
        len(Bare())


def test_override_results_of_the_wrong_kind():
    class BadText(cv.Constant):
        def OperatorStr(self):
            return 5

    with pytest.raises(RuntimeError):
        str(BadText())

    class Failing(cv.Constant):
        def OperatorStr(self):
            raise KeyError("from python")

    with pytest.raises(KeyError, match="from python"):
        str(Failing())


class Celsius(cv.Scalar):
    def __init__(self, degrees):
        super().__init__()
        self.degrees = degrees

    def getDataType(self):
        return cv.DOUBLE

    def OperatorStr(self):
        return f"{self.degrees} C"

    def OperatorRepr(self):
        return f"Celsius({self.degrees})"

    def toPython(self):
        return self.degrees


def test_scalar_subclass_texts_type_and_python_value():
    c = Celsius(21.5)
    assert str(c) == "21.5 C" and repr(c) == "Celsius(21.5)"
    assert c.type is cv.DOUBLE and str(c.form) == "SCALAR"
    assert c.to_python() == 21.5


def test_scalar_subclass_without_overrides():
    class Plain(cv.Scalar):
        pass

    p = Plain()
    with pytest.raises(RuntimeError, match=pure("CorvalithScalar", "getDataType")):
        p.type
    with pytest.raises(RuntimeError, match=pure("CorvalithConstant", "OperatorStr")):
        str(p)
    with pytest.raises(RuntimeError, match=pure("CorvalithScalar", "toPython")):
        p.to_python()
    with pytest.raises(cv.InterfaceError):
        p + 1  # the operators are the engine's, and nothing is held


class Listing(cv.Vector):
    def toList(self):
        return [1, 2]

    def OperatorRepr(self):
        return "Listing"


def test_vector_subclass_overrides():
    v = Listing()
    assert v.to_list() == [1, 2] and repr(v) == "Listing"
    with pytest.raises(RuntimeError, match=pure("CorvalithVector", "toNumpy")):
        v.to_numpy()
    assert str(v.form) == "VECTOR"


def test_plain_vector_consults_no_override():
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        cv.Vector().to_list()
