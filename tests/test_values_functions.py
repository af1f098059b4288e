"""Function objects: engine functions called from Python (positions, keywords through
the Python signature, defaults, errors), functions from Python callables and from
script code, partial application, use as methods, and Python callables called by
engine script and from engine threads."""
import threading

import pytest

import _corvalithcpp as cv

E = cv._global_exec
T = cv._values_testing
R = cv._runtime_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def test_engine_functions_arrive_as_function_objects():
    f = E("def addTo(a, b = 10) { return a + b }; addTo")
    assert type(f) is cv.FunctionDef and isinstance(f, cv.Scalar)
    assert repr(f) == "FunctionDef(addTo)" and str(f.type) == "FUNCTIONDEF" and str(f.form) == "SCALAR"
    assert f.to_python() is f
    assert repr(f(1, 2)) == "Long(3)"
    assert repr(f(1)) == "Long(11)"  # no signature: the engine applies its own default


def test_a_function_object_without_signature_takes_no_keywords():
    f = E("def addTo(a, b = 10) { return a + b }; addTo")
    with pytest.raises(TypeError, match="keyword"):
        f(1, b=2)
    with pytest.raises(TypeError, match="takes at most 2 positional arguments"):
        f(1, 2, 3)


def test_function_from_python_callable():
    f = cv.FunctionDef(lambda a, b=2: a * 10 + b, name="combine")
    assert repr(f) == "FunctionDef(combine)"
    assert repr(f(1)) == "Long(12)"            # the Python default
    assert repr(f(1, 5)) == "Long(15)"
    assert repr(f(b=3, a=4)) == "Long(43)"     # keywords become positions
    assert repr(E("f(1)", {"f": f})) == "Long(12)"  # the engine function has the default too
    with pytest.raises(TypeError, match="unexpected keyword argument 'c'"):
        f(1, c=3)
    with pytest.raises(TypeError, match="too many positional arguments"):
        f(1, 2, 3)
    with pytest.raises(cv.ProgrammingError, match="^combine missing 1 required positional arguments: a$"):
        f(b=3)
    assert repr(cv.FunctionDef(lambda: 1)) == "FunctionDef(<lambda>)"
    named = cv.FunctionDef(lambda x: x, name="named", aggregation=True)
    assert repr(named) == "FunctionDef(named)" and cv.check_aggregate_function(named)
    # name and aggregation are keyword-only
    for positional in (("named",), ("named", True)):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            cv.FunctionDef(lambda x: x, *positional)


def test_missing_arguments_are_listed_in_byte_order():
    f = cv.FunctionDef(lambda x, a: x, name="g")
    with pytest.raises(cv.ProgrammingError, match="^g missing 2 required positional arguments: a, x$"):
        f()


def test_keyword_only_and_variadic_keyword_parameters_are_engine_parameters():
    f = cv.FunctionDef(lambda a, *, k=1: a * 10 + k)
    assert repr(f(7)) == "Long(71)" and repr(f(7, k=2)) == "Long(72)"
    assert repr(E("f(7, 3)", {"f": f})) == "Long(73)"  # the engine passes k by position
    g = cv.FunctionDef(lambda a, **kw: ",".join(f"{k}={v.to_python()}" for k, v in sorted(kw.items())))
    assert g(1).to_python() == "" and g(1, z=2, y=3).to_python() == "y=3,z=2"
    assert E("g(1, dict(`q`x, 5 6))", {"g": g}).to_python() == "q=5,x=6"  # **kw takes a dictionary
    with pytest.raises(cv.DataError, match=r"\*\*kw must be a dictionary with string keys"):
        E("g(1, 5)", {"g": g})
    required = cv.FunctionDef(lambda a, *, j=1, k: a + j + k, name="req")
    assert repr(required(1, k=2)) == "Long(4)"
    with pytest.raises(cv.ProgrammingError, match="req missing required keyword-only arguments: k"):
        required(1, j=2)
    # With *args, further positions go to it and keywords cannot reach the engine.
    v = cv.FunctionDef(lambda a, *rest, k=1: a)
    with pytest.raises(TypeError, match="no positional parameter takes: \\['k'\\]"):
        v(7, k=2)


def test_variadic_python_callables_take_any_number_of_arguments():
    total = cv.FunctionDef(lambda first, *rest: first + sum(r.to_python() for r in rest))
    assert repr(total(1)) == "Long(1)"
    assert repr(total(1, 2, 3, 4)) == "Long(10)"
    assert repr(E("f(1, 2, 3)", {"f": total})) == "Long(6)"


def test_function_from_script_code():
    f = cv.FunctionDef("def (x, y = 3) { return x * y }")
    assert repr(f(2)) == "Long(6)" and repr(f(2, 4)) == "Long(8)" and repr(f(x=5)) == "Long(15)"
    import inspect
    params = list(T.signature(f).parameters.values())
    assert [p.name for p in params] == ["x", "y"]
    assert params[0].default is inspect.Parameter.empty
    assert type(params[1].default) is cv.Void and params[1].default.is_default()
    assert repr(cv.FunctionDef("x -> x + 1")(cv.Int(1))) == "Int(2)"


def test_changing_a_script_functions_result_changes_nothing_it_returns_later():
    # The functions return vector literals of their code: Python changes what one call
    # gave (in place, through the engine's append!), later calls give the literal.
    s = cv.Session()
    s.exec("def literalResult() { return 1 2 3 }; def literalInside() { return [1 2 3, 4] }")
    append = s.exec("append!")
    as_object = cv.FunctionDef("def () { return 1 2 3 }")
    for call in (lambda: s.exec("literalResult()"), as_object):
        got = call()
        append(got, 7)
        assert got.to_list() == [1, 2, 3, 7]
        assert call().to_list() == [1, 2, 3]
    inside = s.exec("literalInside()")
    append(inside[0], 8)
    assert s.exec("literalInside()[0]").to_list() == [1, 2, 3]


def test_code_that_defines_no_function_is_refused():
    with pytest.raises(cv.ProgrammingError, match="Invalid user defined function code."):
        cv.FunctionDef("1 + 2")
    with pytest.raises(RuntimeError):
        cv.FunctionDef("def (x) {")  # the engine's syntax error


def test_sequential_flag_of_script_functions():
    f = cv.FunctionDef("def (x) { return x }", state=True)
    assert T.is_sequential(f)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        cv.FunctionDef("def (x) { return x }", True)  # state is keyword-only
    assert not T.is_sequential(cv.FunctionDef("def (x) { return x }"))
    assert not T.is_sequential(cv.FunctionDef("def (x) { return x }", state=None))


def test_partial_application():
    f = cv.FunctionDef(lambda a, b, c: a * 100 + b * 10 + c)
    fixed_a_c = cv.create_partial(f, 1, c=3)
    assert type(fixed_a_c) is cv.FunctionDef
    assert [p for p in T.signature(fixed_a_c).parameters] == ["b"]
    assert repr(fixed_a_c(2)) == "Long(123)" and repr(fixed_a_c(b=5)) == "Long(153)"
    fixed_a = cv.create_partial(f, 1)
    assert [p for p in T.signature(fixed_a).parameters] == ["b", "c"]
    assert repr(fixed_a(2, 3)) == "Long(123)"
    assert repr(E("g(4, 5)", {"g": fixed_a})) == "Long(145)"
    scripted = cv.create_partial(cv.FunctionDef("def (x, y = 3) { return x * y }"), 2)
    assert list(T.signature(scripted).parameters) == ["y"]
    assert repr(scripted()) == "Long(6)" and repr(scripted(5)) == "Long(10)"


def test_partial_application_refusals():
    with pytest.raises(cv.NotSupportedError, match="unsupport keyword_only param."):
        cv.create_partial(cv.FunctionDef(lambda a, *, k: a), 1)
    with pytest.raises(cv.NotSupportedError, match="unsupport create PartialFunctionDef with \\*\\*kwargs."):
        cv.create_partial(cv.FunctionDef(lambda a, **kw: a), 1)
    with pytest.raises(TypeError):
        cv.create_partial(lambda a: a, 1)


def test_partial_application_of_functions_without_python_signature():
    # Builtins and functions made by script are bound through their engine parameters.
    cv.cr_init([])  # binds the builtin function objects
    add10 = cv.create_partial(cv._add, 10)
    assert type(add10) is cv.FunctionDef and list(T.signature(add10).parameters) == ["Y"]
    assert repr(add10(5)) == "Long(15)" and repr(add10(Y=1)) == "Long(11)"
    returned = E("def h(x, y = 2) { return x * y }; h")
    fixed = cv.create_partial(returned, 10)
    assert list(T.signature(fixed).parameters) == ["y"]
    assert repr(fixed()) == "Long(20)" and repr(fixed(3)) == "Long(30)"
    assert repr(cv.create_partial(returned, y=5)(2)) == "Long(10)"
    assert repr(cv.create_partial(E("def (a, b) { return a - b }"), 10)(3)) == "Long(7)"
    moving = cv.create_partial(cv._mavg, [1, 2, 3, 4])  # an optional parameter stays optional
    assert str(moving(2)) == "[,1.5,2.5,3.5]"
    joined = cv.create_partial(cv._print)  # a variadic builtin keeps *args
    assert [p.kind for p in T.signature(joined).parameters.values()][-1] == 2
    partial_kw = cv.create_partial(cv.FunctionDef(lambda a, *, k: a * 10 + k), 1, 2)
    assert repr(partial_kw()) == "Long(12)"  # the keyword-only parameter bound by position


def test_set_meta_signature_and_keyword_aliases():
    import inspect
    f = E("def scaled(x, factor) { return x * factor }; scaled")
    sig = inspect.Signature([inspect.Parameter("x", 1), inspect.Parameter("factor", 1)])
    f.set_meta(sig, {"times": "factor"})
    assert repr(f(2, times=3)) == "Long(6)"
    assert repr(f(times=4, x=1)) == "Long(4)"
    f.set_meta(sig, None)  # keeps the aliases
    assert repr(f(2, times=5)) == "Long(10)"
    assert repr(f(2, factor=10, times=3)) == "Long(6)"  # the alias wins over its name
    fixed = cv.create_partial(f, times=3)  # a partial application takes the alias too
    assert list(T.signature(fixed).parameters) == ["x"] and repr(fixed(2)) == "Long(6)"
    with pytest.raises(Exception):
        f.set_meta(sig, {"times": 1})
    assert repr(f(2, times=5)) == "Long(10)"  # a refused map changes nothing
    with pytest.raises(AttributeError):
        f.set_meta(None, None)


def test_default_voids_at_the_end_are_not_passed():
    import inspect
    f = E("def addTo(a, b = 10) { return a + b }; addTo")
    sig = inspect.Signature([inspect.Parameter("a", 1), inspect.Parameter("b", 1, default=cv.Void.DFLT_VALUE)])
    f.set_meta(sig, None)
    assert repr(f(1)) == "Long(11)" and repr(f(1, 2)) == "Long(3)" and repr(f(a=1)) == "Long(11)"


def test_function_objects_as_methods():
    class Holder:
        first = cv.FunctionDef(lambda me, x: x)

    method = Holder.__dict__["first"].__get__(None, Holder)
    assert repr(method(5)) == "Long(5)"
    f = cv.FunctionDef(lambda me, x: x * 2)
    bound = f.__get__(None, object)
    del f
    assert repr(bound(4)) == "Long(8)"  # the bound callable keeps its function


def test_function_objects_accept_attributes():
    f = cv.FunctionDef(lambda: 1)
    f.note = "x"
    assert f.note == "x"
    with pytest.raises(AttributeError):
        cv.Int(1).note = "x"


def test_python_callable_called_by_engine_script():
    calls = []

    def twice(x):
        calls.append(repr(x))
        return x * 2

    f = cv.FunctionDef(twice, name="twice")
    assert repr(E("f(21)", {"f": f})) == "Long(42)"
    assert repr(E("f(1 2 3)", {"f": f})) == "Vector([2,4,6], type=LONG)"
    assert calls == ["Int(21)", "Vector([1,2,3], type=INT)"]


def test_python_callable_called_again_with_a_dictionary_sees_its_current_entries():
    seen, objects = [], []

    def record(d, n):
        objects.append(d)
        seen.append((sorted((k, v.to_python()) for k, v in d.items()), n.to_python()))

    f = cv.FunctionDef(record, name="record")
    E('d = dict(["a"], [1]); f(d, 1); d["a"] = 2; d["b"] = 3; f(d, 2); f(dict(["c"], [4]), 3); f(d, 4)', {"f": f})
    assert seen == [([("a", 1)], 1), ([("a", 2), ("b", 3)], 2), ([("c", 4)], 3), ([("a", 2), ("b", 3)], 4)]
    # An object kept from a call shows its dictionary as it is now.
    assert sorted(k for k, _ in objects[0].items()) == ["a", "b"]


def test_python_callable_sees_the_heap_of_the_engine_call():
    s = cv.Session()
    seen = []
    f = cv.FunctionDef(lambda x: seen.append(R.current_session_id()) or x)
    depth = R.context_depth()
    s.exec("f(1)", {"f": f})
    assert seen == [R.session_id(s)] and R.current_session_id() != R.session_id(s)
    assert R.context_depth() == depth


def test_exceptions_of_python_callables_reach_the_caller_and_leave_the_stack():
    def boom(x):
        raise KeyError("bad")

    depth = R.context_depth()
    with pytest.raises(KeyError, match="bad"):
        E("g(1)", {"g": cv.FunctionDef(boom)})
    assert R.context_depth() == depth


def test_python_callable_called_from_an_engine_thread():
    threads = []

    def add(a, b):
        threads.append(threading.get_ident())
        return a + b

    assert repr(T.call_on_engine_thread(cv.FunctionDef(add), [cv.Int(1), cv.Int(2)])) == "Int(3)"
    assert threads and threads[0] != threading.get_ident()
    with pytest.raises(RuntimeError, match="nope"):
        T.call_on_engine_thread(cv.FunctionDef(lambda a: (_ for _ in ()).throw(ValueError("nope"))), [cv.Int(1)])


def test_python_callables_count_as_compiled_functions():
    assert E("isJIT(f)", {"f": cv.FunctionDef(lambda x: x)}).to_python() is True
    assert E("isJIT(def (x) { return x })").to_python() is False


def test_python_callables_refuse_serialization_and_copies():
    f = cv.FunctionDef(lambda x: x)
    with pytest.raises(cv.NotSupportedError, match="unsupport getInstance of PythonFunctionDef."):
        T.instance_of(f)


def test_calling_objects_without_engine_function():
    empty = T.empty_function()
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        empty()
    with pytest.raises(cv.InterfaceError):
        str(empty)


def test_python_code_waits_for_a_shared_table_without_blocking_engine_threads():
    # An engine thread holds the shared table's lock and calls Python; meanwhile Python
    # code copies the table, which needs that lock. The Python side must wait for the
    # table without the interpreter lock, or neither thread could go on. Run in a child
    # interpreter so that a hang fails the test instead of stopping the run.
    import subprocess
    import sys
    import textwrap
    import os
    from conftest import MODULE_DIR, ROOT
    code = textwrap.dedent("""
        import copy
        import _corvalithcpp as cv
        cv.pyobjs_init()
        E = cv._global_exec
        t = cv._values_testing.table(["a"], [E("1 2 3")], "lockedTable")
        t.share("lockedTable")
        ran = []
        f = cv.FunctionDef(lambda: ran.append(1))
        seen = cv._values_testing.call_holding_table_lock(t, f, lambda: str(copy.copy(t).a))
        print(seen, ran)
    """)
    out = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=dict(os.environ, PYTHONPATH=MODULE_DIR),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[1,2,3] [1]"


def test_engine_values_holding_python_callables_at_interpreter_exit():
    # The engine keeps the function in a session variable past the end of the script;
    # the process must end cleanly.
    from conftest import run_python
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        f = cv.FunctionDef(lambda x: x + 1)
        cv._global_vars({"kept": f})
        print(cv._global_exec("kept(1)"))
    """)
    assert out.strip() == "2"


# ---- garbage collection ----------------------------------------------------------------------

class _Owner:
    """An object that a function object reaches back to through its callable."""

    def method(self, x):
        return x


def _partial_of(owner):
    return cv.create_partial(cv.FunctionDef(lambda a, b: (owner, a + b)[1], name="add"), 1)


def _adder(owner):
    return cv.FunctionDef(lambda a, b: (owner, a + b)[1], name="add")


def _sharing(make):
    """The function object `f` of an owner with the objects `make(f)` gives, which share
    its engine function: the owner holds them all."""
    def made(owner):
        f = _adder(owner)
        return (f, *make(f))
    return made


@pytest.mark.parametrize("make", [
    lambda owner: cv.FunctionDef(lambda x: (owner, x)[1], name="f"),
    lambda owner: cv.FunctionDef(owner.method, name="method"),
    _partial_of,
    lambda owner: cv.create_partial(cv.create_partial(cv.FunctionDef(lambda a, b, c: owner, name="three"), 1), 2),
    _sharing(lambda f: [E("f{1}", {"f": f})]),
    _sharing(lambda f: [cv.create_partial(f, 1)]),
    _sharing(lambda f: [p := cv.create_partial(f, 1), E("p{}", {"p": p}), E("p{}", {"p": p})]),
    _sharing(lambda f: [E("each{f, 1}", {"f": f})]),
    _sharing(lambda f: [E("f", {"f": f}), E("f", {"f": f})]),
    lambda owner: cv.subscribe_impl_with_conn(None, "t", "a", lambda x: (owner, x)[1]),
    _sharing(lambda f: [cv.subscribe_impl_with_conn(None, "t", "a", f, filter=E("f{1}", {"f": f}))]),
], ids=["closure", "bound method", "partial", "partial of a partial", "a function and the engine's partial of it",
        "a function and a partial of it", "a partial and partials of it", "a function fixed in a partial",
        "objects over one function", "a subscription's handler", "a subscription's handler and filter"])
def test_a_cycle_through_a_function_object_is_collected(make):
    import gc
    import weakref
    owner = _Owner()
    owner.f = make(owner)
    gone = weakref.ref(owner)
    del owner
    gc.collect()
    assert gone() is None


def test_a_kept_exception_of_a_python_callable_frees_its_owner_once_the_function_object_goes():
    # The exception's traceback holds the caller's frame, which holds the function object
    # whose callable holds the owner that keeps the exception.
    import gc
    import weakref

    class Keeper:
        def __init__(self):
            self.errors = []

        def callback(self, x):
            try:
                raise ValueError("kept")
            except ValueError as e:
                self.errors.append(e)
            return x

        def run(self):
            f = cv.FunctionDef(self.callback, name="callback")
            return E("f(1)", {"f": f})

    keeper = Keeper()
    assert keeper.run().to_python() == 1
    gone = weakref.ref(keeper)
    del keeper
    gc.collect()
    assert gone() is None


def test_the_collector_leaves_python_callables_that_the_engine_still_holds():
    # Function objects in cycles are collected while the engine still holds their
    # functions (a session variable, an engine vector, a partial application): the engine
    # calls them afterwards, and they still reach their callables.
    from conftest import run_python
    out = run_python("""
        import gc
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])

        class Node:
            pass

        def cycle(make):
            node = Node()
            node.f = cv.FunctionDef(make(node), name="f")
            return node

        def shared(make):
            # The node holds a function object and the engine's partial application of it.
            node = cycle(make)
            node.p = cv._global_exec("f{1}", {"f": node.f})
            return node

        held = cycle(lambda node: lambda x: (node, x + 1)[1])
        cv._global_vars({"kept": held.f})
        in_vector = cycle(lambda node: lambda x: (node, x * 10)[1])
        vector = cv.create_any_vector(1, 1, in_vector.f)
        partial_target = cycle(lambda node: lambda a, b: (node, a - b)[1])
        partial = cv.create_partial(partial_target.f, 100)
        partial_held = shared(lambda node: lambda a, b: (node, a * 100 + b)[1])
        cv._global_vars({"keptPartial": partial_held.p})
        function_held = shared(lambda node: lambda a, b: (node, a * 1000 + b)[1])
        function_vector = cv.create_any_vector(1, 1, function_held.f)
        del held, in_vector, partial_target, partial_held, function_held
        for _ in range(3):
            gc.collect()
        print(cv._global_exec("kept(1)"), vector[0](2), partial(1), cv._global_exec("keptPartial(2)"),
              function_vector[0](3, 4))
    """)
    assert out.split() == ["2", "20", "99", "102", "3004"]
