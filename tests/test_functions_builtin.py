"""The builtin engine functions as module attributes: one static FunctionDef per
builtin name, present from import on, bound to the engine at every cr_init. The life
cycle runs in fresh interpreters, because the runtime is process-wide."""
import _corvalithcpp as cv
from conftest import run_python


def builtin_attributes():
    return [name for name, value in vars(cv).items()
            if name.startswith("_") and not name.startswith("__") and isinstance(value, cv.FunctionDef)]


def test_every_builtin_name_is_an_attribute_in_name_order():
    names = builtin_attributes()
    assert len(names) == 947
    assert names[:3] == ["_abs", "_accumulate", "_acf"]
    # The order is the byte order of the engine names: "!" sorts before letters.
    assert names.index("_append_") < names.index("_appendTuple_")
    assert names.index("_t3") < names.index("_tTest")
    assert names.index("_isort_") < names.index("_isortTop")
    assert sum(name.endswith("_") for name in names) == 34


def test_attribute_is_the_same_object_on_every_read():
    assert cv._abs is cv._abs
    assert cv._append_ is getattr(cv, "_append_")


def test_life_cycle_of_the_builtin_objects():
    run_python("""
        import _corvalithcpp as cv
        names = [n for n, v in vars(cv).items()
                 if n.startswith("_") and not n.startswith("__") and isinstance(v, cv.FunctionDef)]

        def refusal(call):
            try:
                call()
            except cv.InterfaceError as e:
                return str(e)

        # Imported, not bound: no engine function and the builtin flag clear.
        abs_before = cv._abs
        assert not any(cv.check_builtin_function(getattr(cv, n)) for n in names)
        assert refusal(lambda: cv._abs(-1)) == "Invalid Reference of Object."
        cv.cr_uninit()   # before any start: no object changes
        assert not cv.check_builtin_function(cv._abs)

        cv.pyobjs_init()
        cv.cr_init([])
        assert all(cv.check_builtin_function(getattr(cv, n)) for n in names)
        # The attribute is the static object itself: references taken before the
        # binding call the engine function now.
        assert abs_before is cv._abs and abs_before(-3) == 3
        assert [str(f) for f in (cv._append_, cv._sort_, cv._abs)] == ["append!", "sort!", "abs"]

        # A name the engine lacks: bound all the same, without an engine function.
        missing = [n for n in names if cv.get_function_info(n[1:].replace("_", "!")) is None]
        if missing:
            lacking = getattr(cv, missing[0])
            assert cv.check_builtin_function(lacking)
            assert refusal(lacking) == "Invalid Reference of Object."
            assert refusal(lambda: cv.check_aggregate_function(lacking)) == "Invalid Reference of Object."

        # A Python signature is Python-side metadata: it survives stop and restart.
        import inspect
        signature = inspect.Signature([inspect.Parameter("X", inspect.Parameter.POSITIONAL_OR_KEYWORD)])
        cv._abs.set_meta(signature, None)
        assert cv._abs(X=-4) == 4

        cv.cr_uninit()
        assert all(cv.check_builtin_function(getattr(cv, n)) for n in names)

        cv.pyobjs_init()
        cv.cr_init([])
        cv.cr_init([])   # already started: every name is looked up again
        assert cv._abs(X=-5) == 5
        assert cv._append_ is getattr(cv, "_append_") and str(cv._append_) == "append!"
        print("ok")
    """)


def test_builtin_objects_outlive_the_runtime_at_exit():
    out = run_python("""
        import inspect, _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        cv._sum.set_meta(inspect.signature(lambda X: None), {"x": "X"})
        print(cv._sum(x=cv._global_exec("1 2 3")))
    """)
    assert out.strip() == "6"


def test_builtin_objects_carry_their_call_and_a_one_line_description():
    assert cv._sum.__doc__ == "sum(X)\n\nSum of the values; nulls are skipped."
    assert cv._append_.__doc__.startswith("append!(obj, newData)\n\n")
    for name in builtin_attributes():
        doc = getattr(cv, name).__doc__
        assert doc.endswith(".") and "\n" not in doc.split("\n\n")[-1], name
    # help() documents them as functions, bound or not (a fresh interpreter: not bound yet).
    out = run_python("""
        import pydoc
        import _corvalithcpp as cv
        print(pydoc.render_doc(cv._mavg, renderer=pydoc.plaintext))
        print(pydoc.render_doc(cv._abs, renderer=pydoc.plaintext))
    """)
    assert "_mavg(*args)\n    mavg(X, window, minPeriods)\n    \n    Moving mean." in out
    assert "Absolute value." in out


def test_every_bound_builtin_has_a_description():
    run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        names = [n for n, v in vars(cv).items()
                 if n.startswith("_") and not n.startswith("__") and isinstance(v, cv.FunctionDef)]
        for n in names:
            engine = n[1:].replace("_", "!")
            described = "not available" not in getattr(cv, n).__doc__
            assert described == (cv.get_function_info(engine) is not None), n
    """)
