"""Compiled functions as compiled callers reach them: the compiled entry of script
functions declared `@jit def` and of Python callables, the values it hands the callee,
and the errors that come back through it."""
import pytest

import _corvalithcpp as cv

E = cv._global_exec
T = cv._values_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def test_a_python_callback_sees_engine_values_with_nulls_and_the_same_object():
    seen = {}

    def callback(a, b, c, d):
        seen.update(a=a, b=b, c=c)
        d["touched"] = 1
        return d

    target = E("dict(STRING, ANY)")
    result, same = T.call_compiled_entry(cv.FunctionDef(callback, name="callback"), target)
    assert type(seen["a"]) is cv.Int and seen["a"] == 5
    assert type(seen["b"]) is cv.Double and seen["b"].is_null()
    assert type(seen["c"]) is cv.Bool and seen["c"].is_null()
    assert same  # the very dictionary went in and came back
    assert int(target["touched"]) == 1


def test_a_script_callback_sees_the_same_values():
    f = E('@jit def (a, b, c, mutable d) { d["a"] = a; d["b"] = isNull(b); d["c"] = isNull(c); '
          'd["types"] = typestr(a) + " " + typestr(b) + " " + typestr(c); return d }')
    target = E("dict(STRING, ANY)")
    _, same = T.call_compiled_entry(f, target)
    assert same
    assert int(target["a"]) == 5 and bool(target["b"]) and bool(target["c"])
    assert str(target["types"]) == "INT DOUBLE BOOL"


def test_errors_raised_in_a_callback_come_back_unchanged():
    raised = []

    def callback(a, b, c, d):
        raised.append(ValueError("bad value in callback"))
        raise raised[-1]

    with pytest.raises(ValueError, match="bad value in callback") as caught:
        T.call_compiled_entry(cv.FunctionDef(callback, name="callback"), E("dict(STRING, ANY)"))
    assert caught.value is raised[0]

    thrower = E('@jit def (a, b, c, d) { throw "no trade today " + string(a) }')
    with pytest.raises(Exception, match="no trade today 5"):
        T.call_compiled_entry(thrower, E("dict(STRING, ANY)"))


@pytest.mark.parametrize("script", ["def (a, b, c, d) { return a }", "abs", "def (a, b) { return a }{1}"])
def test_functions_that_are_not_compiled_have_no_entry(script):
    with pytest.raises(cv.DataError, match="no compiled entry"):
        T.call_compiled_entry(E(script), E("dict(STRING, ANY)"))


@pytest.fixture
def pooled_message():
    msg = E('d = dict(STRING, ANY); d["lastPrice"] = 10.5; d["symbol"] = "A"; d')
    T.mark_pooled(msg)
    return msg


def test_values_read_from_a_pooled_message_are_snapshots(pooled_message):
    price = pooled_message["lastPrice"]
    T.rewrite_double(pooled_message, "lastPrice", 11.25)
    assert price.to_python() == 10.5
    assert pooled_message["lastPrice"].to_python() == 11.25


def test_a_pooled_message_passed_to_a_callback_is_the_live_object(pooled_message):
    seen = []

    def callback(a, b, c, msg):
        seen.append(msg["lastPrice"].to_python())
        msg["seenBy"] = "callback"  # the producer's own dictionary
        return msg

    returned, same = T.call_compiled_entry(cv.FunctionDef(callback, name="callback"), pooled_message)
    assert seen == [10.5]
    assert str(pooled_message["seenBy"]) == "callback"
    # What the callback hands back is the message as it was, no longer the producer's.
    T.rewrite_double(pooled_message, "lastPrice", 11.25)
    assert not same and returned["lastPrice"].to_python() == 10.5 and str(returned["seenBy"]) == "callback"


@pytest.mark.parametrize("keep", [
    lambda kept, msg: kept.append(msg),
    lambda kept, msg: kept.append({"held": msg}),
    lambda kept, msg: kept.append(lambda: msg),
], ids=["list", "dict", "closure"])
def test_a_pooled_message_a_callback_keeps_stays_as_it_was(pooled_message, keep):
    kept = []

    def callback(a, b, c, msg):
        keep(kept, msg)

    T.call_compiled_entry(cv.FunctionDef(callback, name="callback"), pooled_message)
    T.rewrite_double(pooled_message, "lastPrice", 11.25)
    (held,) = kept
    held = held["held"] if isinstance(held, dict) else held() if callable(held) else held
    assert held["lastPrice"].to_python() == 10.5 and pooled_message["lastPrice"].to_python() == 11.25
    # A message kept nowhere stays the producer's: the next call sees it live.
    seen = []
    T.call_compiled_entry(cv.FunctionDef(lambda a, b, c, msg: seen.append(msg["lastPrice"].to_python()), name="f"),
                          pooled_message)
    assert seen == [11.25]
