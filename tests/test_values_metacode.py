"""MetaCode: Python operators on engine code build larger engine expressions without
evaluating them; eval evaluates on the current heap or on a connection's."""
import operator
import uuid

import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.fixture
def code():
    return E("<a + 1>")


# Python expression on the code c, the engine expression it must equal
EXPRESSIONS = [
    (lambda c: c + 2, "<(a + 1) + 2l>"),
    (lambda c: 2 + c, "<2l + (a + 1)>"),
    (lambda c: c - 2, "<(a + 1) - 2l>"),
    (lambda c: 2 - c, "<2l - (a + 1)>"),
    (lambda c: c * 2, "<(a + 1) * 2l>"),
    (lambda c: 2 * c, "<2l * (a + 1)>"),
    (lambda c: c / 2, "<(a + 1) \\ 2l>"),
    (lambda c: 2 / c, "<2l \\ (a + 1)>"),
    (lambda c: c // 2, "<(a + 1) / 2l>"),
    (lambda c: 2 // c, "<2l / (a + 1)>"),
    (lambda c: c % 2, "<(a + 1) % 2l>"),
    (lambda c: 2 % c, "<2l % (a + 1)>"),
    (lambda c: c ** 2, "<pow(a + 1, 2l)>"),
    (lambda c: 2 ** c, "<pow(2l, a + 1)>"),
    (lambda c: c < 2, "<(a + 1) < 2l>"),
    (lambda c: c <= 2, "<(a + 1) <= 2l>"),
    (lambda c: c == 2, "<(a + 1) == 2l>"),
    (lambda c: c != 2, "<(a + 1) != 2l>"),
    (lambda c: c > 2, "<(a + 1) > 2l>"),
    (lambda c: c >= 2, "<(a + 1) >= 2l>"),
    (lambda c: c & 2, "<(a + 1) & 2l>"),
    (lambda c: 2 & c, "<2l & (a + 1)>"),
    (lambda c: c | 2, "<(a + 1) | 2l>"),
    (lambda c: 2 | c, "<2l | (a + 1)>"),
    (lambda c: c ^ 2, "<(a + 1) ^ 2l>"),
    (lambda c: 2 ^ c, "<2l ^ (a + 1)>"),
    (lambda c: -c, "<-(a + 1)>"),
    (lambda c: abs(c), "<abs(a + 1)>"),
    (lambda c: (c + 1) * c > E("<b>"), "<((a + 1) + 1l) * (a + 1) > b>"),
]


@pytest.mark.parametrize("build,expected", EXPRESSIONS)
def test_operators_build_expressions(code, build, expected):
    built = build(code)
    assert type(built) is cv.MetaCode
    assert str(built) == str(E(expected))
    assert str(code) == "< a + 1 >"  # the operands do not change


def test_comparisons_build_code_rather_than_answers(code):
    assert type(code == code) is cv.MetaCode
    with pytest.raises(cv.NotSupportedError):
        bool(code == code)


def test_eval_on_the_current_heap_and_on_a_connection():
    assert repr(E("<1 + 2>").eval()) == "Int(3)"
    assert repr(E("<1 + 2>").eval(None)) == "Int(3)"
    # A name no other test gives a variable of this thread's default session.
    name = "held_by_connection_" + uuid.uuid4().hex
    connection = cv.DefaultSessionConnectionImpl.create()
    with connection:
        E(f"{name} = 40")

    class Holder:
        __cv_connection__ = connection

    built = E(f"<{name}>") + 2
    assert repr(built.eval(Holder())) == "Long(42)"
    with pytest.raises(RuntimeError):
        built.eval()  # the variable is the connection's session's only


def test_eval_refuses_objects_without_a_connection():
    class NoConnection:
        __cv_connection__ = None

    class NotAConnection:
        __cv_connection__ = 5

    for holder in (NoConnection(), NotAConnection()):
        with pytest.raises(cv.ProgrammingError, match="Invalid Connection."):
            E("<1>").eval(holder)
    with pytest.raises(AttributeError):
        E("<1>").eval(object())


def test_text_type_and_python_value(code):
    assert repr(code) == "MetaCode(< a + 1 >)"
    assert str(code.type) == "CODE" and str(code.form) == "SCALAR"
    with pytest.raises(cv.NotSupportedError, match="Cannot convert a MetaCode to python object."):
        code.to_python()
    with pytest.raises(TypeError):
        cv.MetaCode()


def test_calls_and_columns_build_code_inside_a_metacode_context():
    T = cv._values_testing
    add_to = E("def addTo(a, b = 10) { return a + b }; addTo")
    trades = T.table(["price"], [E("1.5 2.5")], "trades")
    call, column = T.in_meta_code_context(lambda: (add_to(1, 2), trades.price))
    assert type(call) is cv.MetaCode and str(call) == "< addTo(1l, 2l) >"
    assert type(column) is cv.MetaCode and str(column) == "< trades.price >"
    assert repr(call.eval()) == "Long(3)"
    # Outside the context the same expressions compute.
    assert repr(add_to(1, 2)) == "Long(3)" and type(trades.price) is cv.Vector
