"""The MetaCode building context: builders that make engine expressions, and the
context's place on the thread's stack."""
import re

import pytest

import _corvalithcpp as cv

T = cv._runtime_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.fixture
def ctx():
    return cv.MetaCodeContextImpl.create()


def test_create_captures_the_current_connection_and_does_not_enter():
    conn = cv.DefaultSessionConnectionImpl.create()
    T.current_session_id()                       # the stack exists
    depth = T.context_depth()
    with conn:
        ctx = cv.MetaCodeContextImpl.create()
        assert T.context_depth() == depth + 1
    assert isinstance(ctx, cv.ContextImpl)
    with ctx as entered:
        assert entered is ctx
        assert T.current_session_id() == T.connection_session_id(conn)


@pytest.mark.parametrize("build,error,message", [
    (lambda c: c.call(1, 2), RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    (lambda c: c.casewhen([1], [2], 3), cv.DataError, "casewhen takes MetaCode or engine values as conditions, not int."),
    (lambda c: c.casewhen((1,), (2,), 3), TypeError, "incompatible function arguments"),
    (lambda c: c.col("a", "t"), TypeError, "incompatible function arguments"),   # the qualifier is keyword-only
    (lambda c: c.col(name="1bad"), RuntimeError, "sqlCol: [1bad] is not a valid column name."),
    (lambda c: c.parse("1 +"), RuntimeError, "line 1"),
])
def test_builders_refuse_what_they_cannot_build(ctx, build, error, message):
    with pytest.raises(error, match=re.escape(message)):
        build(ctx)


def test_var_defines_an_unknown_name_as_void_once(ctx):
    conn = cv.DefaultSessionConnectionImpl.create()
    with conn:
        ctx = cv.MetaCodeContextImpl.create()
    before = T.variable_names(conn.session())
    ref = ctx.var("metaVar")
    assert T.variable_names(conn.session()) == before + ["metaVar"]
    ctx.var("metaVar")
    assert T.variable_names(conn.session()) == before + ["metaVar"]
    assert str(ref) == "< metaVar >"


def test_builders_make_metacode_that_evaluates(ctx):
    assert str(ctx.const(1)) == "< 1l >"            # a Python int is a LONG
    assert str(ctx.col("price")) == "< price >"
    assert str(ctx.col("price", qualifier="t")) == "< t.price >"
    assert str(ctx.col_alias(ctx.col("price"), "p")) == "< price as p >"
    assert ctx.parse("1 + 2").eval() == 3
    case = ctx.casewhen([ctx.parse("1 > 2")], [ctx.const(10)], ctx.const(20))
    assert case.eval() == 20
