"""The module core's text and naming helpers."""
import re

import pytest

import _corvalithcpp as cv
from conftest import run_python

T = cv._runtime_testing


@pytest.mark.parametrize("raw,escaped", [
    (b"plain ascii", b"plain ascii"),
    (b"", b""),
    (b"\xff", b"\\xFF"),
    ("\u20ac".encode(), "\u20ac".encode()),                  # a valid 3-byte sequence
    ("\U0001F600x".encode(), "\U0001F600x".encode()),        # a valid 4-byte sequence
    (b"a\xe2\x82", b"a\\xE2\\x82"),                          # truncated at the end
    (b"\xe2\x28\xa1", b"\\xE2(\\xA1"),                       # lead byte without continuation
    (b"\x80abc", b"\\x80abc"),                               # stray continuation byte
    (b"\xc0\xaf", b"\xc0\xaf"),                              # overlong forms are copied
])
def test_escape_invalid_utf8(raw, escaped):
    assert T.escape_invalid_utf8(raw) == escaped


@pytest.mark.parametrize("parts,joined", [
    ([], ""),
    (["only"], "only"),
    (["a", "", "c"], "a, , c"),
])
def test_join_strings(parts, joined):
    assert T.join_strings(", ", parts) == joined


# A generated name is the start of a UUID's text that the engine takes as a variable name.
GENERATED_NAME = re.compile(r"[a-f][0-9a-f]{3}")


def test_random_variable_names_are_four_character_variable_names():
    names = [T.make_random_variable_name() for _ in range(200)]
    assert all(GENERATED_NAME.fullmatch(n) for n in names), names
    assert len(set(names)) > 100


def test_random_variable_names_avoid_session_variables_and_shared_objects():
    # Every name but two is a variable of the session, one of those two names a shared
    # table: only the last one is free, and it is the name given every time.
    out = run_python("""
        import itertools
        import _corvalithcpp as cv
        cv.pyobjs_init()
        names = ["".join(p) for p in itertools.product("abcdef", *["0123456789abcdef"] * 3)]
        held, shared, free = names[:-2], names[-2], names[-1]
        cv._global_vars(dict.fromkeys(held, 1))
        cv._global_exec("share(table(1 as x), `%s)" % shared)
        print(sorted({cv._runtime_testing.make_random_variable_name() for _ in range(5)}) == [free])
    """)
    assert out.split() == ["True"]


def test_a_table_without_a_name_when_every_generated_name_is_held_is_refused():
    # Every four-character name held, by session variables and one shared table: the
    # next table without a name is refused with the cause instead of drawing for ever;
    # once a name is free again, that name is the one given.
    out = run_python("""
        import itertools
        import _corvalithcpp as cv
        cv.pyobjs_init()
        names = ["".join(p) for p in itertools.product("abcdef", *["0123456789abcdef"] * 3)]
        cv._global_exec("share(table(1 as x), `%s); 0" % names[0])
        cv._global_vars(dict.fromkeys(names[1:], 1))
        try:
            cv._global_exec("table(1 as a)")
        except RuntimeError as e:
            print(str(e))
        cv._global_exec("undef(`f00d)")
        print(cv._global_exec("table(1 as a)").name)
    """)
    assert out.splitlines() == [
        "No name is free for a temporary object: all 24576 four-character names (a letter a-f and three "
        "hexadecimal digits) are held by session variables or shared objects.",
        "f00d"]


@pytest.fixture
def workers():
    cv.pyobjs_init()
    return cv._global_exec("table(`w1`w22`w1 as name, 1 2 3 as queued)")


@pytest.mark.parametrize("key,row", [
    ("w22", {"name": "w22", "queued": 2}),
    ("w1", {"name": "w1", "queued": 1}),     # the first row that holds the text
    ("w3", None),
    ("", None),
])
def test_lookup_string_key_gives_the_row_or_void(workers, key, row):
    found = T.lookup_string_key(workers, "name", key)
    if row is None:
        assert isinstance(found, cv.Void) and found.is_null()
    else:
        assert found.to_dict() == row


def test_lookup_string_key_names_a_missing_column(workers):
    with pytest.raises(RuntimeError, match="has no column named 'title'"):
        T.lookup_string_key(workers, "title", "w1")
