"""Sessions from Python: running script, calling functions by name, defining and
undefining variables, in a Session object and in the calling thread's current
session through the _global_* functions."""
import threading

import pytest

import _corvalithcpp as cv
from conftest import run_python

T = cv._runtime_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()

NON_STRING_KEY = "non-string key in upload dictionary is not allowed."


def test_each_session_object_has_its_own_engine_session():
    a, b = cv.Session(), cv.Session()
    assert cv._runtime_testing.session_id(a) != cv._runtime_testing.session_id(b)


@pytest.mark.parametrize("call,operation", [
    (lambda s: s.exec("1"), "exec"),
    (lambda s: s.call("abs", 1), "call"),
    (lambda s: s.variable({"a": 1}), "vars"),
    (lambda s: s.undef("a"), "undef"),
])
def test_python_subclass_must_define_each_operation_it_uses(call, operation):
    class Incomplete(cv.Session):
        pass

    with pytest.raises(RuntimeError, match=f'Tried to call pure virtual function "CorvalithSession::{operation}"'):
        call(Incomplete())


def test_python_subclass_operations_call_the_methods_named_like_the_native_ones():
    class Recording(cv.Session):
        def exec(self, script, vars):
            return ("exec", script, vars)

        def vars(self, variables):
            return True

    s = Recording()
    assert cv.Session.exec(s, "x + 1") == ("exec", "x + 1", None)   # through the native method
    assert s.variable({"a": 1}) is True                             # Python `variable` is native `vars`


@pytest.mark.parametrize("upload", [
    lambda d: cv.Session().variable(d),
    lambda d: cv._global_vars(d),
])
@pytest.mark.parametrize("variables", [{1: 2}, {None: 1}, {(1,): 2}])
def test_variable_names_must_be_text(upload, variables):
    with pytest.raises(cv.ProgrammingError, match=NON_STRING_KEY) as info:
        upload(variables)
    assert isinstance(info.value, cv.DatabaseError) and isinstance(info.value, cv.Error)


@pytest.mark.parametrize("call", [
    lambda: cv.Session().variable([("a", 1)]),
    lambda: cv.Session().undef(1),
    lambda: cv._global_vars("a"),
    lambda: cv._global_sql(script="1", vars=None),     # positional only
    lambda: cv._global_sql("1"),                       # both arguments are required
    lambda: cv._global_call(),
])
def test_arguments_of_the_wrong_kind_are_refused(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call", [
    lambda: cv.Session().call("noSuchFunctionAnywhere"),
    lambda: cv._global_call("noSuchFunctionAnywhere"),
])
def test_calling_an_unknown_function_raises_database_error(call):
    with pytest.raises(cv.DatabaseError, match=r"The function \[noSuchFunctionAnywhere\] is not defined."):
        call()
    with pytest.raises(cv.DatabaseError):       # the session is usable afterwards
        call()


def test_a_call_by_name_puts_the_session_output_back(capfd):
    s = cv.Session()
    with pytest.raises(cv.DatabaseError):
        s.call("noSuchFunctionAnywhere")
    s.exec("print('after a failed call')")
    assert s.call("add", 1, 2) == 3
    s.exec("print('after a call')")
    assert capfd.readouterr().out.splitlines() == ["after a failed call", "after a call"]


def test_undefining_an_unknown_name_does_nothing():
    cv.Session().undef("neverDefined")
    cv._global_undef("neverDefined")


@pytest.mark.parametrize("session,names", [
    (lambda: cv.Session(), lambda s: T.variable_names(s)),
    (lambda: None, lambda s: T.variable_names()),
])
def test_variables_are_defined_all_or_none_and_undefined(session, names):
    s = session()
    upload = s.variable if s else cv._global_vars
    undef = s.undef if s else cv._global_undef
    before = names(s)
    assert upload({"sessionTestA": 1, b"sessionTestB": 2.5}) is True
    assert names(s) == before + ["sessionTestA", "sessionTestB"]
    for refused, error in [({"sessionTestC": 1, 2: 3}, cv.ProgrammingError),
                           ({"sessionTestC": 1, "not a name": 3}, RuntimeError),
                           ({"sessionTestC": 1, "sessionTestD": object()}, cv.DataError)]:
        with pytest.raises(error):
            upload(refused)
        assert names(s) == before + ["sessionTestA", "sessionTestB"]
    undef("sessionTestA")
    undef(b"sessionTestB")
    assert names(s) == before


@pytest.mark.parametrize("session", [lambda: cv.Session(), lambda: None])
def test_undef_leaves_a_variable_holding_a_function_which_script_undef_drops(session):
    import gc
    import weakref
    s = session()
    upload = s.variable if s else cv._global_vars
    undef = s.undef if s else cv._global_undef
    run = s.exec if s else cv._global_exec

    class Callable:
        def __call__(self):
            return 7
    target = Callable()
    kept = weakref.ref(target)
    upload({"heldFunction": cv.FunctionDef(target)})
    del target
    undef("heldFunction")
    assert run("heldFunction()") == 7
    run("undef(`heldFunction)")
    gc.collect()
    assert kept() is None
    with pytest.raises(RuntimeError):
        run("heldFunction()")

    upload({"heldFunction": cv.FunctionDef(lambda: 1)})
    upload({"heldFunction": 1})
    undef("heldFunction")
    with pytest.raises(RuntimeError):
        run("heldFunction")


def test_call_returns_the_function_value():
    s = cv.Session()
    assert s.call("add", 2, 3) == 5
    assert cv._global_call("add", 2, 3) == 5


def test_exec_with_and_without_vars():
    s = cv.Session()
    assert s.exec("1 + 2") == 3
    assert s.exec("x + 1", {"x": 1}) == 2
    with pytest.raises(RuntimeError):
        s.exec("x")                               # the binding was for that run only
    assert s.exec(scripts="y * 2", vars={"y": 4}) == 8
    assert cv._global_exec(script="z + 1", vars={"z": 1}) == 2


def test_variables_defined_by_upload_are_seen_by_script_until_undefined():
    s = cv.Session()
    assert s.variable({"a": 1, b"b": 2})
    assert s.exec("a + b") == 3
    s.undef("a")
    with pytest.raises(RuntimeError):
        s.exec("a")
    with pytest.raises(cv.ProgrammingError, match=NON_STRING_KEY):
        s.variable({"c": 1, 2: 3})
    with pytest.raises(RuntimeError):
        s.exec("c")                               # nothing was defined


def test_sessions_are_independent():
    a, b = cv.Session(), cv.Session()
    a.exec("onlyInA = 1")
    with pytest.raises(RuntimeError):
        b.exec("onlyInA")


def test_call_of_a_function_that_writes_no_value_returns_void():
    s = cv.Session()
    s.exec("def nothing() {}")
    assert s.call("nothing").is_null()


def test_each_thread_has_its_own_default_session():
    cv._global_exec("mainThreadOnly = 1")
    seen = {}

    def worker():
        try:
            cv._global_exec("mainThreadOnly")
            seen["visible"] = True
        except RuntimeError:
            seen["visible"] = False
        cv._global_exec("workerOnly = 2")
        seen["own"] = cv._global_exec("workerOnly")

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert seen == {"visible": False, "own": 2}
    with pytest.raises(RuntimeError):
        cv._global_exec("workerOnly")


def test_concurrent_calls_on_one_session_keep_their_own_results():
    s = cv.Session()
    results = {}

    def worker(i):
        results[i] = [s.call("add", i, k) for k in range(200)]

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {i: [i + k for k in range(200)] for i in range(8)}



def test_threads_sharing_a_session_take_turns():
    # Several threads run script, uploads and undefines on one Session and one
    # connection. Each run must find the session as it left it; without turns the
    # session's variables are changed at once and the process may crash, hence the
    # fresh interpreter.
    out = run_python("""
        import threading, _corvalithcpp as cv
        cv.pyobjs_init()
        s, conn = cv.Session(), cv.DefaultSessionConnectionImpl.create()
        loop = "x{i} = 0; for (j in 1..100) {{ x{i} = x{i} + j; tmp{i} = dict(`a`b, 1 2); undef(`tmp{i}) }}; x{i}"
        errors = []
        def worker(i):
            try:
                for k in range(40):
                    s.variable({f"up{i}": k})
                    assert s.exec(loop.format(i=i) + f" + up{i}") == 5050 + k
                    s.undef(f"up{i}")
                    assert conn.sql(loop.format(i=i)) == 5050
                    with conn:
                        assert cv._global_exec(f"x{i}") == 5050
            except Exception as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(errors, sorted(n for n in cv._runtime_testing.variable_names(s) if n.startswith("up")))
    """)
    assert out.strip() == "[] []"
