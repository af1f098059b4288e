"""The MetaCode building context: builders that make engine expressions, and the
context's place on the thread's stack."""
import re
import threading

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


def test_var_waits_for_a_script_running_in_the_session():
    # var defines the name in the session, so it takes its turn like uploads do: it
    # waits while another thread runs script in that session.
    conn = cv.DefaultSessionConnectionImpl.create()
    with conn:
        ctx = cv.MetaCodeContextImpl.create()
    running, release, defined = threading.Event(), threading.Event(), threading.Event()

    def hold():
        running.set()
        release.wait(30)
        return 1

    script = threading.Thread(target=lambda: conn.sql("hold()", vars={"hold": cv.FunctionDef(hold)}))
    script.start()
    try:
        assert running.wait(30)
        builder = threading.Thread(target=lambda: (ctx.var("metaWaits"), defined.set()))
        builder.start()
        assert not defined.wait(0.3)
    finally:
        release.set()
        script.join()
    builder.join()
    assert defined.is_set()
    assert "metaWaits" in T.variable_names(conn.session())


def test_builders_make_metacode_that_evaluates(ctx):
    assert str(ctx.const(1)) == "< 1l >"            # a Python int is a LONG
    assert str(ctx.col("price")) == "< price >"
    assert str(ctx.col("price", qualifier="t")) == "< t.price >"
    assert str(ctx.col_alias(ctx.col("price"), "p")) == "< price as p >"
    assert ctx.parse("1 + 2").eval() == 3
    case = ctx.casewhen([ctx.parse("1 > 2")], [ctx.const(10)], ctx.const(20))
    assert case.eval() == 20


def test_tablejoiner_builds_a_join_that_evaluates(ctx):
    E = cv._global_exec
    E("metaLeft = table(1 2 3 as id, 10 20 30 as x); metaRight = table(2 3 4 as id, 200 300 400 as y)")
    join = ctx.tablejoiner("ej", E("<metaLeft>"), E("<metaRight>"), "id")
    assert str(join) == '< ej(metaLeft, metaRight, "id") >'
    joined = join.eval()
    assert joined.to_pandas().to_dict("list") == {"id": [2, 3], "x": [20, 30], "y": [200, 300]}
    assert len(ctx.tablejoiner("lj", E("metaLeft"), E("metaRight"), "id").eval()) == 3


def test_tablejoiner_resolves_the_join_in_the_connection_session():
    conn = cv.DefaultSessionConnectionImpl.create()
    conn.sql("def myJoin(a, b, on) { return ej(a, b, on) }")
    with conn:
        on_conn = cv.MetaCodeContextImpl.create()
    assert str(on_conn.tablejoiner("myJoin", 1, 2)) == "< myJoin(1l, 2l) >"
    for refused in ("myJoin", "noSuchJoin"):    # myJoin is not known to the default session
        with pytest.raises(RuntimeError, match=re.escape(f"The function [{refused}] is not defined.")):
            cv.MetaCodeContextImpl.create().tablejoiner(refused, 1, 2)


def test_call_builds_a_call_of_the_function_object(ctx):
    times = cv._global_exec("def (a, b) { return a * b }")
    call = ctx.call(times, ctx.parse("2 + 1"), 4)
    assert type(call) is cv.MetaCode
    assert call.eval() == 12


def test_call_of_a_python_callable_or_another_sessions_function_evaluates(ctx):
    call = ctx.call(cv.FunctionDef(lambda x: x + 1), 3)
    assert call.eval() == 4
    conn = cv.DefaultSessionConnectionImpl.create()
    scaled = conn.sql("def scaledElsewhere(x) { return x * 10 }; scaledElsewhere")
    call = ctx.call(scaled, 2)
    assert str(call) == "< scaledElsewhere(2l) >"
    assert call.eval() == 20    # the default session has no function of that name


def test_global_sql_inside_a_metacode_block_runs_on_the_context_connection():
    conn = cv.DefaultSessionConnectionImpl.create()
    with conn:
        ctx = cv.MetaCodeContextImpl.create()
    with ctx:
        cv._global_sql("setInMetaBlock = 6", None)
    assert conn.sql("setInMetaBlock") == 6
    with pytest.raises(RuntimeError):
        cv._global_exec("setInMetaBlock")
