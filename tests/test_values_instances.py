"""Instances of script classes seen from Python (wrapped as Unknown): their attributes
by name and position, stores converted to the attribute's type, and the engine's own
errors for names the class lacks."""
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.fixture
def quote():
    return E("class PyQuote { sym :: STRING; type :: INT; px :: DOUBLE; levels :: DOUBLE[] }\n"
             "PyQuote(`A, 3, 10.5, 1.5 2.5)")


def test_attributes_read_and_write_by_name(quote):
    assert type(quote) is cv.Unknown
    assert str(quote.sym) == "A" and quote.px.to_python() == 10.5
    quote.px = 11
    assert type(quote.px) is cv.Double and quote.px.to_python() == 11.0
    quote.levels = [1.0, 2.0, 3.0]
    assert quote.levels.to_list() == [1.0, 2.0, 3.0]
    assert dir(quote) == sorted(["sym", "type", "px", "levels"])


def test_items_reach_every_attribute(quote):
    # "type" is also a property of every value: the item reaches the attribute.
    assert str(quote.type) == "OBJECT" and int(quote["type"]) == 3
    quote["type"] = 4
    assert int(quote[1]) == 4
    quote[2] = 1.25
    assert quote["px"].to_python() == 1.25
    assert [str(v) for v in quote] == ["A", "4", "1.25", "[1.5,2.5]"]  # by position, to the last


@pytest.mark.parametrize("access", [lambda q: q.nope, lambda q: setattr(q, "nope", 1)])
def test_unknown_names_raise_attribute_errors_with_the_engine_text(quote, access):
    with pytest.raises(AttributeError, match=r"The class \[PyQuote\] has no attribute \[nope\]\."):
        access(quote)
    assert not hasattr(quote, "nope")


_MISSING = object()


def _attribute(read, value, name):
    try:
        found = read(value, name)
        return "value", type(found), repr(found) if isinstance(found, cv.Constant) else type(found).__name__
    except Exception as e:  # noqa: BLE001 - the outcome compared is the error itself
        return type(e), str(e)


def _hooked(value, name):
    # What the interpreter's hook does: the generic look-up, then __getattr__ on an
    # AttributeError.
    try:
        return object.__getattribute__(value, name)
    except AttributeError:
        return type(value).__getattr__(value, name)


# obj.name goes through the class's own slot; compared with the interpreter's way.
@pytest.mark.parametrize("name", ["sym", "px", "levels", "type", "nope", "to_python", "__class__", "_x", "",
                                  "\u00e9", "\ud800"])
@pytest.mark.parametrize("make", [
    lambda: E("class PyQuote2 { sym :: STRING; type :: INT; px :: DOUBLE; levels :: DOUBLE[] }\n"
              "PyQuote2(`A, 3, 10.5, 1.5 2.5)"),
    lambda: E("class PyOnly2 { a :: INT }\nPyOnly2"), lambda: cv.Unknown.__new__(cv.Unknown),
], ids=["instance", "class", "holding nothing"])
def test_attribute_reads_by_slot_and_by_the_hook_agree(make, name):
    value = make()
    by_slot = _attribute(getattr, value, name)
    assert by_slot == _attribute(_hooked, value, name)
    # hasattr() and getattr() with a default take only an AttributeError as "missing".
    expected = {"value": True, AttributeError: False}.get(by_slot[0], by_slot[0])
    for probe in (hasattr, lambda v, n: getattr(v, n, _MISSING) is not _MISSING):
        try:
            outcome = probe(value, name)
        except Exception as e:  # noqa: BLE001
            outcome = type(e)
        assert outcome == expected


def test_bad_keys_and_values(quote):
    with pytest.raises(KeyError, match="has no attribute"):
        quote["nope"]
    with pytest.raises(IndexError, match="no attribute at position 9"):
        quote[9]
    with pytest.raises(TypeError, match="str"):
        quote[1.5]
    with pytest.raises(Exception, match=r"The attribute \[px\] of class \[PyQuote\] is DOUBLE"):
        quote.px = "text"


def test_other_unknown_values_keep_the_default_behaviour():
    cls = E("class PyOnly { a :: INT }\nPyOnly")
    with pytest.raises(TypeError, match="not iterable"):
        iter(cls)
    with pytest.raises(AttributeError):
        cls.a
    with pytest.raises(AttributeError):
        cls.a = 1
